/*
 * Tests the Localization singleton with files in a temporary folder and with an archive held in
 * memory. Init reads the list of languages from a folder, SetLanguage then loads the table of one
 * language by its file number, and GetString looks keys up in that table. A missing key comes back
 * as the key itself behind an exclamation mark. The fixture creates the singleton before each of
 * its tests and releases it afterwards, so loaded tables do not leak from one test to the next.
 */
#include "kcore/text/Localization.h"

#include "kcore/file/Archive.h"
#include "kcore/debug/Debug.h"

#include "../file/FileTestSupport.h"

#include <gtest/gtest.h>

namespace {

using kcore_test::FatalCapture;
using kcore_test::TempDirTest;

// Setup and teardown mirror each other: the temporary folder is prepared first and torn down last,
// around the whole life of the singleton.
class LocalizationTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    localization_ = KCORE::Localization::Create();
  }
  void TearDown() override {
    KCORE::Localization::Release();
    TempDirTest::TearDown();
  }
  KCORE::Localization* localization_ = nullptr;
};

TEST_F(LocalizationTest, LoadsLanguagesAndLooksUpTrimmedKeys) {
  // One list with the forms the reader must accept: a byte order mark, a comment, CRLF endings, a
  // blank line, and a space or a tab after the number. Entry 1 has file number 3, so index and
  // number differ.
  WriteDiskFile("Loc/languages.dat", "\xEF\xBB\xBF# languages\r\n0 English\r\n\r\n3\tDeutsch\r\n");
  // Spaces around a key are dropped, but the text after the equals sign is kept as it is, giving "
  // Derby  ". In the file TWO holds the escapes \n and \\, which become a line break and one
  // backslash.
  WriteDiskFile("Loc/language0.dat", "# English\nMENU_OK=OK\nGAME_TITLE_MIXED_CASE = Derby  \nTWO=a\\nb\\\\c\n");
  WriteDiskFile("Loc/language3.dat", "MENU_OK=Gut \xC3\xBC \xE2\x82\xAC\n");

  // The files were written under "Loc", so this also shows that the folder is found whatever its
  // case.
  ASSERT_TRUE(localization_->Init(Path("LOC").c_str()));
  ASSERT_EQ(localization_->GetLanguageCount(), 2u);
  EXPECT_EQ(localization_->GetLanguageFileNumber(1), 3);
  EXPECT_EQ(localization_->GetLanguageName(1), "Deutsch");
  // Init loads only the list; -1 means that no language is active yet.
  EXPECT_EQ(localization_->GetLanguage(), -1);

  ASSERT_TRUE(localization_->SetLanguage(0));
  EXPECT_EQ(localization_->GetString(" \tMENU_OK\r\n"), u"OK");
  EXPECT_EQ(localization_->GetString("GAME_TITLE_MIXED_CASE"), u" Derby  ");
  EXPECT_EQ(localization_->GetString("TWO"), u"a\nb\\c");
  EXPECT_EQ(localization_->GetString(" NOT_THERE "), u"!NOT_THERE");

  // The argument is the file number 3, not the index 1.
  ASSERT_TRUE(localization_->SetLanguage(3));
  EXPECT_EQ(localization_->GetLanguage(), 3);
  EXPECT_EQ(localization_->GetString("MENU_OK"), u"Gut \u00FC \u20AC");
  EXPECT_EQ(localization_->GetString("TWO"), u"!TWO");  // tables are replaced, not merged
}

// A key may be worded for the pad (variant 0) and the keyboard (variant 1,
// the default); keys without a wording of the variant keep their one text.
TEST_F(LocalizationTest, TheVariantPicksTheKeysWordingForTheDevice) {
  WriteDiskFile("Loc/languages.dat", "0 English\n");
  // BACK has only a wording for variant 0 and no plain text, so variants 1 and 2 give "!BACK".
  // ACCEPT has a plain text, which variant 2 falls back to.
  WriteDiskFile("Loc/language0.dat", "ACCEPT=Accept\nACCEPT@0=A button\nACCEPT@1=Enter\nBACK@0=B button\nOK=OK\n");
  ASSERT_TRUE(localization_->Init(Path("Loc").c_str()));
  ASSERT_TRUE(localization_->SetLanguage(0));
  const struct {
    int variant;
    const char16_t* accept;
    const char16_t* back;
    const char16_t* ok;
  } kCases[] = {
      {1, u"Enter", u"!BACK", u"OK"},
      {0, u"A button", u"B button", u"OK"},
      {2, u"Accept", u"!BACK", u"OK"},
  };
  EXPECT_EQ(localization_->GetVariant(), 1);
  for (const auto& c : kCases) {
    // The variant changes after the table was loaded and takes effect on the next lookup, without
    // another SetLanguage.
    localization_->SetVariant(c.variant);
    EXPECT_EQ(localization_->GetString("ACCEPT"), c.accept) << c.variant;
    EXPECT_EQ(localization_->GetString("BACK"), c.back) << c.variant;
    EXPECT_EQ(localization_->GetString("OK"), c.ok) << c.variant;
  }
}

TEST_F(LocalizationTest, FailuresKeepTheCurrentLanguage) {
  KCORE::CreateDebugManager();
  FatalCapture capture;
  EXPECT_FALSE(localization_->Init(Path("missing").c_str()));  // quiet: no fatal report
  WriteDiskFile("loc/languages.dat", "0 English\nnot a number\n");
  EXPECT_FALSE(localization_->Init(Path("loc").c_str()));
  // One bad line rejects the whole list; the valid English line before it is not kept.
  EXPECT_EQ(localization_->GetLanguageCount(), 0u);

  WriteDiskFile("loc/language0.dat", "A=1\n");
  WriteDiskFile("loc/language1.dat", "A=2\nno equals sign\n");
  int changes = 0;
  auto count = [](void* object) { ++*static_cast<int*>(object); };
  localization_->AddLanguageChangedListener(&changes, count);
  // Works although Init rejected the list: the folder is remembered, and the language file itself
  // decides.
  ASSERT_TRUE(localization_->SetLanguage(0));
  // The three failures differ: 1 has a line without an equals sign, 7 has no file, and -1 is not a
  // usable number.
  EXPECT_FALSE(localization_->SetLanguage(1));
  EXPECT_FALSE(localization_->SetLanguage(7));
  EXPECT_FALSE(localization_->SetLanguage(-1));
  EXPECT_EQ(changes, 1);  // only a loaded language is announced
  // Removal takes the same object and function pair as the registration. The next successful load
  // then leaves the count at 1.
  localization_->RemoveLanguageChangedListener(&changes, count);
  ASSERT_TRUE(localization_->SetLanguage(0));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(localization_->GetLanguage(), 0);
  EXPECT_EQ(localization_->GetString("A"), u"1");
  EXPECT_TRUE(FatalCapture::messages().empty());
  KCORE::ReleaseDebugManager();
}

TEST_F(LocalizationTest, ReadsFromArchives) {
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(KCORE::BuildArchive({{"data/localization/languages.dat", {'0', ' ', 'E', 'n'}, false},
                                   {"data/localization/language0.dat", {'K', '=', 'v'}, true}},
                                  &image, &error));
  ASSERT_TRUE(KCORE::MountMemoryFileImage(image.data(), image.size(), "loc", 0));
  // The archive entries use lower case and forward slashes, yet mixed case, backslashes and a
  // trailing separator still find them.
  ASSERT_TRUE(localization_->Init("Data\\Localization\\"));
  ASSERT_TRUE(localization_->SetLanguage(0));
  EXPECT_EQ(localization_->GetString("K"), u"v");
}

// Uses no fixture, because the fixture's own Create would keep Get from returning null at the
// start. Two calls to Create need two calls to Release, and the object survives the first one.
TEST(Localization, IsACountedSingleton) {
  EXPECT_EQ(KCORE::Localization::Get(), nullptr);
  KCORE::Localization* first = KCORE::Localization::Create();
  EXPECT_EQ(KCORE::Localization::Create(), first);
  KCORE::Localization::Release();
  EXPECT_EQ(KCORE::Localization::Get(), first);
  KCORE::Localization::Release();
  EXPECT_EQ(KCORE::Localization::Get(), nullptr);
}

}  // namespace
