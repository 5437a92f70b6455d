#pragma once
// The race states' hold on the viewports' directors: the start camera
// before the race, the end camera and the pit camera after it, the result
// camera on the pre-race and waiting screens. A race without a local
// viewport (AI cars alone) has none of them, and the states go on without.

#include <functional>
#include <vector>

class GameStateBase;
namespace KGAME {
class EndCameraDirector;
class ResultsCutsceneDirector;
class ViewportCameraSlot;
}  // namespace KGAME

namespace RACECAMERAS {

// The slot flag a director's sequence sets while it runs.
constexpr unsigned kSequenceFlag = 4;

// The camera slots of the race's viewports, in viewport order; empty
// without a viewport manager.
std::vector<KGAME::ViewportCameraSlot*> Slots(const GameStateBase& state);

// Makes every viewport's start camera active (one with a car to film),
// hands it the callback and starts it; the number started.
int StartStartCameras(const GameStateBase& state, const std::function<void(bool)>& callback);
// Whether a viewport shows its start camera now.
bool AnyStartCameraActive(const GameStateBase& state);
// Every viewport back to its car camera.
void RestoreIngameDirectors(const GameStateBase& state);
// The same for the viewports that still show their start camera.
void RestoreIngameDirectorsFromStart(const GameStateBase& state);
// Viewport 0's end camera, active and craning; null without one.
KGAME::EndCameraDirector* StartEndCamera(const GameStateBase& state);
// Each viewport's results cutscene on the level's markers named by the
// pair (`position` and `position` + "_target"), made active; viewport 0's
// director, or null without a viewport. `found` tells whether the markers
// exist.
KGAME::ResultsCutsceneDirector* StartResultsCutscene(const GameStateBase& state, const char* position, bool* found);
// Binds the marker pair again on every viewport's results cutscene.
void RebindResultsCutscene(const GameStateBase& state, const char* position);

}  // namespace RACECAMERAS
