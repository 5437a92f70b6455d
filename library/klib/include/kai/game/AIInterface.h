#pragma once
// "AI.AIInterface": the game's list of cars as the AI sees them (entry i is
// "Cars.Car%i.PlayerInterface"), built once on first use.

#include <vector>

#include "kcore/property/Property.h"
#include "kcore/runtime/Singleton.h"
#include "kengine/component/GameComponent.h"

namespace KAI {

class PlayerInterface;

class AIInterface : public KENGINE::ClientComponent, public KCORE::Singleton<AIInterface> {
 public:
  static constexpr const char* kClassName = "AIInterface";
  AIInterface(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~AIInterface() override;
  void Init() override;

  // The car path of the first human player, or an empty path.
  virtual KCORE::PropertyPath GetHumanPlayerPath();

  int GetNumPlayers();
  void CollectPlayers();
  PlayerInterface* GetPlayerInterface(int index);
  PlayerInterface* GetHumanPlayerInterface();
  int GetHumanPlayerIndex();
  const std::vector<PlayerInterface*>& GetPlayers();

 private:
  void EnsureCollected() {
    if (!playersCollected_) CollectPlayers();
  }

  std::vector<PlayerInterface*> players_;
  KCORE::Property<bool> handicapEnabled_;
  KCORE::Property<int> numPlayers_;
  KCORE::Property<bool> raceStarted_;
  bool playersCollected_ = false;
};

}  // namespace KAI
