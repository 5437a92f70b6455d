#pragma once
// Values of the UI kit: what movies and the engine pass each other. A value
// is a type code and a payload; objects, arrays and display objects live in
// their movie and a value holds a counted reference on one (the managed flag).
// Objects are named to the outside by checked handles, never by addresses: a
// handle of an object that is gone finds nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PLATFORM::KIT {

// Type codes, as the engine compares them (after masking with kValueTypeMask).
enum KitValueType : uint8_t {
  kKitUndefined = 0,
  kKitNull = 1,
  kKitBoolean = 2,
  kKitInt = 3,
  kKitUInt = 4,
  kKitNumber = 5,
  kKitString = 6,
  kKitStringW = 7,
  kKitObject = 8,
  kKitArray = 9,
  kKitDisplayObject = 10,
};
constexpr uint8_t kKitValueManaged = 0x40;
constexpr uint8_t kKitValueTypeMask = 0x8F;

// A checked handle on an object of a movie (0: none). Handles are never
// reused while the kit runs.
using KitHandle = uint32_t;
constexpr KitHandle kKitNoHandle = 0;

struct KitObject;  // the kit's object record (opaque outside the kit)
class KitMovie;

// Where and how a display object sits in its parent. Setting applies the
// fields whose flag is in the mask.
struct KitDisplayInfo {
  enum : uint32_t {
    kX = 1,
    kY = 2,
    kRotation = 4,
    kXScale = 8,
    kYScale = 16,
    kAlpha = 32,
    kVisible = 64,
    kWidth = 128,
    kHeight = 256,
  };
  uint32_t mask = 0;
  double x = 0, y = 0;
  double rotation = 0;                // degrees
  double xscale = 100, yscale = 100;  // percent
  double alpha = 100;                 // percent
  bool visible = true;
  double width = 0, height = 0;  // pixels, of the unscaled content
};

// Colour transform: result = colour * mul + add, per channel (add in 0..255).
struct KitColorTransform {
  float mul[4] = {1, 1, 1, 1};  // r, g, b, a
  float add[4] = {0, 0, 0, 0};
  bool operator==(const KitColorTransform& o) const;
};

class KitValue {
 public:
  KitValue() = default;
  KitValue(bool b);
  KitValue(int32_t i);
  KitValue(uint32_t u);
  KitValue(double n);
  KitValue(const char* s);
  KitValue(std::string s);
  KitValue(std::u16string s);
  KitValue(const char16_t* s);  // not taken as bool
  static KitValue Null();
  ~KitValue();
  KitValue(const KitValue& other);
  KitValue(KitValue&& other) noexcept;
  KitValue& operator=(const KitValue& other);
  KitValue& operator=(KitValue&& other) noexcept;

  // The type code with the managed flag (0x40) on values holding an object.
  uint8_t GetTypeCode() const;
  KitValueType GetType() const { return static_cast<KitValueType>(type_); }
  bool IsManaged() const { return object_ != nullptr; }
  bool IsUndefined() const { return type_ == kKitUndefined; }
  bool IsNull() const { return type_ == kKitNull; }
  bool IsBool() const { return type_ == kKitBoolean; }
  bool IsNumeric() const { return type_ == kKitInt || type_ == kKitUInt || type_ == kKitNumber; }
  bool IsString() const { return type_ == kKitString || type_ == kKitStringW; }
  // Object, array or display object.
  bool IsObject() const { return object_ != nullptr; }
  bool IsArray() const { return type_ == kKitArray; }
  bool IsDisplayObject() const { return type_ == kKitDisplayObject; }
  bool IsFunction() const;

  // Each getter answers its own type's payload, converting between the
  // numeric types, and a zero value of any other type.
  bool GetBool() const;
  int32_t GetInt() const;    // numbers rounded half away from zero, clamped
  uint32_t GetUInt() const;  // as GetInt, negative gives 0
  double GetNumber() const;
  std::string GetString() const;  // UTF-8; wide strings converted
  // A UTF-8 string's text where the value holds it (no copy); null for any
  // other value, wide strings included.
  const std::string* PeekString() const { return type_ == kKitString ? &string_ : nullptr; }
  std::u16string GetStringW() const;
  // The value as text, as a movie prints it ("true", "3", "2.5", "null", ...).
  std::string ToString() const;

  // The object's checked handle (kKitNoHandle unless IsObject), and the
  // movie it lives in (null once the movie is gone).
  KitHandle GetHandle() const;
  KitMovie* GetMovie() const;

  // Members of objects (display objects add their built-in properties: x, y,
  // rotation, xscale/scaleX, yscale/scaleY, alpha, visible, width, height,
  // name, text, htmlText, currentFrame, totalFrames, enabled, focusable,
  // selectedIndex, value, dataProvider ...). False when this is no object.
  bool HasMember(const std::string& name) const;
  bool GetMember(const std::string& name, KitValue* out) const;
  bool SetMember(const std::string& name, const KitValue& value);
  bool DeleteMember(const std::string& name);
  // Member names in the order they were first set (built-ins excluded).
  std::vector<std::string> GetMemberNames() const;

  // Calls the member function "method" with this object as "this". False,
  // with a message in the movie's log, when there is no such function or the
  // call failed (script error, budget exceeded); *result is then undefined.
  bool Invoke(const std::string& method, KitValue* result, const KitValue* args, unsigned count);
  bool Invoke(const std::string& method, KitValue* result = nullptr, const std::vector<KitValue>& args = {});
  // Calls this value when it is a function, with "thisValue" as this.
  bool Call(const KitValue& thisValue, KitValue* result, const KitValue* args, unsigned count) const;

  // Arrays (false / 0 when this is no array; an index past the end reads
  // undefined; SetElement past the end grows the array).
  unsigned GetArraySize() const;
  bool GetElement(unsigned index, KitValue* out) const;
  bool SetElement(unsigned index, const KitValue& value);
  bool PushBack(const KitValue& value);
  bool RemoveElements(unsigned index, int count = -1);  // -1: to the end
  bool ClearElements() { return RemoveElements(0, -1); }

  // Display objects.
  bool GetDisplayInfo(KitDisplayInfo* out) const;
  bool SetDisplayInfo(const KitDisplayInfo& info);
  bool GetColorTransform(KitColorTransform* out) const;
  bool SetColorTransform(const KitColorTransform& cx);
  bool GotoAndPlay(const std::string& frameOrLabel);  // "3" is frame 3
  bool GotoAndStop(const std::string& frameOrLabel);
  unsigned GetCurrentFrame() const;  // 1-based, 0 for no display object
  unsigned GetTotalFrames() const;
  // Plain and HTML text of a text field (and of a list's / stepper's label).
  bool SetText(const std::string& text);
  bool SetTextHTML(const std::string& html);
  bool GetText(std::string* out) const;
  // A new instance of a symbol as a child, named, on top of its siblings
  // (or at "depth" when not negative). *out names it.
  bool AttachSymbol(KitValue* out, const std::string& symbol, const std::string& name, int depth = -1);
  bool RemoveChild(const std::string& name);
  bool GetChild(const std::string& name, KitValue* out) const;

  // Same type and value; objects are equal when they are the same object.
  bool operator==(const KitValue& other) const;
  bool operator!=(const KitValue& other) const { return !(*this == other); }

  // Kit side: wraps an object record (sets the type from the record's kind).
  explicit KitValue(std::shared_ptr<KitObject> object);
  const std::shared_ptr<KitObject>& GetObjectRecord() const { return object_; }

 private:
  uint8_t type_ = kKitUndefined;
  bool bool_ = false;
  int32_t int_ = 0;
  uint32_t uint_ = 0;
  double number_ = 0;
  std::string string_;      // kKitString (UTF-8)
  std::u16string wstring_;  // kKitStringW
  std::shared_ptr<KitObject> object_;
};

// What a native function receives (the engine's function targets).
struct KitCallParams {
  KitValue* result = nullptr;  // never null; left undefined unless set
  KitMovie* movie = nullptr;
  KitValue thisValue;
  const KitValue* args = nullptr;
  unsigned argCount = 0;
  void* userData = nullptr;
};

// A native function made callable by movies (KitMovie::CreateFunction).
class KitFunctionHandler {
 public:
  virtual ~KitFunctionHandler() = default;
  virtual void Call(const KitCallParams& params) = 0;
};

// The nearest integer, halves away from zero (2.5 gives 3, -2.5 gives -3),
// clamped to the 32-bit range; NaN gives 0.
int32_t KitRoundHalfAway(double number);

// "{0}" formatter: each "{n}" (n a decimal index) is replaced by args[n] as
// text; an index without an argument, and any other brace, is kept as it is.
std::string KitFormat(const std::string& pattern, const std::vector<std::string>& args);

// Escapes text for HTML text fields: & < > " ' become entities.
std::string KitEscapeHtml(const std::string& text);

// UTF-8 <-> UTF-16 (invalid sequences become U+FFFD).
std::u16string KitUtf8ToUtf16(const std::string& text);
std::string KitUtf16ToUtf8(const std::u16string& text);

}  // namespace PLATFORM::KIT
