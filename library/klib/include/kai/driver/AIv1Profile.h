#pragma once
// "<car>.AIv1Profile": one AI driver's personality, copied once at
// construction from the profile table named by its "ProfileTable". A key
// the table lacks takes the stated default below and is reported once per
// table and key.

#include <cstdint>
#include <string>

#include "kengine/component/GameComponent.h"

namespace KAI {

// The profile's values with their defaults: the values a table without
// the key gives (the four the table reader always had, and sound middles
// for the rest). Field names follow the table keys.
struct AIv1ProfileValues {
  std::string carType;
  int skin = 0;
  int characterType = 0;
  int characterSkinId = 0;
  bool isEnabled = true;
  float aggression = 0.5f;
  float bumpAggression = 0.5f;
  float blockAggression = 0.5f;
  float overtakeAggression = 0.5f;
  float humanBumpAggression = 0.5f;
  float humanBlockAggression = 0.5f;
  float humanOvertakeAggression = 0.5f;
  float throttleLimit = 1.0f;
  float avoidance = 0.5f;
  float damageReaction = 0.5f;
  float damageRecovery = 1.0f;  // stun clock ms per ms: a stun lasts the time it was given
  float lookAheadMin = 10.0f;
  float lookAheadMax = 40.0f;
  float lookAheadModifier = 1.0f;
  float underSteerRange = 0.1f;
  float overSteerRange = 0.1f;
  float spinOutRange = 0.5f;
  float neutralSlide = 0.0f;
  float neutralBrakePoint = 1.0f;
  float earlyBrakePoint = 1.2f;
  float lateBrakePoint = 0.8f;
  float slidingCoefficient = 1.0f;
  float slideFrictionScale = 1.0f;
  float brakeFrictionScale = 1.0f;
  float frictionAdjust = 0.0f;  // no adjustment: the full grip of "SlideFrictionScale"
  float coefP = 1.0f;
  float coefI = 0.0f;
  float coefD = 0.1f;
  float derbyFavourCenter = 0.5f;
  float derbyTargetPlayer = 0.5f;
  float derbyExitCruiseSpeed = 10.0f;
  float defaultTurbo = 0.0f;
  float steeringMul = 3.0f;
  float powerUpDirMin = 0.5f;
  float powerUpDistMaxSquared = 2500.0f;
};

// Reads the 36-key table at a path into values (PowerUpDistMax squared, the
// three human-directed copies made); a missing key keeps its default and
// is reported once per table and key. Returns the number of missing keys.
int ReadAIv1ProfileTable(const KCORE::PropertyPath& tablePath, AIv1ProfileValues* values);
// The key names in table order.
const char* const* GetAIv1ProfileKeyNames();
// How many missing keys have been reported in this process; tests clear it.
int GetAIv1ProfileReportedMissingCount();
void ClearAIv1ProfileReportedMissing();

class AIv1Profile : public KENGINE::ClientComponent, public AIv1ProfileValues {
 public:
  static constexpr const char* kClassName = "AIv1Profile";
  static constexpr int kKeyCount = 36;

  AIv1Profile(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~AIv1Profile() override;

  std::string profileTable;
};

}  // namespace KAI
