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
