#pragma once
// The in-game rule's links to the race's audio state and music, as typed
// links: the race phases, the pause menu and the slow-motion sources set
// the audio phase; leaving the results by exit tells the music. Queued on
// the loader (removed with `remove`); nothing without a loader.

namespace KENGINE {
class ComponentLoader;
}

// The editor's start sequence: the start camera's audio phase.
void LinkStartCamAudioRow(KENGINE::ComponentLoader* loader);
// The editor mode takes the start sequence's music and start-camera links
// out again (one of each per call).
void UnlinkStartSequenceAudioRows(KENGINE::ComponentLoader* loader);
// Outside the editor: the countdown's start and end, the pause menu's entry
// and exit.
void LinkRaceAudioStateRows(KENGINE::ComponentLoader* loader);
// The slow-motion camera controller and the event time curve (not in a
// network game).
void LinkSlowMotionAudioRows(KENGINE::ComponentLoader* loader);
// A network game's time curve drives no audio.
void UnlinkEventSlomoAudioRow(KENGINE::ComponentLoader* loader);
// The results' exit to the music.
void LinkExitingRaceMusicRow(KENGINE::ComponentLoader* loader);
