#pragma once
// Lobby passwords never travel in clear. A joining player sends a proof, the
// SHA-256 of the session id and the password, and the host compares it with
// its own; the session summary only says whether a lobby is protected.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace LOBBY {

using Digest = std::array<uint8_t, 32>;

Digest Sha256(const void* data, size_t size);
inline Digest Sha256(std::string_view text) { return Sha256(text.data(), text.size()); }
std::string ToHex(const Digest& digest);

// The proof a joining player sends for a protected lobby. Bound to the
// session id, so a proof seen on the wire opens no other session.
Digest PasswordProof(uint32_t sessionId, std::string_view password);

// Compares in time independent of where the digests differ.
bool SameDigest(const Digest& a, const Digest& b);

}  // namespace LOBBY
