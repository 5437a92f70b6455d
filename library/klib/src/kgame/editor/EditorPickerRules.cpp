/*
 * Picks, places and browses objects for a grabber through an EditorPicker and an
 * EditorCatalogueBrowser, which are built on demand from the objects manager and catalogue the
 * grabber has at that moment. The methods that use the picker go through Refresh first, so they
 * follow the grabber when it swaps either one. Without a catalogue, picking and placement fall
 * back on the base class rules, while browsing and highlighting do nothing. The result of a pick
 * travels back as the grabber's hovered object and cursor-valid flag.
 */
#include "kgame/editor/EditorPickerRules.h"

#include "kcore/input/InputHandler.h"
#include "kgame/level/Track.h"

namespace KGAME {

EditorPickerRules::EditorPickerRules(ObjectGrabber& grabber, const EditorDensityLimits& density)
    : grabber_(grabber), density_(density) {}

EditorPickerRules::~EditorPickerRules() = default;

// Compares the grabber's objects manager and catalogue with the pair the picker was built for and
// rebuilds both helpers when either pointer differs. False means there is no catalogue; callers
// must then leave picker_ and browser_ alone, since they may be null or belong to an earlier pair.
bool EditorPickerRules::Refresh() {
  EditorObjectsManager* objects = &grabber_.GetObjects();
  EditorContentCatalogue* catalogue = grabber_.GetCatalogue();
  if (!catalogue) return false;
  if (objects != objects_ || catalogue != catalogue_ || !picker_) {
    picker_ = std::make_unique<EditorPicker>(objects, catalogue);
    picker_->SetDensityLimits(density_);
    picker_->SetMarkers(&grabber_.GetMarkers());
    if (drawing_) picker_->RegisterLineBatch();
    browser_ = std::make_unique<EditorCatalogueBrowser>(this, catalogue);
    objects_ = objects;
    catalogue_ = catalogue;
  }
  return true;
}

void EditorPickerRules::EnterEditorMode(ObjectGrabber&) {
  // Set before Refresh and kept even when that fails, so a picker built later registers its line
  // batch by itself.
  drawing_ = true;
  if (Refresh()) picker_->RegisterLineBatch();
}

void EditorPickerRules::DrawHighlight(ObjectGrabber&, float t) {
  if (!Refresh()) return;
  // The grabber lets go of what it hovered (a pick-up, a deletion): the
  // picker must not outline it any more.
  if (picker_->GetHovered() != grabber_.GetHovered()) picker_->ClearHovered();
  picker_->DrawHighlight(State(), t);
}

EditorPicker* EditorPickerRules::GetPicker() { return Refresh() ? picker_.get() : nullptr; }
EditorCatalogueBrowser* EditorPickerRules::GetBrowser() { return Refresh() ? browser_.get() : nullptr; }

EditorPickState EditorPickerRules::State() const {
  EditorPickState state;
  state.director = grabber_.GetCameraDirector();
  state.held = grabber_.GetHeld();
  state.paused = grabber_.IsEditorPaused();
  state.deletionPending = grabber_.GetPendingDeletion() != nullptr;
  state.gridMode = grabber_.IsGridMode();
  state.editorMode = grabber_.IsInEditorMode();
  state.testDriving = grabber_.IsTestDriving();
  state.testDriveRequested = grabber_.IsTestDriveRequested();
  state.firstFrame = !grabber_.IsFirstFrameDone();
  return state;
}

void EditorPickerRules::PickUnderCursor(ObjectGrabber& grabber) {
  if (!Refresh()) {
    EditorGrabberRules::PickUnderCursor(grabber);
    return;
  }
  picker_->PickUnderCursor(State());
  grabber.SetHovered(picker_->GetHovered());
  grabber.SetCursorValid(picker_->IsCursorValid());
}

int EditorPickerRules::CheckPlacement(ObjectGrabber& grabber, const EditorObject* object) {
  return Refresh() ? picker_->CheckPlacement(object) : EditorGrabberRules::CheckPlacement(grabber, object);
}

KCORE::Matrix4 EditorPickerRules::PlacementFrame(ObjectGrabber& grabber) {
  if (!Refresh()) return EditorGrabberRules::PlacementFrame(grabber);
  Track* track = grabber.FindTrack();
  return picker_->PlacementFrame(State(), track ? &track->GetSectorManager() : nullptr);
}

bool EditorPickerRules::HandleBrowserInput(ObjectGrabber&, const KCORE::InputEvent& event) {
  if (!Refresh()) return false;
  // An event of neither type below still reaches the browser, with the default kind.
  EditorBrowserEvent browserEvent;
  if (event.type == ObjectGrabber::kPointerButton) {
    browserEvent.kind = EditorBrowserEvent::kPointerButton;
    browserEvent.code = event.control;
  } else if (event.type == ObjectGrabber::kPressed) {
    browserEvent.kind = EditorBrowserEvent::kButtonPress;
    browserEvent.code = event.action;
  }
  return browser_->HandleInput(browserEvent);
}

// Does not refresh: until the first successful Refresh there is no browser, and the answer is
// simply false.
bool EditorPickerRules::TakeChanged() { return browser_ && browser_->TakeChanged(); }

const EditorContentItem* EditorPickerRules::CurrentItem(ObjectGrabber&) {
  return Refresh() ? browser_->CurrentItem() : nullptr;
}

bool EditorPickerRules::HoldsOrHoversObject() const { return grabber_.GetHeld() || grabber_.GetHovered(); }

void EditorPickerRules::DiscardShownObject() { grabber_.DiscardHeld(); }

}  // namespace KGAME
