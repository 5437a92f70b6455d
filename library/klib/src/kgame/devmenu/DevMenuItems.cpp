/*
 * Carries out the dev menu's entries: frame rate display, collision and clutter boxes, time
 * ratios, pause, gamma, audio switches and city entries. Entries read their parameters from the
 * property pool under their own full path and look up the engine service they act on, doing
 * without it when it is absent. Those that work per frame ask for it through their update mask.
 * Some state is shared between instances: the static drawer_ and active_ pointers and the pending
 * gamma, so creating, choosing or destroying one entry can affect its siblings.
 */
#include "kgame/devmenu/DevMenuItems.h"

#include "kaudio/system/AudioEventSystem.h"
#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/query/TriangleGather.h"
#include "kcollide/shape/Shape.h"
#include "kcollide/world/World.h"
#include "kcore/debug/DebugFont.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSource.h"
#include "kengine/components/DebugDraw.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/TimeControl.h"
#include "kgame/devmenu/DevMenuFont.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/visibility/ModelInstance.h"

#include <vector>

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// Returns a copy, so no caller keeps a pointer into the pool. The fallback covers a missing pool
// as well as a missing value.
template <class T>
T DevMenuItemsRead(const PropertyPath& path, const T& fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const T* value = pool ? pool->GetValuePtr<T>(path) : nullptr;
  return value ? *value : fallback;
}

// Gives null without an owner, without a component at the path, or when the component there is of
// another type.
template <class T>
T* DevMenuItemsFind(const KENGINE::GameComponent& self, const char* path) {
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  return owner ? dynamic_cast<T*>(owner->GetComponent(PropertyPath(path))) : nullptr;
}

// Without a post process the gamma waits here.
float g_devMenuPendingGamma = 0.0f;

}  // namespace

// ---- ShowFPS ----------------------------------------------------------------

ShowFPS::ShowFPS(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItemTogglePersistent(owner, parentPath, name, false) {
  // Holds the shared font state for as long as this entry exists; the destructor gives it back.
  DevMenuFonts::AddUser();
}

ShowFPS::~ShowFPS() { DevMenuFonts::RemoveUser(); }

// The matching handler is called by hand because the update mask has to be set in both states:
// even a disabled counter needs EndFrame.
void ShowFPS::Init() {
  DevMenuItemTogglePersistent::Init();
  if (IsEnabled()) {
    OnEnable();
  } else {
    OnDisable();
  }
}

void ShowFPS::OnEnable() { SetUpdateMask(KENGINE::HookBits::Render | KENGINE::HookBits::EndFrame); }

// Measuring goes on while nothing is drawn.
void ShowFPS::OnDisable() { SetUpdateMask(KENGINE::HookBits::EndFrame); }

void ShowFPS::EndFrame(const KENGINE::FrameRecord& frame) {
  // Frames are counted by the time between them: the first one only starts
  // the clock.
  const double now = frame.realTime.frameTimeSeconds;
  // A negative lastTime_ means the clock has not started yet.
  const double previous = lastTime_;
  lastTime_ = now;
  if (previous < 0.0) return;
  ++frames_;
  accumulated_ += now - previous;
  // The rate changes only when a window is full, and it divides by the time really measured, not
  // by the nominal window. A window that closes with 30 frames over 0.5 s gives 60.
  if (accumulated_ >= kWindowSeconds) {
    rate_ = float(double(frames_) / accumulated_);
    frames_ = 0;
    accumulated_ = 0.0;
  }
}

void ShowFPS::Render(const KENGINE::FrameRecord&) {
  float width = 0.0f, height = 0.0f;
  DevMenuFonts::GetScreenSize(&width, &height);
  DrawRate(width, height);
}

void ShowFPS::DrawRate(float screenWidth, float screenHeight) const {
  DevMenuFonts::PrepareForDrawing();
  // Text scales with the screen height: at twice the reference height s is 2, and the distance
  // from the top doubles as well. The rate is cut to a whole number, so 59.9 shows as 59.
  const float s = screenHeight / DevMenu::kReferenceHeight;
  KCORE::DebugFont* font = DevMenuFonts::Get(DevMenuFonts::kFpsFont);
  KENGINE::ScopedDebugFontSettings saved(font, s, s, 0xFFFFFFFFu, KCORE::DebugFontMode::Centre);
  font->PrintF(screenWidth * 0.5f, 2.0f * font->GetLineHeight() * s, "%i FPS", int(rate_));
}

// ---- ShowCollisions / ShowClutterAABBs -------------------------------------

ShowCollisions* ShowCollisions::drawer_ = nullptr;
ShowClutterAABBs* ShowClutterAABBs::drawer_ = nullptr;

ShowCollisions::ShowCollisions(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : DevMenuItemTogglePersistent(owner, parentPath, name, false) {}

ShowCollisions::~ShowCollisions() {
  // A newer instance may have taken over drawer_; only the current holder clears it, so destroying
  // an older one leaves the newer in place.
  if (drawer_ == this) drawer_ = nullptr;
}

// The last instance initialised becomes the drawer. draw_ is taken after the base Init, from the
// toggle state that it leaves.
void ShowCollisions::Init() {
  DevMenuItemTogglePersistent::Init();
  drawer_ = this;
  draw_ = IsEnabled();
}

ShowClutterAABBs::ShowClutterAABBs(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                   const PropertyPath& name)
    : DevMenuItemTogglePersistent(owner, parentPath, name, false) {}

ShowClutterAABBs::~ShowClutterAABBs() {
  if (drawer_ == this) drawer_ = nullptr;
}

void ShowClutterAABBs::Init() {
  DevMenuItemTogglePersistent::Init();
  drawer_ = this;
  draw_ = IsEnabled();
}

// Draws bodies first, then static records, and returns how many shapes were handed to the
// visualizer. The level is only tested for presence: without one nothing is drawn, but the shapes
// come from the world.
int32_t ShowCollisions::DrawCollisions(const KC::World* world, const KVISUAL::SceneObjectSet* level,
                                       KC::kpDebugVisualizer& out) const {
  if (!draw_ || !world || !level) return 0;
  int32_t drawn = 0;
  std::vector<KC::Body*> bodies(size_t(kMaxBodies), nullptr);
  // The query box is centred on the world origin, not on the camera, and the static query below
  // covers the same range.
  const int32_t found = world->QueryBox(bodies.data(), kMaxBodies, 0.0f, 0.0f, 0.0f, kQueryHalfSize);
  // Both limits are needed: a count larger than the buffer must not lead the loop past its end.
  for (int32_t i = 0; i < found && i < kMaxBodies; ++i) {
    const KC::Body* body = bodies[size_t(i)];
    if (!body || !body->shape) continue;
    // A triangle mesh draws the triangles of its first leaves.
    body->shape->DebugDraw(body->GetTransform(), kColour, out);
    ++drawn;
  }
  // The level's static meshes live in the broad phase's static tree, apart
  // from the bodies; other threads read it only under a reader.
  const KC::StaticSceneReader reader;
  const float low[3] = {-kQueryHalfSize, -kQueryHalfSize, -kQueryHalfSize};
  const float high[3] = {kQueryHalfSize, kQueryHalfSize, kQueryHalfSize};
  std::vector<KC::StaticRecord*> statics(size_t(kMaxBodies), nullptr);
  const int32_t staticCount = world->BroadPhase().QueryStatic(low, high, statics.data(), kMaxBodies);
  // Records are still read while they are drawn, so the reader has to stay in scope until this
  // loop is done.
  for (int32_t i = 0; i < staticCount && i < kMaxBodies; ++i) {
    const KC::StaticRecord* record = statics[size_t(i)];
    if (!record || !record->shape) continue;
    record->shape->DebugDraw(record->transform, kColour, out);
    ++drawn;
  }
  return drawn;
}

// The comparison is case sensitive. The size test comes first because the subtraction would wrap
// for shorter names: "tree.clutter" passes, while "clutter" has 7 characters against 8 and fails
// before substr.
bool ShowClutterAABBs::IsClutterName(std::string_view name) {
  constexpr std::string_view kSuffix = ".clutter";
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

namespace {

// The box is passed as centre, then half extents: x from 1 to 5 becomes centre 3 and half extent
// 2. A missing LOD set returns false, so the caller does not count it.
bool ShowClutterDrawBox(const KVISUAL::ModelInstance* instance, const KCORE::Matrix4& transform,
                        KC::kpDebugVisualizer& out) {
  const KVISUAL::LodSet* lods = instance ? instance->lodSet : nullptr;
  if (!lods) return false;
  const float box[6] = {(lods->min.x + lods->max.x) * 0.5f, (lods->min.y + lods->max.y) * 0.5f,
                        (lods->min.z + lods->max.z) * 0.5f, (lods->max.x - lods->min.x) * 0.5f,
                        (lods->max.y - lods->min.y) * 0.5f, (lods->max.z - lods->min.z) * 0.5f};
  out.DrawBox(box, transform, ShowClutterAABBs::kColour);
  return true;
}

// An animated object's box is where its keys put the model at time 0, under
// its placement, wherever the animation has taken it since.
KCORE::Matrix4 ShowClutterTransformAtStart(const KVISUAL::DynamicObject& object) {
  const KCORE::Matrix4 placement = object.GetTransform();
  const KVISUAL::ObjectAnimation* animation = object.GetAnimation();
  // Without keys there is no pose to sample, and the placement alone decides.
  if (!animation || animation->GetKeyCount() == 0) return placement;
  return animation->SamplePose(0.0f) * placement;
}

}  // namespace

// Returns the number of boxes drawn. The drawing call sits last in each condition, so it runs only
// for objects that exist and whose name matches.
int32_t ShowClutterAABBs::DrawBoxes(const KVISUAL::SceneObjectSet* level, KC::kpDebugVisualizer& out) const {
  if (!draw_ || !level) return 0;
  int32_t drawn = 0;
  for (const KVISUAL::StaticObject* object : level->GetStaticObjects())
    if (object && IsClutterName(std::string_view(object->name.c_str())) &&
        ShowClutterDrawBox(&object->instance, object->world, out))
      ++drawn;
  for (const KVISUAL::DynamicObject* object : level->GetDynamicObjects())
    if (object && IsClutterName(std::string_view(object->GetName().c_str())) &&
        ShowClutterDrawBox(object->GetInstance(), ShowClutterTransformAtStart(*object), out))
      ++drawn;
  return drawn;
}

// ---- TimeAccelerationMenuItem -----------------------------------------------

TimeAccelerationMenuItem* TimeAccelerationMenuItem::active_ = nullptr;

TimeAccelerationMenuItem::TimeAccelerationMenuItem(KENGINE::GameClientServerBase* owner,
                                                   const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItem(owner, parentPath, name) {
  // A missing value reads as 1, which gives the 1 : 1 ratio that BeginFrame skips.
  dividend_ = DevMenuItemsRead<int32_t>(GetFullPath() + PropertyPath("Dividend"), 1);
  divisor_ = DevMenuItemsRead<int32_t>(GetFullPath() + PropertyPath("Divisor"), 1);
}

TimeAccelerationMenuItem::~TimeAccelerationMenuItem() {
  // Otherwise the next Activate would clear the update mask of a destroyed entry.
  if (active_ == this) active_ = nullptr;
}

void TimeAccelerationMenuItem::Init() {
  DevMenuItem::Init();
  AddToParentMenu(kNoPosition);
  timeControl_ = DevMenuItemsFind<KENGINE::TimeControl>(*this, "Engine.TimeControl");
}

// The entries work like radio buttons: clearing the previous one's mask ends its per-frame
// requests before this one starts its own. Returns 1 when the choice changed and 0 when this entry
// was already active.
int TimeAccelerationMenuItem::Activate() {
  if (active_ == this) return 0;
  if (active_) active_->SetUpdateMask(0);
  active_ = this;
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  return 1;
}

// Equal numbers count as 1 : 1 whatever their size, so 4 and 4 make no request either. A zero
// divisor is never passed on.
void TimeAccelerationMenuItem::BeginFrame(const KENGINE::FrameRecord&) {
  // 1 : 1 leaves the time control's other requests alone. The time
  // control's requests last one frame, so the chosen ratio is asked anew
  // every frame.
  if (!timeControl_ || divisor_ == 0 || dividend_ == divisor_) return;
  timeControl_->SetSpeed(dividend_, divisor_);
}

// ---- TimePause --------------------------------------------------------------

TimePause::TimePause(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false) {}

int TimePause::Activate() {
  // The toggle comes first so that IsEnabled below gives the new state. Without an engine the
  // entry still flips, but nothing is paused.
  Toggle();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (KENGINE::GameEngine* engine = owner ? owner->GetEngine() : nullptr) engine->SetPaused(IsEnabled());
  return 0;
}

// ---- GammaModifier ----------------------------------------------------------

GammaModifier::GammaModifier(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                             const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false) {
  addToGamma_ = DevMenuItemsRead<float>(GetFullPath() + PropertyPath("AddToGamma"), 0.0f);
}

// A live post process has the last word; the pending value counts only while there is none.
float GammaModifier::GetGamma() {
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) return post->GetGamma();
  return g_devMenuPendingGamma;
}

void GammaModifier::SetGamma(float gamma) {
  // Stored even when a post process takes the value, so GetGamma still returns the last one set
  // here if that post process goes away.
  g_devMenuPendingGamma = gamma;
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) post->SetGamma(gamma);
}

void GammaModifier::Init() {
  DevMenuItemToggle::Init();
  // The state follows the gamma in force, not a stored choice. The exact comparison works when the
  // gamma is the very value that this entry set.
  SetEnabled(GetGamma() == addToGamma_);
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

// Checked every frame because another entry may have changed the gamma; this one then shows as
// off.
void GammaModifier::BeginFrame(const KENGINE::FrameRecord&) { SetEnabled(GetGamma() == addToGamma_); }

void GammaModifier::OnEnable() { SetGamma(addToGamma_); }

void GammaModifier::OnDisable() {
  // Gamma goes back to 0 only if it is still this entry's own. If this entry adds 0.2 and another
  // has since set 0.4, switching this one off leaves 0.4 alone.
  if (GetGamma() == addToGamma_) SetGamma(0.0f);
}

// ---- DebugAudioToggle -------------------------------------------------------

DebugAudioToggle::DebugAudioToggle(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                   const PropertyPath& name)
    : DevMenuItemToggle(owner, parentPath, name, false) {}

void DebugAudioToggle::Init() {
  KCORE::Property<KCORE::String> event;
  // The id is resolved before SetEnabled runs, so a value sent because of that change already has
  // its target. An absent or empty name leaves named_ unset, and Send then does nothing.
  if (event.BindExisting(GetFullPath() + PropertyPath("AudioEvent")) && !event.Get().IsEmpty()) {
    rtpc_ = KAUDIO::AudioEventSystem::GetId(event.Get().c_str());
    named_ = true;
  }
  DevMenuItemToggle::Init();
  KCORE::Property<bool> initial;
  initial.Bind(GetFullPath() + PropertyPath("Default"), false);
  // The starting state comes from "Default", and is off when that is not set.
  SetEnabled(initial.GetOr(false));
}

void DebugAudioToggle::Send(float value) {
  if (!named_) return;
  // The engine's audio component when its sound engine runs, else the
  // process's audio backend.
  if (auto* audio = DevMenuItemsFind<KENGINE::Audio>(*this, "Engine.Audio")) {
    if (KAUDIO::AudioEventSystem* events = audio->GetEventSystem()) {
      events->SetRtpc(KAUDIO::kAllGameObjects, rtpc_, value);
      // Returning here keeps the value from going to the backend as well. An audio component
      // without an event system falls through to it.
      return;
    }
  }
  if (KENGINE::AudioBackend* backend = KENGINE::AudioBackend::GetCurrent()) backend->SetRtpc(nullptr, rtpc_, value);
}

// ---- City entries -----------------------------------------------------------

void BanCityDevMenuItem::Init() {
  DevMenuItem::Init();
  // A missing reason reads as 0.
  reason_ = DevMenuItemsRead<int32_t>(GetFullPath() + PropertyPath("Reason"), 0);
  AddToParentMenu(kNoPosition);
}

void UnbanCityDevMenuItem::Init() {
  DevMenuItem::Init();
  AddToParentMenu(kNoPosition);
}

}  // namespace KGAME
