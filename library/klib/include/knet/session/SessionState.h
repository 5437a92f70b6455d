#pragma once
// The states shared by the game session and the link session.

#include <cstdint>

namespace NETWORK {

enum class SessionState : uint32_t {
  kIdle = 0,
  kCreating = 1,
  kLeaving = 2,
  kJoining = 3,
  kConnecting = 4,
  kFailed = 5,  // failed or lost
  kInSession = 6,
};

constexpr bool IsValidSessionState(uint32_t state) { return state <= uint32_t(SessionState::kInSession); }

}  // namespace NETWORK
