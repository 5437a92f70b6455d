/*
 * Holds one tagged value, either a primitive stored inline or a shared reference to a KitObject,
 * and turns calls on it into work on that object. Reading or setting a member, invoking, calling
 * and jumping to a frame need an object with a movie and go through free functions such as
 * KitObjectGet and KitCallFunction. Array, display state and member deletion are handled directly
 * on the object. A wrong type or a missing object shows up as false, zero or an empty result. The
 * remaining helpers convert and format text, combine matrices, replay a recorded draw list onto a
 * canvas and look up fonts.
 */
#include "platform/flash/KitValue.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "KitInternal.h"

namespace PLATFORM::KIT {

// Exact comparison with no tolerance: all four mul and add pairs must match, so transforms that
// differ by a rounding error are unequal.
bool KitColorTransform::operator==(const KitColorTransform& o) const {
  for (int i = 0; i < 4; ++i) {
    if (mul[i] != o.mul[i] || add[i] != o.add[i]) return false;
  }
  return true;
}

KitValue::KitValue(bool b) : type_(kKitBoolean), bool_(b) {}
KitValue::KitValue(int32_t i) : type_(kKitInt), int_(i) {}
KitValue::KitValue(uint32_t u) : type_(kKitUInt), uint_(u) {}
KitValue::KitValue(double n) : type_(kKitNumber), number_(n) {}
// A null pointer becomes an empty string, since building std::string from null is undefined. This
// overload also keeps string literals away from the bool constructor, which overload resolution
// would prefer over a conversion to std::string.
KitValue::KitValue(const char* s) : type_(kKitString), string_(s ? s : "") {}
KitValue::KitValue(std::string s) : type_(kKitString), string_(std::move(s)) {}
KitValue::KitValue(std::u16string s) : type_(kKitStringW), wstring_(std::move(s)) {}
KitValue::KitValue(const char16_t* s) : type_(kKitStringW), wstring_(s ? s : u"") {}
KitValue KitValue::Null() {
  KitValue v;
  v.type_ = kKitNull;
  return v;
}
KitValue::~KitValue() = default;
// Copying duplicates numbers and strings but shares object_, so a member or element set through
// one copy is visible through the others.
KitValue::KitValue(const KitValue& other) = default;
KitValue::KitValue(KitValue&& other) noexcept = default;
KitValue& KitValue::operator=(const KitValue& other) = default;
KitValue& KitValue::operator=(KitValue&& other) noexcept = default;

// Derives the type code from the object's kind. Functions get no code of their own: they fall
// under kKitObject, and IsFunction tells them apart by looking at kind again. A null pointer
// leaves type_ at its initial value.
KitValue::KitValue(std::shared_ptr<KitObject> object) : object_(std::move(object)) {
  if (!object_) return;
  switch (object_->kind) {
    case KitObject::Kind::Array:
      type_ = kKitArray;
      break;
    case KitObject::Kind::Display:
      type_ = kKitDisplayObject;
      break;
    default:
      type_ = kKitObject;
      break;
  }
}

// The managed flag is merged in whenever an object is held, so a caller has to allow for that bit
// before comparing the result with a plain type constant.
uint8_t KitValue::GetTypeCode() const { return static_cast<uint8_t>(type_ | (object_ ? kKitValueManaged : 0)); }

bool KitValue::IsFunction() const { return object_ && object_->kind == KitObject::Kind::Function; }

// Strings count as true when non-empty, whatever they say, so "0" and "false" both give true.
// Zero, NaN, undefined and null give false.
bool KitValue::GetBool() const {
  switch (type_) {
    case kKitBoolean:
      return bool_;
    case kKitInt:
      return int_ != 0;
    case kKitUInt:
      return uint_ != 0;
    case kKitNumber:
      return number_ != 0 && !std::isnan(number_);
    case kKitString:
      return !string_.empty();
    case kKitStringW:
      return !wstring_.empty();
    case kKitObject:
    case kKitArray:
    case kKitDisplayObject:
      return object_ != nullptr;
    default:
      return false;
  }
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0 and values out of range,
// infinities included, saturate.
int32_t KitRoundHalfAway(double number) {
  if (std::isnan(number)) return 0;
  // std::round is exact; adding 0.5 first turns 0.49999999999999994 into 1.
  const double r = std::round(number);
  // Both limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined behaviour.
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// Strings are not parsed: "12" yields 0, as do objects, null and undefined. GetInt and GetUInt
// inherit this through their fallback paths.
double KitValue::GetNumber() const {
  switch (type_) {
    case kKitInt:
      return int_;
    case kKitUInt:
      return uint_;
    case kKitNumber:
      return number_;
    case kKitBoolean:
      return bool_ ? 1 : 0;
    default:
      return 0;
  }
}

int32_t KitValue::GetInt() const {
  if (type_ == kKitInt) return int_;
  // Saturates instead of wrapping, so 3000000000 becomes 2147483647 rather than a negative number.
  if (type_ == kKitUInt) return uint_ > 2147483647u ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(uint_);
  return KitRoundHalfAway(GetNumber());
}

uint32_t KitValue::GetUInt() const {
  if (type_ == kKitUInt) return uint_;
  // Doubles are handled here rather than through GetInt, which would cap them at the signed
  // maximum: 3000000000.0 must stay 3000000000. NaN and negatives give 0, and the top end
  // saturates.
  if (type_ == kKitNumber) {
    if (std::isnan(number_) || number_ <= 0) return 0;
    const double r = std::round(number_);
    return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
  }
  const int32_t i = GetInt();
  return i < 0 ? 0u : static_cast<uint32_t>(i);
}

// Converts between the two string encodings only. Other types give an empty string; ToString is
// the one that formats them.
std::string KitValue::GetString() const {
  if (type_ == kKitString) return string_;
  if (type_ == kKitStringW) return KitUtf16ToUtf8(wstring_);
  return {};
}

std::u16string KitValue::GetStringW() const {
  if (type_ == kKitStringW) return wstring_;
  if (type_ == kKitString) return KitUtf8ToUtf16(string_);
  return {};
}

std::string KitValue::ToString() const {
  char buffer[64];
  switch (type_) {
    case kKitUndefined:
      return "undefined";
    case kKitNull:
      return "null";
    case kKitBoolean:
      return bool_ ? "true" : "false";
    case kKitInt:
      return std::to_string(int_);
    case kKitUInt:
      return std::to_string(uint_);
    case kKitNumber:
      // NaN and infinities are taken out first because printf would spell them differently, for
      // example "nan" and "inf".
      if (std::isnan(number_)) return "NaN";
      if (std::isinf(number_)) return number_ > 0 ? "Infinity" : "-Infinity";
      // Whole numbers below 1e15 print without exponent or decimals, so 3.0 gives "3". The bound
      // also keeps the %.0f output to 15 digits and a sign, well inside the buffer. From 1e15 on,
      // %.15g switches to exponent form, giving "1e+15".
      if (number_ == std::floor(number_) && std::fabs(number_) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", number_);
      } else {
        std::snprintf(buffer, sizeof buffer, "%.15g", number_);
      }
      return buffer;
    case kKitString:
      return string_;
    case kKitStringW:
      return KitUtf16ToUtf8(wstring_);
    case kKitArray: {
      std::string out;
      if (!object_) return out;
      // The length limit is tested before each element, so the result can pass 65536 by the length
      // of the last element added.
      for (size_t i = 0; i < object_->elements.size() && out.size() < 65536; ++i) {
        if (i) out += ",";
        const KitValue& e = object_->elements[i];
        out += e.IsObject() ? std::string("[object]") : e.ToString();
      }
      return out;
    }
    case kKitDisplayObject:
      return object_ && object_->display ? object_->display->name : std::string("[object]");
    default:
      return IsFunction() ? "[function]" : "[object Object]";
  }
}

KitHandle KitValue::GetHandle() const { return object_ ? object_->handle : kKitNoHandle; }

KitMovie* KitValue::GetMovie() const { return object_ && object_->movie ? object_->movie->owner : nullptr; }

// A member that exists but holds undefined is reported as absent, whereas GetMember can return
// true for it.
bool KitValue::HasMember(const std::string& name) const {
  KitValue ignored;
  return object_ && object_->movie && KitObjectGet(*object_, name, &ignored) && !ignored.IsUndefined();
}

bool KitValue::GetMember(const std::string& name, KitValue* out) const {
  // Reading into a local first lets out point at this very value: object_ is no longer needed by
  // the time out is overwritten.
  KitValue result;
  const bool ok = object_ && object_->movie && KitObjectGet(*object_, name, &result);
  if (out) *out = std::move(result);
  return ok;
}

bool KitValue::SetMember(const std::string& name, const KitValue& value) {
  return object_ && object_->movie && KitObjectSet(*object_, name, value);
}

// Edits the member list directly, so unlike SetMember it works without a movie. Only the first
// match is erased, and the loop is left at once because the erase invalidates the iterator.
bool KitValue::DeleteMember(const std::string& name) {
  if (!object_) return false;
  auto& m = object_->members;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it->first == name) {
      m.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> KitValue::GetMemberNames() const {
  std::vector<std::string> names;
  if (object_) {
    for (const auto& m : object_->members) names.push_back(m.first);
  }
  return names;
}

// The output is reset before anything else, so a failed call never leaves an old value there. For
// the same reason result must not point at this value or at one of args, which would be cleared
// before use.
bool KitValue::Invoke(const std::string& method, KitValue* result, const KitValue* args, unsigned count) {
  KitValue ignored;
  KitValue* out = result ? result : &ignored;
  *out = KitValue();
  if (!object_ || !object_->movie) return false;
  // Keep the object alive through the call: the call may drop every other
  // reference on it.
  const std::shared_ptr<KitObject> hold = object_;
  return KitObjectInvoke(*hold, method, args, count, out);
}

bool KitValue::Invoke(const std::string& method, KitValue* result, const std::vector<KitValue>& args) {
  return Invoke(method, result, args.data(), static_cast<unsigned>(args.size()));
}

// Needs a function object with a movie. As in Invoke, result is cleared first, so it must be
// distinct from this value, thisValue and args.
bool KitValue::Call(const KitValue& thisValue, KitValue* result, const KitValue* args, unsigned count) const {
  KitValue ignored;
  KitValue* out = result ? result : &ignored;
  *out = KitValue();
  if (!IsFunction() || !object_->movie) return false;
  const std::shared_ptr<KitObject> hold = object_;
  return KitCallFunction(*hold, thisValue, args, count, out);
}

unsigned KitValue::GetArraySize() const {
  return IsArray() && object_ ? static_cast<unsigned>(object_->elements.size()) : 0;
}

// An index past the end still succeeds and stores a default value; false means that this is not an
// array. The out pointer is required.
bool KitValue::GetElement(unsigned index, KitValue* out) const {
  if (!IsArray() || !object_) return false;
  *out = index < object_->elements.size() ? object_->elements[index] : KitValue();
  return true;
}

namespace {
// Allows 1048576 elements, so the highest index SetElement accepts is 1048575. This stops one
// stray large index from forcing a huge allocation.
constexpr size_t kKitValueMaxElements = 1u << 20;
}

bool KitValue::SetElement(unsigned index, const KitValue& value) {
  if (!IsArray() || !object_ || index >= kKitValueMaxElements) return false;
  // Writing past the end grows the array and fills the gap with default values: index 5 on a
  // two-element array makes its size 6.
  if (index >= object_->elements.size()) object_->elements.resize(size_t(index) + 1);
  object_->elements[index] = value;
  return true;
}

bool KitValue::PushBack(const KitValue& value) {
  if (!IsArray() || !object_ || object_->elements.size() >= kKitValueMaxElements) return false;
  object_->elements.push_back(value);
  return true;
}

// A negative count removes everything from index on. With five elements, index 3 and count 10, end
// is min(5, 13) = 5, so the last two go.
bool KitValue::RemoveElements(unsigned index, int count) {
  if (!IsArray() || !object_) return false;
  auto& e = object_->elements;
  // Nothing to remove here. Starting exactly at the end is accepted as a no-op, while starting
  // beyond it succeeds only for a count of 0.
  if (index >= e.size()) return count == 0 || index == e.size();
  const size_t end = count < 0 ? e.size() : std::min(e.size(), size_t(index) + size_t(count));
  e.erase(e.begin() + index, e.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

bool KitValue::GetDisplayInfo(KitDisplayInfo* out) const {
  if (!object_ || !object_->display) return false;
  const KitDisplay& d = *object_->display;
  // Sets nine bits, as many as the fields filled in below.
  out->mask = 0x1FF;
  out->x = d.x;
  out->y = d.y;
  out->rotation = d.rotation;
  out->xscale = d.xscale;
  out->yscale = d.yscale;
  out->alpha = d.alpha;
  out->visible = d.visible;
  out->width = d.width;
  out->height = d.height;
  return true;
}

// Applies only the fields whose mask bit is set and leaves the others as they are.
bool KitValue::SetDisplayInfo(const KitDisplayInfo& info) {
  if (!object_ || !object_->display) return false;
  KitDisplay& d = *object_->display;
  // NaN or infinity keeps the field's current value, so one bad number does not spoil the display
  // state or block the other fields.
  auto finite = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
  if (info.mask & KitDisplayInfo::kX) d.x = finite(info.x, d.x);
  if (info.mask & KitDisplayInfo::kY) d.y = finite(info.y, d.y);
  if (info.mask & KitDisplayInfo::kRotation) d.rotation = finite(info.rotation, d.rotation);
  if (info.mask & KitDisplayInfo::kXScale) d.xscale = finite(info.xscale, d.xscale);
  if (info.mask & KitDisplayInfo::kYScale) d.yscale = finite(info.yscale, d.yscale);
  if (info.mask & KitDisplayInfo::kAlpha) d.alpha = finite(info.alpha, d.alpha);
  if (info.mask & KitDisplayInfo::kVisible) d.visible = info.visible;
  // Sizes are also clamped to zero or more, so -5 is stored as 0; scales may be negative.
  if (info.mask & KitDisplayInfo::kWidth) d.width = std::max(0.0, finite(info.width, d.width));
  if (info.mask & KitDisplayInfo::kHeight) d.height = std::max(0.0, finite(info.height, d.height));
  return true;
}

bool KitValue::GetColorTransform(KitColorTransform* out) const {
  if (!object_ || !object_->display) return false;
  *out = object_->display->cx;
  return true;
}

bool KitValue::SetColorTransform(const KitColorTransform& cx) {
  if (!object_ || !object_->display) return false;
  object_->display->cx = cx;
  return true;
}

// The argument is passed on as a string value even when it looks like a number, so telling "5"
// from a label is left to KitGoto.
bool KitValue::GotoAndPlay(const std::string& frameOrLabel) {
  return object_ && object_->movie && KitGoto(*object_, KitValue(frameOrLabel), true);
}

bool KitValue::GotoAndStop(const std::string& frameOrLabel) {
  return object_ && object_->movie && KitGoto(*object_, KitValue(frameOrLabel), false);
}

unsigned KitValue::GetCurrentFrame() const { return object_ && object_->display ? object_->display->frame : 0; }

unsigned KitValue::GetTotalFrames() const {
  if (!object_ || !object_->display) return 0;
  const KitSymbolDef* s = object_->display->symbol;
  // A display object without a symbol counts as having a single frame; 0 is returned only when
  // there is no display at all or the symbol has no frames.
  return s ? static_cast<unsigned>(s->frames.size()) : 1;
}

// Setting text goes through SetMember and so needs a movie, while GetText reads the display state
// directly and does not.
bool KitValue::SetText(const std::string& text) { return SetMember("text", KitValue(text)); }
bool KitValue::SetTextHTML(const std::string& html) { return SetMember("htmlText", KitValue(html)); }

bool KitValue::GetText(std::string* out) const {
  if (!object_ || !object_->display) return false;
  *out = object_->display->text;
  return true;
}

bool KitValue::AttachSymbol(KitValue* out, const std::string& symbol, const std::string& name, int depth) {
  KitValue args[3] = {KitValue(symbol), KitValue(name), KitValue(int32_t(depth))};
  KitValue result;
  // A negative depth drops the third argument from the call instead of passing the number on.
  // Success also requires that the call returned a display object; otherwise out receives a
  // default value.
  const bool ok = Invoke("attachMovie", &result, args, depth < 0 ? 2u : 3u) && result.IsDisplayObject();
  if (out) *out = ok ? result : KitValue();
  return ok;
}

bool KitValue::RemoveChild(const std::string& name) {
  KitValue arg(name);
  KitValue result;
  // Both checks matter: the call has to go through and the method itself has to return a true
  // value.
  return Invoke("removeChildByName", &result, &arg, 1) && result.GetBool();
}

// On failure out is left untouched, unlike in GetMember and AttachSymbol, which overwrite it.
bool KitValue::GetChild(const std::string& name, KitValue* out) const {
  if (!object_ || !object_->display) return false;
  std::shared_ptr<KitObject> child = KitFindChild(*object_, name);
  if (!child) return false;
  *out = KitValue(child);
  return true;
}

// Objects compare by identity, so two arrays with equal contents differ. Numeric values compare as
// doubles, which hold every 32-bit integer exactly, and NaN is unequal even to itself.
bool KitValue::operator==(const KitValue& other) const {
  if (object_ || other.object_) return object_ == other.object_;
  if (IsNumeric() && other.IsNumeric()) return GetNumber() == other.GetNumber();
  // Comparing as UTF-16 lets narrow and wide strings match. Malformed UTF-8 turns into U+FFFD on
  // the way, so different malformed strings can compare equal.
  if (IsString() && other.IsString()) return GetStringW() == other.GetStringW();
  if (type_ != other.type_) return false;
  if (type_ == kKitBoolean) return bool_ == other.bool_;
  return true;  // undefined, null
}

// Replaces {n} with args[n]: "{1}-{0}" with "a" and "b" gives "b-a". Inserted text is not scanned
// again, so braces inside an argument stay literal.
std::string KitFormat(const std::string& pattern, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(pattern.size());
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '{') {
      size_t j = i + 1;
      size_t index = 0;
      bool digits = false;
      // At most six digits are read, which keeps index from overflowing. A longer run then fails
      // the closing brace test and is copied as plain text.
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && j - i <= 6) {
        index = index * 10 + size_t(pattern[j] - '0');
        digits = true;
        ++j;
      }
      if (digits && j < pattern.size() && pattern[j] == '}' && index < args.size()) {
        out += args[index];
        i = j + 1;
        continue;
      }
    }
    // Reached for ordinary characters and for a brace that starts no valid placeholder. Only one
    // character is copied, so a placeholder right after a stray brace is still found.
    out += pattern[i++];
  }
  return out;
}

// Works in a single pass, so the ampersands it inserts are not escaped again, but entities already
// in the input are. Bytes of multi-byte UTF-8 characters match none of the cases and pass through
// unchanged.
std::string KitEscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Never fails: each byte that cannot start a valid sequence becomes one U+FFFD.
std::u16string KitUtf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      len = 0;
    }
    // The length check comes first so that a sequence cut off at the end of the text is never read
    // past its last byte.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each sequence length. It rejects overlong forms such as C0
    // 80, which would decode to 0 in two bytes.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += u'\uFFFD';
      // Skips one byte only, whatever length was announced, so a valid character right after a
      // broken lead byte is still decoded.
      i += 1;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: 0x1F600 leaves 0xF600, whose top ten bits give
      // D83D and low ten bits DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string KitUtf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // Joins a high and a low surrogate into one code point, D83D DE00 giving 0x1F600, and the
    // extra increment consumes the second unit. A surrogate without its partner becomes U+FFFD,
    // since UTF-8 may not encode it.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The result applies this matrix first and o second, so order matters. Moving by 10 and then
// scaling by 2 gives tx = 20, while scaling first and then moving gives tx = 10.
KitMatrix KitMatrix::Then(const KitMatrix& o) const {
  KitMatrix r;
  r.a = o.a * a + o.c * b;
  r.b = o.b * a + o.d * b;
  r.c = o.a * c + o.c * d;
  r.d = o.b * c + o.d * d;
  r.tx = o.a * tx + o.c * ty + o.tx;
  r.ty = o.b * tx + o.d * ty + o.ty;
  return r;
}

// Issues the commands in list order, which decides what is painted over what, between one
// BeginMovie and one EndMovie.
void KitReplay(const KitDrawList& list, KitCanvas& canvas) {
  canvas.BeginMovie(list.stageWidth, list.stageHeight, list.background);
  for (const KitDrawCommand& c : list.commands) {
    switch (c.kind) {
      case KitDrawCommand::Kind::Rect:
        canvas.FillRect(c.matrix, c.width, c.height, c.color, c.cx);
        break;
      case KitDrawCommand::Kind::Image:
        // The image is dereferenced for the call, so a command without one is skipped and replay
        // carries on.
        if (c.image) canvas.DrawImage(c.matrix, c.width, c.height, *c.image, c.cx);
        break;
      case KitDrawCommand::Kind::Text:
        canvas.DrawText(c.matrix, c.width, c.height, c);
        break;
    }
  }
  canvas.EndMovie();
}

// An unmapped name resolves to itself with default settings, so callers always get an entry. It is
// returned by value and stays valid if entries changes later.
KitFontMap::Entry KitFontMap::Resolve(const std::string& name) const {
  const auto it = entries.find(name);
  if (it != entries.end()) return it->second;
  return Entry{name, 0, 1.0f};
}

}  // namespace PLATFORM::KIT
