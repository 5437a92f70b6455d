#include "kcore/text/XmlDepth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using KCORE::MeasureXmlDepth;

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

TEST(XmlDepth, StopsOncePastTheLimit) {
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += "<a>";
  EXPECT_EQ(MeasureXmlDepth(deep), KCORE::kMaxXmlDepth + 1);
  EXPECT_EQ(MeasureXmlDepth(deep, 10), 11u);
}

}  // namespace
