#pragma once
// A race's journal on disk: what the client handed the lockstep protocol in
// every frame (the loop-back records, as bits) and the state hash of every
// racing tick, with the race's setup, so that another process can run the
// same race, feed the server the recorded frames and check each tick's hash.
//
// Layout (little-endian): "KRJ1", version (u32, 1), seed (u32), laps (i32),
// cars (i32), event name (u32 length, at most kMaxEventBytes, then bytes),
// ticks per frame (u32), frame count (u32, at most kMaxFrames), each frame
// as its bit count (u32, at most kMaxFrameBits) and its bytes, hash count
// (u32, at most kMaxHashes), the hashes (u64 each), and a CRC-32 (zlib's) of
// everything before it.
//
// A network race's journal is version 2: it holds what this machine's
// server was handed from every machine, and the pace its application kept.
// After the ticks per frame come the players (u32, 2 to kMaxPlayers) and
// this machine's player (u32, below the players); each frame entry starts
// with the simulation frame it was handed in (u32, never below the entry
// before) and its player (u32, below the players). After the hashes comes
// the pace, from the application frame in which the race clock first read
// synchronised: the engine's real time as that frame began, modulo a tick
// (u32 microseconds, below kMaxFrameUs), the clock's synchronised time and
// base in that frame (u32 milliseconds each), a frame count (u32, at most
// kMaxHashes) and for each application frame its time (u32 microseconds,
// at most kMaxFrameUs) and the server ticks run by its end since the
// frames' start (u32, never below the frame before). A single machine's
// journal stays version 1, byte for byte.
//
// A file read from disk is outside input: every length is checked against
// the limits and the bytes left, the CRC must match, nothing may follow; a
// file that breaks any of it is refused with the reason and no partial
// journal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KENGINE {

struct RaceJournal {
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kNetworkVersion = 2;
  static constexpr uint32_t kMaxPlayers = 12;
  static constexpr uint32_t kMaxEventBytes = 256;
  static constexpr uint32_t kMaxFrames = 1u << 20;
  static constexpr uint32_t kMaxFrameBits = 1u << 19;
  static constexpr uint32_t kMaxHashes = 1u << 22;
  static constexpr uint32_t kMaxFrameUs = 1000000;

  struct Frame {
    uint32_t bits = 0;
    std::vector<uint8_t> bytes;  // (bits + 7) / 8 of them
    // A network race's: the simulation frame it was handed in, and whose.
    uint32_t frame = 0;
    uint32_t player = 0;
    bool operator==(const Frame& other) const = default;
  };

  uint32_t seed = 0;
  int32_t laps = 0;
  int32_t cars = 0;
  std::string event;
  uint32_t ticksPerFrame = 5;
  std::vector<Frame> frames;
  std::vector<uint64_t> tickHashes;
  // A network race's application frame: its time and the server ticks run
  // by its end (the client's flow runs once a frame and reads the server).
  struct PaceFrame {
    uint32_t frameUs = 0;
    uint32_t serverTicks = 0;
    bool operator==(const PaceFrame& other) const = default;
  };
  // A network race: its players (0: a single machine's race) and this
  // machine's, and the application's pace from the frame in which the race
  // clock first read synchronised.
  uint32_t players = 0;
  uint32_t localPlayer = 0;
  uint32_t paceStartPhaseUs = 0;
  uint32_t paceSyncTimeMs = 0;
  uint32_t paceSyncBaseMs = 0;
  std::vector<PaceFrame> pace;

  bool IsNetwork() const { return players != 0; }

  bool operator==(const RaceJournal& other) const = default;
};

// The file's bytes; empty (with the reason) when the journal breaks a limit.
std::vector<uint8_t> EncodeRaceJournal(const RaceJournal& journal, std::string* error);
bool DecodeRaceJournal(const uint8_t* data, std::size_t size, RaceJournal* journal, std::string* error);

}  // namespace KENGINE
