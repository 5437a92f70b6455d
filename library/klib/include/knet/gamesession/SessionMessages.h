#pragma once
// The game session's own messages: the join request a joining machine's
// connection carries (kind 7, 79 bytes), the host's answer to an admitted
// connection (kind 56, 13 bytes) and the game start (kind 57, 32 bytes).
// Little-endian integers; byte positions count from the kind byte.

#include <array>
#include <cstdint>
#include <string_view>

#include "kcore/time/Timer.h"

namespace NETWORK {

constexpr uint8_t kKindSessionJoinRequest = 7;
constexpr uint8_t kKindSessionJoinAccepted = 56;
constexpr uint8_t kKindSessionStart = 57;
constexpr uint8_t kKindVoiceState = 23;
// Up to the relay recipient's connection id (bytes 11..14).
constexpr uint8_t kVoiceStateMinLength = 13;
constexpr uint32_t kSessionJoinRequestBytes = 79;
constexpr uint32_t kSessionJoinAcceptedBytes = 13;
constexpr uint32_t kSessionStartBytes = 32;
constexpr uint32_t kMaxJoiningUsers = 4;
constexpr uint16_t kSessionStartValue = 300;

struct SessionJoinRequest {
  uint32_t userCount = 1;
  uint64_t playerIds[kMaxJoiningUsers] = {};
  // An invitation the host issued, or the proof of a protected session's
  // password (PasswordProofValue); 0 for none.
  uint64_t passValue = 0;
  uint32_t sessionId = 0;
  uint8_t privateSlot[kMaxJoiningUsers] = {};

  // The record's bytes 2..29 are left 0: the peer writes its own record.
  void Write(uint8_t* out) const;
  // False for a message that is not a whole join request.
  bool Read(const uint8_t* message);
};

struct SessionJoinAccepted {
  uint32_t userCount = 0;
  uint16_t playerIndex[kMaxJoiningUsers] = {};
  uint16_t sessionObjectId = 0;

  void Write(uint8_t* out) const;
  bool Read(const uint8_t* message);
};

struct SessionStart {
  uint16_t value = kSessionStartValue;
  KCORE::LocalDateTime time{};

  void Write(uint8_t* out) const;
  bool Read(const uint8_t* message);
};

// The 64 bits of a protected session's password proof that a join request
// carries: the first eight bytes of the SHA-256 of the session id and the
// password. Bound to the session, so a request seen on the wire opens no
// other session; the host refuses a wrong one.
uint64_t PasswordProofValue(uint32_t sessionId, std::string_view password);

}  // namespace NETWORK
