/*
 * Decides for an AI car whether it leaves its route at a branch, and limits how often breakable
 * branches may be used in a lap. UpdateAI steps a state machine that notes a sector, waits for the
 * next one, draws against the branch's probability, announces the link and then moves the sector
 * tracking onto the other route. The manager listens to a shared counter and the human's lap, and
 * closes or reopens breakable routes through the property at kCanUsePath, which the chooser checks
 * before drawing.
 */
#include "kai/game/AIAltRoute.h"

#include <cstdio>

#include "kai/game/AIInterface.h"
#include "kcore/math/MathRandom.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/level/Track.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorStatus.h"

namespace KAI {

namespace {

constexpr uint8_t kAIAltRouteZeroLap = 0;

// A link without a route gets probability 0, which no draw in WantsToTakeLink can be below.
float AIAltRouteCurveProbability(const void* context, float signedDistance) {
  const KGAME::RouteSectorArray* route = static_cast<const KGAME::RouteSectorArray*>(context);
  if (!route) return 0.0f;
  // A route without its curves takes its plain choice weight.
  return route->HasCurves() ? route->CurveValue(signedDistance) : route->choiceWeight;
}

}  // namespace

AltRouteLink AIAltRouteChooser::LinkOf(const KGAME::RouteSector& alternative) {
  AltRouteLink link;
  const KGAME::RouteSectorArray* route = alternative.route;
  link.probability = &AIAltRouteCurveProbability;
  link.context = route;
  // "Data.CurrentAI.AltRoutes.<name>.Value": positive (the default) means
  // always available; zero or less makes the route breakable.
  link.value = 1.0f;
  if (route && !route->name.IsEmpty()) {
    char path[160];
    std::snprintf(path, sizeof(path), "Data.CurrentAI.AltRoutes.%s.Value", route->name.c_str());
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (const float* value = pool ? pool->GetValuePtr<float>(KCORE::PropertyPath(path)) : nullptr) link.value = *value;
  }
  return link;
}

AIAltRouteChooser::AIAltRouteChooser(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : AIChildComponent(owner, parentPath, name) {}

void AIAltRouteChooser::Restart() {
  state_ = 0;
  currentSector_ = -1;
  handledSector_ = -1;
  pendingTarget_ = -1;
  // Withdraws a link announced before the restart; the check covers a call made before Init has
  // bound the property.
  if (takingLinkAt_.IsBound()) takingLinkAt_.Set(-1);
}

void AIAltRouteChooser::Init() {
  AIChildComponent::Init();
  canUse_.Bind(KCORE::PropertyPath(kCanUsePath), true, 0x80);
  // The car path is the parent's parent ("<car>.IndividualAI.AltRouteChooser").
  const KCORE::PropertyPath car = GetParentPath().GetParent();
  takingLinkAt_.Bind(car + KCORE::PropertyPath("AltRouteBasicChoice.TakingLinkAt"), -1, 0x80);
  if (!sectorStatus_ && GetOwner()) {
    sectorStatus_ = dynamic_cast<KGAME::SectorStatus*>(GetOwner()->GetComponent(car + KCORE::PropertyPath("SectorStatus")));
  }
  Restart();
}

void AIAltRouteChooser::Reset(const KENGINE::FrameRecord& frame) {
  AIChildComponent::Reset(frame);
  Restart();
}

bool AIAltRouteChooser::WantsToTakeLink(const AltRouteLink& link) {
  // Only breakable routes depend on canUse_, and a closed one returns before a random number is
  // drawn.
  if (!(link.value > 0.0f) && !canUse_.GetOr(true)) return false;
  const float ahead = parent ? -parent->trackDistanceToFirst : 0.0f;
  const float p = link.GetTakeProbability(ahead);
  const uint32_t u = KCORE::GetThreadRandomMT().Next();
  // Dividing by 2^32 keeps the draw at 0 or more and below 1, so a p of 1 always takes the link
  // and a p of 0 never does.
  return static_cast<double>(u) * (1.0 / 4294967296.0) < static_cast<double>(p);
}

// Moves at most one state per call. Say state 0 notes sector 10: on entering 11 the machine looks
// at 12, and draws if 12 has a branch on another route. A win announces 12 on the next call and
// switches routes once the tracked sector is 12. A loss returns to state 0, which notes 11, so
// there is one draw per sector entered and not one per frame.
void AIAltRouteChooser::UpdateAI(const KENGINE::FrameRecord&) {
  if (!sectorStatus_) return;
  // Falls back to the last valid sector, so a car briefly without a current one keeps its place in
  // the machine.
  KGAME::RouteSector* sector = sectorStatus_->currentSector ? sectorStatus_->currentSector
                                                            : sectorStatus_->lastValidSector;
  if (sector) {
    currentSector_ = sector->index;
  } else {
    handledSector_ = 0;
  }
  switch (state_) {
    case 0:
      if (sector) {
        handledSector_ = currentSector_;
        state_ = 1;
      }
      break;
    case 1: {
      if (currentSector_ == handledSector_) break;
      if (!sector) {
        pendingTarget_ = -1;
        break;
      }
      const KGAME::RouteSector* successor = sector->next;
      const KGAME::RouteSector* alternative = successor ? successor->branch : nullptr;
      // A branch that stays on the same route is no choice and is passed over.
      if (!successor || !alternative || successor->route == alternative->route) {
        pendingTarget_ = -1;
        state_ = 0;
        break;
      }
      pendingTarget_ = successor->index;
      state_ = WantsToTakeLink(LinkOf(*alternative)) ? 2 : 0;
      break;
    }
    case 2:
      handledSector_ = pendingTarget_;
      takingLinkAt_.Set(pendingTarget_);
      pendingTarget_ = -1;
      state_ = 3;
      break;
    case 3:
      if (currentSector_ == handledSector_ && sector) {
        // Route tracking continues on the other route.
        KGAME::RouteSector* target = sector->branch && sector->branch->route != sector->route ? sector->branch : sector;
        // The three fields change together, so the next call already sees the new route. State 0
        // then notes its sector, and the next choice waits until the car has left it.
        sectorStatus_->previousSector = sector;
        sectorStatus_->currentSector = target;
        sectorStatus_->lastValidSector = target;
        takingLinkAt_.Set(-1);
        state_ = 0;
      }
      break;
    default:
      state_ = 0;
      break;
  }
}

// ---- Per-lap limit ----------------------------------------------------------

AIAltRouteUsageGlobalManager::AIAltRouteUsageGlobalManager(KENGINE::GameClientServerBase* owner,
                                                           const KCORE::PropertyPath& parentPath,
                                                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

AIAltRouteUsageGlobalManager::~AIAltRouteUsageGlobalManager() {
  if (counter_.GetBlock()) StopListening(counter_.GetBlock());
  if (lapBound_ && humanLap_.GetBlock()) StopListening(humanLap_.GetBlock());
}

void AIAltRouteUsageGlobalManager::Init() {
  ClientComponent::Init();
  counter_.Bind(KCORE::PropertyPath(AIAltRouteChooser::kTakenPath), 0, 0x80u);
  canUse_.Bind(KCORE::PropertyPath(AIAltRouteChooser::kCanUsePath), true, 0x80);
  if (counter_.GetBlock()) Listen(counter_.GetBlock());
  if (const KGAME::Level* level = KGAME::Level::GetCurrent()) {
    char path[200];
    std::snprintf(path, sizeof(path), "Data.Track.%s.%s.MaxNumBreakableAltRoutesPerLap", level->GetSetName().c_str(),
                  level->GetTrackName().c_str());
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (const int* limit = pool ? pool->GetValuePtr<int>(KCORE::PropertyPath(path)) : nullptr) maxPerLap_ = *limit;
  }
}

// A value written over the placeholder this manager made arrives as
// "created": it is a change all the same.
void AIAltRouteUsageGlobalManager::OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) {
  OnPropertyChanged(block, argument);
}

void AIAltRouteUsageGlobalManager::OnPropertyChanged(KCORE::PropertyBlockBase& block, const void*) {
  if (&block == counter_.GetBlock()) {
    // -1 means no limit: only a real limit closes the breakable routes.
    if (maxPerLap_ >= 0 && counter_.Get() >= maxPerLap_) canUse_.Set(false);
  } else if (lapBound_ && &block == humanLap_.GetBlock()) {
    // Only a new lap counts (binding the lap may report it unchanged).
    const uint8_t lap = humanLap_.GetOr(0);
    if (lap != lastLap_) {
      lastLap_ = lap;
      counter_.Set(0);
      canUse_.Set(true);
    }
  }
  // The human's lap is bound on the first notification, once the cars exist.
  if (!lapBound_) {
    // Set before the binding, so that a notification raised by the binding itself does not run
    // this block again.
    lapBound_ = true;
    AIInterface* list = AIInterface::GetInstance();
    const KCORE::PropertyPath human = list ? list->GetHumanPlayerPath() : KCORE::PropertyPath();
    humanLap_.Bind(human + KCORE::PropertyPath("RacePositionTracker.CurrentLap"), kAIAltRouteZeroLap,
                   KCORE::PropertyPoolCreation::Reader);
    if (humanLap_.GetBlock()) Listen(humanLap_.GetBlock());
    // Takes the lap under way as the baseline, so only a later change resets the counter.
    lastLap_ = humanLap_.GetOr(0);
  }
}

}  // namespace KAI
