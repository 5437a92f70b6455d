// The car's damage each tick: contacts in, wall bounce, dents, the points
// riding on them, panels and wheels.

#include <algorithm>
#include <cmath>

#include "kcollide/deform/SoftBodyDeformable.h"
#include "kcollide/math/KcMath.h"
#include "kcollide/narrow/Contact.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/VehicleRecord.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/scene/ModelRecords.h"

namespace KGAME {

namespace {

using KCORE::Vector3;

// How far a dent's collision request pushes per unit of strength (m s / m).
constexpr float kCarDamageDentScale = 0.01f;
// The contacts of a tick the car keeps (the frame list takes 192).
constexpr size_t kCarDamageMaxContacts = 192;

uint64_t CarDamageMix(uint64_t h, const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

CarDamageParts::CarDamageParts() {
  scales_.Load();
  for (int s = 0; s < kWheelSlots; ++s) {
    wheelBodies_[s].mirrors[0] = &wheels_[s].bodyMatrix;
    SetWheelMassAndRadius(s, 10.0f, 0.32f);
  }
}

void CarDamageParts::SetWorld(KC::World* world) {
  if (world == car_.world) return;
  TakeBodiesOut();
  car_.world = world;
}

void CarDamageParts::TakeBodiesOut() {
  for (CarPanel* p : panels_) p->LeaveWorld();
  for (int s = 0; s < kWheelSlots; ++s) {
    if (!wheelBodies_[s].InWorld()) continue;
    wheelBodies_[s].Leave();
    wheels_[s].bodyInWorld = false;
  }
}

void CarDamageParts::LeaveWorld() {
  TakeBodiesOut();
  // What is still on the car goes with it, bodiless: nothing of it stays
  // drawn or can come off into the world until the repair brings it back.
  for (CarPanel* p : panels_) p->Hide();
  for (int s = 0; s < kWheelSlots; ++s)
    if (wheelUsed_[s]) wheels_[s].Drop();
}

void CarDamageParts::SetWheelMassAndRadius(int slot, float mass, float radius) {
  if (slot < 0 || slot >= kWheelSlots) return;
  if (!std::isfinite(mass) || !(mass > 0.0f) || !std::isfinite(radius) || !(radius > 0.0f)) return;
  PartBody& b = wheelBodies_[slot];
  const float box[6] = {0.0f, 0.0f, 0.0f, 0.1f, radius, radius};
  b.SetBox(box);
  b.SetMass(mass);
  const float r2 = radius * radius;
  b.SetUnitInertia(Vector3(0.625f * r2, r2 / 3.0f + 0.0033333336f, r2 / 3.0f + 0.0033333336f));
}

CarDamageParts::~CarDamageParts() { DetachDeform(); }

void CarDamageParts::SetupWheels(const CarModel& model, uint32_t raceSeed, int carId) {
  wreckMode_ = false;
  for (int s = 0; s < kWheelSlots; ++s) {
    wheelBodies_[s].Leave();
    wheels_[s] = WheelDamage(s);
    const CarTireModel& tire = model.GetTire(s);
    wheelUsed_[s] = tire.present;
    if (!tire.present) continue;
    wheels_[s].SetRestAnchor(tire.mount);
    wheels_[s].SetSeed(raceSeed, carId);
    wheels_[s].RandomizeBend();
    ApplyTireDamageSettings(s);
  }
  for (int s = 0; s < kWheelSlots; ++s) wheels_[s].axlePartnerSlot = wheelUsed_[s ^ 1] ? (s ^ 1) : -1;
}

void CarDamageParts::EnterWreckMode() {
  if (wreckMode_) return;  // the thresholds kept are the normal ones
  wreckMode_ = true;
  for (int s = 0; s < kWheelSlots; ++s) {
    if (!wheelUsed_[s]) continue;
    normalThresholds_[s] = wheels_[s].GetThresholds();
    normalReleasedRadiusScale_[s] = releasedRadiusScale_[s];
    ApplyTireDamageSettings(s, "TireDamageSettingsWreckMode");
  }
}

void CarDamageParts::ApplyTireDamageSettings(int slot, const char* tableName) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || description_.IsEmpty()) return;
  // Slots 0, 1, 4, 5, 8 and 9 are front wheels.
  const bool front = (slot & 2) == 0;
  const KCORE::PropertyPath table = description_ + KCORE::PropertyPath(tableName);
  auto key = [&](const char* name) {
    return table + KCORE::PropertyPath((std::string(front ? "Front" : "Back") + name).c_str());
  };
  auto readFloat = [&](const char* name, float fallback) {
    const float* v = pool->GetValuePtr<float>(key(name));
    return v ? *v : fallback;
  };
  const float* released = pool->GetValuePtr<float>(table + KCORE::PropertyPath("ReleasedRadiusScale"));
  const KCORE::Vector2* wobble = pool->GetValuePtr<KCORE::Vector2>(key("WobbleMinMax"));
  if (!wobble && !released) return;  // no table of its own: the wheel keeps what it has
  // One value for both axles; a table without it gives the record's
  // default. A scale that is not a positive number would leave the probe of
  // a fallen wheel no length (or an undefined one).
  releasedRadiusScale_[slot] =
      released && std::isfinite(*released) && *released > 0.0f ? *released : kDefaultReleasedRadiusScale;
  if (!wobble) return;
  if (const Vector3* scaling = pool->GetValuePtr<Vector3>(key("DeformScaling"))) {
    if (std::isfinite(scaling->x) && std::isfinite(scaling->y) && std::isfinite(scaling->z))
      wheels_[slot].deformationScale = *scaling;
  }
  std::string why;
  if (!wheels_[slot].SetDamageSettings(*wobble, readFloat("BendPoint", 0.5f), readFloat("StopPoint", 0.75f),
                                       readFloat("ReleasePoint", 1.0f), readFloat("DmgModelPoint", 0.75f), &why))
    KCORE::DebugOut("Car %s: tire damage settings refused: %s\n", description_.ToString().c_str(), why.c_str());
}

bool CarDamageParts::AttachDeform(SoftBodyDeformManager* manager, uint32_t slot, const CarModel& model,
                                  const KC::Body& carBody) {
  DetachDeform();
  const CarDeformData& data = model.GetDeformData();
  if (!manager || data.nodes.empty() || data.nodes.size() > 0xFFFF || data.altitudeConstraints.empty()) return false;
  const size_t spheres = std::min<size_t>(data.collisionPositions.size(), 0xFFFF);
  shadow_.mass = carBody.mass > 0.0f ? carBody.mass : 1000.0f;
  shadow_.SetTransform(carBody.GetTransform());
  deformCar_ = DeformCar();
  deformCar_.body = &shadow_;
  deformCar_.slot = slot;
  deformCar_.modelId = 0;
  deformCar_.nodes = data.nodes.data();
  deformCar_.nodeCount = static_cast<uint16_t>(data.nodes.size());
  deformCar_.collisionPositions = data.collisionPositions.data();
  deformCar_.collisionCount = static_cast<uint16_t>(spheres);
  deformCar_.distanceIndices = data.distanceConstraints.data();
  deformCar_.distanceIndexCount = static_cast<uint16_t>(std::min<size_t>(data.distanceConstraints.size(), 0xFFFF));
  deformCar_.altitudeIndices = data.altitudeConstraints.data();
  deformCar_.altitudeIndexCount = static_cast<uint16_t>(std::min<size_t>(data.altitudeConstraints.size(), 0xFFFC));
  deformCar_.collisionRadius = data.collisionRadius;
  deformCar_.deformationName = description_.IsEmpty() ? std::string() : description_.ToString().c_str();
  // The model's proxy boxes are its stiffness groups, turned from the
  // record's frame into the nodes' (relative to the model origin).
  std::vector<float> boxes;
  std::vector<const char*> names;
  if (const KCORE::VehicleRecord* record = model.GetRecord()) {
    const KCORE::Matrix4 toNodes = KCORE::Matrix4::Translation(-model.GetOrigin());
    boxes.resize(6 * size_t{record->proxies.count});
    for (uint32_t i = 0; i < record->proxies.count; ++i) {
      const auto& proxy = KVISUAL::ElementAt<KCORE::VehicleBoxRecord>(record->proxies, i);
      KC::TransformMinMaxBox(&boxes[6 * i], toNodes, proxy.min, proxy.max);
      names.push_back(KVISUAL::TextOf(proxy.name));
    }
  }
  // Every panel's vertices follow the body through a run of matrices of
  // their own, which the manager numbers and the panel keeps as it comes
  // off. Cars of one model file share the vertices.
  deformPanels_.assign(panels_.size(), DeformPanel());
  for (size_t i = 0; i < panels_.size(); ++i) {
    DeformPanel& panel = deformPanels_[i];
    panel.owner = panels_[i];
    for (const CarPanelModel& source : model.GetPanels()) {
      const CarModelNode* node = source.item ? source.item->node : nullptr;
      if (!node || !node->mesh || !node->mesh->base || panels_[i]->GetName() != node->name.c_str()) continue;
      const KVISUAL::LodSet& set = *node->mesh->base;
      for (int level = 0; level < int(set.levels.GetCount()); ++level)
        if (const KVISUAL::MeshPart* mesh = set.GetLevel(level))
          for (const KCORE::ModelPartParams* record : mesh->records)
            if (record && record->vertexBuffer && record->vertexStride == 16 && record->vertexCount)
              panel.ranges.push_back({nullptr, record->vertexCount, record->vertexBuffer,
                                      (record->baseVertexIndex + record->minVertexIndex) * record->vertexStride});
      break;
    }
    panel.deformable = !panel.ranges.empty();
    deformCar_.panels.push_back(&panel);
  }
  deformCar_.modelId = model.GetModelId();
  DeformGroupSetup setup;
  setup.boxes = boxes.data();
  setup.names = names.data();
  setup.count = static_cast<uint32_t>(names.size());
  if (!manager->RegisterCar(deformCar_, &setup) || !deformCar_.deformable) {
    delete shadow_.shape;
    shadow_.shape = nullptr;
    deformCar_ = DeformCar();
    return false;
  }
  deform_ = manager;
  Deformable* d = deformCar_.deformable;
  car_.deformable = d;
  {
    KCORE::ScopedLock lock(d->GetLock());
    d->BuildRestFrames();
  }
  takenSerial_ = d->GetTakenSerial();
  AttachPoints();
  return true;
}

void CarDamageParts::AttachPoints() {
  std::vector<Vector3*> points;
  for (CarPanel* p : panels_) {
    for (int j = 0; j < p->GetJointCount(); ++j)
      if (Vector3* a = p->GetJointAnchor(j)) points.push_back(a);
    points.push_back(p->GetCentrePoint());
    if (auto* pipe = dynamic_cast<CarExhaustPipe*>(p)) {
      points.push_back(pipe->GetDummyPosition());
      points.push_back(pipe->GetBrokenDummyPosition());
    }
  }
  for (int s = 0; s < kWheelSlots; ++s)
    if (wheelUsed_[s]) points.push_back(&wheels_[s].anchor);
  for (Lamp& lamp : lamps_) {
    lamp.anchor = lamp.rest.GetTranslation();
    points.push_back(&lamp.anchor);
  }
  for (int w = 0; w < windowCount_; ++w) {
    windows_[w].moving[0] = windows_[w].anchors[0];
    windows_[w].moving[1] = windows_[w].anchors[1];
    points.push_back(&windows_[w].moving[0]);
    points.push_back(&windows_[w].moving[1]);
  }
  // The panels were rebuilt: the old points may be gone.
  attachments_.Reserve(static_cast<uint32_t>(points.size()));
  restNodes_.clear();
  const Deformable* d = deformCar_.deformable;
  if (!d) return;
  for (const KC::Vector4& n : d->GetSoftBody()->restPositions) restNodes_.push_back(n.XYZ());
  if (restNodes_.empty()) return;
  dentOffsets_.assign(restNodes_.size(), Vector3());
  nodeReach_.assign(restNodes_.size(), 0.0f);
  for (size_t i = 0; i < restNodes_.size(); ++i) {
    float nearest = 1e30f;
    for (size_t k = 0; k < restNodes_.size(); ++k)
      if (k != i) nearest = std::min(nearest, (restNodes_[k] - restNodes_[i]).LengthSquared());
    nodeReach_[i] = nearest < 1e30f ? std::sqrt(nearest) : 0.5f;
  }
  const DeformAttachments::ConstraintFinder find = DeformAttachments::FinderOf(*d->GetSoftBody());
  for (Vector3* point : points) attachments_.Add(point, find);
  deformCar_.deformable->attachments = &attachments_;
}

void CarDamageParts::FollowDents(const std::vector<Vector3>& nodes, const std::vector<KCORE::Matrix4>& transforms) {
  if (nodes.size() != restNodes_.size() || nodes.empty()) return;
  // The dents drawn are the nodes' moves; the points riding on the body
  // move with the frames the same nodes span.
  dentOffsets_.resize(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) dentOffsets_[i] = nodes[i] - restNodes_[i];
  attachments_.Update(transforms.data(), static_cast<uint32_t>(transforms.size()));
}

void CarDamageParts::DetachDeform() {
  if (deform_ && deformCar_.deformable) deform_->UnregisterCar(deformCar_);
  car_.deformable = nullptr;
  // The shadow's collision spheres were the soft body's to make and ours to free.
  delete shadow_.shape;
  shadow_.shape = nullptr;
  attachments_.Restore();
  attachments_.Reserve(0);
  restNodes_.clear();
  dentOffsets_.clear();
  nodeReach_.clear();
  deformCar_ = DeformCar();
  deformPanels_.clear();
  deform_ = nullptr;
  settle_ = 0;
}

void CarDamageParts::AddContact(const KC::Body& self, const KC::Body* other, const KC::Contact& contact,
                                int otherCar) {
  if (contacts_.size() >= kCarDamageMaxContacts) return;
  const KCORE::Matrix4 t = self.GetTransform();
  Vector3 n = contact.normal;
  // A pair's normal pushes one of the two: turn it to push this car.
  if (other && (self.GetPosition() - other->GetPosition()).Dot(n) < 0.0f) n = -n;
  const Vector3 mine = self.PointVelocity(contact.position);
  const Vector3 theirs = other ? other->PointVelocity(contact.position) : Vector3();
  const float approach = -(mine - theirs).Dot(n);
  const float m1 = self.mass > 0.0f ? self.mass : 1000.0f;
  const float m2 = other ? other->mass : 0.0f;
  const float reduced = m2 > 0.0f ? m1 * m2 / (m1 + m2) : m1;
  VisualContact v;
  v.point = KC::InverseRotateVector(t, contact.position - self.GetPosition()) + modelOffset_;
  v.normal = KC::InverseRotateVector(t, n);
  v.impulse = approach > 0.0f ? approach * reduced : 0.0f;
  v.hasOther = other != nullptr;
  v.otherFlags = other ? other->collisionCategory : 0u;
  contacts_.push_back(v);
  if (otherCar >= 0 && approach > 0.0f) {
    auto same = std::find_if(hits_.begin(), hits_.end(), [otherCar](const CarDamageHit& h) { return h.otherCar == otherCar; });
    if (same == hits_.end()) same = hits_.insert(hits_.end(), CarDamageHit{otherCar, Vector3(), 0.0f});
    if (approach > same->approach) {
      same->approach = approach;
      same->velocity = -v.normal * approach;
    }
  }
  if (!other && approach > meetingApproach_) {
    meetingApproach_ = approach;
    meetingVelocity_ = self.motion.linearVelocity;
  }
  if (otherCar < 0 && approach > 0.0f) {
    // A body that cannot move counts as the static world.
    const bool loose = other && other->mass > 0.0f && other->motion.inverseMass > 0.0f;
    float& hardest = loose ? dynamicApproach_ : staticApproach_;
    if (approach > hardest) {
      hardest = approach;
      (loose ? objectHits_.dynamicObject : objectHits_.staticObject) = -v.normal * approach;
    }
  }

  CollisionHelperContact w;
  w.point = v.point - modelOffset_;
  w.normal = v.normal;
  w.offset = w.point;
  wallContacts_.push_back(w);
  CollisionHelperOther o;
  if (other) {
    o.active = (other->stateFlags & KC::kStateActive) != 0;
    o.mass = other->mass;
  }
  wallOthers_.resize(wallContacts_.size());
  wallOthers_.back() = o;
  wallHasOther_.resize(wallContacts_.size());
  wallHasOther_.back() = other != nullptr;
}

void CarDamageParts::StepWallHelper(KC::Body& body) {
  if (wallContacts_.empty()) return;
  for (size_t i = 0; i < wallContacts_.size(); ++i) wallContacts_[i].other = wallHasOther_[i] ? &wallOthers_[i] : nullptr;
  CollisionHelperBody b;
  b.linearVelocity = body.motion.linearVelocity;
  b.angularVelocity = body.motion.angularVelocity;
  b.rotation = body.GetTransform();
  wall_.Init();  // the tick's list starts afresh
  wall_.Step(wallContacts_.data(), static_cast<uint32_t>(wallContacts_.size()), b);
  wall_.ApplyCorrection(b);
  body.motion.linearVelocity = b.linearVelocity;
  body.motion.angularVelocity = b.angularVelocity;
  if (b.moved) {
    KCORE::Matrix4 m = b.rotation;
    m.SetRow3(3, body.GetPosition());
    body.SetTransform(m);
    body.stateFlags |= KC::kStateMoved;
  }
}

void CarDamageParts::AddShockwave(const Vector3& push) {
  if (!std::isfinite(push.x) || !std::isfinite(push.y) || !std::isfinite(push.z)) return;
  if (push.LengthSquared() > pendingShockwave_.LengthSquared()) pendingShockwave_ = push;
}

CarDamageTickResult CarDamageParts::Step(const KC::Body& body, float dt) {
  CarDamageTickResult result;
  car_.matrix = body.GetTransform();
  car_.body = &body;
  // The side facing the blast took it: the report's velocity points there.
  if (pendingShockwave_.LengthSquared() > 0.0f) {
    objectHits_.shockwave = -KC::InverseRotateVector(car_.matrix, pendingShockwave_);
    pendingShockwave_ = Vector3();
  }
  car_.linearVelocity = body.motion.linearVelocity;
  car_.angularVelocity = body.motion.angularVelocity;

  // The dents taken at the last hand-over move the points riding on them.
  Deformable* d = deformCar_.deformable;
  if (d && d->GetTakenSerial() != takenSerial_) {
    takenSerial_ = d->GetTakenSerial();
    FollowDents(d->GetTakenNodes(), d->GetTakenTransforms());
  }

  // Contacts become dents and panel hits.
  visual_.MergeContacts(contacts_.data(), static_cast<int>(contacts_.size()));
  VisualFrameInput in;
  in.peakSpeed = body.motion.linearVelocity.Length();
  in.inverseMass = body.mass > 0.0f ? 1.0f / body.mass : 0.0f;
  in.visualScale = visualScale_;
  in.boostProtects = boostProtects_;
  visual_.EndFrame(in, scales_, frameOut_);
  if (d) {
    // An accepted edit of the car's deformation tables reaches the body
    // through the runner, in order with the dents.
    DeformRequest reload;
    if (d->TakeTableEdit(&reload)) deform_->PostRequests(&reload, 1);
    shadow_.SetTransform(body.GetTransform());
    shadow_.motion.linearVelocity = body.motion.linearVelocity;
    shadow_.motion.angularVelocity = body.motion.angularVelocity;
    DeformRequest requests[8];
    uint32_t n = 0;
    for (const DeformCommand& c : frameOut_.commands) {
      if (c.kind < 2 || c.kind > 4 || n >= 7) continue;
      DeformRequest& r = requests[n++];
      r.target = d;
      r.vectorA = Vector4(c.direction.x, c.direction.y, c.direction.z, 0.0f);
      r.vectorB = Vector4(c.position.x, c.position.y, c.position.z, 0.0f);
      if (c.kind == 2) {
        // The static world: the nodes leading into it over the next step
        // are swept against it and pushed back, the reach from the strength.
        r.type = kDeformStaticImpact;
        if (meetingApproach_ > 0.0f) shadow_.motion.linearVelocity = meetingVelocity_;
        r.vectorC = Vector4(dt, dt, c.strength, 1.0f);
      } else {
        r.type = c.kind == 4 ? kDeformCarImpact : kDeformDynamicImpact;
        r.vectorC = Vector4(c.strength, 0.0f, kCarDamageDentScale, 0.0f);
      }
    }
    if (n) {
      settle_ = kSettleTicks;
      dentsPosted_ += n;
      result.dents = static_cast<int>(n);
    }
    if (settle_ > 0) {
      --settle_;
      DeformRequest& r = requests[n++];
      r.type = kDeformSimulate;
      r.target = d;
      r.vectorC = Vector4(dt, 0.0f, 0.0f, 1.0f);
    } else if (d->HasDetachedPanel()) {
      // A panel that came off takes its run of matrices along once more
      // (the simulation does it too while the body settles).
      DeformRequest& r = requests[n++];
      r.type = kDeformUpdateRemap;
      r.target = d;
    }
    if (n && !deform_->PostRequests(requests, n)) settle_ = 0;
  }

  // Panels: the hits near them, then their swing.
  impacts_.clear();
  if (frameOut_.hitPanels)
    for (int i = 0; i < frameOut_.hitCount; ++i) impacts_.push_back({frameOut_.hits[i].point, frameOut_.hits[i].strength});
  for (CarPanel* p : panels_) {
    const bool was = p->GetState() == CarPanelState::Released;
    p->OnImpacts(impacts_.data(), static_cast<int>(impacts_.size()));
    p->Update(dt);
    p->UpdateEffectTransform();
    if (!was && p->GetState() == CarPanelState::Released) ++result.panelsReleased;
  }
  // Parts that came off are bodies of the world: their nodes follow them
  // tick by tick (the hash and the visual see the same place whatever the
  // frames), and each meets its own car once clear of it.
  for (CarPanel* p : panels_) p->FollowBody();
  for (int s = 0; s < kWheelSlots; ++s)
    if (wheelBodies_[s].InWorld() && !wheelBodies_[s].Follow()) wheels_[s].bodyInWorld = false;

  // Windows crack and shatter as the dents move their anchors.
  windowEvents_.clear();
  UpdateWindows(windows_, windowCount_, windowEvents_);
  result.windowEvents = static_cast<int>(windowEvents_.size());

  // Lamps moved by the dents break.
  lampEvents_.clear();
  for (Lamp& lamp : lamps_) {
    if (!lamp.intact || (lamp.anchor - lamp.rest.GetTranslation()).LengthSquared() <= 0.0009f) continue;
    lamp.intact = false;
    static const KCORE::Vector4 kLampColours[3] = {
        {1.0f, 0.95f, 0.8f, 1.0f}, {1.0f, 0.05f, 0.02f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    KCORE::Matrix4 at = lamp.rest;
    at.SetTranslation(lamp.anchor);
    lampEvents_.push_back(LampEvent{lamp.anchor, at * car_.matrix, kLampColours[lamp.kind - 1], lamp.kind});
  }
  result.lampsBroken = static_cast<int>(lampEvents_.size());

  // Wheels follow their anchors; past the release point one comes off.
  WheelCarMotion motion{car_.matrix, car_.linearVelocity, car_.angularVelocity};
  for (int s = 0; s < kWheelSlots; ++s) {
    if (!wheelUsed_[s] || wheels_[s].released) continue;
    const WheelDamage* partner = wheels_[s].axlePartnerSlot >= 0 ? &wheels_[wheels_[s].axlePartnerSlot] : nullptr;
    // At its mount: a wheel that comes off leaves from where it was.
    WheelDamage& w = wheels_[s];
    w.UpdateVisual(partner, 0.0f, KCORE::Matrix4::Translation(w.restAnchor), motion, 0.0f);
    if (!w.released) continue;
    result.wheelsOff |= 1u << s;
    wheelBodies_[s].Enter(car_.world, w.bodyMatrix, w.bodyLinearVelocity, w.bodyAngularVelocity, &body);
  }
  return result;
}

void CarDamageParts::RepairTick() {
  for (int s = 0; s < kWheelSlots; ++s) {
    if (!wheelUsed_[s]) continue;
    wheels_[s].Repair();
    wheelBodies_[s].Leave();
    if (wreckMode_) {
      wheels_[s].SetThresholds(normalThresholds_[s]);
      releasedRadiusScale_[s] = normalReleasedRadiusScale_[s];
    }
  }
  wreckMode_ = false;
  if (deform_ && deformCar_.deformable) {
    deform_->PostReset(deformCar_.deformable);
    settle_ = 1;
  }
  visual_ = CarVisualDamage();
  RepairWindows();
  // The mended body shows no dents before the reset's hand-over.
  for (Vector3& offset : dentOffsets_) offset = Vector3();
}

int CarDamageParts::GetDents(CarDent* out, int max) const {
  constexpr float kShownSquared = 0.005f * 0.005f;
  std::vector<size_t> order;
  for (size_t i = 0; i < dentOffsets_.size() && i < restNodes_.size(); ++i)
    if (dentOffsets_[i].LengthSquared() > kShownSquared) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return dentOffsets_[a].LengthSquared() > dentOffsets_[b].LengthSquared();
  });
  int n = 0;
  for (size_t i : order) {
    if (n >= max) break;
    out[n++] = CarDent{restNodes_[i], dentOffsets_[i], nodeReach_[i]};
  }
  return n;
}

float CarDamageParts::GetLargestDent() const {
  float largest = 0.0f;
  for (uint32_t i = 0; i < attachments_.GetCount(); ++i)
    largest = std::max(largest, (attachments_.GetPoint(i) - attachments_.GetRest(i)).Length());
  return largest;
}

uint64_t CarDamageParts::TickHash(uint64_t h) const {
  for (int s = 0; s < kWheelSlots; ++s) {
    if (!wheelUsed_[s]) continue;
    const WheelDamage& w = wheels_[s];
    h = CarDamageMix(h, &w.anchor, sizeof w.anchor);
    h = CarDamageMix(h, &w.released, sizeof w.released);
    h = CarDamageMix(h, &w.wobble, sizeof w.wobble);
    h = CarDamageMix(h, w.bodyMatrix.m, sizeof w.bodyMatrix.m);
  }
  for (uint32_t i = 0; i < attachments_.GetCount(); ++i) h = CarDamageMix(h, &attachments_.GetPoint(i), sizeof(Vector3));
  for (int w = 0; w < windowCount_; ++w) h = CarDamageMix(h, &windows_[w].stage, sizeof windows_[w].stage);
  for (const Lamp& lamp : lamps_) h = CarDamageMix(h, &lamp.intact, sizeof lamp.intact);
  h = CarDamageMix(h, &dentsPosted_, sizeof dentsPosted_);
  return h;
}

}  // namespace KGAME
