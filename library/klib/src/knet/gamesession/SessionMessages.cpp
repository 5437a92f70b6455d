/*
 * Converts the session messages to and from fixed byte layouts. Each starts with its kind and its
 * length less two, and the readers check both before they change a field. The offsets in a Write()
 * and its Read() must agree, and callers must pass buffers of the full message size.
 */
#include "knet/gamesession/SessionMessages.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "knet/lobby/PasswordHash.h"
#include "knet/message/MessageFrame.h"

namespace NETWORK {

namespace {

// Lowest byte first whatever the machine's own order: 0x0102 is stored as 02 01 and six zeros.
void WriteU64LE(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t ReadU64LE(const uint8_t* p) {
  uint64_t v = 0;
  // Widened before the shift, since shifting an int by up to 56 bits would be undefined.
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

// Zeroing first gives gaps and unused user slots a fixed content. A count of 0 is sent as 1,
// because Read() refuses 0.
void SessionJoinRequest::Write(uint8_t* out) const {
  std::memset(out, 0, kSessionJoinRequestBytes);
  out[0] = kKindSessionJoinRequest;
  out[1] = kSessionJoinRequestBytes - 2;
  const uint32_t n = std::clamp<uint32_t>(userCount, 1, kMaxJoiningUsers);
  out[30] = uint8_t(n);
  for (uint32_t u = 0; u < n; ++u) {
    // User 1 lands at byte 39. Four ids fill bytes 31 to 62, right up to the pass value at 63, so
    // a fifth would not fit.
    WriteU64LE(out + 31 + 8 * u, playerIds[u]);
    out[75 + u] = privateSlot[u] ? 1 : 0;
  }
  WriteU64LE(out + 63, passValue);
  WriteU32LE(out + 71, sessionId);
}

bool SessionJoinRequest::Read(const uint8_t* m) {
  if (m[0] != kKindSessionJoinRequest || m[1] != kSessionJoinRequestBytes - 2) return false;
  if (m[30] < 1 || m[30] > kMaxJoiningUsers) return false;
  userCount = m[30];
  for (uint32_t u = 0; u < kMaxJoiningUsers; ++u) {
    // Entries beyond the count are cleared, so a reused object keeps no old ids.
    playerIds[u] = u < userCount ? ReadU64LE(m + 31 + 8 * u) : 0;
    privateSlot[u] = u < userCount && m[75 + u] != 0 ? 1 : 0;
  }
  passValue = ReadU64LE(m + 63);
  sessionId = ReadU32LE(m + 71);
  return true;
}

void SessionJoinAccepted::Write(uint8_t* out) const {
  std::memset(out, 0, kSessionJoinAcceptedBytes);
  out[0] = kKindSessionJoinAccepted;
  out[1] = kSessionJoinAcceptedBytes - 2;
  // No lower limit here, unlike the join request: zero users is valid, and Read() accepts it too.
  const uint32_t n = std::min<uint32_t>(userCount, kMaxJoiningUsers);
  out[2] = uint8_t(n);
  for (uint32_t u = 0; u < n; ++u) WriteU16LE(out + 3 + 2 * u, playerIndex[u]);
  WriteU16LE(out + 11, sessionObjectId);
}

bool SessionJoinAccepted::Read(const uint8_t* m) {
  if (m[0] != kKindSessionJoinAccepted || m[1] != kSessionJoinAcceptedBytes - 2) return false;
  if (m[2] > kMaxJoiningUsers) return false;
  userCount = m[2];
  // Reads the unused slots as well; Write() leaves them zero.
  for (uint32_t u = 0; u < kMaxJoiningUsers; ++u) playerIndex[u] = ReadU16LE(m + 3 + 2 * u);
  sessionObjectId = ReadU16LE(m + 11);
  return true;
}

// No clearing is needed, as the fields fill bytes 0 to 31 without a gap.
void SessionStart::Write(uint8_t* out) const {
  out[0] = kKindSessionStart;
  out[1] = kSessionStartBytes - 2;
  WriteU16LE(out + 2, value);
  const uint32_t fields[7] = {time.year, time.month, time.day, time.hour, time.minute, time.second, time.millisecond};
  for (int i = 0; i < 7; ++i) WriteU32LE(out + 4 + 4 * i, fields[i]);
}

bool SessionStart::Read(const uint8_t* m) {
  if (m[0] != kKindSessionStart || m[1] != kSessionStartBytes - 2) return false;
  value = ReadU16LE(m + 2);
  time.year = ReadU32LE(m + 4);
  time.month = ReadU32LE(m + 8);
  time.day = ReadU32LE(m + 12);
  // Follows the array order in Write(): hour is at index 3, so 4 + 4 * 3 = 16.
  time.hour = ReadU32LE(m + 16);
  time.minute = ReadU32LE(m + 20);
  time.second = ReadU32LE(m + 24);
  time.millisecond = ReadU32LE(m + 28);
  return true;
}

// Takes the first eight bytes of the proof, lowest first. Both sides must derive the value this
// way, including the change of 0 to 1, for it to match.
uint64_t PasswordProofValue(uint32_t sessionId, std::string_view password) {
  const LOBBY::Digest proof = LOBBY::PasswordProof(sessionId, password);
  uint64_t v = ReadU64LE(proof.data());
  // 0 means "no value" in a request.
  return v ? v : 1;
}

}  // namespace NETWORK
