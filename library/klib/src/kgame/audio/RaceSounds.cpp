/*
 * Drives race audio from per-frame game state. One part places the audio listeners at the viewport
 * cameras and pauses or resumes the sound; two others search around each listener, for traffic
 * vehicles not yet heard and for bodies passing at speed, and request sounds from a culling group.
 * The searches read back the listener position and velocity that the camera step stores in the
 * audio event system. Each search keeps a ring of bodies it has handled, shared by all listeners,
 * so that a body does not sound again at once. Event ids and ranges come from property data when
 * the sound banks load.
 */
#include "kgame/audio/RaceSounds.h"

#include <algorithm>
#include <functional>
#include <regex>

#include "kaudio/system/AudioEventSystem.h"
#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/audio/AudioCulling.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Level.h"
#include "kgame/traffic/TrafficGroup.h"
#include "kgame/traffic/TrafficManager.h"
#include "kgame/traffic/TrafficVehicle.h"
#include "kgame/viewport/Viewport.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

using KCORE::PropertyPath;
using KCORE::Vector3;

namespace {

// A missing pool and a missing value both give the fallback, so callers need no check of their
// own.
float RaceSoundFloat(const PropertyPath& path, float fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* v = pool ? pool->GetValuePtr<float>(path) : nullptr;
  return v ? *v : fallback;
}

// Reads array elements by index up to the first empty one, so an empty entry in the middle hides
// those after it. The bound of 256 ends the loop even if the pool keeps returning text.
std::vector<std::string> RaceSoundStrings(const PropertyPath& path) {
  std::vector<std::string> out;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (int i = 0; pool && i < 256; ++i) {
    const KCORE::String text = pool->GetString(path, KCORE::String(), i);
    if (text.IsEmpty()) break;
    out.emplace_back(text.c_str());
  }
  return out;
}

// The centre of a listener's search: ahead along its motion when it moves.
Vector3 RaceSoundSearchCentre(const Vector3& position, const Vector3& velocity, float distance) {
  // A listener at a speed of 1 or less searches around itself, which also keeps a zero vector away
  // from Normalized. Above that only the direction counts: with distance 50, velocities (0, 0, 20)
  // and (0, 0, 60) both put the centre 50 ahead in z.
  if (velocity.LengthSquared() > 1.0f) return position + velocity.Normalized() * distance;
  return position;
}

int RaceSoundListenerCount(const ViewportManager* viewports) {
  const int count = viewports ? viewports->GetViewportCount() : 1;
  // Without a manager or viewports there is still one listener; the upper bound keeps indices
  // within the kListeners entries.
  return std::min(std::max(count, 1), InGameAudio::kListeners);
}

// Gives null when the setting resolves to no culling manager. The components store that null and
// test it before use.
AudioCullingGroup* RaceSoundGroup(KENGINE::ClientComponent& self, const char* settings) {
  auto* manager = ResolveComponentSetting<AudioCullingManager>(self, "AudioCullingManager");
  return manager ? manager->AddGroup(PropertyPath(settings)) : nullptr;
}

}  // namespace

// --- in-game audio ----------------------------------------------------------------

InGameAudio::InGameAudio(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// The stop covers all game objects, so sounds that other components started end here too.
InGameAudio::~InGameAudio() {
  if (KAUDIO::AudioEventSystem* system = GetAudioEventSystem()) system->StopAll(KAUDIO::kAllGameObjects);
}

void InGameAudio::Init() {
  ClientComponent::Init();
  viewports_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
  AudioSource::Init(PropertyPath(kSettings));
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

void InGameAudio::OnSoundBanksLoaded(const PropertyPath& /*table*/) {
  pauseAll_ = GetEventId("Event_PauseAll");
  resumeAll_ = GetEventId("Event_ResumeAll");
  cameraVelocity_ = GetEventId("RTPC_CameraVelocity");
  // An id of 0 counts as not defined. Starting at 0 gives the parameter a known value until the
  // first Step.
  if (KAUDIO::AudioEventSystem* system = GetAudioEventSystem(); system && cameraVelocity_) {
    system->SetRtpc(KAUDIO::kAllGameObjects, cameraVelocity_, 0.0f);
  }
}

void InGameAudio::StopAllSounds() {
  AudioSource::StopAll();
}

// Pause and resume are posted on the change only: the first paused frame posts one event, the
// first running frame after it the other. Paused frames return before any listener is touched.
void InGameAudio::Step(bool paused, float frameSeconds, const KCORE::Matrix4* cameras, int count) {
  if (paused) {
    if (!paused_) PostEvent(pauseAll_);
    paused_ = true;
    return;
  }
  if (paused_) PostEvent(resumeAll_);
  paused_ = false;
  KAUDIO::AudioEventSystem* system = GetAudioEventSystem();
  // The negated comparison also catches NaN, so the division below sees only a positive frame
  // time.
  if (!system || !(frameSeconds > 0.0f)) return;
  for (int i = 0; i < std::min(count, kListeners); ++i) {
    const KCORE::Matrix4& m = cameras[i];
    const Vector3 position = m.GetTranslation();
    // The first placement has no earlier position to move from.
    const Vector3 velocity = placed_[i] ? (position - system->GetListenerPosition(i)) / frameSeconds : Vector3();
    // Must follow the velocity, which reads the old flag. The old position is likewise needed
    // until SetListener replaces it.
    placed_[i] = true;
    system->SetListener(i, m.GetRow3(2).Normalized(), m.GetRow3(1).Normalized(), position, velocity);
    // The factor turns metres per second into km/h: 20 is sent as 72.
    if (cameraVelocity_) system->SetRtpc(KAUDIO::kAllGameObjects, cameraVelocity_, velocity.Length() * 3.6f);
  }
}

void InGameAudio::SyncFrame(const KENGINE::FrameRecord& frame) {
  KCORE::Matrix4 cameras[kListeners];
  int count = 0;
  for (int i = 0; viewports_ && i < viewports_->GetViewportCount() && count < kListeners; ++i) {
    const Viewport* viewport = viewports_->GetViewport(i);
    const ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
    // Stops instead of skipping, so that listener i always belongs to viewport i.
    if (!slot) break;
    cameras[count++] = slot->GetCurrentCamera().matrix;
  }
  // Called even when no camera was found, because pausing and resuming must still be posted. The
  // span is real time, so the camera speed does not depend on the game clock.
  Step(KAUDIO::AudioEventSystem::IsPaused(frame), frame.realTime.frameSpanSeconds, cameras, count);
}

// --- names as patterns ------------------------------------------------------------

std::string EscapeRegex(const std::string& text) {
  static const std::string kSpecial = "\\^$.|?*+()[]{}-/";
  std::string out;
  // Twice the length is the worst case, with every character escaped, so the string does not grow
  // again.
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// A regex match has to cover the whole text; the open ends turn it into a test for containing the
// name.
std::string ContainsPattern(const std::string& name) { return ".*" + EscapeRegex(name) + ".*"; }

// --- traffic ----------------------------------------------------------------------

TrafficSounds::TrafficSounds(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                             const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void TrafficSounds::Init() {
  ClientComponent::Init();
  // Resolved before AudioSource::Init, so the group is there whenever OnSoundBanksLoaded sets its
  // speed parameters.
  group_ = RaceSoundGroup(*this, kGroupSettings);
  AudioSource::Init(PropertyPath(kSettings));
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  viewports_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
}

void TrafficSounds::OnSoundBanksLoaded(const PropertyPath& table) {
  searchRadius_ = RaceSoundFloat(table + PropertyPath("SearchRadius"), 0.0f);
  searchDistance_ = RaceSoundFloat(table + PropertyPath("SearchDistance"), 0.0f);
  // Cleared so that a repeated load replaces the types instead of appending them again.
  types_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // One sound type per sub-table, in the table's order.
  const KCORE::PropertyBlockTable* root = pool ? pool->FindTable(table) : nullptr;
  for (std::size_t t = 0; root && t < root->GetTables().Size(); ++t) {
    const PropertyPath sub = root->GetTables()[t]->GetPath();
    const std::string full = sub.ToString().c_str();
    SoundType type;
    // Keeps the part after the last dot: "A.B.Truck" gives "Truck", and a path without a dot is
    // taken whole.
    type.name = full.substr(full.rfind('.') == std::string::npos ? 0 : full.rfind('.') + 1);
    // A missing or empty string becomes id 0, which Consider takes as no beep. The pool cannot be
    // null here, as the loop runs only with a table found in it.
    auto id = [&](const char* key) {
      const KCORE::String text = pool->GetString(sub + PropertyPath(key), KCORE::String());
      return text.IsEmpty() ? 0u : KAUDIO::AudioEventSystem::GetId(text.c_str());
    };
    type.engineStart = id("EngineSoundStart");
    type.engineStop = id("EngineSoundStop");
    type.brakingStart = id("BrakingSoundStart");
    type.brakingStop = id("BrakingSoundStop");
    type.beepStart = id("BeepSoundStart");
    type.beepStop = id("BeepSoundStop");
    types_.push_back(type);
  }
  if (group_) {
    group_->SetSpeedParameter(GetEventId("RTPC_TrafficSpeed"));
    group_->SetRelativeSpeedParameter(GetEventId("RTPC_TrafficRelSpeed"));
  }
}

int TrafficSounds::TypeIndexFor(const std::string& name) const {
  // A vehicle takes the type whose name its own contains; else the first.
  for (std::size_t i = 0; i < types_.size(); ++i) {
    // Table order decides between overlapping names: with "Van" listed before "VanLong", a vehicle
    // "VanLong_2" gets "Van". Empty type names are skipped because find would report them in every
    // name.
    if (!types_[i].name.empty() && name.find(types_[i].name) != std::string::npos) return static_cast<int>(i);
  }
  // The result is -1 only when no types were loaded, so callers must test it before indexing.
  return types_.empty() ? -1 : 0;
}

// Handles at most one new body per call: the first candidate not in the ring ends the search,
// whether or not it has a beep. Other new bodies wait for later calls. The result tells whether a
// request was made.
bool TrafficSounds::Consider(const std::vector<Candidate>& candidates) {
  for (const Candidate& c : candidates) {
    if (!c.body || std::find(heard_, heard_ + kHeard, c.body) != heard_ + kHeard) continue;
    // Recorded before the type is looked at, so a vehicle without a beep does not hold up those
    // behind it on every call. The ring overwrites its oldest entry, so a body is forgotten once
    // kHeard newer ones have been recorded.
    heard_[heardIndex_] = c.body;
    heardIndex_ = (heardIndex_ + 1) % kHeard;
    const int type = TypeIndexFor(c.name);
    if (type >= 0 && types_[static_cast<std::size_t>(type)].beepStart && group_) {
      const SoundType& t = types_[static_cast<std::size_t>(type)];
      group_->AddRequest(t.beepStart, t.beepStop, c.body, kRequestFlags, true, 0);
      return true;
    }
    return false;
  }
  return false;
}

void TrafficSounds::Reset(const KENGINE::FrameRecord& /*frame*/) {
  // The stored pointers are only compared, never followed. Clearing them lets the same bodies
  // sound again.
  std::fill(heard_, heard_ + kHeard, nullptr);
  heardIndex_ = 0;
}

void TrafficSounds::EndFrame(const KENGINE::FrameRecord& frame) {
  KAUDIO::AudioEventSystem* system = GetAudioEventSystem();
  if (!IsLoaded() || !group_ || !system || KAUDIO::AudioEventSystem::IsPaused(frame)) return;
  TrafficManager* traffic = TrafficManager::Find(GetOwner());
  if (!traffic) return;
  for (int i = 0; i < RaceSoundListenerCount(viewports_); ++i) {
    const Vector3 centre =
        RaceSoundSearchCentre(system->GetListenerPosition(i), system->GetListenerVelocity(i), searchDistance_);
    std::vector<Candidate> candidates;
    for (int g = 0; g < traffic->GetGroupCount(); ++g) {
      const TrafficGroup& group = traffic->GetGroup(g);
      // The limit counts over all groups: once the list is full, the loops of the remaining groups
      // end at once.
      for (uint32_t v = 0; v < group.GetVehicleCount() && candidates.size() < kQueryLimit; ++v) {
        TrafficVehicle& vehicle = group.GetVehicle(v);
        if (!vehicle.IsActive()) continue;
        const Vector3 d = vehicle.GetBody().GetPosition() - centre;
        // The range is a box, not a sphere: with a radius of 30, an offset of (29, 29, 29) is
        // inside although it is about 50 away.
        if (std::fabs(d.x) > searchRadius_ || std::fabs(d.y) > searchRadius_ || std::fabs(d.z) > searchRadius_) continue;
        candidates.push_back({&vehicle.GetBody(), vehicle.GetName().c_str()});
      }
    }
    Consider(candidates);
  }
}

// --- fly-bys ----------------------------------------------------------------------

FlybySounds::FlybySounds(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void FlybySounds::Init() {
  ClientComponent::Init();
  // As in the traffic sounds, the group must be known before the banks can load.
  group_ = RaceSoundGroup(*this, kGroupSettings);
  AudioSource::Init(PropertyPath(kSettings));
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  viewports_ = ResolveComponentSetting<ViewportManager>(*this, "ViewportManager");
}

// Turns names into classes: each component whose full path contains an added name contributes its
// class. Removal runs last, so it wins where both lists match, and it drops the class as a whole,
// not just the named component.
void FlybySounds::CollectKinds(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  kinds_.clear();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return;
  const KENGINE::ComponentList all = owner->FindComponentsByPattern("*");
  auto matching = [&](const std::string& name, auto&& each) {
    // Names come from data: escaped, a name like "Car.Body" or "(x)" means
    // itself rather than a pattern (or an expression that does not parse).
    const std::regex re(ContainsPattern(name));
    for (KENGINE::GameComponent* component : all) {
      if (component && std::regex_match(component->GetFullPath().ToString().c_str(), re)) each(component);
    }
  };
  for (const std::string& name : add) {
    matching(name, [&](KENGINE::GameComponent* c) {
      // The type of the object, not of the pointer, is taken, so components of one class share one
      // entry and the result compares equal to the types FlybyKindOf returns.
      const std::type_index kind(typeid(*c));
      if (!IsKind(kind)) kinds_.push_back(kind);
    });
  }
  for (const std::string& name : remove) {
    matching(name, [&](KENGINE::GameComponent* c) {
      const std::type_index kind(typeid(*c));
      kinds_.erase(std::remove(kinds_.begin(), kinds_.end(), kind), kinds_.end());
    });
  }
}

void FlybySounds::OnSoundBanksLoaded(const PropertyPath& table) {
  searchRadius_ = RaceSoundFloat(table + PropertyPath("SearchRadius"), 0.0f);
  searchDistance_ = RaceSoundFloat(table + PropertyPath("SearchDistance"), 0.0f);
  minRelativeSpeed_ = RaceSoundFloat(table + PropertyPath("MinRelativeSpeedMps"), 0.0f);
  sound_ = GetEventId("FlybySound");
  soundStop_ = GetEventId("FlybySoundStop");
  relativeSpeed_ = GetEventId("FlybyRelSpeedParam");
  if (group_) group_->SetRelativeSpeedParameter(relativeSpeed_);
  // Only components that exist at this moment are searched. One created later counts only if its
  // class was already found here.
  CollectKinds(RaceSoundStrings(table + PropertyPath("FlybyObjectsAdd")),
               RaceSoundStrings(table + PropertyPath("FlybyObjectsRemove")));
}

namespace {

// The bodies of the manager's vehicles, sorted for look-ups (the order only
// serves membership: nothing is done in it).
void FlybyTrafficBodies(const TrafficManager* traffic, std::vector<const KC::Body*>* bodies) {
  // Clearing keeps the storage, so a vector reused each frame seldom allocates. Without a manager
  // it stays empty.
  bodies->clear();
  if (!traffic) return;
  for (int g = 0; g < traffic->GetGroupCount(); ++g) {
    const TrafficGroup& group = traffic->GetGroup(g);
    for (uint32_t v = 0; v < group.GetVehicleCount(); ++v) bodies->push_back(&group.GetVehicle(v).GetBody());
  }
  // Unlike a plain comparison, std::less orders unrelated pointers reliably. The binary search in
  // FlybyKindOf depends on this same order.
  std::sort(bodies->begin(), bodies->end(), std::less<const KC::Body*>());
}

std::type_index FlybyKindOf(const KC::Body* body, const TrafficManager* traffic,
                            const std::vector<const KC::Body*>& trafficBodies) {
  if (const Car* car = Car::OfBody(body)) return typeid(*car);
  // A traffic body is filed under its manager's class, since that is the component the name lists
  // can select. The list must be sorted.
  if (body && traffic && std::binary_search(trafficBodies.begin(), trafficBodies.end(), body, std::less<const KC::Body*>())) {
    return typeid(*traffic);
  }
  // Stands for no kind: no component has this type, so IsKind rejects it.
  return typeid(void);
}

}  // namespace

// Builds the sorted list for a single question. EndFrame builds it once and asks FlybyKindOf
// directly.
std::type_index FlybySounds::KindOfBody(const KC::Body* body, const TrafficManager* traffic) {
  std::vector<const KC::Body*> bodies;
  FlybyTrafficBodies(traffic, &bodies);
  return FlybyKindOf(body, traffic, bodies);
}

bool FlybySounds::IsKind(std::type_index kind) const {
  return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end();
}

void FlybySounds::Age(int32_t elapsedMs) {
  // Stopping at 0 keeps an expired timer from running ever further below zero.
  for (Recent& r : recent_) r.timerMs = std::max(r.timerMs - elapsedMs, 0);
}

// Accepts the first body that passes all tests and stops, so a call makes at most one request.
// Bodies that are too slow are skipped without being recorded and may qualify in a later frame.
bool FlybySounds::Consider(const std::vector<Candidate>& candidates, const Vector3& listenerVelocity) {
  for (const Candidate& c : candidates) {
    if (!c.body || !IsKind(c.kind)) continue;
    bool recent = false;
    // A slot keeps its body after the time has run out, so the timer has to be tested along with
    // the pointer.
    for (const Recent& r : recent_) recent = recent || (r.body == c.body && r.timerMs > 0);
    if (recent) continue;
    // Squares are compared, which saves the root: with a minimum of 10, a relative velocity of (6,
    // 0, 7) gives 85 against 100 and is skipped.
    if ((c.velocity - listenerVelocity).LengthSquared() < minRelativeSpeed_ * minRelativeSpeed_) continue;
    // The body stays silent until its timer has run down or newer entries have overwritten its
    // slot.
    recent_[recentIndex_] = {kRecentMs, c.body};
    recentIndex_ = (recentIndex_ + 1) % kRecent;
    if (group_) group_->AddRequest(sound_, soundStop_, c.body, kRequestFlags, true, 0);
    return true;
  }
  return false;
}

void FlybySounds::Reset(const KENGINE::FrameRecord& /*frame*/) {
  for (Recent& r : recent_) r = Recent();
  recentIndex_ = 0;
}

void FlybySounds::EndFrame(const KENGINE::FrameRecord& frame) {
  KAUDIO::AudioEventSystem* system = GetAudioEventSystem();
  // Without a sound id there is nothing to request, so the world query is saved as well.
  if (!IsLoaded() || !sound_ || !group_ || !system || KAUDIO::AudioEventSystem::IsPaused(frame)) return;
  Level* level = Level::GetCurrent();
  const KC::World* world = level ? level->GetWorld() : nullptr;
  if (!world) return;
  // Traffic vehicles fly by only when their manager's kind was chosen.
  TrafficManager* traffic = TrafficManager::Find(GetOwner());
  if (traffic && !IsKind(typeid(*traffic))) traffic = nullptr;
  // Built once, after the manager may have been set to null, and shared by all listeners.
  FlybyTrafficBodies(traffic, &trafficBodies_);
  for (int i = 0; i < RaceSoundListenerCount(viewports_); ++i) {
    Age(static_cast<int32_t>(frame.gameTime.frameSpanMs));
    const Vector3 velocity = system->GetListenerVelocity(i);
    const Vector3 centre = RaceSoundSearchCentre(system->GetListenerPosition(i), velocity, searchDistance_);
    KC::Body* found[kQueryLimit];
    const int32_t n = world->QueryBox(found, kQueryLimit, centre.x, centre.y, centre.z, searchRadius_);
    std::vector<Candidate> candidates;
    for (int32_t k = 0; k < n; ++k) {
      Candidate c;
      c.body = found[k];
      c.velocity = found[k]->motion.linearVelocity;
      c.kind = FlybyKindOf(found[k], traffic, trafficBodies_);
      // Consider repeats this test; filtering here keeps the list short.
      if (!IsKind(c.kind)) continue;
      candidates.push_back(c);
    }
    Consider(candidates, velocity);
  }
}

}  // namespace KGAME
