#pragma once
// A car's assembled model: what the car builds from its vehicle record
// (`vhcl`, "<folder>body.vhcl"). Loading reads the dummies, the model origin,
// the deformation arrays, one node, render item and model mesh per model,
// the part centres and the levels of detail; the node set-up then sorts the
// models by name into the body, the solid body, the wheel parts, rigid
// parts, exhaust pipes, tires and detachable panels, collects window
// batches, derives box inertia and projected areas from the record's two
// boxes and lists the deformation anchors.
//
// Vehicle records are outside input (cars are data): a record whose counts,
// indices or boxes the car cannot use is refused with a reason, and the
// model then holds no models. Names are never refused: a name that matches
// no rule makes a panel.
//
// Panels and exhaust pipes stay rigid with the body here (no joints, depth
// 0); the car-body code grows them. Positions are in car space: relative to
// the model origin once the node set-up has run. Car space is the engine's
// left-handed frame, x to the car's right, y up, z forward: the left tires
// (slots 0 and 2) stand at -x, where the car body's wheel geometry (camber
// by side, positive steering towards +x) puts them, and triangles face out
// by the engine's winding. The converter writes records so; the assembly
// takes positions as they are.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/text/String.h"

namespace KCORE {
struct VehicleRecord;
struct ModelPartParams;
}  // namespace KCORE
namespace KC {
class kpShape;
}
namespace KVISUAL {
struct MeshPart;
struct ModelRecord;
struct VisualModel;
}  // namespace KVISUAL

namespace KGAME {

struct CarRenderItem;
struct CarModelMesh;

// Tire slots: fl, fr, rl, rr, then the second and third sets of each.
constexpr int kCarTireSlots = 12;
// Wheel items: the hub or brake-disc model of each corner.
enum CarWheel : int { kWheelFrontLeft = 0, kWheelFrontRight = 1, kWheelRearLeft = 2, kWheelRearRight = 3 };
constexpr int kCarWheels = 4;
constexpr int kCarLodLevels = 3;
// The material type of window batches.
constexpr int kCarWindowMaterialType = 6;

struct CarModelDummy {
  KCORE::Matrix4 rest;     // car space after the node set-up
  KCORE::Matrix4 current;  // as read from the record
  KCORE::String name;
};

struct CarModelNode {
  KCORE::Matrix4 local;  // car space after the node set-up
  KCORE::Matrix4 world;  // what the renderer reads; starts as the record's
  const KVISUAL::VisualModel* mesh = nullptr;  // the loaded model, null without a set-up
  KCORE::String name;
  CarRenderItem* item = nullptr;
  // Bounds in the node's space: the first collision box, else the mesh's box.
  KCORE::Vector3 boundsCentre;
  KCORE::Vector3 boundsHalf;
};

struct CarRenderItem {
  const KCORE::Matrix4* world = nullptr;  // its node's world matrix
  CarModelNode* node = nullptr;
  CarModelMesh* mesh = nullptr;
  int modelIndex = 0;  // the record's model index
};

// One level of detail of a mesh set: its mesh part (null for an empty level
// or without a set-up), its batch count from the record and the distance
// from which it is drawn.
struct CarLodLevel {
  bool present = false;  // false: an empty level added by the car
  const KVISUAL::MeshPart* part = nullptr;
  uint32_t batchCount = 0;
  float minDistance = 0.0f;
};

struct CarMeshSet {
  bool present = false;
  std::array<CarLodLevel, kCarLodLevels> levels{};
};

struct CarModelMesh {
  CarMeshSet base;
  CarMeshSet damage;
  const KC::kpShape* shapes[2] = {nullptr, nullptr};  // base and damage, from the set-up
  KCORE::String geometryClass{"UnidentifiedGeomClass"};
  int partCentre = -1;  // index in the part-centre list, -1 for wheel parts
};

// A reference point the deformable body moves with the dented body.
struct CarAnchor {
  KCORE::Vector3 rest;
  KCORE::Vector3 current;
};

enum class CarPanelKind : uint8_t { Panel = 0, ExhaustPipe = 1 };

// A detachable body part or an exhaust pipe (rigid with the body for now).
struct CarPanelModel {
  CarPanelKind kind = CarPanelKind::Panel;
  CarRenderItem* item = nullptr;
  KCORE::Vector3 boundsCentre;
  KCORE::Vector3 boundsHalf;
  int parent = -1;  // index in the panel list, -1 for the body
  int depth = 0;    // ancestor panels
  int centreAnchor = -1;
  // Exhaust pipes: the healthy outlet ("<name>_dummy_1", relative to the
  // pipe) and the broken one ("<name>_dummy_2", car space), each with its
  // anchor; the second is looked for only when the first exists.
  bool hasOutlet = false;
  KCORE::Matrix4 outlet;
  int outletAnchor = -1;
  bool hasBrokenOutlet = false;
  KCORE::Matrix4 brokenOutlet;
  int brokenOutletAnchor = -1;
};

// The tire model of one slot: set by AttachTireModel.
struct CarTireModel {
  bool present = false;
  CarModelNode* node = nullptr;
  const CarModelMesh* mesh = nullptr;
  KCORE::String rootName;  // "TireRoot" + the node's name
  KCORE::Vector3 mount;    // the node's translation, car space
  int anchor = -1;         // index in the anchor list
};

struct CarWindowBatch {
  int modelIndex = 0;
  int level = 0;
  int batch = 0;
  const KCORE::ModelPartParams* record = nullptr;  // null without a set-up
};

// The deformable body's raw data, positions relative to the model origin.
struct CarDeformData {
  std::vector<KCORE::Vector4> nodes;            // at most 65,535
  std::vector<uint16_t> distanceConstraints;    // index pairs
  std::vector<uint16_t> altitudeConstraints;    // index quadruples
  std::vector<KCORE::Vector4> collisionPositions;  // record positions, then sphere centres (w 0)
  float collisionRadius = 0.0f;
};

// An axis-aligned box in car space.
struct CarBox {
  KCORE::Vector3 min;
  KCORE::Vector3 max;
};

struct CarModelOptions {
  int carIndex = 0;
  KCORE::Vector3 originOffset;  // of the car's applied physics setup
  bool hideDriver = false;
  // Minimum distances of levels 0, 1 and 2 ("Data.Rendering.Lod.LodMinDistanceCar").
  KCORE::Vector4 lodMinDistance{0.0f, 30.0f, 60.0f, 120.0f};
};

// The car's model distances from "Data.Rendering.Lod.LodMinDistanceCar" of
// the current property database; the fallback when absent.
KCORE::Vector4 ReadLodMinDistanceCar(const KCORE::Vector4& fallback);

// The slot of a tire model name ("tire_" then fl, fr, rl, rr, optionally
// with _2 or _3, ignoring case), or -1.
int TireSlotOfName(const char* name);
// The car material type of a batch material: its shader id through the
// type rules, then "window" makes 6 and "light_" 10.
int CarMaterialType(uint32_t shaderId, const char* name);

class CarModel {
 public:
  CarModel() = default;
  ~CarModel();
  CarModel(const CarModel&) = delete;
  CarModel& operator=(const CarModel&) = delete;

  // Opens the record (kept open while the model lives) and loads it. False
  // with the reason when the file cannot be opened or the record is refused;
  // the model then has no models.
  bool LoadVehicleRecord(const char* path, const CarModelOptions& options, std::string* why = nullptr);
  // Loads from a record image the caller keeps alive as long as the model.
  bool LoadFromRecord(const KCORE::VehicleRecord& record, const CarModelOptions& options,
                      std::string* why = nullptr);
  // Sorts the models into their roles; nothing without models.
  void SetupModelNodes();
  // Both, as the car's Init runs them.
  bool Assemble(const char* path, const CarModelOptions& options, std::string* why = nullptr);
  // Drops everything and closes the record.
  void Release();

  // Returns 1 when the node's name is a tire name and its slot took it.
  int AttachTireModel(CarRenderItem* item, const CarModelMesh* mesh);
  void RegisterTireAnchors();

  const CarModelDummy* FindDummy(const char* name) const;
  const CarModelDummy* FindDummyNoCase(const char* name) const;

  // --- what the car reads ---------------------------------------------------
  uint32_t GetModelCount() const { return static_cast<uint32_t>(nodes_.size()); }
  const KCORE::Vector3& GetOrigin() const { return origin_; }
  // The origin in the car's frame (between the axles, ground at y = 0): the
  // centre of mass it was assembled around.
  const KCORE::Vector3& GetOriginInCarFrame() const { return options_.originOffset; }
  // The car's index: its slot of the body deformation matrices.
  int GetCarIndex() const { return options_.carIndex; }
  // Models of one open record file share their geometry: the record's slot,
  // 0 for a model built from a caller's image (shared with nothing).
  uint32_t GetModelId() const { return slot_; }
  const std::vector<CarModelDummy>& GetDummies() const { return dummies_; }
  std::vector<CarModelNode>& GetNodes() { return nodes_; }
  const std::vector<CarModelNode>& GetNodes() const { return nodes_; }
  const std::vector<CarRenderItem>& GetRenderItems() const { return items_; }
  const std::vector<CarModelMesh>& GetMeshes() const { return meshes_; }
  const std::vector<KCORE::Vector4>& GetPartCentres() const { return partCentres_; }
  const CarDeformData& GetDeformData() const { return deform_; }

  CarRenderItem* GetBodyItem() const { return body_; }
  CarRenderItem* GetSolidBodyItem() const { return solidBody_; }
  // The body's transform: its node's local matrix with the origin added back.
  const KCORE::Matrix4& GetBodyTransform() const { return bodyTransform_; }
  CarRenderItem* GetWheelItem(int wheel) const { return wheels_[wheel]; }
  const std::vector<CarRenderItem*>& GetRigidParts() const { return rigidParts_; }
  // Panels and exhaust pipes, parents before children once set up.
  const std::vector<CarPanelModel>& GetPanels() const { return panels_; }
  const CarTireModel& GetTire(int slot) const { return tires_[slot]; }
  int GetTireModelCount() const { return tireModelCount_; }
  const std::vector<CarWindowBatch>& GetWindowBatches() const { return windows_; }
  std::vector<CarAnchor>& GetAnchors() { return anchors_; }
  const std::vector<CarAnchor>& GetAnchors() const { return anchors_; }
  // Per unit mass, about x, y and z.
  const KCORE::Vector3& GetBoxInertia() const { return boxInertia_; }
  // Side, top and front.
  const KCORE::Vector3& GetProjectedAreas() const { return areas_; }
  // The record's two boxes in car space (after the node set-up).
  const CarBox& GetTopBox() const { return topBox_; }
  const CarBox& GetBottomBox() const { return bottomBox_; }
  const KCORE::VehicleRecord* GetRecord() const { return record_; }

 private:
  void ClassifyNode(size_t index);
  void SetupExhaust(CarRenderItem* item, CarPanelModel& pipe);
  int AddAnchor(const KCORE::Vector3& point);

  const KCORE::VehicleRecord* record_ = nullptr;
  uint32_t slot_ = 0;  // the open record, 0 for a caller's image
  CarModelOptions options_;
  KCORE::Vector3 origin_;
  std::vector<CarModelDummy> dummies_;
  std::vector<CarModelNode> nodes_;
  std::vector<CarRenderItem> items_;
  std::vector<CarModelMesh> meshes_;
  std::vector<KCORE::Vector4> partCentres_;
  CarDeformData deform_;
  CarRenderItem* body_ = nullptr;
  CarRenderItem* solidBody_ = nullptr;
  KCORE::Matrix4 bodyTransform_;
  std::array<CarRenderItem*, kCarWheels> wheels_{};
  std::vector<CarRenderItem*> rigidParts_;
  std::vector<CarPanelModel> panels_;
  std::array<CarTireModel, kCarTireSlots> tires_{};
  int tireModelCount_ = 0;
  std::vector<CarWindowBatch> windows_;
  std::vector<CarAnchor> anchors_;
  KCORE::Vector3 boxInertia_;
  KCORE::Vector3 areas_;
  CarBox topBox_;
  CarBox bottomBox_;
  bool nodesSetUp_ = false;
};

}  // namespace KGAME
