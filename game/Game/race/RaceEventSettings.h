#pragma once
// Writes a race event into the game's event settings before the game loads.

#include "EventSettings.h"
#include "kcore/property/PropertyPath.h"
#include "kgame/race/event/RaceEvent.h"

// The settings make the player entries (one human, then the opponents);
// the event's values and rule tables follow by path, then the values the
// settings keep as members. Returns the number of players.
int ApplyRaceEvent(const KGAME::RaceEvent& event, EventSettings& settings, const KCORE::PropertyPath& gameBasePath);
