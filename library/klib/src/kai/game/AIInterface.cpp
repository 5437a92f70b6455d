/*
 * Gives AI code one place to look up the cars in the race and to find the human among them. Init
 * collects the player list unless that has been done already, and the queries call EnsureCollected
 * before reading it. The list holds borrowed pointers, indexed by car number.
 */
#include "kai/game/AIInterface.h"

#include <cstdio>

#include "kai/observe/AICarObservers.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KAI {

AIInterface::AIInterface(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  handicapEnabled_.Bind(GetFullPath() + KCORE::PropertyPath("HandicapEnabled"), true, 0x80);
  numPlayers_.Bind(KCORE::PropertyPath("EventSettings.NumPlayers"), 0);
  raceStarted_.Bind(AIOwnerPath(*this, "GameRules.RaceStarted"), false);
}

AIInterface::~AIInterface() = default;

void AIInterface::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  if (!playersCollected_) CollectPlayers();
}

// Reads the property and not the list, so the two can differ if the setting changes after
// collection; a negative value is reported as 0.
int AIInterface::GetNumPlayers() {
  EnsureCollected();
  const int n = numPlayers_.GetOr(0);
  return n < 0 ? 0 : n;
}

void AIInterface::CollectPlayers() {
  playersCollected_ = true;
  players_.clear();
  const int n = numPlayers_.GetOr(0);
  for (int i = 0; i < n; ++i) {
    char path[48];
    std::snprintf(path, sizeof(path), "Cars.Car%d.PlayerInterface", i);
    KENGINE::GameComponent* component = GetOwner() ? GetOwner()->GetComponent(KCORE::PropertyPath(path)) : nullptr;
    // A missing component is stored as null so that the index stays equal to the car number;
    // readers must check for null.
    players_.push_back(dynamic_cast<PlayerInterface*>(component));
  }
}

const std::vector<PlayerInterface*>& AIInterface::GetPlayers() {
  EnsureCollected();
  return players_;
}

PlayerInterface* AIInterface::GetPlayerInterface(int index) {
  EnsureCollected();
  return index >= 0 && index < static_cast<int>(players_.size()) ? players_[static_cast<size_t>(index)] : nullptr;
}

PlayerInterface* AIInterface::GetHumanPlayerInterface() {
  EnsureCollected();
  for (PlayerInterface* player : players_) {
    if (player && player->IsHuman()) return player;
  }
  return nullptr;
}

int AIInterface::GetHumanPlayerIndex() {
  EnsureCollected();
  for (size_t i = 0; i < players_.size(); ++i) {
    if (players_[i] && players_[i]->IsHuman()) return static_cast<int>(i);
  }
  // Also the answer when no human is found, so 0 alone does not prove that car 0 is human.
  return 0;
}

KCORE::PropertyPath AIInterface::GetHumanPlayerPath() {
  PlayerInterface* human = GetHumanPlayerInterface();
  return human ? human->GetParentPath() : KCORE::PropertyPath();
}

}  // namespace KAI
