#pragma once
// A session's text chat: short lines sent to every peer as message kind 0x66
// and the 64 newest lines, sent or received, kept newest first for the chat
// windows. A received line is checked before it is read: its length byte
// must lie within the message and the sender's name must end inside its
// field; anything else is refused and changes nothing.
//
// Message layout: kind 0x66, a length byte (33 + n), 9 zero bytes, the
// sender's name in 24 bytes (at most 23 characters, zero-terminated, zero
// padded), then n <= 220 bytes of text without a terminator.

#include <array>
#include <cstdint>
#include <functional>

#include "kcore/text/String.h"

namespace NETWORK {

class TextChat {
 public:
  static constexpr uint8_t kMessageKind = 0x66;
  static constexpr uint32_t kHistorySize = 64;
  static constexpr uint32_t kNameOffset = 11;
  static constexpr uint32_t kNameField = 24;
  static constexpr uint32_t kMaxNameLength = kNameField - 1;
  static constexpr uint32_t kTextOffset = kNameOffset + kNameField;
  static constexpr uint32_t kMaxTextLength = 220;
  // The length byte of a line without text.
  static constexpr uint32_t kEmptyLength = kTextOffset - 2;
  static constexpr uint32_t kMaxMessageBytes = kTextOffset + kMaxTextLength;

  struct Entry {
    KCORE::String name;
    KCORE::String text;
    // From the chat's time source when the line was added.
    uint32_t time = 0;
    // 1, 2, 3... in the order lines were added (0 for the empty entry), so
    // a reader can tell new lines from those it has shown.
    uint32_t serial = 0;
  };

  enum class Received {
    Ignored,  // another kind: not the chat's
    Added,
    Refused,  // a chat line whose length or name cannot be trusted
  };

  // Hands a built message to every peer of the session.
  using SendToAll = std::function<void(const uint8_t* message, uint32_t size)>;
  using TimeSource = std::function<uint32_t()>;

  explicit TextChat(SendToAll send = {}, TimeSource time = {});

  // Adds the line to the history and sends it to every peer. The text is cut
  // to 220 bytes and the name to 23, each at a whole UTF-8 character.
  void Send(const KCORE::String& text, const KCORE::String& name);
  // The peer's message callback: acts only on kind 0x66.
  Received OnMessage(const uint8_t* message, uint32_t size);
  void AddMessage(const KCORE::String& text, const KCORE::String& name);

  // Entry i counted from the newest; past the end a shared empty entry.
  const Entry& GetMessage(uint32_t index) const;
  bool IsPastEnd(uint32_t index) const { return index >= count_; }
  uint32_t GetCount() const { return count_; }
  // Chat lines refused since creation.
  uint32_t GetRefusedCount() const { return refused_; }

  // Writes the message for the line into `out` and answers its size
  // (35 to 255 bytes).
  static uint32_t BuildMessage(const KCORE::String& text, const KCORE::String& name,
                               std::array<uint8_t, 256>& out);
  // Reads a chat message; false, leaving the outputs alone, when it is not a
  // whole, well-formed one.
  static bool ParseMessage(const uint8_t* message, uint32_t size, KCORE::String* text, KCORE::String* name);

 private:
  SendToAll send_;
  TimeSource time_;
  std::array<Entry, kHistorySize> entries_;
  uint32_t count_ = 0;
  // Slot of the newest entry.
  uint32_t front_ = 0;
  uint32_t serial_ = 0;
  uint32_t refused_ = 0;
};

}  // namespace NETWORK
