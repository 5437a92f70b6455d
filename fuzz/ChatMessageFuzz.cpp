// Chat lines from other players: each framed message of the input reaches a
// session's text chat, which adds it or refuses it. An added line never
// carries a name over 23 bytes or a text over 220, the history never holds
// more than 64 lines, and nothing is read outside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "knet/chat/TextChat.h"
#include "knet/message/MessageFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using NETWORK::TextChat;
  TextChat chat;
  NETWORK::MessageReader reader(data, size);
  uint32_t messageSize = 0;
  while (const uint8_t* message = reader.Next(&messageSize)) {
    // Each message in a buffer of its own, so that a read past it is seen.
    std::vector<uint8_t> copy(message, message + messageSize);
    const uint32_t before = chat.GetCount();
    const TextChat::Received received = chat.OnMessage(copy.data(), uint32_t(copy.size()));
    if (received != TextChat::Received::Added && chat.GetCount() != before) std::abort();
    if (received == TextChat::Received::Added) {
      const TextChat::Entry& line = chat.GetMessage(0);
      if (line.name.Length() > TextChat::kMaxNameLength || line.text.Length() > TextChat::kMaxTextLength) std::abort();
    }
    if (chat.GetCount() > TextChat::kHistorySize) std::abort();
  }
  // The tail that the reader refused, taken as one message of its own.
  if (reader.IsTruncated() && size > 0) {
    std::vector<uint8_t> tail(data, data + size);
    chat.OnMessage(tail.data(), uint32_t(tail.size()));
  }
  return 0;
}
