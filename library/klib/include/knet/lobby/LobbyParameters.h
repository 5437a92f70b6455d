#pragma once
// What matchmaking needs to know about a lobby without knowing the game: the
// attribute lists a lobby is created or searched with, and the session list
// that collects what a search finds. A parameters object is built by the
// caller of a search or a create; whoever runs the search owns it.
//
// The password stays on the host: the create attributes carry its SHA-256 at
// most, the session summary only whether the lobby is protected, and a
// joining player proves it with PasswordProof (PasswordHash.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NETWORK {
class SessionList;
}

namespace LOBBY {

class LobbySessionList;

struct LobbyAttribute {
  enum Kind : uint32_t { kText = 0, kNumber = 1 };
  Kind kind = kText;
  std::string key;
  std::string text;
  double number = 0.0;
};

constexpr uint8_t kGameModeAny = 0;
constexpr uint8_t kGameModeRace = 1;
constexpr uint8_t kGameModeDerby = 4;
// The search screen's marker: any password text in a search asks to hide
// protected lobbies; the text itself is never sent.
constexpr const char* kHideProtectedMarker = "HIDE PROTECTED";

class MatchMakingParameters {
 public:
  virtual ~MatchMakingParameters() = default;
  virtual const std::vector<LobbyAttribute>& GetCreateAttributes() = 0;
  virtual const std::vector<LobbyAttribute>& GetSearchAttributes() = 0;
  // A list over the provider (the LAN link, owned by the list; may be null).
  virtual std::unique_ptr<LobbySessionList> CreateSessionList(NETWORK::SessionList* provider) = 0;
  virtual void SetPlayerName(std::string& playerName) = 0;
};

class LobbyParameters : public MatchMakingParameters {
 public:
  LobbyParameters() = default;

  std::string Name;
  std::string TrackPath;
  std::string WeatherPath;
  std::string Password;
  uint8_t MaxPublicSlots = 0;  // creating: public slots; searching: minimum players
  uint8_t GameMode = kGameModeAny;
  uint8_t Laps = 0;
  uint8_t UpgradesEnabled = 0;
  // The active profile's name, for SetPlayerName; empty without a profile.
  std::string ProfileName;

  // Name, TrackPath, GameMode, Laps, MaxPublicSlots, UpgradesEnabled, then
  // "Password" (the password's SHA-256 in hex) when there is one. Valid
  // until the next call.
  const std::vector<LobbyAttribute>& GetCreateAttributes() override;
  // "GameMode" unless any, "MinPlayers" unless 0, "HideProtected" 1.0 when
  // the password field holds any text.
  const std::vector<LobbyAttribute>& GetSearchAttributes() override;
  std::unique_ptr<LobbySessionList> CreateSessionList(NETWORK::SessionList* provider) override;
  // Copies the profile's name; without a profile the name is left as it is.
  void SetPlayerName(std::string& playerName) override;

 private:
  std::vector<LobbyAttribute> attributes_;
};

}  // namespace LOBBY
