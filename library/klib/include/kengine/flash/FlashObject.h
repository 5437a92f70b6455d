#pragma once
// The engine's side of the vector-UI kit's script objects: a view holding the
// bound objects, the base of the game's objects bound to it, and integer
// value members. Menus and tests call the objects' functions by name through
// the view; everything they pass is outside input.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/text/String.h"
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

 private:
  friend class FlashObject;
  PLATFORM::FLASH::ScriptView script_;
  std::vector<FlashObject*> bound_;
};

class FlashObject {
 public:
  FlashObject() = default;
  // Removes the script object without calling OnUnbind (the derived parts
  // are gone by then; function targets remove themselves).
  virtual ~FlashObject();
  FlashObject(const FlashObject&) = delete;
  FlashObject& operator=(const FlashObject&) = delete;

  // Binds as an instance of the named class under a name unique in the view,
  // then calls OnBind. False when already bound or the name is taken.
  bool Bind(FlashView& view, const std::string& name, const std::string& className = "Object");
  // Calls OnUnbind, then removes the script object. Nothing when unbound.
  void Unbind();

  bool IsBound() const { return script_ != nullptr; }
  FlashView* GetView() const { return view_; }
  PLATFORM::FLASH::ScriptObject* GetScriptObject() const { return script_; }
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
  PLATFORM::FLASH::ScriptObject* script_ = nullptr;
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
