/*
 * Turns the lobby settings into two attribute lists, one for hosting a lobby and one for
 * searching. Both builders clear and refill the same attributes_ member, so a returned reference
 * shows only the newest list, whichever builder ran last. CreateSessionList runs the search
 * builder and gives the result to the new session list as its filter.
 */
#include "knet/lobby/LobbyParameters.h"

#include "knet/lobby/PasswordHash.h"
#include "knet/lobby/LobbySessionList.h"

namespace LOBBY {

namespace {

void AddText(std::vector<LobbyAttribute>& list, const char* key, const std::string& value) {
  LobbyAttribute a;
  a.key = key;
  a.kind = LobbyAttribute::kText;
  a.text = value;
  list.push_back(std::move(a));
}

void AddNumber(std::vector<LobbyAttribute>& list, const char* key, double value) {
  LobbyAttribute a;
  a.key = key;
  a.kind = LobbyAttribute::kNumber;
  a.number = value;
  list.push_back(std::move(a));
}

}  // namespace

const std::vector<LobbyAttribute>& LobbyParameters::GetCreateAttributes() {
  attributes_.clear();
  AddText(attributes_, "Name", Name);
  AddText(attributes_, "TrackPath", TrackPath);
  AddNumber(attributes_, "GameMode", double(GameMode));
  AddNumber(attributes_, "Laps", double(Laps));
  AddNumber(attributes_, "MaxPublicSlots", double(MaxPublicSlots));
  AddNumber(attributes_, "UpgradesEnabled", double(UpgradesEnabled));
  // Attribute lists may reach a matchmaking back-end: a digest, never the text.
  if (!Password.empty()) AddText(attributes_, "Password", ToHex(Sha256(Password)));
  return attributes_;
}

const std::vector<LobbyAttribute>& LobbyParameters::GetSearchAttributes() {
  attributes_.clear();
  if (GameMode != 0) AddNumber(attributes_, "GameMode", double(GameMode));
  // In a search MaxPublicSlots means the seats wanted: 4 becomes MinPlayers 4, and the session
  // list then turns away lobbies with fewer slots. Zero sets no limit.
  if (MaxPublicSlots != 0) AddNumber(attributes_, "MinPlayers", double(MaxPublicSlots));
  // A search looks only at whether Password is empty; its text goes nowhere.
  if (!Password.empty()) AddNumber(attributes_, "HideProtected", 1.0);
  return attributes_;
}

std::unique_ptr<LobbySessionList> LobbyParameters::CreateSessionList(NETWORK::SessionList* provider) {
  auto list = std::make_unique<LobbySessionList>(provider);
  list->SetSearchFilter(GetSearchAttributes());
  return list;
}

void LobbyParameters::SetPlayerName(std::string& playerName) {
  if (!ProfileName.empty()) playerName = ProfileName;
}

}  // namespace LOBBY
