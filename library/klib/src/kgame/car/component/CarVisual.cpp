#include "kgame/car/component/CarVisual.h"

#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgraphics/device/Material.h"
#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/render/InstanceBatches.h"
#include "kvisual/visibility/VisibilitySet.h"

#include <algorithm>
#include <cstring>

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

CarVisual::CarVisual() = default;

CarVisual::~CarVisual() { Clear(); }

void CarVisual::RefreshWindowParts() {
  for (CarPartRecord* part : windowParts) {
    if (!part) continue;
    part->drawValues[0] = 9;
    part->drawValues[1] = part->counter > 0 ? 32 : 6;
  }
}

void CarVisual::Clear() {
  LeaveVisibility();
  parts_.clear();
  for (bool& free : wheelFree_) free = false;
  frame_.captured = false;
  for (Vector3& mount : mounts_) mount = Vector3();
}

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
    const size_t i = size_t(t.node - nodes.data());
    if (i < nodes.size()) {
      slotOf[i] = slot;
      tire[i] = true;
    }
  }
  for (int corner = 0; corner < kCarWheels; ++corner) {
    const CarRenderItem* hub = model.GetWheelItem(corner);
    if (!hub || !hub->node || !model.GetTire(corner).present) continue;
    const size_t i = size_t(hub->node - nodes.data());
    if (i < nodes.size()) slotOf[i] = corner;
  }
  parts_.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const CarModelNode& node = nodes[i];
    if (!node.mesh || !node.mesh->base || node.mesh->base->levels.GetCount() == 0) continue;
    if (solid && node.item == solid) continue;
    Part& part = parts_.emplace_back();
    part.instance.lodSet = node.mesh->base;
    part.local = node.local;
    part.name = node.name.c_str();
    part.modelIndex = int(i);
    part.wheelSlot = slotOf[i];
    part.spins = tire[i];
    if (part.wheelSlot >= 0) part.local.SetTranslation(node.local.GetTranslation() - mounts_[part.wheelSlot]);
    part.rest = part.local;
  }
  // The glass of each window, by its material's name; a batch of another
  // name is shared by all of them.
  for (const CarWindowBatch& batch : model.GetWindowBatches()) {
    Part* part = FindPart(batch.modelIndex);
    if (!part || !batch.record) continue;
    static const char* const kSides[kWindowParts] = {"window_front", "window_rear", "window_left", "window_right"};
    int window = -1;
    const KCORE::Material* material = batch.record->material;
    for (int w = 0; w < kWindowParts && material; ++w)
      if (std::strstr(material->name.c_str(), kSides[w])) window = w;
    part->glass.emplace_back(batch.record, window);
  }
  // Every part draws with a palette, a count of 0 while undented: the
  // shaders' bone registers keep whatever the last draw wrote.
  SetDents(nullptr, 0);
  Place(Matrix4(), nullptr);
}

CarVisual::Part* CarVisual::FindPart(int modelIndex) {
  for (Part& part : parts_)
    if (part.modelIndex == modelIndex) return &part;
  return nullptr;
}

bool CarVisual::SetPartHidden(int modelIndex, bool hidden) {
  Part* part = FindPart(modelIndex);
  if (!part) return false;
  part->hidden = hidden;
  return true;
}

bool CarVisual::IsPartHidden(int modelIndex) const {
  for (const Part& part : parts_)
    if (part.modelIndex == modelIndex) return part.hidden;
  return false;
}

bool CarVisual::PosePart(int modelIndex, const Matrix4& carSpace) {
  Part* part = FindPart(modelIndex);
  if (!part || part->wheelSlot >= 0) return false;
  part->local = carSpace;
  return true;
}

bool CarVisual::RestPart(int modelIndex) {
  Part* part = FindPart(modelIndex);
  if (!part) return false;
  part->local = part->rest;
  return true;
}

void CarVisual::SetDents(const CarDent* dents, int count) {
  if (!dents || count < 0) count = 0;
  dentCount_ = count < kMaxDents ? count : kMaxDents;
  for (Part& part : parts_) {
    part.dents.assign(4, 0.0f);
    int kept = 0;
    if (part.wheelSlot < 0) {
      // The mesh's own space: a dent follows the part as it sits on the
      // body at rest (a swung panel keeps the dents it took in place).
      Matrix4 toMesh;
      Matrix4::InverseAffine(toMesh, part.rest);
      const KVISUAL::LodSet* set = part.instance.lodSet;
      for (int d = 0; d < dentCount_; ++d) {
        const CarDent& dent = dents[d];
        if (!(dent.radius > 0.0f)) continue;
        const Vector3 centre = toMesh.TransformPoint(dent.centre);
        // Dents that cannot reach the part's box are left out.
        if (set) {
          const Vector3 nearest(std::min(std::max(centre.x, set->min.x), set->max.x),
                                std::min(std::max(centre.y, set->min.y), set->max.y),
                                std::min(std::max(centre.z, set->min.z), set->max.z));
          if ((nearest - centre).LengthSquared() >= dent.radius * dent.radius) continue;
        }
        const Vector3 offset = toMesh.TransformVector(dent.offset);
        part.dents.insert(part.dents.end(), {centre.x, centre.y, centre.z, dent.radius, offset.x, offset.y, offset.z, 0.0f});
        ++kept;
      }
    }
    part.dents[0] = float(kept);
    part.palette.count = uint32_t(part.dents.size() / 4);
    part.palette.data = part.dents.data();
    part.instance.posePalette = &part.palette;
  }
}

void CarVisual::CopyDamage(const CarDamageParts& damage, const Matrix4& carBody, Frame& to) {
  const std::vector<CarPanel*>& panels = damage.GetPanels();
  Matrix4 toCar;
  Matrix4::InverseAffine(toCar, carBody);
  // Sized once: later frames copy into the same names and dents.
  to.panels.resize(panels.size());
  for (size_t i = 0; i < panels.size(); ++i) {
    const CarPanel& panel = *panels[i];
    PanelPose& pose = to.panels[i];
    pose.name = panel.GetName();
    pose.released = panel.GetState() == CarPanelState::Released;
    pose.free = pose.released && panel.bodyInWorld;
    pose.carSpace = pose.free ? panel.bodyMatrix * toCar : panel.GetCarSpaceMatrix();
  }
  to.dents.resize(kMaxDents);
  to.dentCount = damage.GetDents(to.dents.data(), kMaxDents);
  for (int w = 0; w < kWindowParts; ++w) to.windowStages[w] = w < damage.GetWindowCount() ? damage.GetWindow(w).stage : 0;
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    const WheelDamage* wheel = damage.GetWheel(slot);
    const bool off = wheel && wheel->released;
    to.wheelFree[slot] = off && wheel->bodyInWorld && !wheel->hidden;
    to.wheelGone[slot] = off && !to.wheelFree[slot];
    if (to.wheelFree[slot]) to.wheelFreeFrame[slot] = wheel->bodyMatrix * toCar;
  }
}

void CarVisual::ApplyDamage(const Frame& from) {
  for (const PanelPose& panel : from.panels) {
    for (Part& part : parts_) {
      if (part.name != panel.name) continue;
      part.hidden = panel.released && !panel.free;
      part.free = panel.free && part.wheelSlot < 0;
      if (part.free)
        part.world = panel.carSpace;
      else if (part.wheelSlot < 0)
        part.local = panel.carSpace;
    }
  }
  SetDents(from.dents.data(), from.dentCount);
  SetWindowStages(from.windowStages);
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    wheelFree_[slot] = from.wheelFree[slot];
    wheelFreeFrame_[slot] = from.wheelFreeFrame[slot];
  }
  for (Part& part : parts_)
    if (part.wheelSlot >= 0) part.hidden = from.wheelGone[part.wheelSlot];
}

void CarVisual::SetWindowStages(const int (&stages)[kWindowParts]) {
  bool anyShattered = false;
  for (int stage : stages) anyShattered = anyShattered || stage >= 2;
  for (Part& part : parts_) {
    part.swaps.clear();
    for (const auto& [record, window] : part.glass) {
      const bool gone = window < 0 ? anyShattered : stages[window] >= 2;
      if (gone) part.swaps.push_back(KVISUAL::MaterialSwap{record, nullptr});
    }
    part.instance.swaps = part.swaps.empty() ? nullptr : part.swaps.data();
    part.instance.swapCount = uint32_t(part.swaps.size());
  }
}

bool CarVisual::IsWindowGlassDrawn(int window) const {
  for (const Part& part : parts_)
    for (const auto& [record, w] : part.glass) {
      if (w != window) continue;
      for (uint32_t i = 0; i < part.instance.swapCount; ++i)
        if (part.instance.swaps[i].record == record && !part.instance.swaps[i].material) return false;
    }
  return true;
}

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
}

void CarVisual::Capture() {
  if (!source_) return;
  frame_.captured = true;
  frame_.drawn = source_->IsInScene() && source_->IsVisible();
  if (!frame_.drawn) return;
  const CarDamageParts* damage = source_->GetDamageParts();
  frame_.damaged = damage != nullptr;
  if (damage) CopyDamage(*damage, source_->GetTransform(), frame_);
  for (int slot = 0; slot < kWheelSlots; ++slot) {
    const TireModel& t = source_->GetTireModel(slot);
    CarWheelPose& wheel = frame_.wheels[slot];
    if (t.inUse) {
      wheel.frame = t.wheelFrame;
      wheel.rollingAngle = t.rollingAngle;
    } else {
      wheel.frame = Matrix4();
      wheel.frame.SetTranslation(mounts_[slot]);
      wheel.rollingAngle = 0.0f;
    }
  }
  frame_.body = source_->GetTransform();
}

void CarVisual::Prepare() {
  if (!source_) return;
  drawn_ = frame_.captured && frame_.drawn;
  if (!drawn_) return;
  if (frame_.damaged) ApplyDamage(frame_);
  Place(frame_.body, frame_.wheels);
}

void CarVisual::LeaveVisibility() {
  if (!visibility_) return;
  // A part whose handle is 0 is in no tree (also after the set's end).
  for (Part& part : parts_)
    if (part.instance.treeHandle != 0) visibility_->RemoveInstance(&part.instance, false);
  visibility_ = nullptr;
}

void CarVisual::SyncVisibility(KVISUAL::VisibilitySet* set) {
  if (set != visibility_ || !set || !IsDrawn()) LeaveVisibility();
  if (!set || !IsDrawn()) return;
  visibility_ = set;
  KVISUAL::LooseQuadTree& tree = set->GetQuadTree();
  for (Part& part : parts_) {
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
