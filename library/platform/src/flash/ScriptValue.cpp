/*
 * Models a script value as a type tag plus one field that goes with it. The factory functions set
 * both, and the readers and the comparison look at the tag before they trust a field. A list sits
 * behind a shared pointer to a const vector, so its items cannot be changed through the value.
 * ToInteger passes an integer straight through and sends a double to RoundHalfAway, and both write
 * their output only when they return true.
 */
#include "platform/flash/ScriptValue.h"

#include <cmath>

namespace PLATFORM::FLASH {

const char* ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Undefined: return "undefined";
    case ValueType::Bool: return "boolean";
    case ValueType::Int: return "integer";
    case ValueType::Number: return "number";
    case ValueType::String: return "string";
    case ValueType::Object: return "object";
    case ValueType::List: return "list";
  }
  return "unknown";
}

Value Value::Bool(bool b) {
  Value v;
  v.type_ = ValueType::Bool;
  v.bool_ = b;
  return v;
}

Value Value::Int(int32_t i) {
  Value v;
  v.type_ = ValueType::Int;
  v.int_ = i;
  return v;
}

Value Value::Number(double n) {
  Value v;
  v.type_ = ValueType::Number;
  v.number_ = n;
  return v;
}

Value Value::String(std::u16string s) {
  Value v;
  v.type_ = ValueType::String;
  v.string_ = std::move(s);
  return v;
}

Value Value::Object(ObjectId id) {
  Value v;
  v.type_ = ValueType::Object;
  v.object_ = id;
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.type_ = ValueType::List;
  v.list_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

// Any other type yields one static empty string, so the returned reference stays valid.
const std::u16string& Value::GetString() const {
  static const std::u16string empty;
  return type_ == ValueType::String ? string_ : empty;
}

const std::vector<Value>& Value::GetList() const {
  static const std::vector<Value> empty;
  return type_ == ValueType::List && list_ ? *list_ : empty;
}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case ValueType::Undefined: return true;
    case ValueType::Bool: return bool_ == other.bool_;
    case ValueType::Int: return int_ == other.int_;
    case ValueType::Number: return number_ == other.number_;
    case ValueType::String: return string_ == other.string_;
    case ValueType::Object: return object_ == other.object_;
    case ValueType::List: return GetList() == other.GetList();
  }
  return false;
}

bool RoundHalfAway(double number, int32_t* out) {
  if (!std::isfinite(number)) return false;
  // std::round rounds halves away from zero and is exact (no +0.5 step that
  // would turn 0.49999999999999994 into 1).
  const double r = std::round(number);
  // The range is tested after rounding: 2147483647.4 becomes 2147483647 and fits, while
  // 2147483647.5 becomes 2147483648 and is refused.
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  *out = static_cast<int32_t>(r);
  return true;
}

bool ToInteger(const Value& value, int32_t* out) {
  if (value.GetType() == ValueType::Int) {
    *out = value.GetInt();
    return true;
  }
  if (value.GetType() == ValueType::Number) return RoundHalfAway(value.GetNumber(), out);
  return false;
}

}  // namespace PLATFORM::FLASH
