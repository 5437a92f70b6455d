#pragma once
// The engine's strings: narrow (char) and wide (UTF-16 units), with a small
// inline buffer (15 narrow or 7 wide characters) and heap text from
// KCORE::StringAllocator beyond that. Always zero-terminated.

#include "kcore/memory/Allocator.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace KCORE {

using wchar16 = char16_t;

template <class Ch>
class BasicString {
 public:
  using value_type = Ch;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Characters that fit without a heap block (the terminator needs one more).
  static constexpr std::size_t kInlineCapacity = 16 / sizeof(Ch) - 1;

  BasicString() noexcept { inline_[0] = Ch(); }
  BasicString(const Ch* text) { Init(text, text ? Traits::length(text) : 0); }  // NOLINT: implicit by design
  BasicString(const Ch* text, std::size_t length) { Init(text, text ? length : 0); }
  BasicString(std::size_t count, Ch ch) {
    Init(nullptr, 0);
    Resize(count, ch);
  }
  explicit BasicString(std::basic_string_view<Ch> view) { Init(view.data(), view.size()); }
  BasicString(const BasicString& other) { Init(other.c_str(), other.length_); }
  BasicString(BasicString&& other) noexcept { TakeFrom(other); }
  ~BasicString() { Release(); }

  BasicString& operator=(const BasicString& other) {
    if (this != &other) Assign(other.c_str(), other.length_);
    return *this;
  }
  BasicString& operator=(BasicString&& other) noexcept {
    if (this != &other) {
      Release();
      TakeFrom(other);
    }
    return *this;
  }
  BasicString& operator=(const Ch* text) { return Assign(text, text ? Traits::length(text) : 0); }

  // Copies length characters; the source may lie inside this string.
  BasicString& Assign(const Ch* text, std::size_t length) {
    if (!text) length = 0;
    if (length > capacity_) {
      BasicString copy(text, length);
      *this = std::move(copy);
      return *this;
    }
    if (length) Traits::move(Buffer(), text, length);
    length_ = length;
    Buffer()[length_] = Ch();
    return *this;
  }

  const Ch* c_str() const noexcept { return IsHeap() ? heap_ : inline_; }
  const Ch* Data() const noexcept { return c_str(); }
  Ch* Data() noexcept { return Buffer(); }
  std::size_t Length() const noexcept { return length_; }
  std::size_t Size() const noexcept { return length_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  bool IsEmpty() const noexcept { return length_ == 0; }
  std::basic_string_view<Ch> View() const noexcept { return {c_str(), length_}; }

  Ch& operator[](std::size_t i) noexcept { return Buffer()[i]; }
  const Ch& operator[](std::size_t i) const noexcept { return c_str()[i]; }
  Ch* begin() noexcept { return Buffer(); }
  Ch* end() noexcept { return Buffer() + length_; }
  const Ch* begin() const noexcept { return c_str(); }
  const Ch* end() const noexcept { return c_str() + length_; }

  void Clear() noexcept {
    length_ = 0;
    Buffer()[0] = Ch();
  }

  // Grows the capacity to at least n characters, keeping the text.
  void Reserve(std::size_t n) {
    if (n > capacity_) Regrow(n);
  }

  // Sets the length, filling new characters with ch.
  void Resize(std::size_t n, Ch ch = Ch()) {
    if (n > capacity_) Regrow(GrowthFor(n));
    Ch* buffer = Buffer();
    for (std::size_t i = length_; i < n; ++i) buffer[i] = ch;
    length_ = n;
    buffer[n] = Ch();
  }

  BasicString& Append(const Ch* text, std::size_t length) {
    if (!text || length == 0) return *this;
    const std::size_t newLength = length_ + length;
    if (newLength > capacity_) {
      // The source may lie inside this string: keep the old block until copied.
      BasicString grown;
      grown.Regrow(GrowthFor(newLength));
      Traits::copy(grown.Buffer(), c_str(), length_);
      Traits::copy(grown.Buffer() + length_, text, length);
      grown.length_ = newLength;
      grown.Buffer()[newLength] = Ch();
      *this = std::move(grown);
      return *this;
    }
    Traits::move(Buffer() + length_, text, length);
    length_ = newLength;
    Buffer()[length_] = Ch();
    return *this;
  }
  BasicString& Append(const Ch* text) { return Append(text, text ? Traits::length(text) : 0); }
  BasicString& Append(const BasicString& other) { return Append(other.c_str(), other.length_); }
  void PushBack(Ch ch) { Append(&ch, 1); }
  void PopBack() noexcept {
    if (length_) Buffer()[--length_] = Ch();
  }
  Ch Back() const noexcept { return length_ ? c_str()[length_ - 1] : Ch(); }

  BasicString& operator+=(const BasicString& other) { return Append(other); }
  BasicString& operator+=(const Ch* text) { return Append(text); }
  BasicString& operator+=(Ch ch) {
    PushBack(ch);
    return *this;
  }

  // Removes up to count characters from pos.
  void Erase(std::size_t pos, std::size_t count = npos) {
    if (pos >= length_) return;
    if (count > length_ - pos) count = length_ - pos;
    Ch* buffer = Buffer();
    Traits::move(buffer + pos, buffer + pos + count, length_ - pos - count);
    length_ -= count;
    buffer[length_] = Ch();
  }

  // Inserts text before pos (clamped to the length); the text may lie
  // inside this string.
  void Insert(std::size_t pos, const Ch* text, std::size_t length) {
    if (!text || length == 0) return;
    if (pos > length_) pos = length_;
    BasicString result;
    result.Reserve(length_ + length);
    result.Append(c_str(), pos);
    result.Append(text, length);
    result.Append(c_str() + pos, length_ - pos);
    *this = std::move(result);
  }

  std::size_t Find(const Ch* text, std::size_t from = 0) const noexcept {
    return text ? View().find(text, from) : npos;
  }
  std::size_t Find(const BasicString& text, std::size_t from = 0) const noexcept {
    return View().find(text.View(), from);
  }
  std::size_t Find(Ch ch, std::size_t from = 0) const noexcept { return View().find(ch, from); }
  std::size_t RFind(const Ch* text, std::size_t from = npos) const noexcept {
    return text ? View().rfind(text, from) : npos;
  }
  std::size_t RFind(const BasicString& text, std::size_t from = npos) const noexcept {
    return View().rfind(text.View(), from);
  }
  std::size_t RFind(Ch ch, std::size_t from = npos) const noexcept { return View().rfind(ch, from); }

  // [pos, pos + len) clamped to the text; empty when pos is past the end.
  BasicString SubString(std::size_t pos, std::size_t len = npos) const {
    if (pos >= length_) return BasicString();
    if (len > length_ - pos) len = length_ - pos;
    return BasicString(c_str() + pos, len);
  }

  bool StartsWith(std::basic_string_view<Ch> prefix) const noexcept { return View().starts_with(prefix); }
  bool EndsWith(std::basic_string_view<Ch> suffix) const noexcept { return View().ends_with(suffix); }

  int Compare(std::basic_string_view<Ch> other) const noexcept { return View().compare(other); }

  friend bool operator==(const BasicString& a, const BasicString& b) noexcept { return a.View() == b.View(); }
  friend bool operator==(const BasicString& a, const Ch* b) noexcept {
    return b ? a.View() == std::basic_string_view<Ch>(b) : a.IsEmpty();
  }
  friend bool operator!=(const BasicString& a, const BasicString& b) noexcept { return !(a == b); }
  friend bool operator!=(const BasicString& a, const Ch* b) noexcept { return !(a == b); }
  friend bool operator<(const BasicString& a, const BasicString& b) noexcept { return a.View() < b.View(); }

  friend BasicString operator+(const BasicString& a, const BasicString& b) {
    BasicString r;
    r.Reserve(a.length_ + b.length_);
    r.Append(a);
    r.Append(b);
    return r;
  }
  friend BasicString operator+(const BasicString& a, const Ch* b) {
    BasicString r(a);
    r.Append(b);
    return r;
  }
  friend BasicString operator+(const Ch* a, const BasicString& b) {
    BasicString r(a);
    r.Append(b);
    return r;
  }
  friend BasicString operator+(const BasicString& a, Ch b) {
    BasicString r(a);
    r.PushBack(b);
    return r;
  }
  friend BasicString operator+(BasicString&& a, const BasicString& b) {
    a.Append(b);
    return std::move(a);
  }
  friend BasicString operator+(BasicString&& a, const Ch* b) {
    a.Append(b);
    return std::move(a);
  }

 private:
  using Traits = std::char_traits<Ch>;

  bool IsHeap() const noexcept { return capacity_ > kInlineCapacity; }
  Ch* Buffer() noexcept { return IsHeap() ? heap_ : inline_; }

  // Growth as the standard string does it: at least double.
  std::size_t GrowthFor(std::size_t needed) const noexcept {
    const std::size_t doubled = capacity_ * 2;
    return needed > doubled ? needed : doubled;
  }

  void Init(const Ch* text, std::size_t length) {
    length_ = 0;
    capacity_ = kInlineCapacity;
    inline_[0] = Ch();
    if (length > kInlineCapacity) {
      heap_ = static_cast<Ch*>(StringAllocator::Allocate((length + 1) * sizeof(Ch)));
      capacity_ = length;
    }
    if (length) Traits::copy(Buffer(), text, length);
    length_ = length;
    Buffer()[length] = Ch();
  }

  void Regrow(std::size_t newCapacity) {
    Ch* block = static_cast<Ch*>(StringAllocator::Allocate((newCapacity + 1) * sizeof(Ch)));
    Traits::copy(block, c_str(), length_ + 1);
    Release();
    heap_ = block;
    capacity_ = newCapacity;
  }

  void Release() noexcept {
    if (IsHeap()) StringAllocator::Free(heap_, (capacity_ + 1) * sizeof(Ch));
    capacity_ = kInlineCapacity;
  }

  void TakeFrom(BasicString& other) noexcept {
    length_ = other.length_;
    capacity_ = other.capacity_;
    if (other.IsHeap()) {
      heap_ = other.heap_;
    } else {
      Traits::copy(inline_, other.inline_, length_ + 1);
    }
    other.capacity_ = kInlineCapacity;
    other.length_ = 0;
    other.inline_[0] = Ch();
  }

  union {
    Ch inline_[kInlineCapacity + 1];
    Ch* heap_;
  };
  std::size_t length_ = 0;
  std::size_t capacity_ = kInlineCapacity;
};

using String = BasicString<char>;
using WString = BasicString<wchar16>;

// printf-style formatting by the engine's formatter into a 2,048-byte buffer
// (longer output is cut). Besides the standard conversions it takes the
// size prefixes "I64" (64-bit, e.g. "%I64u", "%I64d", "%I64x"), "I32" (32-bit)
// and "I" (pointer-sized).
String StringFormat(const char* format, ...);

// Formats into buffer, which must hold 1,024 characters; longer output is
// cut and always terminated. Returns the length written.
constexpr std::size_t kSPrintfBufferSize = 1024;
int SPrintf(char* buffer, const char* format, ...);
// As SPrintf into a buffer of the given size.
int SNPrintf(char* buffer, std::size_t size, const char* format, ...);
int VSNPrintf(char* buffer, std::size_t size, const char* format, va_list args);
// Formats into a 1,024-byte buffer and writes the text to standard output.
int Printf(const char* format, ...);

// Appends each character of [first, last), passed through fn, to out (used
// with the C library's tolower and toupper).
template <class It, class Fn>
void TransformString(It first, It last, String& out, Fn fn) {
  for (; first != last; ++first) out.PushBack(static_cast<char>(fn(static_cast<unsigned char>(*first))));
}

String ToLower(std::string_view text);
String ToUpper(std::string_view text);

}  // namespace KCORE
