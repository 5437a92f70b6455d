/*
 * Connects the events of a car's controller, health and reset components to handlers on its reset,
 * camera, wreck and placer components. Every function builds its links through CarLifeLinker,
 * which makes the same description either a queued link or a removal, so a caller takes links out
 * by repeating the call with ends.removal set. Nothing is remembered between calls; the loader,
 * the mode and the base path all travel in ends.
 */
#include "reset/CarLifeLinks.h"

#include "kengine/component/EventLinker.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/reset/CarLife.h"
#include "kgame/reset/CarResetPlacers.h"

namespace carlifelinks {

namespace {

using KCORE::PropertyPath;

// A... must match the event's arguments: none for the controller's events, int for wrecked, int
// and bool for resetDone.
template <class Source, class... A>
KENGINE::EventLinker<Source, A...> CarLifeLinker(const Ends& ends, const char* source, KENGINE::Event Source::*event,
                                                 const char* eventName) {
  const PropertyPath path = ends.base + PropertyPath(source);
  return ends.removal ? KENGINE::EventLinker<Source, A...>::Removal(ends.loader, path, event, eventName)
                      : KENGINE::EventLinker<Source, A...>::Queue(ends.loader, path, event, eventName);
}

PropertyPath CarLifeAt(const Ends& ends, const char* name) { return ends.base + PropertyPath(name); }

}  // namespace

void ControllerToResetNow(const Ends& ends) {
  using KGAME::BaseController;
  CarLifeLinker<BaseController>(ends, "BaseController", &BaseController::resetRequested, "ResetRequested")
      .To(K_LINK_MEMBER(KGAME::CarReset, ResetNow), CarLifeAt(ends, "CarReset"));
  CarLifeLinker<BaseController>(ends, "BaseController", &BaseController::resetReleased, "ResetReleased")
      .To(K_LINK_MEMBER(KGAME::CarReset, CancelReset), CarLifeAt(ends, "CarReset"));
}

// Links no ResetReleased, so with this function alone letting go of the button does not reach
// CancelReset.
void ControllerToResetWithRespawn(const Ends& ends) {
  using KGAME::BaseController;
  CarLifeLinker<BaseController>(ends, "BaseController", &BaseController::resetRequested, "ResetRequested")
      .To(K_LINK_MEMBER(KGAME::CarReset, ResetWithRespawn), CarLifeAt(ends, "CarReset"));
}

// A removal needs the same lateState as the call that queued the links; with false, a queued
// OnWreckedLate link is not named for removal.
void WreckCameraAndRespawn(const Ends& ends, bool lateState) {
  using KGAME::CameraTargetWreckable;
  using KGAME::EnvironmentWreck;
  const PropertyPath camera = CarLifeAt(ends, "CameraTarget");
  const PropertyPath wreck = CarLifeAt(ends, "EnvironmentWreck");
  auto wrecked = CarLifeLinker<KGAME::CarHealth, int>(ends, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked");
  wrecked.To(K_LINK_MEMBER(CameraTargetWreckable, OnWrecked), camera)
      .To(K_LINK_MEMBER(EnvironmentWreck, OnWrecked), wreck);
  if (lateState) wrecked.To(K_LINK_MEMBER(CameraTargetWreckable, OnWreckedLate), camera);
  CarLifeLinker<KGAME::CarReset, int, bool>(ends, "CarReset", &KGAME::CarReset::resetDone, "ResetDone")
      .To(K_LINK_MEMBER(CameraTargetWreckable, OnResetDone), camera)
      .To(K_LINK_MEMBER(EnvironmentWreck, OnResetDone), wreck);
}

void ResetPlacer(const Ends& ends) {
  CarLifeLinker<KGAME::CarReset, int, bool>(ends, "CarReset", &KGAME::CarReset::resetDone, "ResetDone")
      .To(K_LINK_MEMBER(KGAME::CarResetOnSector, OnResetDone), CarLifeAt(ends, "CarResetBase"));
}

// Adds the wreck event only; the reset event for the same "CarResetBase" path comes from
// ResetPlacer.
void FraggerWreck(const Ends& ends) {
  CarLifeLinker<KGAME::CarHealth, int>(ends, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked")
      .To(K_LINK_MEMBER(KGAME::CarResetBehindFragger, OnWrecked), CarLifeAt(ends, "CarResetBase"));
}

}  // namespace carlifelinks
