/*
 * Carries sequenced messages of several origins to a peer as fountain code words. Build compares
 * both peers' holdings, writes a header and encodes the chosen messages' first words into a head
 * block and the rest into body blocks; PlanCodeWords fits code words to a budget and NextPacket
 * emits them. ReceivePacket parses the header and gathers code words, PendingFountainMessage
 * decodes them, and Apply trades words with the FountainSequenceStore. The choice of messages and
 * symbols is not sent: both ends seed a generator alike and must make the same draws in the same
 * order.
 */
#include "knet/fountain/FountainMessage.h"

#include <algorithm>
#include <cstring>

namespace NETWORK {

namespace {

// Follows the statuses 0 to 3 and closes each origin's list.
constexpr uint32_t kFountainEndSymbol = 4;

// The coder's view of received bits: reads at any position, bits past the
// end as zero.
struct FountainBits {
  KCORE::BitStream& stream;
  const uint8_t* bytes;
  uint32_t limit;  // readable bits
  uint32_t GetReadPosition() const { return stream.GetReadPosition(); }
  // Clips to the limit, since the decoder may look past the received bits.
  void SetReadPosition(uint32_t position) { stream.SetReadPosition(std::min(position, limit)); }
  uint32_t PeekBitsAt(uint32_t position, uint32_t count) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t p = position + i;
      // Position 0 is the top bit of the first byte, position 7 its lowest.
      const uint32_t bit = p < limit ? (bytes[p >> 3] >> (7 - (p & 7))) & 1 : 0;
      value = (value << 1) | bit;
    }
    return value;
  }
};

// Little-endian, with bytes past the size as zero: word 2 of a 10-byte message holds bytes 8 and 9
// in its low half.
uint32_t FountainLoadWord(const uint8_t* bytes, uint32_t size, uint32_t word) {
  uint32_t value = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    const uint32_t i = word * 4 + b;
    if (i < size) value |= uint32_t(bytes[i]) << (8 * b);
  }
  return value;
}

}  // namespace

// Five symbols, the first with weight 5 of 9. Encoder and decoder need the same weights, or the
// statuses decode wrongly.
void SetUpFountainCoder(KCORE::SymbolCompressor& coder) {
  coder.BeginFrequencies();
  coder.AddFrequency(5);
  for (int i = 0; i < 4; ++i) coder.AddFrequency(1);
  coder.EndFrequencies();
}

// Build passes itself as sender and the receiver passes itself as target, so both get one seed.
// Sender 1, target 2, number 3 pack to 0x1002003 before the multiplication, which wraps at 32
// bits.
uint32_t FountainSeed(int sender, int target, uint32_t messageNumber) {
  return ((((uint32_t(sender) << 12) | uint32_t(target)) << 12) | messageNumber) * 134456u;
}

// --------------------------------------------------------------- holdings

void FountainHoldings::Reset() {
  for (int q = 0; q < kFountainMaxOrigins; ++q) {
    // Everything up to base_ is held, and map bit i stands for base_ + 1 + i. At -1 nothing is
    // held and sequence 0 is the next one expected.
    base_[q] = -1;
    std::memset(map_[q], 0, sizeof map_[q]);
  }
}

bool FountainHoldings::Holds(int origin, int32_t sequence) const {
  if (origin < 0 || origin >= kFountainMaxOrigins) return false;
  if (sequence <= base_[origin]) return true;
  // In 64 bits, because a large sequence minus a base of -1 overflows 32.
  const int64_t i = int64_t(sequence) - base_[origin] - 1;
  if (i >= kFountainWindow) return false;
  return (map_[origin][i >> 5] >> (i & 31)) & 1;
}

// False means the sequence lies past the window and was not recorded. With base 9 and 11, 12 held,
// marking 10 makes a run of three and moves the base to 12.
bool FountainHoldings::Mark(int origin, int32_t sequence) {
  if (origin < 0 || origin >= kFountainMaxOrigins) return false;
  if (sequence <= base_[origin]) return true;
  const int64_t i = int64_t(sequence) - base_[origin] - 1;
  if (i >= kFountainWindow) return false;
  uint32_t* map = map_[origin];
  map[i >> 5] |= 1u << (i & 31);
  // Advance over the run of held sequences at the front.
  uint32_t run = 0;
  for (int w = 0; w < kWords; ++w) {
    // A full word is counted apart, as __builtin_ctz is undefined for the zero its complement
    // gives.
    if (map[w] == 0xFFFFFFFFu) {
      run += 32;
      continue;
    }
    run += uint32_t(__builtin_ctz(~map[w]));
    break;
  }
  if (run > 0) Shift(origin, run);
  return true;
}

// Moves the base up and the map down by the same run. For a run of 35, word 0 becomes map[1] >> 3
// joined with map[2] << 29. Reading ahead of the write makes it work in place.
void FountainHoldings::Shift(int origin, uint32_t run) {
  uint32_t* map = map_[origin];
  base_[origin] += int32_t(run);
  const uint32_t words = run / 32;
  const uint32_t bits = run % 32;
  for (uint32_t w = 0; w < uint32_t(kWords); ++w) {
    const uint32_t from = w + words;
    uint32_t value = from < uint32_t(kWords) ? map[from] >> bits : 0;
    // The test on bits also avoids a shift by 32, which is undefined.
    if (bits && from + 1 < uint32_t(kWords)) value |= map[from + 1] << (32 - bits);
    map[w] = value;
  }
}

// Takes everything up to the sequence as held. A sequence at or below the base changes nothing, so
// the base does not move back.
void FountainHoldings::HoldThrough(int origin, int32_t sequence) {
  if (origin < 0 || origin >= kFountainMaxOrigins || sequence <= base_[origin]) return;
  const int64_t run = int64_t(sequence) - base_[origin];
  // No bit of the map can survive a jump this long, so it is cleared instead of shifted.
  if (run >= kFountainWindow) {
    base_[origin] = sequence;
    std::memset(map_[origin], 0, sizeof map_[origin]);
    return;
  }
  Shift(origin, uint32_t(run));
  // Sequences held past it join the run.
  if (map_[origin][0] & 1) Mark(origin, base_[origin] + 1);
}

// With base 9 and map bits 1 and 2 set, the result is 9 + 1 + 2 = 12; with an empty map it is the
// base. The origin is not checked here and must be in range.
int32_t FountainHoldings::Highest(int origin) const {
  const uint32_t* map = map_[origin];
  for (int w = 352 / 32 - 1; w >= 0; --w) {
    if (map[w]) return base_[origin] + 1 + w * 32 + (31 - __builtin_clz(map[w]));
  }
  return base_[origin];
}

// ------------------------------------------------------------------ store

bool FountainSlot::IsComplete() const {
  // Size 0 means that word 0, which carries the length, has not arrived yet.
  if (size == 0) return false;
  const uint32_t n = WordCount();
  for (uint32_t w = 0; w < n; ++w) {
    if (!Knows(w)) return false;
  }
  return true;
}

void FountainSequenceStore::Reset(int origins) {
  origins_ = std::clamp(origins, 0, kFountainMaxOrigins);
  for (int32_t& b : base_) b = 0;
  // One flat array, a window of slots per origin.
  slots_.assign(std::size_t(origins_) * kFountainWindow, FountainSlot());
  completed_.clear();
}

FountainSlot* FountainSequenceStore::Slot(int origin, int32_t sequence) {
  if (!InWindow(origin, sequence)) return nullptr;
  // Each origin's slots form a ring, where sequences a whole window apart share a place. The
  // window check above keeps them from being mixed up.
  return &slots_[std::size_t(origin) * kFountainWindow + std::size_t(sequence % kFountainWindow)];
}

FountainSlot* FountainSequenceStore::Find(int origin, int32_t sequence) {
  FountainSlot* slot = Slot(origin, sequence);
  return slot && slot->used ? slot : nullptr;
}

const FountainSlot* FountainSequenceStore::Find(int origin, int32_t sequence) const {
  // Shares the lookup of the non-const version, which changes nothing.
  return const_cast<FountainSequenceStore*>(this)->Find(origin, sequence);
}

bool FountainSequenceStore::IsComplete(int origin, int32_t sequence) const {
  const FountainSlot* slot = Find(origin, sequence);
  return slot && slot->IsComplete();
}

// Queues on the step from incomplete to complete alone, so later writes to a complete slot do not
// report it again.
void FountainSequenceStore::NoteIfComplete(int origin, int32_t sequence, const FountainSlot& slot, bool wasComplete) {
  if (!wasComplete && slot.IsComplete()) completed_.emplace_back(origin, sequence);
}

// Stores a whole message, filling in whatever a decoder has left open. False when it is outside
// the window or already complete.
bool FountainSequenceStore::StoreMessage(int origin, int32_t sequence, const uint8_t* message) {
  FountainSlot* slot = Slot(origin, sequence);
  if (!slot) return false;
  // Byte 1 is the length after the two leading bytes: a length of 10 makes 12 bytes, or 3 words.
  const uint32_t size = uint32_t(message[1]) + 2;
  if (slot->used && slot->IsComplete()) return false;
  if (slot->used && slot->size != 0 && slot->size != size) {
    // A partial slot of another size came from a damaged or lying peer:
    // the whole message replaces it.
    *slot = FountainSlot();
  }
  slot->used = true;
  slot->size = uint16_t(size);
  const uint32_t n = slot->WordCount();
  for (uint32_t w = 0; w < n; ++w) {
    slot->words[w] = FountainLoadWord(message, size, w);
    slot->known[w >> 5] |= 1u << (w & 31);
  }
  NoteIfComplete(origin, sequence, *slot, false);
  return true;
}

// Stores one decoded word. Word 0 has to come first, because its second byte gives the size that
// bounds the others; until then they are refused.
bool FountainSequenceStore::SetWord(int origin, int32_t sequence, uint32_t word, uint32_t value) {
  FountainSlot* slot = Slot(origin, sequence);
  if (!slot) return false;
  if (word == 0) {
    const uint16_t size = uint16_t(((value >> 8) & 0xFF) + 2);
    if (slot->used && slot->size != 0) {
      if (slot->size != size || slot->Knows(0)) return false;
    } else {
      *slot = FountainSlot();
      slot->used = true;
      slot->size = size;
    }
  } else if (!slot->used || slot->size == 0 || word >= slot->WordCount() || slot->Knows(word)) {
    return false;
  }
  if (slot->Knows(word)) return false;
  // Taken before the write, so that NoteIfComplete can see the change.
  const bool was = slot->IsComplete();
  // The last word keeps its bytes past the message zero.
  const uint32_t end = uint32_t(slot->size) - word * 4;
  // For a size of 10, word 2 has end = 2 and keeps its low 16 bits. From 4 on the whole word
  // counts, and the shift could reach 32.
  if (end < 4) value &= (1u << (8 * end)) - 1;
  slot->words[word] = value;
  slot->known[word >> 5] |= 1u << (word & 31);
  NoteIfComplete(origin, sequence, *slot, was);
  return true;
}

// Returns 0 and writes nothing unless the message is complete; otherwise `out` needs room for its
// whole size, up to 257 bytes.
uint32_t FountainSequenceStore::CopyMessage(int origin, int32_t sequence, uint8_t* out) const {
  const FountainSlot* slot = Find(origin, sequence);
  if (!slot || !slot->IsComplete()) return 0;
  for (uint32_t i = 0; i < slot->size; ++i) out[i] = uint8_t(slot->words[i / 4] >> (8 * (i % 4)));
  return slot->size;
}

void FountainSequenceStore::ReleaseBelow(int origin, int32_t sequence) {
  if (origin < 0 || origin >= origins_) return;
  while (base_[origin] < sequence) {
    // Each slot is emptied as the base passes it, because a sequence one window later will use the
    // same place.
    slots_[std::size_t(origin) * kFountainWindow + std::size_t(base_[origin] % kFountainWindow)] = FountainSlot();
    ++base_[origin];
  }
}

// The swap hands over the queue and leaves it empty, so a completion is taken once.
std::vector<std::pair<int, int32_t>> FountainSequenceStore::TakeCompleted() {
  std::vector<std::pair<int, int32_t>> out;
  out.swap(completed_);
  return out;
}

// ----------------------------------------------------------------- layout

FountainBodyLayout FountainBodyLayout::For(uint32_t c) {
  FountainBodyLayout l;
  l.words = c;
  if (c == 0) return l;
  if (c <= 64) {
    l.blocks = 1;
    l.blockWords = c;
    l.stride = 0;
    return l;
  }
  // Past 64 words the blocks overlap by half, so a word solved in one block can help its
  // neighbour. 100 words make 4 blocks of 50 with starts 25 apart, and no block exceeds 64 words.
  l.blocks = (c + 31) / 32;
  l.blockWords = 2 * c / l.blocks;
  l.stride = l.blockWords / 2;
  return l;
}

uint32_t FountainBodyLayout::Position(uint32_t block, uint32_t x) const {
  const uint32_t p = block * stride + x;
  // The last block wraps to the front: with 100 words, block 3 at x = 30 is 105 and so position 5.
  // One subtraction is enough, as the start and x together stay below twice the word count.
  return p >= words ? p - words : p;
}

// One code word in this many is a head word. With 4 head words and 60 block words it is 64 / 4 =
// 16: code words 0, 16, 32 and so on.
uint32_t FountainBodyLayout::Period(uint32_t headWords, uint32_t totalBlockWords) {
  if (headWords == 0) return 1;
  const uint32_t r = (headWords + totalBlockWords) / headWords;
  return std::clamp(r, 1u, 100u);
}

// --------------------------------------------------------------- outgoing

OutgoingFountainMessage::OutgoingFountainMessage() : bodyBlocks_(new FountainBlock[4]) {}

// Afterwards NextPacket returns null until the next Build.
void OutgoingFountainMessage::Release() {
  offerCount_ = 0;
  plainCount_ = 0;
  headerBits_ = 0;
  headerBitsWritten_ = 0;
  planned_ = 0;
  remaining_ = 0;
  bodyIndex_ = 0;
  carry_ = 0;
  carryBits_ = 0;
  chosen_ = 0;
  period_ = 1;
  hasHead_ = false;
  body_ = FountainBodyLayout();
}

// The field order (starts, coded statuses, body word count) and the generator draws have to match
// ParseHeader step by step.
void OutgoingFountainMessage::Build(const FountainView& view, int target, uint32_t messageNumber,
                                    int32_t releaseMark) {
  Release();
  std::memset(packet_, 0, sizeof packet_);
  packet_[0] = kFountainLast[0];
  packet_[1] = kPayloadBytes;
  plainPacket_[0] = kFountainPlainCopy[0];
  plainPacket_[1] = kPayloadBytes;
  generator_.Seed(FountainSeed(view.own, target, messageNumber));
  stream_.Attach(packet_ + 2, kPayloadBytes);

  const int peers = std::min(view.peerCount, kFountainMaxOrigins);
  const FountainHoldings& own = view.holdings[view.own];
  const FountainHoldings& other = view.holdings[target];
  int32_t start[kFountainMaxOrigins];
  for (int q = 0; q < peers; ++q) {
    // Both peers hold everything before the start. Just its low 16 bits are sent; the receiver
    // restores the rest from what it knows.
    start[q] = std::min(own.Contiguous(q), other.Contiguous(q)) + 1;
    stream_.WriteBits(uint32_t(start[q]) & 0xFFFF, 16);
  }

  // Statuses: 0 the sender holds it and the target does not, 1 the target alone, 2 both, 3
  // neither.
  uint8_t statuses[kFountainMaxOrigins][kRange];
  uint32_t statusCount[kFountainMaxOrigins] = {};
  for (int q = 0; q < peers; ++q) {
    int64_t ownEnd = int64_t(own.Highest(q)) + 1;
    // Our own messages past the release mark are not offered yet.
    if (q == view.own) ownEnd = std::min(ownEnd, int64_t(releaseMark) + 1);
    const int64_t targetEnd = int64_t(other.Highest(q)) + 1;
    const int64_t end = std::min(std::max(ownEnd, targetEnd), int64_t(start[q]) + kRange);
    uint32_t offered = 0, plain = 0;
    for (int64_t s64 = start[q]; s64 < end; ++s64) {
      const int32_t s = int32_t(s64);
      const bool targetHolds = other.Holds(q, s);
      uint8_t status;
      // A sequence we hold but can no longer copy from the store, and which the target lacks, goes
      // out as 3, so no offer is made that cannot be met.
      if (own.Holds(q, s) && s64 < ownEnd && (targetHolds || view.store->IsComplete(q, s))) {
        status = targetHolds ? 2 : 0;
        if (!targetHolds) {
          // Offers past the cap still get status 0; ParseHeader applies the same cap, so both
          // lists agree.
          if (offered < kOffersPerOrigin) offers_[offerCount_++] = {s, uint8_t(q)};
          ++offered;
          if (plain < kPlainPerOrigin) {
            plain_[plainCount_++] = {s, uint8_t(q), uint8_t(plain)};
            ++plain;
          }
        }
      } else {
        status = targetHolds ? 1 : 3;
      }
      statuses[q][statusCount[q]++] = status;
    }
  }
  // Which plain copy goes first needs no agreement with the target; the
  // message's own generator leaves the thread's (the simulation's) alone.
  FountainDraw::ShuffleEntries(shuffle_, plain_, plainCount_);

  KCORE::SymbolCompressor& coder = *view.coder;
  coder.BeginEncode(stream_);
  for (int q = 0; q < peers; ++q) {
    for (uint32_t i = 0; i < statusCount[q]; ++i) coder.EncodeSymbol(stream_, statuses[q][i]);
    coder.EncodeSymbol(stream_, kFountainEndSymbol);
  }
  // Flushes the coder, so that the last end symbol can be decoded.
  coder.EmitBitWithPending(stream_);

  chosen_ = std::min(offerCount_, kMaxChosen);
  if (chosen_ > 0) {
    uint8_t pick[kMaxChosen];
    // The first draws from the seeded generator; the receiver repeats both before it reads any
    // code word.
    FountainDraw::ChooseDistinct(generator_, offerCount_, chosen_, pick);
    FountainDraw::ShuffleIndices(generator_, pick, chosen_);
    // Word 0 of each chosen message holds its length, which the receiver needs before it can tell
    // which message a body word belongs to.
    uint8_t heads[kMaxChosen * 4] = {};
    uint32_t bodyWords[kMaxBodyWords];
    uint32_t c = 0;
    for (uint32_t i = 0; i < chosen_; ++i) {
      const Offer& o = offers_[pick[i]];
      const FountainSlot* slot = view.store->Find(o.origin, o.sequence);
      const uint32_t head = slot ? slot->words[0] : 0;
      for (int b = 0; b < 4; ++b) heads[i * 4 + uint32_t(b)] = uint8_t(head >> (8 * b));
      const uint32_t words = slot ? slot->WordCount() : 1;
      // Body words are joined in the order of the choice, the order MapBody rebuilds.
      for (uint32_t w = 1; w < words && c < kMaxBodyWords; ++w) bodyWords[c++] = slot->words[w];
    }
    head_.Encode(heads, chosen_ * 4);
    hasHead_ = true;
    body_ = FountainBodyLayout::For(c);
    for (uint32_t j = 0; j < body_.blocks; ++j) {
      uint8_t bytes[FountainBlock::kMaxBytes];
      for (uint32_t x = 0; x < body_.blockWords; ++x) {
        const uint32_t v = bodyWords[body_.Position(j, x)];
        for (int b = 0; b < 4; ++b) bytes[x * 4 + uint32_t(b)] = uint8_t(v >> (8 * b));
      }
      bodyBlocks_[j].Encode(bytes, body_.blockWords * 4);
    }
    period_ = FountainBodyLayout::Period(chosen_, body_.TotalBlockWords());
    // Written only when something was chosen, and read under the same condition.
    stream_.WriteBits(c, 9);
  }
  headerBits_ = headerBitsWritten_ = stream_.GetWritePosition();
}

// Finds the largest number of code words whose packets fit the budget and returns the bytes they
// take. The header alone may exceed the budget; then none are planned and the larger figure comes
// back. Call it after Build and before NextPacket, which works from planned_.
uint32_t OutgoingFountainMessage::PlanCodeWords(uint32_t budget) {
  uint32_t total = (headerBits_ + 7) / 8 + 2;
  planned_ = 0;
  if (total <= budget && hasHead_) {
    uint32_t position = headerBits_;
    uint32_t full = 0;
    for (uint32_t n = 1; n <= kMaxCodeWords; ++n) {
      position += 32;
      // Code words run on across packets. One that ends exactly at the payload's end opens no new
      // packet.
      if (position > kPayloadBits) {
        position -= kPayloadBits;
        ++full;
      }
      // A header of 100 bits and one code word make 132 bits: 17 bytes plus 2 for kind and length.
      // Full packets before it add their whole size.
      const uint32_t bytes = (position + 7) / 8 + 2 + full * (kPayloadBytes + 2);
      if (bytes > budget) break;
      planned_ = n;
      total = bytes;
    }
  }
  remaining_ = planned_;
  return total;
}

// Returns null once everything is sent. The same buffer is filled on each call, so a packet has to
// be used before the next one is asked for.
const uint8_t* OutgoingFountainMessage::NextPacket(bool alternate) {
  if (headerBits_ == 0 && remaining_ == 0 && carryBits_ == 0) return nullptr;
  if (headerBits_ == 0) {
    std::memset(packet_ + 2, 0, kPayloadBytes);
    stream_.Attach(packet_ + 2, kPayloadBytes);
  } else {
    // The first packet continues behind the header that Build left in the buffer.
    stream_.SetWritePosition(headerBits_);
  }
  headerBits_ = 0;
  // The rest of a code word split by the previous packet comes first.
  if (carryBits_) {
    stream_.WriteBits(carry_, carryBits_);
    carryBits_ = 0;
  }
  const uint32_t a = alternate ? 1 : 0;
  while (remaining_ > 0) {
    const uint32_t i = planned_ - remaining_;
    FountainBlock* block = &head_;
    // Code word 0 is a head word, then every period_-th; the others go round the body blocks. The
    // receiver has to sort them the same way, as nothing in the packet tells them apart.
    if (body_.blocks > 0 && i % period_ != 0) {
      block = &bodyBlocks_[bodyIndex_];
      bodyIndex_ = (bodyIndex_ + 1) % body_.blocks;
    }
    uint8_t indices[FountainBlock::kMaxDegree];
    const uint32_t degree = block->PickEquation(generator_, indices);
    const uint32_t value = block->ValueOf(indices, degree);
    --remaining_;
    const uint32_t space = kPayloadBits - stream_.GetWritePosition();
    if (space < 32) {
      if (space) stream_.WriteBits(value & ((1u << space) - 1), space);
      // With 10 bits of space, the low 10 bits go here and the upper 22 open the next packet. With
      // no space the whole word is carried as 32 bits.
      carry_ = value >> space;
      carryBits_ = 32 - space;
      packet_[0] = kFountainMore[a];
      packet_[1] = uint8_t((stream_.GetWritePosition() + 7) / 8);
      (void)stream_.GetData();
      return packet_;
    }
    stream_.WriteBits(value, 32);
  }
  packet_[0] = kFountainLast[a];
  packet_[1] = uint8_t((stream_.GetWritePosition() + 7) / 8);
  (void)stream_.GetData();
  return packet_;
}

// Sends one offered message uncoded, taken from the end of the shuffled list.
const uint8_t* OutgoingFountainMessage::NextPlainCopy(const FountainView& view, uint32_t budget, bool alternate) {
  while (plainCount_ > 0) {
    const PlainEntry& e = plain_[plainCount_ - 1];
    const FountainSlot* slot = view.store->Find(e.origin, e.sequence);
    if (!slot || !slot->IsComplete()) {
      // Gone from the store meanwhile: nothing to copy.
      --plainCount_;
      continue;
    }
    const uint32_t length = uint32_t(slot->size) - 2;
    // The entry stays in the list, so a later call with a larger budget can still send it. The
    // limit also keeps the length byte at or below 253.
    if (length >= 248 || length + 8 > budget) return nullptr;
    uint8_t message[2 + 255 + 4];
    view.store->CopyMessage(e.origin, e.sequence, message);
    plainPacket_[0] = kFountainPlainCopy[alternate ? 1 : 0];
    // Covers the sequence, the origin and the message's first byte besides the content. The
    // message's own length byte is left out, as it follows from this one.
    plainPacket_[1] = uint8_t(length + 6);
    const uint32_t s = uint32_t(e.sequence);
    for (int b = 0; b < 4; ++b) plainPacket_[2 + b] = uint8_t(s >> (8 * b));
    plainPacket_[6] = e.origin;
    plainPacket_[7] = message[0];
    std::memcpy(plainPacket_ + 8, message + 2, length);
    --plainCount_;
    return plainPacket_;
  }
  return nullptr;
}

// --------------------------------------------------------------- incoming

void IncomingFountainMessage::Clear() {
  headerParsed_ = false;
  sender_ = -1;
  chosenCount_ = 0;
  bodyWords_ = 0;
  period_ = 1;
  countdown_ = 0;
  codeWordCount_ = 0;
  carry_ = 0;
  missingBits_ = 0;
}

// A refused packet also drops all that was gathered for its message.
IncomingFountainMessage::Result IncomingFountainMessage::Refuse() {
  Clear();
  return Result::kRefused;
}

// Mirrors Build and repeats its draws. What we know of the sender's holdings changes at the very
// end, so a refused header leaves it alone.
bool IncomingFountainMessage::ParseHeader(KCORE::BitStream& stream, const uint8_t* bytes, uint32_t bits, int sender,
                                          uint32_t messageNumber, const FountainView& view) {
  const int peers = std::min(view.peerCount, kFountainMaxOrigins);
  if (sender < 0 || sender >= peers || sender == view.own) return false;
  FountainHoldings& of = view.holdings[sender];
  int32_t start[kFountainMaxOrigins];
  for (int q = 0; q < peers; ++q) {
    if (stream.GetReadPosition() + 16 > bits) return false;
    const uint32_t v = stream.ReadBits(16);
    int64_t h = of.Contiguous(q);
    const uint32_t low = uint32_t(h) & 0xFFFF;
    // Restores the upper bits near what we know: at 65530, a received 5 means 65541 and not 5. It
    // also turns the -1 of an empty origin and a received 0 into 0.
    if (v < 0x4000 && low >= 0xC000) h += 0x10000;
    if (v >= 0xC000 && low < 0x4000) h -= 0x10000;
    const int64_t s = int64_t(uint64_t(h) & ~uint64_t(0xFFFF)) | v;
    if (s < 0 || s > 0x7FFFFFFF) return false;
    start[q] = int32_t(s);
  }
  // Statuses: a sender writes at most 32 per origin before the end symbol.
  uint8_t statuses[kFountainMaxOrigins][OutgoingFountainMessage::kRange];
  uint32_t counts[kFountainMaxOrigins] = {};
  FountainBits wrapper{stream, bytes, bits};
  KCORE::SymbolCompressor& coder = *view.coder;
  coder.BeginDecode(wrapper);
  for (int q = 0; q < peers; ++q) {
    for (;;) {
      const uint32_t symbol = coder.DecodeSymbol(wrapper);
      if (symbol == kFountainEndSymbol) break;
      // Damaged bits may not produce an end symbol, and reads past the end give zeros, so both
      // limits are needed to stop the loop.
      if (counts[q] >= uint32_t(OutgoingFountainMessage::kRange) || coder.GetDecodeEnd() > bits) {
        coder.EndDecode(wrapper);
        return false;
      }
      statuses[q][counts[q]++] = uint8_t(symbol);
    }
  }
  const uint32_t end = coder.GetDecodeEnd();
  coder.EndDecode(wrapper);
  if (end > bits) return false;

  // Offers, and the draws that choose among them.
  uint32_t offers = 0;
  // Built in the same order and with the same cap as the sender's offers, so that an index drawn
  // from the generator names the same message.
  Chosen list[kFountainMaxOrigins * OutgoingFountainMessage::kOffersPerOrigin];
  for (int q = 0; q < peers; ++q) {
    uint32_t taken = 0;
    for (uint32_t i = 0; i < counts[q]; ++i) {
      if (statuses[q][i] == 0 && taken < OutgoingFountainMessage::kOffersPerOrigin) {
        list[offers++] = {int32_t(int64_t(start[q]) + i), uint8_t(q)};
        ++taken;
      }
    }
  }
  generator_.Seed(FountainSeed(sender, view.own, messageNumber));
  chosenCount_ = std::min(offers, OutgoingFountainMessage::kMaxChosen);
  if (chosenCount_ > 0) {
    uint8_t pick[OutgoingFountainMessage::kMaxChosen];
    FountainDraw::ChooseDistinct(generator_, offers, chosenCount_, pick);
    FountainDraw::ShuffleIndices(generator_, pick, chosenCount_);
    for (uint32_t i = 0; i < chosenCount_; ++i) chosen_[i] = list[pick[i]];
    if (stream.GetReadPosition() + 9 > bits) return false;
    bodyWords_ = stream.ReadBits(9);
    if (bodyWords_ > OutgoingFountainMessage::kMaxBodyWords) return false;
    const FountainBodyLayout layout = FountainBodyLayout::For(bodyWords_);
    period_ = FountainBodyLayout::Period(chosenCount_, layout.TotalBlockWords());
    // Makes the first code word a head word, as in NextPacket.
    countdown_ = 0;
  }

  // The header holds: what the sender holds of every origin.
  for (int q = 0; q < peers; ++q) {
    // The start lies one past what both peers hold, so the sender has everything before it.
    of.HoldThrough(q, start[q] - 1);
    for (uint32_t i = 0; i < counts[q]; ++i) {
      if (statuses[q][i] == 0 || statuses[q][i] == 2) of.Mark(q, int32_t(int64_t(start[q]) + i));
    }
  }
  return true;
}

// Sorts by counting what NextPacket finds by modulo: with a period of 3 the countdown runs 0, 2,
// 1, 0, giving head, body, body, head. Without body words all are head words.
void IncomingFountainMessage::TakeWord(uint32_t value) {
  if (codeWordCount_ >= kMaxCodeWords) return;  // more than any sender plans
  bool head = true;
  if (bodyWords_ > 0) {
    head = countdown_ == 0;
    countdown_ = head ? period_ - 1 : countdown_ - 1;
  }
  codeWords_[codeWordCount_++] = {value, head};
}

// Takes the packets of a message in order; the first one starts with the header. kMore asks for
// the next, kComplete means that the code words can be decoded, and kRefused that the message is
// dropped.
IncomingFountainMessage::Result IncomingFountainMessage::ReceivePacket(const uint8_t* packet, uint32_t size,
                                                                       int sender, uint32_t messageNumber,
                                                                       const FountainView& view) {
  if (!packet || size < 2) return Refuse();
  const uint8_t kind = packet[0];
  const bool last = kind == kFountainLast[0] || kind == kFountainLast[1];
  const bool more = kind == kFountainMore[0] || kind == kFountainMore[1];
  const uint32_t length = packet[1];
  // Bytes after the stated length are ignored.
  if ((!last && !more) || length + 2 > size || length > OutgoingFountainMessage::kPayloadBytes) return Refuse();
  // A packet of another message, or from another sender, ends the one being
  // gathered: its packets were lost.
  if (headerParsed_ && (sender != sender_ || messageNumber != number_)) Clear();
  KCORE::BitStream stream;
  stream.AttachForReading(packet + 2, length);
  const uint32_t bits = length * 8;
  if (!headerParsed_) {
    if (!ParseHeader(stream, packet + 2, bits, sender, messageNumber, view)) return Refuse();
    headerParsed_ = true;
    sender_ = sender;
    number_ = messageNumber;
    carry_ = 0;
    missingBits_ = 0;
  }
  if (chosenCount_ > 0) {
    if (missingBits_) {
      if (stream.GetReadPosition() + missingBits_ > bits) return Refuse();
      const uint32_t high = stream.ReadBits(missingBits_);
      // The earlier packet held the low bits: with 10 of them carried, the 22 read here move up by
      // 10.
      TakeWord((high << (32 - missingBits_)) | carry_);
      missingBits_ = 0;
      carry_ = 0;
    }
    while (stream.GetReadPosition() + 32 <= bits) TakeWord(stream.ReadBits(32));
    // Leftover bits matter only when another packet follows; in the last one they are padding to a
    // whole byte.
    if (more) {
      const uint32_t rest = bits - stream.GetReadPosition();
      carry_ = rest ? stream.ReadBits(rest) : 0;
      // No leftover bits means that the next packet opens with a whole word, so 32 are missing.
      missingBits_ = 32 - rest;
    }
  }
  return last ? Result::kComplete : Result::kMore;
}

// ---------------------------------------------------------------- pending

PendingFountainMessage::PendingFountainMessage(IncomingFountainMessage& incoming)
    : bodyBlocks_(new FountainBlock[4]) {
  // Decodes as far as the code words alone allow. It goes on with the generator where ParseHeader
  // stopped and uses it up, so a gathered message can be decoded this way once.
  chosenCount_ = incoming.GetChosenCount();
  for (uint32_t i = 0; i < chosenCount_; ++i) chosen_[i] = incoming.GetChosen(i);
  if (chosenCount_ == 0) return;
  head_.CreateForDecoding(chosenCount_ * 4);
  body_ = FountainBodyLayout::For(incoming.GetBodyWords());
  // The block sizes have to equal the sender's, as they decide how the symbols are drawn.
  for (uint32_t j = 0; j < body_.blocks; ++j) bodyBlocks_[j].CreateForDecoding(body_.blockWords * 4);

  KCORE::RandomMT& generator = incoming.GetGenerator();
  uint8_t solved[4][FountainBlock::kMaxSymbols];
  uint32_t solvedCount[4] = {};
  uint32_t rotating = 0;
  for (uint32_t i = 0; i < incoming.GetCodeWordCount(); ++i) {
    const IncomingFountainMessage::CodeWord& w = incoming.GetCodeWord(i);
    uint8_t indices[FountainBlock::kMaxDegree];
    if (w.head || body_.blocks == 0) {
      const uint32_t degree = head_.PickEquation(generator, indices);
      head_.AddEquation(indices, degree, w.value);
    } else {
      FountainBlock& block = bodyBlocks_[rotating];
      const uint32_t degree = block.PickEquation(generator, indices);
      // Body equations are gathered first and propagated once per block below, instead of after
      // each solved symbol.
      block.AddEquationDeferred(indices, degree, w.value, solved[rotating], &solvedCount[rotating]);
      rotating = (rotating + 1) % body_.blocks;
    }
  }
  for (uint32_t j = 0; j < body_.blocks; ++j) {
    // Stored equations had at least two unknowns, so without a solved symbol there is nothing to
    // start from.
    if (solvedCount[j]) bodyBlocks_[j].Propagate(solved[j], solvedCount[j]);
  }
}

// Rebuilds which message and word each body position stands for, using the lengths in the decoded
// head words. A length of 10 gives 15 / 4 = 3 words, so words 1 and 2 are in the body.
bool PendingFountainMessage::MapBody() {
  uint32_t position = 0;
  for (uint32_t i = 0; i < chosenCount_; ++i) {
    const uint32_t length = (head_.GetWord(i) >> 8) & 0xFF;
    const uint32_t words = (length + 2 + 3) / 4;
    for (uint32_t w = 1; w < words && position < OutgoingFountainMessage::kMaxBodyWords; ++w)
      map_[position++] = {uint8_t(i), uint8_t(w)};
  }
  // The sender laid out exactly these words, or its head words lie.
  return position == body_.words;
}

// Moves one word to whichever side lacks it, block or store. True means that something new was
// learned, which Apply counts as progress.
bool PendingFountainMessage::Exchange(FountainBlock& block, uint32_t symbol, int origin, int32_t sequence,
                                      uint32_t word, FountainSequenceStore& store) {
  const FountainSlot* slot = store.Find(origin, sequence);
  if (block.IsKnown(symbol)) {
    if (slot && slot->Knows(word)) return false;
    // The store may refuse, for instance while the message's size is unknown; that is not
    // progress, and a later pass tries again.
    return store.SetWord(origin, sequence, word, block.GetWord(symbol));
  }
  if (slot && slot->Knows(word)) {
    // A word known from elsewhere may solve further symbols in the block.
    block.SetSymbol(symbol, slot->words[word]);
    return true;
  }
  return false;
}

// Repeats passes over head and body until one brings nothing new. Each bit of progress makes a
// word known for good, so this ends. It can be called again whenever the store has gained words.
bool PendingFountainMessage::Apply(FountainSequenceStore& store) {
  if (chosenCount_ == 0) return false;
  bool changed = false;
  for (;;) {
    bool progress = false;
    for (uint32_t i = 0; i < chosenCount_; ++i) {
      const auto& c = chosen_[i];
      // Messages outside the store's window can neither give nor take words.
      if (!store.InWindow(c.origin, c.sequence)) continue;
      progress |= Exchange(head_, i, c.origin, c.sequence, 0, store);
    }
    // Done once, when all lengths are known. A mismatch shuts the body out for good, while the
    // head words are still traded.
    if (head_.IsComplete() && !mapped_) {
      mapped_ = true;
      bodyBroken_ = !MapBody();
    }
    if (mapped_ && !bodyBroken_) {
      for (uint32_t j = 0; j < body_.blocks; ++j) {
        // Where blocks overlap, a word solved by one reaches the other through the store.
        for (uint32_t x = 0; x < body_.blockWords; ++x) {
          const BodyWord& b = map_[body_.Position(j, x)];
          const auto& c = chosen_[b.chosen];
          if (!store.InWindow(c.origin, c.sequence)) continue;
          progress |= Exchange(bodyBlocks_[j], x, c.origin, c.sequence, b.word, store);
        }
      }
    }
    if (!progress) break;
    changed = true;
  }
  return changed;
}

// True when the message has nothing more to give: its messages are complete or outside the window,
// or no waiting equation could still turn a new word into others.
bool PendingFountainMessage::IsFinished(const FountainSequenceStore& store) const {
  bool allDone = true;
  for (uint32_t i = 0; i < chosenCount_ && allDone; ++i) {
    const auto& c = chosen_[i];
    allDone = !store.InWindow(c.origin, c.sequence) || store.IsComplete(c.origin, c.sequence);
  }
  if (allDone) return true;
  // Without the head the body cannot be mapped, so hope rests on the head's pending equations
  // alone.
  if (!head_.IsComplete()) return head_.GetPendingCount() == 0;
  if (bodyBroken_) return true;
  for (uint32_t j = 0; j < body_.blocks; ++j) {
    // An unfinished block with pending equations may still be solved by words that other messages
    // bring into the store.
    if (!bodyBlocks_[j].IsComplete() && bodyBlocks_[j].GetPendingCount() > 0) return false;
  }
  return true;
}

}  // namespace NETWORK
