#pragma once
// A machine that joins a running network race takes the frames it missed
// from the owner of the shared records (the host): every input each server
// was handed, frame by frame and player by player in the order it was
// handed, and the players voted out where that happened. The frames travel
// as commands to the late machine alone, in order, each input cut into
// pieces that fit a command message:
//   input: [kind][length][frame LE32][player][bits LE32][byte offset LE16]
//          [up to kPieceBytes bytes]; bits kVotedOut: the player was voted
//          out at that frame (no bytes);
//   end:   [kind][9 + 4n][join frame LE32][lockstep checksum after the
//          frame before it LE32][n][n players' next undelivered lockstep
//          frames as the join frame began, LE32 each]: every frame before
//          the join frame was sent. A player's input of an earlier frame
//          still to come then is delivered from the join frame on, on the
//          late machine as on the others.
// The late machine runs them up to its join frame, then races.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kengine/sync/RaceJournalFile.h"

class NetworkRaceCatchUp {
 public:
  static constexpr uint8_t kKindFrames = 0xC7;
  static constexpr uint8_t kKindFramesEnd = 0xC8;
  static constexpr uint32_t kVotedOut = 0xFFFFFFFFu;
  static constexpr std::size_t kHeaderBytes = 13;
  // The command stream takes messages below 247 bytes.
  static constexpr std::size_t kMaxMessageBytes = 246;
  static constexpr std::size_t kPieceBytes = kMaxMessageBytes - kHeaderBytes;
  using Frame = KENGINE::RaceJournal::Frame;

  // The messages of one input (or of a vote, bits kVotedOut), appended.
  static void Encode(const Frame& frame, std::vector<std::vector<uint8_t>>* messages);
  static std::vector<uint8_t> EncodeEnd(int32_t joinFrame, uint32_t checksum,
                                        const std::vector<int32_t>& nextFrames = {});
  // The owner's side: the messages of the recorded inputs from `from` on
  // that belong to frames before `below`, whole inputs until `messages`
  // holds `limit` or more; returns where the next call goes on.
  static std::size_t EncodeBefore(const std::vector<Frame>& recorded, std::size_t from, int32_t below,
                                  std::vector<std::vector<uint8_t>>* messages, std::size_t limit = SIZE_MAX);

  // The late machine's side: one message. False for one that is malformed
  // or out of order; the catch-up has then failed and takes nothing more.
  bool Take(const uint8_t* message, std::size_t size);
  bool HasFailed() const { return failed_; }
  // The end arrived, every input complete.
  bool IsComplete() const { return complete_; }
  int32_t GetJoinFrame() const { return joinFrame_; }
  uint32_t GetChecksum() const { return checksum_; }
  // Per player, from 0 to the join frame (no later).
  const std::vector<int32_t>& GetNextFrames() const { return nextFrames_; }
  const std::vector<Frame>& GetFrames() const { return frames_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  std::vector<Frame> frames_;
  // The last input's bytes still to come.
  std::size_t missing_ = 0;
  bool failed_ = false;
  bool complete_ = false;
  int32_t joinFrame_ = 0;
  uint32_t checksum_ = 0;
  std::vector<int32_t> nextFrames_;
};
