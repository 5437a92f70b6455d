// The car's model assembled from its vehicle record.

#include "kgame/car/model/CarModel.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kcore/database/PropertyDb.h"
#include "kcore/debug/Fatal.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/VehicleRecord.h"
#include "kcore/record/kkMemory.h"
#include "kengine/engine/CoreApplication.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/scene/ModelRecords.h"
#include "kvisual/scene/RecordChecks.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;
using KCORE::VehicleRecord;
using KVISUAL::ElementAt;
using KVISUAL::ModelRecord;
using KVISUAL::TextOf;

namespace {

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }
bool SameNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool Finite(const float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}
bool Finite(const Matrix4& m) { return Finite(m.m, 16); }

// Always returns false, so a caller can store the reason and fail in one statement; a null why
// drops the text.
bool Refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The extents of a box record: x width, y height, z length.
Vector3 Extents(const KCORE::VehicleBoxRecord& box) {
  return Vector3(box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]);
}

// The record's counts, indices and numbers the car relies on.
bool CheckRecord(const VehicleRecord& record, std::string* why) {
  struct Limit {
    const KCORE::RecordArray& array;
    uint32_t most;
    const char* field;
  };
  const Limit limits[] = {
      {record.models, KCORE::kVehicleMaxModels, "models"},
      {record.dummies, KCORE::kVehicleMaxDummies, "dummies"},
      {record.spheres, KCORE::kVehicleMaxSpheres, "spheres"},
      {record.proxies, KCORE::kVehicleMaxProxies, "proxies"},
      // The node and position counts are kept as 16-bit numbers.
      {record.deformNodes, 65535, "deform nodes"},
      {record.deformDistanceConstraints, KCORE::kVehicleMaxDeformEntries, "deform distance constraints"},
      {record.deformAltitudeConstraints, KCORE::kVehicleMaxDeformEntries, "deform altitude constraints"},
      {record.deformCollisionPositions, 65535, "deform collision shape positions"},
  };
  for (const Limit& limit : limits) {
    // Counts are checked before any element is read, so the loops below run over bounded arrays.
    if (limit.array.count > limit.most) {
      return Refuse(why, std::string("vehicle record: ") + limit.field + " holds " + std::to_string(limit.array.count) +
                             " entries, at most " + std::to_string(limit.most));
    }
  }
  // LoadFromRecord appends the spheres to the collision positions, so the sum has to fit 16 bits
  // too: 65000 positions with 600 spheres are refused although each count passes alone.
  if (record.deformCollisionPositions.count + record.spheres.count > 65535) {
    return Refuse(why, "vehicle record: more than 65535 deform collision positions with the spheres");
  }
  if (record.topBox.count != 1 || record.bottomBox.count != 1) {
    return Refuse(why, "vehicle record: the top box and the bottom box must be one box each (" +
                           std::to_string(record.topBox.count) + " and " + std::to_string(record.bottomBox.count) +
                           ")");
  }
  const auto& top = ElementAt<KCORE::VehicleBoxRecord>(record.topBox, 0);
  const auto& bottom = ElementAt<KCORE::VehicleBoxRecord>(record.bottomBox, 0);
  const Vector3 t = Extents(top), d = Extents(bottom);
  const float extents[] = {t.x, t.y, t.z, d.x, d.y, d.z};
  if (!Finite(extents, 6) || t.x < 0 || t.y < 0 || t.z < 0) {
    return Refuse(why, "vehicle record: the top box has an extent that is negative or not a number");
  }
  // The inertia divides by the bottom box's width and length.
  if (!(d.x > 0) || !(d.z > 0) || d.y < 0) {
    return Refuse(why, "vehicle record: the bottom box needs a positive width and length");
  }
  const uint32_t nodes = record.deformNodes.count;
  const auto* pairs = KVISUAL::Elements<KCORE::VehiclePairRecord>(record.deformDistanceConstraints);
  for (uint32_t i = 0; i < record.deformDistanceConstraints.count; ++i) {
    // Checked once here so that the indices copied into the deformation data always name an
    // existing node; with no nodes, any constraint is refused.
    if (pairs[i].a >= nodes || pairs[i].b >= nodes) {
      return Refuse(why, "vehicle record: deform distance constraint " + std::to_string(i) + " names a node past the " +
                             std::to_string(nodes) + " nodes");
    }
  }
  const auto* quads = KVISUAL::Elements<KCORE::VehicleQuadRecord>(record.deformAltitudeConstraints);
  for (uint32_t i = 0; i < record.deformAltitudeConstraints.count; ++i) {
    const KCORE::VehicleQuadRecord& q = quads[i];
    if (q.a >= nodes || q.b >= nodes || q.c >= nodes || q.d >= nodes) {
      return Refuse(why, "vehicle record: deform altitude constraint " + std::to_string(i) +
                             " names a node past the " + std::to_string(nodes) + " nodes");
    }
  }
  for (const KCORE::RecordArray* vectors : {&record.deformNodes, &record.deformCollisionPositions}) {
    const auto* v = KVISUAL::Elements<KCORE::VehicleVectorRecord>(*vectors);
    for (uint32_t i = 0; i < vectors->count; ++i) {
      if (!Finite(v[i].vec, 4)) {
        return Refuse(why, std::string("vehicle record: ") +
                               (vectors == &record.deformNodes ? "deform node " : "deform collision position ") +
                               std::to_string(i) + " is not a number");
      }
    }
  }
  if (!std::isfinite(record.deformCollisionRadius)) {
    return Refuse(why, "vehicle record: the deform collision radius is not a number");
  }
  for (uint32_t i = 0; i < record.spheres.count; ++i) {
    const auto& sphere = ElementAt<KCORE::VehicleSphereRecord>(record.spheres, i);
    if (!Finite(sphere.center, 3)) {
      return Refuse(why, "vehicle record: sphere '" + std::string(TextOf(sphere.name)) + "' is not a number");
    }
  }
  for (uint32_t i = 0; i < record.dummies.count; ++i) {
    const auto& dummy = ElementAt<KVISUAL::DummyRecord>(record.dummies, i);
    if (!Finite(dummy.transformation)) {
      return Refuse(why, "vehicle record: dummy '" + std::string(TextOf(dummy.name)) + "' has a matrix that is not a number");
    }
  }
  for (uint32_t i = 0; i < record.models.count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(record.models, i);
    if (!Finite(model.transformation) || !Finite(model.box, 6)) {
      return Refuse(why, "vehicle record: model '" + std::string(TextOf(model.name)) + "' has a matrix that is not a number");
    }
    std::string reason;
    if (!KVISUAL::CheckModelRecord(model, &reason)) return Refuse(why, "vehicle record: " + reason);
  }
  return true;
}

// The first level-of-detail record of a mesh array (`pmsh`), or null.
const KVISUAL::LodMeshRecord* LodRecord(const KCORE::RecordArray& array) {
  return array.count ? &ElementAt<KVISUAL::LodMeshRecord>(array, 0) : nullptr;
}

// Leaves the set untouched when the mesh array is empty. Otherwise each level gets its minimum
// distance, even an empty one, while part is set only if the loaded model has that level.
void FillMeshSet(KGAME::CarMeshSet& set, const KVISUAL::LodMeshRecord* lod, const KVISUAL::LodSet* loaded,
                 const Vector4& distances) {
  if (!lod) return;
  set.present = true;
  const float minimum[kCarLodLevels] = {distances.x, distances.y, distances.z};
  for (int level = 0; level < kCarLodLevels; ++level) {
    CarLodLevel& out = set.levels[level];
    out.minDistance = minimum[level];
    // A record may hold fewer meshes than there are levels; the remaining levels keep present at
    // its default.
    if (static_cast<uint32_t>(level) >= lod->meshes.count) continue;  // an empty level
    out.present = true;
    out.batchCount = ElementAt<KVISUAL::MeshRecord>(lod->meshes, level).batches.count;
    if (loaded && level < loaded->levels.GetCount()) out.part = loaded->GetLevel(level);
  }
}

// The bounds of a model in its own space: its first collision box, else its
// finest mesh set's box, else the model's box.
void ModelBounds(const ModelRecord& model, Vector3* centre, Vector3* half) {
  if (model.shape.count) {
    const auto& shape = ElementAt<KVISUAL::ShapeRecord>(model.shape, 0);
    if (shape.boxes.count) {
      const auto& box = ElementAt<KVISUAL::ShapeBoxRecord>(shape.boxes, 0);
      *centre = box.transformation.TransformPoint(Vector3(box.box[0], box.box[1], box.box[2]));
      *half = Vector3(box.box[3], box.box[4], box.box[5]);
      return;
    }
  }
  const float* box = model.box;
  if (const KVISUAL::LodMeshRecord* lod = LodRecord(model.baseMesh)) box = lod->box;
  *centre = Vector3(box[0], box[1], box[2]);
  *half = Vector3(box[3], box[4], box[5]);
}

void SubtractTranslation(Matrix4& m, const Vector3& origin) { m.SetTranslation(m.GetTranslation() - origin); }

// The record's set-up writes its geometry into the device's buffers, which
// only reach the device while this thread holds it: the device lock first
// (lock order: last), then the device itself when it is not current, as
// after a load that took and gave back the device on its own (the sky's).
// Whatever was held before is held after, and nothing more.
class CarModelDeviceHold {
 public:
  CarModelDeviceHold() {
    KCORE::Device::Lock();
    KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
    // A device this thread already holds is not acquired again, and taken_ then stays null so that
    // the destructor gives back nothing it did not take.
    if (device && device->IsInitialised() && !device->IsAcquired()) {
      device->Acquire();
      taken_ = device;
    }
  }
  ~CarModelDeviceHold() {
    // Undoes the constructor in reverse: the device is given back while its lock is still held.
    if (taken_) taken_->Release();
    KCORE::Device::Unlock();
  }
  CarModelDeviceHold(const CarModelDeviceHold&) = delete;
  CarModelDeviceHold& operator=(const CarModelDeviceHold&) = delete;

 private:
  KGRAPHICS::LegacyDevice* taken_ = nullptr;
};

// The last close of a record frees its geometry's blocks, which may move
// others within the device's buffers.
void CloseCarRecord(uint32_t slot) {
  CarModelDeviceHold device;
  kkMemory::Close(slot);
}

}  // namespace

// The property is used only if the database, the table, the name and the Vector4 type are all
// there; otherwise the caller's fallback comes back.
Vector4 ReadLodMinDistanceCar(const Vector4& fallback) {
  if (!KCORE::PropertyDb::HasCurrent()) return fallback;
  KCORE::PropertyDb* root = KCORE::PropertyDb::GetCurrent();
  if (!root || !root->HasTable("Data.Rendering.Lod")) return fallback;
  KCORE::PropertyDb* table = root->GetTable("Data.Rendering.Lod");
  if (!table || !table->HasProperty("LodMinDistanceCar") ||
      table->GetPropertyType("LodMinDistanceCar") != KCORE::PROPTYPE_VECTOR4) {
    return fallback;
  }
  Vector4 value = fallback;
  table->GetVector4("LodMinDistanceCar", &value);
  return value;
}

// Maps a tire model's name to its slot, or -1. The suffix is read from the sixth character, so
// "tire_fl" gives 0 and "tire_rr_2" gives 7, while "my_tire_fl" compares "re_fl" and gives -1. The
// case of the suffix does not matter, that of "tire_" does.
int TireSlotOfName(const char* name) {
  static const char* const kSuffixes[kCarTireSlots] = {"fl",   "fr",   "rl",   "rr",   "fl_2", "fr_2",
                                                       "rl_2", "rr_2", "fl_3", "fr_3", "rl_3", "rr_3"};
  if (!name || !Contains(name, "tire_")) return -1;
  const char* rest = name + 5;  // a name holding "tire_" has at least five characters
  for (int slot = 0; slot < kCarTireSlots; ++slot) {
    if (SameNoCase(rest, kSuffixes[slot])) return slot;
  }
  return -1;
}

int CarMaterialType(uint32_t shaderId, const char* name) {
  const char* text = name ? name : "";
  // Limits the id before the cast so that a huge one cannot turn negative; such an id then falls
  // back to 5 below.
  int type = static_cast<int>(std::min<uint32_t>(shaderId, 0x7FFFFFFF));
  if (Contains(text, "car_rageshield")) type = 84;
  static const int kKept[] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 26, 43, 44, 75, 84};
  // Types outside the list become 5, so id 60 with a plain name gives 5. The name tests come after
  // this and override it.
  if (std::find(std::begin(kKept), std::end(kKept), type) == std::end(kKept)) type = 5;
  if (Contains(text, "window")) type = kCarWindowMaterialType;
  // The last test wins, so a name holding both "window" and "light_" gives 10 and is not listed as
  // window glass.
  if (Contains(text, "light_")) type = 10;
  return type;
}

CarModel::~CarModel() { Release(); }

void CarModel::Release() {
  // Slot 0 means no record is open here. A record handed to LoadFromRecord by a caller leaves it 0
  // and is never closed by this class.
  if (slot_) CloseCarRecord(slot_);
  slot_ = 0;
  record_ = nullptr;
  options_ = CarModelOptions();
  origin_ = Vector3();
  dummies_.clear();
  nodes_.clear();
  items_.clear();
  meshes_.clear();
  partCentres_.clear();
  deform_ = CarDeformData();
  body_ = solidBody_ = nullptr;
  bodyTransform_ = Matrix4();
  wheels_.fill(nullptr);
  rigidParts_.clear();
  panels_.clear();
  tires_.fill(CarTireModel());
  tireModelCount_ = 0;
  windows_.clear();
  anchors_.clear();
  boxInertia_ = areas_ = Vector3();
  topBox_ = bottomBox_ = CarBox();
  nodesSetUp_ = false;
}

// Opens the record, builds the model from it and keeps the slot on success. On failure the slot is
// closed again and the model is left empty, with the reason in why.
bool CarModel::LoadVehicleRecord(const char* path, const CarModelOptions& options, std::string* why) {
  Release();
  // The record's models are built while the set-up mode is 0.
  const bool modeOne = KVISUAL::BagModelSetup::IsModeOne();
  KVISUAL::BagModelSetup::SetMode(0);
  uint32_t slot = 0;
  {
    // The scope ends the device hold right after the open, before the record is read;
    // CloseCarRecord takes a hold of its own.
    CarModelDeviceHold device;
    slot = kkMemory::Open(path ? path : "", KCORE::RecordTags::kVehicle);
  }
  // Put back before the first return, so a failed load leaves the global mode as it was found.
  KVISUAL::BagModelSetup::SetMode(modeOne ? 1 : 0);
  if (slot == 0) {
    return Refuse(why, std::string("cannot load the vehicle record '") + (path ? path : "") +
                           "': " + KCORE::TaggedTypeRegistry::GetLastError());
  }
  if (KCORE::HasFatalDiskErrorOccurred()) {
    CloseCarRecord(slot);
    return Refuse(why, std::string("a disk error stopped the load of '") + path + "'");
  }
  const auto* record = static_cast<const VehicleRecord*>(kkMemory::GetData(slot));
  // LoadFromRecord closes whatever slot_ names, so the new slot stays in a local until it has
  // succeeded. Storing it earlier would close the record about to be read.
  if (!record || !LoadFromRecord(*record, options, why)) {
    CloseCarRecord(slot);
    return false;
  }
  slot_ = slot;
  return true;
}

// Copies dummies and deformation data and sets up nodes, items and meshes, all still in the
// record's space apart from the deformation data. The record is kept by pointer and read again by
// SetupModelNodes, so it must outlive its use here. It must not be the one held in the open slot,
// which is closed first.
bool CarModel::LoadFromRecord(const VehicleRecord& record, const CarModelOptions& options, std::string* why) {
  const uint32_t keptSlot = slot_;
  // Zeroing the slot stops Release from closing it; the close comes after Release has dropped the
  // pointers into that record.
  slot_ = 0;  // a reload from a caller's image drops the open record
  Release();
  if (keptSlot) CloseCarRecord(keptSlot);
  // Nothing is stored before this check, so a refused record leaves the model empty.
  if (!CheckRecord(record, why)) return false;
  record_ = &record;
  options_ = options;

  // Dummies; the tire placeholders place the origin between the axles.
  float zFront = 0.0f, zRear = 0.0f;
  dummies_.reserve(record.dummies.count);
  for (uint32_t i = 0; i < record.dummies.count; ++i) {
    const auto& source = ElementAt<KVISUAL::DummyRecord>(record.dummies, i);
    CarModelDummy dummy;
    dummy.rest = dummy.current = source.transformation;
    dummy.name = KCORE::String(TextOf(source.name));
    // m[14] is the matrix's z translation. Only the two left tires count: front at 1.4 and rear at
    // -1.2 put the origin at z = 0.1. A missing placeholder counts as 0.
    if (std::strcmp(dummy.name.c_str(), "placeholder_tire_fl") == 0) zFront = source.transformation.m[14];
    if (std::strcmp(dummy.name.c_str(), "placeholder_tire_rl") == 0) zRear = source.transformation.m[14];
    dummies_.push_back(std::move(dummy));
  }
  origin_ = Vector3(options.originOffset.x, options.originOffset.y, (zFront + zRear) * 0.5f + options.originOffset.z);

  // Deformation arrays, relative to the origin.
  const auto* nodes = KVISUAL::Elements<KCORE::VehicleVectorRecord>(record.deformNodes);
  deform_.nodes.reserve(record.deformNodes.count);
  for (uint32_t i = 0; i < record.deformNodes.count; ++i) {
    const float* v = nodes[i].vec;
    // The fourth component is not a coordinate, so it is copied without the shift.
    deform_.nodes.emplace_back(v[0] - origin_.x, v[1] - origin_.y, v[2] - origin_.z, v[3]);
  }
  deform_.collisionRadius = record.deformCollisionRadius;
  const auto* positions = KVISUAL::Elements<KCORE::VehicleVectorRecord>(record.deformCollisionPositions);
  deform_.collisionPositions.reserve(record.deformCollisionPositions.count + record.spheres.count);
  for (uint32_t i = 0; i < record.deformCollisionPositions.count; ++i) {
    const float* v = positions[i].vec;
    deform_.collisionPositions.emplace_back(v[0] - origin_.x, v[1] - origin_.y, v[2] - origin_.z, v[3]);
  }
  for (uint32_t i = 0; i < record.spheres.count; ++i) {
    const float* c = ElementAt<KCORE::VehicleSphereRecord>(record.spheres, i).center;
    // Spheres follow the record's own positions, so sphere i sits at index
    // deformCollisionPositions.count + i, with 0 as its fourth value.
    deform_.collisionPositions.emplace_back(c[0] - origin_.x, c[1] - origin_.y, c[2] - origin_.z, 0.0f);
  }
  const auto* pairs = KVISUAL::Elements<KCORE::VehiclePairRecord>(record.deformDistanceConstraints);
  deform_.distanceConstraints.reserve(2 * size_t{record.deformDistanceConstraints.count});
  for (uint32_t i = 0; i < record.deformDistanceConstraints.count; ++i) {
    // Pairs are stored flat: constraint i occupies entries 2i and 2i + 1.
    deform_.distanceConstraints.push_back(pairs[i].a);
    deform_.distanceConstraints.push_back(pairs[i].b);
  }
  const auto* quads = KVISUAL::Elements<KCORE::VehicleQuadRecord>(record.deformAltitudeConstraints);
  deform_.altitudeConstraints.reserve(4 * size_t{record.deformAltitudeConstraints.count});
  for (uint32_t i = 0; i < record.deformAltitudeConstraints.count; ++i) {
    // Four indices per constraint, in the order a, b, c, d, starting at entry 4i.
    for (uint16_t index : {quads[i].a, quads[i].b, quads[i].c, quads[i].d}) deform_.altitudeConstraints.push_back(index);
  }

  const uint32_t count = record.models.count;
  // A record without models still loads. SetupModelNodes then returns at once, so its dummies stay
  // in the record's space.
  if (count == 0) return true;
  // One array each: items and nodes point at each other.
  nodes_.resize(count);
  // Sized in full before any address is taken; growing one of these arrays later would leave the
  // pointers between nodes, items and meshes dangling.
  items_.resize(count);
  meshes_.resize(count);
  Vector3 bodyOffset;
  // The body is looked up in a pass of its own because models listed before it need its offset
  // too. Without a body the offset stays zero.
  for (uint32_t i = 0; i < count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(record.models, i);
    if (std::strcmp(TextOf(model.name), "body") == 0) {
      bodyOffset = model.transformation.GetTranslation() - origin_;
      break;
    }
  }

  partCentres_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const ModelRecord& model = ElementAt<ModelRecord>(record.models, i);
    const char* name = TextOf(model.name);
    const KVISUAL::ModelSetupRecord* setup = KVISUAL::GetSetup(model);
    // visual is null when the model has no set-up; shapes and mesh parts are then left unset, but
    // node, item and level distances are still filled.
    const KVISUAL::VisualModel* visual = setup ? setup->model : nullptr;
    CarModelMesh& mesh = meshes_[i];
    if (visual) {
      mesh.shapes[0] = visual->baseShape;
      mesh.shapes[1] = visual->damageShape;
      mesh.geometryClass = visual->name;
    }
    // Tires, hubs, discs and the solid body get no part centre, so their partCentre index keeps
    // its default.
    if (!Contains(name, "tire_") && !Contains(name, "wheelhub_") && !Contains(name, "brakedisc_") &&
        !Contains(name, "solidbody")) {
      const Vector3 centre = model.transformation.GetTranslation() + bodyOffset;
      mesh.partCentre = static_cast<int>(partCentres_.size());
      // The car's index travels in the fourth component, and mesh.partCentre is this entry's
      // position in the array.
      partCentres_.emplace_back(centre.x, centre.y, centre.z, static_cast<float>(options.carIndex));
    }
    FillMeshSet(mesh.base, LodRecord(model.baseMesh), visual ? visual->base : nullptr, options.lodMinDistance);
    FillMeshSet(mesh.damage, LodRecord(model.damageMesh), visual ? visual->damage : nullptr, options.lodMinDistance);

    CarModelNode& node = nodes_[i];
    CarRenderItem& item = items_[i];
    item.node = &node;
    item.world = &node.world;
    item.mesh = &mesh;
    item.modelIndex = static_cast<int>(i);
    node.item = &item;
    node.mesh = visual;
    node.name = KCORE::String(name);
    // Still in the record's space: SetupModelNodes later moves local to the car's origin.
    node.local = node.world = model.transformation;
    ModelBounds(model, &node.boundsCentre, &node.boundsHalf);
  }
  return true;
}

// Hands out an index instead of a pointer, because the array may move as it grows. Anchors are
// only appended until Release, so an index stays valid that long.
int CarModel::AddAnchor(const Vector3& point) {
  anchors_.push_back(CarAnchor{point, point});
  return static_cast<int>(anchors_.size()) - 1;
}

const CarModelDummy* CarModel::FindDummy(const char* name) const {
  for (const CarModelDummy& dummy : dummies_) {
    // The first of several dummies with the same name wins, and a null name finds nothing.
    if (name && std::strcmp(dummy.name.c_str(), name) == 0) return &dummy;
  }
  return nullptr;
}

const CarModelDummy* CarModel::FindDummyNoCase(const char* name) const {
  for (const CarModelDummy& dummy : dummies_) {
    if (name && SameNoCase(dummy.name.c_str(), name)) return &dummy;
  }
  return nullptr;
}

// Returns 1 if the item's name stands for a tire slot, else 0. A second model for the same slot
// replaces the first.
int CarModel::AttachTireModel(CarRenderItem* item, const CarModelMesh* mesh) {
  if (!item || !item->node) return 0;
  const int slot = TireSlotOfName(item->node->name.c_str());
  if (slot < 0) return 0;
  CarTireModel& tire = tires_[slot];
  tire.present = true;
  tire.node = item->node;
  tire.mesh = mesh;
  tire.rootName = KCORE::String((std::string("TireRoot") + item->node->name.c_str()).c_str());
  // Relative to the car's origin, as SetupModelNodes has already shifted the node.
  tire.mount = item->node->local.GetTranslation();
  return 1;
}

void CarModel::RegisterTireAnchors() {
  for (CarTireModel& tire : tires_) {
    // Slots without a tire model get no anchor and keep the default index.
    if (tire.present) tire.anchor = AddAnchor(tire.mount);
  }
}

// Looks for the pipe's outlets by name: "exhaust_1" uses the dummies "exhaust_1_dummy_1" and
// "exhaust_1_dummy_2". The second is optional.
void CarModel::SetupExhaust(CarRenderItem* item, CarPanelModel& pipe) {
  const std::string name = item->node->name.c_str();
  const CarModelDummy* healthy = FindDummyNoCase((name + "_dummy_1").c_str());
  if (!healthy) return;  // without the first outlet the second is not looked at
  Matrix4 inverse;
  Matrix4::InverseAffine(inverse, item->node->local);
  pipe.hasOutlet = true;
  // Dummy and node are both relative to the car's origin by now, so the product places the outlet
  // in the pipe's own space. Shifting just one of them would offset it by the origin.
  pipe.outlet = healthy->rest * inverse;
  pipe.outletAnchor = AddAnchor(healthy->rest.GetTranslation());
  const CarModelDummy* broken = FindDummyNoCase((name + "_dummy_2").c_str());
  if (!broken) return;
  pipe.hasBrokenOutlet = true;
  // Unlike the first outlet, this one stays in the car's space.
  pipe.brokenOutlet = broken->rest;
  pipe.brokenOutletAnchor = AddAnchor(broken->rest.GetTranslation());
}

// Sorts a node by its name into body, solid body, wheel, rigid part, exhaust, tire or panel. The
// first match ends the search, so the order of the tests matters; what no test claims becomes a
// panel.
void CarModel::ClassifyNode(size_t index) {
  CarRenderItem* item = &items_[index];
  CarModelNode& node = nodes_[index];
  const char* name = node.name.c_str();
  struct Wheel {
    const char* hub;
    const char* disc;
    CarWheel wheel;
  };
  static const Wheel kWheels[] = {{"wheelhub_fl", "brakedisc_fl", kWheelFrontLeft},
                                  {"wheelhub_fr", "brakedisc_fr", kWheelFrontRight},
                                  {"wheelhub_rr", "brakedisc_rr", kWheelRearRight},
                                  {"wheelhub_rl", "brakedisc_rl", kWheelRearLeft}};
  if (SameNoCase(name, "body")) {
    body_ = item;
    bodyTransform_ = node.local;
    // The node was already moved to the car's origin, so adding the origin back restores the
    // record's placement.
    bodyTransform_.SetTranslation(node.local.GetTranslation() + origin_);
    char renamed[33];
    // Index 3 gives "carRootNode03". From here on the node can no longer be found as "body".
    std::snprintf(renamed, sizeof renamed, "carRootNode%02d", options_.carIndex);
    node.name = KCORE::String(renamed);
    return;
  }
  if (SameNoCase(name, "solidbody")) {
    solidBody_ = item;
    return;
  }
  if (Contains(name, "rageshield_")) return;
  for (const Wheel& wheel : kWheels) {
    if (SameNoCase(name, wheel.hub) || SameNoCase(name, wheel.disc)) {
      // Hub and disc of a wheel share one entry, which keeps whichever comes later in the record;
      // both are listed as rigid parts.
      wheels_[wheel.wheel] = item;
      rigidParts_.push_back(item);
      return;
    }
  }
  if (SameNoCase(name, "brakelight")) {
    rigidParts_.push_back(item);
    return;
  }
  // Glass pieces ("window_front_1" ...) sit on the body: their places are the
  // windows' anchors, and a shattered window's glass is left undrawn.
  if (strncasecmp(name, "window_", 7) == 0) {
    rigidParts_.push_back(item);
    return;
  }
  CarPanelModel panel;
  panel.item = item;
  panel.boundsCentre = node.boundsCentre;
  panel.boundsHalf = node.boundsHalf;
  if (strncasecmp(name, "exhaust_", 8) == 0) {
    panel.kind = CarPanelKind::ExhaustPipe;
    SetupExhaust(item, panel);
    panels_.push_back(panel);
    return;
  }
  // Tires leave here before the panel list, so they are counted and anchored separately.
  if (AttachTireModel(item, item->mesh)) {
    ++tireModelCount_;
    return;
  }
  // Shadow models, and the driver when the options hide him, are put in no list, though their
  // nodes and items remain.
  if (Contains(name, "shadow")) return;
  if (SameNoCase(name, "driver") && options_.hideDriver) return;
  panels_.push_back(panel);
}

// Moves the loaded model to the car's origin, sorts its nodes, then derives windows, inertia,
// boxes and anchors. It needs a successful LoadFromRecord before it.
void CarModel::SetupModelNodes() {
  // The flag makes a second call do nothing; without it the origin would be subtracted twice.
  // Release clears it for the next record.
  if (nodes_.empty() || nodesSetUp_ || !record_) return;
  nodesSetUp_ = true;
  // Has to come before the loop, because SetupExhaust combines dummies with shifted nodes.
  for (CarModelDummy& dummy : dummies_) SubtractTranslation(dummy.rest, origin_);

  for (size_t i = 0; i < nodes_.size(); ++i) {
    // ClassifyNode reads this shifted placement for the body transform, the tire mounts and the
    // exhaust outlets, so the two calls cannot be swapped.
    SubtractTranslation(nodes_[i].local, origin_);
    ClassifyNode(i);
    // Window batches of the first mesh set.
    const ModelRecord& model = ElementAt<ModelRecord>(record_->models, static_cast<uint32_t>(i));
    const KVISUAL::LodMeshRecord* lod = LodRecord(model.baseMesh);
    if (!lod) continue;
    const CarMeshSet& set = meshes_[i].base;
    for (uint32_t level = 0; level < lod->meshes.count && level < kCarLodLevels; ++level) {
      const auto& mesh = ElementAt<KVISUAL::MeshRecord>(lod->meshes, level);
      const KVISUAL::MeshPart* part = set.levels[level].part;
      for (uint32_t b = 0; b < mesh.batches.count; ++b) {
        const auto& batch = ElementAt<KVISUAL::BatchRecord>(mesh.batches, b);
        // A batch without a material cannot be window glass and would have no element 0 to read.
        if (!batch.material.count) continue;
        const auto& material = ElementAt<KVISUAL::MaterialRecord>(batch.material, 0);
        if (CarMaterialType(material.shaderId, TextOf(material.name)) != kCarWindowMaterialType) continue;
        CarWindowBatch window;
        window.modelIndex = static_cast<int>(i);
        window.level = static_cast<int>(level);
        window.batch = static_cast<int>(b);
        // The batch is listed even when its part is not loaded; record then keeps its default.
        if (part && b < part->records.size()) window.record = part->records[b];
        windows_.push_back(window);
      }
    }
  }

  // Box inertia per unit mass and projected areas from the two boxes.
  const Vector3 top = Extents(ElementAt<KCORE::VehicleBoxRecord>(record_->topBox, 0));
  const Vector3 bottom = Extents(ElementAt<KCORE::VehicleBoxRecord>(record_->bottomBox, 0));
  const float wt = top.x, ht = top.y, lt = top.z, wd = bottom.x, hd = bottom.y, ld = bottom.z;
  // Spreads the top box over the bottom box's length: a top 2 long and 0.6 high on a bottom 4 long
  // and 0.7 high gives 0.5 * 0.6 + 0.7 = 1.0. CheckRecord has refused a zero length or width.
  const float heffX = (lt / ld) * ht + hd;
  const float heffZ = (wt / wd) * ht + hd;
  const float twelfth = 1.0f / 12.0f;
  // The solid box formula, (a * a + b * b) / 12 per axis: an effective height of 1 and a length of
  // 4 give 17 / 12, about 1.42. It must be multiplied by the mass to give an inertia.
  boxInertia_ = Vector3((heffX * heffX + ld * ld) * twelfth, (wd * wd + ld * ld) * twelfth,
                        (heffZ * heffZ + wd * wd) * twelfth);
  // Side, plan and front areas in x, y, z order. Side and front add both boxes, while the plan
  // area is the bottom box alone.
  areas_ = Vector3(hd * ld + ht * lt, wd * ld, wt * ht + wd * hd);
  for (auto [array, box] : {std::pair{&record_->topBox, &topBox_}, std::pair{&record_->bottomBox, &bottomBox_}}) {
    const auto& source = ElementAt<KCORE::VehicleBoxRecord>(*array, 0);
    // The record's corners are shifted like the nodes, so boxes and nodes share one space.
    box->min = Vector3(source.min[0], source.min[1], source.min[2]) - origin_;
    box->max = Vector3(source.max[0], source.max[1], source.max[2]) - origin_;
  }

  // Panels: no joints yet, so each adds its centre point.
  for (CarPanelModel& panel : panels_) {
    // The bounds centre is in the panel's own space, so the node's shifted placement carries it to
    // the car's space.
    panel.centreAnchor = AddAnchor(panel.item->node->local.TransformPoint(panel.boundsCentre));
  }
  RegisterTireAnchors();
  // Sorted after the anchors are made, so anchor numbers follow the record's order and move along
  // with their panels. Panels of equal depth keep that order too.
  std::stable_sort(panels_.begin(), panels_.end(),
                   [](const CarPanelModel& a, const CarPanelModel& b) { return a.depth < b.depth; });
}

// Loads and sets up in the required order. If the load fails the set-up is skipped, the model
// stays empty and why holds the reason.
bool CarModel::Assemble(const char* path, const CarModelOptions& options, std::string* why) {
  if (!LoadVehicleRecord(path, options, why)) return false;
  SetupModelNodes();
  return true;
}

}  // namespace KGAME
