#pragma once
// The script side of the vector-UI kit, as far as the engine sees it: the
// values scripts pass (undefined, booleans, integers, numbers, wide strings,
// references to objects of a view, and lists), objects with named members and
// functions, and the view that holds named objects and calls their functions
// by name. Object references are ids, never addresses: a reference to an
// object that left its view resolves to nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PLATFORM::FLASH {

using ObjectId = uint32_t;
constexpr ObjectId kNoObject = 0;

enum class ValueType : uint8_t { Undefined, Bool, Int, Number, String, Object, List };

// Names the type in messages ("integer", "string", ...).
const char* ValueTypeName(ValueType type);

class Value {
 public:
  Value() = default;
  static Value Bool(bool b);
  static Value Int(int32_t i);
  static Value Number(double n);
  static Value String(std::u16string s);
  static Value Object(ObjectId id);
  static Value List(std::vector<Value> items);

  ValueType GetType() const { return type_; }
  bool IsUndefined() const { return type_ == ValueType::Undefined; }
  // Each getter answers the stored value of its own type and a zero value
  // of any other type.
  bool GetBool() const { return type_ == ValueType::Bool && bool_; }
  int32_t GetInt() const { return type_ == ValueType::Int ? int_ : 0; }
  double GetNumber() const { return type_ == ValueType::Number ? number_ : 0.0; }
  const std::u16string& GetString() const;
  ObjectId GetObject() const { return type_ == ValueType::Object ? object_ : kNoObject; }
  const std::vector<Value>& GetList() const;

  // Same type and same value (numbers compare as doubles, so NaN never
  // equals; lists element by element).
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  ValueType type_ = ValueType::Undefined;
  bool bool_ = false;
  int32_t int_ = 0;
  double number_ = 0.0;
  ObjectId object_ = kNoObject;
  std::u16string string_;
  std::shared_ptr<const std::vector<Value>> list_;
};

// The nearest integer to a number, halves away from zero (2.5 gives 3, -2.5
// gives -3). False, leaving *out alone, for NaN, infinities and numbers whose
// nearest integer lies outside the 32-bit range: those are refused rather
// than clamped, since a clamped index or id would name something real.
bool RoundHalfAway(double number, int32_t* out);

// An integer is taken unchanged, a number rounded as above; anything else
// (and a refused number) answers false.
bool ToInteger(const Value& value, int32_t* out);

// What a call answers: a value, or refusal with a message for the log.
struct CallResult {
  bool ok = true;
  Value value;
  std::string error;

  static CallResult Done(Value v = {}) { return {true, std::move(v), {}}; }
  static CallResult Refused(std::string message) { return {false, {}, std::move(message)}; }
};

}  // namespace PLATFORM::FLASH
