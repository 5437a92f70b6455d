#include "race/RaceStateLinks.h"

#include "kengine/component/EventLinker.h"
#include "kengine/engine/TimeControl.h"
#include "race/RaceStates.h"

namespace {

using KCORE::PropertyPath;

KENGINE::EventLinker<PauseState> RaceLinkPauseMenu(KENGINE::ComponentLoader* loader, bool remove,
                                                   KENGINE::Event PauseState::*event, const char* name) {
  return remove ? KENGINE::EventLinker<PauseState>::Removal(loader, PropertyPath(kPauseMenuStatePath), event, name)
                : KENGINE::EventLinker<PauseState>::Queue(loader, PropertyPath(kPauseMenuStatePath), event, name);
}

void RaceLinkPauseMenuRows(KENGINE::ComponentLoader* loader, bool remove) {
  const PropertyPath pause("Engine.Pause");
  RaceLinkPauseMenu(loader, remove, &PauseState::Entered, "Entered")
      .To(&KENGINE::PauseComponent::Pause, "Pause", pause);
  RaceLinkPauseMenu(loader, remove, &PauseState::Exited, "Exited")
      .To(&KENGINE::PauseComponent::Resume, "Resume", pause);
  RaceLinkPauseMenu(loader, remove, &PauseState::RestartingRace, "RestartingRace")
      .To(&KENGINE::PauseComponent::Resume, "Resume", pause);
}

}  // namespace

void LinkPauseRows(KENGINE::ComponentLoader* loader, bool remove) {
  if (!loader) return;
  RaceLinkPauseMenuRows(loader, remove);
  const PropertyPath results(kRaceResultsStatePath);
  auto leaving = remove ? KENGINE::EventLinker<RaceResultsState>::Removal(loader, results, &RaceResultsState::Leaving,
                                                                          "Leaving")
                        : KENGINE::EventLinker<RaceResultsState>::Queue(loader, results, &RaceResultsState::Leaving,
                                                                        "Leaving");
  leaving.To(&KENGINE::PauseComponent::Resume, "Resume", PropertyPath("Engine.Pause"));
}

void UnlinkPauseMenuRows(KENGINE::ComponentLoader* loader) {
  if (loader) RaceLinkPauseMenuRows(loader, true);
}
