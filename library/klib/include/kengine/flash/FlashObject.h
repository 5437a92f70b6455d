#pragma once
// The engine's side of a kit movie's objects: a view over a movie (the view
// component's, or a blank one of its own) holding the engine's objects bound
// to it, the base of those objects, and integer value members. Objects are
// members of the movie's root under their names, with their functions as
// native functions of the movie; menus, the movie's scripts and tests call
// them by name. Everything they pass is outside input.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/flash/FlashViewInput.h"
#include "platform/flash/KitMovie.h"

namespace KFLASH {

using Value = PLATFORM::KIT::KitValue;
using ObjectId = PLATFORM::KIT::KitHandle;
constexpr ObjectId kNoObject = PLATFORM::KIT::kKitNoHandle;

// Values made by the engine.
inline Value FlashInt(int32_t i) { return Value(i); }
inline Value FlashNumber(double n) { return Value(n); }
inline Value FlashBool(bool b) { return Value(b); }
inline Value FlashString(std::u16string s) { return Value(std::move(s)); }

// The nearest integer to a number, halves away from zero (2.5 gives 3, -2.5
// gives -3). False, leaving *out alone, for NaN, infinities and numbers whose
// nearest integer lies outside the 32-bit range: those are refused rather
// than clamped, since a clamped index or id would name something real.
bool RoundHalfAway(double number, int32_t* out);
// An integer is taken unchanged, a number rounded as above; anything else
// (and a refused number) answers false.
bool ToInteger(const Value& value, int32_t* out);
// Names the value's type in messages ("integer", "string", ...).
const char* ValueTypeName(const Value& value);

// What a call answers: a value, or refusal with a message for the log.
struct CallResult {
  bool ok = true;
  Value value;
  std::string error;

  static CallResult Done(Value v = {}) { return {true, std::move(v), {}}; }
  static CallResult Refused(std::string message) { return {false, {}, std::move(message)}; }
};

class FlashObject;

class FlashView {
 public:
  FlashView() = default;
  // Unbinds the objects still bound (each hears OnUnbind).
  ~FlashView();
  FlashView(const FlashView&) = delete;
  FlashView& operator=(const FlashView&) = delete;

  // The movie the view works on: the one set, else a blank movie of the
  // view's own (made when first asked for).
  PLATFORM::KIT::KitMovie* GetMovie();
  const PLATFORM::KIT::KitMovie* GetMovie() const { return const_cast<FlashView*>(this)->GetMovie(); }
  // Works on `movie` (not owned; null: a blank one of its own again). The
  // objects bound to the earlier movie are unbound first.
  void SetMovie(PLATFORM::KIT::KitMovie* movie);

  // Calls a function of a named object, as a menu does. Refused, with a
  // message, for an unknown object or function, a refusal of the function
  // and a script error.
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

  // The object a dotted path from the movie's root names ("menu.list");
  // undefined when a part finds nothing or the end is no object.
  Value GetVariable(const std::string& path) const;

  // A new object of the movie ("", "Object", "Array", "DataProvider"); what
  // the program makes for the movie, such as list items.
  Value CreateObject(const std::string& className = "");
  // A new array of the movie holding the values.
  Value MakeList(const std::vector<Value>& items);

  // A native function refusing its call notes why here, for Call to answer
  // (calls from the movie's own scripts only log it).
  void NoteRefusal(const std::string& message);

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
  friend class FlashFunctionTargetBase;
  void DropRemovedHandlers();
  void UnbindAll();
  struct Listener {
    const void* owner;
    Handler handler;
    bool removed;
  };
  PLATFORM::KIT::KitMovie* kitMovie_ = nullptr;
  std::unique_ptr<PLATFORM::KIT::KitMovie> ownMovie_;
  std::vector<FlashObject*> bound_;
  // Calls through Call in progress, and the refusal a function noted.
  int32_t calling_ = 0;
  bool refused_ = false;
  std::string refusal_;
  std::map<std::string, std::vector<Listener>> handlers_;
  // Calls in progress; removed listeners are dropped once none runs.
  int32_t firing_ = 0;
  FlashMovieInput* movie_ = nullptr;
  FlashViewInput input_;
};

class FlashObject {
 public:
  FlashObject() = default;
  // Takes the object off the movie's root without calling OnUnbind (the
  // derived parts are gone by then; function targets remove themselves).
  virtual ~FlashObject();
  FlashObject(const FlashObject&) = delete;
  FlashObject& operator=(const FlashObject&) = delete;

  // The member holding the object's handle for the script side.
  static constexpr const char* kThisPtr = "thisPtr";

  // Binds as a new object of the view's movie, a member of its root under a
  // name no member of the root has; sets "thisPtr" to the object's handle,
  // then calls OnBind. False when already bound or the name is taken.
  // (The class name is the script side's concern: kept as "className".)
  bool Bind(FlashView& view, const std::string& name, const std::string& className = "Object");
  // Binds as a new instance of the movie's named class (a plain object for
  // an empty name), held by this object alone and placed nowhere in the
  // movie; sets "thisPtr", then calls OnBind, whose functions land on the
  // new instance. A class the movie does not define gives a plain object
  // that carries the name as "className", with a message, so the handle
  // still works. False when already bound or there is no movie.
  bool Init(FlashView& view, const std::string& className = "");
  // Binds to an object the movie already has, named by a dotted path
  // ("root.rpm"), without owning it: unbinding leaves it in the movie, and
  // calls through this object do nothing once the movie let it go. False
  // when already bound or the path names nothing.
  bool Attach(FlashView& view, const std::string& path);
  bool Attach(FlashView& view, const char* path) { return Attach(view, std::string(path ? path : "")); }
  // The same for an object value the movie handed over; false when it names
  // no object of the view's movie.
  bool Attach(FlashView& view, const Value& value);
  // Calls OnUnbind, then takes the object off the root (an attached one
  // stays). Nothing when unbound.
  void Unbind();

  bool IsBound() const { return view_ != nullptr; }
  FlashView* GetView() const { return view_; }
  // The object in the movie; undefined while unbound and when an attached
  // object has gone from the movie.
  Value GetObjectValue() const;
  // The bound object's handle (kNoObject while unbound) and its reference.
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
  // Owned objects only; an attached one is looked up by handle every time.
  Value owned_;
  ObjectId id_ = kNoObject;
  std::string name_;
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
