/*
 * Gives each registered car a soft body that jobs on a runner deform, and carries the resulting
 * matrices to a target for drawing. Registering a car binds its body to one slot of the shared
 * matrix arrays and renumbers the panel vertices, so that a panel has its own run of matrices
 * there. Requests are stamped with the current tick; EndFrame waits for the batch that is due,
 * applies its results and then lets the newer requests run. SyncFrame uploads the changed slots
 * and swaps the target. The jobs and the frame hooks share a body through its lock.
 */
#include "kgame/deform/SoftBodyDeformManager.h"

#include "kgame/damage/DeformAttachments.h"

#include "kengine/engine/CoreApplication.h"
#include "kengine/engine/GameClientServerBase.h"

#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"

#include "kcore/debug/Debug.h"
#include "kcore/input/InputHandler.h"
#include "kcore/time/FrameRecord.h"

#include <algorithm>
#include <cstring>

namespace KGAME {

namespace {

constexpr uint32_t kMatrixCount = KC::kDeformSlotCount * KC::kDeformMatricesPerSlot;
// Covers each value a uint16_t can hold, 0 to 65535, so a table of this size can be indexed by
// whatever a vertex stores without a range check.
constexpr uint32_t kMaxPanelValues = 65536;
constexpr uint32_t kVertexStride = 16;
// The index takes bytes 6 and 7 of a 16-byte vertex: for vertex 3 it starts at byte 3 * 16 + 6 =
// 54.
constexpr uint32_t kMatrixIndexOffset = 6;

uint16_t ReadIndex(const uint8_t* vertex) {
  uint16_t v;
  std::memcpy(&v, vertex + kMatrixIndexOffset, sizeof(v));
  return v;
}

void WriteIndex(uint8_t* vertex, uint16_t v) { std::memcpy(vertex + kMatrixIndexOffset, &v, sizeof(v)); }

// A record's run and its sources alone (its own index list), on the body.
KC::PanelRemapRecord CloneRun(const KC::PanelRemapRecord& source) {
  KC::PanelRemapRecord record;
  record.count = source.count;
  record.base = source.base;
  // The copy owns its array, so freeing the source's leaves it intact. An empty run still gets one
  // element, and the panel is left for the caller to set.
  record.indices = new uint16_t[record.count ? record.count : 1];
  std::copy(source.indices, source.indices + record.count, record.indices);
  return record;
}

// A panel's range of vertices, locked when it lies in a vertex buffer.
uint8_t* LockRange(const DeformPanel::VertexRange& range) {
  if (!range.buffer) return range.vertices;
  // Null means there is nothing to read and no lock to undo: callers skip the range without
  // calling UnlockRange.
  if (range.count == 0) return nullptr;
  return range.buffer->Lock(range.offset, range.count * kVertexStride, 0);
}
void UnlockRange(const DeformPanel::VertexRange& range) {
  if (range.buffer) range.buffer->Unlock();
}

// A frame that advances no game time leaves the hand-over, the tick count and the uploads as they
// are.
bool Steps(const KENGINE::FrameRecord& frame) { return frame.gameTicks.tickStepMs != 0; }

DeformCar* OwnerOf(const Deformable* d) { return static_cast<DeformCar*>(d->owner); }

}  // namespace

SoftBodyDeformManager::SoftBodyDeformManager(KENGINE::GameClientServerBase* owner,
                                             const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name,
                                             DeformMatrixTarget* target)
    : ClientComponent(owner, parentPath, name), target_(target ? target : &cpuMatrices_) {
  deformables_.reserve(KC::kDeformSlotCount);
  // Without a target of the caller's, the matrices go to the device's
  // deformation texture when there is one, else to the CPU buffers.
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!target && device && device->GetDeformationTexture()) {
    deviceMatrices_ = std::make_unique<DeviceDeformMatrices>(device);
    target_ = deviceMatrices_.get();
  }
  deformMatrices_.assign(kMatrixCount, KCORE::Matrix4::Identity());
  restMatrices_.assign(kMatrixCount, KCORE::Matrix4::Zero());
  // Uploading on both sides of the swap gives a target with two buffers the same starting matrices
  // in both.
  UploadAll();
  target_->Swap();
  UploadAll();
  // The loading locker is let go while the runner and its queue are started and is taken again at
  // the end, so it has to be held on entry.
  GetLoadingLocker().Unlock(__LINE__, __FILE__);
  runner_ = std::make_unique<DeformRunner>();
  jobQueue_ = std::make_unique<KCORE::JobQueueGeneric>("DeformQueue", std::initializer_list<uint32_t>{32, 4}, 4u, 1u);
  port_ = jobQueue_->CreatePort();
  // The gate is set before the start, so that no request runs ahead of the first ReleasePosted.
  runner_->SetGated(true);
  runner_->Start(jobQueue_.get(), port_);
  GetLoadingLocker().Lock(__LINE__, __FILE__);
}

SoftBodyDeformManager::~SoftBodyDeformManager() {
  // The runner goes first, since its jobs write to the bodies deleted below. The port is given
  // back while its queue still exists.
  runner_.reset();
  if (port_) jobQueue_->ReleasePort(port_);
  jobQueue_.reset();
  for (Deformable* d : deformables_) {
    if (DeformCar* car = OwnerOf(d)) car->deformable = nullptr;
    delete d;
  }
  deformables_.clear();
  for (auto& [model, records] : retired_)
    for (KC::PanelRemapRecord& r : records) delete[] r.indices;
}

void SoftBodyDeformManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame | KENGINE::HookBits::SyncFrame);
}

void SoftBodyDeformManager::UploadAll() {
  for (uint32_t s = 0; s < KC::kDeformSlotCount; ++s) target_->UploadSlot(s, GetDeformMatrices(s));
}

bool SoftBodyDeformManager::RegisterCar(DeformCar& car, const DeformGroupSetup* setup) {
  // A second call for a car that has its body changes nothing and takes no second reference.
  if (car.deformable) return true;
  if (car.slot >= KC::kDeformSlotCount || !car.body) {
    KCORE::DebugOut("SoftBodyDeformManager: car slot %u is not a matrix slot; no deformable body\n", car.slot);
    return false;
  }
  auto* d = new Deformable(car.deformationName.c_str());
  auto* soft = new KC::SoftBodyDeformable(car.body, car.nodeCount, car.nodes, car.altitudeIndexCount,
                                          car.altitudeIndices, car.distanceIndexCount, car.distanceIndices,
                                          car.collisionCount, car.collisionPositions, car.collisionRadius);
  soft->SetStiffnesses(d->settings.distanceStiffness, d->settings.altitudeStiffness, 0.0f);
  d->Bind(soft, car.body, GetDeformMatrices(car.slot), GetRestMatrices(car.slot));
  car.deformable = d;
  if (setup) d->SetGroups(setup->boxes, setup->names, setup->count);
  d->ApplyGroupStiffness();
  d->owner = &car;
  soft->Finalize();
  const Deformable* twin = nullptr;
  // 0: a model that shares its geometry with no other.
  for (const Deformable* other : deformables_)
    if (car.modelId != 0 && OwnerOf(other) && OwnerOf(other)->modelId == car.modelId) {
      twin = other;
      break;
    }
  auto retired = car.modelId != 0 ? retired_.find(car.modelId) : retired_.end();
  // Cars of one model share vertices, which can be renumbered once only. A live twin or the
  // records kept from the model's last car therefore supply the runs. Kept records fit only while
  // the vertices still carry the renumbered indices, hence the PanelsRemapped test; geometry with
  // its first indices gets new runs.
  if (twin)
    CopyPanelRemap(twin->remapTable, car, *d);
  else if (retired != retired_.end() && PanelsRemapped(car))
    CopyPanelRemap(retired->second, car, *d);
  else
    BuildPanelRemap(car, *d);
  deformables_.push_back(d);
  // A fresh record makes SyncFrame send the slot twice, whatever its last user had sent.
  slotUploads_[car.slot] = SlotUpload{};
  AddRef();
  return true;
}

// Collects the distinct matrix indices of a panel's vertices, gives them consecutive matrices from
// kDeformPanelBase up, and rewrites the vertices to match. If a panel uses 3, 7 and 9 and next is
// B, its record holds {3, 7, 9} with base B, a vertex with 7 gets B + 1, and the next panel starts
// at B + 3.
void SoftBodyDeformManager::BuildPanelRemap(DeformCar& car, Deformable& d) {
  uint32_t next = KC::kDeformPanelBase;
  std::vector<uint16_t> values;
  std::vector<uint16_t> table;
  // The vertex buffers are the device's: held while they are locked.
  KCORE::Device::Lock();
  for (DeformPanel* panel : car.panels) {
    if (!panel || !panel->deformable) continue;
    values.clear();
    bool rewritten = false;
    for (const DeformPanel::VertexRange& range : panel->ranges) {
      const uint8_t* vertices = LockRange(range);
      if (!vertices) continue;
      for (uint32_t v = 0; v < range.count && values.size() < kMaxPanelValues; ++v) {
        values.push_back(ReadIndex(vertices + v * kVertexStride));
        // Indices from kDeformPanelBase up are those written by the second pass below, so one such
        // value shows that the panel has been through it.
        rewritten = rewritten || values.back() >= KC::kDeformPanelBase;
      }
      UnlockRange(range);
    }
    if (rewritten) {
      // An earlier car of this model rewrote the vertices and has gone with
      // its records: rewriting them again would send them to matrices no
      // record fills. The panel draws with the run it has.
      KC::ReportLimit(KC::Limit::DeformMatrices, "panel vertices already remapped");
      continue;
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    const uint32_t count = static_cast<uint32_t>(values.size());
    // next stays where it is when a panel is refused, so a later panel with a shorter run can
    // still fit.
    if (next + count > KC::kDeformMatricesPerSlot) {
      // The run would pass the slot's end: the panel keeps the body's matrices.
      KC::ReportLimit(KC::Limit::DeformMatrices, "panel matrix runs");
      continue;
    }
    KC::PanelRemapRecord record;
    record.count = count;
    record.panel = panel->owner ? panel->owner : panel;
    record.indices = new uint16_t[count ? count : 1];
    std::copy(values.begin(), values.end(), record.indices);
    record.base = static_cast<uint16_t>(next);
    // The table maps an old index straight to its new one. It is cleared for each panel, as the
    // same old index leads to a different matrix in the next run.
    table.assign(kMaxPanelValues, 0);
    for (uint32_t k = 0; k < count; ++k) table[record.indices[k]] = static_cast<uint16_t>(record.base + k);
    for (const DeformPanel::VertexRange& range : panel->ranges) {
      uint8_t* vertices = LockRange(range);
      if (!vertices) continue;
      for (uint32_t v = 0; v < range.count; ++v) {
        uint8_t* vertex = vertices + v * kVertexStride;
        WriteIndex(vertex, table[ReadIndex(vertex)]);
      }
      UnlockRange(range);
    }
    d.remapTable.push_back(record);
    next += count;
  }
  KCORE::Device::Unlock();
}

void SoftBodyDeformManager::CopyPanelRemap(const std::vector<KC::PanelRemapRecord>& from, DeformCar& car,
                                           Deformable& d) {
  // Records are matched to panels by order alone: the first record goes to the car's first
  // deformable panel, and so on until either side runs out.
  size_t nextRecord = 0;
  for (DeformPanel* panel : car.panels) {
    if (!panel || !panel->deformable) continue;
    if (nextRecord >= from.size()) break;
    // The run and its sources; the panel is this car's, on the car, whatever
    // the other's did.
    KC::PanelRemapRecord record = CloneRun(from[nextRecord++]);
    record.panel = panel->owner ? panel->owner : panel;
    d.remapTable.push_back(record);
  }
}

bool SoftBodyDeformManager::PanelsRemapped(const DeformCar& car) {
  bool remapped = false;
  KCORE::Device::Lock();
  for (const DeformPanel* panel : car.panels) {
    if (!panel || !panel->deformable || panel->ranges.empty() || remapped) continue;
    const DeformPanel::VertexRange& range = panel->ranges[0];
    if (const uint8_t* vertices = LockRange(range)) {
      // One vertex is enough to tell, because BuildPanelRemap rewrites a panel's ranges as a
      // whole. After the first hit the remaining panels are passed over.
      remapped = range.count > 0 && ReadIndex(vertices) >= KC::kDeformPanelBase;
      UnlockRange(range);
    }
  }
  KCORE::Device::Unlock();
  return remapped;
}

void SoftBodyDeformManager::UnregisterCar(DeformCar& car) {
  // Posted requests carry a bare pointer to their body, so the flush has to come before the
  // delete.
  runner_->Flush();
  if (!car.deformable) return;
  auto it = std::find(deformables_.begin(), deformables_.end(), car.deformable);
  if (it != deformables_.end()) {
    // The record holds the body's address; a new body allocated at the same address could
    // otherwise pass for this one and miss its uploads.
    if (car.slot < KC::kDeformSlotCount) slotUploads_[car.slot] = SlotUpload{};
    // The model's last car keeps its runs for the next one.
    const bool last = std::none_of(deformables_.begin(), deformables_.end(), [&](const Deformable* other) {
      return other != *it && OwnerOf(other) && OwnerOf(other)->modelId == car.modelId;
    });
    if (car.modelId != 0 && last && !(*it)->remapTable.empty()) {
      std::vector<KC::PanelRemapRecord>& kept = retired_[car.modelId];
      // Runs kept from an earlier last car are freed before they are replaced. The new ones are
      // clones, because the originals belong to the body about to be deleted.
      for (KC::PanelRemapRecord& r : kept) delete[] r.indices;
      kept.clear();
      for (const KC::PanelRemapRecord& r : (*it)->remapTable) kept.push_back(CloneRun(r));
    }
    delete *it;
    deformables_.erase(it);
    car.deformable = nullptr;
    if (deformables_.empty()) debugDrawing_ = 0;
    // Gives back the reference taken in RegisterCar. It may be the last one, so no member is
    // touched after it.
    Release();
    return;
  }
  car.deformable = nullptr;
}

bool SoftBodyDeformManager::PostRequests(const DeformRequest* requests, uint32_t count) {
  // A refused batch is not noted in the hand-over, otherwise EndFrame would wait for requests that
  // were never queued.
  if (!runner_->Post(requests, count)) return false;
  // The hand-over knows a batch by the low word of its end: at most 1,023
  // requests wait at once, so the word never wraps onto a waiting batch.
  if (count) handover_.Posted(tick_, static_cast<uint32_t>(runner_->GetPostedCount()));
  return true;
}

bool SoftBodyDeformManager::PostReset(Deformable* deformable) {
  DeformRequest r;
  r.type = kDeformReset;
  r.target = deformable;
  if (!PostRequests(&r, 1)) return false;
  // Noted only once the request is really in the queue; a null target has no body to note it on.
  if (deformable) deformable->NoteResetPosted();
  return true;
}

void SoftBodyDeformManager::EndFrame(const KENGINE::FrameRecord& frame) {
  if (!deformables_.empty()) {
    // The first body's setting decides for the whole manager, and the Render hook is switched only
    // when that setting changes between zero and nonzero.
    const uint16_t setting = deformables_[0]->debugDraw;
    if (!debugDrawing_ && setting) {
      if (!debugVis_) debugVis_ = std::make_unique<KC::LineBatchVisualizer>(256000);
      AddUpdateFlags(KENGINE::HookBits::Render);
      debugDrawing_ = 1;
    } else if (debugDrawing_ && !setting) {
      RemoveUpdateFlags(KENGINE::HookBits::Render);
      debugDrawing_ = 0;
    }
  }
  if (!Steps(frame)) return;
  // Everything posted before the last hand-over is due: wait for the runner
  // to finish it. The gate keeps later requests back, so what is taken here
  // does not depend on the runner's pace.
  handover_.Take(
      tick_,
      [this](uint32_t end) {
        const uint64_t posted = runner_->GetPostedCount();
        // Widens the 32-bit end to the full count by stepping back from the current one. With
        // posted 4294967301 (low word 5) and end 4294967294, the wrapped difference is 7 and full
        // is 4294967294, the right count across the wrap.
        const uint64_t full = posted - static_cast<uint32_t>(static_cast<uint32_t>(posted) - end);
        runner_->WaitDone(full);
      },
      nullptr);
  // Bodies the jobs asked to wake are woken here, on the thread that steps the world.
  runner_->TakeBodiesToWake(toWake_);
  if (KC::WakeBodyFunction wake = KC::GetWakeBodyFunction())
    for (KC::Body* body : toWake_) wake(body);
  toWake_.clear();
  for (Deformable* d : deformables_) {
    KCORE::ScopedLock lock(d->GetLock());
    d->GetSoftBody()->CaptureTransform(1);
    // The exchange clears the flag as it reads it, so one set of results is applied once. The lock
    // keeps the jobs out meanwhile.
    if (d->resultsReady.exchange(0, std::memory_order_acq_rel) != 0) {
      d->ApplyResults();
      d->GetSoftBody()->UpdateCollisionSpheres();
      d->TakeTransforms();
    }
  }
  // This tick's requests may run now; the next stepping frame takes them.
  runner_->ReleasePosted();
  // Counts stepping frames alone, so a paused frame never makes a batch due.
  ++tick_;
}

void SoftBodyDeformManager::SyncFrame(const KENGINE::FrameRecord& frame) {
  if (!Steps(frame)) return;
  if (deviceMatrices_ && target_ == deviceMatrices_.get()) {
    // Comparing every slot with its device copy reads megabytes a frame.
    if (!GetOwner() || !GetOwner()->GetComponent(visualizerPath_)) return;
    // With no cars left, two more rounds go out, one for each of the device's textures, and then
    // the work stops until a car registers.
    if (!deformables_.empty()) {
      idleDeviceUploads_ = 0;
    } else if (idleDeviceUploads_ >= 2) {
      return;
    } else {
      ++idleDeviceUploads_;
    }
  }
  for (uint32_t s = 0; s < KC::kDeformSlotCount; ++s) {
    Deformable* user = nullptr;
    for (Deformable* d : deformables_)
      if (OwnerOf(d) && OwnerOf(d)->slot == s) user = d;
    SlotUpload& last = slotUploads_[s];
    if (user) {
      // The jobs write a car's slot under its lock: the upload takes it whole.
      KCORE::ScopedLock lock(user->GetLock());
      const uint64_t writes = user->GetMatrixWrites();
      // A new user or a new write count starts the two uploads again. A slot written before frame
      // 10 is sent in frames 10 and 11, which reaches both buffers, and is skipped from frame 12
      // on.
      if (last.user != user || last.writes != writes) last = SlotUpload{user, writes, 0};
      if (last.uploads < 2) {
        target_->UploadSlot(s, GetDeformMatrices(s));
        ++last.uploads;
      }
    } else {
      // A slot that has lost its car is also sent twice, so that neither buffer keeps the old
      // car's state.
      if (last.user) last = SlotUpload{};
      if (last.uploads < 2) {
        target_->UploadSlot(s, GetDeformMatrices(s));
        ++last.uploads;
      }
    }
  }
  // Swapped even when no slot was sent; the device target itself returns early after two swaps
  // without a change.
  target_->Swap();
}

void SoftBodyDeformManager::Render(const KENGINE::FrameRecord&) {
  if (!debugDrawing_ || deformables_.empty() || !debugVis_) return;
  Deformable* d = deformables_[0];
  KCORE::ScopedLock lock(d->GetLock());
  const KCORE::Matrix4 transform = d->GetCarBody() ? d->GetCarBody()->GetTransform() : KCORE::Matrix4::Identity();
  d->GetSoftBody()->DebugDraw(*debugVis_, transform, d->debugDraw & 3u);
  if (d->debugDraw & 4u) d->DrawGroups(*debugVis_, transform);
  if (d->debugDraw & 8u) d->GetSoftBody()->DrawCollisionView(*debugVis_);
  if (d->debugDraw & 0x10u) d->GetSoftBody()->DrawStiffnessView(*debugVis_, transform);
  if ((d->debugDraw & 0x20u) && d->attachments) {
    // Each point as a white cross of two 0.2 m lines.
    for (uint32_t i = 0; i < d->attachments->GetCount(); ++i) {
      const KCORE::Vector3 at = KC::TransformPoint(transform, d->attachments->GetPoint(i));
      for (int axis = 0; axis < 2; ++axis) {
        const KCORE::Vector3 half = transform.GetRow3(axis) * 0.1f;
        const KCORE::Vector3 a = at - half, b = at + half;
        const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
        debugVis_->DrawLine(from, to, 0xFFFFFFFFu);
      }
    }
  }
  // An index of -1 means that no constraint is picked out.
  if (debugIndex_ >= 0) d->GetSoftBody()->DrawAltitudeConstraint(debugIndex_, 0, debugVis_.get(), transform);
}

bool SoftBodyDeformManager::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
  if (!debugDrawing_ || deformables_.empty() || (deformables_[0]->debugDraw & 3u) == 0 ||
      event.type != KCORE::InputEvent::ControlDown)
    return false;
  const int32_t n = static_cast<int32_t>(deformables_[0]->GetSoftBody()->altitudeConstraints.size());
  switch (event.control) {
    case 0:
      // The index goes round through -1 and the n constraints. With n = 3, control 0 gives -1, 0,
      // 1, 2, -1 and control 1 gives -1, 2, 1, 0, -1; with n = 0 both stay at -1.
      if (++debugIndex_ >= n) debugIndex_ = -1;
      return true;
    case 1:
      if (--debugIndex_ < -1) debugIndex_ = n - 1;
      return true;
    case 2:
      if (++debugMode_ >= 4) debugMode_ = -1;
      return true;
    default:
      return false;
  }
}

}  // namespace KGAME
