/*
 * Keeps the editor's objects in a fixed array of records, reached through a chained hash map, and
 * shows each one through a node in the scene object set. Level objects are adopted from existing
 * nodes by WrapLevelObjects, while CreateObject makes new ones. Moves and turns change just the
 * record and clear its synced flag; a later SyncObjects rebuilds the node at the new place through
 * ShowAt. The running budget follows the nodes: ShowAt adds a node's cost, RemoveSceneObject takes
 * it off, and RecountBudget starts again from the whole table.
 */
#include "kgame/editor/EditorObjectsManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kcore/container/Hash.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/MathGeometry.h"
#include "kcore/property/Property.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/kkMemory.h"
#include "kcore/text/String.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/level/Level.h"
#include "kvisual/environment/TextureRecords.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace KGAME {

namespace {

// Managers can nest: a new one takes this over and remembers the one before in previous_, which
// its destructor puts back.
EditorObjectsManager* gCurrent = nullptr;

constexpr float kDegreesToRadians = 0.017453292f;

bool Differs(const KCORE::Vector3& a, const KCORE::Vector3& b) {
  // Written as "not equal" so that a NaN counts as a change.
  return !(a.x == b.x) || !(a.y == b.y) || !(a.z == b.z);
}

// Components are compared exactly, so q and -q count as different although they stand for the same
// rotation.
bool Differs(const KCORE::Quaternion& a, const KCORE::Quaternion& b) {
  return !(a.x == b.x) || !(a.y == b.y) || !(a.z == b.z) || !(a.w == b.w);
}

// Subtracts without wrapping: 5 minus 3 gives 2, while 3 minus 5 gives 0 instead of a huge
// unsigned count.
uint32_t Clamped(uint32_t value, uint32_t minus) { return value > minus ? value - minus : 0; }

// Bounds of a scene record; a record without any model gives a zero box,
// which nothing picks.
void SceneBox(uint32_t slot, KCORE::Vector3* centre, KCORE::Vector3* half) {
  if (!KVISUAL::ObjectLoader::GetSceneBounds(slot, centre, half)) {
    // A null name is printed as an empty string, since %s must not receive a null pointer.
    const char* name = slot ? kkMemory::GetName(slot) : nullptr;
    KCORE::DebugOut("Editor: scene '%s' has no model to give its object a box\n", name ? name : "");
  }
}

}  // namespace

KCORE::Vector3 SnapToGrid(const KCORE::Vector3& v) {
  // Rounds to the nearest cell number, then scales by the grid size. For c = 4 the cell is
  // floor(1.83) = 1, for c = 5 it is floor(2.17) = 2, and for c = -2 it is floor(-0.17) = -1.
  // Using floor instead of a cast keeps the cells equally wide on both sides of zero.
  const auto snap = [](float c) { return std::floor((c + 1.5f) * 0.33333334f) * kEditorGridSize; };
  return {snap(v.x), snap(v.y), snap(v.z)};
}

uint32_t EditorTrackId(const char* objectName) { return KCORE::Crc32String(objectName); }

KCORE::Vector3 EditorMatrixAngles(const KCORE::Matrix4& m) { return m.ToEulerAngles(); }

// In angles, x holds the heading, y the attitude and z the bank. The left factor of a product acts
// first.
KCORE::Matrix4 EditorAnglesToMatrix(const KCORE::Vector3& angles, const KCORE::Vector3& location) {
  // The angles were taken from a rotation that turns about x (bank) first,
  // then about z (attitude), then about y (heading); build it the same way.
  KCORE::Matrix4 m = KCORE::Matrix4::RotationX(angles.z) * KCORE::Matrix4::RotationZ(angles.y) *
                     KCORE::Matrix4::RotationY(angles.x);
  m.SetTranslation(location);
  return m;
}

// Replaces the scene set's list, so publishing again does not pile up entries. Names are
// lower-cased before hashing, so that spellings differing just in case give the same hash.
void PublishEditorScenes(const EditorContentCatalogue& catalogue, KVISUAL::SceneObjectSet* scene) {
  if (!scene) return;
  std::vector<uint32_t>& names = scene->SeparateScenes();
  names.clear();
  for (const EditorContentItem* item : catalogue.AllItems()) {
    names.push_back(KCORE::Crc32String(KCORE::ToLower(item->geometry).c_str()));
  }
}

// Counts the entries of the node's own lists. A null node gives a default budget, so callers may
// ask for the cost of an object that is not shown.
EditorBudget EditorBudget::Of(const KVISUAL::ObjectLoaderNode* node) {
  EditorBudget b;
  if (!node) return b;
  b.statics = static_cast<uint32_t>(node->statics.size());
  b.dynamics = static_cast<uint32_t>(node->dynamics.size());
  b.fragments = static_cast<uint32_t>(node->children.size());
  b.lights = static_cast<uint32_t>(node->lights.size());
  b.antiportals = static_cast<uint32_t>(node->antiportals.size());
  b.volumes = static_cast<uint32_t>(node->triggers.size());
  return b;
}

void EditorBudget::Add(const EditorBudget& o) {
  statics += o.statics;
  dynamics += o.dynamics;
  fragments += o.fragments;
  lights += o.lights;
  antiportals += o.antiportals;
  volumes += o.volumes;
}

// Each count stops at zero, because a wrapped one would make IsWithinLimits fail from then on.
void EditorBudget::Subtract(const EditorBudget& o) {
  statics = Clamped(statics, o.statics);
  dynamics = Clamped(dynamics, o.dynamics);
  fragments = Clamped(fragments, o.fragments);
  lights = Clamped(lights, o.lights);
  antiportals = Clamped(antiportals, o.antiportals);
  volumes = Clamped(volumes, o.volumes);
}

EditorLimits EditorLimits::Read(const KCORE::PropertyPath& table) {
  EditorLimits limits;
  const auto read = [&](const char* name, int32_t* value) {
    KCORE::Property<int32_t> p;
    // A negative entry is ignored like a missing one, and the default from EditorLimits stands.
    if (p.BindExisting(table + KCORE::PropertyPath(name)) && p.Get() >= 0) *value = p.Get();
  };
  read("MaxAntiportals", &limits.maxAntiportals);
  read("MaxDynamics", &limits.maxDynamics);
  read("MaxFragments", &limits.maxFragments);
  read("MaxLights", &limits.maxLights);
  read("MaxStatics", &limits.maxStatics);
  read("MaxVolumes", &limits.maxVolumes);
  read("MaxSavedObjects", &limits.maxSavedObjects);
  read("MaxRageTargets", &limits.maxRageTargets);
  return limits;
}

// Compares with the placement stored when the record was filled, without tolerance. An object
// brought back to exactly those values counts as unchanged.
bool EditorObject::IsChanged() const {
  return Differs(position, initialPosition) || Differs(orientation, initialOrientation);
}

// Links in the map hold a record index plus one, so the zeros that fill buckets_ mean empty and
// record 0 is stored as 1.
EditorObjectsManager::EditorObjectsManager(KVISUAL::SceneObjectSet* scene, const EditorLimits& limits)
    : scene_(scene ? scene : KVISUAL::SceneObjectSet::GetCurrent()),
      limits_(limits),
      records_(new EditorObject[kCapacity]),
      buckets_(kBucketCount, 0) {
  // Room for every record index, so that giving records back does not reallocate the list.
  free_.reserve(kCapacity);
  previous_ = gCurrent;
  gCurrent = this;
}

// ClearAll deletes nodes through scene_, so the scene object set must outlive the manager.
EditorObjectsManager::~EditorObjectsManager() {
  ClearAll();
  if (gCurrent == this) gCurrent = previous_;
}

EditorObjectsManager* EditorObjectsManager::GetCurrent() { return gCurrent; }

// The shifts put the low byte first whatever the machine's byte order, so an index lands in the
// same bucket everywhere and the map order does not depend on the platform.
uint32_t EditorObjectsManager::BucketOf(uint32_t index) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                            static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
  return KCORE::Crc32(bytes, sizeof(bytes)) % kBucketCount;
}

// Reuses the record freed last, then takes the next one never used, and gives null once all
// kCapacity are taken. The array never grows, so pointers to records stay valid while other
// objects come and go.
EditorObject* EditorObjectsManager::TakeRecord() {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else if (used_ < kCapacity) {
    index = used_++;
  } else {
    return nullptr;
  }
  EditorObject* object = &records_[index];
  *object = EditorObject();
  // The reset above wiped the index, which the map and the free list need.
  object->index_ = index;
  return object;
}

// The fields stay as they are until TakeRecord resets them, but the pointer must not be used any
// more: the next creation may hand out this record. Freeing a record twice would list it twice and
// give it to two objects, which is why DeleteObject checks inMap_ first.
void EditorObjectsManager::FreeRecord(EditorObject* object) {
  if (object->inMap_) RemoveFromMap(object);
  free_.push_back(object->index_);
}

// If record 6 falls in a bucket that holds just record 2, the bucket keeps its 3, record 2's link
// becomes 7 and record 6 ends the chain with 0.
void EditorObjectsManager::EnterInMap(EditorObject* object) {
  // Appended to its bucket, so that map order is stable.
  uint32_t* link = &buckets_[BucketOf(object->index_)];
  while (*link) link = &records_[*link - 1].nextInBucket_;
  *link = object->index_ + 1;
  object->nextInBucket_ = 0;
  object->inMap_ = true;
  ++count_;
}

// The object must be in the map, as FreeRecord checks, because count_ goes down without a look at
// whether the record was found. The link points at either the bucket head or the previous record's
// field, so one write unhooks the record in both cases.
void EditorObjectsManager::RemoveFromMap(EditorObject* object) {
  uint32_t* link = &buckets_[BucketOf(object->index_)];
  while (*link && *link != object->index_ + 1) link = &records_[*link - 1].nextInBucket_;
  if (*link) *link = object->nextInBucket_;
  object->nextInBucket_ = 0;
  object->inMap_ = false;
  --count_;
}

// Builds the name the next clone will get without using up its number; ShowAt raises cloneCount_
// once it has taken the name. A name longer than 31 characters would be cut.
std::string EditorObjectsManager::PeekCloneName() const {
  char name[32];
  std::snprintf(name, sizeof(name), kCloneNameFormat, cloneCount_ + 1);
  return name;
}

void EditorObjectsManager::ShowAt(EditorObject* object, const KCORE::Matrix4& matrix) {
  // Opening the item's record fills the geometry pools and makes its
  // textures: device work, done between frames when the renderer has given
  // the device back. Without the device held it is lost and the object
  // never shows.
  KVISUAL::RecordDeviceHold device;
  // A record the item has already resolved is used as it is, and the object does not close it.
  uint32_t slot = object->item ? object->item->recordId : 0;
  uint32_t opened = 0;
  if (!slot && object->item && !object->item->geometry.empty() && scene_ && scene_->GetLoader()) {
    // The item's record was never resolved: the object holds it open itself
    // for as long as its scene object lives (opened before the old one is
    // closed, so the record is not read again).
    slot = opened = kkMemory::Open(object->item->geometry.c_str(), KCORE::RecordTags::kScene);
  }
  RemoveSceneObject(object);
  // Stored after the removal above, which closes the record held before and zeroes this field.
  object->sceneRecord_ = opened;
  // The table also holds the level's own objects: a full one refuses.
  if (!slot || !scene_ || !scene_->GetLoader() ||
      scene_->GetNodeCount() >= static_cast<int32_t>(KVISUAL::SceneObjectSet::kTableSize)) {
    // The old node is gone by now; this second call closes a record opened above, so that none
    // stays open without a node to use it.
    RemoveSceneObject(object);
    return;
  }
  const std::string name = PeekCloneName();
  // The number is used up even if AddObject fails, so the name is not offered again.
  ++cloneCount_;
  object->sceneObject = scene_->AddObject(slot, name.c_str(), matrix);
  if (object->sceneObject) {
    budget_.Add(EditorBudget::Of(object->sceneObject));
  } else {
    // No node was made, so this just closes the record opened for it.
    RemoveSceneObject(object);
  }
}

// Clears both fields as it goes, so calling it again does nothing. A record that belongs to the
// item is left open; just the one the object opened itself is closed.
void EditorObjectsManager::RemoveSceneObject(EditorObject* object) {
  // Closing the record releases its geometry and textures.
  KVISUAL::RecordDeviceHold device;
  if (object->sceneObject) {
    // The cost is read from the node, so it must be taken off before the node is deleted.
    budget_.Subtract(EditorBudget::Of(object->sceneObject));
    if (scene_) scene_->DeleteObject(object->sceneObject);
    object->sceneObject = nullptr;
  }
  // Closed after the node, which uses the record's geometry.
  if (object->sceneRecord_) {
    kkMemory::Close(object->sceneRecord_);
    object->sceneRecord_ = 0;
  }
}

// Gives null for a null item, a full scene table or no free record. When no node could be made,
// the object is still entered in the map and returned, with sceneObject null.
EditorObject* EditorObjectsManager::CreateObject(const EditorContentItem* item, const KCORE::Matrix4& matrix) {
  if (!item) return nullptr;
  // Tested before a record is taken, so a refusal leaves nothing to give back.
  if (scene_ && scene_->GetLoader() &&
      scene_->GetNodeCount() >= static_cast<int32_t>(KVISUAL::SceneObjectSet::kTableSize)) {
    return nullptr;
  }
  EditorObject* object = TakeRecord();
  if (!object) return nullptr;
  object->item = item;
  object->trackId = 0;
  object->position = object->initialPosition = matrix.GetTranslation();
  object->orientation = object->initialOrientation = KCORE::Quaternion::FromMatrix(matrix);
  object->boxCentre = KCORE::Vector3(item->boxCentre[0], item->boxCentre[1], item->boxCentre[2]);
  object->boxHalfExtents = KCORE::Vector3(item->boxHalfExtents[0], item->boxHalfExtents[1], item->boxHalfExtents[2]);
  ShowAt(object, matrix);
  // The item has no resolved record, so its box is replaced by one measured on the record ShowAt
  // has just opened. This has to follow that call.
  if (!item->recordId && object->sceneRecord_) SceneBox(object->sceneRecord_, &object->boxCentre, &object->boxHalfExtents);
  EnterInMap(object);
  return object;
}

EditorObject* EditorObjectsManager::SpawnFromItem(const EditorContentItem* item, const KCORE::Matrix4& placement,
                                                  float rotationOffset) {
  if (!item) return nullptr;
  const float degrees = static_cast<float>(static_cast<uint32_t>(item->rotationOffset));
  // The item's offset is in degrees and the caller's in radians: 90 with a rotationOffset of 0
  // gives about 1.5708.
  const float angle = degrees * kDegreesToRadians + rotationOffset;
  KCORE::Matrix4 rotation = KCORE::Matrix4::RotationY(angle);
  KCORE::Matrix4 frame = placement;
  // The position is taken out so that the product below combines rotations alone; it is put back
  // afterwards.
  frame.SetTranslation(KCORE::Vector3());
  // The left factor acts first: the object turns about its own y axis and is then laid into the
  // placement's frame.
  KCORE::Matrix4 matrix = rotation * frame;
  matrix.SetTranslation(placement.GetTranslation());
  return CreateObject(item, matrix);
}

// The copy stands exactly where the original is now, and that place becomes its initial one, so it
// starts out unchanged whatever was done to the original.
EditorObject* EditorObjectsManager::DuplicateObject(const EditorObject* object) {
  return object ? CreateObject(object->item, GetTransform(*object)) : nullptr;
}

void EditorObjectsManager::ForgetAll() {
  // The level made its objects anew: the old scene objects are gone already.
  KVISUAL::RecordDeviceHold device;
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    // FreeRecord unhooks the head of the chain each time, which is what ends this loop.
    while (buckets_[b]) {
      EditorObject* object = &records_[buckets_[b] - 1];
      // Cleared and not deleted: RemoveSceneObject would read and delete a node that no longer
      // exists. The budget is put right by the recount in WrapLevelObjects.
      object->sceneObject = nullptr;
      if (object->sceneRecord_) kkMemory::Close(object->sceneRecord_);
      object->sceneRecord_ = 0;
      FreeRecord(object);
    }
  }
}

// Adopts the nodes already in the scene, without making new ones, and returns how many got a
// record.
uint32_t EditorObjectsManager::WrapLevelObjects(EditorContentCatalogue& catalogue) {
  ForgetAll();
  uint32_t wrapped = 0;
  if (scene_ && scene_->GetLoader()) {
    const uint32_t first = scene_->GetLoader()->GetEntryCount();
    for (uint32_t i = first; i < KVISUAL::SceneObjectSet::kTableSize; ++i) {
      KVISUAL::ObjectLoaderNode* node = scene_->GetNode(i);
      if (!node || !node->scene) continue;
      KCORE::Vector3 centre, half;
      SceneBox(node->scene, &centre, &half);
      const float c[3] = {centre.x, centre.y, centre.z}, e[3] = {half.x, half.y, half.z};
      const char* recordName = kkMemory::GetName(node->scene);
      const KCORE::String lower = KCORE::ToLower(recordName ? recordName : "");
      const EditorContentItem* item = catalogue.FindOrMatchItem(node->scene, lower.c_str(), c, e);
      // A node whose scene matches no catalogue item stays in the scene but cannot be edited.
      if (!item) continue;
      EditorObject* object = TakeRecord();
      // The records have run out; the remaining nodes stay unwrapped.
      if (!object) break;
      object->item = item;
      object->sceneObject = node;
      // Taken from the node's name, so FindByTrackId can find a level object by the hash of its
      // name.
      object->trackId = EditorTrackId(node->name.c_str());
      object->position = object->initialPosition = node->placement.GetTranslation();
      object->orientation = object->initialOrientation = KCORE::Quaternion::FromMatrix(node->placement);
      object->boxCentre = KCORE::Vector3(item->boxCentre[0], item->boxCentre[1], item->boxCentre[2]);
      object->boxHalfExtents =
          KCORE::Vector3(item->boxHalfExtents[0], item->boxHalfExtents[1], item->boxHalfExtents[2]);
      EnterInMap(object);
      ++wrapped;
    }
  }
  // Counts the unwrapped nodes too, as their cost also bears on the limits.
  RecountBudget();
  return wrapped;
}

// An added object's record is freed at once, and the pointer is dead after the call. A level
// object stays in the map marked as deleted, so that CountSavedObjects counts it and
// RestoreLevelState can bring it back.
void EditorObjectsManager::DeleteObject(EditorObject* object) {
  if (!object || !object->inMap_) return;
  RemoveSceneObject(object);
  object->deleted = true;
  if (object->IsAdded()) FreeRecord(object);
}

// Unlike DeleteObject, keeps the record of an added object as well. It goes on taking up a record
// until a later DeleteObject, restore or clearing frees it.
void EditorObjectsManager::MarkDeleted(EditorObject* object) {
  if (!object || !object->inMap_) return;
  RemoveSceneObject(object);
  object->deleted = true;
}

void EditorObjectsManager::RestoreLevelState() {
  // Gathered beforehand, because DeleteObject changes the chains while the objects are gone
  // through. Deleted ones are included, as they have to come back.
  std::vector<EditorObject*> all;
  CollectObjects(&all, true);
  for (EditorObject* object : all) {
    if (object->IsAdded()) {
      DeleteObject(object);
      continue;
    }
    // Objects still in their initial place are left alone, so their nodes are not rebuilt for
    // nothing.
    if (object->deleted || object->IsChanged()) {
      object->deleted = false;
      object->position = object->initialPosition;
      object->orientation = object->initialOrientation;
      object->synced = false;
    }
  }
  SyncObjects();
}

// Walks the whole map, since buckets go by record index and not by track id. Deleted objects are
// found too, and the first match in map order wins. An id of 0 matches objects made by
// CreateObject.
EditorObject* EditorObjectsManager::FindByTrackId(uint32_t trackId) const {
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    for (uint32_t at = buckets_[b]; at; at = records_[at - 1].nextInBucket_) {
      if (records_[at - 1].trackId == trackId) return &records_[at - 1];
    }
  }
  return nullptr;
}

// Appends to the list without emptying it first. The order is by bucket and then by entry into the
// bucket, not by age.
void EditorObjectsManager::CollectObjects(std::vector<EditorObject*>* out, bool includeDeleted) const {
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    for (uint32_t at = buckets_[b]; at; at = records_[at - 1].nextInBucket_) {
      if (includeDeleted || !records_[at - 1].deleted) out->push_back(&records_[at - 1]);
    }
  }
}

uint32_t EditorObjectsManager::SyncObjects() {
  std::vector<EditorObject*> all;
  CollectObjects(&all, false);
  uint32_t made = 0;
  for (EditorObject* object : all) {
    if (ResyncObject(object)) ++made;
  }
  return made;
}

// Changes just what is shown: the record's position, orientation and synced flag stay, so
// GetTransform still gives the recorded place.
void EditorObjectsManager::RecreateObjectAt(EditorObject* object, const KCORE::Matrix4& matrix) {
  if (!object || object->deleted) return;
  ShowAt(object, matrix);
}

bool EditorObjectsManager::ResyncObject(EditorObject* object) {
  if (!object || object->deleted || object->synced) return false;
  // Set before showing and kept even if no node can be made, so a refused object is not tried
  // again until another edit clears the flag.
  object->synced = true;
  ShowAt(object, GetTransform(*object));
  return true;
}

// Walks from slot 0, so the slots that WrapLevelObjects skips count as well.
void EditorObjectsManager::RecountBudget() {
  budget_ = EditorBudget();
  if (!scene_) return;
  for (uint32_t i = 0; i < KVISUAL::SceneObjectSet::kTableSize; ++i) {
    if (const KVISUAL::ObjectLoaderNode* node = scene_->GetNode(i)) budget_.Add(EditorBudget::Of(node));
  }
}

bool EditorObjectsManager::IsWithinLimits() const {
  // Limits read as negative never came from the table (Read refuses them);
  // a limit compares against the unsigned count as a whole number.
  const auto within = [](uint32_t count, int32_t limit) {
    // A count equal to its limit still passes: with a limit of 10, 10 is within and 11 is not.
    return limit >= 0 && static_cast<int64_t>(count) <= static_cast<int64_t>(limit);
  };
  return within(budget_.antiportals, limits_.maxAntiportals) && within(budget_.dynamics, limits_.maxDynamics) &&
         within(budget_.fragments, limits_.maxFragments) && within(budget_.lights, limits_.maxLights) &&
         within(budget_.statics, limits_.maxStatics) && within(budget_.volumes, limits_.maxVolumes) &&
         within(CountSavedObjects(), limits_.maxSavedObjects);
}

// Counts the objects that differ from the level's own state: added, deleted or moved. One that is
// several of these counts once.
uint32_t EditorObjectsManager::CountSavedObjects() const {
  uint32_t n = 0;
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    for (uint32_t at = buckets_[b]; at; at = records_[at - 1].nextInBucket_) {
      const EditorObject& o = records_[at - 1];
      if (o.IsAdded() || o.deleted || o.IsChanged()) ++n;
    }
  }
  return n;
}

// Here the nodes still exist, so they are deleted properly, unlike in ForgetAll. Level objects
// lose their records too and cannot be restored afterwards.
void EditorObjectsManager::ClearAll() {
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    while (buckets_[b]) {
      EditorObject* object = &records_[buckets_[b] - 1];
      RemoveSceneObject(object);
      object->deleted = true;
      FreeRecord(object);
    }
  }
}

// The node stays where it was until the next sync. Just translation and rotation are kept, and the
// height limits of MoveObject are not applied.
void EditorObjectsManager::SetTransform(EditorObject* object, const KCORE::Matrix4& matrix) {
  if (!object) return;
  object->position = matrix.GetTranslation();
  object->orientation = KCORE::Quaternion::FromMatrix(matrix);
  object->synced = false;
}

// The result has no scale, which the rigid inverse in RayHitsObject relies on.
KCORE::Matrix4 EditorObjectsManager::GetTransform(const EditorObject& object) {
  KCORE::Matrix4 m = KCORE::Matrix4::FromQuaternion(object.orientation);
  m.SetTranslation(object.position);
  return m;
}

// A ground function set on the manager comes before the current level. With neither, the height
// counts as a miss.
float EditorObjectsManager::GroundAt(const KCORE::Vector3& p) const {
  float g = kGroundMiss;
  if (ground_) {
    g = ground_(p);
  } else if (const Level* level = Level::GetCurrent()) {
    g = level->GetGroundHeight(p, kGroundLowest);
  }
  // Written as a negation so that NaN is caught along with a miss; both then read as ground at 0.
  if (!(std::fabs(g) < kGroundMiss)) g = 0.0f;
  return std::min(g, kGroundCap);
}

void EditorObjectsManager::MoveObject(EditorObject* object, const KCORE::Vector3& delta) {
  if (!object) return;
  KCORE::Vector3 p = object->position + delta;
  object->synced = false;
  p.y = std::min(p.y, heightMax_);
  const float ground = GroundAt(p);
  // Up to three quarters of the box's half height may sink below the ground: with ground at 10 and
  // a half height of 2, the lowest y is 8.5. Applied after the ceiling, so the ground wins if the
  // two conflict.
  p.y = std::max(p.y, ground - 0.75f * object->boxHalfExtents.y);
  object->position = p;
}

// Moves one grid step along the largest component: (0.3, -0.8, 0.1) steps down in y by the grid
// size. A tie for the largest, as in (0.5, 0.5, 0) or a zero vector, moves nothing.
void EditorObjectsManager::StepObject(EditorObject* object, const KCORE::Vector3& d) {
  if (!object) return;
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  const float size = GetSnapGridSize();
  if (ax > ay && ax > az) {
    MoveObject(object, {d.x >= 0.0f ? size : -size, 0.0f, 0.0f});
  } else if (ay > ax && ay > az) {
    MoveObject(object, {0.0f, d.y >= 0.0f ? size : -size, 0.0f});
  } else if (az > ax && az > ay) {
    MoveObject(object, {0.0f, 0.0f, d.z >= 0.0f ? size : -size});
  }
}

// The turn is multiplied on the right, so axis is in the object's own space. Normalizing keeps
// rounding errors from building up over many turns.
void EditorObjectsManager::TurnObjectLocal(EditorObject* object, const KCORE::Vector3& axis, float angle) {
  if (!object) return;
  object->orientation = (object->orientation * KCORE::Quaternion::FromAxisAngle(axis, angle)).Normalized();
  object->synced = false;
}

// Multiplied on the left, so axis is in world space.
void EditorObjectsManager::TurnObjectWorld(EditorObject* object, const KCORE::Vector3& axis, float angle) {
  if (!object) return;
  object->orientation = (KCORE::Quaternion::FromAxisAngle(axis, angle) * object->orientation).Normalized();
  object->synced = false;
}

// Turns in the object's own space, like TurnObjectLocal.
void EditorObjectsManager::TurnObjectEuler(EditorObject* object, float x, float y, float z) {
  if (!object) return;
  object->orientation = (object->orientation * KCORE::Quaternion::FromEuler(x, y, z)).Normalized();
  object->synced = false;
}

// Returns the distance along the camera's forward axis, or maxDistance for a miss, in which case
// entry is left untouched. The ray is taken into the object's space, where the box lies along the
// axes.
float EditorObjectsManager::RayHitsObject(const EditorObject& object, const KCORE::Matrix4& camera, float maxDistance,
                                          KCORE::Vector3* entry) {
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::InverseRigid(inverse, GetTransform(object));
  const KCORE::Vector3 origin = camera.GetRow3(3), forward = camera.GetRow3(2);
  const KCORE::Vector3 localOrigin = inverse.TransformPoint(origin);
  const KCORE::Vector3 localSegment = inverse.TransformVector(forward) * maxDistance;
  const KCORE::Vector3 lo = object.boxCentre - object.boxHalfExtents, hi = object.boxCentre + object.boxHalfExtents;
  float enter = 0.0f, exit = 0.0f;
  // The fraction runs along the whole segment: 0.25 with a maxDistance of 100 is a hit at 25.
  if (!KCORE::IntersectRayBox(localOrigin, localSegment, lo, hi, &enter, &exit) || enter > 1.0f) return maxDistance;
  if (entry) *entry = origin + forward * (enter * maxDistance);
  return enter * maxDistance;
}

}  // namespace KGAME
