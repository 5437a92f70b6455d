/*
 * Holds the per-car AI parents for combat racing and derby. The combat racing one picks its
 * settings path in the constructor, either the car's own or that of an override profile, and
 * copies the values in Init. While the race progress lies inside the configured window, the base
 * class calls its UpdateAI, which adds a velocity handicap to the car's collector.
 */
#include "kai/game/IndividualAI.h"

#include <cstdio>

#include "kai/game/AIOverrides.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIRaceObservers.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KAI {

KCORE::PropertyPath GetProfilePath(int index) {
  char text[48];
  std::snprintf(text, sizeof(text), "Data.AIProfiles.Profile%d", index);
  return KCORE::PropertyPath(text);
}

IndividualAICombatRacingV2::IndividualAICombatRacingV2(KENGINE::GameClientServerBase* owner,
                                                       const KCORE::PropertyPath& parentPath,
                                                       const KCORE::PropertyPath& name)
    : AIParentComponent(owner, parentPath, name) {
  KCORE::Property<int> overrideIndex(GetFullPath() + KCORE::PropertyPath("OverrideIndex"), -1);
  // Keeps the car's own path, since databasePath may be replaced by the profile's just below.
  baseDatabasePath = databasePath;
  const int index = overrideIndex.GetOr(-1);
  // An index of -1 means no override; index 3 gives Data.AIProfiles.Profile3.CombatRacingV2. This
  // has to precede the binds, which build on the chosen path.
  if (index != -1) databasePath = GetProfilePath(index) + KCORE::PropertyPath("CombatRacingV2");
  velocityHandicap_.Bind(databasePath + KCORE::PropertyPath("VelocityHandicap"), 0.0f);
  minSpeedForHandicap_.Bind(databasePath + KCORE::PropertyPath("MinSpeedForVelocityHandicap"), 0.0f);
  percentTrackStart_.Bind(databasePath + KCORE::PropertyPath("PercentTrackStart"), 0.0f);
  percentTrackEnd_.Bind(databasePath + KCORE::PropertyPath("PercentTrackEnd"), 0.0f);
}

void IndividualAICombatRacingV2::Init() {
  AIParentComponent::Init();
  if (GetOwner()) {
    raceResults = dynamic_cast<AIObserverPlayerRaceResults*>(
        GetOwner()->GetComponent(KCORE::PropertyPath("AI.AIObserverPlayerRaceResults")));
    speedMatching =
        dynamic_cast<AIChildComponent*>(GetOwner()->GetComponent(GetFullPath() + KCORE::PropertyPath("SpeedMatching")));
  }
  // Copied once, so later changes to the properties show only after another Init.
  velocityHandicap = velocityHandicap_.GetOr(0.0f);
  minSpeedForHandicap = minSpeedForHandicap_.GetOr(0.0f);
  percentTrackStart = percentTrackStart_.GetOr(0.0f);
  percentTrackEnd = percentTrackEnd_.GetOr(0.0f);
}

bool IndividualAICombatRacingV2::IsActive() {
  if (!active) return false;
  const float p = raceResults ? raceResults->racePercent : 0.0f;
  // Both ends are exclusive: a start of 10 and an end of 5 keep the AI active between 10 and 95
  // percent. Without race results the progress is zero, which a start of zero already shuts out.
  return percentTrackStart < p && p < 100.0f - percentTrackEnd;
}

void IndividualAICombatRacingV2::UpdateAI(const KENGINE::FrameRecord&) {
  const float speed = ownSpeed ? ownSpeed->speed : 0.0f;
  // Adds to the collector rather than setting it, so other contributions survive. A speed equal to
  // the minimum does not count yet.
  if (handicapCollector && minSpeedForHandicap < speed) handicapCollector->accelB += velocityHandicap;
}

IndividualAIDerbyV2::IndividualAIDerbyV2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : AIParentComponent(owner, parentPath, name) {}

}  // namespace KAI
