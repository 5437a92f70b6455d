#pragma once
// How deeply an XML text nests, measured before a recursive parser sees it:
// the XML readers recurse once per level, so a document nested thousands
// deep would overflow the stack. Outside documents deeper than
// kMaxXmlDepth are refused instead.

#include <cstddef>
#include <string_view>

namespace KCORE {

// Far above any real document (the deepest hold a few dozen levels), far
// below what the stack takes.
constexpr size_t kMaxXmlDepth = 256;

// The deepest element nesting of the text, stopping as soon as it passes
// `limit`. Errs upward: where readers may differ (processing instructions,
// document types) every start tag counts and no end tag does, so a text
// measured within the limit nests no deeper for any reader.
size_t MeasureXmlDepth(std::string_view text, size_t limit = kMaxXmlDepth);

}  // namespace KCORE
