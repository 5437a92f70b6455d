#include "knet/chat/TextChat.h"

#include <cstring>

namespace NETWORK {

namespace {

// The longest prefix of at most `limit` bytes that does not split a UTF-8
// character: a cut never leaves half a character for the other side.
size_t TextChatCut(const KCORE::String& text, size_t limit) {
  if (text.Length() <= limit) return text.Length();
  size_t cut = limit;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0u) == 0x80u) --cut;
  return cut;
}

}  // namespace

TextChat::TextChat(SendToAll send, TimeSource time) : send_(std::move(send)), time_(std::move(time)) {}

void TextChat::AddMessage(const KCORE::String& text, const KCORE::String& name) {
  Entry entry{name, text, time_ ? time_() : 0u, ++serial_};
  if (count_ < kHistorySize) ++count_;  // when full, the oldest slot is the one reused
  front_ = (front_ + kHistorySize - 1) % kHistorySize;
  entries_[front_] = std::move(entry);
}

const TextChat::Entry& TextChat::GetMessage(uint32_t index) const {
  static const Entry kEmpty;
  if (IsPastEnd(index)) return kEmpty;
  return entries_[(front_ + index) % kHistorySize];
}

uint32_t TextChat::BuildMessage(const KCORE::String& text, const KCORE::String& name,
                                std::array<uint8_t, 256>& out) {
  out.fill(0);
  const size_t n = TextChatCut(text, kMaxTextLength);
  const size_t nameLength = TextChatCut(name, kMaxNameLength);
  out[0] = kMessageKind;
  out[1] = static_cast<uint8_t>(kEmptyLength + n);
  std::memcpy(out.data() + kNameOffset, name.c_str(), nameLength);
  // A name with a zero byte inside ends there on the other side too.
  std::memcpy(out.data() + kTextOffset, text.c_str(), n);
  return static_cast<uint32_t>(kTextOffset + n);
}

bool TextChat::ParseMessage(const uint8_t* message, uint32_t size, KCORE::String* text, KCORE::String* name) {
  if (message == nullptr || size < kTextOffset || message[0] != kMessageKind) return false;
  const uint32_t length = message[1];
  // The length byte must cover the fixed part and lie within what arrived.
  if (length < kEmptyLength || length + 2u > size) return false;
  const uint32_t n = length - kEmptyLength;
  if (n > kMaxTextLength) return false;
  const auto* field = message + kNameOffset;
  const void* end = std::memchr(field, 0, kNameField);
  if (end == nullptr) return false;  // no terminator inside the name's field
  const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - field);
  // Text stops at a zero byte: the history keeps terminated strings.
  const auto* textBytes = message + kTextOffset;
  const void* textEnd = std::memchr(textBytes, 0, n);
  const size_t textLength = textEnd ? static_cast<size_t>(static_cast<const uint8_t*>(textEnd) - textBytes) : n;
  *name = KCORE::String(std::string_view(reinterpret_cast<const char*>(field), nameLength));
  *text = KCORE::String(std::string_view(reinterpret_cast<const char*>(textBytes), textLength));
  return true;
}

void TextChat::Send(const KCORE::String& text, const KCORE::String& name) {
  std::array<uint8_t, 256> message;
  const uint32_t size = BuildMessage(text, name, message);
  // The history keeps what the others see.
  KCORE::String sentText, sentName;
  ParseMessage(message.data(), size, &sentText, &sentName);
  AddMessage(sentText, sentName);
  if (send_) send_(message.data(), size);
}

TextChat::Received TextChat::OnMessage(const uint8_t* message, uint32_t size) {
  if (message == nullptr || size == 0 || message[0] != kMessageKind) return Received::Ignored;
  KCORE::String text, name;
  if (!ParseMessage(message, size, &text, &name)) {
    ++refused_;
    return Received::Refused;
  }
  AddMessage(text, name);
  return Received::Added;
}

}  // namespace NETWORK
