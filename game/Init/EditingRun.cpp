/*
 * Drives the track editor through a scripted session and checks the outcome of each action. Every
 * frame the director calls Script::AfterFrame, which waits until the editor is up, swaps the
 * player's keyboard for scripted devices, builds a list of steps and then lets EditingRunSteps
 * work through it. The steps send input through the game's state machine, read the result from the
 * grabber, and pass objects and positions on through the script's members, so their order matters.
 * A step that fails or exceeds its frame or time budget ends the run and asks the application to
 * quit. WriteList saves the object list taken along the way.
 */
#include "EditingRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Application.h"
#include "Game.h"
#include "flow/GameStateBase.h"
#include "kcore/file/File.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/input/ScriptedController.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/car/component/Car.h"
#include "kgame/editor/AdvancedEditorSaveManager.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kgame/editor/EditorStartGridMarkers.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/level/Track.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorManager.h"
#include "race/RaceStates.h"

namespace {

using KCORE::Vector3;
using KGAME::EditorObject;
using KGAME::ObjectGrabber;

// A device whose axes the script sets, attached to the grabber as a
// player's controllers are: a keyboard with its mouse (a pointer device,
// the pointer resting at the window's centre) and a pad, which reaches the
// grabber's pad-only paths (turn mode).
using ScriptedDevice = KCORE::ScriptedController;

// On the sample level's east straight (the road runs from x = 70 to 80),
// between two route points, away from the start grid, and on the 3-unit
// grid so that grid mode leaves it there.
const Vector3 kOnRoad(75.0f, 0.0f, 12.0f);

// Leaves height out: (0, 5, 0) and (3, 9, 4) are 5 apart. The steps use it where an object may be
// at another height than the point it is compared with.
float HorizontalDistance(const Vector3& a, const Vector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
}

// An integer, so a zero never prints with a sign.
long long Thousandths(float value) { return std::llround(static_cast<double>(value) * 1000.0); }

}  // namespace

// Makes the text depend on the objects and not on the order they were collected in: they are
// sorted by track id, then save id, then position in thousandths, so a position x of 12.0 sorts
// and prints as 12000. Objects equal in all of these keep their incoming order. The vector is
// taken by value because it is sorted in place.
std::string FormatEditingRunList(std::vector<EditingRunObject> objects) {
  auto key = [](const EditingRunObject& o) {
    return std::make_tuple(o.trackId, o.saveId, Thousandths(o.transform[3][0]), Thousandths(o.transform[3][1]),
                           Thousandths(o.transform[3][2]));
  };
  std::stable_sort(objects.begin(), objects.end(),
                   [&key](const EditingRunObject& a, const EditingRunObject& b) { return key(a) < key(b); });
  std::string text = "# track-id save-id item | position | rotation rows (thousandths)\n";
  // One buffer serves the whole list; snprintf ends the text within its 512 bytes, however long an
  // item's name is.
  char line[512];
  for (const EditingRunObject& o : objects) {
    std::snprintf(line, sizeof line, "%08x %d \"%s\" | %lld %lld %lld |", o.trackId, o.saveId, o.item.c_str(),
                  Thousandths(o.transform[3][0]), Thousandths(o.transform[3][1]), Thousandths(o.transform[3][2]));
    text += line;
    // Rows 0 to 2 hold the rotation; row 3 is the translation, printed above as the position.
    for (int row = 0; row < 3; ++row) {
      std::snprintf(line, sizeof line, " %lld %lld %lld", Thousandths(o.transform[row][0]),
                    Thousandths(o.transform[row][1]), Thousandths(o.transform[row][2]));
      text += line;
    }
    text += '\n';
  }
  return text;
}

// The steps capture this object's address, so it has to stay where it was made; the director holds
// it through a unique_ptr.
class EditingRunDirector::Script {
 public:
  Script(const TestRunConfig& config, Application* application) : config_(config), application_(application) {}
  // The editor's state holds pointers to keyboard_ and pad_, which are members here, so they are
  // taken out before they are destroyed.
  ~Script() { DetachDevices(); }

  void AfterFrame();
  bool IsDone() const { return done_; }
  bool HasFailed() const { return failed_; }
  bool WriteList(std::string* why) const;

 private:
  Game* GetGame() const { return application_->GetGame(); }
  bool FindEditor();
  void BuildSteps();
  void Fail(const std::string& why);
  void Say(const std::string& what) const;
  // Through the flow's active state, as a device's event would come.
  void Send(uint32_t kind, uint32_t code, KCORE::InputController* source);
  void Press(uint32_t code) { Send(ObjectGrabber::kPressed, code, Keyboard()); }
  void Release(uint32_t code) { Send(ObjectGrabber::kReleased, code, Keyboard()); }
  KCORE::InputController* Keyboard() { return &keyboard_; }
  void AttachDevices();
  void DetachDevices();
  void AimAt(const EditorObject* object);
  void TakeList();
  KGAME::Car* FindCar() const;

  // Held by reference: the configuration has to outlive the script.
  const TestRunConfig& config_;
  Application* application_;
  ObjectGrabber* grabber_ = nullptr;
  InRaceSubState* editorState_ = nullptr;
  ScriptedDevice keyboard_{KCORE::InputController::KeyboardType};
  ScriptedDevice pad_{KCORE::InputController::XInputPad};
  // Controller 0, taken off the grabber while the script runs and put back by DetachDevices. Null
  // when there was none.
  KCORE::InputController* realKeyboard_ = nullptr;
  bool devicesAttached_ = false;
  EditingRunSteps steps_;
  // Counts the frames on which FindEditor found everything in place.
  int framesInEditor_ = 0;
  // Set on success and on failure alike; failed_ tells the two apart. Once it is set, AfterFrame
  // does nothing more.
  bool done_ = false;
  bool failed_ = false;
  bool entered_ = false;

  // What the steps hand on.
  EditorObject* target_ = nullptr;
  // The copy that is deleted again; null once it is gone.
  EditorObject* copy1_ = nullptr;
  EditorObject* copy2_ = nullptr;
  // Where the target was when picked up, for measuring the free movement.
  Vector3 mark_;
  // Frames counted by the steps that hold something for a while. It is shared, so the step before
  // such a step sets it back to 0.
  int holdFrames_ = 0;
  std::vector<EditingRunObject> list_;
};

// Flushed line by line, so that what was reached is on record even if the process ends abruptly.
void EditingRunDirector::Script::Say(const std::string& what) const {
  std::printf("editing: %s\n", what.c_str());
  std::fflush(stdout);
}

// Ends the run from inside a step or after a budget is exceeded. The message comes first, while
// steps_ still points at the step at fault, and done_ then makes Advance stop instead of going on
// to the next step.
void EditingRunDirector::Script::Fail(const std::string& why) {
  std::fprintf(stderr, "editing: step %zu (%s) failed: %s\n", steps_.GetNumber(), steps_.GetName(), why.c_str());
  failed_ = true;
  done_ = true;
  DetachDevices();
  application_->RequestQuit();
}

// Delivers the event before returning, which is why the steps can read the grabber's state
// straight after a Press. A pointer button carries its code in the control field, every other kind
// in the action field. Without a game the event is dropped.
void EditingRunDirector::Script::Send(uint32_t kind, uint32_t code, KCORE::InputController* source) {
  Game* game = GetGame();
  if (!game) return;
  KCORE::InputEvent event;
  event.source = source;
  event.type = kind;
  if (kind == ObjectGrabber::kPointerButton) {
    event.control = code;
  } else {
    event.action = code;
  }
  KENGINE::FrameRecord frame{};
  game->GetStateMachine().DispatchInput(frame, event);
}

// The scripted devices stand in for the player's: the program's own
// keyboard reads the mouse of a window nobody looks at (far from the centre
// the grabber keeps it at), which would turn the camera every frame.
void EditingRunDirector::Script::AttachDevices() {
  // Needs the pointers found by FindEditor, and does nothing when the devices are already
  // attached.
  if (devicesAttached_ || !editorState_ || !grabber_) return;
  KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  realKeyboard_ = input ? input->GetController(0) : nullptr;
  if (realKeyboard_) editorState_->RemoveInputHandler(grabber_, realKeyboard_);
  editorState_->AddInputHandler(grabber_, &keyboard_);
  editorState_->AddInputHandler(grabber_, &pad_);
  devicesAttached_ = true;
}

void EditingRunDirector::Script::DetachDevices() {
  if (!devicesAttached_) return;
  // Cleared before anything else, so that a later call, such as the destructor's after Fail,
  // returns at once.
  devicesAttached_ = false;
  if (!editorState_ || !grabber_) return;
  // Only while the editor's state still holds its handlers.
  Game* game = GetGame();
  // When the flow has moved on, editorState_ may point at a state that no longer exists. It is
  // only compared here as an address, and nothing is called on it unless it is still the active
  // state.
  if (!game || GameStateBase::InnermostActive(&game->GetStateMachine()) != editorState_) return;
  editorState_->RemoveInputHandler(grabber_, &keyboard_);
  editorState_->RemoveInputHandler(grabber_, &pad_);
  if (realKeyboard_) editorState_->AddInputHandler(grabber_, realKeyboard_);
}

// Looks at the middle of the object's box from 20 units behind it along +z.
void EditingRunDirector::Script::AimAt(const EditorObject* object) {
  // Only the view is set here. What lies under the cursor is picked by the grabber on a later
  // event, so the callers leave the check of GetHovered to polling over several frames.
  KGAME::EditorCameraDirector* director = grabber_->GetCameraDirector();
  const Vector3 middle = KGAME::EditorObjectsManager::GetTransform(*object).TransformPoint(object->boxCentre);
  director->SetView(middle, 0.0f, 0.0f, 20.0f);
}

// Null when there is no game, no such component, or the component is not a Car.
KGAME::Car* EditingRunDirector::Script::FindCar() const {
  Game* game = GetGame();
  return game ? dynamic_cast<KGAME::Car*>(game->GetComponent(KCORE::PropertyPath("Cars.Car0"))) : nullptr;
}

// The editor is there once the flow has entered it (the editor game's start
// is over): its state active, the grabber in editor mode with its camera
// director, and (for a list run) the save applied.
bool EditingRunDirector::Script::FindEditor() {
  // Called every frame until it answers true. editorState_ and grabber_ may already be set on a
  // frame that answers false, so they are only to be relied on once entered_ is set.
  Game* game = GetGame();
  KCORE::StateBase* state = game ? GameStateBase::InnermostActive(&game->GetStateMachine()) : nullptr;
  if (!state || state->GetName() != "AdvancedMode") return false;
  editorState_ = dynamic_cast<AdvancedModeState*>(state);
  grabber_ = dynamic_cast<ObjectGrabber*>(game->GetComponent(KCORE::PropertyPath("AdvancedMode.ObjectGrabber")));
  if (!editorState_ || !grabber_ || !grabber_->IsInEditorMode() || !grabber_->GetCameraDirector()) return false;
  // True from the eleventh frame on which all the checks hold, which gives the editor ten frames
  // to settle.
  return ++framesInEditor_ > 10;
}

// Copies the values out of the objects as they stand now, so that the list can be written later
// even if the objects have changed or gone. An object without an item is listed with save id 0 and
// an empty name.
void EditingRunDirector::Script::TakeList() {
  std::vector<EditorObject*> objects;
  grabber_->GetObjects().CollectObjects(&objects, false);
  list_.clear();
  for (const EditorObject* o : objects) {
    EditingRunObject line;
    line.trackId = o->trackId;
    line.saveId = o->item ? o->item->saveId : 0;
    line.item = o->item ? o->item->name : "";
    const KCORE::Matrix4 m = KGAME::EditorObjectsManager::GetTransform(*o);
    // All four rows are copied, the translation in row 3 included, but only three columns;
    // FormatEditingRunList reads no more than that.
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 3; ++column) line.transform[row][column] = m(row, column);
    }
    list_.push_back(line);
  }
}

// Writes the list last taken. If no step got as far as TakeList, the file holds only the heading
// line.
bool EditingRunDirector::Script::WriteList(std::string* why) const {
  const std::string text = FormatEditingRunList(list_);
  return KCORE::SaveWholeFile(config_.resultsFile.c_str(), KCORE::FileFlags::UserFolder, text.data(), text.size(),
                              why);
}

// Only queues the steps; they run later, from Advance. Each one relies on what those before it
// left behind: the object held, grid mode on or off, the camera's aim. A step put in between has
// to leave these as it found them.
void EditingRunDirector::Script::BuildSteps() {
  using G = ObjectGrabber;
  // Returns false so that a step can end with a return of it. The false alone would mean "not
  // finished yet"; it is done_, set by Fail, that stops the run.
  auto fail = [this](const std::string& why) {
    Fail(why);
    return false;
  };
  // A list run changes nothing: it waits for the save to be loaded and takes the list.
  if (config_.editing == 2) {
    // The load runs on the save thread, as the save does.
    steps_.Add({"load the save", [this, fail] {
                  // Asked before IsLoaded, so that a failed load is reported with its reason
                  // instead of being waited for until the time runs out.
                  if (!grabber_->GetSaves().GetLoadError().empty())
                    return fail("the save was not loaded: " + grabber_->GetSaves().GetLoadError());
                  if (!grabber_->GetSaves().IsLoaded()) return false;
                  TakeList();
                  Say("save \"" + config_.editorSave + "\" loaded: " + std::to_string(list_.size()) +
                      " objects");
                  return true;
                },
                0, kEditingRunSaveSeconds});
    return;
  }
  steps_.Add({"enter the editor", [this, fail] {
                if (grabber_->IsTestDriving()) return fail("still test-driving");
                const KGAME::CameraManager* cameras = KGAME::CameraManager::Get();
                const KGAME::ViewportCameraSlot* slot = cameras ? cameras->GetViewportSlot(0) : nullptr;
                if (!slot || slot->GetActiveDirector() != grabber_->GetCameraDirector())
                  return fail("the editor's camera is not the first viewport's");
                // The level's yards: the first one is edited.
                std::vector<EditorObject*> objects;
                grabber_->GetObjects().CollectObjects(&objects, false);
                for (EditorObject* o : objects) {
                  // Takes the object with the lowest track id other than 0: of the ids 7, 3 and 0
                  // it picks 3. The choice therefore does not depend on the order of collection.
                  if (o->item && o->trackId != 0 && (!target_ || o->trackId < target_->trackId)) target_ = o;
                }
                if (!target_) {
                  return fail("the level has none of the editor's objects (" + std::to_string(objects.size()) +
                              " in all; without the sample records the level is one block)");
                }
                Say("editor entered: " + std::to_string(objects.size()) + " objects, " +
                    std::to_string(grabber_->GetMarkers().GetMarkerCount()) + " start-grid markers");
                AimAt(target_);
                return true;
              },
              1});
  // The hovered object follows from the analogue event that AfterFrame sends each frame, so the
  // new aim may take some frames to show.
  steps_.Add({"pick the object under the cursor", [this] { return grabber_->GetHovered() == target_; }, 60});
  steps_.Add({"pick it up", [this, fail] {
                Press(G::kStamp);
                Release(G::kStamp);
                if (grabber_->GetHeld() != target_) return fail("the object under the cursor is not held");
                // Noted before the movement keys go down. Forward and raise are left pressed on
                // purpose; the next step releases them.
                mark_ = target_->position;
                holdFrames_ = 0;
                Press(G::kForward);
                Press(G::kRaise);
                return true;
              },
              1});
  // Free movement: forward and up while the keys are held.
  steps_.Add({"move it freely", [this, fail] {
                // Waits on calls 1 to 19 and goes on at the twentieth, well within the budget of
                // 40 frames.
                if (++holdFrames_ < 20) return false;
                Release(G::kForward);
                Release(G::kRaise);
                const float moved = HorizontalDistance(target_->position, mark_);
                // Written as a negated comparison so that a position that is not a number fails
                // too.
                if (!(moved > 0.01f)) return fail("holding forward did not move it");
                if (!(target_->position.y > mark_.y)) return fail("holding raise did not lift it");
                Say("moved freely by " + std::to_string(moved) + " and up " +
                    std::to_string(target_->position.y - mark_.y));
                return true;
              },
              40});
  steps_.Add({"move it on the grid", [this, fail] {
                const Vector3 before = target_->position;
                // Switching grid mode on must snap the held object at once, so it is compared with
                // SnapToGrid of the position it had before. Only x and z are compared.
                Press(G::kGridToggle);
                if (!grabber_->IsGridMode()) return fail("grid mode did not come on");
                const Vector3 snapped = KGAME::SnapToGrid(before);
                if (HorizontalDistance(target_->position, snapped) > 1e-4f)
                  return fail("not snapped to the 3-unit grid");
                Press(G::kRight);
                Release(G::kRight);
                const float step = HorizontalDistance(target_->position, snapped);
                // The step is measured from the snapped position, so one press to the right has to
                // give 3 units to within a thousandth; 2.99 fails.
                if (std::fabs(step - 3.0f) > 1e-3f) return fail("a grid step went " + std::to_string(step));
                // Off again, so that the turning below starts in free mode.
                Press(G::kGridToggle);
                Say("snapped to the grid and stepped one cell (3 units)");
                return true;
              },
              1});
  steps_.Add({"turn it about two axes", [this, fail] {
                const KCORE::Matrix4 before = KGAME::EditorObjectsManager::GetTransform(*target_);
                Press(G::kTurnA);  // a quarter turn about the vertical
                Release(G::kTurnA);
                const KCORE::Matrix4 turned = KGAME::EditorObjectsManager::GetTransform(*target_);
                // A turn about the vertical leaves element (1, 1) alone and changes (0, 0): for an
                // object that stood unrotated, (0, 0) goes from 1 to 0 while (1, 1) stays 1.
                const bool upright = std::fabs(turned(1, 1) - before(1, 1)) <= 1e-4f;
                if (!upright || std::fabs(turned(0, 0) - before(0, 0)) < 0.1f)
                  return fail("the quarter turn did not turn it about the vertical");
                // Turn mode on the pad: the stick tips it about the
                // camera's right.
                Send(G::kPressed, G::kTurnMode, &pad_);
                pad_.axes[5] = 1.0f;
                // The step has a single frame, so the ten stick events are sent within one call.
                // The axis goes back to 0 before turn mode is released, which leaves the pad at
                // rest for later events.
                for (int frame = 0; frame < 10; ++frame) Send(G::kAnalog, 0, &pad_);
                pad_.axes[5] = 0.0f;
                Send(G::kReleased, G::kTurnMode, &pad_);
                const KCORE::Matrix4 tipped = KGAME::EditorObjectsManager::GetTransform(*target_);
                // For an upright, unscaled object this element is the cosine of the tilt, so a
                // value under 0.999 asks for a tilt of more than about 2.6 degrees.
                if (!(tipped(1, 1) < 0.999f)) return fail("turn mode did not tip it");
                Say("turned about the vertical and tipped about the camera's right");
                return true;
              },
              1});
  // Stamping puts the held object down and holds a copy of it: the first
  // copy is moved four cells along the camera's right and stamped, so is
  // the second, carried onto the road before it is stamped, and the third
  // is cancelled.
  steps_.Add({"stamp copies", [this, fail] {
                Press(G::kStamp);
                Release(G::kStamp);
                if (!grabber_->GetHeld() || grabber_->GetHeld() == target_) return fail("no copy was stamped");
                // Grid mode makes each press one cell, so the four presses below carry a copy 12
                // units. The toggles have to balance: on here, off and on again around the move to
                // the road, off after the loop.
                Press(G::kGridToggle);
                for (int copy = 0; copy < 2; ++copy) {
                  for (int cell = 0; cell < 4; ++cell) {
                    Press(G::kRight);
                    Release(G::kRight);
                  }
                  if (copy == 1) {
                    // The kept copy goes onto the east straight, across
                    // the route, so that the test drive has an obstacle
                    // whose sectors narrow their safe bands.
                    Vector3 onRoad = kOnRoad - grabber_->GetHeld()->position;
                    // Keeps the copy at its own height: only x and z are carried over.
                    onRoad.y = 0.0f;
                    // Off while MoveHeld applies the exact offset. Switching it back on does not
                    // shift the copy, since 75 and 12 are both multiples of 3.
                    Press(G::kGridToggle);
                    grabber_->MoveHeld(onRoad);
                    Press(G::kGridToggle);
                    if (HorizontalDistance(grabber_->GetHeld()->position, kOnRoad) > 1e-3f)
                      return fail("the copy was not carried onto the road");
                  }
                  // Brings the status up to date for the place the copy has just reached before it
                  // is read.
                  grabber_->RecomputePlacement();
                  if (grabber_->GetPlacementStatus() != 0)
                    return fail("placement status " + std::to_string(grabber_->GetPlacementStatus()) +
                                " where a copy goes");
                  // Remembered before the stamp, because afterwards GetHeld gives the next copy.
                  EditorObject* placed = grabber_->GetHeld();
                  Press(G::kStamp);
                  Release(G::kStamp);
                  if (!grabber_->GetHeld() || grabber_->GetHeld() == placed) return fail("no copy was stamped");
                  (copy == 0 ? copy1_ : copy2_) = placed;
                }
                Press(G::kGridToggle);
                // The third copy over a start point (as the stick would
                // carry it): on the start grid, and not stamped there.
                const KGAME::EditorStartGridMarkers& markers = grabber_->GetMarkers();
                if (markers.GetMarkerCount() == 0) return fail("no start-grid markers");
                EditorObject* third = grabber_->GetHeld();
                Vector3 over = markers.GetMarker(0).transform.GetTranslation() - third->position;
                over.y = 0.0f;
                grabber_->MoveHeld(over);
                grabber_->RecomputePlacement();
                if (grabber_->GetPlacementStatus() != 1)
                  return fail("placement status " + std::to_string(grabber_->GetPlacementStatus()) +
                              " over a start point, not 1");
                Press(G::kStamp);
                Release(G::kStamp);
                // A refused stamp leaves the same object in hand, whereas an accepted one would
                // have replaced it with a new copy.
                if (grabber_->GetHeld() != third) return fail("a copy was stamped on the start grid");
                Press(G::kCancel);
                Release(G::kCancel);
                if (grabber_->GetHeld()) return fail("still holding after the cancel");
                Say("stamped two copies; the third, refused on the start grid (status 1), cancelled");
                return true;
              },
              1});
  steps_.Add({"point at the first copy", [this] {
                // Aims on the step's first call only; the remaining calls just wait for the pick
                // to follow.
                if (steps_.GetFrames() == 0) AimAt(copy1_);
                return grabber_->GetHovered() == copy1_;
              },
              60});
  steps_.Add({"delete it", [this, fail] {
                // The first call presses the key and the second looks at the result. With a budget
                // of 2 frames the second call has to finish the step.
                if (steps_.GetFrames() == 0) {
                  Press(G::kDelete);
                  Release(G::kDelete);
                  return false;
                }
                // An added object is gone once deleted: looked for, not
                // read.
                std::vector<EditorObject*> objects;
                grabber_->GetObjects().CollectObjects(&objects, false);
                // Compares addresses only, since the object behind copy1_ may already be freed.
                if (std::find(objects.begin(), objects.end(), copy1_) != objects.end())
                  return fail("the copy pointed at was not deleted");
                copy1_ = nullptr;
                Say("deleted the copy under the cursor");
                return true;
              },
              2});
  steps_.Add({"check budgets and placement", [this, fail] {
                KGAME::EditorObjectsManager& objects = grabber_->GetObjects();
                if (!objects.IsWithinLimits()) return fail("the budgets are over their limits");
                if (grabber_->GetPlacementStatus() != 0)
                  return fail("placement status " + std::to_string(grabber_->GetPlacementStatus()));
                std::vector<EditorObject*> added;
                objects.CollectObjects(&added, false);
                const auto copies = std::count_if(added.begin(), added.end(),
                                                  [](const EditorObject* o) { return o->IsAdded(); });
                // Of the three copies made, one was deleted and one cancelled, which leaves the
                // one on the road.
                if (copies != 1) return fail(std::to_string(copies) + " added objects, not 1");
                Say("budgets within their limits, placement status 0, the other copy kept");
                // Looking at the sky: a test drive asked for while
                // pointing at an object is dropped.
                KGAME::EditorCameraDirector* director = grabber_->GetCameraDirector();
                director->SetView(target_->position + Vector3(0.0f, 150.0f, 0.0f), 0.0f, 0.0f, 20.0f);
                return true;
              },
              1});
  steps_.Add({"test-drive", [this, fail] {
                if (grabber_->GetHovered()) return false;
                if (!grabber_->IsTestDriving()) {
                  // The same key starts and ends a test drive, so it is pressed only while no
                  // request is pending; the frames after that just wait for the switch.
                  if (!grabber_->IsTestDriveRequested()) {
                    Press(G::kTestDrive);
                    Release(G::kTestDrive);
                  }
                  return false;
                }
                KGAME::Car* car = FindCar();
                if (!car) return fail("no car");
                const KGAME::EditorStartGridMarkers& markers = grabber_->GetMarkers();
                // Starts far beyond any real distance, so that with no markers at all the check
                // below fails.
                float nearest = 1e30f;
                for (int i = 0; i < markers.GetMarkerCount(); ++i) {
                  const Vector3 start = markers.GetMarker(i).transform.GetTranslation();
                  nearest = std::min(nearest, HorizontalDistance(car->GetPosition(), start));
                }
                if (!(nearest < 1.0f)) return fail("the car does not stand on the start grid");
                // The switch refreshed the track's sectors from the
                // grabber: the moved object is among what they took,
                // and the safe bands an obstacle reaches are narrowed.
                const KGAME::Track* track = grabber_->FindTrack();
                if (!track) return fail("no track to take the obstacles");
                const KGAME::SectorManager& sectors = track->GetSectorManager();
                const std::vector<KGAME::TrackObstacle>& ai = sectors.GetAIObstacles();
                const Vector3 yard = KGAME::EditorObjectsManager::GetTransform(*target_).GetTranslation();
                // Compares the positions exactly, with no tolerance: the obstacle has to carry the
                // very translation the object has now.
                const auto moved = std::find_if(ai.begin(), ai.end(), [&yard](const KGAME::TrackObstacle& o) {
                  return o.transform.GetTranslation() == yard;
                });
                if (moved == ai.end()) return fail("the track's sectors did not take the moved object");
                // Every obstacle's reach, the moved object's first.
                int reachedByMoved = 0, narrowed = 0;
                for (const KGAME::TrackObstacle& o : ai) {
                  KGAME::RouteSector* reached[64];
                  const int count = sectors.QueryObjectSectors(o, reached, 64);
                  // Both refer to elements of the same vector, so comparing addresses singles out
                  // the moved object's entry.
                  if (&o == &*moved) reachedByMoved = count;
                  int bands = 0;
                  for (int i = 0; i < count; ++i) {
                    // Looks at each sector reached and the one after it. The count is of
                    // sightings: if A and B are reached and B follows A, B is looked at twice and
                    // a narrowed B adds 2.
                    for (const KGAME::RouteSector* r : {reached[i], reached[i]->next}) {
                      // A safe edge that differs from its saved border has been moved, which is
                      // what counts as narrowed.
                      if (r && (r->leftSafe != r->savedBorders[0] || r->rightSafe != r->savedBorders[1])) ++bands;
                    }
                  }
                  // An obstacle that reaches no sector stands off the route and is passed over;
                  // one that reaches any must have narrowed at least one band.
                  if (count > 0 && bands == 0) return fail("an obstacle on the road narrows no safe band");
                  narrowed += bands;
                }
                if (narrowed == 0) return fail("no obstacle reaches the route: no safe band narrowed");
                Say("test drive: the car stands on the start grid; the track's sectors took " +
                    std::to_string(ai.size()) + " AI obstacles (the moved object reaches " +
                    std::to_string(reachedByMoved) + " sectors), " + std::to_string(narrowed) +
                    " safe bands narrowed");
                holdFrames_ = 0;
                return true;
              },
              120});
  steps_.Add({"drive and return to editing", [this, fail] {
                // Lets the drive run for 29 calls before asking for its end on the thirtieth.
                if (++holdFrames_ < 30) return false;
                if (grabber_->IsTestDriving()) {
                  if (!grabber_->IsTestDriveRequested()) {
                    Press(G::kTestDrive);
                    Release(G::kTestDrive);
                  }
                  // Gives up on call 201, ahead of the 240-frame budget, so that the failure names
                  // its cause.
                  return holdFrames_ > 200 ? fail("the test drive did not end") : false;
                }
                Say("back to editing");
                return true;
              },
              240});
  steps_.Add(MakeEditingRunSaveStep(
      [this, fail](std::function<void(bool)> completion) {
        KENGINE::ProfileSaveDescription description;
        // Points into the configuration's own string, which stays alive as long as the script
        // does.
        description.folder.folderName = config_.editorSave.c_str();
        // A result of 0 means that no save was started. Failing at once then avoids waiting out
        // the time budget for a completion.
        if (grabber_->GetSaves().RequestSave(description, std::move(completion)) == 0u) {
          fail("the save was refused (no profile save manager?)");
          return;
        }
        // Taken in the same call as the request, so that the list describes the objects as they
        // were when the save was asked for.
        TakeList();
      },
      [this, fail](bool ok) {
        if (!ok) return fail("the save failed");
        Say("saved as \"" + config_.editorSave + "\": " + std::to_string(list_.size()) + " objects");
        return true;
      }));
}

void EditingRunDirector::Script::AfterFrame() {
  if (done_) return;
  if (!entered_) {
    if (!FindEditor()) return;
    entered_ = true;
    // This mode only reports who has the view. It attaches no devices, builds no steps and does
    // not ask the application to quit, and the run counts as done either way.
    if (config_.editing == 3) {
      const KGAME::CameraManager* cameras = KGAME::CameraManager::Get();
      const KGAME::ViewportCameraSlot* slot = cameras ? cameras->GetViewportSlot(0) : nullptr;
      Say(slot && slot->GetActiveDirector() == grabber_->GetCameraDirector() ? "the editor has the view"
                                                                             : "the editor did not get the view");
      done_ = true;
      return;
    }
    AttachDevices();
    BuildSteps();
  }
  // The keyboard's end-of-input event of the frame, as a device sends one
  // every frame: its mouse at rest, which still counts as a look around, so
  // the grabber picks again under the cursor.
  if (devicesAttached_) Send(ObjectGrabber::kAnalog, 0, &keyboard_);
  // A step that calls Fail sets done_, which Advance sees through this function and answers with
  // kStopped; the failure has been reported by then, so nothing is left to do.
  switch (steps_.Advance([this] { return done_; })) {
    case EditingRunSteps::Result::kWaiting:
    case EditingRunSteps::Result::kStopped:
      return;
    case EditingRunSteps::Result::kOverBudget:
      // Advance stays on the step that ran over, so the text and the step's name in the message
      // both refer to it.
      Fail(steps_.OverBudgetText());
      return;
    case EditingRunSteps::Result::kDone:
      done_ = true;
      DetachDevices();
      Say("done");
      application_->RequestQuit();
      return;
  }
}

EditingRunDirector::EditingRunDirector(const TestRunConfig& config, Application* application)
    : script_(std::make_unique<Script>(config, application)) {}

// Defined here because destroying the unique_ptr needs the full definition of Script, which only
// this source file has.
EditingRunDirector::~EditingRunDirector() = default;

void EditingRunDirector::AfterFrame() { script_->AfterFrame(); }
bool EditingRunDirector::IsDone() const { return script_->IsDone(); }
bool EditingRunDirector::HasFailed() const { return script_->HasFailed(); }
bool EditingRunDirector::WriteList(std::string* why) const { return script_->WriteList(why); }

// Without a clock it counts seconds on the steady clock, which is not affected when the system
// time is changed. A caller can pass its own to control the time budgets.
EditingRunSteps::EditingRunSteps(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

// Runs steps until one is not finished, so several can complete within a single call and a step's
// first run can fall in the same frame as the end of the one before. For an unfinished step,
// frames_ counts the calls made so far.
EditingRunSteps::Result EditingRunSteps::Advance(const std::function<bool()>& stopped) {
  while (current_ < steps_.size()) {
    const Step& step = steps_[current_];
    if (frames_ == 0) started_ = clock_();
    const bool finished = step.run();
    // Asked before the result is looked at, so that a step that ended the run is neither passed as
    // finished nor reported as over budget.
    if (stopped && stopped()) return Result::kStopped;
    if (!finished) {
      ++frames_;
      // A positive frame limit takes precedence; with 0 the seconds count, from the step's first
      // call. With a limit of 1 the first unfinished call brings frames_ to 1 and is already over,
      // so such a step must finish at once.
      const bool over = step.frameLimit > 0 ? frames_ >= step.frameLimit : clock_() - started_ >= step.secondsLimit;
      return over ? Result::kOverBudget : Result::kWaiting;
    }
    ++current_;
    frames_ = 0;
  }
  return Result::kDone;
}

// Words the limit that Advance applied to the current step. The %g format drops needless zeros:
// 2.5 prints as 2.5 and 30.0 as 30.
std::string EditingRunSteps::OverBudgetText() const {
  if (current_ >= steps_.size()) return "not done";
  const Step& step = steps_[current_];
  if (step.frameLimit > 0) return "not done within " + std::to_string(step.frameLimit) + " frames";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", step.secondsLimit);
  return std::string("not done within ") + seconds + " s";
}

// Turns a request with a callback into a step that can be polled. The first call issues the
// request and answers false; later calls wait for the completion's flag and then let finish
// decide. Finish thus runs from Advance, where it may fail the run, and not from inside the
// callback.
EditingRunSteps::Step MakeEditingRunSaveStep(std::function<void(std::function<void(bool)>)> start,
                                             std::function<bool(bool ok)> finish) {
  // Shared with the completion, which the save thread's manager may hold
  // after the script has gone.
  struct Progress {
    bool requested = false;
    bool done = false;
    bool ok = false;
  };
  auto progress = std::make_shared<Progress>();
  return {"save",
          [progress, start = std::move(start), finish = std::move(finish)] {
            if (!progress->requested) {
              // Set before start is called, so the request goes out only once. A completion that
              // arrives during start itself is picked up on the next call.
              progress->requested = true;
              start([progress](bool ok) {
                progress->done = true;
                progress->ok = ok;
              });
              return false;
            }
            return progress->done && finish(progress->ok);
          },
          0, kEditingRunSaveSeconds};
}
