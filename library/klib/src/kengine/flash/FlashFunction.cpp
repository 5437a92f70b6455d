/*
 * Exposes native functions as members of Flash objects and converts values between script and
 * engine. Install creates a kit function around a shared Handler; a script call then passes
 * through the Handler to Run and on to Invoke. The result returns to the script, or a refusal is
 * noted on the view. Script may keep the function longer than its target lives, so the Handler's
 * back pointer is cleared when the target lets go.
 */
#include "kengine/flash/FlashFunction.h"

#include <cmath>

#include "kcore/text/Unicode.h"

namespace KFLASH {

class FlashFunctionTargetBase::Handler : public PLATFORM::KIT::KitFunctionHandler {
 public:
  explicit Handler(FlashFunctionTargetBase* target) : target_(target) {}
  void Call(const PLATFORM::KIT::KitCallParams& params) override {
    if (target_) target_->Run(params);
  }
  // From here on, calls through a function that script still holds do nothing.
  void Release() { target_ = nullptr; }

 private:
  FlashFunctionTargetBase* target_;
};

bool FlashArg<double>::From(const FlashView*, const Value& v, double* out) {
  if (!v.IsNumeric()) return false;
  const double d = v.GetNumber();
  // NaN and infinities count as numeric but are refused, and *out stays untouched.
  if (!std::isfinite(d)) return false;
  *out = d;
  return true;
}

bool FlashArg<KCORE::String>::From(const FlashView*, const Value& v, KCORE::String* out) {
  if (!v.IsString()) return false;
  *out = KCORE::WideToUtf8(ToWide(v.GetStringW()));
  return true;
}

Value ToFlashValue(const KCORE::String& v) { return Value(ToScript(KCORE::Utf8ToWide(v.c_str()))); }

FlashFunctionTargetBase::~FlashFunctionTargetBase() {
  Remove();
  // Remove returns early when nothing is installed, but a failed Install can leave handler_ set,
  // so it is checked here too.
  if (handler_) handler_->Release();
}

// On a refusal params.result is not written; the error goes to the view if there is one.
void FlashFunctionTargetBase::Run(const PLATFORM::KIT::KitCallParams& params) {
  const std::vector<Value> args(params.args, params.args + params.argCount);
  CallResult result = Invoke(args);
  if (result.ok) {
    *params.result = std::move(result.value);
  } else if (FlashView* view = object_ ? object_->GetView() : nullptr) {
    view->NoteRefusal(result.error);
  }
}

bool FlashFunctionTargetBase::Install() {
  Value object = object_ ? object_->GetObjectValue() : Value();
  if (!object.IsObject()) return false;
  // An earlier installation is taken down first, because name, handler and function describe one
  // installation at a time. installedOn_ is set only after SetMember succeeds, so a failed attempt
  // counts as not installed.
  Remove();
  handler_ = std::make_shared<Handler>(this);
  function_ = object.GetMovie()->CreateFunction(handler_);
  if (!object.SetMember(name_, function_)) {
    handler_->Release();
    function_ = Value();
    return false;
  }
  installedOn_ = object.GetHandle();
  return true;
}

void FlashFunctionTargetBase::Remove() {
  if (installedOn_ == kNoObject) return;
  // Only while the object is still bound to the object it was installed on
  // and holds this function under the name; otherwise that one is gone or
  // the member was replaced.
  if (object_ && object_->GetId() == installedOn_) {
    Value object = object_->GetObjectValue();
    Value member;
    if (object.GetMember(name_, &member) && member == function_) object.DeleteMember(name_);
  }
  if (handler_) handler_->Release();
  handler_.reset();
  function_ = Value();
  installedOn_ = kNoObject;
}

// Comparing the member with function_ makes this false once script has put something else under
// the name.
bool FlashFunctionTargetBase::IsInstalled() const {
  if (installedOn_ == kNoObject || !object_ || object_->GetId() != installedOn_) return false;
  Value member;
  return object_->GetObjectValue().GetMember(name_, &member) && member == function_;
}
std::string FlashFunctionTargetBase::Describe() const {
  const std::string owner = object_ ? object_->GetName() : std::string();
  return (owner.empty() ? std::string("?") : owner) + "." + name_;
}

CallResult FlashFunctionTargetBase::RefuseCount(std::size_t expected, std::size_t given) const {
  return CallResult::Refused(Describe() + ": expects " + std::to_string(expected) + " argument" +
                             (expected == 1 ? "" : "s") + ", got " + std::to_string(given));
}

// The index counts from 0 and the message from 1, so index 0 reads "argument 1".
CallResult FlashFunctionTargetBase::RefuseArgument(std::size_t index, const char* expected, const Value& given) const {
  std::string message = Describe() + ": argument " + std::to_string(index + 1) + " must be " + expected + ", got " +
                        ValueTypeName(given);
  const std::string wanted = expected;
  // Without this addition, a number refused for its value would read "must be number" while the
  // type given is a number too.
  if (given.GetType() == PLATFORM::KIT::kKitNumber && (wanted == "integer" || wanted == "number")) {
    message += " that is not finite or not within 32 bits";
  }
  return CallResult::Refused(message);
}

}  // namespace KFLASH
