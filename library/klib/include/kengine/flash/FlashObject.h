#pragma once
// The engine's side of the vector-UI kit's script objects: a view holding the
// bound objects, the base of the game's objects bound to it, and integer
// value members. Menus and tests call the objects' functions by name through
// the view; everything they pass is outside input.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashViewInput.h"
#include "platform/flash/ScriptView.h"

namespace KFLASH {

using PLATFORM::FLASH::CallResult;
using PLATFORM::FLASH::ObjectId;
using PLATFORM::FLASH::Value;
using PLATFORM::FLASH::ValueType;

class FlashObject;

class FlashView {
 public:
  FlashView() = default;
  // Unbinds the objects still bound (each hears OnUnbind).
  ~FlashView();
  FlashView(const FlashView&) = delete;
  FlashView& operator=(const FlashView&) = delete;

  PLATFORM::FLASH::ScriptView& GetScript() { return script_; }
  const PLATFORM::FLASH::ScriptView& GetScript() const { return script_; }

  // Calls a function of a named object, as a menu does.
  CallResult Call(const std::string& objectName, const std::string& function, const std::vector<Value>& args = {});

  // The engine object bound under the name or id; null for none (an id of an
  // unbound object, or of a plain script object, finds nothing).
  FlashObject* FindObject(const std::string& name) const;
  FlashObject* GetObject(ObjectId id) const;

  // The engine object a script value carries in its "thisPtr" member: a
  // handle (the bound object's id), never an address, so a number the
  // script made up finds nothing or an object that really is bound here.
  // Null for a value that is no object of the view, a missing or
  // non-integer "thisPtr" and a handle of no bound engine object.
  FlashObject* FindByThisHandle(const Value& value) const;

  // The script object a dotted path names: the first part names an object
  // of the view, each further part a member of the previous one that refers
  // to an object. Null when a part finds nothing.
  PLATFORM::FLASH::ScriptObject* GetVariable(const std::string& path) const;

  // A new object of the class under a name of its own ("#1", "#2", ...,
  // skipping names the movie took); what the program makes for the movie,
  // such as list items.
  PLATFORM::FLASH::ScriptObject* CreateObject(const std::string& className);

  // Calls by name from the movie to the program (its external interface).
  using Handler = std::function<void(FlashView& view, const std::vector<Value>& args)>;
  // Adds a listener to the method's list; `owner` only tells listeners
  // apart for RemoveHandlers.
  void AddHandler(const std::string& method, const void* owner, Handler handler);
  // Removes every listener of the owner, also while a call runs them (a
  // removed listener is not called after).
  void RemoveHandlers(const void* owner);
  // Calls the method's listeners in the order they were added, each with
  // the view and the arguments; false, calling nothing, for an unknown name.
  bool ExternalCall(const std::string& method, const std::vector<Value>& args);

  // Input and the cursor (see FlashViewInput.h). Without a movie the view
  // consumes nothing.
  void SetMovieInput(FlashMovieInput* movie) { movie_ = movie; }
  FlashViewInput& GetInput() { return input_; }
  void SetCursorAutoHide(bool on) { input_.SetCursorAutoHide(on); }
  void GetCursorPosition(float* x, float* y) const { input_.GetCursorPosition(x, y); }
  void Update(const KENGINE::FrameRecord& frame) { input_.Update(frame); }
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
    return input_.HandleInput(frame, event, movie_);
  }

 private:
  friend class FlashObject;
  void DropRemovedHandlers();
  struct Listener {
    const void* owner;
    Handler handler;
    bool removed;
  };
  PLATFORM::FLASH::ScriptView script_;
  std::vector<FlashObject*> bound_;
  std::map<std::string, std::vector<Listener>> handlers_;
  // Calls in progress; removed listeners are dropped once none runs.
  int32_t firing_ = 0;
  uint32_t created_ = 0;
  FlashMovieInput* movie_ = nullptr;
  FlashViewInput input_;
};

class FlashObject {
 public:
  FlashObject() = default;
  // Removes the script object without calling OnUnbind (the derived parts
  // are gone by then; function targets remove themselves).
  virtual ~FlashObject();
  FlashObject(const FlashObject&) = delete;
  FlashObject& operator=(const FlashObject&) = delete;

  // The member holding the object's handle for the script side.
  static constexpr const char* kThisPtr = "thisPtr";

  // Binds as an instance of the named class under a name unique in the view,
  // sets "thisPtr" to the object's handle, then calls OnBind. False when
  // already bound or the name is taken.
  bool Bind(FlashView& view, const std::string& name, const std::string& className = "Object");
  // Binds to an object the movie already has, named by a dotted path
  // ("root.rpm"), without owning it: unbinding leaves it in the view, and
  // calls through this object do nothing once the movie removed it. False
  // when already bound or the path names nothing.
  bool Attach(FlashView& view, const std::string& path);
  // The same for an object value the movie handed over; false when it names
  // no object of the view.
  bool Attach(FlashView& view, const Value& value);
  // Calls OnUnbind, then removes the script object (an attached one stays).
  // Nothing when unbound.
  void Unbind();

  bool IsBound() const { return view_ != nullptr; }
  FlashView* GetView() const { return view_; }
  // Null while unbound and when an attached object has gone from the view.
  PLATFORM::FLASH::ScriptObject* GetScriptObject() const;
  // The bound object's id (kNoObject while unbound) and its reference.
  ObjectId GetId() const;
  Value GetReference() const;
  std::string GetName() const;

  // Raw members; undefined while unbound.
  Value GetMember(const std::string& name) const;
  void SetMember(const std::string& name, Value value);

  // Calls a function on the script side of this object (one the menu
  // installed, as "invalidate"). Refused while unbound.
  CallResult CallScript(const std::string& function, const std::vector<Value>& args = {});

 protected:
  // Installs the object's functions; called once bound.
  virtual void OnBind() {}
  // Removes what OnBind installed; called before the script object goes.
  virtual void OnUnbind() {}

 private:
  void Detach();
  FlashView* view_ = nullptr;
  // Owned objects only; an attached one is looked up by id every time.
  PLATFORM::FLASH::ScriptObject* script_ = nullptr;
  ObjectId id_ = PLATFORM::FLASH::kNoObject;
};

// An integer member of a bound object under a name ("rotation", "saveId"):
// an integer reads unchanged, a number reads as its nearest integer with
// halves away from zero; writing stores a number, as the script side keeps
// them.
class FlashValueMember {
 public:
  FlashValueMember(FlashObject* object, std::string name) : object_(object), name_(std::move(name)) {}
  // False, leaving *out alone, while unbound, for a non-numeric member and
  // for NaN, infinities and numbers outside the 32-bit range.
  bool Get(int32_t* out) const;
  // The value, or the fallback where Get fails.
  int32_t GetOr(int32_t fallback) const;
  void Set(int32_t value);
  const std::string& GetName() const { return name_; }

 private:
  FlashObject* object_;
  std::string name_;
};

// Wide strings between the engine and the script side.
KCORE::WString ToWide(const std::u16string& text);
std::u16string ToScript(const KCORE::WString& text);

}  // namespace KFLASH
