/*
 * Switches the race's viewports between their in-game camera and the start, end and results
 * directors. Each function collects the camera slots anew through Slots, asks a slot for a
 * director by name and casts it to its class, so a slot without that director is passed over. The
 * start and end cameras are set up in one order: made active on the slot, given a callback,
 * started, and then the slot's sequence flag is set. Nothing is kept here between calls, so
 * whoever starts a camera must also ask for the in-game one back.
 */
#include "race/RaceCameras.h"

#include "flow/GameStateBase.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "kgame/viewport/Viewport.h"
#include "kvisual/object/SceneObjectSet.h"

#include <string>

namespace RACECAMERAS {

std::vector<KGAME::ViewportCameraSlot*> Slots(const GameStateBase& state) {
  std::vector<KGAME::ViewportCameraSlot*> slots;
  auto* manager = state.FindClientComponent<KGAME::ViewportManager>("ViewportManager");
  if (!manager) return slots;
  for (int i = 0; i < manager->GetViewportCount(); ++i) {
    const KGAME::Viewport* viewport = manager->GetViewport(i);
    // A viewport without a slot is left out, not kept as null, so callers use the entries
    // unchecked. An entry's index is the viewport's number only while no earlier viewport was left
    // out.
    if (KGAME::ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr) slots.push_back(slot);
  }
  return slots;
}

int StartStartCameras(const GameStateBase& state, const std::function<void(bool)>& callback) {
  int started = 0;
  for (KGAME::ViewportCameraSlot* slot : Slots(state)) {
    auto* start = dynamic_cast<KGAME::StartCameraDirector*>(slot->GetDirector(KGAME::StartCameraDirector::kName));
    // One made with the skip flag (the editor's) has no car to film.
    if (!start || start->IsSkipped()) continue;
    slot->SetCameraDirector(start);
    // Set before the restart, so the sequence has its listener from its first moment. The callback
    // carries a bool alone: with two viewports the state cannot tell which one reported.
    start->SetCallback(callback);
    start->Restart();
    slot->SetFlags(kSequenceFlag);
    ++started;
  }
  return started;
}

bool AnyStartCameraActive(const GameStateBase& state) {
  for (KGAME::ViewportCameraSlot* slot : Slots(state)) {
    const KGAME::CameraDirector* start = slot->GetDirector(KGAME::StartCameraDirector::kName);
    if (start && slot->GetActiveDirector() == start) return true;
  }
  return false;
}

void RestoreIngameDirectors(const GameStateBase& state) {
  for (KGAME::ViewportCameraSlot* slot : Slots(state)) {
    // The start camera reports to the state only while it shows.
    if (auto* start = dynamic_cast<KGAME::StartCameraDirector*>(slot->GetDirector(KGAME::StartCameraDirector::kName)))
      start->SetCallback(nullptr);
    slot->RestoreIngameDirector();
  }
}

void RestoreIngameDirectorsFromStart(const GameStateBase& state) {
  for (KGAME::ViewportCameraSlot* slot : Slots(state)) {
    auto* start = dynamic_cast<KGAME::StartCameraDirector*>(slot->GetDirector(KGAME::StartCameraDirector::kName));
    if (start) start->SetCallback(nullptr);
    // A viewport the start camera handed back may show an action camera
    // by now: that one ends on its own.
    if (start && slot->GetActiveDirector() == start) slot->RestoreIngameDirector();
  }
}

KGAME::EndCameraDirector* StartEndCamera(const GameStateBase& state) {
  const std::vector<KGAME::ViewportCameraSlot*> slots = Slots(state);
  if (slots.empty()) return nullptr;
  auto* end = dynamic_cast<KGAME::EndCameraDirector*>(slots[0]->GetDirector(KGAME::EndCameraDirector::kName));
  if (!end) return nullptr;
  slots[0]->SetCameraDirector(end);
  // The end's report is swallowed here: the post-race state times this camera by its length
  // instead.
  end->SetCallback([](bool) {});
  end->StartCrane();
  slots[0]->SetFlags(kSequenceFlag);
  return end;
}

KGAME::ResultsCutsceneDirector* StartResultsCutscene(const GameStateBase& state, const char* position, bool* found) {
  // Written first, so a race without viewports also leaves it false. `position` must not be null,
  // as a string is built from it: "pitcamera" pairs with "pitcamera_target".
  if (found) *found = false;
  KGAME::ResultsCutsceneDirector* first = nullptr;
  const std::string target = std::string(position) + "_target";
  for (KGAME::ViewportCameraSlot* slot : Slots(state)) {
    auto* results =
        dynamic_cast<KGAME::ResultsCutsceneDirector*>(slot->GetDirector(KGAME::ResultsCutsceneDirector::kName));
    if (!results) continue;
    // The level's markers go in before SetCameraObjects asks for the pair by name. The director
    // becomes active even if the pair is not bound; only `found` tells, and it speaks for the
    // first director alone.
    if (KVISUAL::SceneObjectSet* scene = KVISUAL::SceneObjectSet::GetCurrent()) results->AddSceneMarkers(*scene, position);
    const bool bound = results->SetCameraObjects(position, target.c_str()) && results->HasCameraObjects();
    slot->SetCameraDirector(results);
    if (!first) {
      first = results;
      if (found) *found = bound;
    }
  }
  return first;
}

void RebindResultsCutscene(const GameStateBase& state, const char* position) {
  const std::string target = std::string(position) + "_target";
  for (KGAME::ViewportCameraSlot* slot : Slots(state)) {
    if (auto* results =
            dynamic_cast<KGAME::ResultsCutsceneDirector*>(slot->GetDirector(KGAME::ResultsCutsceneDirector::kName)))
      results->SetCameraObjects(position, target.c_str());
  }
}

}  // namespace RACECAMERAS
