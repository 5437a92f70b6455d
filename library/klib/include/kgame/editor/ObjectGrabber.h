#pragma once
// "AdvancedMode.ObjectGrabber": the in-game editor. The player flies the
// editor camera over the level, points at objects, picks them up, moves and
// turns them, stamps copies, deletes them, takes new ones from the content
// catalogue, and switches to a test drive in the car and back. The grabber
// owns the editor's objects manager and save manager and feeds the editor
// camera director. Outside editor mode it does nothing.
//
// Input codes are the editor's actions: a press or release carries the code
// in the event's action, a pointer button (6 primary, 7 secondary) in its
// control; the end-of-input event of a controller carries its axes. Mouse and
// keyboard are pointer devices, everything else is a gamepad.
//
// All work runs on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Matrix4.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kgame/track/SectorManager.h"

namespace KCORE {
class InputController;
}
namespace KENGINE {
class AudioSource;
class ProfileSaveManager;
}  // namespace KENGINE
namespace KVISUAL {
class SceneObjectSet;
}

namespace KGAME {

class AdvancedEditorSaveManager;
class EditorStartGridMarkers;
class Track;
class ViewportCameraSlot;
class ViewportManager;
class EditorContentCatalogue;
class ObjectGrabber;

// What the grabber asks of the editor's picking, placement and catalogue
// rules; the built-in rules pick the nearest object box along the camera's
// view, judge a placement by the editor's limits alone and put new objects at
// the camera's target facing +z, with a catalogue browser that never opens.
class EditorGrabberRules {
 public:
  virtual ~EditorGrabberRules() = default;
  // Sets the grabber's hovered object (and the camera's target) from what
  // the camera points at.
  virtual void PickUnderCursor(ObjectGrabber& grabber);
  // 0 valid, 1 on the start grid, 2 too dense, 3 over the limits; 0 for none.
  virtual int CheckPlacement(ObjectGrabber& grabber, const EditorObject* object);
  // Where a new catalogue object goes.
  virtual KCORE::Matrix4 PlacementFrame(ObjectGrabber& grabber);
  // The catalogue browser: first refusal of every event.
  virtual bool HandleBrowserInput(ObjectGrabber&, const KCORE::InputEvent&) { return false; }
  // True once after the browser's selection changed.
  virtual bool TakeChanged() { return false; }
  virtual const EditorContentItem* CurrentItem(ObjectGrabber&) { return nullptr; }
  // The editor is entered: the highlight's drawing is registered and the
  // start-grid markers are checked against.
  virtual void EnterEditorMode(ObjectGrabber&) {}
  // Once a frame in editor mode: the highlight and the start-grid markers
  // for frame time t (nothing while test driving).
  virtual void DrawHighlight(ObjectGrabber&, float) {}
};

class ObjectGrabber : public KENGINE::ClientComponent, public EditorCameraClient {
 public:
  static constexpr const char* kClassName = "ObjectGrabber";
  static constexpr const char* kContentLoaderPath = "AdvancedMode.EditorContentLoader";
  // The owner of the profile's save manager the editor's saves go through.
  static constexpr const char* kProfileManagerPath = "Engine.ProfileManager";

  // Event kinds and codes of the editor's input.
  enum Kind : uint32_t { kAnalog = 1, kPointerButton = 2, kPressed = 5, kReleased = 6 };
  enum Code : uint32_t {
    kPrimary = 6,
    kSecondary = 7,
    kStamp = 16,
    kCancel = 17,
    kTurnMode = 18,
    kDelete = 19,
    kLeft = 20,
    kRight = 21,
    kForward = 22,
    kBack = 23,
    kZoomOut = 24,
    kZoomIn = 25,
    kTurnA = 26,
    kTurnB = 27,
    kRaise = 28,
    kLower = 29,
    kGridToggle = 30,
    kTestDrive = 31,
  };
  // The flag a held code sets (0 for codes that set none).
  static uint32_t HoldFlagOf(uint32_t code);

  // Editor sound events on the in-game audio source.
  static constexpr uint32_t kSoundEditorOn = 0xE6517101u;
  static constexpr uint32_t kSoundTestDrive = 0xDB54B788u;
  static constexpr uint32_t kSoundEditorOff = 0x1AF954E9u;
  static constexpr float kQuarterTurn = 0.7853982f;  // what codes 26 and 27 turn by

  ObjectGrabber(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  ~ObjectGrabber() override;

  // The grabber made last and not yet destroyed, or null.
  static ObjectGrabber* GetCurrent();

  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // The level made its objects: makes editor records of those the catalogue
  // describes (over `scene`, the current level's when null) and loads the
  // save named by "SaveName" when there is one.
  void OnLevelObjectsLoaded(KVISUAL::SceneObjectSet* scene = nullptr);

  // Editor operations.
  void PickUpHovered();
  void StampHeld();
  void CancelHeld();
  void DeleteHeld();
  void DropHeld();
  // The held object, new or not, is marked for deletion and let go (the
  // catalogue browser's discard).
  void DiscardHeld();
  void ReplaceHeldFromCatalogue();
  void EnterEditor();
  void SetTestDrive(bool on);
  void OnPause();
  void OnResume();
  // The pause menu's events (linked by the in-game load rules).
  void OnPauseEntered() { OnPause(); }
  void OnPauseExited() { OnResume(); }
  // Grid mode; turning it on while holding snaps the held object to the
  // grid and takes its rotation away.
  void SetGridMode(bool on);
  // Free or grid movement of the held object (sets moved).
  void MoveHeld(const KCORE::Vector3& delta);
  // (x, y, z): y turns about the object's own vertical; otherwise x about
  // the camera's flattened right and z about its flattened forward.
  void TurnHeld(const KCORE::Vector3& turn);
  void RecomputePlacement();

  // The undeleted objects, in map order, whose item is an AI obstacle (or,
  // with `reset`, a reset obstacle): at most 2,048.
  std::vector<TrackObstacle> CollectObstacles(bool reset) const;
  // The same written to `buffer` (at most `maximum`); answers the count.
  // Registered as the track's obstacle sources while this is the current
  // grabber, so every build of the course's sectors asks them.
  int CollectAIObstacles(TrackObstacle* buffer, int maximum) const;
  int CollectResetObstacles(TrackObstacle* buffer, int maximum) const;
  // The track's sectors take the sources' answers again (a test drive
  // starts or ends).
  void ExportObstacles();
  static constexpr size_t kMaxObstacles = 2048;

  // Tests and tools: the camera director, the rules, the catalogue.
  void SetCameraDirector(EditorCameraDirector* director);
  EditorCameraDirector* GetCameraDirector() const { return director_; }
  void SetRules(std::unique_ptr<EditorGrabberRules> rules);
  EditorGrabberRules& GetRules() { return *rules_; }
  void SetCatalogue(EditorContentCatalogue* catalogue);
  EditorContentCatalogue* GetCatalogue() const { return catalogue_; }
  void SetAudioSource(KENGINE::AudioSource* audio) { audio_ = audio; }
  void SetProfileSaveManager(KENGINE::ProfileSaveManager* manager);
  // The editor mode without reading "InEditorMode".
  void SetEditorMode(bool on) { inEditorMode_ = on; }
  void SetWindowActiveForTest(int active) { windowActiveOverride_ = active; }

  EditorObjectsManager& GetObjects() { return *objects_; }
  AdvancedEditorSaveManager& GetSaves() { return *saves_; }
  EditorStartGridMarkers& GetMarkers() { return *markers_; }
  // The track named by "Track" (a path value, as the load rules set it, or
  // text), held once found; null while none is.
  Track* FindTrack() const;

  bool IsInEditorMode() const { return inEditorMode_; }
  bool IsFirstFrameDone() const { return firstFrameDone_; }
  bool IsEditorPaused() const override { return paused_; }
  bool IsTestDriving() const override { return testDriving_; }
  bool IsTestDriveRequested() const { return testDriveRequested_; }
  bool IsGridMode() const { return gridMode_; }
  bool IsPlacingNew() const { return placingNew_; }
  bool IsTurnMode() const { return (holdFlags_ & 0x400u) != 0; }
  bool IsCursorValid() const { return cursorValid_; }
  int GetPlacementStatus() const { return placementStatus_; }
  uint32_t GetHoldFlags() const { return holdFlags_; }
  float GetHoldTime() const { return holdTime_; }
  EditorObject* GetHovered() const { return hovered_; }
  EditorObject* GetHeld() const { return held_; }
  EditorObject* GetPendingDeletion() const { return pendingDeletion_; }
  const std::string& GetTrackName() const { return trackName_; }
  const std::string& GetSaveName() const { return saveName_; }
  // Why "TrackName" or "SaveName" was refused (empty when both are fine).
  const std::string& GetNameError() const { return nameError_; }
  const KENGINE::FrameRecord& GetFrame() const;

  // Picking's side of the grabber.
  void SetHovered(EditorObject* object) { hovered_ = object; }
  void SetCursorValid(bool valid) { cursorValid_ = valid; }

  // A save or track name the editor accepts: not empty, no path separator,
  // no "..", no drive or absolute path, no control characters.
  static bool IsConfinedName(const std::string& name, std::string* error);

 private:
  struct Settings;
  class CameraSubject;
  class LevelHook;

  bool HandleHeldInput(const KCORE::InputEvent& event, bool pointer);
  bool HandleFreeInput(const KCORE::InputEvent& event, bool pointer);
  void ReleaseHold(const KCORE::InputEvent& event);
  void TakePickUpMatrices();
  void LetGo();
  void ResetCameraBehindCar();
  void Post(uint32_t event);
  bool IsWindowActive() const;
  void CentreCursor() const;
  float Signed(const KCORE::Property<KCORE::HermiteCurve>& curve, float x) const;
  void ReadSettings();
  void ShowEditorAids();
  bool SyncEditor();
  void RegisterObstacleSources(bool own);
  void LoadMarkers();
  // Finds and holds the viewport manager and the track (at Init, Activate
  // and any use before they were found): their settings are dropped from
  // the pool once the level has loaded.
  void HoldLinks() const;
  ViewportCameraSlot* SlotZero() const;

  std::unique_ptr<Settings> settings_;
  KCORE::PropertyPath settingsTable_;
  std::unique_ptr<EditorObjectsManager> objects_;
  std::unique_ptr<AdvancedEditorSaveManager> saves_;
  std::unique_ptr<EditorStartGridMarkers> markers_;
  std::unique_ptr<EditorGrabberRules> rules_;
  std::unique_ptr<CameraSubject> subject_;
  std::unique_ptr<LevelHook> levelHook_;
  std::unique_ptr<KENGINE::FrameRecord> frame_;
  EditorCameraDirector* director_ = nullptr;
  EditorContentCatalogue* catalogue_ = nullptr;
  KENGINE::AudioSource* audio_ = nullptr;
  KENGINE::GameComponent* contentLoader_ = nullptr;
  KENGINE::GameComponent* audioComponent_ = nullptr;
  KENGINE::GameComponent* profileComponent_ = nullptr;
  mutable ViewportManager* viewports_ = nullptr;  // held
  mutable Track* track_ = nullptr;                // held

  std::string trackName_;
  std::string saveName_;
  std::string nameError_;
  bool inEditorMode_ = false;
  bool testDriveRequested_ = false;
  bool testDriving_ = false;
  bool firstFrameDone_ = false;
  bool paused_ = false;
  bool requestSeen_ = false;
  bool firstTestDrivePending_ = true;
  bool moved_ = false;
  bool cursorValid_ = false;
  bool gridMode_ = false;
  bool placingNew_ = false;
  bool markerSceneMissing_ = false;  // told once; the markers keep their unit box
  int placementStatus_ = 0;
  int windowActiveOverride_ = -1;

  EditorObject* hovered_ = nullptr;
  EditorObject* held_ = nullptr;
  EditorObject* pendingDeletion_ = nullptr;
  EditorObject* pendingRecreation_ = nullptr;
  KCORE::Matrix4 pickUpTransform_;
  KCORE::Matrix4 pickUpSceneMatrix_;
  uint32_t holdFlags_ = 0;
  float holdTime_ = 0.0f;
  float lastWheel_ = 0.0f;
  ObjectGrabber* previous_ = nullptr;
};

}  // namespace KGAME
