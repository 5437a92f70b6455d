#pragma once
// The in-game rule's links from the race states whose other end is built,
// as typed links; the rest still wait as rows by name. States are found by
// their path in the client's state machine ("IngameState.PauseMenu"),
// components by their path below the client.

namespace KENGINE {
class ComponentLoader;
}

constexpr const char* kPreRaceStatePath = "IngameState.PreRace";
constexpr const char* kInRaceStatePath = "IngameState.InRace";
constexpr const char* kPauseMenuStatePath = "IngameState.PauseMenu";
constexpr const char* kRaceResultsStatePath = "IngameState.RaceResults";

// The pause component follows the pause menu and the results: paused on
// entering the pause menu, resumed on leaving it, on restarting from it and
// on closing the results. Queued, or taken out with `remove`; nothing
// without a loader.
void LinkPauseRows(KENGINE::ComponentLoader* loader, bool remove);
// Takes out the pause menu's three links (a network game is never paused).
void UnlinkPauseMenuRows(KENGINE::ComponentLoader* loader);
// The race start outside the editor: the pre-race entry asks the server for
// the pre-race, leaving it for the race; the race's start begins the racing
// state's start sequence.
void LinkRaceStartRows(KENGINE::ComponentLoader* loader);
// In a network game the start countdown, not the pre-race, starts the race.
void UnlinkPreRaceStartRow(KENGINE::ComponentLoader* loader);
// The editor's test drive asks for the race start itself.
void LinkEditorStartRow(KENGINE::ComponentLoader* loader);
