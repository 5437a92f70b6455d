#pragma once
// Alternative routes: each AI car decides once per sector it enters whether
// it takes the next link onto another route; breakable links (value not
// positive) are available only while "AI.AltRoutes.CanUsePlayerDistance"
// holds, which the game-wide manager clears once the human's lap has used
// the track's limit of them.

#include <cstdint>

#include "kai/game/AIParentChild.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {
class SectorStatus;
struct RouteSector;
}  // namespace KGAME

namespace KAI {

// What the chooser needs of a link onto another route.
struct AltRouteLink {
  float value = 0.0f;  // positive: always available
  // Take probability in [0, 1] as a function of how far the first player is
  // ahead along the lap; null: never.
  float (*probability)(const void* context, float signedDistance) = nullptr;
  const void* context = nullptr;
  float GetTakeProbability(float signedDistance) const {
    return probability ? probability(context, signedDistance) : 0.0f;
  }
};

class AIAltRouteChooser : public AIChildComponent {
 public:
  static constexpr const char* kClassName = "AIAltRouteChooser";
  static constexpr const char* kCanUsePath = "AI.AltRoutes.CanUsePlayerDistance";
  static constexpr const char* kTakenPath = "AI.AltRoutes.NumRoutesBreakableTaken";
  AIAltRouteChooser(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void UpdateAI(const KENGINE::FrameRecord& frame) override;
  // One draw of the thread's MT19937 generator against the link's probability.
  bool WantsToTakeLink(const AltRouteLink& link);
  // The link onto a sector's alternative (its route's weight curves).
  static AltRouteLink LinkOf(const KGAME::RouteSector& alternative);

  int GetState() const { return state_; }
  int GetTakingLinkAt() const { return takingLinkAt_.GetOr(-1); }
  void BindSectorStatus(KGAME::SectorStatus* status) { sectorStatus_ = status; }

 private:
  void Restart();
  int state_ = 0;
  KGAME::SectorStatus* sectorStatus_ = nullptr;
  int currentSector_ = -1;
  int handledSector_ = -1;
  int pendingTarget_ = -1;
  KCORE::Property<bool> canUse_;
  KCORE::Property<int> takingLinkAt_;
};

// "AI.AltRouteUsageGlobalManager".
class AIAltRouteUsageGlobalManager : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "AIAltRouteUsageGlobalManager";
  AIAltRouteUsageGlobalManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name);
  ~AIAltRouteUsageGlobalManager() override;
  void Init() override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;
  void OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) override;
  // -1: no limit.
  int GetMaxPerLap() const { return maxPerLap_; }
  void SetMaxPerLap(int value) { maxPerLap_ = value; }

 private:
  int maxPerLap_ = -1;
  KCORE::Property<int> counter_;
  KCORE::Property<uint8_t> humanLap_;
  KCORE::Property<bool> canUse_;
  bool lapBound_ = false;
  uint8_t lastLap_ = 0;
};

}  // namespace KAI
