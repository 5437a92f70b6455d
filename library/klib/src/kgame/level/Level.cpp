/*
 * Owns a level's visual environment, fills it with scenes and answers ground height queries
 * against the collision world. The constructor only reads settings; Init then looks up the physics
 * world, creates the scene set and loads either a city built from a block list or the one scene
 * derived from the track path, before calling OnScenesLoaded. In each frame Update advances the
 * scene objects and SyncFrame refreshes visibility. The destructor follows a strict order, because
 * the drawn world, the pooled objects and the visibility set all lean on the environment.
 */
#include "kgame/level/Level.h"

#include <algorithm>
#include <cmath>

#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/narrow/Contact.h"
#include "kcollide/query/TriangleGather.h"
#include "kcollide/world/World.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kcore/file/File.h"
#include "kgame/city/BlockDatabaseComponent.h"
#include "kgame/city/CityBlockLayout.h"
#include "kgame/city/CityEventRules.h"
#include "kgame/city/CityRecords.h"
#include "kgame/render/LevelWorld.h"
#include "kgame/traffic/TrafficManager.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObjectPool.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KGAME {

using KCORE::PropertyPath;
using KCORE::Vector3;

namespace {

// Upper bound on the triangles one height probe looks at; the buffer of this size sits on the
// stack.
constexpr uint32_t kLevelProbeShapes = 256;
// Height reported when triangles were gathered but none was hit: positive from the lowest and
// below modes, negative from the highest and above modes. GetGroundHeightOr tests the absolute
// value, so the sign makes no difference there.
constexpr float kLevelNothingBelow = 1e37f;

KCORE::String LevelReadText(const KENGINE::GameComponent& c, const char* name) {
  if (!KCORE::PropertyPool::GetCurrent()) return KCORE::String();
  return c.MakePropertyString(name).Get();
}

// A property-path setting, or its text when it was written as text.
KCORE::String LevelReadPath(const KENGINE::GameComponent& c, const char* name) {
  if (!KCORE::PropertyPool::GetCurrent()) return KCORE::String();
  const PropertyPath at = c.GetFullPath() + PropertyPath(name);
  KCORE::Property<PropertyPath> path;
  // The path type is tried first and plain text second; a setting that exists as neither reads as
  // empty, which callers take as not set.
  if (path.BindExisting(at)) return KCORE::String(path.Get().ToString().c_str());
  KCORE::Property<KCORE::String> text;
  if (text.BindExisting(at)) return text.Get();
  return KCORE::String();
}

}  // namespace

Level::Level(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name),
      environment_(std::make_unique<KVISUAL::Environment>(new KCORE::LoadingLockerDummy)) {
  YieldLoading(__LINE__, __FILE__);
  KVISUAL::DynamicObjectPool::Acquire();
  poolUser_ = true;
  ReadSettings();
}

// Writes into environment_ as well as the path members, so the environment has to exist before
// this runs.
void Level::ReadSettings() {
  dynamicObjectPath_ = LevelReadText(*this, "DynamicObjectPath");
  trackPath_ = LevelReadText(*this, "TrackPath");
  stagePath_ = LevelReadText(*this, "StagePath");
  gfxSetPath_ = LevelReadText(*this, "GfxSetPath");
  weatherPath_ = LevelReadPath(*this, "WeatherPath");
  trackDatabasePath_ = LevelReadPath(*this, "TrackDatabasePath");
  trackName_ = LevelReadText(*this, "TrackName");
  setName_ = LevelReadText(*this, "SetName");
  stageName_ = LevelReadText(*this, "StageName");
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    // An empty path is not written, so a level without weather leaves the shared setting at
    // whatever value it already had.
    if (!weatherPath_.IsEmpty()) {
      pool->SetValue<PropertyPath>(PropertyPath("EventSettings.Track.WeatherPath"),
                                   PropertyPath(weatherPath_.c_str()));
    }
  }
  // Renderer-side readers (the post-process tracker, the weather menu) reach
  // the level's look through the current environment; its destructor clears it.
  KVISUAL::g_CurrentEnvironment = environment_.get();
  environment_->SetScenePaths(gfxSetPath_.c_str(), trackPath_.c_str(), stagePath_.c_str());
  // The weather table is mapped only when the level names one that exists.
  if (!weatherPath_.IsEmpty() && KCORE::PropertyPool::GetCurrent()) {
    if (KCORE::PropertyPool::GetCurrent()->FindTable(PropertyPath(weatherPath_.c_str())))
      environment_->ReadSettings(weatherPath_.c_str());
  }
}

Level::~Level() {
  // The traffic's vehicles ride this level's world and scene: they go first.
  if (TrafficManager* traffic = TrafficManager::Find(GetOwner())) traffic->Clear();
  // The drawn world was built on the environment's visibility set and on the environment itself,
  // so it has to go before environment_ is reset.
  ownWorld_.reset();
  KVISUAL::DynamicObjectPool* pool = poolUser_ ? KVISUAL::DynamicObjectPool::Get() : nullptr;
  if (pool) {
    pool->Clear();
    // The recycled pieces' deferred removals run before the objects go.
    environment_->GetVisibilitySet().Update(KENGINE::FrameRecord{});
  }
  environment_.reset();
  // The application holds a use of its own, so a running game keeps the pool.
  if (poolUser_) KVISUAL::DynamicObjectPool::Release();
  // Balances the AddRef in Init and comes last, after the environment that was handed this
  // integrator's world is gone. The pointer stays null when Init found a world already set or no
  // integrator.
  if (integrator_) integrator_->Release();
}

KVISUAL::SceneObjectSet* Level::GetSceneObjects() const { return environment_ ? environment_->GetScene() : nullptr; }

// Keeps the level and its environment on the same world. The world is borrowed, and one set before
// Init makes Init skip its own search.
void Level::SetWorld(KC::World* world) {
  world_ = world;
  environment_->SetPhysicsWorld(world);
}

// Repeats the last folder name as the file name: "tracks/oval" and "tracks/oval/" both give
// "tracks/oval/oval.scne". A null or empty path gives an empty name, which Init takes as nothing
// to load.
std::string Level::SceneNameForTrackPath(const char* trackPath) {
  std::string path = trackPath ? trackPath : "";
  if (path.empty()) return path;
  std::string folder = path;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  const size_t cut = folder.find_last_of("/\\");
  folder = cut == std::string::npos ? folder : folder.substr(cut + 1);
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + folder + ".scne";
}

void Level::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::SyncFrame);
  if (!world_ && GetOwner()) {
    KENGINE::GameComponent* found = GetOwner()->GetComponent(PropertyPath("Engine.Physics.Integrator"));
    if (auto* integrator = dynamic_cast<KENGINE::Integrator*>(found)) {
      if (auto* rigid = dynamic_cast<KENGINE::RigidBodyWorld*>(integrator->GetWorld())) {
        // The world belongs to the integrator, so a reference to the integrator is held for as
        // long as the level uses it.
        SetWorld(&rigid->World());
        integrator_ = integrator;
        integrator_->AddRef();
      }
    }
  }
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  // Opened only for the loading work below and closed again at the end of Init; an early return
  // between the two would leave it unlocked.
  locker.Unlock(__LINE__, __FILE__);
  environment_->CreateScene(PropertyPath(dynamicObjectPath_.c_str()), nullptr, 2);
  // A block list names a user-made city; without one (or when its record is
  // missing or refused) the fixed scene is loaded.
  const KCORE::String blockList = LevelReadPath(*this, "BlockListPath");
  // LoadCity loads its scenes itself, so success leaves the scene name empty and skips the fixed
  // scene. After a refusal the reason stays in loadError_ even if the fixed scene then loads.
  const bool city = !blockList.IsEmpty() && LoadCity(blockList.c_str(), FindBlockDatabase());
  const std::string scene = city ? std::string() : SceneNameForTrackPath(trackPath_.c_str());
  if (!scene.empty()) {
    KVISUAL::SceneEntry entry;
    entry.direction = 0;
    entry.scene = scene.c_str();
    if (!LoadScenes(&entry, 1)) loadError_ = scene + ": the object loader refused the scene";
  }
  // Runs whether or not a scene was loaded, so an override must cope with a scene set that has no
  // loader.
  OnScenesLoaded();
  locker.Lock(__LINE__, __FILE__);
}

namespace {
// One hook shared by every level and not owned here; null means nobody listens.
LevelObjectsHook* gObjectsHook = nullptr;
}  // namespace

void Level::SetObjectsHook(LevelObjectsHook* hook) { gObjectsHook = hook; }

LevelObjectsHook* Level::GetObjectsHook() { return gObjectsHook; }

// Replaces the level's objects with those of the given entries. The hook is told before the loader
// is created and again once the objects exist, and the prefabs are loaded last because they name
// those objects. False means there was no scene set or the loader refused the entries.
bool Level::LoadScenes(const KVISUAL::SceneEntry* entries, uint32_t count) {
  KVISUAL::SceneObjectSet* set = GetSceneObjects();
  if (!set) {
    environment_->CreateScene(PropertyPath(dynamicObjectPath_.c_str()), nullptr, 2);
    set = GetSceneObjects();
  }
  // The prefab manager's groups, joints and triggers name the objects a
  // reload replaces: they go first and are made again from the new ones.
  KVISUAL::PrefabManager* prefabs = KVISUAL::PrefabManager::GetCurrent();
  if (prefabs && loaded_) prefabs->Unload();
  if (!set) return false;
  if (gObjectsHook) gObjectsHook->BeforeScenesLoad(set);
  if (!set->CreateObjectLoader(count, entries)) return false;
  set->LoadObjects();
  // From here on GetScene may build its drawn world, and a further load unloads the prefabs first.
  loaded_ = true;
  if (gObjectsHook) gObjectsHook->OnObjectsLoaded(set);
  if (prefabs) prefabs->LoadAll();
  return true;
}

// Gives null when the setting is empty, the level has no owner, or the named component is absent
// or of another type. The result points into the component, which keeps ownership.
const BlockDatabase* Level::FindBlockDatabase() const {
  const KCORE::String at = LevelReadPath(*this, "BlockDatabase");
  if (at.IsEmpty() || !GetOwner()) return nullptr;
  auto* component = dynamic_cast<BlockDatabaseComponent*>(GetOwner()->GetComponent(PropertyPath(at.c_str())));
  return component ? &component->GetDatabase() : nullptr;
}

// Turns a block list into scene entries and loads them. The checks run from the name to the size,
// the content and the database, so a malformed list is reported before a lacking database.
bool Level::LoadCity(const std::string& blockList, const BlockDatabase* database) {
  std::string why;
  if (!City::IsConfinedRecordName(blockList, &why)) {
    loadError_ = why;
    return false;
  }
  KCORE::File file;
  // A list that cannot be opened is no error: loadError_ is left alone and Init falls back to the
  // fixed scene.
  if (!file.Open(blockList.c_str(), KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) return false;
  // A whole block list with its objects stays far below this.
  constexpr uint64_t kLevelMaxBlockListBytes = 1u << 20;
  const uint64_t size = file.GetSize();
  // Tested before the buffer is allocated, so the file's size cannot force a huge allocation.
  // Exactly 1,048,576 bytes is still accepted.
  if (size > kLevelMaxBlockListBytes) {
    loadError_ = blockList + ": the block list is larger than a city can be";
    return false;
  }
  City::Bytes bytes(static_cast<size_t>(size));
  if (size && file.Read(bytes.data(), size) != size) {
    loadError_ = blockList + ": the block list cannot be read";
    return false;
  }
  file.Close();
  City::EditorTrack track;
  if (!City::ReadEditorTrack(bytes.data(), bytes.size(), &track, &why)) {
    loadError_ = blockList + ": " + why;
    return false;
  }
  if (!database) {
    loadError_ = blockList + ": no block database to build the city from";
    return false;
  }
  const std::vector<CityScene> scenes = BuildCityScenes(track, *database);
  // The entries borrow their name pointers from scenes, so scenes must stay alive and unchanged
  // until LoadScenes returns.
  std::vector<KVISUAL::SceneEntry> entries(scenes.size());
  for (size_t i = 0; i < scenes.size(); ++i) {
    entries[i].placement = scenes[i].placement;
    entries[i].direction = scenes[i].heading;
    entries[i].scene = scenes[i].name.c_str();
  }
  // A grid without blocks is a city without scenes.
  if (!entries.empty() && !LoadScenes(entries.data(), static_cast<uint32_t>(entries.size()))) {
    loadError_ = blockList + ": the object loader refused the city's scenes";
    return false;
  }
  // An empty grid also ends here as a success, so Init does not load the fixed scene in its place.
  return true;
}

void Level::Activate(const KENGINE::FrameRecord& frame) { ClientComponent::Activate(frame); }

void Level::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  if (KVISUAL::SceneObjectSet* set = GetSceneObjects()) set->ResetObjects(&frame);
}

void Level::Update(const KENGINE::FrameRecord& frame) {
  // With a zero tick step neither the lens effect nor the objects advance. Otherwise milliseconds
  // become seconds below, 20 giving 0.02.
  if (frame.gameTicks.tickStepMs == 0) return;
  if (environment_) environment_->StartLensEffect(frame);
  if (KVISUAL::SceneObjectSet* set = GetSceneObjects())
    set->UpdateSceneObjects(static_cast<float>(frame.gameTicks.tickStepMs) * 0.001f, &frame);
}

// Does not look at the tick step, so visibility is refreshed even in frames where Update returns
// at once.
void Level::SyncFrame(const KENGINE::FrameRecord& frame) {
  if (KVISUAL::DynamicObjectPool* pool = KVISUAL::DynamicObjectPool::Get()) pool->KeepFree();
  if (GetSceneObjects()) environment_->GetVisibilitySet().Update(frame);
}

// A scene_ that is already set wins. Otherwise the level's own world is built on the first call
// that finds both loaded scenes and a device; until then the result is null and a later call tries
// again.
VisualizerWorld* Level::GetScene() {
  if (scene_) return scene_;
  if (!ownWorld_ && environment_ && loaded_) {
    if (KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get())
      ownWorld_ = std::make_unique<LevelWorld>(*device, environment_->GetVisibilitySet(), environment_.get());
  }
  return ownWorld_.get();
}

float Level::GetGroundHeight(const Vector3& p, int mode) const { return ProbeGroundHeight(world_, p, mode); }

// Only the nothing-found heights are replaced by the fallback. A miss that the probe reports as 0,
// such as no world or an empty box, comes back as 0.
float Level::GetGroundHeightOr(const Vector3& p, float fallback, int mode) const {
  const float h = GetGroundHeight(p, mode);
  return std::fabs(h) >= kNothingFound ? fallback : h;
}

// Gathers the static triangles in a narrow column around p, then runs a vertical probe through
// them and picks a height by mode.
float Level::ProbeGroundHeight(const KC::World* world, const Vector3& p, int mode) {
  if (!world) return 0.0f;
  KC::QueryBox box;
  box.centre[0] = p.x;
  // The column reaches from -50 up to p.y + 50. For p.y = 20 the centre is 10 and the half height
  // 60, so it spans -50 to 70. Below p.y = -100 the half height would turn negative and is held at
  // 0.
  box.centre[1] = p.y * 0.5f;
  box.centre[2] = p.z;
  box.halfExtents[0] = 0.7f;
  box.halfExtents[1] = std::max((p.y + 100.0f) * 0.5f, 0.0f);
  box.halfExtents[2] = 0.7f;
  KC::TriangleRecord shapes[kLevelProbeShapes];
  const uint32_t n =
      KC::QueryShapesUntransformed(*world, box, world->StaticMaterialFlags(), shapes, kLevelProbeShapes, 1);
  // An empty column gives 0 in every mode, also in those that otherwise report the huge
  // nothing-found height. The point mode below therefore returns p.y only when some triangle lies
  // in the column.
  if (n == 0 || mode < 0 || mode > 6) return 0.0f;
  if (mode == kGroundPoint) return p.y;
  KC::ProbeSegment segment;
  segment.start[0] = p.x;
  segment.start[1] = p.y + 50.0f;
  segment.start[2] = p.z;
  // Matches the column: from p.y + 50 this motion ends at -50, for p.y = 20 from 70 down by 120.
  segment.motion[1] = -p.y - 100.0f;
  if (mode == kGroundFirstHit) {
    KC::ProbeHit hit;
    float fraction = 1.0f;
    if (!KC::ProbeShapes(hit, segment, 0.2f, shapes, static_cast<int32_t>(n), &fraction, false)) return 0.0f;
    return hit.point[1];
  }
  bool any = false;
  float lowest = 0.0f, highest = 0.0f, nearest = 0.0f, above = 0.0f, below = 0.0f;
  bool haveAbove = false, haveBelow = false;
  // Each triangle is probed alone with a fresh fraction, so stacked surfaces such as a bridge and
  // the road under it all give a height, where a probe of the whole set reports one hit.
  for (uint32_t i = 0; i < n; ++i) {
    KC::ProbeHit hit;
    float fraction = 1.0f;
    if (!KC::ProbeShapes(hit, segment, 0.2f, &shapes[i], 1, &fraction, false)) continue;
    const float h = hit.point[1];
    if (!any) {
      lowest = highest = nearest = h;
      any = true;
    } else {
      lowest = std::min(lowest, h);
      highest = std::max(highest, h);
      if (std::fabs(h - p.y) < std::fabs(nearest - p.y)) nearest = h;
    }
    // Hits within 0.2 of p.y count as neither above nor below. With p.y = 10 and hits at 9.9,
    // 10.5, 14 and 3, above is 10.5, below 3, nearest 9.9, lowest 3 and highest 14.
    if (h > p.y + 0.2f && (!haveAbove || h < above)) {
      above = h;
      haveAbove = true;
    }
    if (h < p.y - 0.2f && (!haveBelow || h > below)) {
      below = h;
      haveBelow = true;
    }
  }
  switch (mode) {
    case kGroundLowest:
      return any ? lowest : kLevelNothingBelow;
    case kGroundNearest:
      return any ? nearest : 0.0f;
    case kGroundAboveOrHighest:
      // With nothing above the point the highest hit of all is used, and the below mode mirrors
      // this with the lowest.
      return haveAbove ? above : (any ? highest : -kLevelNothingBelow);
    case kGroundHighest:
      return any ? highest : -kLevelNothingBelow;
    default:  // kGroundBelowOrLowest
      return haveBelow ? below : (any ? lowest : kLevelNothingBelow);
  }
}

}  // namespace KGAME
