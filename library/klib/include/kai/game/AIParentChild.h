#pragma once
// The game-level AI's three component kinds: a parent per AI car (the
// individual AI, run in BeginFrame) that drives its child behaviours, the
// children, and the masters that decide for all AI cars.

#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class BaseController;
}  // namespace KGAME

namespace KAI {

class AIChildComponent;
class AIHandicapCollector;
class AIObserverCarSpeed;
class AIObserverDistance;
class AIGetterMass;
class PlayerInterface;

class AIParentComponent : public KENGINE::ClientComponent {
 public:
  AIParentComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  ~AIParentComponent() override;
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  virtual bool IsActive() = 0;
  virtual void UpdateAI(const KENGINE::FrameRecord& frame) = 0;

  const KCORE::PropertyPath& GetDatabasePath() const { return databasePath; }
  const KCORE::PropertyPath& GetBaseDatabasePath() const { return baseDatabasePath; }
  const std::vector<AIChildComponent*>& GetChildren() const { return children; }
  // A child added outside the property tree (tests).
  void AddChild(AIChildComponent* child) { children.push_back(child); }

  KCORE::PropertyPath databasePath;
  KCORE::PropertyPath baseDatabasePath;
  AIHandicapCollector* handicapCollector = nullptr;
  // The AIv1 driver's components, found as siblings; their classes live in
  // kai/driver and are cast by their users.
  KENGINE::GameComponent* fullController = nullptr;
  KGAME::BaseController* baseController = nullptr;
  KENGINE::GameComponent* sensor = nullptr;
  KENGINE::GameComponent* state = nullptr;
  KENGINE::GameComponent* navigation = nullptr;
  bool active = true;
  AIObserverDistance* raceTable = nullptr;
  AIObserverDistance* trackTable = nullptr;
  AIObserverDistance* lineTable = nullptr;
  PlayerInterface* self = nullptr;
  PlayerInterface* first = nullptr;
  AIObserverCarSpeed* ownSpeed = nullptr;
  AIObserverCarSpeed* firstSpeed = nullptr;
  const AIGetterMass* ownMass = nullptr;
  std::vector<AIChildComponent*> children;
  float raceDistanceToFirst = 0.0f;
  float trackDistanceToFirst = 0.0f;
  float distanceToFirst = 0.0f;
};

class AIChildComponent : public KENGINE::ClientComponent {
 public:
  AIChildComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  void Init() override;
  virtual void UpdateAI(const KENGINE::FrameRecord& frame) = 0;

  AIParentComponent* parent = nullptr;
  bool enabled = true;
};

class MasterAIParentComponent : public KENGINE::ClientComponent {
 public:
  MasterAIParentComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                          const KCORE::PropertyPath& name);
  void Init() override;
  virtual void AddIndividualAI(const char* path) = 0;

  int individualCount = 0;
};

class ServerMasterAIParentComponent : public KENGINE::ServerComponent {
 public:
  ServerMasterAIParentComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                const KCORE::PropertyPath& name);
  ~ServerMasterAIParentComponent() override;
  void Init() override;

  // The race's position trackers (server side), as components: their
  // users cast them.
  std::vector<KENGINE::GameComponent*> aiTrackers;
  std::vector<KENGINE::GameComponent*> humanTrackers;
  std::vector<KCORE::Property<int>> humanPositions;
};

// The crash-racing masters: the client's holds the race's individual AIs
// (its "IndividualAIs" list), the server's the AI and human position
// trackers. Their joint decisions (chill, rubber band) come later; until
// then they keep the lists for the AIs that read them.
class MasterAICombatRacingV2 : public MasterAIParentComponent {
 public:
  static constexpr const char* kClassName = "MasterAICombatRacingV2";
  using MasterAIParentComponent::MasterAIParentComponent;
  void Init() override {
    individualPaths.clear();
    MasterAIParentComponent::Init();
  }
  void AddIndividualAI(const char* path) override;
  // The i-th individual AI, looked up when asked (the cars load after the
  // master); null where none is built at its path.
  AIParentComponent* GetIndividual(std::size_t i) const;

  std::vector<KCORE::PropertyPath> individualPaths;
};

class ServerMasterAICombatRacingV2 : public ServerMasterAIParentComponent {
 public:
  static constexpr const char* kClassName = "ServerMasterAICombatRacingV2";
  using ServerMasterAIParentComponent::ServerMasterAIParentComponent;
};

}  // namespace KAI
