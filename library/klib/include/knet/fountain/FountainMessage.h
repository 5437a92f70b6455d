#pragma once
// Fountain messages: how one machine brings a peer up to date on the numbered
// message streams of every machine of a match (origins). A message starts with
// a header telling the target what the sender holds of every origin (16-bit
// starts, then one status per sequence coded by the five-symbol arithmetic
// coder), then up to 255 code words of two code blocks: a head block of the
// first words of up to 32 offered sequences, and body blocks of their other
// words. The receiver rebuilds the blocks from the same seeded draws, solves
// them with what code words it got and what it already holds, and writes the
// solved words into its sequence store. docs/fountain-code.md gives the
// format.
//
// Everything received is outside input: a packet of the wrong kind, a length
// past its bytes, a header that runs past its bits, a status list longer than
// a sender can write or a body count that does not match the offered
// sequences is refused and changes nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/net/BitStream.h"
#include "kcore/net/SymbolCompressor.h"
#include "knet/fountain/FountainBlock.h"

namespace NETWORK {

constexpr int kFountainMaxOrigins = 12;
constexpr int32_t kFountainWindow = 384;

// Packet kinds, by the alternate-kind flag (clear, set).
constexpr uint8_t kFountainPlainCopy[2] = {0x43, 0x44};
constexpr uint8_t kFountainLast[2] = {0x45, 0x46};
constexpr uint8_t kFountainMore[2] = {0x47, 0x48};

// The coder model of the statuses: five symbols of weights 5, 1, 1, 1, 1.
void SetUpFountainCoder(KCORE::SymbolCompressor& coder);

// What one machine holds of every origin's stream: the newest sequence held
// with every one before it (-1: none), and which of the next 384 it holds.
class FountainHoldings {
 public:
  FountainHoldings() { Reset(); }
  void Reset();
  // False (nothing marked) for a sequence past the window or origin.
  bool Mark(int origin, int32_t sequence);
  bool Holds(int origin, int32_t sequence) const;
  // Everything up to the sequence is held.
  void HoldThrough(int origin, int32_t sequence);
  int32_t Contiguous(int origin) const { return base_[origin]; }
  // The newest sequence held: the contiguous one plus the highest bit among
  // the first 352 of the window, or the contiguous one.
  int32_t Highest(int origin) const;

 private:
  static constexpr int kWords = kFountainWindow / 32;
  void Shift(int origin, uint32_t run);
  int32_t base_[kFountainMaxOrigins];
  uint32_t map_[kFountainMaxOrigins][kWords];
};

// One stored message (kind, length byte, payload) as little-endian words,
// filled whole or word by word.
struct FountainSlot {
  static constexpr uint32_t kMaxWords = 65;  // 257 bytes
  uint16_t size = 0;                         // length byte + 2; 0 while unknown
  bool used = false;
  uint32_t known[3] = {0, 0, 0};
  uint32_t words[kMaxWords] = {};

  uint32_t WordCount() const { return (uint32_t(size) + 3) / 4; }
  bool Knows(uint32_t word) const { return word < 96 && ((known[word >> 5] >> (word & 31)) & 1); }
  bool IsComplete() const;
};

// The messages of every origin from each origin's base on: at most 384, held
// until the owner releases them.
class FountainSequenceStore {
 public:
  void Reset(int origins);
  int GetOrigins() const { return origins_; }
  int32_t GetBase(int origin) const { return base_[origin]; }
  bool InWindow(int origin, int32_t sequence) const {
    return origin >= 0 && origin < origins_ && sequence >= base_[origin] &&
           int64_t(sequence) - base_[origin] < kFountainWindow;
  }
  FountainSlot* Find(int origin, int32_t sequence);
  const FountainSlot* Find(int origin, int32_t sequence) const;
  bool IsComplete(int origin, int32_t sequence) const;
  // A whole message (kind, length byte, payload); false outside the window
  // or when it was complete already.
  bool StoreMessage(int origin, int32_t sequence, const uint8_t* message);
  // One word; the first word also gives the size. False when it adds nothing.
  bool SetWord(int origin, int32_t sequence, uint32_t word, uint32_t value);
  // The complete message's bytes; its size, or 0.
  uint32_t CopyMessage(int origin, int32_t sequence, uint8_t* out) const;
  // Frees every slot below the sequence.
  void ReleaseBelow(int origin, int32_t sequence);
  // Sequences completed since the last call, in completion order.
  std::vector<std::pair<int, int32_t>> TakeCompleted();

 private:
  FountainSlot* Slot(int origin, int32_t sequence);
  void NoteIfComplete(int origin, int32_t sequence, const FountainSlot& slot, bool wasComplete);

  int origins_ = 0;
  int32_t base_[kFountainMaxOrigins] = {};
  std::vector<FountainSlot> slots_;
  std::vector<std::pair<int, int32_t>> completed_;
};

// What Build and ReceivePacket work on: the peers' holdings as this machine
// knows them (its own exact), its store, and the status coder.
struct FountainView {
  int peerCount = 0;
  int own = 0;
  FountainHoldings* holdings = nullptr;  // one per peer
  FountainSequenceStore* store = nullptr;
  KCORE::SymbolCompressor* coder = nullptr;
};

// The message generator's seed: ((sender * 4096 | target) * 4096 | number)
// * 134456 in 32-bit arithmetic.
uint32_t FountainSeed(int sender, int target, uint32_t messageNumber);

// The layout of the body words over the body blocks.
struct FountainBodyLayout {
  uint32_t words = 0;       // c
  uint32_t blocks = 0;      // 0, 1 or k = ceil(c / 32)
  uint32_t blockWords = 0;  // m
  uint32_t stride = 0;      // g = floor(m / 2)
  static FountainBodyLayout For(uint32_t c);
  // Body position of word x of block j.
  uint32_t Position(uint32_t block, uint32_t x) const;
  uint32_t TotalBlockWords() const { return blocks * blockWords; }
  // r: head words and body block words over head words, 1 to 100.
  static uint32_t Period(uint32_t headWords, uint32_t totalBlockWords);
};

class OutgoingFountainMessage {
 public:
  static constexpr uint32_t kPayloadBytes = 253;
  static constexpr uint32_t kPayloadBits = kPayloadBytes * 8;
  static constexpr uint32_t kMaxOffers = 384;
  static constexpr uint32_t kOffersPerOrigin = 4;
  static constexpr uint32_t kPlainPerOrigin = 32;
  static constexpr uint32_t kMaxChosen = 32;
  static constexpr uint32_t kMaxBodyWords = 128;
  static constexpr uint32_t kMaxCodeWords = 255;
  static constexpr int32_t kRange = 32;

  OutgoingFountainMessage();
  // The header and the blocks for the target. releaseMark: the newest own
  // sequence the target may be offered.
  void Build(const FountainView& view, int target, uint32_t messageNumber, int32_t releaseMark);
  // Fixes the number of code words for a budget in bytes; returns the bytes
  // the message will take.
  uint32_t PlanCodeWords(uint32_t budget);
  // The next packet ([kind][length][payload]) valid until the next call, or
  // null when the message is finished.
  const uint8_t* NextPacket(bool alternate);
  // A plain copy of an offered sequence for room left in a datagram:
  // [kind][L + 6][sequence, 32 bits little-endian][origin][message kind][L
  // payload bytes]; null when none fits.
  const uint8_t* NextPlainCopy(const FountainView& view, uint32_t budget, bool alternate);
  void Release();

  uint32_t GetOfferCount() const { return offerCount_; }
  uint32_t GetChosenCount() const { return chosen_; }
  uint32_t GetBodyWordCount() const { return body_.words; }
  uint32_t GetPlannedCodeWords() const { return planned_; }
  uint32_t GetHeaderBits() const { return headerBitsWritten_; }

 private:
  struct Offer {
    int32_t sequence;
    uint8_t origin;
  };
  struct PlainEntry {
    int32_t sequence;
    uint8_t origin;
    uint8_t index;
  };

  KCORE::RandomMT generator_;
  KCORE::RandomMT shuffle_;
  Offer offers_[kMaxOffers];
  uint32_t offerCount_ = 0;
  PlainEntry plain_[kMaxOffers];
  uint32_t plainCount_ = 0;
  uint8_t packet_[2 + kPayloadBytes] = {};
  uint8_t plainPacket_[2 + kPayloadBytes + 4] = {};
  KCORE::BitStream stream_;
  uint32_t headerBits_ = 0;
  uint32_t headerBitsWritten_ = 0;
  uint32_t planned_ = 0;
  uint32_t remaining_ = 0;
  uint32_t bodyIndex_ = 0;
  uint32_t carry_ = 0;
  uint32_t carryBits_ = 0;
  uint32_t chosen_ = 0;
  uint32_t period_ = 1;
  bool hasHead_ = false;
  FountainBodyLayout body_;
  FountainBlock head_;
  std::unique_ptr<FountainBlock[]> bodyBlocks_;
};

class IncomingFountainMessage {
 public:
  static constexpr uint32_t kMaxCodeWords = 256;
  enum class Result { kMore, kComplete, kRefused };

  struct Chosen {
    int32_t sequence;
    uint8_t origin;
  };
  struct CodeWord {
    uint32_t value;
    bool head;
  };

  // One packet ([kind][length][payload]) of `size` bytes from the sender;
  // the first packet's header updates what the view says the sender holds.
  // A refused packet drops the message gathered so far.
  Result ReceivePacket(const uint8_t* packet, uint32_t size, int sender, uint32_t messageNumber,
                       const FountainView& view);
  void Clear();

  bool HasHeader() const { return headerParsed_; }
  uint32_t GetChosenCount() const { return chosenCount_; }
  const Chosen& GetChosen(uint32_t i) const { return chosen_[i]; }
  uint32_t GetBodyWords() const { return bodyWords_; }
  uint32_t GetCodeWordCount() const { return codeWordCount_; }
  const CodeWord& GetCodeWord(uint32_t i) const { return codeWords_[i]; }
  KCORE::RandomMT& GetGenerator() { return generator_; }
  int GetSender() const { return sender_; }

 private:
  Result Refuse();
  bool ParseHeader(KCORE::BitStream& stream, const uint8_t* bytes, uint32_t bits, int sender, uint32_t messageNumber,
                   const FountainView& view);
  void TakeWord(uint32_t value);

  KCORE::RandomMT generator_;
  bool headerParsed_ = false;
  int sender_ = -1;
  uint32_t number_ = 0;
  Chosen chosen_[OutgoingFountainMessage::kMaxChosen] = {};
  uint32_t chosenCount_ = 0;
  uint32_t bodyWords_ = 0;
  uint32_t period_ = 1;
  uint32_t countdown_ = 0;
  CodeWord codeWords_[kMaxCodeWords] = {};
  uint32_t codeWordCount_ = 0;
  uint32_t carry_ = 0;
  uint32_t missingBits_ = 0;
};

// A received message being solved: its blocks, fed the code words, exchange
// words with the sequence store until neither can teach the other more.
class PendingFountainMessage {
 public:
  explicit PendingFountainMessage(IncomingFountainMessage& incoming);
  // Moves words both ways between the blocks and the store; true when
  // anything changed.
  bool Apply(FountainSequenceStore& store);
  // Nothing more can come of it: every offered sequence is complete (or
  // gone from the store), or no block can solve anything further.
  bool IsFinished(const FountainSequenceStore& store) const;

 private:
  struct BodyWord {
    uint8_t chosen;
    uint8_t word;
  };
  bool MapBody();
  bool Exchange(FountainBlock& block, uint32_t symbol, int origin, int32_t sequence, uint32_t word,
                FountainSequenceStore& store);

  IncomingFountainMessage::Chosen chosen_[OutgoingFountainMessage::kMaxChosen] = {};
  uint32_t chosenCount_ = 0;
  FountainBodyLayout body_;
  FountainBlock head_;
  std::unique_ptr<FountainBlock[]> bodyBlocks_;
  BodyWord map_[OutgoingFountainMessage::kMaxBodyWords] = {};
  bool mapped_ = false;
  bool bodyBroken_ = false;
};

}  // namespace NETWORK
