#include "kengine/flash/FlashFunction.h"

#include <cmath>

#include "kcore/text/Unicode.h"

namespace KFLASH {

bool FlashArg<double>::From(const FlashView*, const Value& v, double* out) {
  double d = 0.0;
  if (v.GetType() == ValueType::Int) {
    d = v.GetInt();
  } else if (v.GetType() == ValueType::Number) {
    d = v.GetNumber();
  } else {
    return false;
  }
  if (!std::isfinite(d)) return false;
  *out = d;
  return true;
}

bool FlashArg<KCORE::String>::From(const FlashView*, const Value& v, KCORE::String* out) {
  if (v.GetType() != ValueType::String) return false;
  *out = KCORE::WideToUtf8(ToWide(v.GetString()));
  return true;
}

Value ToFlashValue(const KCORE::String& v) { return Value::String(ToScript(KCORE::Utf8ToWide(v.c_str()))); }

bool FlashFunctionTargetBase::Install() {
  PLATFORM::FLASH::ScriptObject* script = object_ ? object_->GetScriptObject() : nullptr;
  if (!script) return false;
  Remove();
  script->SetFunction(name_, [this](const std::vector<Value>& args) { return Invoke(args); });
  installedOn_ = script->GetId();
  return true;
}

void FlashFunctionTargetBase::Remove() {
  if (installedOn_ == PLATFORM::FLASH::kNoObject) return;
  // Only while the object is still bound to the script object it was
  // installed on; otherwise that one is gone with its functions.
  if (object_ && object_->GetId() == installedOn_) {
    if (PLATFORM::FLASH::ScriptObject* script = object_->GetScriptObject()) script->RemoveFunction(name_);
  }
  installedOn_ = PLATFORM::FLASH::kNoObject;
}

bool FlashFunctionTargetBase::IsInstalled() const {
  if (installedOn_ == PLATFORM::FLASH::kNoObject || !object_ || object_->GetId() != installedOn_) return false;
  const PLATFORM::FLASH::ScriptObject* script = object_->GetScriptObject();
  return script && script->HasFunction(name_);
}

std::string FlashFunctionTargetBase::Describe() const {
  const std::string owner = object_ ? object_->GetName() : std::string();
  return (owner.empty() ? std::string("?") : owner) + "." + name_;
}

CallResult FlashFunctionTargetBase::RefuseCount(std::size_t expected, std::size_t given) const {
  return CallResult::Refused(Describe() + ": expects " + std::to_string(expected) + " argument" +
                             (expected == 1 ? "" : "s") + ", got " + std::to_string(given));
}

CallResult FlashFunctionTargetBase::RefuseArgument(std::size_t index, const char* expected, const Value& given) const {
  std::string message = Describe() + ": argument " + std::to_string(index + 1) + " must be " + expected + ", got " +
                        PLATFORM::FLASH::ValueTypeName(given.GetType());
  const std::string wanted = expected;
  if (given.GetType() == ValueType::Number && (wanted == "integer" || wanted == "number")) {
    message += " that is not finite or not within 32 bits";
  }
  return CallResult::Refused(message);
}

}  // namespace KFLASH
