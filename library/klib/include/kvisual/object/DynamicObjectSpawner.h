#pragma once
// Dynamic objects made at run time and owned until Clear: copies of an
// existing object, and every non-static object of a scene record loaded by
// name (with its child scenes, placed by their transforms). Each spawned
// object joins the current scene object set, its visibility set and its
// physics world, and leaves all three again on Remove or Clear.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"

namespace KVISUAL {

class DynamicObject;
class SceneObjectSet;
struct SceneRecord;

class DynamicObjectSpawner {
 public:
  DynamicObjectSpawner();
  ~DynamicObjectSpawner();
  DynamicObjectSpawner(const DynamicObjectSpawner&) = delete;
  DynamicObjectSpawner& operator=(const DynamicObjectSpawner&) = delete;

  // A copy of the source object (its model, settings and place), without
  // the source's running effects.
  DynamicObject* Spawn(DynamicObject& source);
  // Every non-static object of the named scene record ("static" in any
  // letter case is left out), appended to out. A name not in the record
  // store, or any name after a fatal disk error, spawns nothing. Returns the
  // number spawned.
  uint32_t SpawnAt(const char* sceneName, std::vector<DynamicObject*>& out);
  // Takes one spawned object out of the scene and the world (it stays owned).
  void Remove(DynamicObject* object);
  void Clear();

  size_t GetCount() const { return holders_.size(); }
  size_t GetRecordCount() const { return records_.size(); }

 private:
  struct Holder;
  void SpawnScene(const SceneRecord& scene, const KCORE::Matrix4& placement, const std::string& prefix, int depth,
                  std::vector<DynamicObject*>& out);
  Holder* Join(std::unique_ptr<Holder> holder);
  void Leave(Holder& holder);

  std::vector<uint32_t> records_;
  std::vector<std::unique_ptr<Holder>> holders_;
};

}  // namespace KVISUAL
