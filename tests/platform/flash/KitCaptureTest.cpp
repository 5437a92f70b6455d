// Capturing a movie into the list of the frame before (as hosts do every
// frame) gives the same commands as capturing into a new list, whatever the
// tree became in between: commands of another kind, fewer or more of them,
// fonts mapped per text.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/flash/KitMovie.h"
#include "platform/flash/KitTestSupport.h"

namespace {

using namespace PLATFORM::KIT;
using namespace KITTEST;

void KitCaptureExpectSame(const KitDrawList& reused, const KitDrawList& fresh, const std::string& step) {
  SCOPED_TRACE(step);
  EXPECT_EQ(reused.stageWidth, fresh.stageWidth);
  EXPECT_EQ(reused.stageHeight, fresh.stageHeight);
  EXPECT_EQ(reused.background, fresh.background);
  ASSERT_EQ(reused.commands.size(), fresh.commands.size());
  for (size_t i = 0; i < fresh.commands.size(); ++i) {
    const KitDrawCommand& a = reused.commands[i];
    const KitDrawCommand& b = fresh.commands[i];
    SCOPED_TRACE("command " + std::to_string(i));
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(std::memcmp(&a.matrix, &b.matrix, sizeof a.matrix), 0);
    EXPECT_TRUE(a.cx == b.cx);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.html, b.html);
    EXPECT_EQ(a.font, b.font);
    EXPECT_EQ(a.fontFlags, b.fontFlags);
    EXPECT_EQ(a.fontSize, b.fontSize);
    EXPECT_EQ(a.align, b.align);
    EXPECT_EQ(a.wrap, b.wrap);
  }
}

TEST(KitCapture, AReusedListMatchesAFreshCaptureAsTheTreeChanges) {
  KitLoader loader;
  auto opener = std::make_shared<KitTestOpener>();
  // A 2 x 2 image as the test image creator reads it (the TGA header's size).
  opener->files["menu/badge.tga"] =
      std::string(12, '\0') + std::string("\x02\x00\x02\x00\x20\x08", 6) + std::string(16, 'x');
  loader.SetFileOpener(opener);
  loader.SetImageCreator(std::make_shared<KitTestImageCreator>());
  KitFontMap fonts;
  fonts.Add("$Title", "DejaVu Sans", KitFontMap::kBold, 1.5f);
  fonts.Add("$Body", "DejaVu Serif", KitFontMap::kItalic);
  loader.SetFontMap(fonts);
  std::string error;
  auto def = loader.CreateMovieFromText("menu/capture.xml", R"(<movie width="640" height="480" background="#FF000000">
    <text name="title" x="10" y="10" width="300" height="40" font="$Title" size="20">Title</text>
    <image name="badge" src="badge.tga" x="400" y="10"/>
    <text name="body" x="10" y="60" width="300" height="40" font="$Body" size="14"
          wrap="1">A longer line of body text</text>
    <rect name="panel" x="10" y="120" width="300" height="100" color="#80FFFFFF"/>
    <text name="note" x="10" y="240" width="300" height="20" font="$Title" size="10">Note</text>
    <list name="list" x="320" y="120" width="300" height="96" rowHeight="24" font="$Body" size="16"/>
    <script>
      function root:Rows(n)
        local rows = kit.array()
        for i = 1, n do rows:push(kit.object{label = "Row number " .. i .. " of the list"}) end
        root.list.dataProvider = rows
        root.list.selectedIndex = n - 1
      end
    </script>
  </movie>)",
                                         &error);
  ASSERT_TRUE(def) << error;
  auto movie = def->CreateInstance();
  movie->Advance(0);
  ASSERT_TRUE(movie->IsStarted()) << movie->GetLastError();

  // Each step changes the tree; the same list is captured into every time.
  struct Step {
    const char* what;
    const char* path;  // a variable to set, or a function to call with `value`
    KitValue value;
    bool call;
  };
  const Step steps[] = {
      {"four rows", "_root.Rows", KitValue(4), true},
      {"image hidden: a text where it was", "badge.visible", KitValue(false), false},
      {"title as HTML", "title.htmlText", KitValue("<b>Bold</b> title"), false},
      {"one row", "_root.Rows", KitValue(1), true},
      {"image back", "badge.visible", KitValue(true), false},
      {"panel hidden", "panel.visible", KitValue(false), false},
      {"title plain and empty", "title.text", KitValue(""), false},
      {"note rotated", "note.rotation", KitValue(30.0), false},
  };
  KitDrawList reused;
  movie->Capture(&reused);
  for (const Step& step : steps) {
    if (step.call) {
      KitValue result;
      ASSERT_TRUE(movie->Invoke(step.path, &result, &step.value, 1)) << movie->GetLastError();
    } else {
      ASSERT_TRUE(movie->SetVariable(step.path, step.value)) << step.path;
    }
    movie->Advance(1.0 / 30.0);
    movie->Capture(&reused);
    KitDrawList fresh;
    movie->Capture(&fresh);
    KitCaptureExpectSame(reused, fresh, step.what);
  }

  // Fonts mapped per text, alternating names: title and note bold and scaled, body and rows italic.
  ASSERT_TRUE(movie->SetVariable("title.text", KitValue("Title")));
  movie->Capture(&reused);
  for (const KitDrawCommand& c : reused.commands) {
    if (c.kind != KitDrawCommand::Kind::Text) continue;
    const bool title = c.text == "Title" || c.text == "Note";
    EXPECT_EQ(c.font, title ? "DejaVu Sans" : "DejaVu Serif") << c.text;
    EXPECT_EQ(c.fontFlags, title ? uint32_t(KitFontMap::kBold) : uint32_t(KitFontMap::kItalic)) << c.text;
  }
  // A hidden movie captures nothing into the same list.
  movie->SetVisible(false);
  movie->Capture(&reused);
  EXPECT_TRUE(reused.commands.empty());
}

// A list's row shows a string or number item as it is, an object's "label"
// when it is a string, else its "label0"; anything else draws no text.
TEST(KitCapture, ListRowsShowTheirItemsLabels) {
  KitLoader loader;
  auto def = loader.CreateMovieFromText("menu/rows.xml", R"(<movie width="640" height="480">
    <list name="list" width="300" height="240" rowHeight="24"/>
    <script>
      local rows = kit.array()
      rows:push("plain")
      rows:push(42)
      rows:push(kit.object{label = "A"})
      rows:push(kit.object{label0 = "B"})
      rows:push(kit.object{label = 5, label0 = "C"})
      rows:push(kit.object{label = 5})
      rows:push(kit.array{})
      rows:push(root.list)
      rows:push(kit.object{label = "last"})
      root.list.dataProvider = rows
    </script>
  </movie>)");
  ASSERT_TRUE(def);
  auto movie = def->CreateInstance();
  movie->Advance(0);
  ASSERT_TRUE(movie->IsStarted()) << movie->GetLastError();
  KitDrawList list;
  for (int pass = 0; pass < 2; ++pass) {  // a new list, then the same one again
    movie->Capture(&list);
    std::vector<std::string> rows;
    for (const KitDrawCommand& c : list.commands)
      if (c.kind == KitDrawCommand::Kind::Text) rows.push_back(c.text);
    EXPECT_EQ(rows, (std::vector<std::string>{"plain", "42", "A", "B", "C", "last"}));
  }
}

}  // namespace
