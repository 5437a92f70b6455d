/*
 * Drives movies through their native interface and checks what comes back. Most tests load the
 * sample movie from the data folder, start its script with a first Advance, then invoke its
 * functions, set variables, send input or capture draw commands. What the script did is read back
 * through a recording external interface, by call name, and through variables named by dotted
 * path. The loader tests build small movies from text or files held in memory and check refusals
 * and failed starts, while the last group checks values, their release and text formatting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/flash/KitMovie.h"
#include "platform/flash/KitTestSupport.h"

namespace {

using namespace PLATFORM::KIT;
using namespace KITTEST;

// Relative to the data folder that SetUp gives the opener. The movie's script is looked up beside
// it, so the opener sees "menu/test/test.lua".
const char* const kKitTestMovie = "menu/test/test.xml";

// The test movie loaded from the data folder, started (its script run).
class KitMovieTest : public ::testing::Test {
 protected:
  // Runs before every test, so each one gets a fresh loader, definition and movie. A failed ASSERT
  // here makes GoogleTest skip the test body, so tests may use movie_ without checking it.
  void SetUp() override {
    // The loader needs its opener, translator, image creator and fonts before CreateMovie, which
    // reads the movie, its script and its image through them.
    opener_->folder = KLIB_TEST_DATA_DIR;
    loader_.SetFileOpener(opener_);
    loader_.SetLog(log_);
    loader_.SetTranslator(std::make_shared<KitTestTranslator>());
    loader_.SetImageCreator(std::make_shared<KitTestImageCreator>());
    KitFontMap fonts;
    // "$Title" is the font name the movie uses; the capture test expects it to come out as "DejaVu
    // Sans" with the bold flag.
    fonts.Add("$Title", "DejaVu Sans", KitFontMap::kBold);
    loader_.SetFontMap(fonts);
    std::string error;
    def_ = loader_.CreateMovie(kKitTestMovie, &error);
    ASSERT_TRUE(def_) << error;
    movie_ = def_->CreateInstance();
    // Must come before the first Advance: the script calls "OnScreenInit" while it starts, and the
    // first test expects that call recorded as number 0.
    movie_->SetExternalInterface(external_);
    // No time passes, yet this first call runs the script. The root stays on frame 1, which the
    // frame test relies on.
    movie_->Advance(0);
    ASSERT_TRUE(movie_->IsStarted()) << movie_->GetLastError();
  }

  // Reads a variable by path. A path that does not resolve fails the test but lets it go on with
  // an undefined value, so the checks that follow may fail as well.
  KitValue Var(const std::string& path) {
    KitValue v;
    EXPECT_TRUE(movie_->GetVariable(path, &v)) << path;
    return v;
  }

  // Gives the list one item per tab-separated word through the script's own function: "a\tb\tc"
  // makes three rows labelled a, b and c. The ASSERT leaves only this helper, so a test that calls
  // it runs on after a failure.
  void Fill(const std::string& tabSeparated) {
    KitValue arg(tabSeparated);
    KitValue result;
    ASSERT_TRUE(movie_->Invoke("_root.FillList", &result, &arg, 1)) << movie_->GetLastError();
  }

  // Opener, log and external interface are held by shared pointer, so a test can still inspect
  // them or change the answer after handing them to the loader or movie.
  std::shared_ptr<KitTestOpener> opener_ = std::make_shared<KitTestOpener>();
  std::shared_ptr<KitTestLog> log_ = std::make_shared<KitTestLog>();
  std::shared_ptr<KitTestExternal> external_ = std::make_shared<KitTestExternal>();
  KitLoader loader_;
  std::shared_ptr<KitMovieDef> def_;
  // Declared last and so destroyed first, before the definition and the loader it came from. One
  // test resets it early to see what values kept past the movie do.
  std::unique_ptr<KitMovie> movie_;
};

TEST_F(KitMovieTest, LoadsTheTestMovieAndRunsItsScriptAtTheFirstAdvance) {
  EXPECT_EQ(def_->GetFrameCount(), 2u);
  // Nothing is left to load once CreateMovie has returned, so the loading frame already equals the
  // frame count.
  EXPECT_EQ(def_->GetLoadingFrame(), def_->GetFrameCount());
  EXPECT_EQ(def_->GetWidth(), 1024.0f);
  EXPECT_EQ(def_->GetHeight(), 720.0f);
  // The script's own call, then "init" after it; the "$" title translated.
  ASSERT_GE(external_->calls.size(), 2u);
  EXPECT_EQ(external_->calls[0].name, "OnScreenInit");
  EXPECT_EQ(external_->calls[0].args.at(0).GetString(), "Test Menu");
  EXPECT_EQ(external_->calls[1].name, "OnInit");
  // The script file and the image came through the opener, next to the movie.
  EXPECT_NE(std::find(opener_->opened.begin(), opener_->opened.end(), "menu/test/test.lua"), opener_->opened.end());
  KitDisplayInfo logo;
  ASSERT_TRUE(Var("logo").GetDisplayInfo(&logo));
  EXPECT_EQ(logo.width, 2.0);  // from the image, as no width was given
}

// Sends one argument of each kind into the script, which passes them on to the external interface,
// and then follows the answer back the same way. Both directions are checked in a single Invoke.
TEST_F(KitMovieTest, NativeCallsReachTheScriptAndTheScriptCallsBackWithTypesKept) {
  KitValue object = movie_->CreateObject();
  ASSERT_TRUE(object.SetMember("k", KitValue(3.0)));
  const KitValue args[] = {KitValue(true),    KitValue(int32_t(7)), KitValue(2.5), KitValue("text"),
                           KitValue(u"wide"), KitValue::Null(),     KitValue(),    object};
  // Runs inside the Invoke below, when the script calls out. Answering with the argument count
  // lets the end of the test tell that this very answer came back: eight arguments give 8.
  external_->answer = [&](const KitTestCall& c) {
    KitValue answer = movie_->CreateObject();
    answer.SetMember("count", KitValue(static_cast<int32_t>(c.args.size())));
    return answer;
  };
  KitValue result;
  ASSERT_TRUE(movie_->Invoke("_root.Echo", &result, args, 8)) << movie_->GetLastError();
  // Looked up by name because the calls made during SetUp, such as "OnScreenInit", are in the same
  // record.
  const auto echoes = external_->Named("Echo");
  ASSERT_EQ(echoes.size(), 1u);
  const auto& got = echoes[0].args;
  ASSERT_EQ(got.size(), 8u);
  struct Expect {
    KitValueType type;
    std::string text;
  };
  // Script numbers are doubles: integers come back as numbers of the same value.
  const Expect expected[] = {{kKitBoolean, "true"},       {kKitNumber, "7"},    {kKitNumber, "2.5"},
                             {kKitString, "text"},        {kKitString, "wide"}, {kKitNull, "null"},
                             {kKitUndefined, "undefined"}};
  // Stops before the eighth argument: an object has no text to compare here and is checked by its
  // handle below.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(got[i].GetType(), expected[i].type) << i;
    EXPECT_EQ(got[i].ToString(), expected[i].text) << i;
  }
  // The same object, by reference, not a copy.
  EXPECT_EQ(got[7].GetHandle(), object.GetHandle());
  // An object's type code is its kind combined with the managed bit, so comparing it with
  // kKitObject alone would fail.
  EXPECT_EQ(got[7].GetTypeCode(), kKitObject | kKitValueManaged);
  // The engine's answer travels back through the script to the caller.
  KitValue count;
  ASSERT_TRUE(result.GetMember("count", &count));
  EXPECT_EQ(count.GetInt(), 8);
}

// The handler copies `this` and the arguments out of the call so that they can be checked after
// Invoke has returned. Its result, ten times the rounded argument, has to travel back through the
// script to the caller.
TEST_F(KitMovieTest, ScriptCallsANativeFunctionAsAMethodWithThisAndArguments) {
  KitValue seenThis;
  std::vector<KitValue> seenArgs;
  KitValue fn = movie_->CreateFunction(std::make_shared<KitTestHandler>([&](const KitCallParams& p) {
    seenThis = p.thisValue;
    seenArgs.assign(p.args, p.args + p.argCount);
    *p.result = KitValue(p.args[0].GetInt() * 10);
  }));
  ASSERT_TRUE(fn.IsFunction());
  // Stored as a member of the root, so the script can call it as a method of the root. That is why
  // the handler should see the root as `this`.
  ASSERT_TRUE(movie_->SetVariable("_root.native", fn));
  KitValue arg(2.5);
  KitValue result;
  ASSERT_TRUE(movie_->Invoke("CallNative", &result, &arg, 1)) << movie_->GetLastError();
  EXPECT_EQ(seenThis, movie_->GetRoot());
  ASSERT_EQ(seenArgs.size(), 1u);
  EXPECT_EQ(seenArgs[0].GetNumber(), 2.5);
  EXPECT_EQ(result.GetNumber(), 30.0);  // 2.5 rounds half away from zero to 3
}

// Exceptions are thrown at two places the script can reach: the external interface and a native
// function. Each must end as a false answer with the exception's text in GetLastError, and must
// not unwind through the script into the caller.
TEST_F(KitMovieTest, AnEngineExceptionBecomesAScriptErrorNotACrash) {
  // Throws for "Echo" alone; other calls get an undefined answer, so the later steps of the test
  // are not disturbed.
  external_->answer = [](const KitTestCall& c) -> KitValue {
    if (c.name == "Echo") throw std::runtime_error("no such screen");
    return KitValue();
  };
  KitValue result;
  EXPECT_FALSE(movie_->Invoke("Echo", &result, nullptr, 0));
  EXPECT_NE(movie_->GetLastError().find("no such screen"), std::string::npos) << movie_->GetLastError();
  KitValue fn = movie_->CreateFunction(
      std::make_shared<KitTestHandler>([](const KitCallParams&) { throw std::runtime_error("native trouble"); }));
  ASSERT_TRUE(movie_->SetVariable("native", fn));
  KitValue arg(1);
  EXPECT_FALSE(movie_->Invoke("CallNative", &result, &arg, 1));
  EXPECT_NE(movie_->GetLastError().find("native trouble"), std::string::npos) << movie_->GetLastError();
  // Called from the engine directly, the failure is answered as false too.
  EXPECT_FALSE(fn.Call(KitValue(), &result, &arg, 1));
  // After three failed calls an ordinary one must still work, which shows that the errors left the
  // script state usable.
  KitValue rpm(1000);
  EXPECT_TRUE(movie_->Invoke("SetRpm", &result, &rpm, 1));
}

TEST_F(KitMovieTest, VariablesByDottedPath) {
  EXPECT_EQ(Var("_root.menu.slider.value").GetNumber(), 0.5);
  EXPECT_EQ(Var("menu.slider.value").GetNumber(), 0.5);  // "_root" optional
  EXPECT_TRUE(Var("root.menu.list").IsDisplayObject());
  Fill("alpha\tbeta\tgamma");
  EXPECT_EQ(Var("menu.list.dataProvider.length").GetInt(), 3);
  // Number segments index an array from zero, so "1" names the second item, beta.
  EXPECT_EQ(Var("menu.list.dataProvider.1.label").GetString(), "beta");
  ASSERT_TRUE(movie_->SetVariable("menu.list.selectedIndex", KitValue(2.0)));
  EXPECT_EQ(Var("menu.list.selectedIndex").GetInt(), 2);
  // Past the data the selection is clamped to the last item.
  ASSERT_TRUE(movie_->SetVariable("menu.list.selectedIndex", KitValue(9)));
  EXPECT_EQ(Var("menu.list.selectedIndex").GetInt(), 2);
  ASSERT_TRUE(movie_->SetVariable("menu.list.dataProvider.0.label", KitValue("first")));
  EXPECT_EQ(Var("menu.list.dataProvider.0.label").GetString(), "first");
  // The last segment may be new: this creates "score" on the root. A missing object earlier in the
  // path is not created, as the refused "menu.nothing.x" shows.
  ASSERT_TRUE(movie_->SetVariable("_root.score", KitValue(12)));
  EXPECT_EQ(Var("score").GetInt(), 12);
  KitValue missing;
  // In order: a missing member, a member of a missing one, an empty path, an empty segment, and a
  // member of a number, since "score" now holds 12.
  for (const char* path : {"menu.nothing", "menu.nothing.deeper", "", "menu..list", "score.x"}) {
    EXPECT_FALSE(movie_->GetVariable(path, &missing)) << path;
  }
  EXPECT_FALSE(movie_->SetVariable("menu.nothing.x", KitValue(1)));
  EXPECT_FALSE(movie_->SetVariable("menu.list.currentFrame", KitValue(1)));  // read only
}

TEST_F(KitMovieTest, FramesAndLabels) {
  KitValue root = movie_->GetRoot();
  EXPECT_EQ(root.GetCurrentFrame(), 1u);
  EXPECT_EQ(root.GetTotalFrames(), 2u);
  EXPECT_TRUE(Var("hint").IsDisplayObject());  // placed by "intro" only
  // One frame's worth of time, which takes the root from frame 1 to frame 2.
  movie_->Advance(1.0 / 30);
  EXPECT_EQ(root.GetCurrentFrame(), 2u);
  EXPECT_EQ(Var("currentLabel").GetString(), "main");
  KitValue hint;
  EXPECT_FALSE(movie_->GetVariable("hint", &hint));
  const auto onFrame = external_->Named("OnFrame");
  ASSERT_EQ(onFrame.size(), 1u);
  EXPECT_EQ(onFrame[0].args.at(0).GetString(), "main");
  // "main" stops: time passes, the root stays; the blinking clip plays on
  // and its frame actions hide and show its box.
  KitValue blink = Var("blink");
  const unsigned before = blink.GetCurrentFrame();
  movie_->Advance(1.0 / 30);
  EXPECT_EQ(root.GetCurrentFrame(), 2u);
  // Frames count from 1 and the clip has three, so the next frame wraps: 1 gives 2, 2 gives 3, and
  // 3 gives 3 % 3 + 1 = 1.
  EXPECT_EQ(blink.GetCurrentFrame(), before % 3 + 1);
  ASSERT_TRUE(blink.GotoAndStop("off"));
  EXPECT_FALSE(Var("blink.box.visible").GetBool());
  movie_->Advance(1.0);
  EXPECT_EQ(blink.GetCurrentFrame(), 2u);  // stopped
  // A frame can be given by its number written as text, not only by its label.
  ASSERT_TRUE(blink.GotoAndPlay("3"));
  EXPECT_TRUE(Var("blink.box.visible").GetBool());
  // An unknown label is refused, and the message names it so that a wrong label can be found from
  // the log.
  EXPECT_FALSE(blink.GotoAndPlay("nowhere"));
  EXPECT_NE(movie_->GetLastError().find("nowhere"), std::string::npos);
  // Back to "intro" by label: the hint is placed again.
  ASSERT_TRUE(root.GotoAndStop("intro"));
  EXPECT_TRUE(Var("hint").IsDisplayObject());
  // Catch-up is bounded: one long step advances at most 1 + 2 frames.
  ASSERT_TRUE(blink.GotoAndPlay("on"));
  movie_->Advance(10.0, 2);
  EXPECT_EQ(blink.GetCurrentFrame(), 1u);  // three steps from "on" around the three frames
}

TEST_F(KitMovieTest, EventsReachListenersInPriorityOrderAndRemovedOnesNoMore) {
  Fill("a\tb\tc");
  KitValue list = Var("menu.list");
  std::vector<std::string> order;
  // Makes a listener that notes its tag and the event's index, so "high0" means the high listener
  // saw index 0. The tag is copied as a pointer, which is fine for the string literals passed
  // here; `order` is taken by reference and must outlive the listeners' calls.
  auto listener = [&](const char* tag) {
    return movie_->CreateFunction(std::make_shared<KitTestHandler>([&order, tag](const KitCallParams& p) {
      KitValue index;
      p.args[0].GetMember("index", &index);
      order.push_back(std::string(tag) + index.ToString());
    }));
  };
  KitValue low = listener("low");
  KitValue high = listener("high");
  // The arguments are event name, function, a flag and priority. A higher priority runs first, so
  // 5 comes before 0 although it is added later.
  const KitValue addLow[] = {KitValue("indexChange"), low, KitValue(false), KitValue(0)};
  const KitValue addHigh[] = {KitValue("indexChange"), high, KitValue(false), KitValue(5)};
  ASSERT_TRUE(list.Invoke("addEventListener", nullptr, addLow, 4));
  ASSERT_TRUE(list.Invoke("addEventListener", nullptr, addHigh, 4));
  ASSERT_TRUE(list.Invoke("addEventListener", nullptr, addHigh, 4));  // listed once
  // Keys go to the focused object, so the list needs the focus before Down can move its selection.
  // On a freshly filled list the first Down lands on row 0, hence the index in "high0".
  ASSERT_TRUE(movie_->SetFocus(list));
  ASSERT_TRUE(movie_->HandleKey(kKitKeyDown, true));
  // The script's listener (added first, priority 0) runs before "low".
  EXPECT_EQ(order, (std::vector<std::string>{"high0", "low0"}));
  ASSERT_EQ(external_->Named("OnIndexChange").size(), 1u);
  // Removal names the listener by the same event, function and flag; no priority is needed.
  const KitValue remove[] = {KitValue("indexChange"), high, KitValue(false)};
  KitValue removed;
  ASSERT_TRUE(list.Invoke("removeEventListener", &removed, remove, 3));
  EXPECT_TRUE(removed.GetBool());
  // Cleared so that only the second key press counts. It moves the selection from row 0 to row 1,
  // and only the low listener is left to note it.
  order.clear();
  ASSERT_TRUE(movie_->HandleKey(kKitKeyDown, true));
  EXPECT_EQ(order, (std::vector<std::string>{"low1"}));
  // Return on the list presses and clicks the selected item.
  ASSERT_TRUE(movie_->HandleKey(kKitKeyReturn, true));
  const auto clicks = external_->Named("OnItemClick");
  ASSERT_EQ(clicks.size(), 1u);
  // The click carries the row's index and its label; the selection stands on row 1, which holds
  // "b".
  EXPECT_EQ(clicks[0].args.at(0).GetInt(), 1);
  EXPECT_EQ(clicks[0].args.at(1).GetString(), "b");
}

TEST_F(KitMovieTest, InputAnswersWhetherItWasConsumed) {
  Fill("a\tb");
  struct Case {
    const char* what;
    const char* focus;  // path of the focused object, "" for none
    uint32_t key;
    bool consumed;
  };
  // The rows run in order on one movie and build on each other. Down moves the list from row 0 to
  // row 1 and is consumed; a second Down finds no further row and is not; Up then has a row to go
  // back to. Reordering them changes the expected answers.
  const Case cases[] = {
      {"escape taken by the root's listener", "", kKitKeyEscape, true},
      {"an unknown key without focus", "", 90, false},
      {"down on a list with a row below", "menu.list", kKitKeyDown, true},
      {"down on the list's last row", "menu.list", kKitKeyDown, false},
      {"up on the list", "menu.list", kKitKeyUp, true},
      {"left on the stepper at its first item", "menu.stepper", kKitKeyLeft, false},
      {"right on the stepper", "menu.stepper", kKitKeyRight, true},
      {"right on the slider", "menu.slider", kKitKeyRight, true},
      {"up on the slider", "menu.slider", kKitKeyUp, false},
      {"tab moves the focus", "menu.slider", kKitKeyTab, true},
  };
  // Fixes the starting points: on the first item Left has nowhere to go in the stepper, and the
  // list has one row below.
  ASSERT_TRUE(movie_->SetVariable("menu.stepper.selectedIndex", KitValue(0)));
  ASSERT_TRUE(movie_->SetVariable("menu.list.selectedIndex", KitValue(0)));
  for (const Case& c : cases) {
    // An empty path becomes an undefined value, which clears the focus so that the key goes to the
    // root's listeners.
    ASSERT_TRUE(movie_->SetFocus(*c.focus ? Var(c.focus) : KitValue())) << c.what;
    EXPECT_EQ(movie_->HandleKey(c.key, true), c.consumed) << c.what;
  }
  // Right moved the slider one step of 0.1 up from 0.5. Up was not consumed and changed nothing,
  // so there is also just one change event.
  EXPECT_NEAR(Var("menu.slider.value").GetNumber(), 0.6, 1e-9);
  ASSERT_EQ(external_->Named("OnValueChange").size(), 1u);
  EXPECT_EQ(external_->Named("OnBack").size(), 1u);
  // Left at the first item is refused and reports nothing, so only Right is counted.
  EXPECT_EQ(external_->Named("OnStepperChange").size(), 1u);
  // A movie without the program's focus consumes nothing.
  movie_->SetMovieFocused(false);
  // The same Escape was consumed earlier. It must not reach the listener now, or the count of
  // "OnBack" at the end would be 4 rather than 3.
  EXPECT_FALSE(movie_->HandleKey(kKitKeyEscape, true));
  EXPECT_FALSE(movie_->HandleMouseButton(0, true, 320, 215));
  movie_->SetMovieFocused(true);
  // Mouse: a click on the list's second row selects and clicks it; a click
  // on the bare stage is not consumed.
  EXPECT_TRUE(movie_->HandleMouseButton(0, true, 320, 210 + 24 + 5));
  EXPECT_TRUE(movie_->HandleMouseButton(0, false, 320, 210 + 24 + 5));
  const auto clicks = external_->Named("OnItemClick");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].args.at(1).GetString(), "b");
  EXPECT_EQ(movie_->GetFocus(), Var("menu.list"));
  EXPECT_FALSE(movie_->HandleMouseButton(0, true, 5, 700));
  EXPECT_FALSE(movie_->HandleMouseButton(0, false, 5, 700));
  // The accept code presses the list's item; the other pad code does not,
  // until the host names it the accept code (its button layout).
  // The other pad code is back, which the movie's listener takes by "nav".
  ASSERT_TRUE(movie_->SetFocus(Var("menu.list")));
  EXPECT_TRUE(movie_->HandleKey(kKitKeyPadA, true));
  EXPECT_TRUE(movie_->HandleKey(kKitKeyPadB, true));
  // Swaps the roles of the two pad codes: B now clicks the item and A goes back.
  movie_->SetAcceptKey(kKitKeyPadB);
  EXPECT_TRUE(movie_->HandleKey(kKitKeyPadB, true));
  EXPECT_TRUE(movie_->HandleKey(kKitKeyPadA, true));
  // One click from the mouse, one from pad A before the swap and one from pad B after it.
  EXPECT_EQ(external_->Named("OnItemClick").size(), 3u);
  EXPECT_EQ(external_->Named("OnBack").size(), 3u);  // Escape, then each layout's back
}

TEST_F(KitMovieTest, AFocusedInputFieldTakesCharactersUpToItsLimit) {
  // `text` is the field's whole expected content after the step, so the steps depend on their
  // order. `code` is a Unicode code point for characters and a key code otherwise.
  struct Step {
    const char* what;
    bool isChar;
    uint32_t code;
    bool consumed;
    const char* text;
  };
  const Step steps[] = {
      {"a letter", true, 'a', true, "a"},
      {"a two-byte letter", true, 0xE9, true, "a\xC3\xA9"},
      {"a character past the BMP", true, 0x1F600, true, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"a control character", true, 0x07, false, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"a lone surrogate half", true, 0xD800, false, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"backspace takes the whole last character", false, kKitKeyBackspace, true, "a\xC3\xA9"},
      {"three more", true, 'b', true, "a\xC3\xA9" "b"},
      {"", true, 'c', true, "a\xC3\xA9" "bc"},
      {"the fifth", true, 'd', true, "a\xC3\xA9" "bcd"},
      {"past maxChars: kept out, still the field's", true, 'e', true, "a\xC3\xA9" "bcd"},
  };
  // Unfocused, characters go nowhere.
  EXPECT_FALSE(movie_->HandleChar('x'));
  ASSERT_TRUE(movie_->SetFocus(Var("chat")));
  for (const Step& s : steps) {
    // Backspace arrives as a key, text as characters; a host has to send the two through different
    // calls.
    const bool consumed = s.isChar ? movie_->HandleChar(s.code) : movie_->HandleKey(s.code, true);
    EXPECT_EQ(consumed, s.consumed) << s.what;
    EXPECT_EQ(Var("chat.text").GetString(), s.text) << s.what;
  }
  const auto changes = external_->Named("OnChat");
  // Four changes up to and including the backspace, then b, c and d. The control character, the
  // surrogate half and the character past the limit raise none.
  ASSERT_EQ(changes.size(), 7u);  // one per change, none for what was kept out
  EXPECT_EQ(changes.back().args.at(0).GetString(), "a\xC3\xA9" "bcd");
}

TEST_F(KitMovieTest, PointerOverAnObjectWithListenersRollsOverAndOut) {
  EXPECT_TRUE(movie_->HandleMouseMove(20, 15));  // on the blinking clip
  EXPECT_TRUE(movie_->HandleMouseMove(25, 16));  // still on it: no new event
  // Leaving the clip sends "out", yet the answer is false, because it tells whether something is
  // under the pointer now and not whether an event was sent.
  EXPECT_FALSE(movie_->HandleMouseMove(5, 700));
  std::vector<std::string> seen;
  for (const KitTestCall& c : external_->Named("OnHover")) seen.push_back(c.args.at(0).GetString());
  EXPECT_EQ(seen, (std::vector<std::string>{"over", "out"}));
}

TEST_F(KitMovieTest, FocusMovesWithFocusInAndOut) {
  ASSERT_TRUE(movie_->SetFocus(Var("menu.list")));
  ASSERT_TRUE(movie_->SetFocus(Var("menu.stepper")));
  ASSERT_TRUE(movie_->SetFocus(Var("menu.stepper")));  // no events when unchanged
  std::vector<std::string> seen;
  for (const KitTestCall& c : external_->Named("OnFocus"))
    seen.push_back(c.args.at(0).GetString() + ":" + c.args.at(1).GetString());
  // The old object hears "out" before the new one hears "in". The first SetFocus sends no "out",
  // as nothing held the focus before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"list:in", "list:out", "stepper:in"}));
  EXPECT_EQ(movie_->GetFocus(), Var("menu.stepper"));
  // Tab walks the focusable objects in tree order and wraps.
  ASSERT_TRUE(movie_->HandleKey(kKitKeyTab, true));
  // Starting at the stepper, Tab goes to the slider, then to the chat field, and from there around
  // to the list.
  EXPECT_EQ(movie_->GetFocus(), Var("menu.slider"));
  ASSERT_TRUE(movie_->HandleKey(kKitKeyTab, true));
  EXPECT_EQ(movie_->GetFocus(), Var("chat"));
  ASSERT_TRUE(movie_->HandleKey(kKitKeyTab, true));
  EXPECT_EQ(movie_->GetFocus(), Var("menu.list"));
  // Plain objects and objects of another movie take no focus.
  EXPECT_FALSE(movie_->SetFocus(movie_->CreateObject()));
  // A second instance of the same definition has a tree of its own, so the same path gives a
  // different object, one this movie must not take as its focus.
  auto other = def_->CreateInstance();
  other->Advance(0);
  KitValue foreign;
  ASSERT_TRUE(other->GetVariable("menu.list", &foreign));
  EXPECT_FALSE(movie_->SetFocus(foreign));
  // An undefined value is the way to clear the focus and counts as success, unlike the two refused
  // values above.
  ASSERT_TRUE(movie_->SetFocus(KitValue()));
  EXPECT_TRUE(movie_->GetFocus().IsUndefined());
  // A focused object taken out of the tree holds the focus no more: keys go
  // to the root again.
  KitValue chat = Var("chat");
  // The local value keeps the field readable after it leaves the tree, so the end of the test can
  // check that the 'x' typed later did not reach it.
  ASSERT_TRUE(movie_->SetFocus(chat));
  ASSERT_TRUE(movie_->GetRoot().RemoveChild("chat"));
  EXPECT_TRUE(movie_->GetFocus().IsUndefined());
  EXPECT_FALSE(movie_->HandleChar('x'));
  EXPECT_TRUE(movie_->HandleKey(kKitKeyEscape, true));
  std::string text;
  ASSERT_TRUE(chat.GetText(&text));
  EXPECT_EQ(text, "");
}

TEST_F(KitMovieTest, ScriptsAreSandboxedAndARunawayLoopEnds) {
  KitValue sandbox;
  ASSERT_TRUE(movie_->Invoke("Sandbox", &sandbox, nullptr, 0));
  EXPECT_TRUE(sandbox.GetMemberNames().empty());  // every name in it is nil
  KitValue plain;
  ASSERT_TRUE(movie_->Invoke("Plain", &plain, nullptr, 0)) << movie_->GetLastError();
  EXPECT_EQ(plain.GetString(), "4 5 x::y::z 2");
  // math.random is the movie's own: the C library's generator is not touched.
  std::srand(99);
  const int expected = std::rand();
  std::srand(99);
  KitValue dice1, dice2;
  ASSERT_TRUE(movie_->Invoke("Dice", &dice1, nullptr, 0)) << movie_->GetLastError();
  ASSERT_TRUE(movie_->Invoke("Dice", &dice2, nullptr, 0));
  EXPECT_EQ(dice1.GetString(), dice2.GetString());
  EXPECT_EQ(std::rand(), expected);
  KitValue result;
  // A script loop without end comes back as a failed Invoke, so the host's frame is not blocked
  // for good.
  EXPECT_FALSE(movie_->Invoke("Spin", &result, nullptr, 0));
  EXPECT_NE(movie_->GetLastError().find("instruction budget"), std::string::npos) << movie_->GetLastError();
  EXPECT_FALSE(movie_->Invoke("Grab", &result, nullptr, 0));  // past the memory cap
  // The movie goes on working after both.
  KitValue rpm(3500);
  ASSERT_TRUE(movie_->Invoke("SetRpm", &result, &rpm, 1)) << movie_->GetLastError();
  EXPECT_EQ(result.GetString(), "3500 rpm");
  EXPECT_EQ(Var("rpm.text").GetString(), "3500 rpm");
}

// The script asks for the restart while one of its own functions is still running. Rebuilding the
// tree at once would pull it away from under that call, so the request is only carried out by the
// next Advance.
TEST_F(KitMovieTest, ARestartAskedFromTheMoviesOwnCallWaitsForTheNextAdvance) {
  external_->answer = [&](const KitTestCall& c) {
    if (c.name == "OnBack") movie_->Restart();
    return KitValue();
  };
  EXPECT_TRUE(movie_->HandleKey(kKitKeyEscape, true));  // the listener runs on
  // Still works after the request, because the old tree stays in place until Advance. The variable
  // then serves as a mark that must be gone from the new tree.
  ASSERT_TRUE(movie_->SetVariable("score", KitValue(1)));
  // Cleared so that the "OnScreenInit" counted below can only come from the restarted script.
  external_->calls.clear();
  movie_->Advance(0);  // restarted: a new tree, the script run again
  EXPECT_EQ(external_->Named("OnScreenInit").size(), 1u);
  KitValue score;
  EXPECT_FALSE(movie_->GetVariable("score", &score));
}

TEST_F(KitMovieTest, NamesFromOutsideAreEscapedBeforeTheyEnterHtml) {
  KitValue name("<font color='red'>Bob</font> & co");
  KitValue result;
  ASSERT_TRUE(movie_->Invoke("Html", &result, &name, 1));
  // Each special character is replaced once: "<" becomes "&lt;" and its own "&" is not escaped
  // again. The script's <b> tags stay markup, as only the name passed in is escaped.
  EXPECT_EQ(result.GetString(), "<b>&lt;font color=&#39;red&#39;&gt;Bob&lt;/font&gt; &amp; co</b> joined");
}

TEST_F(KitMovieTest, HandlesAreCheckedAndOutliveNothing) {
  KitValue list = Var("menu.list");
  const KitHandle handle = list.GetHandle();
  ASSERT_NE(handle, kKitNoHandle);
  EXPECT_EQ(movie_->FindObject(handle), list);
  // A number far from the handle just given out stands for one that names no object; the lookup
  // has to answer undefined for it.
  EXPECT_TRUE(movie_->FindObject(handle + 100000).IsUndefined());
  EXPECT_TRUE(movie_->FindObject(kKitNoHandle).IsUndefined());
  KitValue temp = movie_->CreateObject();
  const KitHandle tempHandle = temp.GetHandle();
  // `temp` was the only holder, so the object goes with it and its handle must no longer find
  // anything.
  temp = KitValue();
  EXPECT_TRUE(movie_->FindObject(tempHandle).IsUndefined());
  // A value kept past its movie answers nothing and does not crash.
  movie_.reset();
  KitValue out;
  EXPECT_FALSE(list.GetMember("x", &out));
  EXPECT_FALSE(list.SetMember("x", KitValue(1)));
  EXPECT_FALSE(list.Invoke("gotoAndPlay", &out, {KitValue(1)}));
  EXPECT_EQ(list.GetMovie(), nullptr);
}

TEST_F(KitMovieTest, WidgetCallsOnControls) {
  // What the menu widgets do: a data provider made by class name, filled,
  // set on the list; listeners by name; a slider value read back.
  KitValue list = Var("menu.list");
  KitValue items = movie_->CreateArray();
  for (const char* word : {"one", "two"}) {
    KitValue item = movie_->CreateObject();
    item.SetMember("label", KitValue(word));
    items.PushBack(item);
  }
  // The class name selects a built-in provider, and the array passed as the only argument supplies
  // its items. The result can be used as an array itself.
  KitValue provider = movie_->CreateObject("DataProvider", &items, 1);
  ASSERT_TRUE(provider.IsArray());
  EXPECT_EQ(provider.GetArraySize(), 2u);
  ASSERT_TRUE(list.SetMember("dataProvider", provider));
  ASSERT_TRUE(list.SetMember("selectedIndex", KitValue(1.0)));
  EXPECT_EQ(Var("menu.list.selectedItem.label").GetString(), "two");
  // The list holds the provider by reference, so emptying it here empties the list's data without
  // setting it again.
  ASSERT_TRUE(provider.ClearElements());
  EXPECT_EQ(Var("menu.list.dataProvider.length").GetInt(), 0);
  EXPECT_TRUE(movie_->CreateObject("NoSuchClass").IsUndefined());
  KitValue slider = Var("menu.slider");
  ASSERT_TRUE(slider.SetMember("value", KitValue(0.5)));
  KitValue v;
  ASSERT_TRUE(slider.GetMember("value", &v));
  EXPECT_EQ(v.GetNumber(), 0.5);
  ASSERT_TRUE(slider.SetMember("value", KitValue(7.0)));  // clamped to the maximum
  // `v` already holds 0.5 from the first read; the second GetMember has to overwrite it.
  ASSERT_TRUE(slider.GetMember("value", &v));
  EXPECT_EQ(v.GetNumber(), 1.0);
}

// A class the movie's script defines: its constructor runs on each new
// instance with the arguments; a name that is no function, a missing one
// and a constructor that fails give nothing.
TEST_F(KitMovieTest, AClassOfTheMoviesScriptIsMadeByItsConstructor) {
  KitValue args[2] = {KitValue(3), KitValue(4)};
  KitValue point = movie_->CreateObject("test.Point", args, 2);
  ASSERT_TRUE(point.IsObject()) << movie_->GetLastError();
  KitValue x, y;
  ASSERT_TRUE(point.GetMember("x", &x));
  ASSERT_TRUE(point.GetMember("y", &y));
  EXPECT_EQ(x.GetInt(), 3);
  EXPECT_EQ(y.GetInt(), 4);
  // The "_root." prefix is optional for class names as it is for variables. Passing fewer
  // arguments than the constructor takes still makes an object.
  KitValue other = movie_->CreateObject("_root.test.Point", args, 1);
  ASSERT_TRUE(other.IsObject());
  EXPECT_NE(other, point);
  // In order: a name that does not exist, the table that holds the classes, a display object, and
  // a constructor that raises an error.
  for (const char* name : {"test.NoSuchClass", "test", "menu.slider", "test.Broken"}) {
    EXPECT_TRUE(movie_->CreateObject(name).IsUndefined()) << name;
  }
}

TEST_F(KitMovieTest, AListShowsANativeProviderByLengthAndRequestItemAt) {
  // What the engine's data providers are: an object answering "length" and
  // "requestItemAt" (index) with the item.
  KitValue provider = movie_->CreateObject();
  ASSERT_TRUE(provider.SetMember("length", KitValue(3)));
  std::vector<int> asked;
  // Answers each request with a new object labelled by the index asked for, so index 1 gives
  // "row1". It notes the indices too, which lets the end of the test check that the list stayed
  // within 0 to 2.
  KitValue request = movie_->CreateFunction(std::make_shared<KitTestHandler>([&](const KitCallParams& p) {
    asked.push_back(p.args[0].GetInt());
    KitValue item = p.movie->CreateObject();
    item.SetMember("label", KitValue("row" + p.args[0].ToString()));
    *p.result = item;
  }));
  ASSERT_TRUE(provider.SetMember("requestItemAt", request));
  ASSERT_TRUE(movie_->SetVariable("menu.list.dataProvider", provider));
  ASSERT_TRUE(movie_->SetFocus(Var("menu.list")));
  EXPECT_TRUE(movie_->HandleKey(kKitKeyDown, true));
  EXPECT_TRUE(movie_->HandleKey(kKitKeyDown, true));
  // The two Down keys moved the selection to row 0 and then row 1, and selectedItem is fetched
  // through requestItemAt.
  EXPECT_EQ(Var("menu.list.selectedItem.label").GetString(), "row1");
  KitDrawList list;
  movie_->Capture(&list);
  std::vector<std::string> rows;
  for (const auto& c : list.commands) {
    // rfind with position 0 tests for a prefix, which picks the rows from the movie's other texts.
    if (c.text.rfind("row", 0) == 0) rows.push_back(c.text);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"row0", "row1", "row2"}));
  EXPECT_TRUE(std::find(asked.begin(), asked.end(), 3) == asked.end());  // never past the length
}

TEST_F(KitMovieTest, TheStageIsReachableForTheViewsLayout) {
  // The view component's layout: stage.scaleMode, and the root moved.
  EXPECT_EQ(Var("stage.stageWidth").GetNumber(), 1024.0);
  // Set through the root and read back through the menu on the next line: both paths must lead to
  // the same stage.
  ASSERT_TRUE(movie_->SetVariable("stage.scaleMode", KitValue("noScale")));
  EXPECT_EQ(Var("menu.stage.scaleMode").GetString(), "noScale");  // one stage for all
  // A bare "x" is the root's own position, so the whole movie moves left by 128.
  ASSERT_TRUE(movie_->SetVariable("x", KitValue(-128.0)));
  KitDrawList list;
  movie_->Capture(&list);
  bool moved = false;
  // The title sits at 100, so it must be captured at 100 - 128 = -28. Comparing floats exactly
  // works because these whole numbers are represented without rounding.
  for (const auto& c : list.commands) moved |= c.text == "Test Menu" && c.matrix.tx == 100.0f - 128.0f;
  EXPECT_TRUE(moved);
}

TEST_F(KitMovieTest, CaptureListsWhatIsVisibleWithFontsMapped) {
  Fill("alpha\tbeta");
  ASSERT_TRUE(movie_->SetVariable("menu.list.selectedIndex", KitValue(0)));
  KitDrawList list;
  movie_->Capture(&list);
  EXPECT_EQ(list.stageWidth, 1024.0f);
  EXPECT_EQ(list.background, 0xFF101820u);
  // Points into the list's commands and so holds only until the list is captured into again. The
  // checks on the title must stay before the next Capture.
  const KitDrawCommand* title = nullptr;
  int images = 0, rows = 0;
  for (const auto& c : list.commands) {
    if (c.kind == KitDrawCommand::Kind::Text && c.text == "Test Menu") title = &c;
    if (c.kind == KitDrawCommand::Kind::Image) ++images;
    if (c.kind == KitDrawCommand::Kind::Text && (c.text == "alpha" || c.text == "beta")) ++rows;
  }
  // Ends the test if the title was not captured, since the lines below read through the pointer.
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->font, "DejaVu Sans");
  EXPECT_EQ(title->fontFlags, uint32_t(KitFontMap::kBold));
  EXPECT_EQ(title->matrix.tx, 100.0f);
  EXPECT_EQ(title->align, KitTextAlign::Center);
  EXPECT_EQ(images, 1);
  EXPECT_EQ(rows, 2);
  // Hidden objects and their children draw nothing; the panel's alpha
  // reaches its children through the colour transform.
  ASSERT_TRUE(movie_->SetVariable("menu.alpha", KitValue(0.5)));
  movie_->Capture(&list);
  for (const auto& c : list.commands) {
    // The fourth multiplier is alpha. It was set on the menu, two levels above the row's text, and
    // still has to arrive there as 0.5.
    if (c.kind == KitDrawCommand::Kind::Text && c.text == "alpha") EXPECT_FLOAT_EQ(c.cx.mul[3], 0.5f);
  }
  ASSERT_TRUE(movie_->SetVariable("menu.visible", KitValue(false)));
  movie_->Capture(&list);
  for (const auto& c : list.commands) EXPECT_NE(c.text, "alpha");
  movie_->SetVisible(false);
  movie_->Capture(&list);
  EXPECT_TRUE(list.commands.empty());
}

// ---- Loading refusals --------------------------------------------------------

struct KitBadFile {
  const char* what;
  // A std::string and not a char pointer, because one case holds a zero byte that would end a C
  // string early.
  std::string xml;
  const char* message;  // part of the refusal
};

// Each case must give no definition, an error that names both the fault and the movie's path, and
// the same message in the log.
TEST(KitLoaderTest, RefusesBadFilesWithAMessage) {
  // 200 frames opened and never closed. The refusal must be about depth, so the limit has to take
  // effect before the missing end tags are reported.
  const std::string deep = [] {
    std::string s = "<movie>";
    for (int i = 0; i < 200; ++i) s += "<frame>";
    return s;
  }();
  std::string hidden = "<movie>";
  // The quoted "/>" only looks like the end of an element; the clip stays open, so 100000 of them
  // nest. A depth check that ignores quotes would count none of them.
  for (int i = 0; i < 100000; ++i) hidden += "<clip name='/>'>";
  // In "objects explode" each symbol places the one before it ten times: A has 10 rects, B 100,
  // and so on up to E with 100000. The text is short and E is never placed on the stage, yet it
  // must be refused. The zero-byte case passes its length, 7 + 1 + 8 = 16, because the constructor
  // would otherwise stop at the zero.
  const std::vector<KitBadFile> cases = {
      {"not XML", "<movie", "not XML"},
      {"empty", "", "not XML"},
      {"another root", "<film/>", "root element is not <movie>"},
      {"unknown element", "<movie><blob/></movie>", "unknown element <blob>"},
      {"bad number", "<movie><rect x='ten'/></movie>", "is no number"},
      {"infinite number", "<movie><rect x='1e999'/></movie>", "is no number"},
      {"bad colour", "<movie><rect color='red'/></movie>", "is no colour"},
      {"bad flag", "<movie><rect visible='maybe'/></movie>", "not 0/1/true/false"},
      {"bad stage", "<movie width='0'/>", "attribute width"},
      {"unknown symbol", "<movie><clip name='c' symbol='Nope'/></movie>", "unknown symbol \"Nope\""},
      {"symbol in itself",
       "<movie><symbol id='A'><clip symbol='B'/></symbol><symbol id='B'><clip symbol='A'/></symbol></movie>",
       "contains itself"},
      {"symbol twice", "<movie><symbol id='A'/><symbol id='A'/></movie>", "twice"},
      {"name twice", "<movie><rect name='r'/><rect name='r'/></movie>", "name \"r\" twice"},
      {"dotted name", "<movie><rect name='a.b'/></movie>", "holds a \".\""},
      {"name on every frame and in one", "<movie><rect name='r'/><frame><rect name='r'/></frame></movie>",
       "placed by a frame too"},
      {"frame in frame", "<movie><frame><frame/></frame></movie>", "<frame> inside a <frame>"},
      {"symbol in symbol", "<movie><symbol id='A'><symbol id='B'/></symbol></movie>", "directly inside <movie>"},
      {"element with children", "<movie><rect><rect/></rect></movie>", "holds no elements"},
      {"deep nesting", deep, "nest deeper"},
      {"deep nesting behind quoted \"/>\"", hidden, "nest deeper"},
      {"zero byte", std::string("<movie>\0</movie>", 16), "zero byte"},
      {"script path outside", "<movie><script src='../secret.lua'/></movie>", "plain relative path"},
      {"script path absolute", "<movie><script src='/etc/passwd'/></movie>", "plain relative path"},
      {"missing script", "<movie><script src='none.lua'/></movie>", "not read"},
      {"script does not compile", "<movie><script>function (</script></movie>", "does not compile"},
      {"compiled script", "<movie><script>\x1bLua</script></movie>", "compiled chunks"},
      {"frame action does not compile", "<movie><frame action='if then'/></movie>", "does not compile"},
      {"slider upside down", "<movie><slider min='2' max='1'/></movie>", "min is above max"},
      {"objects explode",
       "<movie><symbol id='A'>" + std::string(60, ' ') +
           "<rect/><rect/><rect/><rect/><rect/><rect/><rect/><rect/><rect/><rect/></symbol>"
           "<symbol id='B'><clip symbol='A'/><clip symbol='A'/><clip symbol='A'/><clip symbol='A'/><clip "
           "symbol='A'/><clip symbol='A'/><clip symbol='A'/><clip symbol='A'/><clip symbol='A'/><clip "
           "symbol='A'/></symbol>"
           "<symbol id='C'><clip symbol='B'/><clip symbol='B'/><clip symbol='B'/><clip symbol='B'/><clip "
           "symbol='B'/><clip symbol='B'/><clip symbol='B'/><clip symbol='B'/><clip symbol='B'/><clip "
           "symbol='B'/></symbol>"
           "<symbol id='D'><clip symbol='C'/><clip symbol='C'/><clip symbol='C'/><clip symbol='C'/><clip "
           "symbol='C'/><clip symbol='C'/><clip symbol='C'/><clip symbol='C'/><clip symbol='C'/><clip "
           "symbol='C'/></symbol>"
           "<symbol id='E'><clip symbol='D'/><clip symbol='D'/><clip symbol='D'/><clip symbol='D'/><clip "
           "symbol='D'/><clip symbol='D'/><clip symbol='D'/><clip symbol='D'/><clip symbol='D'/><clip "
           "symbol='D'/></symbol>"
           "</movie>",
       "more than"},
  };
  for (const KitBadFile& c : cases) {
    // A new log and loader for every case, so a message left by an earlier case cannot satisfy a
    // later one.
    auto log = std::make_shared<KitTestLog>();
    KitLoader loader;
    // An opener without files: cases that refer to a script by a valid path fail when it is read.
    loader.SetFileOpener(std::make_shared<KitTestOpener>());
    loader.SetLog(log);
    std::string error;
    EXPECT_EQ(loader.CreateMovieFromText("menu/bad.xml", c.xml, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find("menu/bad.xml"), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(log->Contains(c.message)) << c.what;
  }
}

TEST(KitLoaderTest, ReadsThroughTheOpenerAndRefusesWhatItCannotRead) {
  auto opener = std::make_shared<KitTestOpener>();
  opener->files["menu/ok.xml"] = "<movie><text name='t'>hi</text></movie>";
  // 7 + 2000 + 8 = 2015 bytes of valid XML, so only the limit of 1000 set further down can refuse
  // it.
  opener->files["menu/big.xml"] = "<movie>" + std::string(2000, ' ') + "</movie>";
  KitLoader loader;
  std::string error;
  EXPECT_EQ(loader.CreateMovie("menu/ok.xml", &error), nullptr);  // no opener yet
  EXPECT_NE(error.find("no file opener"), std::string::npos);
  loader.SetFileOpener(opener);
  EXPECT_NE(loader.CreateMovie("menu/ok.xml", &error), nullptr) << error;
  EXPECT_EQ(loader.CreateMovie("menu/missing.xml", &error), nullptr);
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
  KitLimits limits;
  limits.maxFileBytes = 1000;
  // Limits may change on a loader already in use and apply to the loads that follow.
  loader.SetLimits(limits);
  EXPECT_EQ(loader.CreateMovie("menu/big.xml", &error), nullptr);
  EXPECT_NE(error.find("larger than 1000 bytes"), std::string::npos);
}

TEST(KitLoaderTest, AMissingImageDrawsNothingButLoads) {
  auto opener = std::make_shared<KitTestOpener>();
  auto log = std::make_shared<KitTestLog>();
  opener->files["menu/m.xml"] = "<movie><image name='i' src='none.tga'/></movie>";
  KitLoader loader;
  loader.SetFileOpener(opener);
  loader.SetLog(log);
  auto def = loader.CreateMovie("menu/m.xml");
  ASSERT_NE(def, nullptr);
  // The log names the path as resolved next to the movie, not "none.tga" as written in the XML.
  EXPECT_TRUE(log->Contains("menu/none.tga"));
  auto movie = def->CreateInstance();
  movie->Advance(0);
  KitDrawList list;
  movie->Capture(&list);
  EXPECT_TRUE(list.commands.empty());
}

TEST(KitLoaderTest, AScriptThatFailsAtItsStartLeavesAnInertMovie) {
  KitLoader loader;
  auto log = std::make_shared<KitTestLog>();
  loader.SetLog(log);
  auto def = loader.CreateMovieFromText("menu/m.xml", "<movie><rect name='r'/><script>error('boom')</script></movie>");
  // The script compiles, so loading succeeds; its error only shows when an instance runs it at the
  // first Advance.
  ASSERT_NE(def, nullptr);
  auto movie = def->CreateInstance();
  movie->Advance(0);
  EXPECT_FALSE(movie->IsStarted());
  EXPECT_TRUE(log->Contains("boom"));
  EXPECT_FALSE(movie->HandleKey(kKitKeyReturn, true));
  // More time does not bring the movie to life: it still draws nothing although its tree holds a
  // rect, and it consumes no keys.
  movie->Advance(1.0);
  KitDrawList list;
  movie->Capture(&list);
  EXPECT_TRUE(list.commands.empty());
}

// The movies shipped under data/menu are sources: each loads and starts
// without a script error.
TEST(KitLoaderTest, EveryMovieUnderDataMenuLoadsAndStarts) {
  namespace fs = std::filesystem;
  const fs::path data = KLIB_TEST_DATA_DIR;
  auto opener = std::make_shared<KitTestOpener>();
  opener->folder = data.string();
  auto log = std::make_shared<KitTestLog>();
  KitLoader loader;
  loader.SetFileOpener(opener);
  loader.SetLog(log);
  // Counted so that an empty folder, or a filter that skips every file, fails the test at its end
  // and does not pass unnoticed.
  int movies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data / "menu")) {
    // Movies are XML under their own names or under the names the engine
    // asks for (".gfx").
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".xml" && extension != ".gfx")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("<movie") == std::string::npos) continue;  // not a movie (font lists)
    // Made relative to the opener's folder and written with forward slashes on every platform, the
    // form in which movie paths are given elsewhere.
    const std::string path = fs::relative(entry.path(), data).generic_string();
    std::string error;
    auto def = loader.CreateMovie(path, &error);
    // A movie that does not load ends the whole test, while one that loads but fails to start is
    // reported and the loop goes on.
    ASSERT_NE(def, nullptr) << error;
    auto movie = def->CreateInstance();
    movie->Advance(0);
    EXPECT_TRUE(movie->IsStarted()) << path << ": " << movie->GetLastError();
    ++movies;
  }
  EXPECT_GE(movies, 1);
}

// A value keeps the exact type it was made with, seen in its type code, and converts only when
// read or compared.
TEST(KitValueTest, TypeCodesConversionsAndRounding) {
  EXPECT_EQ(KitValue().GetTypeCode(), kKitUndefined);
  EXPECT_EQ(KitValue::Null().GetTypeCode(), kKitNull);
  EXPECT_EQ(KitValue(true).GetTypeCode(), kKitBoolean);
  EXPECT_EQ(KitValue(int32_t(1)).GetTypeCode(), kKitInt);
  EXPECT_EQ(KitValue(uint32_t(1)).GetTypeCode(), kKitUInt);
  EXPECT_EQ(KitValue(1.0).GetTypeCode(), kKitNumber);
  EXPECT_EQ(KitValue("s").GetTypeCode(), kKitString);
  EXPECT_EQ(KitValue(u"s").GetTypeCode(), kKitStringW);
  struct Case {
    double number;
    int32_t expected;
  };
  // Halves round away from zero, and numbers out of range stop at the int32 limits.
  // 0.49999999999999994 is the largest double below one half: adding 0.5 and cutting off would
  // give 1, so rounding must not be done that way. The lowest int32 is written as a subtraction
  // because 2147483648 does not fit an int.
  const Case cases[] = {
      {2.5, 3},         {-2.5, -3}, {7, 7}, {0.49999999999999994, 0}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
      {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(KitValue(c.number).GetInt(), c.expected) << c.number;
  // Negative numbers stop at zero and do not wrap to a large unsigned value.
  EXPECT_EQ(KitValue(-3.0).GetUInt(), 0u);
  EXPECT_EQ(KitValue(u"\u00e9t\u00e9").GetString(), "\xc3\xa9t\xc3\xa9");
  // The byte \xff cannot occur in UTF-8, so it turns into the replacement character while the text
  // before it is kept.
  EXPECT_EQ(KitValue("\xc3\xa9t\xff").GetStringW(), u"\u00e9t\ufffd");
  // Equality goes by value across number types and string widths, yet undefined and null stay
  // different.
  EXPECT_EQ(KitValue(3), KitValue(3.0));
  EXPECT_EQ(KitValue("a"), KitValue(u"a"));
  EXPECT_NE(KitValue(), KitValue::Null());
}

TEST(KitValueTest, ALongChainOfObjectsIsReleasedWithoutDeepRecursion) {
  KitLoader loader;
  KitLimits limits;
  // Leaves room for the 200000 objects that are alive at once.
  limits.maxObjects = 1000000;
  loader.SetLimits(limits);
  auto def = loader.CreateMovieFromText("menu/chain.xml", "<movie/>");
  ASSERT_NE(def, nullptr);
  auto movie = def->CreateInstance();
  movie->Advance(0);
  KitValue head;
  // Each new object holds the one before it, so after the loop `head` alone keeps the whole chain
  // alive. The first object's "next" is undefined and ends the chain.
  for (int i = 0; i < 200000; ++i) {
    KitValue next = movie->CreateObject();
    ASSERT_TRUE(next.SetMember("next", head));
    head = std::move(next);
  }
  // Freeing one object drops the last hold on the next, 200000 times over. Done by recursion, that
  // would nest one call per object and could run out of stack.
  head = KitValue();  // the whole chain goes here
}

TEST(KitValueTest, FormatterReplacesIndexedPlaceholders) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const std::vector<std::string> args = {"A", "B"};
  // A placeholder is replaced only when it is closed, holds digits and names an existing argument;
  // otherwise it stays as written. "{00}" reads as index 0 and gives A. 99999999999 does not fit
  // 32 bits and must not wrap round to a valid index.
  const Case cases[] = {
      {"{0} and {1}", "A and B"},
      {"{1}{0}{1}", "BAB"},
      {"{2} stays", "{2} stays"},
      {"{x} {} {", "{x} {} {"},
      {"{00}", "A"},
      {"no places", "no places"},
      {"{0", "{0"},
      {"{99999999999}", "{99999999999}"},
  };
  for (const Case& c : cases) EXPECT_EQ(KitFormat(c.pattern, args), c.expected) << c.pattern;
}

}  // namespace
