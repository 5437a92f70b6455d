/*
 * Queues one link on the given loader, from the race results state's ExitingRace event to
 * StopAllSounds at "Audio.InGame"; a null loader queues nothing.
 */
#include "racesound/RaceSoundLinks.h"

#include "kengine/component/EventLinker.h"
#include "kgame/audio/RaceSounds.h"
#include "race/RaceStateLinks.h"
#include "race/RaceStates.h"

void LinkStopAllSoundsRow(KENGINE::ComponentLoader* loader) {
  if (!loader) return;
  KENGINE::EventLinker<RaceResultsState>::Queue(loader, KCORE::PropertyPath(kRaceResultsStatePath),
                                                &RaceResultsState::ExitingRace, "ExitingRace")
      .To(K_LINK_MEMBER(KGAME::InGameAudio, StopAllSounds), KCORE::PropertyPath("Audio.InGame"));
}
