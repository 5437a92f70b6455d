/*
 * Converts a race journal to and from one flat run of bytes: a magic tag, a version, the header
 * fields, the input frames, the tick hashes, for network races a pace section, and a closing CRC.
 * The encoder checks the journal against the limits first and then appends the fields in order;
 * the decoder verifies the CRC before it parses and reads the same fields in the same order. A
 * field added on one side must therefore be added on the other, at the same place. Network
 * journals use their own version number, and that number alone tells the decoder which optional
 * fields to expect.
 */
#include "kengine/sync/RaceJournalFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace KENGINE {

namespace {

constexpr char kMagic[4] = {'K', 'R', 'J', '1'};

// Shifting instead of copying memory fixes the byte order on any host: 0x01020304 is stored as 04
// 03 02 01, which Reader::Get32 reassembles.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Crc(const uint8_t* data, std::size_t size) {
  // zlib hands out the starting value when given a null buffer, so empty input yields that value.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    // zlib takes its length as a uInt, which can be narrower than size_t. Larger input goes
    // through in pieces of at most 1 GiB, each continuing the running checksum.
    const uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

// Reads from the file's bytes, never past them.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Get32(uint32_t* v) {
    // Since at_ never exceeds size_, this subtraction cannot wrap, whereas at_ + 4 on the left
    // could for huge values. A failed read moves nothing and leaves *v as it was.
    if (size_ - at_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= uint32_t(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Get64(uint64_t* v) {
    if (size_ - at_ < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= uint64_t(data_[at_ + i]) << (8 * i);
    at_ += 8;
    return true;
  }
  // Null means too few bytes are left. Taking zero bytes still returns a non-null pointer, which
  // lets the decoder tell an empty event name from a truncated one.
  const uint8_t* Take(std::size_t n) {
    if (size_ - at_ < n) return nullptr;
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }
  std::size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = "the race journal " + reason;
  return false;
}

}  // namespace

// A refused journal gives an empty vector and a reason in error, if error is given. A successful
// result is never empty, because it holds at least the magic tag.
std::vector<uint8_t> EncodeRaceJournal(const RaceJournal& journal, std::string* error) {
  std::vector<uint8_t> out;
  if (journal.event.size() > RaceJournal::kMaxEventBytes || journal.frames.size() > RaceJournal::kMaxFrames ||
      journal.tickHashes.size() > RaceJournal::kMaxHashes) {
    Fail(error, "is larger than a journal file may be");
    return out;
  }
  const bool network = journal.IsNetwork();
  // localPlayer is a zero-based index, so with 2 players only 0 and 1 pass.
  if (network && (journal.players < 2 || journal.players > RaceJournal::kMaxPlayers ||
                  journal.localPlayer >= journal.players || journal.pace.size() > RaceJournal::kMaxHashes ||
                  journal.paceStartPhaseUs >= RaceJournal::kMaxFrameUs)) {
    Fail(error, "has players or a pace that do not fit a journal file");
    return out;
  }
  // Server ticks may repeat from one application frame to the next but not fall: 3, 3, 5 passes
  // and 3, 2 does not. Starting from 0 lets any first value through.
  uint32_t lastTicks = 0;
  for (const RaceJournal::PaceFrame& frame : journal.pace) {
    if (frame.frameUs > RaceJournal::kMaxFrameUs || frame.serverTicks < lastTicks) {
      Fail(error, "has a pace that does not fit a journal file");
      return out;
    }
    lastTicks = frame.serverTicks;
  }
  uint32_t lastFrame = 0;
  for (const RaceJournal::Frame& frame : journal.frames) {
    // The byte count is the bit count rounded up, so 13 bits need exactly 2 bytes and 0 bits need
    // none. The file stores just the bit count, and a differing byte vector would shift whatever
    // follows it. Frame numbers may repeat, as several players can have input for one frame.
    if (frame.bits > RaceJournal::kMaxFrameBits || frame.bytes.size() != (frame.bits + 7) / 8 ||
        (network && (frame.player >= journal.players || frame.frame < lastFrame))) {
      Fail(error, "has a frame that does not fit a journal file");
      return out;
    }
    lastFrame = frame.frame;
  }
  // Sized up front: one allocation, and GCC's overflow check no longer
  // reasons about the empty vector's first insert.
  std::size_t size = 4 * 8 + journal.event.size() + journal.tickHashes.size() * 8 + 4;
  for (const RaceJournal::Frame& frame : journal.frames) size += 4 + frame.bytes.size() + (network ? 8 : 0);
  if (network) size += 8 + 16 + journal.pace.size() * 8;
  out.reserve(size);
  out.assign(kMagic, kMagic + 4);
  Put32(out, network ? RaceJournal::kNetworkVersion : RaceJournal::kVersion);
  Put32(out, journal.seed);
  Put32(out, static_cast<uint32_t>(journal.laps));
  Put32(out, static_cast<uint32_t>(journal.cars));
  Put32(out, static_cast<uint32_t>(journal.event.size()));
  out.insert(out.end(), journal.event.begin(), journal.event.end());
  Put32(out, journal.ticksPerFrame);
  if (network) {
    Put32(out, journal.players);
    Put32(out, journal.localPlayer);
  }
  Put32(out, static_cast<uint32_t>(journal.frames.size()));
  for (const RaceJournal::Frame& frame : journal.frames) {
    // Each network frame is preceded by its frame number and player, which makes its fixed part 12
    // bytes instead of 4.
    if (network) {
      Put32(out, frame.frame);
      Put32(out, frame.player);
    }
    Put32(out, frame.bits);
    out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
  }
  Put32(out, static_cast<uint32_t>(journal.tickHashes.size()));
  for (uint64_t hash : journal.tickHashes) Put64(out, hash);
  if (network) {
    Put32(out, journal.paceStartPhaseUs);
    Put32(out, journal.paceSyncTimeMs);
    Put32(out, journal.paceSyncBaseMs);
    Put32(out, static_cast<uint32_t>(journal.pace.size()));
    for (const RaceJournal::PaceFrame& frame : journal.pace) {
      Put32(out, frame.frameUs);
      Put32(out, frame.serverTicks);
    }
  }
  // The checksum covers everything written so far, the magic tag included, so it has to be
  // appended last.
  Put32(out, Crc(out.data(), out.size()));
  return out;
}

// Parses into a local journal and moves it to *journal after the last check, so a failure leaves
// the caller's object untouched. error may be null; journal must not be.
bool DecodeRaceJournal(const uint8_t* data, std::size_t size, RaceJournal* journal, std::string* error) {
  if (!data || size < 8 || std::memcmp(data, kMagic, 4) != 0) return Fail(error, "is no race journal file");
  if (size < 12) return Fail(error, "is cut short");
  uint32_t stored = 0;
  // The stored checksum is the last four bytes, in the order Put32 wrote them. It is compared
  // before the version or any length is looked at.
  for (int i = 0; i < 4; ++i) stored |= uint32_t(data[size - 4 + i]) << (8 * i);
  if (Crc(data, size - 4) != stored) return Fail(error, "is damaged (its checksum does not match)");

  // The reader sees neither the 4 magic bytes nor the 4 checksum bytes, hence size - 8; a 12-byte
  // file leaves it just the version.
  Reader in(data + 4, size - 8);
  RaceJournal read;
  uint32_t version = 0, laps = 0, cars = 0, eventBytes = 0, count = 0;
  if (!in.Get32(&version)) return Fail(error, "is cut short");
  if (version != RaceJournal::kVersion && version != RaceJournal::kNetworkVersion)
    return Fail(error, "has version " + std::to_string(version) + "; this program reads versions 1 and 2");
  const bool network = version == RaceJournal::kNetworkVersion;
  if (!in.Get32(&read.seed) || !in.Get32(&laps) || !in.Get32(&cars) || !in.Get32(&eventBytes))
    return Fail(error, "is cut short");
  // Undoes the encoder's cast, so a negative count survives the trip: -1 is stored as 0xFFFFFFFF
  // and comes back as -1.
  read.laps = static_cast<int32_t>(laps);
  read.cars = static_cast<int32_t>(cars);
  if (eventBytes > RaceJournal::kMaxEventBytes) return Fail(error, "names an event longer than 256 bytes");
  const uint8_t* event = in.Take(eventBytes);
  if (!event) return Fail(error, "is cut short");
  read.event.assign(reinterpret_cast<const char*>(event), eventBytes);
  if (!in.Get32(&read.ticksPerFrame)) return Fail(error, "is cut short");
  if (read.ticksPerFrame == 0 || read.ticksPerFrame > 64) return Fail(error, "has no usable frame length");
  if (network) {
    if (!in.Get32(&read.players) || !in.Get32(&read.localPlayer)) return Fail(error, "is cut short");
    if (read.players < 2 || read.players > RaceJournal::kMaxPlayers || read.localPlayer >= read.players)
      return Fail(error, "names " + std::to_string(read.players) + " players and player " +
                             std::to_string(read.localPlayer) + " as this machine's");
  }
  if (!in.Get32(&count)) return Fail(error, "is cut short");
  if (count > RaceJournal::kMaxFrames) return Fail(error, "holds more frames than a journal may");
  // Every frame takes at least its 4-byte length: a count the bytes cannot
  // hold is refused before anything is reserved for it.
  if (count > in.Left() / (network ? 12 : 4)) return Fail(error, "is cut short");
  // The bound above uses the fixed part of a frame: with 100 bytes left, a network journal may
  // claim at most 8 frames (100 / 12).
  read.frames.resize(count);
  for (uint32_t f = 0; f < count; ++f) {
    RaceJournal::Frame& frame = read.frames[f];
    if (network) {
      if (!in.Get32(&frame.frame) || !in.Get32(&frame.player)) return Fail(error, "is cut short");
      if (frame.player >= read.players || (f > 0 && frame.frame < read.frames[f - 1].frame))
        return Fail(error, "has frame " + std::to_string(f) + " of no player or out of order");
    }
    if (!in.Get32(&frame.bits)) return Fail(error, "is cut short");
    // Has to come before the rounding below: a bit count of 0xFFFFFFF9 plus 7 would wrap to 0 and
    // ask for no bytes.
    if (frame.bits > RaceJournal::kMaxFrameBits)
      return Fail(error, "has frame " + std::to_string(f) + " longer than a frame may be");
    const uint32_t bytes = (frame.bits + 7) / 8;
    const uint8_t* p = in.Take(bytes);
    if (!p) return Fail(error, "is cut short (in frame " + std::to_string(f) + ")");
    frame.bytes.assign(p, p + bytes);
  }
  if (!in.Get32(&count)) return Fail(error, "is cut short");
  if (count > RaceJournal::kMaxHashes) return Fail(error, "holds more tick hashes than a journal may");
  if (count > in.Left() / 8) return Fail(error, "is cut short (in its tick hashes)");
  read.tickHashes.resize(count);
  // The results need no check, since count was held to the number of whole 8-byte values left.
  for (uint64_t& hash : read.tickHashes) in.Get64(&hash);
  if (network) {
    if (!in.Get32(&read.paceStartPhaseUs) || !in.Get32(&read.paceSyncTimeMs) || !in.Get32(&read.paceSyncBaseMs) ||
        !in.Get32(&count))
      return Fail(error, "is cut short");
    // The starting phase must lie below kMaxFrameUs, while a single frame's duration may equal it.
    if (read.paceStartPhaseUs >= RaceJournal::kMaxFrameUs) return Fail(error, "has a pace starting past a tick");
    if (count > RaceJournal::kMaxHashes) return Fail(error, "holds a longer pace than a journal may");
    if (count > in.Left() / 8) return Fail(error, "is cut short (in its pace)");
    read.pace.resize(count);
    for (uint32_t f = 0; f < count; ++f) {
      RaceJournal::PaceFrame& frame = read.pace[f];
      // Both reads are covered by the check on count above, at 8 bytes per entry.
      in.Get32(&frame.frameUs);
      in.Get32(&frame.serverTicks);
      if (frame.frameUs > RaceJournal::kMaxFrameUs)
        return Fail(error, "has application frame " + std::to_string(f) + " longer than a frame may be");
      if (f > 0 && frame.serverTicks < read.pace[f - 1].serverTicks) return Fail(error, "has a pace out of order");
    }
  }
  // Leftover bytes mean the counts and the contents disagree even though the checksum matched.
  if (in.Left() != 0) return Fail(error, "has bytes after its end");
  *journal = std::move(read);
  return true;
}

}  // namespace KENGINE
