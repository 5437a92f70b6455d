/*
 * Reads and writes sound banks, and evaluates the curves stored in them. A bank is a header
 * followed by tagged chunks, each holding one table of records; numbers are little-endian.
 * ReadBank checks the header, walks the chunks and gives each one its own BankCursor, from which
 * ReadBankChunk fills the matching table of BankData. WriteBank produces the same layout and reads
 * its own output back before it reports success. A refused bank leaves no partial data with the
 * caller.
 */
#include "platform/sound/SoundBank.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace PLATFORM {
namespace SOUND {

namespace {

// Puts the first letter in the lowest byte, so that a tag written as a little-endian number shows
// its letters in order in the file: "PARM" is 0x4D524150.
constexpr uint32_t BankTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) | (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24);
}
constexpr uint32_t kBankTagParameters = BankTag('P', 'A', 'R', 'M');
constexpr uint32_t kBankTagGroups = BankTag('G', 'R', 'U', 'P');
constexpr uint32_t kBankTagBuses = BankTag('B', 'U', 'S', ' ');
constexpr uint32_t kBankTagSounds = BankTag('S', 'O', 'N', 'D');
constexpr uint32_t kBankTagEvents = BankTag('E', 'V', 'N', 'T');
constexpr uint32_t kBankTagMedia = BankTag('M', 'D', 'I', 'A');
constexpr uint32_t kBankTagEffects = BankTag('E', 'F', 'C', 'T');
constexpr uint32_t kBankTagSources = BankTag('S', 'R', 'C', 'E');
// Both the size of the tag table in ReadBank and the most chunks a bank may have, since none may
// repeat. A new kind has to be added to both tables and to the switch in ReadBankChunk.
constexpr uint32_t kBankChunkKinds = 8;

// Reads little-endian values from a window of bytes, remembering the first
// overrun; every read after it yields zeros.
class BankCursor {
 public:
  BankCursor(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool U32(uint32_t* v) {
    // pos_ never passes size_, so the unsigned subtraction cannot wrap.
    if (size_ - pos_ < 4 || failed_) {
      failed_ = true;
      *v = 0;
      return false;
    }
    const uint8_t* p = data_ + pos_;
    *v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
    pos_ += 4;
    return true;
  }
  bool F32(float* v) {
    uint32_t bits = 0;
    bool ok = U32(&bits);
    // Copies the bit pattern; after an overrun the bits are zero and the value is 0.0.
    std::memcpy(v, &bits, 4);
    return ok;
  }
  // A count of records of at least `minRecordSize` bytes each that must fit
  // in what is left, and below the record bound.
  bool Count(uint32_t* n, std::size_t minRecordSize) {
    if (!U32(n)) return false;
    // Checked before the caller resizes a vector, so a false count cannot ask for more records
    // than the bytes could hold: 1000 records of 16 bytes need 16000 bytes left. The product is
    // taken in 64 bits so that it does not wrap.
    if (*n > kBankMaxRecords || static_cast<uint64_t>(*n) * minRecordSize > Remaining()) {
      failed_ = true;
      return false;
    }
    return true;
  }
  std::size_t Remaining() const { return size_ - pos_; }
  std::size_t Position() const { return pos_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Appends little-endian values to a vector it does not own, which must outlive it.
class BankWriter {
 public:
  explicit BankWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  // Overwrites four bytes already written, for sizes that are known only afterwards.
  void Patch(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::size_t Size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

bool BankFinite(float v) { return std::isfinite(v); }

// A null name is shown as empty, and text beyond the buffer is cut off.
std::string BankMessage(const char* name, const char* what, std::size_t offset) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "sound bank \"%s\" refused: %s (at byte %zu)", name ? name : "", what, offset);
  return buffer;
}

// Reads one curve: parameter, target, point count, then the points. Refuses an empty curve, values
// that are not finite and x values that do not rise.
bool ReadBankCurve(BankCursor& c, BankCurve& curve) {
  uint32_t target = 0, n = 0;
  c.U32(&curve.parameter);
  c.U32(&target);
  if (c.Failed() || target > 1) return false;
  curve.target = static_cast<CurveTarget>(target);
  if (!c.Count(&n, 8) || n == 0 || n > kBankMaxCurvePoints) return false;
  curve.points.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    c.F32(&curve.points[i].x);
    c.F32(&curve.points[i].y);
    if (!BankFinite(curve.points[i].x) || !BankFinite(curve.points[i].y)) return false;
    // Equal x values are refused too, because EvaluateCurve divides by the distance between
    // neighbours.
    if (i > 0 && !(curve.points[i].x > curve.points[i - 1].x)) return false;
  }
  return !c.Failed();
}

// Fills the table that belongs to the tag. On a bad value it returns false with what naming the
// cause. Reads are mostly not checked one by one: past the end they yield zeros and set the
// cursor's failure flag, which ReadBank tests afterwards. The sizes given to Count are a record's
// fixed part, its inner count included, so changing a record means changing that number and
// WriteBank as well.
bool ReadBankChunk(uint32_t tag, BankCursor& c, BankData& out, const char** what) {
  uint32_t n = 0;
  switch (tag) {
    case kBankTagParameters:
      // Four fields of 4 bytes each.
      if (!c.Count(&n, 16)) return (*what = "parameter count"), false;
      out.parameters.resize(n);
      for (auto& p : out.parameters) {
        c.U32(&p.id);
        c.F32(&p.defaultValue);
        c.F32(&p.minValue);
        c.F32(&p.maxValue);
        // NaN has to be ruled out first, as a comparison with it is false and would let the range
        // pass.
        if (!BankFinite(p.defaultValue) || !BankFinite(p.minValue) || !BankFinite(p.maxValue) ||
            p.minValue > p.maxValue)
          return (*what = "parameter range"), false;
      }
      return true;
    case kBankTagGroups:
      if (!c.Count(&n, 16)) return (*what = "group count"), false;
      out.groups.resize(n);
      for (auto& g : out.groups) {
        uint32_t kind = 0, m = 0;
        c.U32(&g.id);
        c.U32(&kind);
        c.U32(&g.defaultState);
        // Checked before the cast, so that the enum holds no value outside its range.
        if (kind > 1) return (*what = "group kind"), false;
        g.kind = static_cast<GroupKind>(kind);
        // The outer count allowed for groups without states. Each list of states is checked
        // against what is left at that point.
        if (!c.Count(&m, 4)) return (*what = "group state count"), false;
        g.states.resize(m);
        for (auto& s : g.states) c.U32(&s);
      }
      return true;
    case kBankTagBuses:
      if (!c.Count(&n, 20)) return (*what = "bus count"), false;
      out.buses.resize(n);
      for (auto& b : out.buses) {
        uint32_t m = 0;
        c.U32(&b.id);
        c.U32(&b.parent);
        c.U32(&b.volumeParameter);
        c.F32(&b.gain);
        if (!BankFinite(b.gain) || b.gain < 0.0f) return (*what = "bus gain"), false;
        if (!c.Count(&m, 12)) return (*what = "bus state count"), false;
        b.stateGains.resize(m);
        for (auto& s : b.stateGains) {
          c.U32(&s.stateGroup);
          c.U32(&s.state);
          c.F32(&s.gain);
          if (!BankFinite(s.gain) || s.gain < 0.0f) return (*what = "bus state gain"), false;
        }
      }
      return true;
    case kBankTagSounds:
      // Ten fields and the curve count, 4 bytes each.
      if (!c.Count(&n, 44)) return (*what = "sound count"), false;
      out.sounds.resize(n);
      for (auto& s : out.sounds) {
        uint32_t m = 0;
        c.U32(&s.id);
        c.U32(&s.media);
        c.U32(&s.bus);
        c.U32(&s.flags);
        c.F32(&s.gain);
        c.F32(&s.pitch);
        c.F32(&s.referenceDistance);
        c.F32(&s.maxDistance);
        c.U32(&s.switchGroup);
        c.U32(&s.switchState);
        // A flag bit not in Known is refused, not ignored.
        if ((s.flags & ~SoundFlags::Known) != 0) return (*what = "sound flags"), false;
        // Pitch and reference distance must be above zero, while gain may be zero. The maximum
        // distance may equal the reference distance but not lie below it.
        if (!BankFinite(s.gain) || s.gain < 0.0f || !BankFinite(s.pitch) || s.pitch <= 0.0f ||
            !BankFinite(s.referenceDistance) || s.referenceDistance <= 0.0f || !BankFinite(s.maxDistance) ||
            s.maxDistance < s.referenceDistance)
          return (*what = "sound values"), false;
        // A curve takes at least 12 bytes: parameter, target and point count.
        if (!c.Count(&m, 12)) return (*what = "curve count"), false;
        s.curves.resize(m);
        for (auto& curve : s.curves) {
          if (!ReadBankCurve(c, curve)) return (*what = "curve"), false;
        }
      }
      return true;
    case kBankTagEvents:
      if (!c.Count(&n, 8)) return (*what = "event count"), false;
      out.events.resize(n);
      for (auto& e : out.events) {
        uint32_t m = 0;
        c.U32(&e.id);
        if (!c.Count(&m, 12)) return (*what = "action count"), false;
        e.actions.resize(m);
        for (auto& a : e.actions) {
          uint32_t type = 0;
          c.U32(&type);
          c.U32(&a.target);
          c.U32(&a.value);
          // Unlike the other kinds, action types start at 1, so a zero is refused.
          if (type < 1 || type > 5) return (*what = "action kind"), false;
          a.type = static_cast<ActionType>(type);
        }
      }
      return true;
    case kBankTagMedia:
      if (!c.Count(&n, 4)) return (*what = "media count"), false;
      out.media.resize(n);
      for (auto& m : out.media) c.U32(&m);
      return true;
    case kBankTagEffects:
      // Five fields and the parameter count, 4 bytes each.
      if (!c.Count(&n, 24)) return (*what = "effect count"), false;
      out.effects.resize(n);
      for (auto& e : out.effects) {
        uint32_t kind = 0, m = 0;
        c.U32(&kind);
        c.U32(&e.owner);
        c.U32(&e.company);
        c.U32(&e.plugin);
        c.U32(&e.levelParameter);
        if (kind > 1) return (*what = "effect owner kind"), false;
        e.ownerKind = static_cast<EffectOwner>(kind);
        // The inner list has a bound of its own, on top of the check against the bytes left.
        if (!c.Count(&m, 8) || m > kBankMaxEffectParameters) return (*what = "effect parameter count"), false;
        e.parameters.resize(m);
        for (auto& p : e.parameters) {
          c.U32(&p.name);
          c.F32(&p.value);
          if (!BankFinite(p.value)) return (*what = "effect parameter value"), false;
        }
      }
      return true;
    case kBankTagSources:
      if (!c.Count(&n, 16)) return (*what = "source count"), false;
      out.sources.resize(n);
      for (auto& s : out.sources) {
        uint32_t m = 0;
        c.U32(&s.sound);
        c.U32(&s.company);
        c.U32(&s.plugin);
        if (!c.Count(&m, 8) || m > kBankMaxEffectParameters) return (*what = "source parameter count"), false;
        s.parameters.resize(m);
        for (auto& p : s.parameters) {
          c.U32(&p.name);
          c.F32(&p.value);
          if (!BankFinite(p.value)) return (*what = "source parameter value"), false;
        }
      }
      return true;
    // ReadBank has already refused tags missing from its table, so this catches one that is in the
    // table but not in the switch.
    default:
      *what = "unknown chunk";
      return false;
  }
}

}  // namespace

// Interpolates linearly between neighbouring points and holds the end values outside them. With
// points (0, 1) and (10, 0), x = 2.5 gives t = 0.25 and a result of 0.75. A curve without points
// gives 1. The points must be sorted by x, which ReadBankCurve ensures.
float EvaluateCurve(const BankCurve& curve, float x) {
  const auto& p = curve.points;
  if (p.empty()) return 1.0f;
  if (!(x > p.front().x)) return p.front().y;  // also a NaN parameter
  if (x >= p.back().x) return p.back().y;
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (x <= p[i].x) {
      float t = (x - p[i - 1].x) / (p[i].x - p[i - 1].x);
      return p[i - 1].y + (p[i].y - p[i - 1].y) * t;
    }
  }
  return p.back().y;
}

// Returns true with the whole bank in out, or false with out empty and a message in error, if
// given. Chunks may come in any order, and a table whose chunk is absent stays empty.
bool ReadBank(const void* bytes, std::size_t size, const char* name, BankData& out, std::string* error) {
  out = BankData{};
  auto fail = [&](const char* what, std::size_t at) {
    if (error) *error = BankMessage(name, what, at);
    // The tables read so far are dropped, so a caller cannot use half a bank.
    out = BankData{};
    return false;
  };
  if (bytes == nullptr || size < kBankHeaderSize) return fail("shorter than its header", 0);
  const auto* data = static_cast<const uint8_t*>(bytes);
  if (std::memcmp(data, "KSBK", 4) != 0) return fail("not a sound bank", 0);
  // Starts behind the four letters. Offsets in the messages count from the start of the file:
  // version at 4, bank id at 8, file size at 12 and chunk count at 16.
  BankCursor header(data + 4, size - 4);
  uint32_t version = 0, fileSize = 0, chunkCount = 0;
  header.U32(&version);
  header.U32(&out.bankId);
  header.U32(&fileSize);
  header.U32(&chunkCount);
  if (version != kBankVersion) return fail("unknown version", 4);
  // Finds a file that was cut short or extended before its chunks are looked at.
  if (fileSize != size) return fail("file size does not match its header", 12);
  if (chunkCount > kBankChunkKinds) return fail("too many chunks", 16);
  std::size_t pos = kBankHeaderSize;
  uint32_t seen = 0;
  for (uint32_t i = 0; i < chunkCount; ++i) {
    if (size - pos < 8) return fail("chunk header past the end", pos);
    BankCursor head(data + pos, 8);
    uint32_t tag = 0, chunkSize = 0;
    head.U32(&tag);
    head.U32(&chunkSize);
    pos += 8;
    // Comparing with what is left avoids adding to pos, which could overflow. The offset reported
    // is that of the size field, 4 bytes back.
    if (chunkSize > size - pos) return fail("chunk size past the end", pos - 4);
    // The position in this table only chooses the bit in seen; it sets no order for the file.
    static const uint32_t kBankTags[kBankChunkKinds] = {kBankTagParameters, kBankTagGroups, kBankTagBuses,
                                                        kBankTagSounds,     kBankTagEvents, kBankTagMedia,
                                                        kBankTagEffects,    kBankTagSources};
    uint32_t bit = 0;
    for (uint32_t t = 0; t < kBankChunkKinds; ++t) {
      if (kBankTags[t] == tag) bit = 1u << t;
    }
    if (bit == 0) return fail("unknown chunk", pos - 8);
    // A second chunk of a kind would replace the records of the first.
    if ((seen & bit) != 0) return fail("repeated chunk", pos - 8);
    seen |= bit;
    // The cursor covers this chunk alone, so a wrong count cannot read into the next one.
    BankCursor c(data + pos, chunkSize);
    // Stands when the cursor ran out but ReadBankChunk named no cause.
    const char* what = "truncated chunk";
    if (!ReadBankChunk(tag, c, out, &what) || c.Failed()) return fail(what, pos + c.Position());
    // Leftover bytes mean that the counts and the chunk size disagree.
    if (c.Remaining() != 0) return fail("chunk longer than its records", pos + c.Position());
    pos += chunkSize;
  }
  if (pos != size) return fail("bytes after the last chunk", pos);
  return true;
}

// Writes the bank into out, replacing what was there. A table that is too large fails before out
// is touched; a later failure leaves out empty.
bool WriteBank(const BankData& bank, std::vector<uint8_t>& out, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  const std::size_t tables[] = {bank.parameters.size(), bank.groups.size(), bank.buses.size(),
                                bank.sounds.size(),     bank.events.size(), bank.media.size(),
                                bank.effects.size(), bank.sources.size()};
  // Comes before writing, so the casts of these sizes to 32 bits lose nothing.
  for (std::size_t n : tables) {
    if (n > kBankMaxRecords) return fail("a table has more records than a bank may hold");
  }
  out.clear();
  BankWriter w(out);
  // Byte by byte: GCC 12 at -O3 takes a list inserted into the emptied
  // vector for an overflow.
  for (char c : {'K', 'S', 'B', 'K'}) out.push_back(static_cast<uint8_t>(c));
  w.U32(kBankVersion);
  w.U32(bank.bankId);
  w.U32(0);  // file size, patched below
  // The effects and sources chunks only when there are some: banks without
  // any keep the bytes they always had.
  w.U32(6 + (bank.effects.empty() ? 0 : 1) + (bank.sources.empty() ? 0 : 1));
  // Writes a tag, a zero in place of the size, then the body, and fills in the size last. It
  // counts the body alone, not the 8 bytes of tag and size: an empty table is a chunk of size 4,
  // its record count.
  auto chunk = [&](uint32_t tag, auto body) {
    w.U32(tag);
    std::size_t sizeAt = w.Size();
    w.U32(0);
    std::size_t start = w.Size();
    body();
    w.Patch(sizeAt, static_cast<uint32_t>(w.Size() - start));
  };
  // The fields here and in the chunks below must keep the order in which ReadBankChunk reads them.
  chunk(kBankTagParameters, [&] {
    w.U32(static_cast<uint32_t>(bank.parameters.size()));
    for (const auto& p : bank.parameters) {
      w.U32(p.id);
      w.F32(p.defaultValue);
      w.F32(p.minValue);
      w.F32(p.maxValue);
    }
  });
  chunk(kBankTagGroups, [&] {
    w.U32(static_cast<uint32_t>(bank.groups.size()));
    for (const auto& g : bank.groups) {
      w.U32(g.id);
      w.U32(static_cast<uint32_t>(g.kind));
      w.U32(g.defaultState);
      w.U32(static_cast<uint32_t>(g.states.size()));
      for (uint32_t s : g.states) w.U32(s);
    }
  });
  chunk(kBankTagBuses, [&] {
    w.U32(static_cast<uint32_t>(bank.buses.size()));
    for (const auto& b : bank.buses) {
      w.U32(b.id);
      w.U32(b.parent);
      w.U32(b.volumeParameter);
      w.F32(b.gain);
      w.U32(static_cast<uint32_t>(b.stateGains.size()));
      for (const auto& s : b.stateGains) {
        w.U32(s.stateGroup);
        w.U32(s.state);
        w.F32(s.gain);
      }
    }
  });
  chunk(kBankTagSounds, [&] {
    w.U32(static_cast<uint32_t>(bank.sounds.size()));
    for (const auto& s : bank.sounds) {
      w.U32(s.id);
      w.U32(s.media);
      w.U32(s.bus);
      w.U32(s.flags);
      w.F32(s.gain);
      w.F32(s.pitch);
      w.F32(s.referenceDistance);
      w.F32(s.maxDistance);
      w.U32(s.switchGroup);
      w.U32(s.switchState);
      w.U32(static_cast<uint32_t>(s.curves.size()));
      for (const auto& c : s.curves) {
        w.U32(c.parameter);
        w.U32(static_cast<uint32_t>(c.target));
        w.U32(static_cast<uint32_t>(c.points.size()));
        for (const auto& p : c.points) {
          w.F32(p.x);
          w.F32(p.y);
        }
      }
    }
  });
  chunk(kBankTagEvents, [&] {
    w.U32(static_cast<uint32_t>(bank.events.size()));
    for (const auto& e : bank.events) {
      w.U32(e.id);
      w.U32(static_cast<uint32_t>(e.actions.size()));
      for (const auto& a : e.actions) {
        w.U32(static_cast<uint32_t>(a.type));
        w.U32(a.target);
        w.U32(a.value);
      }
    }
  });
  chunk(kBankTagMedia, [&] {
    w.U32(static_cast<uint32_t>(bank.media.size()));
    for (uint32_t m : bank.media) w.U32(m);
  });
  // The condition must match the one in the chunk count above, or the header would promise a chunk
  // that is not there.
  if (!bank.effects.empty()) {
    chunk(kBankTagEffects, [&] {
      w.U32(static_cast<uint32_t>(bank.effects.size()));
      for (const auto& e : bank.effects) {
        w.U32(static_cast<uint32_t>(e.ownerKind));
        w.U32(e.owner);
        w.U32(e.company);
        w.U32(e.plugin);
        w.U32(e.levelParameter);
        w.U32(static_cast<uint32_t>(e.parameters.size()));
        for (const auto& p : e.parameters) {
          w.U32(p.name);
          w.F32(p.value);
        }
      }
    });
  }
  if (!bank.sources.empty()) {
    chunk(kBankTagSources, [&] {
      w.U32(static_cast<uint32_t>(bank.sources.size()));
      for (const auto& s : bank.sources) {
        w.U32(s.sound);
        w.U32(s.company);
        w.U32(s.plugin);
        w.U32(static_cast<uint32_t>(s.parameters.size()));
        for (const auto& p : s.parameters) {
          w.U32(p.name);
          w.F32(p.value);
        }
      }
    });
  }
  // The size field follows the letters, the version and the bank id, 4 bytes each. A bank with no
  // records has a header of 20 bytes and six chunks of 12, so 92 is written here.
  w.Patch(12, static_cast<uint32_t>(out.size()));
  // Whatever the reader would refuse is refused here, so a tool never
  // writes a bank the engine cannot load.
  BankData check;
  std::string why;
  // Reading back also tests the values: a curve with two equal x values is written above but
  // refused here.
  if (!ReadBank(out.data(), out.size(), "", check, &why)) {
    out.clear();
    // The text is copied into error before why goes out of scope.
    return fail(why.c_str());
  }
  return true;
}

}  // namespace SOUND
}  // namespace PLATFORM
