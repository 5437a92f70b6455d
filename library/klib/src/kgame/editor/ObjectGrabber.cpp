/*
 * Runs the editor's picking up, moving, stamping and deleting of level objects, its camera control
 * and its switch to and from test driving. Init reads names and takes references on components,
 * the level hook brings in a new objects manager when another scene arrives, and Activate shows
 * the markers. In a frame, HandleInput records presses and hold flags, Update turns held keys into
 * movement and picks again, and SyncFrame carries out the deletions, recreations and mode switches
 * that were marked as pending. A replaceable rules object decides what is picked and whether a
 * spot is allowed.
 */
#include "kgame/editor/ObjectGrabber.h"

#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/input/ApplicationActive.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/input/KeyboardController.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/carfx/PostprocessTracker.h"
#include "kgame/editor/AdvancedEditorSaveManager.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorContentLoader.h"
#include "kgame/editor/EditorPickerRules.h"
#include "kgame/editor/EditorStartGridMarkers.h"
#include "kgame/level/Level.h"
#include "kgame/level/Track.h"
#include "kgame/music/InGameAudioState.h"
#include "kgame/music/InGameMusic.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgame/viewport/Viewport.h"
#include "kvisual/object/SceneObjectSet.h"
#include "platform/input/Keyboard.h"
#include "platform/window/Window.h"

namespace KGAME {

namespace {

// Head of a chain linked through previous_: the newest living grabber is current, and the one
// before it takes over when it is destroyed.
ObjectGrabber* gCurrentGrabber = nullptr;

// Bits of holdFlags_, one per action that acts while held down. HoldFlagOf also hands out 0x4 and
// 0x8, so those two are taken.
constexpr uint32_t kRaiseFlag = 0x1, kLowerFlag = 0x2, kForwardFlag = 0x10, kBackFlag = 0x20, kLeftFlag = 0x40,
                   kRightFlag = 0x80, kZoomOutFlag = 0x100, kZoomInFlag = 0x200, kTurnModeFlag = 0x400;

// Events from the keyboard controller count as pointer events, and the handlers read their axes as
// direct camera motion instead of passing them through the stick curves. An event without a source
// is not a pointer event.
bool IsPointer(const KCORE::InputEvent& event) {
  return event.source && event.source->GetType() == KCORE::InputController::KeyboardType;
}

float Axis(const KCORE::InputEvent& event, uint32_t axis) { return event.source ? event.source->GetAxis(axis) : 0.0f; }

KCORE::Matrix4 ObjectMatrix(const EditorObject& object) { return EditorObjectsManager::GetTransform(object); }

}  // namespace

// The settings the grabber reads from its database table.
struct ObjectGrabber::Settings {
  // Bound by ReadSettings and read at the point of use. A missing entry stays unbound there:
  // Signed then gives 0, and the plain numbers are read with GetOr and a default.
  KCORE::Property<float> objectSnapDistance, objectSnapMaxSpeed, cameraDefaultDistance, cameraDefaultAngle,
      objectHeightMax, objectLimitRadius1, objectLimitRadius2;
  KCORE::Property<int32_t> dynamicObjectLimit1, dynamicObjectLimit2, staticObjectLimit1, maxIntersectingDynamics;
  KCORE::Property<KCORE::HermiteCurve> cursorMode, cursorModeHeight, cursorModeRotation, placerMode,
      placerModeDistance, placerModeZoom, placerModeTilt, placerModeRotation, rotateSpeed, riseSpeed, cursorModePC,
      placerModePC, placerModeZoomPC, wheelPC;
};

// The held object as the camera orbits it.
// The level's scene loads: the catalogue's scenes are named separate before
// the objects are made, and the objects are taken over once they exist.
class ObjectGrabber::LevelHook : public LevelObjectsHook {
 public:
  explicit LevelHook(ObjectGrabber& grabber) : grabber_(grabber) {}
  // Needs the catalogue before the scenes load, which is why Init fetches it early; without one,
  // nothing is published.
  void BeforeScenesLoad(KVISUAL::SceneObjectSet* set) override {
    if (grabber_.catalogue_ && set) PublishEditorScenes(*grabber_.catalogue_, set);
  }
  void OnObjectsLoaded(KVISUAL::SceneObjectSet* set) override { grabber_.OnLevelObjectsLoaded(set); }

 private:
  ObjectGrabber& grabber_;
};

// Reports the held object to the camera, else the hovered one, else a zero position and size. It
// looks the object up on each call, so it follows a change of held_ without being set again.
class ObjectGrabber::CameraSubject : public EditorCameraSubject {
 public:
  explicit CameraSubject(const ObjectGrabber& grabber) : grabber_(grabber) {}
  KCORE::Vector3 GetCameraSubjectPosition() const override {
    const EditorObject* o = grabber_.GetHeld() ? grabber_.GetHeld() : grabber_.GetHovered();
    return o ? o->position : KCORE::Vector3();
  }
  KCORE::Vector3 GetCameraSubjectHalfExtents() const override {
    const EditorObject* o = grabber_.GetHeld() ? grabber_.GetHeld() : grabber_.GetHovered();
    return o ? o->boxHalfExtents : KCORE::Vector3();
  }

 private:
  const ObjectGrabber& grabber_;
};

// Casts the camera's ray against the collected objects and hovers the nearest hit. The old hover
// is dropped first, even when the call then returns early because something is held, paused or
// about to be deleted; in that case the cursor-valid flag keeps its last value.
void EditorGrabberRules::PickUnderCursor(ObjectGrabber& grabber) {
  grabber.SetHovered(nullptr);
  EditorCameraDirector* director = grabber.GetCameraDirector();
  if (!director || grabber.GetHeld() || grabber.IsEditorPaused() || grabber.GetPendingDeletion()) return;
  grabber.SetCursorValid(false);
  KCORE::Matrix4 camera = director->RotationMatrix();
  camera.SetTranslation(director->GetCameraPosition());
  float best = 8000.0f + 0.01f;
  std::vector<EditorObject*> objects;
  grabber.GetObjects().CollectObjects(&objects, false);
  for (EditorObject* object : objects) {
    KCORE::Vector3 entry;
    // The shrinking limit makes the nearest object win: with hits at 120, 45 and 60 in that order,
    // the second replaces the first and the third is refused. A distance of zero or less counts as
    // no hit.
    const float d = EditorObjectsManager::RayHitsObject(*object, camera, best, &entry);
    if (d > 0.0f && d < best) {
      best = d;
      grabber.SetHovered(object);
      director->SetTarget(entry, nullptr);
      grabber.SetCursorValid(true);
    }
  }
}

// Returns 0 when the object may be placed and another code when it may not; StampHeld goes ahead
// on 0 alone. A null object gives 0.
int EditorGrabberRules::CheckPlacement(ObjectGrabber& grabber, const EditorObject* object) {
  if (!object) return 0;
  return grabber.GetObjects().IsWithinLimits() ? 0 : 3;
}

// Gives a frame without rotation at the held object, else at the camera's target point, else at
// the origin.
KCORE::Matrix4 EditorGrabberRules::PlacementFrame(ObjectGrabber& grabber) {
  KCORE::Vector3 p;
  if (grabber.GetHeld()) {
    p = grabber.GetHeld()->position;
  } else if (grabber.GetCameraDirector()) {
    p = grabber.GetCameraDirector()->GetTargetPoint();
  }
  if (grabber.IsGridMode()) p = SnapToGrid(p);
  KCORE::Matrix4 frame;
  frame.SetTranslation(p);
  return frame;
}

// Unknown codes map to 0, so setting or clearing their flag leaves holdFlags_ unchanged and
// callers need not filter.
uint32_t ObjectGrabber::HoldFlagOf(uint32_t code) {
  switch (code) {
    case kRaise: return kRaiseFlag;
    case kLower: return kLowerFlag;
    case kTurnA: return 0x4;
    case kTurnB: return 0x8;
    case kForward: return kForwardFlag;
    case kBack: return kBackFlag;
    case kLeft: return kLeftFlag;
    case kRight: return kRightFlag;
    case kZoomOut: return kZoomOutFlag;
    case kZoomIn: return kZoomInFlag;
    case kTurnMode: return kTurnModeFlag;
    default: return 0;
  }
}

ObjectGrabber::ObjectGrabber(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name),
      settings_(std::make_unique<Settings>()),
      rules_(),
      subject_(std::make_unique<CameraSubject>(*this)),
      frame_(std::make_unique<KENGINE::FrameRecord>()) {
  // The earlier grabber is remembered so that the destructor can make it current again.
  previous_ = gCurrentGrabber;
  gCurrentGrabber = this;
  levelHook_ = std::make_unique<LevelHook>(*this);
  Level::SetObjectsHook(levelHook_.get());
  // Has to run before the two lines that follow it: the density limits are read from
  // settingsTable_, and the height limit from the bound settings.
  ReadSettings();
  rules_ = std::make_unique<EditorPickerRules>(*this, EditorDensityLimits::Read(settingsTable_));
  // Starts without a scene; OnLevelObjectsLoaded replaces this manager once the level's scene is
  // known, carrying over the limits and the height.
  objects_ = std::make_unique<EditorObjectsManager>(nullptr, EditorLimits::Read());
  objects_->SetObjectHeightMax(settings_->objectHeightMax.GetOr(EditorObjectsManager::kDefaultObjectHeightMax));
  saves_ = std::make_unique<AdvancedEditorSaveManager>();
  saves_->SetObjectsManager(objects_.get());
  markers_ = std::make_unique<EditorStartGridMarkers>();
  RegisterObstacleSources(true);
}

// Takes things down in dependency order: the rules and the saves go while the objects manager they
// point to still exists, and the obstacle sources are handed over before that manager is
// destroyed.
ObjectGrabber::~ObjectGrabber() {
  if (inEditorMode_) Post(kSoundEditorOff);
  if (director_) director_->SetClient(nullptr);
  if (contentLoader_) contentLoader_->Release();
  if (audioComponent_) audioComponent_->Release();
  rules_.reset();
  saves_.reset();
  // The profile's save manager outlives the editor's saves made through it.
  if (profileComponent_) profileComponent_->Release();
  if (viewports_) static_cast<KENGINE::GameComponent*>(viewports_)->Release();
  if (track_) static_cast<KENGINE::GameComponent*>(track_)->Release();
  // A newer grabber may have installed its own hook by now, and that one must stay.
  if (Level::GetObjectsHook() == levelHook_.get()) Level::SetObjectsHook(nullptr);
  // Must come before gCurrentGrabber changes below, because the choice of successor depends on
  // this grabber still being the current one.
  RegisterObstacleSources(false);
  objects_.reset();
  if (gCurrentGrabber == this) {
    gCurrentGrabber = previous_;
  } else {
    // Made before a grabber that is still there: that one must not fall back
    // to this one when it goes.
    for (ObjectGrabber* g = gCurrentGrabber; g; g = g->previous_) {
      if (g->previous_ == this) {
        g->previous_ = previous_;
        break;
      }
    }
  }
}

namespace {
// Outside editor mode the grabber is inert: an ordinary race's course gets
// no obstacles from the level's wrapped objects.
int FillAIObstacles(void* context, TrackObstacle* buffer, int maximum) {
  const auto* grabber = static_cast<const ObjectGrabber*>(context);
  return grabber->IsInEditorMode() ? grabber->CollectAIObstacles(buffer, maximum) : 0;
}
int FillResetObstacles(void* context, TrackObstacle* buffer, int maximum) {
  const auto* grabber = static_cast<const ObjectGrabber*>(context);
  return grabber->IsInEditorMode() ? grabber->CollectResetObstacles(buffer, maximum) : 0;
}
}  // namespace

// The track's obstacle sources belong to the current grabber: taken at
// construction; on destruction, when still this one's, handed back to the
// grabber that becomes current again, or cleared.
void ObjectGrabber::RegisterObstacleSources(bool own) {
  if (own) {
    Track::SetAIObstacleSource({&FillAIObstacles, this});
    Track::SetResetObstacleSource({&FillResetObstacles, this});
    return;
  }
  // A grabber that is not the current one has no successor to name. The context checks below then
  // leave the sources alone if a newer grabber has taken them.
  ObjectGrabber* next = gCurrentGrabber == this ? previous_ : nullptr;
  if (SectorManager::GetAIObstacleSource().context == this) {
    Track::SetAIObstacleSource(next ? ObstacleSource{&FillAIObstacles, next} : ObstacleSource());
  }
  if (SectorManager::GetResetObstacleSource().context == this) {
    Track::SetResetObstacleSource(next ? ObstacleSource{&FillResetObstacles, next} : ObstacleSource());
  }
}

ObjectGrabber* ObjectGrabber::GetCurrent() { return gCurrentGrabber; }

const KENGINE::FrameRecord& ObjectGrabber::GetFrame() const { return *frame_; }

// Looks for the settings table under this component's DatabasePath and falls back on
// Settings.AdvancedMode when that is unset or empty. The path is kept in settingsTable_ for the
// density limits.
void ObjectGrabber::ReadSettings() {
  KCORE::Property<KCORE::PropertyPath> table;
  KCORE::PropertyPath base("Settings.AdvancedMode");
  if (table.BindExisting(GetFullPath() + KCORE::PropertyPath("DatabasePath")) && !table.Get().IsEmpty()) {
    base = table.Get();
  }
  settingsTable_ = base;
  Settings& s = *settings_;
  auto bind = [&base](auto& property, const char* name) { property.BindExisting(base + KCORE::PropertyPath(name)); };
  bind(s.objectSnapDistance, "ObjectSnapDistance");
  bind(s.objectSnapMaxSpeed, "ObjectSnapMaxSpeed");
  bind(s.cameraDefaultDistance, "CameraDefaultDistance");
  bind(s.cameraDefaultAngle, "CameraDefaultAngle");
  bind(s.cursorMode, "CameraSpeedCursorMode");
  bind(s.cursorModeHeight, "CameraSpeedCursorModeHeight");
  bind(s.cursorModeRotation, "CameraSpeedCursorModeRotation");
  bind(s.placerMode, "CameraSpeedPlacerMode");
  bind(s.placerModeDistance, "CameraSpeedPlacerModeDistance");
  bind(s.placerModeZoom, "CameraSpeedPlacerModeZoom");
  bind(s.placerModeTilt, "CameraSpeedPlacerModeTilt");
  bind(s.placerModeRotation, "CameraSpeedPlacerModeRotation");
  bind(s.rotateSpeed, "RotateSpeed");
  bind(s.riseSpeed, "RiseSpeed");
  bind(s.objectHeightMax, "ObjectHeightMax");
  bind(s.cursorModePC, "CameraSpeedCursorModePC");
  bind(s.placerModePC, "CameraSpeedPlacerModePC");
  bind(s.placerModeZoomPC, "CameraSpeedPlacerModeZoomPC");
  bind(s.wheelPC, "CameraSpeedWheelPC");
  bind(s.objectLimitRadius1, "ObjectLimitRadius1");
  bind(s.objectLimitRadius2, "ObjectLimitRadius2");
  bind(s.dynamicObjectLimit1, "DynamicObjectLimit1");
  bind(s.dynamicObjectLimit2, "DynamicObjectLimit2");
  bind(s.staticObjectLimit1, "StaticObjectLimit1");
  bind(s.maxIntersectingDynamics, "MaxIntersectingDynamics");
}

// Mirrors a curve defined for positive input: the curve is evaluated at the size of x and the
// result takes the sign of x. If the curve gives 2 at 0.5, an input of -0.5 gives -2. An unbound
// curve gives 0, so the control it drives stands still.
float ObjectGrabber::Signed(const KCORE::Property<KCORE::HermiteCurve>& curve, float x) const {
  if (!curve.IsBound()) return 0.0f;
  const float v = curve.Get().Evaluate(std::fabs(x));
  return x < 0.0f ? -v : v;
}

// Accepts a name that can serve as a single path component. "track.1" passes, "a..b" and "a/b" are
// refused. The error text is optional and is left untouched when the name is accepted.
bool ObjectGrabber::IsConfinedName(const std::string& name, std::string* error) {
  auto refuse = [&](const char* why) {
    if (error) *error = "refused name \"" + name + "\": " + why;
    return false;
  };
  if (name.empty()) return refuse("empty");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return refuse("a path separator");
  }
  if (name.find("..") != std::string::npos) return refuse("\"..\"");
  if (name.find(':') != std::string::npos) return refuse("a drive or device name");
  for (const char c : name) {
    // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
    // count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refuse("a control character");
  }
  return true;
}

// Reads the names and the editor flag, then collects the components the grabber works with. A
// refused name stays empty and its reason goes to nameError_, so OnLevelObjectsLoaded requests no
// load for it.
void ObjectGrabber::Init() {
  ClientComponent::Init();
  KCORE::Property<KCORE::String> text;
  trackName_.clear();
  saveName_.clear();
  nameError_.clear();
  // Both names come from the game's settings and end up in profile paths:
  // anything that could leave the profile's folder is refused.
  if (text.BindExisting(GetFullPath() + KCORE::PropertyPath("TrackName")) && !text.Get().IsEmpty()) {
    std::string error;
    if (IsConfinedName(text.Get().c_str(), &error)) {
      trackName_ = text.Get().c_str();
    } else {
      nameError_ = "TrackName: " + error;
    }
  }
  if (text.BindExisting(GetFullPath() + KCORE::PropertyPath("SaveName")) && !text.Get().IsEmpty()) {
    std::string error;
    if (IsConfinedName(text.Get().c_str(), &error)) {
      saveName_ = text.Get().c_str();
    } else {
      // Joins a second reason to the first with "; ", so both refusals show in one message.
      nameError_ += (nameError_.empty() ? "" : "; ") + std::string("SaveName: ") + error;
    }
  }
  if (!nameError_.empty()) KCORE::DebugPrint("Editor", "Object grabber: %s\n", nameError_.c_str());
  KCORE::Property<bool> editor;
  // A missing setting counts as not being in editor mode.
  inEditorMode_ = editor.BindExisting(GetFullPath() + KCORE::PropertyPath("InEditorMode")) && editor.Get();

  if (GetOwner()) {
    if (auto* loader = dynamic_cast<EditorContentLoader*>(GetOwner()->GetComponent(KCORE::PropertyPath(kContentLoaderPath)))) {
      contentLoader_ = loader;
      // The catalogue lives inside the loader and is kept as a bare pointer, so the grabber holds
      // a reference on the loader until its destructor.
      loader->AddRef();
      SetCatalogue(&loader->GetCatalogue());
    }
    // Taken here, before the level loads and asks for "SaveName".
    KENGINE::GameComponent* profile = GetOwner()->GetComponent(KCORE::PropertyPath(kProfileManagerPath));
    if (auto* owner = dynamic_cast<KENGINE::ProfileSaveManagerOwner*>(profile)) {
      if (KENGINE::ProfileSaveManager* manager = owner->GetProfileSaveManager()) {
        // Keeps a repeated Init from taking a second reference, as the destructor releases just
        // one.
        if (!profileComponent_) {
          profileComponent_ = profile;
          profile->AddRef();
        }
        SetProfileSaveManager(manager);
      }
    }
    if (KENGINE::GameComponent* audio = GetOwner()->GetComponent(KCORE::PropertyPath("Audio.InGame"))) {
      if (auto* source = dynamic_cast<KENGINE::AudioSource*>(audio)) {
        audioComponent_ = audio;
        audio->AddRef();
        audio_ = source;
      }
    }
  }
  HoldLinks();
  // Outside editor mode the grabber is inert: no markers to load.
  if (inEditorMode_) LoadMarkers();
}

// Resolves the viewport manager and the track and takes one reference on each. A link that cannot
// be found stays null and is tried again on the next call, since Init, Activate, FindTrack and
// SlotZero all come through here. The destructor releases what was found.
void ObjectGrabber::HoldLinks() const {
  if (!viewports_) {
    viewports_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
    if (viewports_) static_cast<KENGINE::GameComponent*>(viewports_)->AddRef();
  }
  if (!track_ && GetOwner()) {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    const KCORE::PropertyPath* at =
        pool ? pool->GetValuePtr<KCORE::PropertyPath>(GetFullPath() + KCORE::PropertyPath("Track")) : nullptr;
    // A path in the "Track" setting is looked up on the owner directly; with no such path, the
    // general property lookup is used.
    track_ = (at && !at->IsEmpty()) ? dynamic_cast<Track*>(GetOwner()->GetComponent(*at))
                                     : ResolveComponentProperty<Track>("Track");
    if (track_) static_cast<KENGINE::GameComponent*>(track_)->AddRef();
  }
}

// The marker scene is read once; without it the markers keep a unit box.
void ObjectGrabber::LoadMarkers() {
  // Both outcomes are remembered, so a missing scene is reported once and not read again whenever
  // the aids are shown.
  if (markers_->IsSceneLoaded() || markerSceneMissing_) return;
  KCORE::LoadingLockerBase* locker = GetOwner() ? &GetLoadingLocker() : nullptr;
  if (!markers_->LoadMarkerScene(locker)) {
    markerSceneMissing_ = true;
    KCORE::DebugPrint("Editor", "Object grabber: start-grid marker scene \"%s\" missing; markers use a 1 x 1 x 1 box\n",
                      markers_->GetSceneName().c_str());
  }
}

// The saves get the pointer here; the picker rules notice the change by comparing pointers when
// they next refresh.
void ObjectGrabber::SetCatalogue(EditorContentCatalogue* catalogue) {
  catalogue_ = catalogue;
  saves_->SetCatalogue(catalogue);
}

void ObjectGrabber::SetProfileSaveManager(KENGINE::ProfileSaveManager* manager) {
  saves_->SetProfileSaveManager(manager);
}

// Null installs the plain rules, because rules_ is used without a check throughout the class.
void ObjectGrabber::SetRules(std::unique_ptr<EditorGrabberRules> rules) {
  rules_ = rules ? std::move(rules) : std::make_unique<EditorGrabberRules>();
}

// The old director is detached before the new one is attached, so it does not keep a client that
// no longer steers it. Passing the same director again simply sets the client once more.
void ObjectGrabber::SetCameraDirector(EditorCameraDirector* director) {
  if (director_ && director_ != director) director_->SetClient(nullptr);
  director_ = director;
  if (director_) director_->SetClient(this);
}

// Called through the level hook once the level's objects exist. Wrapping comes before the load
// request, so a saved layout is applied to a manager that already knows the level's own objects.
void ObjectGrabber::OnLevelObjectsLoaded(KVISUAL::SceneObjectSet* scene) {
  KVISUAL::SceneObjectSet* target = scene ? scene : KVISUAL::SceneObjectSet::GetCurrent();
  if (objects_->GetScene() != target) {
    // The level came after the grabber: the records belong to its table.
    hovered_ = held_ = pendingDeletion_ = pendingRecreation_ = nullptr;
    // Both values are copied out first, because the manager that holds them is destroyed two lines
    // down.
    const float heightMax = objects_->GetObjectHeightMax();
    const EditorLimits limits = objects_->GetLimits();
    objects_.reset();
    objects_ = std::make_unique<EditorObjectsManager>(target, limits);
    objects_->SetObjectHeightMax(heightMax);
    // The saves still point at the destroyed manager until this call.
    saves_->SetObjectsManager(objects_.get());
  }
  if (catalogue_) objects_->WrapLevelObjects(*catalogue_);
  if (!saveName_.empty()) saves_->RequestLoad(saveName_);
}

void ObjectGrabber::Activate(const KENGINE::FrameRecord& frame) {
  ClientComponent::Activate(frame);
  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame | KENGINE::HookBits::SyncFrame);
  HoldLinks();
  // A director that was set from outside is kept; otherwise the one registered in the first
  // viewport's slot is used, if there is one.
  if (!director_) {
    if (ViewportCameraSlot* slot = SlotZero()) {
      SetCameraDirector(dynamic_cast<EditorCameraDirector*>(slot->GetDirector(EditorCameraDirector::kName)));
    }
  }
  if (inEditorMode_) {
    ShowEditorAids();
    Post(kSoundEditorOn);
  }
}

Track* ObjectGrabber::FindTrack() const {
  if (!track_) HoldLinks();
  return track_;
}

ViewportCameraSlot* ObjectGrabber::SlotZero() const {
  if (!viewports_) HoldLinks();
  Viewport* viewport = viewports_ ? viewports_->GetViewport(0) : nullptr;
  return viewport ? viewport->GetSlot() : nullptr;
}

// The start-grid markers stand on the track's start points and are shown,
// and the picker draws its highlight from now on.
void ObjectGrabber::ShowEditorAids() {
  // The order counts: loading supplies the box that placing needs for the height, and placing
  // hides the markers, so they are shown last. While test driving they stay hidden.
  LoadMarkers();
  if (Track* track = FindTrack()) markers_->PlaceMarkers(*track);
  markers_->ShowMarkers(!testDriving_);
  rules_->EnterEditorMode(*this);
}

void ObjectGrabber::Post(uint32_t event) {
  if (audio_) audio_->PostEvent(event);
}

// Remembers where the held object stood when it was taken. CancelHeld puts the record back with
// the first matrix, and SyncEditor recreates the object with the second.
void ObjectGrabber::TakePickUpMatrices() {
  if (!held_) return;
  pickUpTransform_ = ObjectMatrix(*held_);
  pickUpSceneMatrix_ = pickUpTransform_;
}

void ObjectGrabber::RecomputePlacement() { placementStatus_ = rules_->CheckPlacement(*this, held_); }

// Ends the hold without touching the object itself. The status left behind is the one for holding
// nothing, and the camera keeps its target point but stops following an object.
void ObjectGrabber::LetGo() {
  hovered_ = nullptr;
  RecomputePlacement();
  held_ = nullptr;
  placingNew_ = false;
  placementStatus_ = rules_->CheckPlacement(*this, nullptr);
  if (director_) director_->SetTarget(director_->GetTargetPoint(), nullptr);
}

void ObjectGrabber::PickUpHovered() {
  if (!hovered_ || hovered_->deleted) return;
  held_ = hovered_;
  // Marks the object as one that was already in the level, so CancelHeld returns it to its old
  // place instead of deleting it.
  placingNew_ = false;
  if (director_) {
    director_->SetTarget(director_->GetTargetPoint(), subject_.get());
    director_->StoreState();
  }
  TakePickUpMatrices();
  RecomputePlacement();
}

// Leaves the held object where it is and goes on with a duplicate in hand. Pick up A and stamp: A
// stays, its copy B is held, and a cancel now deletes B alone. If the placement is refused or no
// copy can be made, the original stays in hand.
void ObjectGrabber::StampHeld() {
  if (!held_) return;
  RecomputePlacement();
  if (placementStatus_ != 0) return;
  EditorObject* copy = objects_->DuplicateObject(held_);
  if (!copy) return;
  held_ = copy;
  placingNew_ = true;
  TakePickUpMatrices();
  // The copy is an object of its own, so the limits have to be checked again with it included.
  RecomputePlacement();
  if (director_) director_->StoreState();
}

// Undoes a hold: a new object is marked for deletion, an existing one goes back to its pick-up
// transform and is marked for recreation. Both marks are carried out in SyncEditor. Works with
// empty hands too, as OnPause relies on.
void ObjectGrabber::CancelHeld() {
  if (held_) {
    if (placingNew_) {
      pendingDeletion_ = held_;
    } else {
      objects_->SetTransform(held_, pickUpTransform_);
      pendingRecreation_ = held_;
    }
  }
  LetGo();
  // Keys still down at this moment stop counting until they are pressed again.
  holdFlags_ = 0;
}

void ObjectGrabber::DeleteHeld() {
  // One deletion can be pending at a time. A newly placed object is refused here; CancelHeld and
  // DiscardHeld are the ways to remove it.
  if (!held_ || pendingDeletion_ || placingNew_) return;
  pendingDeletion_ = held_;
  LetGo();
}

void ObjectGrabber::DropHeld() { LetGo(); }

void ObjectGrabber::DiscardHeld() {
  if (!held_ || pendingDeletion_) return;
  pendingDeletion_ = held_;
  DropHeld();
}

// Swaps whatever is held for the catalogue's current item at the same spot. It deletes at once
// instead of marking, and is called from SyncEditor.
void ObjectGrabber::ReplaceHeldFromCatalogue() {
  if (pendingDeletion_) return;
  if (director_) director_->StoreState();
  // Taken before the old object goes, because the plain rules read the frame's position from the
  // held object.
  const KCORE::Matrix4 frame = rules_->PlacementFrame(*this);
  if (held_) {
    EditorObject* old = held_;
    // The record is about to be deleted, so no other member may go on pointing at it.
    if (pendingRecreation_ == old) pendingRecreation_ = nullptr;
    if (hovered_ == old) hovered_ = nullptr;
    held_ = nullptr;
    objects_->DeleteObject(old);
  }
  // Whatever the spawn gives is held; a failed spawn leaves nothing held,
  // never the object just deleted.
  held_ = objects_->SpawnFromItem(rules_->CurrentItem(*this), frame);
  placingNew_ = held_ != nullptr;
  if (held_) TakePickUpMatrices();
}

void ObjectGrabber::SetGridMode(bool on) {
  gridMode_ = on;
  if (on && held_) {
    KCORE::Matrix4 m;
    // The matrix is new and gets just the snapped position, so switching the grid on also resets
    // the held object's rotation.
    m.SetTranslation(SnapToGrid(held_->position));
    objects_->SetTransform(held_, m);
    moved_ = true;
  }
}

// In grid mode the movement goes through StepObject, otherwise it is added freely. Setting moved_
// makes the next Update pick again.
void ObjectGrabber::MoveHeld(const KCORE::Vector3& delta) {
  if (!held_) return;
  if (gridMode_) {
    objects_->StepObject(held_, delta);
  } else {
    objects_->MoveObject(held_, delta);
  }
  moved_ = true;
}

// A turn about y uses the object's own axis and ignores x and z. The other two turn about the
// camera's right and forward directions laid flat, or about the world axes when there is no
// director.
void ObjectGrabber::TurnHeld(const KCORE::Vector3& turn) {
  if (!held_) return;
  if (turn.y != 0.0f) {
    objects_->TurnObjectLocal(held_, KCORE::Vector3(0.0f, 1.0f, 0.0f), turn.y);
    return;
  }
  const KCORE::Vector3 right = director_ ? director_->FlattenedDirection(0.0f, 1.0f) : KCORE::Vector3(1.0f, 0.0f, 0.0f);
  const KCORE::Vector3 forward =
      director_ ? director_->FlattenedDirection(1.0f, 0.0f) : KCORE::Vector3(0.0f, 0.0f, 1.0f);
  if (turn.x != 0.0f) objects_->TurnObjectWorld(held_, right, turn.x);
  if (turn.z != 0.0f) objects_->TurnObjectWorld(held_, forward, turn.z);
}

void ObjectGrabber::ReleaseHold(const KCORE::InputEvent& event) { holdFlags_ &= ~HoldFlagOf(event.action); }

// Offers an event to the test-drive switch, the browser, and then the handler for a full or an
// empty hand; true means it was used. An event the held handler turns down is not passed to the
// free handler.
bool ObjectGrabber::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  if (!inEditorMode_) return false;
  const bool pointer = IsPointer(event);
  // Mouse and keyboard input is ignored while the window is in the background; events from other
  // controllers still pass.
  if (pointer && !IsWindowActive()) return false;
  if (testDriving_) {
    if (event.type == kPressed && event.action == kTestDrive) {
      testDriveRequested_ = true;
      return true;
    }
  }
  if (rules_->HandleBrowserInput(*this, event)) return true;
  if (held_ && HandleHeldInput(event, pointer)) return true;
  if (held_) return false;
  return HandleFreeInput(event, pointer);
}

bool ObjectGrabber::HandleHeldInput(const KCORE::InputEvent& event, bool pointer) {
  switch (event.type) {
    case kAnalog: {
      // Scales movement and turning by the camera's distance through a curve, so the speed on
      // screen can be tuned for near and far views.
      const float f = Signed(settings_->placerModeDistance, director_ ? director_->EffectiveDistance() : 0.0f);
      if (pointer) {
        if (director_) director_->Orbit(20.0f * Axis(event, 7), 50.0f * Axis(event, 6));
        return true;
      }
      const float x = Axis(event, 4), y = Axis(event, 5);
      if (!IsTurnMode()) {
        const float u = Signed(settings_->placerMode, x) * f, w = Signed(settings_->placerMode, y) * f;
        // The stick's axes are taken relative to the camera: y moves along its flattened forward
        // direction and x to its right.
        const KCORE::Vector3 move =
            director_ ? director_->FlattenedDirection(w, u) : KCORE::Vector3(u, 0.0f, w);
        if (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f) MoveHeld(move);
      } else {
        TurnHeld(KCORE::Vector3(0.1f * f * Signed(settings_->placerMode, y), 0.0f,
                                -0.1f * f * Signed(settings_->placerMode, x)));
      }
      if (director_) {
        director_->Zoom(Signed(settings_->placerModeZoom, Axis(event, 3)) -
                        Signed(settings_->placerModeZoom, Axis(event, 2)));
        director_->Orbit(-Signed(settings_->placerModeTilt, Axis(event, 7)),
                         Signed(settings_->placerModeRotation, Axis(event, 6)));
      }
      return true;
    }
    case kPressed: {
      const uint32_t code = event.action;
      // Zoom flags are set for any source, while the direction flags below need a pointer event.
      if (code == kZoomOut || code == kZoomIn) holdFlags_ |= HoldFlagOf(code);
      // The range test relies on the four direction codes lying between kLeft and kBack.
      if (pointer && code >= kLeft && code <= kBack) {
        holdFlags_ |= HoldFlagOf(code);
        // With the grid on, one press is one step, taken here; Update skips its continuous
        // movement in that mode.
        if (gridMode_ && director_) {
          KCORE::Vector3 d;
          if (code == kLeft) d = director_->FlattenedDirection(0.0f, -1.0f);
          if (code == kRight) d = director_->FlattenedDirection(0.0f, 1.0f);
          if (code == kForward) d = director_->FlattenedDirection(1.0f, 0.0f);
          if (code == kBack) d = director_->FlattenedDirection(-1.0f, 0.0f);
          MoveHeld(d);
        }
      }
      if (pointer && gridMode_ && (code == kRaise || code == kLower)) {
        MoveHeld(KCORE::Vector3(0.0f, code == kRaise ? 1.0f : -1.0f, 0.0f));
      }
      switch (code) {
        case kStamp: StampHeld(); break;
        case kCancel: CancelHeld(); break;
        case kTurnMode: holdFlags_ |= kTurnModeFlag; break;
        case kDelete: DeleteHeld(); break;
        case kTurnA:
        case kTurnB:
          // Both turn the same way, about the world's vertical.
          if (held_) objects_->TurnObjectWorld(held_, KCORE::Vector3(0.0f, 1.0f, 0.0f), kQuarterTurn);
          moved_ = true;
          break;
        case kRaise:
        case kLower: holdFlags_ |= HoldFlagOf(code); break;
        case kGridToggle: SetGridMode(!gridMode_); break;
        default: break;
      }
      return true;
    }
    case kReleased: ReleaseHold(event); return true;
    case kPointerButton:
      if (!pointer) return false;
      // The mouse buttons mirror the stamp and cancel actions.
      if (event.control == kPrimary) StampHeld();
      if (event.control == kSecondary) CancelHeld();
      return true;
    default: return false;
  }
}

bool ObjectGrabber::HandleFreeInput(const KCORE::InputEvent& event, bool pointer) {
  switch (event.type) {
    case kAnalog: {
      // Without a director there is no camera to move, so the event is left for others.
      if (!director_) return false;
      if (pointer) {
        director_->Look(20.0f * Axis(event, 7), 50.0f * Axis(event, 6));
        return true;
      }
      // Panning speed depends on the camera's height, whichever side of zero it is on.
      const float f = Signed(settings_->cursorModeHeight, std::fabs(director_->GetCameraPosition().y));
      director_->Pan(Signed(settings_->cursorMode, Axis(event, 5)) * f, Signed(settings_->cursorMode, Axis(event, 4)) * f);
      director_->Look(-Signed(settings_->cursorModeRotation, Axis(event, 7)),
                      Signed(settings_->cursorModeRotation, Axis(event, 6)));
      return true;
    }
    case kPressed: {
      const uint32_t code = event.action;
      if (code == kStamp) {
        PickUpHovered();
      } else if (code == kDelete) {
        // Deletes the object under the cursor without picking it up; LetGo then clears the hover
        // so the object is no longer outlined.
        if (hovered_ && !pendingDeletion_ && !placingNew_) {
          pendingDeletion_ = hovered_;
          LetGo();
        }
      } else if (code == kTestDrive) {
        testDriveRequested_ = true;
      } else if (code >= kLeft && code <= kBack) {
        if (pointer) holdFlags_ |= HoldFlagOf(code);
      } else if (code == kRaise || code == kLower) {
        holdFlags_ |= HoldFlagOf(code);
      } else if (code == kGridToggle) {
        SetGridMode(!gridMode_);
      }
      return true;
    }
    case kReleased: ReleaseHold(event); return true;
    case kPointerButton:
      if (pointer && event.control == kPrimary) {
        PickUpHovered();
        return true;
      }
      return false;
    default: return false;
  }
}

void ObjectGrabber::Update(const KENGINE::FrameRecord& frame) {
  if (!inEditorMode_) return;
  // The first half of the test-drive switch: HandleInput sets the request, this marks it as seen,
  // and SyncEditor acts on a request that has been seen. Update has therefore run once between the
  // key press and the switch.
  if (testDriveRequested_ && !requestSeen_) {
    if (testDriving_) Post(kSoundEditorOn);
    requestSeen_ = true;
  }
  // One timer serves all held keys and feeds the speed curves. At 20 ms a frame it reaches 1
  // second after 50 frames. It returns to 0 once no flag is left, so adding a second key does not
  // restart the ramp.
  if (holdFlags_ != 0) {
    holdTime_ += static_cast<float>(frame.gameTime.frameSpanMs) * 0.001f;
  } else {
    holdTime_ = 0.0f;
  }
  if (!gridMode_ && (holdFlags_ & (kRaiseFlag | kLowerFlag))) {
    float v = Signed(settings_->riseSpeed, holdTime_);
    if (holdFlags_ & kLowerFlag) v = -v;
    // Raise and lower together cancel out.
    if ((holdFlags_ & kRaiseFlag) && (holdFlags_ & kLowerFlag)) v = 0.0f;
    if (!held_) {
      if (director_) director_->Raise(v);
    } else if (v != 0.0f) {
      objects_->MoveObject(held_, KCORE::Vector3(0.0f, v, 0.0f));
      moved_ = true;
    }
  }
  float v = 0.0f;
  if (!held_) {
    const float height = director_ ? std::fabs(director_->GetCameraPosition().y) : 0.0f;
    // With empty hands the speed is the height curve times the hold curve, so it follows both the
    // camera's height and how long the key is down.
    v = (settings_->cursorModeHeight.IsBound() ? settings_->cursorModeHeight.Get().Evaluate(height) : 0.0f) *
        Signed(settings_->cursorModePC, holdTime_);
  } else {
    v = Signed(settings_->placerModePC, holdTime_);
  }
  // Opposite keys cancel: forward and back give v - v = 0. Here x is the forward share and z the
  // one to the right.
  const float x = ((holdFlags_ & kForwardFlag) ? v : 0.0f) - ((holdFlags_ & kBackFlag) ? v : 0.0f);
  const float z = ((holdFlags_ & kRightFlag) ? v : 0.0f) - ((holdFlags_ & kLeftFlag) ? v : 0.0f);
  const float zoomStep = Signed(settings_->placerModeZoomPC, holdTime_);
  const float c = ((holdFlags_ & kZoomInFlag) ? zoomStep : 0.0f) - ((holdFlags_ & kZoomOutFlag) ? zoomStep : 0.0f);
  if (!held_) {
    if (director_ && (x != 0.0f || z != 0.0f)) director_->Pan(x, z);
  } else if (director_) {
    if (!gridMode_) {
      const KCORE::Vector3 move = director_->FlattenedDirection(x, z);
      if (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f) objects_->MoveObject(held_, move);
    }
    const float w = Signed(settings_->wheelPC, director_->EffectiveDistance());
    float wheel = lastWheel_;
    if (KCORE::InputManager* input = KCORE::InputManager::GetInstance()) {
      if (auto* keyboard = dynamic_cast<KCORE::KeyboardController*>(input->GetController(0))) {
        wheel = keyboard->GetWheel();
      }
    }
    // The wheel's direction matters, not how far it moved: going from 3 to 5 or from 3 to 4 gives
    // the same step w. With no keyboard controller the value equals the last one and the step is
    // 0.
    const float term = wheel > lastWheel_ ? w : (wheel < lastWheel_ ? -w : 0.0f);
    lastWheel_ = wheel;
    if (c - term != 0.0f) director_->Zoom(c - term);
  }
  // Asked before the test below, so the director's change is used up even when moved_ alone would
  // trigger the pick.
  const bool cameraChanged = director_ && director_->ConsumeChanged();
  if (moved_ || cameraChanged) {
    rules_->PickUnderCursor(*this);
    moved_ = false;
  }
}

bool ObjectGrabber::IsWindowActive() const {
  // A negative override means none is set; 0 and positive values force the answer.
  if (windowActiveOverride_ >= 0) return windowActiveOverride_ != 0;
  return KCORE::IsApplicationActive();
}

void ObjectGrabber::CentreCursor() const {
  KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  PLATFORM::HWND window = input ? input->GetSetup().window : nullptr;
  if (!window) return;
  int width = 0, height = 0;
  PLATFORM::GetClientSize(window, &width, &height);
  // The centre is worked out in client coordinates, for example 640, 360 in a 1280 x 720 window,
  // and has to be converted because SetCursorPos expects screen coordinates.
  PLATFORM::POINT centre{width / 2, height / 2};
  PLATFORM::ClientToScreen(window, &centre);
  PLATFORM::SetCursorPos(centre.x, centre.y);
}

void ObjectGrabber::EndFrame(const KENGINE::FrameRecord&) {
  // Pausing leaves the cursor free to move, and a window in the background does not pull it back.
  if (inEditorMode_ && !paused_ && IsWindowActive()) CentreCursor();
}

void ObjectGrabber::SyncFrame(const KENGINE::FrameRecord& frame) {
  if (!inEditorMode_) {
    *frame_ = frame;
    return;
  }
  // A pass that ended early keeps the previous frame record, but the highlight is still drawn
  // below.
  if (SyncEditor()) *frame_ = frame;
  // The render thread is idle here: the highlight batch is filled for the
  // frame it draws next (emptied while test driving).
  rules_->DrawHighlight(*this, static_cast<float>(frame.realTime.frameTimeSeconds));
}

// The editor's part of SyncFrame; false when the pass ended before the frame
// record is taken (a test-drive switch or a deletion).
bool ObjectGrabber::SyncEditor() {
  // Carries out what the frame left pending, in a fixed order: recreation, test-drive switch,
  // catalogue change, deletion, then the sync of objects. An early return leaves the later steps
  // for the next frame.
  firstFrameDone_ = true;
  if (pendingRecreation_) {
    objects_->RecreateObjectAt(pendingRecreation_, pickUpSceneMatrix_);
    pendingRecreation_ = nullptr;
  }
  if (testDriveRequested_ && requestSeen_) {
    // Asked while pointing at something or paused: dropped, ask again.
    if (!hovered_ && !paused_) SetTestDrive(!testDriving_);
    // Both flags are cleared whether or not the switch took place, so a dropped request does not
    // fire later.
    testDriveRequested_ = false;
    requestSeen_ = false;
    return false;
  }
  if (rules_->TakeChanged()) ReplaceHeldFromCatalogue();
  if (pendingDeletion_) {
    // The hover must not outlive the record deleted on the next line.
    if (hovered_ == pendingDeletion_) hovered_ = nullptr;
    objects_->DeleteObject(pendingDeletion_);
    pendingDeletion_ = nullptr;
    // One object fewer can bring the level back within its limits, so the status is worked out
    // again.
    RecomputePlacement();
    return false;
  }
  if (objects_->SyncObjects() > 0) RecomputePlacement();
  return true;
}

void ObjectGrabber::ResetCameraBehindCar() {
  Car* car = GetOwner() ? dynamic_cast<Car*>(GetOwner()->GetComponent(KCORE::PropertyPath("Cars.Car0"))) : nullptr;
  if (!car || !director_) return;
  const KCORE::Matrix4 m = car->GetTransform();
  const KCORE::Vector3 forward = m.GetRow3(2);
  // The yaw is in degrees and measured from +z towards +x: a car facing (1, 0, 0) gives 90. A car
  // pointing straight up or down has no heading, and 0 is used.
  const float yaw =
      (forward.x == 0.0f && forward.z == 0.0f) ? 0.0f : std::atan2(forward.x, forward.z) * 57.295776f;
  car->ResetAt(car->GetPosition(), m, 0.0f);
  // Without settings the view uses an angle of 20 and a distance of 15.
  director_->SetView(car->GetPosition(), yaw, settings_->cameraDefaultAngle.GetOr(20.0f),
                     settings_->cameraDefaultDistance.GetOr(15.0f));
}

namespace {
BaseController* CarController(KENGINE::GameClientServerBase* owner) {
  return owner ? dynamic_cast<BaseController*>(owner->GetComponent(KCORE::PropertyPath("Cars.Car0.BaseController")))
               : nullptr;
}
}  // namespace

// Puts the editor's camera in the first viewport, locks the car's controls and moves the view to
// the car. Missing parts are skipped one by one.
void ObjectGrabber::EnterEditor() {
  ViewportCameraSlot* slot = SlotZero();
  if (slot && !director_) {
    SetCameraDirector(dynamic_cast<EditorCameraDirector*>(slot->GetDirector(EditorCameraDirector::kName)));
  }
  if (slot && director_) slot->SetCameraDirector(director_);
  if (BaseController* controller = CarController(GetOwner())) controller->LockControls();
  ResetCameraBehindCar();
  // Cleared before the aids are shown, because ShowEditorAids hides the markers while this is set.
  testDriving_ = false;
  ShowEditorAids();
}

// Switches between driving and editing. Turning it on gives the viewport and the controls back to
// the game and puts the car at the camera's target point; turning it off reverses the first two
// and moves the view to where the car now stands.
void ObjectGrabber::SetTestDrive(bool on) {
  KENGINE::GameClientServerBase* owner = GetOwner();
  BaseController* controller = CarController(owner);
  ViewportCameraSlot* slot = SlotZero();
  Car* car = owner ? dynamic_cast<Car*>(owner->GetComponent(KCORE::PropertyPath("Cars.Car0"))) : nullptr;
  if (on) {
    if (slot) slot->RestoreIngameDirector();
    if (controller) controller->UnlockControls();
    if (car && director_) {
      const KCORE::Matrix4 placement = director_->PlacementMatrix();
      car->ResetAt(director_->GetTargetPoint(), placement, 0.0f);
    }
    // The cars are placed on the first test drive alone. The flag is dropped even if no helper was
    // found, so later drives do not try again.
    if (firstTestDrivePending_ && owner) {
      if (auto* helper = dynamic_cast<RaceStateHelper*>(owner->GetComponent(KCORE::PropertyPath("RaceStateHelper")))) {
        KCORE::Property<bool> middle;
        // A missing setting counts as false.
        helper->PlaceCars(middle.BindExisting(helper->GetFullPath() + KCORE::PropertyPath("PlayerInTheMiddle")) &&
                          middle.Get());
      }
      firstTestDrivePending_ = false;
    }
    if (owner) {
      if (auto* state = dynamic_cast<InGameAudioState*>(owner->GetComponent(KCORE::PropertyPath("Audio.InGame.State")))) {
        state->SetPhaseRace();
      }
    }
    Post(kSoundTestDrive);
    if (owner) {
      if (auto* music = dynamic_cast<InGameMusic*>(owner->GetComponent(KCORE::PropertyPath("Audio.InGame.Music")))) {
        music->OnStateEvent();
      }
    }
  } else {
    if (slot && director_) slot->SetCameraDirector(director_);
    if (controller) controller->LockControls();
    ResetCameraBehindCar();
  }
  testDriving_ = on;
  // The race data follows the edited level: the course's sectors take the
  // editor's obstacles from the sources again, in place (cars keep their
  // sectors), and the car's look starts afresh.
  ExportObstacles();
  if (owner) {
    if (auto* tracker = dynamic_cast<PostprocessTracker*>(owner->GetComponent(KCORE::PropertyPath("Cars.Car0.PostprocessTracker")))) {
      tracker->ResetLook();
    }
  }
}

// Gathers into a buffer of the largest allowed size and then cuts it down to the count that was
// filled.
std::vector<TrackObstacle> ObjectGrabber::CollectObstacles(bool reset) const {
  std::vector<TrackObstacle> out(kMaxObstacles);
  const int n = reset ? CollectResetObstacles(out.data(), static_cast<int>(out.size()))
                      : CollectAIObstacles(out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {
int CollectGrabberObstacles(const EditorObjectsManager& objects, TrackObstacle* buffer, int maximum, bool reset) {
  if (!buffer || maximum <= 0) return 0;
  std::vector<EditorObject*> list;
  objects.CollectObjects(&list, false);
  int count = 0;
  for (const EditorObject* o : list) {
    if (count >= maximum) break;
    // Objects without a catalogue item, or whose item is not marked for this kind of obstacle, are
    // skipped before the count goes up, so the buffer is filled without gaps.
    if (!o->item || !(reset ? o->item->resetObstacle : o->item->aiObstacle)) continue;
    TrackObstacle& obstacle = buffer[count++];
    obstacle.transform = EditorObjectsManager::GetTransform(*o);
    obstacle.centreOffset = o->boxCentre;
    obstacle.halfExtents = o->boxHalfExtents;
    obstacle.flags = 0;
  }
  return count;
}
}  // namespace

int ObjectGrabber::CollectAIObstacles(TrackObstacle* buffer, int maximum) const {
  return objects_ ? CollectGrabberObstacles(*objects_, buffer, maximum, false) : 0;
}

int ObjectGrabber::CollectResetObstacles(TrackObstacle* buffer, int maximum) const {
  return objects_ ? CollectGrabberObstacles(*objects_, buffer, maximum, true) : 0;
}

void ObjectGrabber::ExportObstacles() {
  if (Track* track = FindTrack()) track->RefreshEditorObstacles();
}

void ObjectGrabber::OnPause() {
  paused_ = true;
  // Pausing ends a hold the same way a cancel does, so a new object is dropped and an existing one
  // goes back.
  CancelHeld();
}

void ObjectGrabber::OnResume() { paused_ = false; }

}  // namespace KGAME
