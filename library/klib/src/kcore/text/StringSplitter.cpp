/*
 * Steps through the pieces of a text between separators, in either direction. The current piece
 * runs from start_ up to but not including end_, and each move sets both.
 */
#include "kcore/text/StringSplitter.h"

namespace KCORE {

StringSplitter::StringSplitter(const String& text, const String& separator) : text_(text), separator_(separator) {
  end_ = FindFrom(0);
}

std::size_t StringSplitter::FindFrom(std::size_t from) const {
  // An empty separator makes the whole text a single piece.
  if (separator_.IsEmpty()) return text_.Length();
  const std::size_t at = text_.Find(separator_, from);
  return at == String::npos ? text_.Length() : at;
}

String StringSplitter::Current() const {
  const std::size_t end = end_ == npos ? text_.Length() : end_;
  if (start_ >= end) return String();
  return text_.SubString(start_, end - start_);
}

bool StringSplitter::Next() {
  const std::size_t end = end_ == npos ? text_.Length() : end_;
  if (separator_.IsEmpty() || end >= text_.Length()) return false;
  const std::size_t start = end + separator_.Length();
  // Equality is allowed: "a,b," ends with an empty piece after the last comma.
  if (start > text_.Length()) return false;
  start_ = start;
  end_ = FindFrom(start);
  return true;
}

void StringSplitter::SetLast() {
  end_ = text_.Length();
  const std::size_t at = separator_.IsEmpty() ? String::npos : text_.RFind(separator_);
  start_ = at == String::npos ? 0 : at + separator_.Length();
}

bool StringSplitter::Previous() {
  if (start_ == 0 || separator_.IsEmpty() || start_ < separator_.Length()) return false;
  end_ = start_ - separator_.Length();
  if (end_ < separator_.Length()) {
    start_ = 0;
    return true;
  }
  // Looks for a separator that ends no later than end_: in "a,b,c", going back from "c" sets end_
  // to 3, searches from 2 and finds 1, giving "b".
  const std::size_t at = text_.RFind(separator_, end_ - separator_.Length());
  start_ = at == String::npos ? 0 : at + separator_.Length();
  return true;
}

}  // namespace KCORE
