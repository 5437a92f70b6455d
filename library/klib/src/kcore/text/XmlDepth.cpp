#include "kcore/text/XmlDepth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KCORE {
namespace {

// The position just past the first `what` at or after `from`, or the end.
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

// The stops of the scan ('<', '>' and both quotes) as bit masks, sixty-four
// bytes at a time: each stop then costs a bit search instead of a search
// call, and most tags hold a handful of stops in a few dozen bytes.
class StopScanner {
 public:
  // The stop sets a search asks for: each a mask made once per block.
  enum Kind { kOpen, kClose, kQuote, kApostrophe, kKinds, kTag = kKinds, kSets };

  StopScanner(const char* text, size_t n) : text_(text), n_(n) {}

  // The first stop of the set at or after `from`, or the end.
  size_t Next(size_t from, Kind set) {
    while (from < n_) {
      const size_t base = from & ~size_t{63};
      if (base != base_) Load(base);
      const uint64_t hits = masks_[set] & (~uint64_t{0} << (from - base));
      if (hits) return base + static_cast<size_t>(__builtin_ctzll(hits));
      from = base + 64;
    }
    return n_;
  }

 private:
  void Load(size_t base) {
    base_ = base;
    const char* bytes = text_ + base;
    char tail[64];
    if (n_ - base < 64) {
      // The last block, padded with bytes that are no stop.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, bytes, n_ - base);
      bytes = tail;
    }
    static constexpr char kStops[kKinds] = {'<', '>', '"', '\''};
#if defined(__SSE2__)
    __m128i chunks[4];
    for (int c = 0; c < 4; ++c) chunks[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * c));
    for (int k = 0; k < kKinds; ++k) {
      const __m128i stop = _mm_set1_epi8(kStops[k]);
      uint64_t mask = 0;
      for (int c = 0; c < 4; ++c) {
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunks[c], stop)));
        mask |= static_cast<uint64_t>(bits) << (16 * c);
      }
      masks_[k] = mask;
    }
#else
    for (int k = 0; k < kKinds; ++k) {
      uint64_t mask = 0;
      for (int b = 0; b < 64; ++b) mask |= static_cast<uint64_t>(bytes[b] == kStops[k]) << b;
      masks_[k] = mask;
    }
#endif
    masks_[kTag] = masks_[kClose] | masks_[kQuote] | masks_[kApostrophe];
  }

  const char* text_;
  size_t n_;
  size_t base_ = ~size_t{0};
  uint64_t masks_[kSets] = {};
};

}  // namespace

size_t MeasureXmlDepth(std::string_view view, size_t limit) {
  const char* const text = view.data();
  const size_t n = view.size();
  size_t depth = 0;
  size_t deepest = 0;
  // End tags before this point may be skipped by some reader: not counted.
  size_t unsureUntil = 0;
  StopScanner stops(text, n);
  // One forward pass: only the bytes after each '<' decide what it opens.
  for (size_t i = stops.Next(0, StopScanner::kOpen); i < n; i = stops.Next(i, StopScanner::kOpen)) {
    const char kind = i + 1 < n ? text[i + 1] : '\0';
    if (kind == '/') {
      if (i >= unsureUntil && depth > 0) --depth;
      i = stops.Next(i + 2, StopScanner::kClose);
      i = i < n ? i + 1 : n;
    } else if (kind == '!' || kind == '?') {
      const std::string_view rest = view.substr(i);
      if (rest.substr(0, 4) == "<!--") {
        i = FindOrEnd(view, "-->", i + 4);
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        i = FindOrEnd(view, "]]>", i + 9);
      } else {
        // Readers end these at the first '>' or at "?>" / past a bracketed
        // part: the shortest is taken and the stretch to the longest is unsure.
        const size_t shortest = FindOrEnd(view, ">", i + 2);
        const size_t longest = kind == '?' ? FindOrEnd(view, "?>", i + 2) : SkipDocumentType(view, i + 2);
        unsureUntil = std::max(unsureUntil, longest);
        i = shortest;
      }
    } else {
      // A start tag: to its '>' outside quoted values; "/>" closes it.
      size_t j = stops.Next(i + 1, StopScanner::kTag);
      while (j < n && text[j] != '>') {
        // A quoted value: its closing quote, then on to the next stop.
        const StopScanner::Kind quote = text[j] == '"' ? StopScanner::kQuote : StopScanner::kApostrophe;
        const size_t closing = stops.Next(j + 1, quote);
        j = closing < n ? stops.Next(closing + 1, StopScanner::kTag) : n;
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
