#pragma once
// The game-level AI's three component kinds: a parent per AI car (the
// individual AI, run in BeginFrame) that drives its child behaviours, the
// children, and the masters that decide for all AI cars.

#include <string>
#include <vector>

#include "kai/game/AISpeedMatcherRoles.h"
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
  static constexpr const char* kClassName = "AIChildComponent";
  AIChildComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  void Init() override;
  virtual void UpdateAI(const KENGINE::FrameRecord& frame) = 0;
  // "AIChill"'s event: a calmed behaviour makes no new decisions.
  virtual void OnChillChanged(bool chill) { active = !chill; }

  AIParentComponent* parent = nullptr;
  bool enabled = true;
  bool active = true;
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

// The combat-racing masters. The server's picks the speed matchers and
// publishes them as "AIRoles" below its path (one bit per AI car, the
// first sixteen); the client's reads the mirrored word and switches the
// speed-matching child of each individual AI (its "IndividualAIs" list,
// in event order) on or off.
class MasterAICombatRacingV2 : public MasterAIParentComponent {
 public:
  static constexpr const char* kClassName = "MasterAICombatRacingV2";
  MasterAICombatRacingV2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void AddIndividualAI(const char* path) override;
  // The i-th individual AI, looked up when asked (the cars load after the
  // master); null where none is built at its path.
  AIParentComponent* GetIndividual(std::size_t i) const;
  // Follows a role word (BeginFrame's body).
  void ApplyRoles(uint32_t roles);
  // The server's word as mirrored on this client.
  uint32_t GetRoles() const;

  std::vector<KCORE::PropertyPath> individualPaths;

 private:
  KCORE::Property<int> roles_;
};

class ServerMasterAICombatRacingV2 : public ServerMasterAIParentComponent {
 public:
  static constexpr const char* kClassName = "ServerMasterAICombatRacingV2";
  ServerMasterAICombatRacingV2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  // One tick with the race values given (Update's body).
  void Step(int32_t tickMs, float human, int place, const std::vector<float>& ai);

  AISpeedMatcherRoles matchers;

 private:
  void Publish();
  Local<int> roles_;
};

}  // namespace KAI
