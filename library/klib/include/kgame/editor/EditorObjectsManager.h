#pragma once
// The in-game editor's editable objects: the level's own objects that the
// content sets describe, and the copies the player adds. Each record keeps
// the object's editable transform beside the scene object (a node of the
// level's object table) that shows it; a record whose transform changed is
// shown again by the next SyncObjects.
//
// All records come from one block of 16,384 taken at construction, so that
// editing allocates no records. The budget counters are the sums of the
// resource counts of every node in the level's object table (the level's own
// objects included); they are recounted whenever the level's objects are
// wrapped or a save is applied, kept in step with every scene object made or
// removed, and never go below zero.
//
// Everything here runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"

namespace KVISUAL {
class SceneObjectSet;
struct ObjectLoaderNode;
}  // namespace KVISUAL

namespace KGAME {

class EditorContentCatalogue;
struct EditorContentItem;

// The editor's grid: cells of 3 units. Each component becomes
// floor((v + 1.5) × 0.33333334) × 3 (a product with the single-precision
// third, not a division).
constexpr float kEditorGridSize = 3.0f;
inline float GetSnapGridSize() { return kEditorGridSize; }
KCORE::Vector3 SnapToGrid(const KCORE::Vector3& v);

// The identity of a level object in saves: the checksum of its name
// (KCORE::Crc32String, no inversion).
uint32_t EditorTrackId(const char* objectName);

// Rotation angles as saves store them (heading about y, attitude about z,
// bank about x; see Matrix4::ToEulerAngles) and the matrix they came from:
// EditorAnglesToMatrix(EditorMatrixAngles(m)) gives m's rotation back.
KCORE::Vector3 EditorMatrixAngles(const KCORE::Matrix4& m);
KCORE::Matrix4 EditorAnglesToMatrix(const KCORE::Vector3& angles, const KCORE::Vector3& location);

// Tells the level which scenes the editor handles: their subscene instances
// become nodes of their own in the object table when the level next loads
// its objects. Replaces the set's list with the checksums of every item's
// geometry, category by category, the from-track items first.
void PublishEditorScenes(const EditorContentCatalogue& catalogue, KVISUAL::SceneObjectSet* scene);

// The resource counts of a scene object (or of a whole level).
struct EditorBudget {
  uint32_t statics = 0;
  uint32_t dynamics = 0;
  uint32_t fragments = 0;
  uint32_t lights = 0;
  uint32_t antiportals = 0;
  uint32_t volumes = 0;

  // A node's own counts: its static and dynamic objects, shared debris
  // pieces, lights, antiportals and trigger volumes; null gives zeros.
  static EditorBudget Of(const KVISUAL::ObjectLoaderNode* node);
  void Add(const EditorBudget& other);
  // Each count stops at zero.
  void Subtract(const EditorBudget& other);
  bool operator==(const EditorBudget&) const = default;
};

// The eight limits under "Settings.AdvancedMode"; a missing or negative
// value takes the default below (the sample database's values).
struct EditorLimits {
  static constexpr const char* kTable = "Settings.AdvancedMode";
  int32_t maxAntiportals = 64;
  int32_t maxDynamics = 256;
  int32_t maxFragments = 1024;
  int32_t maxLights = 32;
  int32_t maxStatics = 512;
  int32_t maxVolumes = 32;
  int32_t maxSavedObjects = 1024;  // every list of an editor save holds at most 2,048
  int32_t maxRageTargets = 16;     // held only

  // Reads the table of the current property pool.
  static EditorLimits Read(const KCORE::PropertyPath& table = KCORE::PropertyPath(kTable));
};

struct EditorObject {
  KVISUAL::ObjectLoaderNode* sceneObject = nullptr;  // what shows the record now, or none
  const EditorContentItem* item = nullptr;
  KCORE::Vector3 position;
  KCORE::Quaternion orientation;
  uint32_t trackId = 0;  // EditorTrackId of a level object's name; 0 for an added object
  KCORE::Vector3 initialPosition;
  KCORE::Quaternion initialOrientation;
  bool synced = false;
  bool deleted = false;
  // The box in the object's axes: the item's, or the scene record's bounds
  // when the item's record was not resolved.
  KCORE::Vector3 boxCentre;
  KCORE::Vector3 boxHalfExtents;

  bool IsAdded() const { return trackId == 0; }
  // Moved or turned away from where the level (or the save) put it; a NaN
  // counts as changed.
  bool IsChanged() const;

 private:
  friend class EditorObjectsManager;
  uint32_t index_ = 0;         // in the record block
  uint32_t nextInBucket_ = 0;  // index + 1 of the next record of the bucket, 0 at the end
  uint32_t sceneRecord_ = 0;   // record slot opened for this object's scene object, 0 for none
  bool inMap_ = false;
};

class EditorObjectsManager {
 public:
  static constexpr uint32_t kCapacity = 16384;
  static constexpr uint32_t kBucketCount = 16384;
  static constexpr const char* kCloneNameFormat = "cloned_obj_%u";
  static constexpr float kDefaultObjectHeightMax = 1000.0f;
  // A ground probe's answer at or beyond this means nothing was found.
  static constexpr float kGroundMiss = 5.0e36f;
  static constexpr float kGroundCap = 100.0f;

  // Ground height under a point (the lowest surface); kGroundMiss or more
  // when nothing lies there.
  using GroundProbe = std::function<float(const KCORE::Vector3&)>;

  // `scene`: the level's object table (the current one when null; none at
  // all is allowed, then records have no scene objects). `limits`: read from
  // "Settings.AdvancedMode" by the caller, or the defaults.
  explicit EditorObjectsManager(KVISUAL::SceneObjectSet* scene = nullptr, const EditorLimits& limits = EditorLimits());
  ~EditorObjectsManager();
  EditorObjectsManager(const EditorObjectsManager&) = delete;
  EditorObjectsManager& operator=(const EditorObjectsManager&) = delete;

  // The manager made last and not yet destroyed, or null.
  static EditorObjectsManager* GetCurrent();

  KVISUAL::SceneObjectSet* GetScene() const { return scene_; }
  // The ground probe (the current level's, mode "lowest", by default).
  void SetGroundProbe(GroundProbe probe) { ground_ = std::move(probe); }
  // The grabber's highest object position.
  void SetObjectHeightMax(float height) { heightMax_ = height; }
  float GetObjectHeightMax() const { return heightMax_; }
  const EditorLimits& GetLimits() const { return limits_; }
  void SetLimits(const EditorLimits& limits) { limits_ = limits; }

  // A new object of the item at the matrix; null when 16,384 records are in
  // use or the level's object table is full (nothing changes then).
  EditorObject* CreateObject(const EditorContentItem* item, const KCORE::Matrix4& matrix);
  // The placement frame's position, its rotation turned by the item's
  // RotationOffset (degrees) plus `rotationOffset` (radians) about y.
  EditorObject* SpawnFromItem(const EditorContentItem* item, const KCORE::Matrix4& placement,
                              float rotationOffset = 0.0f);
  EditorObject* DuplicateObject(const EditorObject* object);

  // Makes records for the level objects past the level's own scene entries
  // that the catalogue describes (their track id from their name), forgetting
  // earlier records (the level's objects were made anew), and recounts the
  // budget. Answers how many were wrapped.
  uint32_t WrapLevelObjects(EditorContentCatalogue& catalogue);

  // Removes the object's scene object. An added object's record is freed; a
  // level object's stays, marked deleted, for the save to list.
  void DeleteObject(EditorObject* object);
  // Removes the scene object and marks the record deleted (a saved deletion).
  void MarkDeleted(EditorObject* object);
  // Puts every level object back where the level had it (shown again, at its
  // initial transform) and removes every added object: the state a save is
  // applied to.
  void RestoreLevelState();

  EditorObject* FindByTrackId(uint32_t trackId) const;
  // Appends the records in map order.
  void CollectObjects(std::vector<EditorObject*>* out, bool includeDeleted) const;
  uint32_t GetObjectCount() const { return count_; }

  // Shows every undeleted, unsynced record at its transform again; answers
  // how many scene objects were made.
  uint32_t SyncObjects();
  // Shows the record at the matrix (the record's own transform and synced
  // flag stay as they are).
  void RecreateObjectAt(EditorObject* object, const KCORE::Matrix4& matrix);
  // False when the record was synced already.
  bool ResyncObject(EditorObject* object);

  void RecountBudget();
  const EditorBudget& GetBudget() const { return budget_; }
  bool IsWithinLimits() const;
  // Records a save would write: added objects, deleted level objects, and
  // level objects moved or turned.
  uint32_t CountSavedObjects() const;
  // Removes every scene object the manager shows and frees every record.
  void ClearAll();

  void SetTransform(EditorObject* object, const KCORE::Matrix4& matrix);
  static KCORE::Matrix4 GetTransform(const EditorObject& object);
  // Free movement: y capped at the height limit, and at most three quarters
  // of the object's half height below the ground (height 0 where the probe
  // finds nothing, the ground taken no higher than 100).
  void MoveObject(EditorObject* object, const KCORE::Vector3& delta);
  // One grid cell along the direction's strictly dominant world axis
  // (positive for a component of zero or more); ties move nothing.
  void StepObject(EditorObject* object, const KCORE::Vector3& direction);
  void TurnObjectLocal(EditorObject* object, const KCORE::Vector3& axis, float angle);
  void TurnObjectWorld(EditorObject* object, const KCORE::Vector3& axis, float angle);
  void TurnObjectEuler(EditorObject* object, float x, float y, float z);

  // Distance along the camera's forward row (from its position row) to the
  // object's box, within maxDistance; maxDistance when the segment misses
  // the box or the box lies wholly behind. Starting inside the box answers a
  // negative distance. `entry` gets the world entry point on a hit.
  static float RayHitsObject(const EditorObject& object, const KCORE::Matrix4& camera, float maxDistance,
                             KCORE::Vector3* entry = nullptr);

  // The name the next scene object made here would take.
  std::string PeekCloneName() const;
  uint32_t GetCloneCount() const { return cloneCount_; }

 private:
  EditorObject* TakeRecord();
  void FreeRecord(EditorObject* object);
  void EnterInMap(EditorObject* object);
  void RemoveFromMap(EditorObject* object);
  static uint32_t BucketOf(uint32_t index);
  // Makes the record's scene object at the matrix with the next clone name.
  void ShowAt(EditorObject* object, const KCORE::Matrix4& matrix);
  void RemoveSceneObject(EditorObject* object);
  void ForgetAll();
  float GroundAt(const KCORE::Vector3& p) const;

  KVISUAL::SceneObjectSet* scene_;
  EditorLimits limits_;
  EditorBudget budget_;
  GroundProbe ground_;
  float heightMax_ = kDefaultObjectHeightMax;
  std::unique_ptr<EditorObject[]> records_;
  uint32_t used_ = 0;  // records ever taken from the block
  std::vector<uint32_t> free_;
  std::vector<uint32_t> buckets_;  // index + 1 of each bucket's first record, 0 when empty
  uint32_t count_ = 0;
  uint32_t cloneCount_ = 0;
  EditorObjectsManager* previous_ = nullptr;
};

}  // namespace KGAME
