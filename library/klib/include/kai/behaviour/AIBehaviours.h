#pragma once
// The game-level behaviours an individual AI drives each frame:
//   "AIChill"                        AIChill: calms every AI car while the
//                                    AI drives a human's car
//   "<car>.IndividualAI.Aggressivity" AIAggressivityNearPlayer: bumps and
//                                    blocks only near the first player
//   "<car>.IndividualAI.BoostUsage"   AIBoostUsage: boosts on straights and
//                                    to ram a nearby car
//   "<car>.IndividualAI.SpeedMatching" AISpeedMatching: a handicap pulling
//                                    a speed matcher to the player's pace
// The decisions are plain functions and classes (tested without the
// component tree); the components feed them.

#include <cstdint>
#include <vector>

#include "kai/game/AIParentChild.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/math/MathRandom.h"
#include "kengine/component/Event.h"

namespace KGAME {
class CarBoost;
}

namespace KAI {

class AIv1Profile;
class AIObserverAIv1Sensor;
class AIv1NavigationRacing;
class AIAltRouteChooser;

// The thread generator's draws as the behaviours take them: a probability
// in [0.0001, 1.0001), and an integer in [lo, hi].
float AIBehaviourDraw(KCORE::RandomMT& random);
int32_t AIBehaviourDrawRange(int32_t lo, int32_t hi, KCORE::RandomMT& random);

class AIChill : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AIChill";
  AIChill(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  void Init() override;
  void OnControlTaken() { chillChanged.Fire(true); }
  void OnControlReturned() { chillChanged.Fire(false); }

  KENGINE::Event chillChanged;  // (bool chill)
};

// ------------------------------------------------------------ aggression

struct AIAggressionSettings {
  float windowFront = 0.0f;
  float windowBack = 0.0f;
  float towardsHuman = 0.0f;
  float towardsAI = 0.0f;
  float overtakeHuman = 0.0f;
  float overtakeAI = 0.0f;
  KCORE::CubicCurve positionCurve;
  float riskLevel = 0.0f;
};

// The seven aggression values the behaviour writes into the driver.
struct AIAggressionValues {
  float aggression = 0.0f;
  float bump = 0.0f, block = 0.0f, overtake = 0.0f;
  float humanBump = 0.0f, humanBlock = 0.0f, humanOvertake = 0.0f;
};

// The curve's multiplier for a car in `place` (1 the lead) of `players`.
float AIAggressionMultiplier(int place, int players, const KCORE::CubicCurve& curve);
// Calm, or (active, inside the window) aggressive by place.
AIAggressionValues AIAggressionFor(const AIAggressionSettings& s, bool active, float distanceToFirst, int place,
                                   int players);

class AIAggressivityNearPlayer : public AIChildComponent {
 public:
  static constexpr const char* kClassName = "AIAggressivityNearPlayer";
  AIAggressivityNearPlayer(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void UpdateAI(const KENGINE::FrameRecord& frame) override;
  // Writes the values into the profile and the driver's live copies.
  void Apply(const AIAggressionValues& values);

  AIAggressionSettings settings;
  AIAggressionValues last;
  AIv1Profile* profile = nullptr;

 private:
  AIObserverAIv1Sensor* sensor_ = nullptr;
  AIv1NavigationRacing* navigation_ = nullptr;
};

// ------------------------------------------------------------------ boost

struct AIBoostSettings {
  bool useRamBoost = false;
  bool useStraightBoost = false;
  bool ramWindowConfigured = false;
  float windowFront = 0.0f, windowBack = 0.0f;
  // Without a configured window these keep the stated defaults instead of
  // holding nothing defined.
  float ramFront = 20.0f, ramBack = 5.0f;
  float ramChanceAI = 0.0f, ramChanceHuman = 0.0f;
  float ramChargeThreshold = 0.5f;
  int32_t decisionMinMs = 1000, decisionMaxMs = 3000;
  int32_t ramBoostMinMs = 500, ramBoostMaxMs = 1500;
  int32_t straightTimeMs = 1500;
  float straightChance = 0.0f;
  int32_t straightBoostMinMs = 1000, straightBoostMaxMs = 2000;
};

// Another car as the ram decision sees it.
struct AIBoostOther {
  float distance = 0.0f;  // own car relative to it (signed, straight line)
  bool human = false;
};

struct AIBoostInputs {
  float charge = 0.0f;
  float steering = 0.0f;         // the controller's |steering| is taken
  // The driver brakes (for a bend ahead): a boost would carry the car into
  // it too fast, so none runs and the straight starts again.
  bool braking = false;
  // A bend the car must slow for lies within the boost's reach
  // (AIv1Drive::bendAhead): no straight boost starts, and one running stops.
  bool bendAhead = false;
  float distanceToFirst = 0.0f;  // signed, to the first player
  std::vector<AIBoostOther> others;  // alive, in play, not the own car
};

class AIBoostDecider {
 public:
  AIBoostSettings settings;
  bool active = true;
  int32_t boostLeftMs = 0;
  int32_t decisionTimerMs = 0;
  int32_t straightForMs = 0;
  // The running boost was started by a straight (not a ram).
  bool straightBoost = false;

  // One frame of stepMs: true asks the boost to run, false to stop.
  bool Step(int32_t stepMs, const AIBoostInputs& in, KCORE::RandomMT& random);
  void Reset() {
    boostLeftMs = 0;
    straightForMs = 0;
    straightBoost = false;
    active = true;
  }
};

class AIBoostUsage : public AIChildComponent {
 public:
  static constexpr const char* kClassName = "AIBoostUsage";
  AIBoostUsage(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void UpdateAI(const KENGINE::FrameRecord& frame) override;
  void OnChillChanged(bool chill) override {
    AIChildComponent::OnChillChanged(chill);
    decider.active = !chill;
  }
  // Reads the settings below a database path (the parent's).
  static AIBoostSettings ReadSettings(const KCORE::PropertyPath& databasePath);

  AIBoostDecider decider;
  KGAME::CarBoost* boost = nullptr;

 private:
  AIAltRouteChooser* altRoutes_ = nullptr;
  KCORE::Property<float> charge_;
};

// --------------------------------------------------------- speed matching

struct AISpeedMatchingSettings {
  float maxPositive = 0.0f;
  float maxNegative = 0.0f;
  float speedFactor = 0.0f;
  float distanceFactor = 0.0f;
  float requiredSpeed = 0.0f;
  bool useRaceDistance = false;
};

// The handicap (m/s²) for a matcher `distance` ahead of the first player
// (negative behind); `applies` false below the required speed.
float AISpeedMatchingHandicap(const AISpeedMatchingSettings& s, float ownSpeed, float firstSpeed, float distance,
                              bool* applies);

class AISpeedMatching : public AIChildComponent {
 public:
  static constexpr const char* kClassName = "AISpeedMatching";
  AISpeedMatching(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  void Init() override;
  void UpdateAI(const KENGINE::FrameRecord& frame) override;
  static AISpeedMatchingSettings ReadSettings(const KCORE::PropertyPath& databasePath);

  AISpeedMatchingSettings settings;
};

}  // namespace KAI
