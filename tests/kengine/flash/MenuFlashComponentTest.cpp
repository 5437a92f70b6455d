// Menu widgets over the script view: a wrapped value's label, and the chat
// widget emptying its message field as plain text; values the script side
// got wrong are refused, not followed.

#include "kengine/flash/MenuFlashComponent.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
