/*
 * Builds drawable parts from a car model, then keeps them posed, hidden, repainted and lit. Build
 * fills the part and lamp lists that the later calls index. Each frame Capture copies the live car
 * into frame_, and Prepare turns that copy into part poses, material swaps and lamp lights without
 * reading the car again. SyncVisibility, Submit and AppendLampLights then hand out pointers or
 * references into this object's own lists, so they come after Prepare, and Clear must leave the
 * visibility set before it empties those lists.
 */
#include "kgame/car/component/CarVisual.h"

#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/lights/DriveLight.h"
#include "kgraphics/device/Material.h"
#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/render/InstanceBatches.h"
#include "kvisual/visibility/VisibilitySet.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

CarVisual::CarVisual() = default;

// Clear takes the instances out of the visibility set while they still exist; the set holds their
// addresses.
CarVisual::~CarVisual() { Clear(); }

// Null entries are skipped. The second value depends on the counter: 3 gives 32, while 0 or less
// gives 6.
void CarVisual::RefreshWindowParts() {
  for (CarPartRecord* part : windowParts) {
    if (!part) continue;
    part->drawValues[0] = 9;
    part->drawValues[1] = part->counter > 0 ? 32 : 6;
  }
}

namespace {

// The text must not be null. The cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string LowerCase(const char* text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The cosine of half a head lamp's cone (DriveLight::kHeadlightConeDegrees,
// 70 degrees).
constexpr float kHeadLampConeCosine = 0.81915206f;

// Without a copy: the hand-over compares every frame.
bool SameNoCase(const std::string& a, const std::string& b) {
  // Equal sizes are checked first, so the index stays in range in both strings.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

void CarVisual::Clear() {
  // Must come first: it walks parts_ to find the instances still filed in the visibility set, and
  // would find none once the list is empty.
  LeaveVisibility();
  parts_.clear();
  lamps_.clear();
  lampLights_.clear();
  skin_ = nullptr;
  skinned_.clear();
  cracked_ = nullptr;
  crackedGlass_.clear();
  for (int& stage : windowStages_) stage = 0;
  frame_.lampsShining.clear();
  for (bool& free : wheelFree_) free = false;
  frame_.captured = false;
  for (Vector3& mount : mounts_) mount = Vector3();
}

// Starts from an empty state, so the skin, the cracked glass texture and the window stages have to
// be set again after each build. Afterwards parts_ must keep its size, because palettes and the
// visibility set point into its elements.
void CarVisual::Build(const CarModel& model) {
  Clear();
  const std::vector<CarModelNode>& nodes = model.GetNodes();
  const CarRenderItem* solid = model.GetSolidBodyItem();
  // Which wheel slot a node turns with: tires by their slot, hubs by their
  // corner.
  std::vector<int> slotOf(nodes.size(), -1);
  std::vector<bool> tire(nodes.size(), false);
  for (int slot = 0; slot < kWheelSlots && slot < kCarTireSlots; ++slot) {
    const CarTireModel& t = model.GetTire(slot);
    if (!t.present || !t.node) continue;
    mounts_[slot] = t.mount;
    // The pointer's distance from the start of the array is the node's index. A negative distance
    // becomes a huge size_t and fails the range check below.
    const size_t i = size_t(t.node - nodes.data());
    if (i < nodes.size()) {
      slotOf[i] = slot;
      tire[i] = true;
    }
  }
  for (int corner = 0; corner < kCarWheels; ++corner) {
    const CarRenderItem* hub = model.GetWheelItem(corner);
    // A hub needs its corner's tire, since the mount it is measured from is filled only for tires
    // that are present. Its tire flag is not set here, so a hub steers with the wheel but does not
    // roll.
    if (!hub || !hub->node || !model.GetTire(corner).present) continue;
    const size_t i = size_t(hub->node - nodes.data());
    if (i < nodes.size()) slotOf[i] = corner;
  }
  parts_.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const CarModelNode& node = nodes[i];
    if (!node.mesh || !node.mesh->base || node.mesh->base->levels.GetCount() == 0) continue;
    // Without the null test, a model with no solid item would lose every node whose own item is
    // null.
    if (solid && node.item == solid) continue;
    Part& part = parts_.emplace_back();
    part.instance.lodSet = node.mesh->base;
    part.local = node.local;
    part.name = node.name.c_str();
    // The index of the node, not of the part: nodes without a mesh are skipped, so the two differ
    // and FindPart has to search.
    part.modelIndex = int(i);
    part.wheelSlot = slotOf[i];
    part.spins = tire[i];
    // Makes the pose relative to the wheel's centre, because Place multiplies it by the wheel's
    // frame, which already holds the centre. A hub at x 0.7 on a mount at x 0.8 is stored at x
    // -0.1.
    if (part.wheelSlot >= 0) part.local.SetTranslation(node.local.GetTranslation() - mounts_[part.wheelSlot]);
    part.rest = part.local;
  }
  // The glass of each window, by its material's name; a batch of another
  // name is shared by all of them.
  for (const CarWindowBatch& batch : model.GetWindowBatches()) {
    Part* part = FindPart(batch.modelIndex);
    if (!part || !batch.record) continue;
    static const char* const kSides[kWindowParts] = {"window_front", "window_rear", "window_left", "window_right"};
    // Stays -1 when no side's name is found or the material is null; RebuildSwaps then lets the
    // batch follow the worst window.
    int window = -1;
    const KCORE::Material* material = batch.record->material;
    // There is no early exit, so a name holding two of the side names goes to the later one.
    for (int w = 0; w < kWindowParts && material; ++w)
      if (std::strstr(material->name.c_str(), kSides[w])) window = w;
    part->glass.emplace_back(batch.record, window);
  }
  for (const CarModelDummy& d : model.GetDummies()) {
    const std::string name = LowerCase(d.name.c_str());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The name is already in lower case, so "LIGHT_Brake_L" passes.
    if (name.rfind("light_", 0) != 0) continue;
    Lamp& lamp = lamps_.emplace_back();
    lamp.name = name;
    lamp.at = d.rest.GetTranslation();
    // 2 is a brake lamp, 3 a reversing lamp and 1 any other, which shines as a head lamp. Brake is
    // tested first, so a name with both words becomes 2.
    lamp.kind = name.find("brake") != std::string::npos ? 2 : (name.find("reverse") != std::string::npos ? 3 : 1);
  }
  // Two lights at most a lamp, reserved once: the lights handed out keep
  // their addresses.
  lampLights_.reserve(lamps_.size() * 2);
  // One entry per lamp in the same order, so that Capture can write by lamp index.
  frame_.lampsShining.assign(lamps_.size(), 0);
  // The body paint of every part, at every level of detail: the skin
  // replaces its colour texture.
  for (Part& part : parts_) {
    const KVISUAL::LodSet* set = part.instance.lodSet;
    for (int level = 0; set && level < int(set->levels.GetCount()); ++level)
      if (const KVISUAL::MeshPart* mesh = set->GetLevel(level))
        for (const KCORE::ModelPartParams* record : mesh->records)
          if (record && record->material && std::strstr(record->material->name.c_str(), "car_body"))
            part.paint.emplace_back(record, nullptr);
  }
  // Every part draws with a palette: the shaders' bone registers keep
  // whatever the last draw wrote.
  for (Part& part : parts_) {
    // The first value tells body parts (1) from wheel parts (0). The rest pose fills floats 4 to
    // 19 and its inverse 20 to 35.
    part.deform[0] = part.wheelSlot < 0 ? 1.0f : 0.0f;
    part.deform[1] = float(model.GetCarIndex());
    Matrix4 back;
    Matrix4::InverseAffine(back, part.rest);
    std::memcpy(part.deform + 4, part.rest.m, sizeof part.rest.m);
    std::memcpy(part.deform + 20, back.m, sizeof back.m);
    part.palette.count = kDeformRegisters;
    // The palette points into the part itself, so it is set only after the list has stopped
    // growing; a moved part would leave it pointing at its old place.
    part.palette.data = part.deform;
    part.instance.posePalette = &part.palette;
  }
  // Gives every part a valid placement before the first frame: body at the origin and wheels on
  // their mounts.
  Place(Matrix4(), nullptr);
}

// Null for an index without a part. The pointer holds until the next Clear.
CarVisual::Part* CarVisual::FindPart(int modelIndex) {
  for (Part& part : parts_)
    if (part.modelIndex == modelIndex) return &part;
  return nullptr;
}

// The flag lasts only until damage is applied: ApplyDamage rewrites it for wheel parts and for
// parts that share a panel's name.
bool CarVisual::SetPartHidden(int modelIndex, bool hidden) {
  Part* part = FindPart(modelIndex);
  if (!part) return false;
  part->hidden = hidden;
  return true;
}

// An index without a part also reads as not hidden.
bool CarVisual::IsPartHidden(int modelIndex) const {
  for (const Part& part : parts_)
    if (part.modelIndex == modelIndex) return part.hidden;
  return false;
}

// Wheel parts are refused because their pose is relative to the wheel's centre; a car-space matrix
// would add the mount a second time. While a part is free, Place draws its other matrix, so the
// new pose does not show.
bool CarVisual::PosePart(int modelIndex, const Matrix4& carSpace) {
  Part* part = FindPart(modelIndex);
  if (!part || part->wheelSlot >= 0) return false;
  part->local = carSpace;
  return true;
}

// Restores the pose only; the hidden and free flags stay as they are.
bool CarVisual::RestPart(int modelIndex) {
  Part* part = FindPart(modelIndex);
  if (!part) return false;
  part->local = part->rest;
  return true;
}

// Copies what drawing needs into plain values, so that ApplyDamage can run later without the
// damage object. Loose pieces are turned from world into car space with the inverse of carBody, so
// Place must later use that same body matrix.
void CarVisual::CopyDamage(const CarDamageParts& damage, const Matrix4& carBody, Frame& to) {
  const std::vector<CarPanel*>& panels = damage.GetPanels();
  Matrix4 toCar;
  Matrix4::InverseAffine(toCar, carBody);
  // Sized once: later frames copy into the same names.
  to.panels.resize(panels.size());
  for (size_t i = 0; i < panels.size(); ++i) {
    const CarPanel& panel = *panels[i];
    PanelPose& pose = to.panels[i];
    pose.name = panel.GetName();
    pose.released = panel.GetState() == CarPanelState::Released;
    // Three cases result: attached, free with a body of its own, and released without a body,
    // which ApplyDamage hides.
    pose.free = pose.released && panel.bodyInWorld;
    // With no rotation, a car at x 100 and a loose panel at x 103 give x 3 here, and Place adds
    // the 100 again.
    pose.carSpace = pose.free ? panel.bodyMatrix * toCar : panel.GetCarSpaceMatrix();
  }
  // Windows past the damage object's count are treated as intact.
  for (int w = 0; w < kWindowParts; ++w) to.windowStages[w] = w < damage.GetWindowCount() ? damage.GetWindow(w).stage : 0;
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    const WheelDamage* wheel = damage.GetWheel(slot);
    const bool off = wheel && wheel->released;
    to.wheelFree[slot] = off && wheel->bodyInWorld && !wheel->hidden;
    // A wheel that is off is either free or gone, never both. The free frame below is written only
    // for a free wheel; otherwise the old value stays and Place ignores it.
    to.wheelGone[slot] = off && !to.wheelFree[slot];
    if (to.wheelFree[slot]) to.wheelFreeFrame[slot] = wheel->bodyMatrix * toCar;
  }
}

void CarVisual::ApplyDamage(const Frame& from) {
  for (const PanelPose& panel : from.panels) {
    for (Part& part : parts_) {
      // Matching is by name, so one panel can move several parts.
      if (part.name != panel.name) continue;
      part.hidden = panel.released && !panel.free;
      part.free = panel.free && part.wheelSlot < 0;
      // Both targets receive a car-space matrix; the world member too is multiplied by the body in
      // Place.
      if (part.free)
        part.world = panel.carSpace;
      else if (part.wheelSlot < 0)
        part.local = panel.carSpace;
    }
  }
  SetWindowStages(from.windowStages);
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    wheelFree_[slot] = from.wheelFree[slot];
    wheelFreeFrame_[slot] = from.wheelFreeFrame[slot];
  }
  // Runs after the panel loop, so for a wheel part the wheel's state overrides a panel of the same
  // name.
  for (Part& part : parts_)
    if (part.wheelSlot >= 0) part.hidden = from.wheelGone[part.wheelSlot];
}

void CarVisual::SetWindowStages(const int (&stages)[kWindowParts]) {
  for (int w = 0; w < kWindowParts; ++w) windowStages_[w] = stages[w];
  RebuildSwaps();
}

// Rebuilds each part's swap list from the window stages and the skin. Stage 0 keeps the glass, 1
// cracks it, and 2 or more removes it through a null material. With stages 1, 0, 2, 0 the front
// glass is cracked, the left one is gone, and a batch shared by all windows is gone too, since
// shattered outranks cracked.
void CarVisual::RebuildSwaps() {
  bool anyShattered = false;
  for (int stage : windowStages_) anyShattered = anyShattered || stage >= 2;
  bool anyCracked = false;
  for (int stage : windowStages_) anyCracked = anyCracked || stage == 1;
  for (Part& part : parts_) {
    part.swaps.clear();
    for (const auto& [record, window] : part.glass) {
      const bool gone = window < 0 ? anyShattered : windowStages_[window] >= 2;
      const bool cracked = window < 0 ? anyCracked : windowStages_[window] == 1;
      if (gone)
        part.swaps.push_back(KVISUAL::MaterialSwap{record, nullptr});
      else if (cracked && cracked_)
        if (KCORE::Material* look = CrackedGlassOf(record)) part.swaps.push_back(KVISUAL::MaterialSwap{record, look});
    }
    for (const auto& [record, material] : part.paint)
      if (material) part.swaps.push_back(KVISUAL::MaterialSwap{record, material});
    // Taken after the last push_back, because growing the vector can move its data.
    part.instance.swaps = part.swaps.empty() ? nullptr : part.swaps.data();
    part.instance.swapCount = uint32_t(part.swaps.size());
  }
}

// Makes one copy per source material, on first use, and shares it between batches. The copies sit
// behind unique_ptr, so their addresses hold while the list grows.
KCORE::Material* CarVisual::CrackedGlassOf(const KCORE::ModelPartParams* record) {
  if (!record || !record->material) return nullptr;
  for (const auto& [from, copy] : crackedGlass_)
    if (from == record->material) return copy.get();
  auto copy = std::make_unique<KCORE::Material>(*record->material);
  copy->textures[0] = cracked_;
  crackedGlass_.emplace_back(record->material, std::move(copy));
  return crackedGlass_.back().second.get();
}

void CarVisual::SetCrackedGlass(KCORE::Texture* cracked) {
  cracked_ = cracked;
  // The old swaps still point at these copies until RebuildSwaps replaces them, so the two calls
  // belong together.
  crackedGlass_.clear();
  RebuildSwaps();
}

// A null skin gives every paint batch its own material back. Otherwise batches with the same
// source material share one copy, in which only texture 0 differs.
void CarVisual::SetBodySkin(KCORE::Texture* skin) {
  skin_ = skin;
  skinned_.clear();
  for (Part& part : parts_)
    for (auto& [record, material] : part.paint) {
      material = nullptr;
      if (!skin || !record || !record->material) continue;
      const KCORE::Material* own = record->material;
      for (const auto& [from, copy] : skinned_)
        if (from == own) material = copy.get();
      if (!material) {
        auto copy = std::make_unique<KCORE::Material>(*own);
        copy->textures[0] = skin;
        // The pointer is read before the move empties the local owner; the material itself does
        // not change address.
        material = copy.get();
        skinned_.emplace_back(own, std::move(copy));
      }
    }
  RebuildSwaps();
}

// A swap takes precedence over the batch's own material. Null has two meanings: the glass is gone,
// or the part or batch was not found.
const KCORE::Material* CarVisual::GetDrawnMaterial(int modelIndex, const KCORE::ModelPartParams* record) const {
  for (const Part& part : parts_) {
    if (part.modelIndex != modelIndex) continue;
    for (const KVISUAL::MaterialSwap& swap : part.swaps)
      if (swap.record == record) return swap.material;
    const KVISUAL::LodSet* set = part.instance.lodSet;
    for (int level = 0; set && level < int(set->levels.GetCount()); ++level)
      if (const KVISUAL::MeshPart* mesh = set->GetLevel(level))
        for (const KCORE::ModelPartParams* own : mesh->records)
          if (own == record) return own->material;
  }
  return nullptr;
}

// The list covers all levels of detail and is empty when the part is unknown or has no paint.
std::vector<const KCORE::ModelPartParams*> CarVisual::GetPaintBatches(int modelIndex) const {
  std::vector<const KCORE::ModelPartParams*> records;
  for (const Part& part : parts_)
    if (part.modelIndex == modelIndex)
      for (const auto& paint : part.paint) records.push_back(paint.first);
  return records;
}

// One removed batch is enough for false. Batches shared by all windows carry -1 and do not count
// for a single window, and a window without glass batches reads as drawn.
bool CarVisual::IsWindowGlassDrawn(int window) const {
  for (const Part& part : parts_)
    for (const auto& [record, w] : part.glass) {
      if (w != window) continue;
      for (uint32_t i = 0; i < part.instance.swapCount; ++i)
        if (part.instance.swaps[i].record == record && !part.instance.swaps[i].material) return false;
    }
  return true;
}

// Applies the damage at once through a local copy, leaving frame_ untouched. The placements change
// only with the next Place.
void CarVisual::ApplyDamage(const CarDamageParts& damage, const Matrix4& carBody) {
  Frame copy;
  CopyDamage(damage, carBody, copy);
  ApplyDamage(copy);
}

const KVISUAL::ModelInstance* CarVisual::FindInstance(int modelIndex) const {
  for (const Part& part : parts_)
    if (part.modelIndex == modelIndex) return &part.instance;
  return nullptr;
}

// Products apply their left factor first: part, then wheel, then body. With null wheels, the
// attached ones sit unrolled on their mounts; otherwise the array needs an entry for every slot.
void CarVisual::Place(const Matrix4& body, const CarWheelPose* wheels) {
  Matrix4 wheelWorld[kWheelSlots];
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    Matrix4 frame;
    if (wheelFree_[slot])
      frame = wheelFreeFrame_[slot];  // came off: where it flies or lies
    else if (wheels)
      frame = wheels[slot].frame;
    else
      frame.SetTranslation(mounts_[slot]);
    wheelWorld[slot] = frame * body;
  }
  for (Part& part : parts_) {
    if (part.wheelSlot < 0) {
      part.instance.display = (part.free ? part.world : part.local) * body;
      continue;
    }
    // The tire's mesh is centred on its axle (body x): it rolls about x
    // before the steering and the wheel's centre apply.
    const Matrix4 turned =
        part.spins && wheels && !wheelFree_[part.wheelSlot]
            ? part.local * Matrix4::RotationX(wheels[part.wheelSlot].rollingAngle)
            : part.local;
    part.instance.display = turned * wheelWorld[part.wheelSlot];
  }
  PlaceLamps(body);
}

// Takes effect at the next Place. Prepare overwrites these flags with the captured ones.
void CarVisual::SetLampsShining(bool headLamps, bool brakeLights, bool reversingLights) {
  for (Lamp& lamp : lamps_) lamp.shining = lamp.kind == 1 ? headLamps : (lamp.kind == 2 ? brakeLights : reversingLights);
}

// Rebuilds the list inside the storage reserved by Build. A shining head lamp adds a glow and a
// beam, other lamps a glow alone, so the reserve of two per lamp is enough and no address moves.
void CarVisual::PlaceLamps(const Matrix4& body) {
  lampLights_.clear();
  const Vector3 heading = body.GetRow3(2).Normalized();
  for (const Lamp& lamp : lamps_) {
    if (!lamp.shining) continue;
    const Vector3 at = body.TransformPoint(lamp.at);
    KCORE::Light glow;
    glow.group = 4;  // the car light group
    glow.falloff = 1.0f;
    glow.type = 0;
    if (lamp.kind != 1) {
      // A quarter of a unit behind the lamp, as these lamps face backwards; the head lamp glow
      // goes forwards instead.
      glow.world.SetTranslation(at - heading * 0.25f);
      if (lamp.kind == 2) {
        glow.colour[0] = 3.0f, glow.colour[1] = 0.15f, glow.colour[2] = 0.08f;
        glow.radius = 1.6f;
      } else {
        glow.colour[0] = 2.0f, glow.colour[1] = 2.0f, glow.colour[2] = 1.9f;
        glow.radius = 1.4f;
      }
      lampLights_.push_back(glow);
      continue;
    }
    glow.world.SetTranslation(at + heading * 0.3f);
    glow.colour[0] = 4.0f, glow.colour[1] = 3.8f, glow.colour[2] = 3.2f;
    glow.radius = 1.4f;
    lampLights_.push_back(glow);
    // The beam: a spot cone points along its local -y.
    const Vector3 beam = (heading + Vector3(0.0f, -0.12f, 0.0f)).Normalized();
    const Vector3 x = Vector3(0, 1, 0).Cross(beam).Normalized();
    KCORE::Light spot;
    // The negated beam becomes the y axis, which makes local -y the beam's direction. The cross
    // product gives a third axis at right angles to both.
    spot.world = Matrix4::FromAxes(x, -beam, x.Cross(-beam));
    spot.world.SetTranslation(at);
    const float c = DriveLight::kHeadlightColour * 0.25f;
    spot.colour[0] = c, spot.colour[1] = c * 0.95f, spot.colour[2] = c * 0.8f;
    spot.radius = DriveLight::kHeadlightRange;
    spot.falloff = 1.0f;
    spot.cosHalfAngle = kHeadLampConeCosine;
    spot.type = 1;
    spot.group = 4;
    lampLights_.push_back(spot);
  }
}

// The pointers lead into lampLights_, which the next Place rewrites, so callers should collect
// them again each frame.
void CarVisual::AppendLampLights(std::vector<KCORE::Light*>& out) {
  if (!IsDrawn()) return;
  for (KCORE::Light& light : lampLights_) out.push_back(&light);
}

void CarVisual::Capture() {
  if (!source_) return;
  frame_.captured = true;
  frame_.drawn = source_->IsInScene() && source_->IsVisible();
  // The rest of frame_ keeps older values here; Prepare stops on the same flag and never reads
  // them.
  if (!frame_.drawn) return;
  const DriveLightSet& lights = source_->GetLights();
  for (size_t i = 0; i < lamps_.size(); ++i) {
    bool shining = false;
    for (size_t k = 0; k < lights.Size() && !shining; ++k)
      shining = lights[k].IsShining() && SameNoCase(lights[k].GetAttachTo(), lamps_[i].name);
    frame_.lampsShining[i] = shining ? 1 : 0;
  }
  const CarDamageParts* damage = source_->GetDamageParts();
  frame_.damaged = damage != nullptr;
  // Uses the same transform that is stored as the body below; with a different one, loose pieces
  // would be drawn shifted.
  if (damage) CopyDamage(*damage, source_->GetTransform(), frame_);
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    const TireModel& t = source_->GetTireModel(slot);
    CarWheelPose& wheel = frame_.wheels[slot];
    if (t.inUse) {
      wheel.frame = t.wheelFrame;
      wheel.rollingAngle = t.rollingAngle;
    } else {
      // A slot not in use still gets a valid frame at its mount, since Place reads all slots.
      wheel.frame = Matrix4();
      wheel.frame.SetTranslation(mounts_[slot]);
      wheel.rollingAngle = 0.0f;
    }
  }
  frame_.body = source_->GetTransform();
}

// Damage and lamp flags go in before Place, which reads both. If the car was not captured or is
// not drawn, poses and lights stay as they were.
void CarVisual::Prepare() {
  if (!source_) return;
  drawn_ = frame_.captured && frame_.drawn;
  if (!drawn_) return;
  if (frame_.damaged) ApplyDamage(frame_);
  for (size_t i = 0; i < lamps_.size() && i < frame_.lampsShining.size(); ++i)
    lamps_[i].shining = frame_.lampsShining[i] != 0;
  Place(frame_.body, frame_.wheels);
}

void CarVisual::LeaveVisibility() {
  if (!visibility_) return;
  // A part whose handle is 0 is in no tree (also after the set's end).
  for (Part& part : parts_)
    if (part.instance.treeHandle != 0) visibility_->RemoveInstance(&part.instance, false);
  visibility_ = nullptr;
}

// Brings the set in line with the parts: it leaves the old set on a change, on null or when the
// car is not drawn, then adds, moves or removes each part. A tree handle of 0 means not filed, so
// no part is added twice.
void CarVisual::SyncVisibility(KVISUAL::VisibilitySet* set) {
  if (set != visibility_ || !set || !IsDrawn()) LeaveVisibility();
  if (!set || !IsDrawn()) return;
  visibility_ = set;
  KVISUAL::LooseQuadTree& tree = set->GetQuadTree();
  for (Part& part : parts_) {
    // A hidden part leaves the tree but keeps its pose; it is added again once it is shown.
    if (part.hidden) {
      if (part.instance.treeHandle != 0) set->RemoveInstance(&part.instance, false);
      continue;
    }
    // The tree files an instance by its source matrix: here the placement.
    part.instance.source = &part.instance.display;
    if (part.instance.treeHandle == 0) {
      set->AddInstance(&part.instance, false);
    } else if (KVISUAL::LooseQuadTree::Entry* entry = KVISUAL::LooseQuadTree::EntryOf(&part.instance)) {
      tree.Move(entry);
    }
  }
  // The leaves' boxes follow the moved parts before the frame's walks.
  tree.Refit();
}

// Returns the sum of what the batches report for the parts that are not hidden, or 0 when the car
// is not drawn.
uint32_t CarVisual::Submit(KVISUAL::InstanceBatches& batches, KVISUAL::BatchRenderer& renderer,
                           const KCORE::Camera& camera, uint32_t passFlags) const {
  if (!IsDrawn()) return 0;
  const Vector3 eye = camera.matrix.GetTranslation();
  uint32_t added = 0;
  for (const Part& part : parts_)
    if (!part.hidden) added += batches.Submit(part.instance, renderer, passFlags, eye, camera.zoom);
  return added;
}

}  // namespace KGAME
