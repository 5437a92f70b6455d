/*
 * Cuts recorded lockstep inputs into command messages on the sending side and rebuilds them,
 * strictly checked, on the late machine. EncodeBefore walks a recording and hands each input to
 * Encode, and EncodeEnd closes the sequence. Take is fed one message at a time and keeps its place
 * between calls in frames_ and missing_, so the messages must arrive complete and in the order
 * they were encoded. The first bad message fails the whole catch-up for good.
 */
#include "NetworkRaceCatchUp.h"

#include <algorithm>
#include <cstring>

#include "kengine/sync/LocalLockStepLink.h"

static_assert(NetworkRaceCatchUp::kVotedOut == KENGINE::LocalLockStepLink::kVotedOutBits);

namespace {

void CatchUpWrite32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t CatchUpRead32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

void NetworkRaceCatchUp::Encode(const Frame& frame, std::vector<std::vector<uint8_t>>* messages) {
  const std::size_t total = frame.bits == kVotedOut ? 0 : (std::size_t(frame.bits) + 7) / 8;
  std::size_t offset = 0;
  // Runs at least once, so a vote or an input of no bits still gives one message with only a
  // header. An input of 2000 bits has 250 bytes and gives two pieces: 233 bytes at offset 0, then
  // 17 at offset 233.
  do {
    const std::size_t n = std::min(kPieceBytes, total - offset);
    std::vector<uint8_t> m(kHeaderBytes + n, 0);
    m[0] = kKindFrames;
    m[1] = static_cast<uint8_t>(m.size() - 2);
    CatchUpWrite32(&m[2], frame.frame);
    m[6] = static_cast<uint8_t>(frame.player);
    CatchUpWrite32(&m[7], frame.bits);
    m[11] = static_cast<uint8_t>(offset);
    m[12] = static_cast<uint8_t>(offset >> 8);
    if (n > 0) std::memcpy(&m[kHeaderBytes], frame.bytes.data() + offset, n);
    messages->push_back(std::move(m));
    offset += n;
  } while (offset < total);
}

std::vector<uint8_t> NetworkRaceCatchUp::EncodeEnd(int32_t joinFrame, uint32_t checksum,
                                                   const std::vector<int32_t>& nextFrames) {
  const std::size_t n = std::min<std::size_t>(nextFrames.size(), KENGINE::RaceJournal::kMaxPlayers);
  std::vector<uint8_t> m(11 + 4 * n, 0);
  m[0] = kKindFramesEnd;
  m[1] = static_cast<uint8_t>(m.size() - 2);
  CatchUpWrite32(&m[2], uint32_t(joinFrame));
  CatchUpWrite32(&m[6], checksum);
  m[10] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) CatchUpWrite32(&m[11 + 4 * i], uint32_t(nextFrames[i]));
  return m;
}

std::size_t NetworkRaceCatchUp::EncodeBefore(const std::vector<Frame>& recorded, std::size_t from, int32_t below,
                                             std::vector<std::vector<uint8_t>>* messages, std::size_t limit) {
  // Stops at the first frame not below the bound, so the recording must be in frame order. The
  // limit is tested between inputs, so the last one may carry the count past it.
  for (; from < recorded.size() && int64_t(recorded[from].frame) < int64_t(below) && messages->size() < limit; ++from)
    Encode(recorded[from], messages);
  return from;
}

bool NetworkRaceCatchUp::Take(const uint8_t* m, std::size_t size) {
  // A message after the end fails too, although complete_ stays set.
  if (failed_ || complete_) return Fail();
  if (!m || size < 2 || std::size_t(m[1]) + 2 != size) return Fail();
  if (m[0] == kKindFramesEnd) {
    // The end may not cut off an input whose pieces are still coming.
    if (size < 11 || missing_ != 0) return Fail();
    const std::size_t count = m[10];
    if (count > KENGINE::RaceJournal::kMaxPlayers || size != 11 + 4 * count) return Fail();
    const int32_t joinFrame = int32_t(CatchUpRead32(m + 2));
    // Every input sent belongs to a frame before the join frame.
    if (joinFrame < 1 || (!frames_.empty() && int64_t(frames_.back().frame) >= int64_t(joinFrame))) return Fail();
    // Checked in a local first, so that a bad end leaves the members unchanged.
    std::vector<int32_t> next(count);
    for (std::size_t i = 0; i < count; ++i) {
      next[i] = int32_t(CatchUpRead32(m + 11 + 4 * i));
      if (next[i] < 0 || next[i] > joinFrame) return Fail();
    }
    joinFrame_ = joinFrame;
    checksum_ = CatchUpRead32(m + 6);
    nextFrames_ = std::move(next);
    complete_ = true;
    return true;
  }
  if (m[0] != kKindFrames || size < kHeaderBytes) return Fail();
  const uint32_t frame = CatchUpRead32(m + 2);
  const uint32_t player = m[6];
  const uint32_t bits = CatchUpRead32(m + 7);
  const std::size_t offset = std::size_t(m[11]) | std::size_t(m[12]) << 8;
  const std::size_t n = size - kHeaderBytes;
  // The highest frame leaves room for a join frame after it within int32_t.
  if (frame > 0x7FFFFFFEu || player >= KENGINE::RaceJournal::kMaxPlayers) return Fail();
  if (bits != kVotedOut && bits > KENGINE::RaceJournal::kMaxFrameBits) return Fail();
  const std::size_t total = bits == kVotedOut ? 0 : (std::size_t(bits) + 7) / 8;
  if (missing_ > 0) {
    // The next piece of the input under way, and nothing else.
    Frame& open = frames_.back();
    // The offset must equal the bytes already held, which rejects a lost or repeated piece; only
    // the last piece may be short.
    if (frame != open.frame || player != open.player || bits != open.bits || offset != open.bytes.size() ||
        n == 0 || n > missing_ || (n != missing_ && n != kPieceBytes))
      return Fail();
    open.bytes.insert(open.bytes.end(), m + kHeaderBytes, m + size);
    missing_ -= n;
    return true;
  }
  // A new input: frames never go back, a piece holds what fits.
  if (offset != 0 || n != std::min(total, kPieceBytes)) return Fail();
  // Equal frames pass, since several players have inputs in one frame.
  if (!frames_.empty() && frame < frames_.back().frame) return Fail();
  if (frames_.size() >= KENGINE::RaceJournal::kMaxFrames) return Fail();
  Frame taken;
  taken.frame = frame;
  taken.player = player;
  taken.bits = bits;
  taken.bytes.assign(m + kHeaderBytes, m + size);
  frames_.push_back(std::move(taken));
  // For 250 bytes this leaves 17; at 0 the input is already whole.
  missing_ = total - n;
  return true;
}
