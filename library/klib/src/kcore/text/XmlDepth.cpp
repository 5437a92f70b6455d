#include "kcore/text/XmlDepth.h"

#include <algorithm>
#include <cstring>

namespace KCORE {
namespace {

size_t FindOrEnd(std::string_view text, std::string_view what, size_t from) {
  const size_t at = text.find(what, from);
  return at == std::string_view::npos ? text.size() : at + what.size();
}

// The end of a document type as a reader that skips its bracketed part sees it.
size_t SkipDocumentType(std::string_view text, size_t from) {
  int brackets = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') ++brackets;
    else if (c == ']' && brackets > 0) --brackets;
    else if (c == '>' && brackets == 0) return i + 1;
  }
  return text.size();
}

}  // namespace

size_t MeasureXmlDepth(std::string_view text, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  // End tags before this point may be skipped by some reader: not counted.
  size_t unsureUntil = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] != '<') {
      // Text between tags goes at memchr's pace.
      const void* next = std::memchr(text.data() + i, '<', n - i);
      i = next ? static_cast<size_t>(static_cast<const char*>(next) - text.data()) : n;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      i = FindOrEnd(text, "-->", i + 4);
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      i = FindOrEnd(text, "]]>", i + 9);
    } else if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      // Readers end these at the first '>' or at "?>" / past a bracketed
      // part: the shortest is taken and the stretch to the longest is unsure.
      const size_t shortest = FindOrEnd(text, ">", i + 2);
      const size_t longest = rest[1] == '?' ? FindOrEnd(text, "?>", i + 2) : SkipDocumentType(text, i + 2);
      unsureUntil = std::max(unsureUntil, longest);
      i = shortest;
    } else if (rest.substr(0, 2) == "</") {
      if (i >= unsureUntil && depth > 0) --depth;
      i = FindOrEnd(text, ">", i + 2);
    } else {
      // A start tag: to its '>' outside quoted values; "/>" closes it.
      char quote = 0;
      size_t j = i + 1;
      for (; j < n; ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      const bool empty = j < n && text[j - 1] == '/' && j - 1 > i;
      if (!empty) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (deepest > limit) return deepest;
      }
      i = j < n ? j + 1 : n;
    }
  }
  return deepest;
}

}  // namespace KCORE
