// The text chat: the 64-line history kept newest first, the message's bytes
// as the other side reads them, and received lines whose length byte or name
// cannot be trusted refused without touching the history.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knet/chat/TextChat.h"

namespace {

using NETWORK::TextChat;

// Copies by the stored length, not up to the first zero byte, so a string that kept bytes after a
// zero would compare unequal to the expected text.
std::string Str(const KCORE::String& s) { return std::string(s.c_str(), s.Length()); }

// A well-formed line as a peer would send it.
std::vector<uint8_t> LineMessage(const std::string& text, const std::string& name) {
  // Large enough for the longest line: 35 bytes ahead of the text plus 220 of text make 255. The
  // return value says how many bytes count, and the rest of the array is not copied.
  std::array<uint8_t, 256> bytes;
  const uint32_t size = TextChat::BuildMessage(KCORE::String(text.c_str()), KCORE::String(name.c_str()), bytes);
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + size);
}

TEST(TextChatTest, TheHistoryKeepsThe64NewestLinesNewestFirst) {
  // Gives 1000 on the first reading and one more on each later one. The 65th line must therefore
  // carry 1064, which holds only if the chat reads the clock once per added line and at no other
  // time.
  uint32_t clock = 1000;
  TextChat chat({}, [&] { return clock++; });
  EXPECT_TRUE(chat.IsPastEnd(0));
  for (int i = 1; i <= 65; ++i) chat.AddMessage(KCORE::String(std::to_string(i).c_str()), "p");
  EXPECT_EQ(chat.GetCount(), 64u);
  EXPECT_EQ(Str(chat.GetMessage(0).text), "65");
  EXPECT_EQ(Str(chat.GetMessage(63).text), "2");  // the first is gone
  EXPECT_EQ(chat.GetMessage(0).time, 1064u);
  // The serial goes on counting past the 64 entries, so it tells lines apart even when an old
  // entry has been replaced.
  EXPECT_EQ(chat.GetMessage(0).serial, 65u);
  EXPECT_GT(chat.GetMessage(0).serial, chat.GetMessage(1).serial);
  // Past the end: the shared empty entry.
  const TextChat::Entry& past = chat.GetMessage(64);
  EXPECT_TRUE(past.text.IsEmpty());
  EXPECT_TRUE(past.name.IsEmpty());
  EXPECT_EQ(past.time, 0u);
  EXPECT_TRUE(chat.IsPastEnd(64));
  EXPECT_FALSE(chat.IsPastEnd(63));
}

TEST(TextChatTest, SendBuildsTheMessageAndKeepsTheLine) {
  std::vector<std::vector<uint8_t>> sent;
  // The bytes are copied inside the callback, so the checks below do not depend on how long the
  // chat keeps its buffer.
  TextChat chat([&](const uint8_t* m, uint32_t n) { sent.emplace_back(m, m + n); });
  chat.Send("hello there", "Driver");
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<uint8_t>& m = sent[0];
  // Two leading bytes, nine unused ones and a 24-byte name field make 35; the 11 bytes of text
  // follow without a terminator.
  ASSERT_EQ(m.size(), 35u + 11u);
  EXPECT_EQ(m[0], 0x66);
  // The length byte leaves out itself and the kind: 44 here for a message of 46 bytes.
  EXPECT_EQ(m[1], 33 + 11);
  for (int i = 2; i < 11; ++i) EXPECT_EQ(m[i], 0) << "unused byte " << i;
  // Reads up to the first zero. The name field is bytes 11 to 34 and "Driver" fills 11 to 16, so
  // the padding checked next starts at 17.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[11])), "Driver");
  for (int i = 17; i < 35; ++i) EXPECT_EQ(m[i], 0) << "name padding " << i;
  EXPECT_EQ(std::string(m.begin() + 35, m.end()), "hello there");
  ASSERT_EQ(chat.GetCount(), 1u);
  EXPECT_EQ(Str(chat.GetMessage(0).name), "Driver");
  EXPECT_EQ(Str(chat.GetMessage(0).text), "hello there");
}

TEST(TextChatTest, LongTextsAndNamesAreCutAtWholeCharacters) {
  // The limits count bytes, not characters: 220 for the text, and 23 for the name because its 24th
  // byte is the terminator. With 219 one-byte letters before it, a two-byte character would end at
  // byte 221, so the cut falls back to 219 and what follows it goes too. A 22-byte name with such
  // a character needs 24 and falls back to 22.
  struct Case {
    std::string text, name;
    size_t sentText, sentName;
  } cases[] = {
      {std::string(250, 'a'), "n", 220, 1},
      {std::string(220, 'b'), std::string(23, 'x'), 220, 23},
      {"", std::string(40, 'y'), 0, 23},
      // A two-byte character across the 220th byte is left out whole.
      {std::string(219, 'c') + "\xC3\xA9" + "zz", "n", 219, 1},
      {"hi", std::string(22, 'd') + "\xC3\xA9", 2, 22},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> sent;
    TextChat chat([&](const uint8_t* m, uint32_t n) { sent.emplace_back(m, m + n); });
    chat.Send(KCORE::String(c.text.c_str()), KCORE::String(c.name.c_str()));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][1], 33 + c.sentText) << c.text.size();
    EXPECT_EQ(sent[0].size(), 35 + c.sentText);
    // The last byte of the name field; a 23-byte name ends at byte 33 and must leave this one
    // zero.
    EXPECT_EQ(sent[0][34], 0) << "the name ends inside its field";
    // The sender's own history holds the cut line rather than the typed one, so both sides show
    // the same.
    EXPECT_EQ(Str(chat.GetMessage(0).text), c.text.substr(0, c.sentText));
    EXPECT_EQ(Str(chat.GetMessage(0).name), c.name.substr(0, c.sentName));
    // The other side reads the same line.
    TextChat other;
    EXPECT_EQ(other.OnMessage(sent[0].data(), uint32_t(sent[0].size())), TextChat::Received::Added);
    EXPECT_EQ(Str(other.GetMessage(0).text), Str(chat.GetMessage(0).text));
    EXPECT_EQ(Str(other.GetMessage(0).name), Str(chat.GetMessage(0).name));
  }
}

TEST(TextChatTest, ReceivedMessagesAreTakenIgnoredOrRefused) {
  const std::vector<uint8_t> good = LineMessage("go go", "Ann");
  // Edits a copy and leaves the good line as it is, so each row differs from it by its own change
  // only. That line is 40 bytes long with a length byte of 38.
  auto with = [&](auto change) {
    std::vector<uint8_t> m = good;
    change(m);
    return m;
  };
  // A null text means that nothing may be added, while an empty one means that a line without text
  // is. The length byte decides where the text ends: 39 in a 40-byte message is refused, but an
  // extra 41st byte with the length left at 38 is passed over.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TextChat::Received expected;
    const char* text;
  } cases[] = {
      {"a whole line", good, TextChat::Received::Added, "go go"},
      {"no text (length 33)", LineMessage("", "Ann"), TextChat::Received::Added, ""},
      {"another kind", with([](auto& m) { m[0] = 0x65; }), TextChat::Received::Ignored, nullptr},
      {"length below 33", with([](auto& m) { m[1] = 32; }), TextChat::Received::Refused, nullptr},
      {"length past the end", with([](auto& m) { m[1] = uint8_t(m[1] + 1); }), TextChat::Received::Refused, nullptr},
      {"length 255 in a short message", with([](auto& m) { m[1] = 255; }), TextChat::Received::Refused, nullptr},
      {"cut inside the name", std::vector<uint8_t>(good.begin(), good.begin() + 20), TextChat::Received::Refused,
       nullptr},
      {"only the kind", {0x66}, TextChat::Received::Refused, nullptr},
      {"unterminated name", with([](auto& m) { std::fill(m.begin() + 11, m.begin() + 35, uint8_t('N')); }),
       TextChat::Received::Refused, nullptr},
      {"text over 220 bytes", [] {
         std::vector<uint8_t> m(35 + 221, uint8_t('t'));
         m[0] = 0x66;
         // Gives 254, which agrees with the 256 bytes present, so the message is consistent in
         // itself and only its 221 bytes of text exceed the limit.
         m[1] = 33 + 221;
         // Zeroes the name field as well, so that a missing terminator cannot be the reason for
         // the refusal.
         std::fill(m.begin() + 2, m.begin() + 35, 0);
         return m;
       }(), TextChat::Received::Refused, nullptr},
      {"a zero byte in the text ends it", with([](auto& m) { m[37] = 0; }), TextChat::Received::Added, "go"},
      {"trailing bytes after the line", with([](auto& m) { m.push_back(0x66); }), TextChat::Received::Added, "go go"},
  };
  for (const Case& c : cases) {
    // A new chat for each row keeps the line and refusal counts down to that row's message.
    TextChat chat;
    EXPECT_EQ(chat.OnMessage(c.bytes.data(), uint32_t(c.bytes.size())), c.expected) << c.what;
    if (c.text) {
      ASSERT_EQ(chat.GetCount(), 1u) << c.what;
      EXPECT_EQ(Str(chat.GetMessage(0).text), c.text) << c.what;
      EXPECT_EQ(Str(chat.GetMessage(0).name), "Ann") << c.what;
    } else {
      EXPECT_EQ(chat.GetCount(), 0u) << c.what;
    }
    // A message of another kind is not counted as refused, since it may belong to some other
    // reader.
    EXPECT_EQ(chat.GetRefusedCount(), c.expected == TextChat::Received::Refused ? 1u : 0u) << c.what;
  }
}

}  // namespace
