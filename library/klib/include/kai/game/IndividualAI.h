#pragma once
// "<car>.IndividualAI": the parent of an AI car's game-level behaviours.
// Combat racing adds a per-car profile that can replace the game mode's
// settings, a race-progress window and a velocity handicap; the derby one
// runs its children whenever it is active.

#include "kai/game/AIParentChild.h"

namespace KAI {

class AIObserverPlayerRaceResults;

// "Data.AIProfiles.Profile<n>".
KCORE::PropertyPath GetProfilePath(int index);

class IndividualAICombatRacingV2 : public AIParentComponent {
 public:
  static constexpr const char* kClassName = "IndividualAICombatRacingV2";
  static constexpr const char* kDefaultDatabasePath = "Data.CurrentAI.GameModes.CombatRacingV2";
  IndividualAICombatRacingV2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name);
  void Init() override;
  bool IsActive() override;
  void UpdateAI(const KENGINE::FrameRecord& frame) override;
  AIChildComponent* GetSpeedMatching() const { return speedMatching; }

  float velocityHandicap = 0.0f;
  float minSpeedForHandicap = 0.0f;
  float percentTrackStart = 0.0f;
  float percentTrackEnd = 0.0f;
  AIObserverPlayerRaceResults* raceResults = nullptr;
  AIChildComponent* speedMatching = nullptr;

 private:
  KCORE::Property<float> velocityHandicap_;
  KCORE::Property<float> minSpeedForHandicap_;
  KCORE::Property<float> percentTrackStart_;
  KCORE::Property<float> percentTrackEnd_;
};

class IndividualAIDerbyV2 : public AIParentComponent {
 public:
  static constexpr const char* kClassName = "IndividualAIDerbyV2";
  IndividualAIDerbyV2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  bool IsActive() override { return active; }
  void UpdateAI(const KENGINE::FrameRecord&) override {}
};

}  // namespace KAI
