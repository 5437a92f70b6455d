/*
 * Checks how deeply MeasureXmlDepth finds elements nested in a text, first against tables of fixed
 * inputs and then against PlainDepth, a bytewise scan, on random mixes of markup pieces. Both give
 * up early once the depth passes a limit. Where readers could disagree about where a construct
 * ends, the higher depth is the expected one.
 */
#include "kcore/text/XmlDepth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace {

using KCORE::MeasureXmlDepth;

// The measure written the plain way, a byte at a time: the fast scan must
// agree with it on every text.
size_t PlainDepth(std::string_view text, size_t limit) {
  // Returns the offset just past the next match, or the text's size when there is none, so an
  // unfinished construct ends the scan.
  auto findOrEnd = [&](std::string_view what, size_t from) {
    const size_t at = text.find(what, from);
    return at == std::string_view::npos ? text.size() : at + what.size();
  };
  // unsureUntil is the furthest offset at which some reader may still be inside a "<?" or "<!"
  // construct; end tags before it do not lower the depth.
  size_t depth = 0, deepest = 0, unsureUntil = 0, i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    // Comments and CDATA must be tested before the general "<!" case, which would match them too
    // and resume at the first '>' inside them.
    if (rest.substr(0, 4) == "<!--") {
      i = findOrEnd("-->", i + 4);
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      i = findOrEnd("]]>", i + 9);
    } else if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      // The scan resumes after the nearest '>', the shortest reading, so start tags beyond it
      // count, while end tags are ignored up to the longest reading. In "<a><?x></a>?>" it resumes
      // at offset 7 with unsureUntil at 13, so the "</a>" at 7 leaves the depth at 1.
      size_t longest = n;
      if (rest[1] == '?') {
        longest = findOrEnd("?>", i + 2);
      } else {
        // A '>' inside square brackets does not end the declaration, and an unmatched ']' is
        // ignored so that the count stays at zero or above.
        int brackets = 0;
        for (size_t k = i + 2; k < n; ++k) {
          if (text[k] == '[') ++brackets;
          else if (text[k] == ']' && brackets > 0) --brackets;
          else if (text[k] == '>' && brackets == 0) {
            longest = k + 1;
            break;
          }
        }
      }
      unsureUntil = std::max(unsureUntil, longest);
      i = findOrEnd(">", i + 2);
    } else if (rest.substr(0, 2) == "</") {
      // The test for zero keeps a stray end tag from wrapping the unsigned depth: "</a></a><a>"
      // gives 1.
      if (i >= unsureUntil && depth > 0) --depth;
      i = findOrEnd(">", i + 2);
    } else {
      // A '>' inside an attribute value does not end the tag; only the quote character that opened
      // the value closes it.
      char quote = 0;
      size_t j = i + 1;
      for (; j < n; ++j) {
        if (quote) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        } else if (text[j] == '>') {
          break;
        }
      }
      // A tag cut off by the end of the text counts as opened, so "<a/" gives 1 while "<a/>" gives
      // 0.
      if (!(j < n && text[j - 1] == '/' && j - 1 > i)) {
        deepest = std::max(deepest, ++depth);
        // Depth grows by one at a time, so this returns exactly limit + 1.
        if (deepest > limit) return deepest;
      }
      i = j < n ? j + 1 : n;
    }
  }
  return deepest;
}

TEST(XmlDepth, CountsElementNesting) {
  const std::pair<const char*, size_t> cases[] = {
      {"", 0},
      {"<a/>", 0},
      {"<a><b/><c></c></a>", 2},
      {"<?xml version=\"1.0\"?><a><b><c>text</c></b></a>", 3},
      {"<a x='>' y=\"/>\"><b></b></a>", 2},
      {"<a><!-- <b><c><d> --></a>", 1},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<a></a><a><b></b></a>", 2},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(MeasureXmlDepth(text), depth) << text;
}

TEST(XmlDepth, ErrsUpwardWhereReadersDiffer) {
  // One reader ends "<?x>" at its '>', another at "?>": the end tag between
  // counts for neither, so the nesting is never taken as shallower.
  std::string text;
  for (int k = 0; k < 10; ++k) text += "<a><?x></a>?>";
  EXPECT_EQ(MeasureXmlDepth(text), 10u);
  std::string doctype;
  for (int k = 0; k < 10; ++k) doctype += "<a><!DOCTYPE x [ </a> ]>";
  EXPECT_EQ(MeasureXmlDepth(doctype), 10u);
}

TEST(XmlDepth, UnfinishedAndOddTagsCount) {
  // The texts are string_views so that one can hold NUL bytes; its length of 7 cuts off the last
  // '>', leaving an unfinished second tag that still counts, hence 2.
  const std::pair<std::string_view, size_t> cases[] = {
      {"<", 1},
      {"<a", 1},
      {"<a x=\"1>", 1},
      {"<a x='1>' y=\"2'\"", 1},
      {"<a></", 1},
      {"<a/", 1},
      {"</>", 0},
      {"<>", 1},
      {"</a></a><a>", 1},
      {"<a><!--", 1},
      {"<a><![CDATA[", 1},
      {"<a><?x", 1},
      {"<a><!DOCTYPE [", 1},
      {std::string_view("<a>\0<b\0>", 7), 2},
      {"<a x='\"'><b y=\"'\"></b><c z='>/'/></a>", 2},
      {"<a\tx=\"/\"/><b x='a'/>", 0},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(MeasureXmlDepth(text), depth) << text;
}

TEST(XmlDepth, AgreesWithTheBytewiseMeasureOnMixedTexts) {
  // Pieces that open, close and hide tags, joined at random so that every
  // kind of stop falls on every offset of the wide scan.
  const char* const pieces[] = {"<a>", "</a>", "<b x=\"1\">", "<c y='>'>", "<d z=\"/>\">", "<e/>", "<f q='/'/>",
                                "<!-- <a> -->", "<![CDATA[<a>]]>", "<?p <a> ?>", "<?q>", "<!DOCTYPE d [ <a> ]>",
                                "<!x>", "text ", "\"", "'", ">", "/", "<", "</", "]]>", "-->", "?>", "[", "]",
                                "<g   h=\"0123456789abcdef0123456789\" i='0123456789abcdef'>", "                "};
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
    // The low limit brings in the early return, where both measures must give 4.
    for (size_t limit : {size_t{3}, KCORE::kMaxXmlDepth}) {
      ASSERT_EQ(MeasureXmlDepth(text, limit), PlainDepth(text, limit)) << text;
    }
  }
}

TEST(XmlDepth, StopsOncePastTheLimit) {
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += "<a>";
  EXPECT_EQ(MeasureXmlDepth(deep), KCORE::kMaxXmlDepth + 1);
  EXPECT_EQ(MeasureXmlDepth(deep, 10), 11u);
}

}  // namespace
