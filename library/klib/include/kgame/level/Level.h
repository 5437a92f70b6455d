#pragma once
// The level: the client component that turns a level description in the
// property tree into a loaded place. It sets up the visual environment
// (paths, weather settings, the scene object set), loads the level's scene
// record (for a fixed level: <TrackPath><folder>.scne) through the object
// loader into the physics world of "Engine.Physics.Integrator", and offers
// the vertical ground probe. There is at most one level at a time: the
// current level is reachable as Level::GetCurrent(). The visualiser finds
// the scene it draws through the level (GetScene).

#include <cstdint>
#include <memory>
#include <string>

#include "kcore/math/Vector.h"
#include "kcore/runtime/Singleton.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KC {
class World;
}
namespace KVISUAL {
class Environment;
class SceneObjectSet;
struct SceneEntry;
}  // namespace KVISUAL

namespace KGAME {

class BlockDatabase;
class VisualizerWorld;

// What GetGroundHeight returns for a point p.
enum GroundHeightMode : int {
  kGroundPoint = 0,            // p.y (0 when nothing lies near)
  kGroundLowest = 1,           // the lowest surface; 1e37 when none is hit
  kGroundFirstHit = 2,         // the first surface met from 50 above; 0 when none
  kGroundNearest = 3,          // the surface nearest to p.y; 0 when none
  kGroundAboveOrHighest = 4,   // the lowest above p.y + 0.2, else the highest; -1e37 when none
  kGroundHighest = 5,          // the highest surface; -1e37 when none
  kGroundBelowOrLowest = 6,    // the highest below p.y - 0.2, else the lowest; 1e37 when none
};

// Told by the level around every scene load, on the loading thread: the
// editor names its separate scenes before the objects are made and takes
// the objects over once they are in the table. One hook at a time.
class LevelObjectsHook {
 public:
  virtual ~LevelObjectsHook() = default;
  virtual void BeforeScenesLoad(KVISUAL::SceneObjectSet* set) = 0;
  virtual void OnObjectsLoaded(KVISUAL::SceneObjectSet* set) = 0;
};

class Level : public KENGINE::ClientComponent, public KCORE::Singleton<Level> {
 public:
  static constexpr const char* kClassName = "Level";
  // Results of magnitude at least this mean that nothing was found.
  static constexpr float kNothingFound = 5.0e36f;

  Level(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
        const KCORE::PropertyPath& name);
  ~Level() override;

  // Loads the level's scenes (outside the loading lock).
  void Init() override;
  // Activates the level's objects (the dynamic objects' reset).
  void Activate(const KENGINE::FrameRecord& frame) override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // The current level, or null.
  static Level* GetCurrent() { return KCORE::Singleton<Level>::GetInstance(); }

  // Ground probe in the level's physics world (see GroundHeightMode).
  float GetGroundHeight(const KCORE::Vector3& p, int mode) const;
  // The probe's result, or the fallback when it found nothing.
  float GetGroundHeightOr(const KCORE::Vector3& p, float fallback, int mode) const;
  // The probe over any world (null: nothing lies near).
  static float ProbeGroundHeight(const KC::World* world, const KCORE::Vector3& p, int mode);

  // The fixed level's scene record name: the track path followed by its
  // last folder's name and ".scne" ("data/x/town/" gives
  // "data/x/town/town.scne"); empty for an empty path.
  static std::string SceneNameForTrackPath(const char* trackPath);

  // The hook every level tells around its scene loads (null: none).
  static void SetObjectsHook(LevelObjectsHook* hook);
  static LevelObjectsHook* GetObjectsHook();

  // Loads the entries into the level's scene object set (Init does this
  // with the fixed level's entry), telling the objects hook before and
  // after. False when the loader refused them.
  bool LoadScenes(const KVISUAL::SceneEntry* entries, uint32_t count);

  // A user-made city in place of the fixed scene: the block list record of
  // that name built with the block database into one scene per block and
  // background block. False when the record is missing (nothing reported:
  // the fixed level applies) or refused (an unsafe name, a malformed list,
  // no block database, scenes the loader refuses: the reason in
  // GetLoadError).
  bool LoadCity(const std::string& blockList, const BlockDatabase* database);
  // The block database component at the path of "BlockDatabase", or null.
  const BlockDatabase* FindBlockDatabase() const;

  KVISUAL::Environment* GetEnvironment() const { return environment_.get(); }
  KVISUAL::SceneObjectSet* GetSceneObjects() const;
  KC::World* GetWorld() const { return world_; }
  // The world to load into and probe; Init takes the integrator's.
  void SetWorld(KC::World* world);

  // The scene the visualiser draws: the one handed in, else a level world
  // over the environment once a graphics device exists; null before.
  VisualizerWorld* GetScene();
  void SetScene(VisualizerWorld* scene) { scene_ = scene; }

  const KCORE::String& GetTrackPath() const { return trackPath_; }
  const KCORE::String& GetTrackName() const { return trackName_; }
  const KCORE::String& GetSetName() const { return setName_; }
  const KCORE::String& GetStageName() const { return stageName_; }
  // Why loading failed; empty when it did not.
  const std::string& GetLoadError() const { return loadError_; }
  bool IsLoaded() const { return loaded_; }

  KENGINE::Event levelLoaded;  // no sender yet
  KENGINE::Event sceneReady;   // linked to the visualiser by the load rules

 protected:
  // Runs after the scenes are loaded, outside the loading lock (the track
  // builds its course here).
  virtual void OnScenesLoaded() {}
  void SetLoadError(std::string text) { loadError_ = std::move(text); }

 private:
  void ReadSettings();

  std::unique_ptr<KVISUAL::Environment> environment_;
  std::unique_ptr<VisualizerWorld> ownWorld_;
  VisualizerWorld* scene_ = nullptr;
  KC::World* world_ = nullptr;
  KENGINE::GameComponent* integrator_ = nullptr;  // referenced from Init to destruction
  KCORE::String setName_, trackName_, stageName_, trackDatabasePath_, trackPath_;
  KCORE::String stagePath_, gfxSetPath_, weatherPath_, dynamicObjectPath_;
  std::string loadError_;
  bool loaded_ = false;
  bool poolUser_ = false;
};

}  // namespace KGAME
