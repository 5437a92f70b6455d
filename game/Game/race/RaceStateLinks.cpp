/*
 * Ties the race states' events to the pause component and the game rules, so neither side calls
 * the other directly. Each row names a source path, an event, a handler and a target path, and is
 * handed to the component loader either as a link to queue or as a removal. A removal repeats the
 * names of the row it undoes, so the two must be changed together. A null loader makes each public
 * function do nothing.
 */
#include "race/RaceStateLinks.h"

#include "kengine/component/EventLinker.h"
#include "kengine/engine/TimeControl.h"
#include "kgame/race/state/GameRules.h"
#include "race/RaceStates.h"

namespace {

using KCORE::PropertyPath;

// Queue and Removal take the same arguments, so one row table serves both directions and the names
// cannot drift apart.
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
  // A retry fires RestartingRace and holds Exited back, so each way out of the pause resumes the
  // component through one row.
  RaceLinkPauseMenu(loader, remove, &PauseState::RestartingRace, "RestartingRace")
      .To(&KENGINE::PauseComponent::Resume, "Resume", pause);
}

}  // namespace

void LinkPauseRows(KENGINE::ComponentLoader* loader, bool remove) {
  if (!loader) return;
  RaceLinkPauseMenuRows(loader, remove);
  const PropertyPath results(kRaceResultsStatePath);
  // The results fire Leaving for both exit and restart, but not when a network countdown closes
  // them.
  auto leaving = remove ? KENGINE::EventLinker<RaceResultsState>::Removal(loader, results, &RaceResultsState::Leaving,
                                                                          "Leaving")
                        : KENGINE::EventLinker<RaceResultsState>::Queue(loader, results, &RaceResultsState::Leaving,
                                                                        "Leaving");
  leaving.To(&KENGINE::PauseComponent::Resume, "Resume", PropertyPath("Engine.Pause"));
}

// Takes off the pause menu's three rows only; the results' Leaving row stays linked.
void UnlinkPauseMenuRows(KENGINE::ComponentLoader* loader) {
  if (loader) RaceLinkPauseMenuRows(loader, true);
}

void LinkRaceStartRows(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  const PropertyPath preRace(kPreRaceStatePath);
  const PropertyPath rules("GameRules");
  // The rows follow the race's start in order: entering the pre-race asks the rules for it,
  // continuing asks for the race, and the rules' raceStarted then reaches the in-race state.
  KENGINE::EventLinker<PreRaceState>::Queue(loader, preRace, &PreRaceState::Entered, "Entered")
      .To(&KGAME::GameRules::RequestStartPreRace, "RequestStartPreRace", rules);
  KENGINE::EventLinker<PreRaceState>::Queue(loader, preRace, &PreRaceState::Continuing, "Continuing")
      .To(&KGAME::GameRules::RequestStartRace, "RequestStartRace", rules);
  KENGINE::EventLinker<KGAME::GameRules>::Queue(loader, rules, &KGAME::GameRules::raceStarted, "raceStarted")
      .To(&InRaceSubState::OnRaceStarted, "OnRaceStarted", PropertyPath(kInRaceStatePath));
}

// Undoes just the Continuing row, so leaving the pre-race no longer asks for the start; the other
// two rows remain.
void UnlinkPreRaceStartRow(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  KENGINE::EventLinker<PreRaceState>::Removal(loader, PropertyPath(kPreRaceStatePath), &PreRaceState::Continuing,
                                              "Continuing")
      .To(&KGAME::GameRules::RequestStartRace, "RequestStartRace", PropertyPath("GameRules"));
}

// Here the in-race state's own start sequence asks for the race's start, with no pre-race state
// involved. If the Continuing row were linked too, either event would send the request.
void LinkEditorStartRow(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  KENGINE::EventLinker<InRaceSubState>::Queue(loader, PropertyPath(kInRaceStatePath),
                                              &InRaceSubState::StartSequenceStarted, "StartSequenceStarted")
      .To(&KGAME::GameRules::RequestStartRace, "RequestStartRace", PropertyPath("GameRules"));
}
