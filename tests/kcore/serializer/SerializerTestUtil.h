#pragma once
// Helpers of the serializer tests: messages written on an out-stream are
// handed to an in-stream, as the editor link does, and bits are shown as text.

#include <string>

#include "kcore/editor/EditorCommunicatorStream.h"

namespace serializer_test {

using Out = KCORE::EDITOR_COMMUNICATOR::EditorCommunicatorOutStream;
using In = KCORE::EDITOR_COMMUNICATOR::EditorCommunicatorInStream;

// The bits of the message written so far, as '0' and '1'.
inline std::string BitText(const Out& out, uint32_t from = 0) {
  std::string text;
  for (uint32_t i = from; i < out.GetMessageBits(); ++i) text += out.PeekBitsAt(i, 1) ? '1' : '0';
  return text;
}

// Appends bits given as text ("0101", other characters skipped).
inline void PutBits(Out& out, const std::string& bits) {
  for (char c : bits) {
    if (c == '0' || c == '1') out.WriteBits(c == '1' ? 1u : 0u, 1);
  }
}

// The low `bits` bits of a value as text, most significant first.
inline std::string WordBits(uint32_t value, int bits = 32) {
  std::string text;
  for (int i = bits - 1; i >= 0; --i) text += ((value >> i) & 1) ? '1' : '0';
  return text;
}
// A string on the wire: its 8-bit characters, then a 0 byte.
inline std::string TextBits(const char* text) {
  std::string bits;
  for (const char* p = text;; ++p) {
    bits += WordBits(uint8_t(*p), 8);
    if (!*p) break;
  }
  return bits;
}

// Moves the message of the out-stream into the in-stream and makes it current.
inline void Deliver(Out& out, In& in) {
  in.PushMessage(KCORE::EDITOR_COMMUNICATOR::kMessageChanges, out.GetMessageData(), out.GetMessageBits());
  out.ClearMessage();
  in.IsAtEnd();
}

}  // namespace serializer_test
