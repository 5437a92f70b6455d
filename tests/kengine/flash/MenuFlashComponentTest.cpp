// Menu widgets over the script view: a wrapped value's label, the chat
// widget emptying its message field as plain text, listeners on controls
// under keys that hold no addresses, the list / stepper / slider filled from
// separated text, the two menu sounds and escaped HTML text; values the
// script side got wrong are refused, not followed.

#include "kengine/flash/MenuFlashComponent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace KFLASH;
using PLATFORM::FLASH::ScriptObject;

KCORE::WString MenuWide(const char16_t* text) { return ToWide(text); }

TEST(MenuFlashComponentTest, SetLabelWritesTheWrappedObjectsLabel) {
  FlashView view;
  ScriptObject* button = view.GetScript().Create("cancelButton", "Object");
  MenuFlashComponent widget;
  widget.Wrap(&view, Value::Object(button->GetId()));
  struct Case {
    const char16_t* text;
  };
  for (const Case& c : {Case{u"Cancel"}, Case{u""}, Case{u"Abbrechen \u00e4"}}) {
    EXPECT_TRUE(widget.SetLabel(MenuWide(c.text)));
    EXPECT_EQ(button->GetMember("label"), Value::String(c.text));
  }
  // A wrapped value that is no object of the view: nothing to label.
  const Value notObjects[] = {Value(), Value::Int(7), Value::Object(button->GetId() + 1000)};
  for (const Value& value : notObjects) {
    widget.Wrap(&view, value);
    EXPECT_FALSE(widget.SetLabel(MenuWide(u"x")));
  }
  EXPECT_EQ(button->GetMember("label"), Value::String(u"Abbrechen \u00e4"));
}

TEST(MenuFlashComponentTest, ClearChatMessageEmptiesTheFieldsPlainText) {
  FlashView view;
  ScriptObject* chat = view.GetScript().Create("chat", "Object");
  ScriptObject* window = view.GetScript().Create("chatWindow", "MovieClip");
  ScriptObject* field = view.GetScript().Create("chatMessage", "TextField");
  chat->SetMember("chatWindow", Value::Object(window->GetId()));
  window->SetMember("chatMessage", Value::Object(field->GetId()));
  field->SetMember("text", Value::String(u"gg"));
  field->SetMember("htmlText", Value::String(u"<b>gg</b>"));

  MenuIngameChat widget;
  widget.Wrap(&view, Value::Object(chat->GetId()));
  EXPECT_TRUE(widget.ClearChatMessage());
  EXPECT_EQ(field->GetMember("text"), Value::String(u""));
  EXPECT_EQ(field->GetMember("htmlText"), Value::String(u"<b>gg</b>")) << "plain text only";

  // A clip or field the menu never set, or set to a non-object: refused.
  struct Case {
    const char* what;
    ScriptObject* holder;
    const char* member;
    Value value;
  };
  const Case cases[] = {
      {"window is a string", chat, "chatWindow", Value::String(u"chatWindow")},
      {"field is missing", window, "chatMessage", Value()},
      {"field names no object", window, "chatMessage", Value::Object(field->GetId() + 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Value kept = c.holder->GetMember(c.member);
    field->SetMember("text", Value::String(u"hello"));
    c.holder->SetMember(c.member, c.value);
    EXPECT_FALSE(widget.ClearChatMessage());
    EXPECT_EQ(field->GetMember("text"), Value::String(u"hello"));
    c.holder->SetMember(c.member, kept);
  }
}

// A control of the movie: records its listeners as the script side would
// and fires them by event type.
class MenuTestControl {
 public:
  MenuTestControl(FlashView& view, const char* name) : view_(view) {
    object = view.GetScript().Create(name, "Control");
    object->SetFunction("addEventListener", [this](const std::vector<Value>& args) {
      log.push_back("add " + Text(args[0]));
      listeners.push_back({args[0], args[1]});
      return CallResult::Done();
    });
    object->SetFunction("removeEventListener", [this](const std::vector<Value>& args) {
      log.push_back("remove " + Text(args[0]));
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (listeners[i].type == args[0] && listeners[i].function == args[1]) {
          listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      return CallResult::Done();
    });
  }
  static std::string Text(const Value& v) {
    const std::u16string& s = v.GetString();
    return std::string(s.begin(), s.end());
  }
  // Calls every listener of the type through the function reference it got.
  int Fire(const char* type) {
    int fired = 0;
    for (const Entry& e : std::vector<Entry>(listeners)) {
      if (Text(e.type) != type) continue;
      const std::vector<Value>& ref = e.function.GetList();
      PLATFORM::FLASH::ScriptObject* holder = view_.GetScript().Get(ref[0].GetObject());
      if (holder && holder->Call(Text(ref[1]), {Value::String(u"event")}).ok) ++fired;
    }
    return fired;
  }
  Value Ref() const { return Value::Object(object->GetId()); }

  struct Entry {
    Value type;
    Value function;
  };
  PLATFORM::FLASH::ScriptObject* object;
  std::vector<Entry> listeners;
  std::vector<std::string> log;

 private:
  FlashView& view_;
};

class MenuTestScreen {
 public:
  void OnChange(Value) { ++changes; }
  void OnClick(Value) { ++clicks; }
  int changes = 0;
  int clicks = 0;
};

class MenuTestSource : public KENGINE::AudioSource {};

class MenuWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(holder.Bind(view, "screen")); }
  FlashView view;
  FlashObject holder;
  MenuTestScreen screen;
};

TEST_F(MenuWidgetTest, ListenerKeysNumberPairsWithoutAddressesAndReplaceTheSamePair) {
  MenuTestControl control(view, "list");
  std::vector<std::string> keys;
  {
    MenuFlashComponent widget;
    widget.Wrap(&view, control.Ref());
    ASSERT_TRUE(widget.AddEventListener(kMenuIndexChange, holder, &screen, &MenuTestScreen::OnChange));
    ASSERT_TRUE(widget.AddEventListener(kMenuItemClick, holder, &screen, &MenuTestScreen::OnClick));
    // The same pair again for one type replaces the earlier listener.
    ASSERT_TRUE(widget.AddEventListener(kMenuIndexChange, holder, &screen, &MenuTestScreen::OnChange, true, 2));
    EXPECT_EQ(widget.GetListenerCount(), 2u);
    EXPECT_EQ(control.listeners.size(), 2u);
    EXPECT_EQ(control.log,
              (std::vector<std::string>{"add indexChange", "add itemClick", "remove indexChange", "add indexChange"}));

    for (const MenuTestControl::Entry& e : control.listeners) {
      keys.push_back(MenuTestControl::Text(e.function.GetList()[1]));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"itemClick#2", "indexChange#1"}));
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(&screen));
    for (const std::string& key : keys) EXPECT_EQ(key.find(address), std::string::npos) << key;

    EXPECT_EQ(control.Fire(kMenuIndexChange), 1);
    EXPECT_EQ(control.Fire(kMenuItemClick), 1);
    EXPECT_EQ(screen.changes, 1);
    EXPECT_EQ(screen.clicks, 1);
    EXPECT_TRUE(widget.RemoveEventListener(kMenuItemClick, &screen, &MenuTestScreen::OnClick));
    EXPECT_FALSE(widget.RemoveEventListener(kMenuItemClick, &screen, &MenuTestScreen::OnClick));
    EXPECT_EQ(control.Fire(kMenuItemClick), 0);
    // A holder of another view, or a control that is no object: refused.
    FlashView other;
    FlashObject stranger;
    ASSERT_TRUE(stranger.Bind(other, "stranger"));
    EXPECT_FALSE(widget.AddEventListener(kMenuItemClick, stranger, &screen, &MenuTestScreen::OnClick));
  }
  // The destroyed widget took its listeners off the control and the holder.
  EXPECT_TRUE(control.listeners.empty());
  EXPECT_EQ(control.log.back(), "remove indexChange");
  EXPECT_TRUE(holder.GetScriptObject()->GetFunctionNames().empty());
  EXPECT_EQ(screen.changes, 1);
}

TEST_F(MenuWidgetTest, DefaultListenersPostTheMenuSoundsThroughTheAudioSource) {
  KENGINE::RecordingAudioBackend backend;
  KENGINE::ScopedAudioBackend scoped(&backend);
  MenuTestSource source;
  MenuTestControl listControl(view, "list"), stepperControl(view, "stepper"), sliderControl(view, "slider");
  MenuScrollingList list;
  MenuOptionStepper stepper;
  MenuSlider slider;
  list.SetValue(&view, listControl.Ref());
  stepper.SetValue(&view, stepperControl.Ref());
  slider.SetValue(&view, sliderControl.Ref());
  struct Case {
    MenuFlashComponent* widget;
    MenuTestControl* control;
    const char* type;
    std::vector<uint32_t> posts;
  };
  const Case cases[] = {
      {&list, &listControl, kMenuIndexChange, {MenuFlashComponent::kChangeSound}},
      {&list, &listControl, kMenuItemClick, {MenuFlashComponent::kClickSound}},
      {&list, &listControl, kMenuValueChange, {}},
      {&stepper, &stepperControl, kMenuIndexChange, {MenuFlashComponent::kChangeSound}},
      {&stepper, &stepperControl, kMenuItemClick, {}},
      {&slider, &sliderControl, kMenuValueChange, {MenuFlashComponent::kChangeSound}},
  };
  for (MenuFlashComponent* widget : {static_cast<MenuFlashComponent*>(&list), static_cast<MenuFlashComponent*>(&stepper),
                                     static_cast<MenuFlashComponent*>(&slider)}) {
    widget->SetAudioSource(&source);
    widget->AddDefaultListeners(holder);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    backend.posts.clear();
    c.control->Fire(c.type);
    EXPECT_EQ(backend.PostsOf(&source), c.posts);
  }
  EXPECT_EQ(MenuFlashComponent::kChangeSound, 0xBE86E7BBu);
  EXPECT_EQ(MenuFlashComponent::kClickSound, 0x73316C5Cu);
  // Without an audio source nothing is posted, and nothing fails.
  list.SetAudioSource(nullptr);
  backend.posts.clear();
  EXPECT_EQ(listControl.Fire(kMenuItemClick), 1);
  EXPECT_TRUE(backend.posts.empty());
}

TEST_F(MenuWidgetTest, ListsAndSteppersFillFromSeparatedTextAndSlidersHoldNumbers) {
  MenuTestControl listControl(view, "list");
  int invalidated = 0;
  listControl.object->SetFunction("invalidate", [&invalidated](const std::vector<Value>&) {
    ++invalidated;
    return CallResult::Done();
  });
  MenuScrollingList list;
  list.SetValue(&view, listControl.Ref());
  const Value provider = listControl.object->GetMember("dataProvider");
  ASSERT_EQ(provider.GetType(), ValueType::Object);
  EXPECT_EQ(view.GetScript().Get(provider.GetObject())->GetClassName(), kMenuDataProviderClass);

  auto label = [&](int32_t index, const char* member) {
    const PLATFORM::FLASH::ScriptObject* item = view.GetScript().Get(list.GetItem(index).GetObject());
    return item ? item->GetMember(member) : Value();
  };
  struct Case {
    const char16_t* text;
    const char16_t* separator;
    std::vector<std::u16string> labels;
  };
  const Case cases[] = {
      {u"Easy\tMedium\t\tHard", u"\t", {u"Easy", u"Medium", u"Hard"}},
      {u"\tOne\t", u"\t", {u"One"}},
      {u"a, b, , c", u", ", {u"a", u"b", u"c"}},
      {u"", u"\t", {}},
      {u"whole", u"", {u"whole"}},
  };
  const std::size_t objectsBefore = view.GetScript().GetCount();
  for (const Case& c : cases) {
    ASSERT_TRUE(list.SetItems(ToWide(c.text), ToWide(c.separator)));
    ASSERT_EQ(list.GetItemCount(), static_cast<int32_t>(c.labels.size()));
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(label(static_cast<int32_t>(i), "label"), Value::String(c.labels[i]));
    }
    // Earlier items are gone from the view, not piled up.
    EXPECT_EQ(view.GetScript().GetCount(), objectsBefore + c.labels.size());
  }
  ASSERT_TRUE(list.SetItems(ToWide(u"x\ty"), ToWide(u"\t"), "label0"));
  EXPECT_EQ(label(1, "label0"), Value::String(u"y"));
  EXPECT_TRUE(list.SetItemLabel(0, ToWide(u"z")));
  EXPECT_EQ(label(0, "label0"), Value::String(u"z"));
  EXPECT_TRUE(list.SetItemDisabled(1));
  EXPECT_EQ(label(1, "disabled"), Value::Bool(true));
  EXPECT_TRUE(list.SetItem(1, Value::Int(5)));
  EXPECT_EQ(list.GetItem(1), Value::Int(5));
  for (int32_t bad : {-1, 2, 1000}) {
    EXPECT_FALSE(list.SetItemLabel(bad, ToWide(u"q")));
    EXPECT_FALSE(list.SetItemDisabled(bad));
    EXPECT_FALSE(list.SetItem(bad, Value::Int(1)));
  }
  EXPECT_FALSE(list.SetItemLabel(1, ToWide(u"q"))) << "a plain value has no label";
  EXPECT_TRUE(list.SetSelectedIndex(1));
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  listControl.object->SetMember("selectedIndex", Value::String(u"1"));
  EXPECT_EQ(list.GetSelectedIndex(), -1);
  list.Clear();
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(invalidated, 1);

  MenuTestControl stepperControl(view, "stepper");
  MenuOptionStepper stepper;
  stepper.SetValue(&view, stepperControl.Ref());
  ASSERT_TRUE(stepper.SetItems(ToWide(u"Off|On||Auto"), ToWide(u"|")));
  const Value stepperProvider = stepperControl.object->GetMember("dataProvider");
  const PLATFORM::FLASH::ScriptObject* source = view.GetScript().Get(stepperProvider.GetObject());
  ASSERT_NE(source, nullptr);
  const std::vector<Value>& items = source->GetMember("source").GetList();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(view.GetScript().Get(items[2].GetObject())->GetMember("label"), Value::String(u"Auto"));
  EXPECT_TRUE(stepper.SetFocusTarget(Value::Int(3)));

  MenuTestControl sliderControl(view, "slider");
  MenuSlider slider;
  slider.SetValue(&view, sliderControl.Ref());
  EXPECT_TRUE(slider.SetSliderValue(0.5f));
  EXPECT_EQ(slider.GetSliderValue(), 0.5f);
  EXPECT_FALSE(slider.SetFocusTarget(Value::Int(3)));
  EXPECT_EQ(sliderControl.object->GetMember("focusTarget"), Value::Int(3));

  EXPECT_TRUE(list.SetFocusTarget(Value::Int(4)));
  for (const char* member : {"tabEnabled", "mouseEnabled", "focusable"}) {
    EXPECT_EQ(listControl.object->GetMember(member), Value::Bool(false)) << member;
  }
  // Widgets without a control refuse everything.
  MenuScrollingList empty;
  empty.SetValue(&view, Value::Int(1));
  EXPECT_FALSE(empty.SetItems(ToWide(u"a"), ToWide(u"\t")));
  EXPECT_FALSE(empty.SetFocusTarget(Value()));
  EXPECT_FALSE(empty.SetVisible(true));
  EXPECT_FALSE(empty.SetPosition(1, 2));
}

TEST_F(MenuWidgetTest, NamesFromOutsideAreEscapedBeforeTheyEnterHtmlText) {
  MenuTestControl field(view, "winner");
  MenuFlashComponent widget;
  widget.Wrap(&view, field.Ref());
  struct Case {
    const char16_t* format;
    std::vector<std::u16string> args;
    const char16_t* html;
  };
  const Case cases[] = {
      {u"<b>{0}</b> wins", {u"<font color='#f00'>Bob</font> & \"co\""},
       u"<b>&lt;font color=&#39;#f00&#39;&gt;Bob&lt;/font&gt; &amp; &quot;co&quot;</b> wins"},
      {u"{1} beat {0}", {u"A<", u">B"}, u"&gt;B beat A&lt;"},
      {u"{0}{2}{x}{", {u"{1}"}, u"{1}{2}{x}{"},
      {u"plain", {}, u"plain"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(widget.SetHtmlText(c.format, c.args));
    EXPECT_EQ(field.object->GetMember("htmlText"), Value::String(c.html));
  }
}

class MenuTestAudioComponent : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  using ClientComponent::ClientComponent;
};

class MenuAudioOwnerTest : public enginetest::PoolTest {};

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
  inGame->Release();
  EXPECT_EQ(widget.FindAudioSource(), menu);
  menu->Release();
  EXPECT_EQ(widget.FindAudioSource(), nullptr);
}

}  // namespace
