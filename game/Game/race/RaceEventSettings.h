#pragma once
// Writes a race event into the game's event settings before the game loads.
// KGAME::RaceEvent is the one race-event class of the game: the front end,
// the context's list and automated runs all read and apply it through here.

#include "EventSettings.h"
#include "kcore/property/PropertyPath.h"
#include "kgame/race/event/RaceEvent.h"

// Reads the event stored at the path into `event`; false, with a message
// naming the path, when the table has no "Title" (nothing read then).
bool LoadRaceEvent(const KCORE::PropertyPath& path, KGAME::RaceEvent& event);

// The settings make the player entries (one human, then the opponents);
// the event's values and rule tables follow by path (rules under the game's
// base path), then the values the settings keep as members. Returns the
// number of players.
int ApplyRaceEvent(const KGAME::RaceEvent& event, EventSettings& settings, const KCORE::PropertyPath& gameBasePath);
