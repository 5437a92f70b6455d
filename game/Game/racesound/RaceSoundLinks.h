#pragma once
// The race sounds' links written by the in-game rule.

namespace KENGINE {
class ComponentLoader;
}  // namespace KENGINE

// Leaving the race by its results stops every sound of the in-race audio
// (after the music's handler of the same event).
void LinkStopAllSoundsRow(KENGINE::ComponentLoader* loader);
