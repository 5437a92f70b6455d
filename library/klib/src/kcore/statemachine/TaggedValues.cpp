/*
 * Turns text literals into typed values and stores them by name. The first character after any
 * blanks picks the kind, and the raw text is kept in each case.
 */
#include <cstdlib>

#include "kcore/statemachine/StateMachine.h"

namespace KCORE {

TaggedValue TaggedValues::ParseValue(const char* text) {
  TaggedValue value;
  if (!text) text = "";
  value.raw = String(text);
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '.' || *p == ':') {
    if (p[1] == 'f' || p[1] == 'F') {
      value.kind = TaggedValue::Float;
      // Skips the two-character tag, so ".f1.5" gives 1.5 and a bare ".f" gives 0.
      value.number = static_cast<float>(std::strtod(p + 2, nullptr));
    }
    return value;
  }
  if ((*p >= '0' && *p <= '9') || *p == '-') {
    value.kind = TaggedValue::Integer;
    value.integer = static_cast<int32_t>(std::strtol(p, nullptr, 10));
    return value;
  }
  value.kind = TaggedValue::Text;
  value.text = String(text);
  return value;
}

void TaggedValues::Set(const char* name, const char* value) {
  if (!name) return;
  values_.Set(name, ParseValue(value));
}

// True means that the name exists, whatever kind its value has; GetRaw returns the text as it was
// written.
bool TaggedValues::GetString(const char* name, String* out) const {
  const TaggedValue* value = name ? values_.Find(name) : nullptr;
  if (!value) return false;
  if (out) *out = value->text;
  return true;
}

bool TaggedValues::GetRaw(const char* name, String* out) const {
  const TaggedValue* value = name ? values_.Find(name) : nullptr;
  if (!value) return false;
  if (out) *out = value->raw;
  return true;
}

}  // namespace KCORE
