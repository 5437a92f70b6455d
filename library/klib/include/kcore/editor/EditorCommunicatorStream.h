#pragma once
// The two streams of the editor link. Both read and write bits most
// significant first over a byte buffer; reads never pass the end of the
// message being read: a read beyond it yields zero bits and sets the read
// error, which the reading side checks to drop a malformed message.
//
// The out-stream collects the bits of one message in the link's send buffer.
// The in-stream holds the messages the link's thread received, whole and in
// order, and hands them to the reading side one after the other.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "kcore/container/Array.h"
#include "kcore/net/BitStream.h"
#include "kcore/text/String.h"

namespace KCORE {
namespace EDITOR_COMMUNICATOR {

constexpr uint32_t kDefaultStreamBufferSize = 131072;
constexpr uint32_t kMaxQueuedMessages = 4096;

// Message kinds on the link: property change messages go to the reading
// context; the others are requests of the link itself.
enum MessageKind : uint8_t {
  kMessageChanges = 0,
  kMessageLoadRequest = 1,   // game to editor: database name, 0, path, 0
  kMessageLoaded = 2,        // editor to game: database path, 0
  kMessageQuit = 3,          // editor to game: no payload
  kMessageUnload = 4,        // game to editor: database path, 0
  kMessageKindCount = 5,
};

class EditorCommunicatorBitStream {
 public:
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

  EditorCommunicatorBitStream() = default;
  EditorCommunicatorBitStream(const EditorCommunicatorBitStream&) = delete;
  EditorCommunicatorBitStream& operator=(const EditorCommunicatorBitStream&) = delete;

  // Writes the low `count` bits (0 to 32); false when the buffer is full.
  bool WriteBits(uint32_t value, uint32_t count) { return bits_.WriteBits(value, count); }
  // The next `count` bits (0 to 32); past the end of the message 0 and the
  // read error.
  uint32_t ReadBits(uint32_t count);
  // 8-bit (or 16-bit) characters, then a 0.
  bool WriteText(const String& text) { return bits_.WriteText(text); }
  bool WriteText(const WString& text) { return bits_.WriteText(text); }
  void ReadText(String& text);
  void ReadText(WString& text);
  // The eight bytes of the value in memory order, least significant first.
  bool WriteUInt64(uint64_t value) { return bits_.WriteUInt64(value); }
  uint64_t ReadUInt64();
  // Bits at a position without moving; bits past the message read as 0.
  uint32_t PeekBitsAt(uint32_t position, uint32_t count) const;

  uint32_t GetWritePosition() const { return bits_.GetWritePosition(); }
  bool SetWritePosition(uint32_t position) { return bits_.SetWritePosition(position); }
  uint32_t GetReadPosition() const { return bits_.GetReadPosition(); }
  // Positions past the message are refused with the read error.
  bool SetReadPosition(uint32_t position);
  // Bits left to read in the message.
  uint32_t GetReadableBits() const {
    const uint32_t end = GetReadLimit();
    const uint32_t position = bits_.GetReadPosition();
    return position < end ? end - position : 0;
  }
  bool HasReadError() const { return readError_; }
  void SetReadError() { readError_ = true; }
  bool HasWriteOverflow() const { return bits_.HasOverflowed(); }

 protected:
  uint32_t GetReadLimit() const { return readLimit_ == kNoLimit ? bits_.GetWritePosition() : readLimit_; }

  BitStream bits_;
  uint32_t readLimit_ = kNoLimit;
  bool readError_ = false;
};

class EditorCommunicatorOutStream : public EditorCommunicatorBitStream {
 public:
  // Messages are collected in a fixed buffer of this many bytes; 0 gives a
  // growing buffer (tests).
  explicit EditorCommunicatorOutStream(uint32_t bufferSize = kDefaultStreamBufferSize);

  uint32_t GetMessageBits() const { return bits_.GetWritePosition(); }
  uint32_t GetMessageBytes() const { return (bits_.GetWritePosition() + 7) / 8; }
  const uint8_t* GetMessageData() const { return bits_.GetData(); }
  // Empties the message (and clears its bytes, so padding bits are zero).
  void ClearMessage();

 private:
  Array<uint8_t> buffer_;
};

class EditorCommunicatorInStream : public EditorCommunicatorBitStream {
 public:
  enum class PushResult { kQueued, kQueueFull, kTooLarge, kClosed };

  // `bufferSize` bytes of messages may wait in the queue at once.
  explicit EditorCommunicatorInStream(uint32_t bufferSize = kDefaultStreamBufferSize);

  // Any thread: queues one message of `bitCount` bits. Refuses the 4,097th
  // waiting message and a message larger than the buffer; waits while the
  // buffer has no room for the message until the reader makes room or the
  // stream is closed.
  PushResult PushMessage(uint8_t kind, const uint8_t* bytes, uint32_t bitCount);
  // Wakes a waiting PushMessage and refuses further messages.
  void Close();
  bool IsClosed() const;

  // When the current message is used up, takes the next queued change
  // message; true only when no unread bits are left and no change message
  // is next in the queue.
  bool IsAtEnd();
  // True when the current message has no unread bits.
  bool IsMessageEnded() const { return GetReadableBits() == 0; }
  // Once the current message is used up: pops a message of another kind
  // waiting at the head of the queue. False when none is there.
  bool TakeControlMessage(uint8_t* kind, Array<uint8_t>* payload);
  // Drops the current message (after a malformed one) and clears the error.
  void DropCurrentMessage();
  std::size_t GetQueuedCount() const;
  uint32_t GetBufferSize() const { return bufferSize_; }

 private:
  struct Message {
    uint8_t kind;
    uint32_t bitCount;
    Array<uint8_t> bytes;
  };
  bool TakeNext(bool changes, uint8_t* kind, Array<uint8_t>* payload);

  mutable std::mutex lock_;
  std::condition_variable space_;
  std::deque<Message> queue_;
  uint32_t queuedBytes_ = 0;
  uint32_t bufferSize_;
  bool closed_ = false;
  Array<uint8_t> current_;
};

}  // namespace EDITOR_COMMUNICATOR
}  // namespace KCORE
