/*
 * Reads and writes the bit-packed messages of the editor link and queues incoming ones between
 * threads. The receive thread pushes whole messages; the reading thread takes them in order,
 * change messages into the stream's own read position and control messages out to the caller. The
 * mutex guards the queue, its byte total and the closed flag, while the current message belongs to
 * the reading thread alone.
 */
#include "kcore/editor/EditorCommunicatorStream.h"

#include <cstring>

namespace KCORE {
namespace EDITOR_COMMUNICATOR {

uint32_t EditorCommunicatorBitStream::ReadBits(uint32_t count) {
  if (count == 0) return 0;
  // A read past the end gives 0, sets readError_ and moves to the limit, so later reads fail as
  // well.
  if (count > 32 || count > GetReadableBits()) {
    readError_ = true;
    bits_.SetReadPosition(GetReadLimit());
    return 0;
  }
  return bits_.ReadBits(count);
}

void EditorCommunicatorBitStream::ReadText(String& text) {
  text.Clear();
  for (;;) {
    const uint32_t ch = ReadBits(8);
    // A failed read also returns 0, so text cut off by the end of the message stops here, with
    // readError_ telling the two cases apart.
    if (ch == 0 || readError_) return;
    text.PushBack(char(ch));
  }
}

void EditorCommunicatorBitStream::ReadText(WString& text) {
  text.Clear();
  for (;;) {
    const uint32_t ch = ReadBits(16);
    if (ch == 0 || readError_) return;
    text.PushBack(static_cast<WString::value_type>(ch));
  }
}

uint64_t EditorCommunicatorBitStream::ReadUInt64() {
  uint64_t value = 0;
  // Lowest byte first: the bytes 1, 2 and six zeros give 1 + 2 * 256 = 513.
  for (int i = 0; i < 8; ++i) value |= uint64_t(ReadBits(8)) << (8 * i);
  return value;
}

// Looks ahead without moving the read position or setting an error. Missing bits count as zeros at
// the low end: asking for 8 bits when 101 remains gives 10100000, or 160.
uint32_t EditorCommunicatorBitStream::PeekBitsAt(uint32_t position, uint32_t count) const {
  if (count == 0 || count > 32) return 0;
  const uint32_t end = GetReadLimit();
  if (position >= end) return 0;
  const uint32_t available = end - position;
  const uint32_t n = available < count ? available : count;
  uint32_t value = 0;
  const uint8_t* data = bits_.GetData();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = position + i;
    value = (value << 1) | ((data[p / 8] >> (7 - p % 8)) & 1u);
  }
  return value << (count - n);
}

bool EditorCommunicatorBitStream::SetReadPosition(uint32_t position) {
  if (position > GetReadLimit()) {
    readError_ = true;
    bits_.SetReadPosition(GetReadLimit());
    return false;
  }
  return bits_.SetReadPosition(position);
}

// ---------------------------------------------------------------------------

EditorCommunicatorOutStream::EditorCommunicatorOutStream(uint32_t bufferSize) {
  if (bufferSize == 0) {
    bits_.UseOwnBuffer();
  } else {
    buffer_.Resize(bufferSize);
    bits_.Attach(&buffer_[0], bufferSize);
  }
}

void EditorCommunicatorOutStream::ClearMessage() {
  // Zeroes the used part and one byte more, capped at the capacity, which is cheaper than clearing
  // a large buffer for a short message.
  const uint32_t used = GetMessageBytes() + 1;
  if (uint8_t* data = bits_.GetData()) std::memset(data, 0, used < bits_.GetCapacity() ? used : bits_.GetCapacity());
  bits_.Reset();
  readError_ = false;
}

// ---------------------------------------------------------------------------

EditorCommunicatorInStream::EditorCommunicatorInStream(uint32_t bufferSize) : bufferSize_(bufferSize) {
  readLimit_ = 0;
  bits_.AttachForReading(nullptr, 0);
}

EditorCommunicatorInStream::PushResult EditorCommunicatorInStream::PushMessage(uint8_t kind, const uint8_t* bytes,
                                                                            uint32_t bitCount) {
  const uint32_t byteCount = uint32_t((uint64_t(bitCount) + 7) / 8);
  // Must come before the wait: a message larger than the whole buffer would never fit, even in an
  // empty queue.
  if (byteCount > bufferSize_) return PushResult::kTooLarge;
  std::unique_lock<std::mutex> guard(lock_);
  if (closed_) return PushResult::kClosed;
  // A full queue is reported at once, while a lack of byte space waits for the reader or for
  // Close.
  if (queue_.size() >= kMaxQueuedMessages) return PushResult::kQueueFull;
  space_.wait(guard, [&] { return closed_ || queuedBytes_ + byteCount <= bufferSize_; });
  if (closed_) return PushResult::kClosed;
  Message message;
  message.kind = kind;
  message.bitCount = bitCount;
  message.bytes.Resize(byteCount);
  if (byteCount > 0) std::memcpy(&message.bytes[0], bytes, byteCount);
  queuedBytes_ += byteCount;
  queue_.push_back(std::move(message));
  return PushResult::kQueued;
}

void EditorCommunicatorInStream::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  space_.notify_all();
}

bool EditorCommunicatorInStream::IsClosed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

std::size_t EditorCommunicatorInStream::GetQueuedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

// Takes the front message only if it is of the wanted sort, changes or control, so neither sort
// overtakes the other.
bool EditorCommunicatorInStream::TakeNext(bool changes, uint8_t* kind, Array<uint8_t>* payload) {
  Message message;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) return false;
    const bool isChanges = queue_.front().kind == kMessageChanges;
    if (isChanges != changes) return false;
    message = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= uint32_t(message.bytes.Size());
  }
  space_.notify_all();
  if (kind) *kind = message.kind;
  if (changes) {
    current_ = std::move(message.bytes);
    // The limit is in bits, because the last byte may be partly unused: 13 bits fill 2 bytes but
    // must end after 13.
    readLimit_ = message.bitCount;
    readError_ = false;
    bits_.AttachForReading(current_.IsEmpty() ? nullptr : &current_[0], uint32_t(current_.Size()));
  } else if (payload) {
    *payload = std::move(message.bytes);
  }
  return true;
}

bool EditorCommunicatorInStream::IsAtEnd() {
  // Loops because a change message may be empty. Moving on to the next message happens here, so a
  // query can replace the current one.
  while (GetReadableBits() == 0) {
    if (!TakeNext(true, nullptr, nullptr)) return true;
  }
  return false;
}

bool EditorCommunicatorInStream::TakeControlMessage(uint8_t* kind, Array<uint8_t>* payload) {
  // The current change message must be read to its end before a control message is handed out.
  if (GetReadableBits() != 0) return false;
  return TakeNext(false, kind, payload);
}

void EditorCommunicatorInStream::DropCurrentMessage() {
  readLimit_ = 0;
  readError_ = false;
  bits_.AttachForReading(nullptr, 0);
  current_.Clear();
}

}  // namespace EDITOR_COMMUNICATOR
}  // namespace KCORE
