#pragma once
// A cursor over the pieces of a text between separators. The current piece
// is [start, end); stepping past the last piece keeps it, so asking again at
// the end returns the last piece again.

#include "kcore/text/String.h"

#include <cstddef>

namespace KCORE {

class StringSplitter {
 public:
  static constexpr std::size_t npos = String::npos;

  // Copies both texts; the current piece is the first one. An empty
  // separator never matches: the whole text is one piece.
  StringSplitter(const String& text, const String& separator);

  // The current piece as a new string (an end of npos means the text's end).
  String Current() const;

  // Steps to the next piece: start = end + separator length, end = the next
  // separator at or after start, or the text's end. Returns false and stays
  // when the new start would lie past the text.
  bool Next();

  // Puts the cursor on the last piece.
  void SetLast();
  // Steps back one piece; false when the current piece starts at 0. A
  // separator at position 0 gives an empty first piece.
  bool Previous();

  std::size_t GetStart() const { return start_; }
  std::size_t GetEnd() const { return end_; }
  const String& GetText() const { return text_; }
  const String& GetSeparator() const { return separator_; }

 private:
  std::size_t FindFrom(std::size_t from) const;

  String text_;
  String separator_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace KCORE
