#include "kscript/host/ChunkText.h"

#include <lua.hpp>

namespace KSCRIPT {
namespace {

// Level of a long bracket "[==[" starting at i (the number of "="), or -1.
int LongBracketLevel(const char* text, size_t size, size_t i, char open) {
  if (i >= size || text[i] != open) return -1;
  size_t j = i + 1;
  while (j < size && text[j] == '=') ++j;
  if (j < size && text[j] == open) return static_cast<int>(j - i - 1);
  return -1;
}

// Copies a long bracket body from i (just past the opening bracket) up to and
// including its closing bracket; returns the index after it.
size_t CopyLongBracket(const char* text, size_t size, size_t i, int level, std::string& out) {
  while (i < size) {
    if (LongBracketLevel(text, size, i, ']') == level) {
      const size_t end = i + static_cast<size_t>(level) + 2;
      out.append(text + i, end - i);
      return end;
    }
    out += text[i++];
  }
  return i;
}

}  // namespace

bool IsBinaryChunk(const char* text, size_t size) {
  return size > 0 && text[0] == LUA_SIGNATURE[0];
}

std::string StripHashComments(const char* text, size_t size) {
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == '#') {
      while (i < size && text[i] != '\n' && text[i] != '\r') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      out += text[i++];
      while (i < size) {
        const char s = text[i];
        out += s;
        ++i;
        if (s == '\\' && i < size) {
          out += text[i++];
        } else if (s == c || s == '\n' || s == '\r') {
          break;  // closed, or an unfinished string the parser will report
        }
      }
      continue;
    }
    if (c == '[') {
      const int level = LongBracketLevel(text, size, i, '[');
      if (level >= 0) {
        const size_t body = i + static_cast<size_t>(level) + 2;
        out.append(text + i, body - i);
        i = CopyLongBracket(text, size, body, level, out);
        continue;
      }
    }
    if (c == '-' && i + 1 < size && text[i + 1] == '-') {
      out += "--";
      i += 2;
      const int level = LongBracketLevel(text, size, i, '[');
      if (level >= 0) {
        const size_t body = i + static_cast<size_t>(level) + 2;
        out.append(text + i, body - i);
        i = CopyLongBracket(text, size, body, level, out);
      } else {
        while (i < size && text[i] != '\n' && text[i] != '\r') out += text[i++];
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace KSCRIPT
