// Menu widgets over the controls of a kit movie: a wrapped control's label,
// the chat widget emptying its message field as plain text, listeners on
// controls under keys that hold no addresses, the list / stepper / slider
// filled from separated text, the two menu sounds and escaped HTML text;
// values that name no control are refused, not followed.

#include "kengine/flash/MenuFlashComponent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace KFLASH;
using PLATFORM::KIT::KitValue;

// The length is measured up to the terminator and passed on, so u"" gives an empty string and the
// literal's closing zero never becomes part of the text.
KCORE::WString MenuWide(const char16_t* text) { return KCORE::WString(text, std::char_traits<char16_t>::length(text)); }

// A movie with a button, a list, a stepper, a slider and a text field.
class MenuMovie {
 public:
  // Parses the movie and keeps one instance of it for the test. A constructor cannot use the
  // ASSERT macros, so a failed parse is reported with the loader's error text and then returns
  // early, which leaves movie null.
  MenuMovie() {
    std::string error;
    def_ = loader_.CreateMovieFromText("menu/widgets.xml",
                                       "<movie width='1024' height='720' fps='30'>"
                                       "<clip name='cancelButton'/>"
                                       "<list name='list' x='0' y='0' width='200' height='96' rowHeight='24'/>"
                                       "<stepper name='stepper' x='0' y='120' width='200' height='24'/>"
                                       "<slider name='slider' x='0' y='160' width='200' height='20' min='0' "
                                       "max='1' step='0.1' value='0'/>"
                                       "<text name='field' x='0' y='200' width='200' height='20'>gg</text>"
                                       "</movie>",
                                       &error);
    EXPECT_NE(def_, nullptr) << error;
    if (!def_) return;
    movie = def_->CreateInstance();
    // No time passes in this step; it comes before the first lookup a test makes through Get.
    movie->Advance(0.0);
  }
  // The result of GetVariable is dropped here, so a path that finds nothing shows only in the
  // value handed back. Tests that need a real control check that value before they rely on it.
  KitValue Get(const char* path) const {
    KitValue out;
    movie->GetVariable(path, &out);
    return out;
  }
  // Dispatches an event to the control; answers nothing about who heard it.
  void Fire(const KitValue& control, const char* type) { movie->DispatchEvent(control, type); }

  // The order of these three members matters: they are destroyed from the last to the first, so
  // the instance goes before its definition and the definition before the loader that made it.
  PLATFORM::KIT::KitLoader loader_;
  std::shared_ptr<PLATFORM::KIT::KitMovieDef> def_;
  std::unique_ptr<PLATFORM::KIT::KitMovie> movie;
};

// A native function of the movie that counts its calls.
class MenuCountingFunction : public PLATFORM::KIT::KitFunctionHandler {
 public:
  // Only the number of calls is kept; the arguments are ignored. The test holds the function
  // through a shared pointer, so it can still read the count after giving the function to the
  // movie.
  void Call(const PLATFORM::KIT::KitCallParams&) override { ++calls; }
  int calls = 0;
};

// First writes labels through a wrapped button, then points the same widget at values it must
// refuse, and at the end checks that the button was not touched by the refused writes.
TEST(MenuFlashComponentTest, SetLabelWritesTheWrappedControlsLabel) {
  MenuMovie menu;
  const KitValue button = menu.Get("cancelButton");
  ASSERT_TRUE(button.IsDisplayObject());
  MenuFlashComponent widget;
  widget.Wrap(button);
  EXPECT_EQ(widget.GetMovie(), menu.movie.get());
  // An ordinary word, an empty label and one with a letter outside ASCII. The empty one must be
  // written like the others and replace "Cancel", not be taken for a missing label.
  for (const char16_t* text : {u"Cancel", u"", u"Abbrechen \u00e4"}) {
    EXPECT_TRUE(widget.SetLabel(MenuWide(text)));
    KitValue label;
    ASSERT_TRUE(button.GetMember("label", &label));
    EXPECT_EQ(label.GetStringW(), text);
  }
  // A value that names no object, or an object whose movie is gone: nothing
  // to label.
  KitValue orphan;
  {
    MenuMovie gone;
    orphan = gone.Get("cancelButton");
    // Checked while the movie still lives, so that the refusal below comes from the movie's end
    // and not from a lookup that had failed all along.
    ASSERT_TRUE(orphan.IsObject());
  }
  // The string holds the very name of a control, yet it must not be looked up as a path. Because
  // one widget is wrapped again and again, the null movie also shows that a refused value replaces
  // the button wrapped before, so "x" cannot reach it.
  for (const KitValue& value : {KitValue(), KitValue(7), KitValue("cancelButton"), orphan}) {
    widget.Wrap(value);
    EXPECT_FALSE(widget.SetLabel(MenuWide(u"x")));
    EXPECT_EQ(widget.GetMovie(), nullptr);
  }
  KitValue label;
  // The last label of the first loop is still there, so none of the four refused writes of "x"
  // went to the button.
  ASSERT_TRUE(button.GetMember("label", &label));
  EXPECT_EQ(label.GetStringW(), u"Abbrechen \u00e4");
}

// Builds the chain chat, chatWindow, chatMessage out of two plain objects and the movie's text
// field, then breaks one link at a time.
TEST(MenuFlashComponentTest, ClearChatMessageEmptiesTheFieldsPlainText) {
  MenuMovie menu;
  KitValue chat = menu.movie->CreateObject();
  KitValue window = menu.movie->CreateObject();
  KitValue field = menu.Get("field");
  ASSERT_TRUE(field.IsDisplayObject());
  chat.SetMember("chatWindow", window);
  window.SetMember("chatMessage", field);

  MenuIngameChat widget;
  widget.Wrap(chat);
  EXPECT_TRUE(widget.ClearChatMessage());
  // Starts as "?" so that a GetText that left the string alone would fail the comparison instead
  // of passing as empty.
  std::string text = "?";
  ASSERT_TRUE(field.GetText(&text));
  EXPECT_EQ(text, "");
  field.SetTextHTML("<b>gg</b>");
  EXPECT_TRUE(widget.ClearChatMessage());
  ASSERT_TRUE(field.GetText(&text));
  EXPECT_EQ(text, "") << "the markup went with the text";

  // A clip or field the menu never set, or set to a non-object: refused.
  struct Case {
    // One broken link: the member of the holder is overwritten with the value, and everything else
    // in the chain stays whole.
    const char* what;
    KitValue holder;
    const char* member;
    KitValue value;
  };
  const Case cases[] = {
      {"window is a string", chat, "chatWindow", KitValue("chatWindow")},
      {"field is missing", window, "chatMessage", KitValue()},
      {"field is a number", window, "chatMessage", KitValue(12.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const, so the write goes through a copy. The copy names the same object as the
    // original, which is how the widget, wrapped around chat earlier, comes to see the change.
    KitValue holder = c.holder;
    KitValue kept;
    holder.GetMember(c.member, &kept);
    // Written through the test's own handle before the link is broken. If it still reads "hello"
    // afterwards, the refusal left the field alone even though the field itself exists.
    field.SetText("hello");
    holder.SetMember(c.member, c.value);
    EXPECT_FALSE(widget.ClearChatMessage());
    ASSERT_TRUE(field.GetText(&text));
    EXPECT_EQ(text, "hello");
    // Puts the link back for the next case. Without this the second case would already stop at the
    // string in chatWindow and would never test the missing field.
    holder.SetMember(c.member, kept);
  }
}

// Receives the events of the listener test. Each handler has its own counter, so a listener bound
// to the wrong method shows up as a wrong count.
class MenuTestScreen {
 public:
  void OnChange(KitValue) { ++changes; }
  void OnClick(KitValue) { ++clicks; }
  int changes = 0;
  int clicks = 0;
};

// Adds nothing to AudioSource; the test only needs an object whose address the recording backend
// can be asked about.
class MenuTestSource : public KENGINE::AudioSource {};

// Asks the control itself through its hasEventListener method and not the widget's own list. False
// means either that no listener is there or that the call failed.
bool MenuHasListener(const KitValue& control, const char* type) {
  KitValue target = control;
  KitValue has;
  const KitValue arg(type);
  return target.Invoke("hasEventListener", &has, &arg, 1) && has.GetBool();
}

// Follows listeners through adding, replacing, removing and the end of the widget. A key is the
// event type and a number for the pair of object and method: OnChange comes first and gets 1,
// OnClick gets 2, and the repeated OnChange keeps 1.
TEST(MenuWidgetTest, ListenerKeysNumberPairsWithoutAddressesAndReplaceTheSamePair) {
  MenuMovie menu;
  MenuTestScreen screen;
  const KitValue control = menu.Get("list");
  {
    MenuFlashComponent widget;
    widget.Wrap(control);
    ASSERT_TRUE(widget.AddEventListener(kMenuIndexChange, &screen, &MenuTestScreen::OnChange));
    ASSERT_TRUE(widget.AddEventListener(kMenuItemClick, &screen, &MenuTestScreen::OnClick));
    // The same pair again for one type replaces the earlier listener.
    ASSERT_TRUE(widget.AddEventListener(kMenuIndexChange, &screen, &MenuTestScreen::OnChange, false, 2));
    // Three additions leave two listeners, since the third had the type, object and method of the
    // first; its extra arguments false and 2 do not make it a separate one.
    EXPECT_EQ(widget.GetListenerCount(), 2u);
    const std::vector<std::string> keys = widget.GetListenerKeys();
    EXPECT_EQ(keys, (std::vector<std::string>{"indexChange#1", "itemClick#2"}));
    // The address is written in decimal, so this search finds a key only if it carries the address
    // in that form.
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(&screen));
    for (const std::string& key : keys) EXPECT_EQ(key.find(address), std::string::npos) << key;

    menu.Fire(control, kMenuIndexChange);
    menu.Fire(control, kMenuItemClick);
    EXPECT_EQ(screen.changes, 1) << "one listener after the replacement";
    EXPECT_EQ(screen.clicks, 1);
    EXPECT_TRUE(widget.RemoveEventListener(kMenuItemClick, &screen, &MenuTestScreen::OnClick));
    // The first removal already took the pair away, so the second finds nothing and says so.
    EXPECT_FALSE(widget.RemoveEventListener(kMenuItemClick, &screen, &MenuTestScreen::OnClick));
    EXPECT_FALSE(MenuHasListener(control, kMenuItemClick));
    menu.Fire(control, kMenuItemClick);
    EXPECT_EQ(screen.clicks, 1);
    // A value that is no control of a movie: refused.
    MenuFlashComponent stranger;
    stranger.Wrap(KitValue(3));
    EXPECT_FALSE(stranger.AddEventListener(kMenuItemClick, &screen, &MenuTestScreen::OnClick));
  }
  // The destroyed widget took its listeners off the control.
  EXPECT_FALSE(MenuHasListener(control, kMenuIndexChange));
  // The movie outlives the widget's scope, so the control can still send the event. The count
  // stays at 1 because no listener is left to hear it.
  menu.Fire(control, kMenuIndexChange);
  EXPECT_EQ(screen.changes, 1);

  // A widget outliving its movie goes quietly.
  auto late = std::make_unique<MenuFlashComponent>();
  {
    // This movie ends at the closing brace while the widget outside still has a listener
    // registered on its list.
    MenuMovie gone;
    late->Wrap(gone.Get("list"));
    ASSERT_TRUE(late->AddEventListener(kMenuIndexChange, &screen, &MenuTestScreen::OnChange));
  }
  // There is nothing to compare here: the check is that the destructor gets through although the
  // control it listened to is gone.
  late.reset();
}

// Fires events at real controls and compares what the recording backend received for the source.
// The source is one object shared by the three widgets, so each case has to start from an empty
// record.
TEST(MenuWidgetTest, DefaultListenersPostTheMenuSoundsThroughTheAudioSource) {
  // Declared before the scope and the widgets, the backend is destroyed after them and stays valid
  // for as long as they might post to it.
  KENGINE::RecordingAudioBackend backend;
  KENGINE::ScopedAudioBackend scoped(&backend);
  MenuMovie menu;
  MenuTestSource source;
  const KitValue listControl = menu.Get("list"), stepperControl = menu.Get("stepper"),
                 sliderControl = menu.Get("slider");
  MenuScrollingList list;
  MenuOptionStepper stepper;
  MenuSlider slider;
  list.SetValue(listControl);
  stepper.SetValue(stepperControl);
  slider.SetValue(sliderControl);
  // An empty posts list is an expectation too: the event must be silent on that control.
  struct Case {
    const KitValue* control;
    const char* type;
    std::vector<uint32_t> posts;
  };
  // The same event differs by widget: an item click sounds on the list but not on the stepper, and
  // a value change sounds on the slider but not on the list.
  const Case cases[] = {
      {&listControl, kMenuIndexChange, {MenuFlashComponent::kChangeSound}},
      {&listControl, kMenuItemClick, {MenuFlashComponent::kClickSound}},
      {&listControl, kMenuValueChange, {}},
      {&stepperControl, kMenuIndexChange, {MenuFlashComponent::kChangeSound}},
      {&stepperControl, kMenuItemClick, {}},
      {&sliderControl, kMenuValueChange, {MenuFlashComponent::kChangeSound}},
  };
  // The casts give the braces one common pointer type. The calls go through the base class, and
  // still each widget ends up with the default listeners of its own kind, as the table checks.
  for (MenuFlashComponent* widget : {static_cast<MenuFlashComponent*>(&list), static_cast<MenuFlashComponent*>(&stepper),
                                     static_cast<MenuFlashComponent*>(&slider)}) {
    widget->SetAudioSource(&source);
    widget->AddDefaultListeners();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    backend.posts.clear();
    menu.Fire(*c.control, c.type);
    EXPECT_EQ(backend.PostsOf(&source), c.posts);
  }
  // Spells the two sound ids out as numbers. The table compares the constants with themselves and
  // would not notice if their values changed.
  EXPECT_EQ(MenuFlashComponent::kChangeSound, 0xBE86E7BBu);
  EXPECT_EQ(MenuFlashComponent::kClickSound, 0x73316C5Cu);
  // Without an audio source nothing is posted, and nothing fails.
  list.SetAudioSource(nullptr);
  backend.posts.clear();
  menu.Fire(listControl, kMenuItemClick);
  EXPECT_TRUE(backend.posts.empty());
}

// Runs one list through filling, editing, selecting and clearing, then covers the stepper, the
// slider, and widgets that hold no control.
TEST(MenuWidgetTest, ListsAndSteppersFillFromSeparatedTextAndSlidersHoldNumbers) {
  MenuMovie menu;
  KitValue listControl = menu.Get("list");
  auto invalidate = std::make_shared<MenuCountingFunction>();
  // Puts a counter in the control's invalidate member, so that calls the widget makes on its
  // control can be counted at the end.
  ASSERT_TRUE(listControl.SetMember("invalidate", menu.movie->CreateFunction(invalidate)));
  MenuScrollingList list;
  list.SetValue(listControl);
  KitValue provider;
  ASSERT_TRUE(listControl.GetMember("dataProvider", &provider));
  ASSERT_TRUE(provider.IsArray());

  // Reads one member of an item through the widget. A member that is not there leaves the value as
  // constructed, which then fails the comparison in the caller.
  auto label = [&](int32_t index, const char* member) {
    KitValue value;
    list.GetItem(index).GetMember(member, &value);
    return value;
  };
  struct Case {
    const char16_t* text;
    const char16_t* separator;
    std::vector<std::u16string> labels;
  };
  // Empty pieces are dropped: "Easy\tMedium\t\tHard" splits into four pieces and gives three
  // items. The separator counts as a whole string, so ", " cuts "a, b, , c" into a, b, an empty
  // piece and c. An empty separator cuts nothing and keeps the text as one item.
  const Case cases[] = {
      {u"Easy\tMedium\t\tHard", u"\t", {u"Easy", u"Medium", u"Hard"}},
      {u"\tOne\t", u"\t", {u"One"}},
      {u"a, b, , c", u", ", {u"a", u"b", u"c"}},
      {u"", u"\t", {}},
      {u"whole", u"", {u"whole"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(list.SetItems(MenuWide(c.text), MenuWide(c.separator)));
    ASSERT_EQ(list.GetItemCount(), static_cast<int32_t>(c.labels.size()));
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(label(static_cast<int32_t>(i), "label").GetStringW(), c.labels[i]);
    }
    // The control's own provider holds the new items, not the old ones too.
    KitValue length;
    // Read by path from the movie and not through the widget, so a provider the widget kept only
    // for itself would not pass.
    ASSERT_TRUE(menu.movie->GetVariable("list.dataProvider.length", &length));
    EXPECT_EQ(length.GetInt(), static_cast<int32_t>(c.labels.size()));
  }
  // The third argument names the member that receives the text; the fills above left it out and
  // were read back from "label".
  ASSERT_TRUE(list.SetItems(MenuWide(u"x\ty"), MenuWide(u"\t"), "label0"));
  EXPECT_EQ(label(1, "label0").GetStringW(), u"y");
  EXPECT_TRUE(list.SetItemLabel(0, MenuWide(u"z")));
  EXPECT_EQ(label(0, "label0").GetStringW(), u"z");
  EXPECT_TRUE(list.SetItemDisabled(1));
  EXPECT_EQ(label(1, "disabled"), KitValue(true));
  // Replaces the whole item object with a plain number. Index 1 stays in range, but from here on
  // the item has no members to write to.
  EXPECT_TRUE(list.SetItem(1, KitValue(5)));
  EXPECT_EQ(list.GetItem(1), KitValue(5));
  // The list has two items, so 0 and 1 are valid, and 2 is the first index past the end.
  for (int32_t bad : {-1, 2, 1000}) {
    EXPECT_FALSE(list.SetItemLabel(bad, MenuWide(u"q")));
    EXPECT_FALSE(list.SetItemDisabled(bad));
    EXPECT_FALSE(list.SetItem(bad, KitValue(1)));
  }
  EXPECT_FALSE(list.SetItemLabel(1, MenuWide(u"q"))) << "a plain value has no label";
  EXPECT_TRUE(list.SetSelectedIndex(1));
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  list.Clear();
  EXPECT_EQ(list.GetItemCount(), 0);
  // The total for everything done with this list so far, six fills, the edits and the clearing
  // included.
  EXPECT_EQ(invalidate->calls, 1);
  // A control that holds no number as its selection answers -1.
  MenuScrollingList plain;
  KitValue plainControl = menu.movie->CreateObject();
  plain.SetValue(plainControl);
  // The text "1" looks like an index but is not a number, and it must not be converted into one.
  plainControl.SetMember("selectedIndex", KitValue("1"));
  EXPECT_EQ(plain.GetSelectedIndex(), -1);

  KitValue stepperControl = menu.Get("stepper");
  MenuOptionStepper stepper;
  stepper.SetValue(stepperControl);
  ASSERT_TRUE(stepper.SetItems(MenuWide(u"Off|On||Auto"), MenuWide(u"|")));
  KitValue items;
  ASSERT_TRUE(stepperControl.GetMember("dataProvider", &items));
  // "Off|On||Auto" has an empty piece between its last two bars, which is dropped as in the list,
  // so Auto lands at index 2.
  ASSERT_EQ(items.GetArraySize(), 3u);
  KitValue third;
  items.GetElement(2, &third);
  KitValue thirdLabel;
  third.GetMember("label", &thirdLabel);
  EXPECT_EQ(thirdLabel.GetStringW(), u"Auto");
  EXPECT_TRUE(stepper.SetFocusTarget(KitValue(3)));

  KitValue sliderControl = menu.Get("slider");
  MenuSlider slider;
  slider.SetValue(sliderControl);
  // One half has an exact binary form, so it survives a trip through a wider number type and can
  // be compared without a tolerance.
  EXPECT_TRUE(slider.SetSliderValue(0.5f));
  EXPECT_EQ(slider.GetSliderValue(), 0.5f);
  // The slider answers false here although the target is stored, as the read of focusTarget below
  // shows. Its result therefore cannot be used to tell whether the member was written.
  EXPECT_FALSE(slider.SetFocusTarget(KitValue(3)));
  KitValue focusTarget;
  sliderControl.GetMember("focusTarget", &focusTarget);
  EXPECT_EQ(focusTarget, KitValue(3));

  EXPECT_TRUE(list.SetFocusTarget(KitValue(4)));
  // Giving the list a focus target also switches these three flags off on the list's own control.
  for (const char* member : {"tabEnabled", "mouseEnabled", "focusable"}) {
    KitValue value;
    listControl.GetMember(member, &value);
    EXPECT_EQ(value, KitValue(false)) << member;
  }
  // Widgets without a control refuse everything.
  MenuScrollingList empty;
  empty.SetValue(KitValue(1));
  EXPECT_FALSE(empty.SetItems(MenuWide(u"a"), MenuWide(u"\t")));
  EXPECT_FALSE(empty.SetFocusTarget(KitValue()));
  EXPECT_FALSE(empty.SetVisible(true));
  EXPECT_FALSE(empty.SetPosition(1, 2));
  // Never given a value at all, unlike the list above, which was given a number; both must refuse.
  MenuOptionStepper emptyStepper;
  EXPECT_FALSE(emptyStepper.SetItems(MenuWide(u"a"), MenuWide(u"\t")));
}

// Arguments are escaped and the format is not: the <b> of the format stays markup, while the
// <font> inside a name turns into visible text.
TEST(MenuWidgetTest, NamesFromOutsideAreEscapedBeforeTheyEnterHtmlText) {
  MenuMovie menu;
  KitValue field = menu.movie->CreateObject();
  MenuFlashComponent widget;
  widget.Wrap(field);
  struct Case {
    const char16_t* format;
    std::vector<std::u16string> args;
    const char16_t* html;
  };
  // Placeholders pick arguments by number, so {1} may come before {0}. In the third row {0}
  // becomes the text "{1}", which is not expanded again, and {2}, {x} and the lone brace stay as
  // written because no argument belongs to them.
  const Case cases[] = {
      {u"<b>{0}</b> wins", {u"<font color='#f00'>Bob</font> & \"co\""},
       u"<b>&lt;font color=&#39;#f00&#39;&gt;Bob&lt;/font&gt; &amp; &quot;co&quot;</b> wins"},
      {u"{1} beat {0}", {u"A<", u">B"}, u"&gt;B beat A&lt;"},
      {u"{0}{2}{x}{", {u"{1}"}, u"{1}{2}{x}{"},
      {u"plain", {}, u"plain"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(widget.SetHtmlText(c.format, c.args));
    KitValue html;
    field.GetMember("htmlText", &html);
    EXPECT_EQ(html.GetStringW(), c.html);
  }
}

// Has to be both: the lookup finds it as a component of the client, and the widget uses it as an
// audio source.
class MenuTestAudioComponent : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  using ClientComponent::ClientComponent;
};

class MenuAudioOwnerTest : public enginetest::PoolTest {};

// The lookup follows the client's components at each call and keeps no earlier answer: menu audio
// while it is alone, the in-game one as soon as it exists, and back again once that is released.
TEST_F(MenuAudioOwnerTest, SoundsGoToTheInGameAudioElseTheMenuAudio) {
  KENGINE::RecordingAudioBackend backend;
  KENGINE::ScopedAudioBackend scoped(&backend);
  KENGINE::GameClient client(nullptr, "Client");
  MenuFlashComponent widget;
  widget.SetAudioOwner(&client);
  EXPECT_EQ(widget.FindAudioSource(), nullptr) << "no audio component yet";
  auto* menu = new MenuTestAudioComponent(&client, "Audio", "Menu");
  EXPECT_EQ(widget.FindAudioSource(), menu);
  auto* inGame = new MenuTestAudioComponent(&client, "Audio", "InGame");
  EXPECT_EQ(widget.FindAudioSource(), inGame);
  // Ends the component through Release, not delete; straight after it the lookup must no longer
  // return it.
  inGame->Release();
  EXPECT_EQ(widget.FindAudioSource(), menu);
  menu->Release();
  EXPECT_EQ(widget.FindAudioSource(), nullptr);
}

}  // namespace
