#pragma once
// The AI tuning table of a game ("Data.CurrentAI": "Data.AI" with the
// event's "AI" tables bound over it), built by the first overrider's Init,
// and the handicap pair that turns the game-level AI's speed adjustments
// into forces on the car.

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {
class Car;
}

namespace KAI {

class AIObserverCarSpeed;
class AIv1Profile;

// Builds "Data.CurrentAI" once per game (the client's or the server's
// overrider, whichever starts first); the last overrider gone frees it.
class AIPropertyOverrider : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIPropertyOverrider";
  static constexpr const char* kDefaultsPath = "Data.AI";
  static constexpr const char* kCurrentPath = "Data.CurrentAI";
  AIPropertyOverrider(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  ~AIPropertyOverrider() override;
  void Init() override;

 private:
  bool acquired_ = false;
};

class ServerAIPropertyOverrider : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerAIPropertyOverrider";
  ServerAIPropertyOverrider(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  ~ServerAIPropertyOverrider() override;
  void Init() override;

 private:
  bool acquired_ = false;
};

// The shared work of the two overriders. Acquire builds the table when no
// record exists (eventPath may be empty) and counts one user; Release ends
// one use. yieldTo (may be null) yields its loading locker between tables.
namespace AIOverrides {
void Acquire(const KCORE::PropertyPath& eventPath, KENGINE::GameComponent* yieldTo);
void Release();
bool IsBuilt();
int GetUserCount();
// Binds every entry of the table at tablePath (recursively) over its
// counterpart below "Data.CurrentAI"; a counterpart missing there is
// created. Returns the number of entries bound.
int ApplyTable(const KCORE::PropertyPath& tablePath, KENGINE::GameComponent* yieldTo);
}  // namespace AIOverrides

// "<car>.AIHandicapCollector": zeroed each BeginFrame before the individual
// AI and its children add to it.
class AIHandicapCollector : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIHandicapCollector";
  AIHandicapCollector(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void Clear() { accelA = accelB = speedLimitOffset = 0.0f; }

  float accelA = 0.0f;
  float accelB = 0.0f;
  float speedLimitOffset = 0.0f;
};

// "<car>.AIHandicapApplier": hands the frame's totals to the car.
class AIHandicapApplier : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIHandicapApplier";
  // 1,024 km/h: no practical limit while the offset is 0.
  static constexpr float kBaseSpeedLimit = 284.44446f;
  // The least deceleration of the second term while above the limit.
  static constexpr float kOverLimitDeceleration = -1.23f;
  AIHandicapApplier(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  // The applier's step on explicit values: the two terms and the limit.
  static void Apply(float accelA, float accelB, float speedLimitOffset, float speed, float* h1, float* h2,
                    float* limit);
  // The limit of the last frame (the car has no limit input of its own:
  // the over-limit deceleration reaches it through the second term).
  float GetSpeedLimit() const { return speedLimit_; }

  KGAME::Car* car = nullptr;
  AIHandicapCollector* collector = nullptr;
  AIObserverCarSpeed* speed = nullptr;
  AIv1Profile* profile = nullptr;

 private:
  float speedLimit_ = kBaseSpeedLimit;
};

}  // namespace KAI
