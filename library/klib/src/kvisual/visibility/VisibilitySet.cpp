/*
 * Keeps model instances in a loose quad tree, blends their drawn matrix between simulation steps
 * and gathers those in view or casting shadows. Adds, removals and destroys run at once or wait in
 * commands_ until Update, which applies them, blends the instances on the moved list and then
 * refits the tree. A walk reads viewFrustum_ and cells_ as its caller left them, so both must be
 * set up first, and it appends to the output list without clearing it.
 */
#include "kvisual/visibility/VisibilitySet.h"

#include <algorithm>
#include <cmath>

#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/Antiportal.h"
#include "kvisual/visibility/QuantizedStaticTree.h"

namespace KVISUAL {
namespace {

using KCORE::Quaternion;
using KCORE::Vector3;
using KCORE::Vector4;

void SnapToSource(ModelInstance& instance, double stamp) { instance.StorePrevious(stamp); }

// Display = blend from (rotation, position) towards the source by alpha; the
// source becomes the previous state.
void BlendTowardsSource(ModelInstance& instance, const Quaternion& fromRotation, const Vector3& fromPosition,
                        float alpha, double stamp) {
  const Quaternion target = Quaternion::FromMatrix(*instance.source);
  const Vector3 targetPosition = instance.source->GetTranslation();
  // Alpha 0 gives the starting pose and 1 the source; the result is normalised so that rounding
  // cannot put scale into the matrix.
  const Quaternion rotation = Quaternion::Slerp(fromRotation, target, alpha).Normalized();
  instance.display = KCORE::Matrix4::FromQuaternion(rotation);
  instance.display.SetTranslation(fromPosition + (targetPosition - fromPosition) * alpha);
  instance.previousOrientation = target;
  instance.previousPosition = targetPosition;
  instance.timeStamp = stamp;
}

// Clearing the moved flag makes every update ask for fresh movement: unless it is set again, an
// update with the render time at or past the step snaps the instance to its source and drops it
// from the list.
void KeepMoving(ModelInstance& instance) {
  instance.flags &= ~kInstanceMoved;
  instance.flags |= kInstanceInMovedList | kInstanceBlended;
}

}  // namespace

VisibilitySet::VisibilitySet() {
  SetStaticTrees(MakeQuantizedStaticTrees());
  cells_.ClearAll();
  quadTree_.Init(Vector3(-2048.0f, -250.0f, -2048.0f), Vector3(2048.0f, 300.0f, 2048.0f), 8.0f);
  commands_.reserve(16384);
}

VisibilitySet::~VisibilitySet() {
  // The flags go before the list is emptied, so that ApplyCommand below does not look for an
  // instance in an empty list.
  for (ModelInstance* instance : MovedInstances()) instance->flags &= ~kInstanceInMovedList;
  MovedInstances().clear();
  std::vector<Command> queued;
  queued.swap(commands_);
  // Waiting commands still run, because a queued destroy is what deletes its instance.
  for (const Command& command : queued) ApplyCommand(command, InstanceClock{});
  // Instances still in the tree outlive it: they keep no handle into it.
  quadTree_.DetachAll();
}

void VisibilitySet::Queue(ModelInstance* instance, uint32_t operation, bool deferred) {
  if (deferred) {
    commands_.push_back({instance, operation});
    return;
  }
  // Earlier queued commands for this instance run first to keep their order. Were an add left
  // waiting behind an immediate destroy, the next update would touch a deleted instance.
  FlushCommandsFor(instance);
  ApplyCommand({instance, operation}, InstanceClock{});
}

void VisibilitySet::AddInstance(ModelInstance* instance, bool deferred) { Queue(instance, kAdd, deferred); }
void VisibilitySet::RemoveInstance(ModelInstance* instance, bool deferred) { Queue(instance, kRemove, deferred); }
void VisibilitySet::DestroyInstance(ModelInstance* instance, bool deferred) { Queue(instance, kDestroy, deferred); }
void VisibilitySet::SetInstanceInScene(ModelInstance* instance, bool inScene, bool deferred) {
  Queue(instance, inScene ? kAdd : kRemove, deferred);
}

void VisibilitySet::FlushCommandsFor(ModelInstance* instance) {
  std::vector<Command> mine;
  auto kept = std::remove_if(commands_.begin(), commands_.end(), [&](const Command& c) {
    if (c.instance != instance) return false;
    mine.push_back(c);
    return true;
  });
  commands_.erase(kept, commands_.end());
  for (const Command& command : mine) ApplyCommand(command, InstanceClock{});
}

void VisibilitySet::ApplyCommand(const Command& command, const InstanceClock& clock) {
  ModelInstance* instance = command.instance;
  if (command.operation == kAdd) {
    // Stamped with the end of the current step, as a settling instance is in BlendMovedInstances.
    // A repeated add only refreshes this state: a non-zero treeHandle keeps the instance from
    // being inserted twice.
    if (instance->source) SnapToSource(*instance, clock.stepTime + clock.stepLength);
    if (instance->treeHandle == 0) quadTree_.Insert(instance);
    return;
  }
  if (instance->treeHandle != 0) quadTree_.Remove(instance);
  // The moved list holds plain pointers, so an instance must leave it before the delete below, or
  // the next blend would read freed memory.
  if (instance->flags & kInstanceInMovedList) {
    instance->RemoveFromMovedList();
    instance->flags &= ~kInstanceInMovedList;
  }
  if (command.operation == kDestroy) delete instance;
}

InstanceClock InstanceClock::Of(const KENGINE::FrameRecord& frame) {
  InstanceClock clock;
  clock.renderTime = frame.gameTime.frameTimeSeconds + static_cast<double>(frame.gameTime.frameSpanSeconds);
  clock.stepTime = frame.gameTicks.tickTimeSeconds;
  clock.stepLength = frame.gameTicks.tickStepSeconds;
  return clock;
}

void VisibilitySet::Update(const KENGINE::FrameRecord& frame) { Update(InstanceClock::Of(frame)); }

void VisibilitySet::Update(const InstanceClock& clock) {
  std::vector<Command> queued;
  queued.swap(commands_);
  for (const Command& command : queued) ApplyCommand(command, clock);
  queued.clear();
  // Commands queued while applying wait for the next update; the storage is kept.
  if (commands_.empty()) commands_.swap(queued);
  if (!MovedInstances().empty()) BlendMovedInstances(clock);
  quadTree_.Refit();
}

// Compacts the list in one pass: instances that stay are written back to its front, and kept never
// passes i, so no unread entry is overwritten.
void VisibilitySet::BlendMovedInstances(const InstanceClock& clock) {
  std::vector<ModelInstance*>& moved = MovedInstances();
  const double tr = clock.renderTime, ts = clock.stepTime, length = clock.stepLength;
  size_t kept = 0;
  for (size_t i = 0; i < moved.size(); ++i) {
    ModelInstance& instance = *moved[i];
    bool stays = true;
    if (instance.source == nullptr) {
      stays = false;
      instance.flags &= ~(kInstanceInMovedList | kInstanceMoved | kInstanceBlended);
    } else if (tr >= ts) {
      if (instance.flags & kInstanceMoved) {
        KeepMoving(instance);
        // With ts 10, length 0.02 and tr 10.005, alpha is 0.25 of the way from the previous source
        // pose to the present one.
        if (length > 1e-12) {
          BlendTowardsSource(instance, instance.previousOrientation, instance.previousPosition,
                             static_cast<float>((tr - ts) / length), tr);
        }
      } else {
        stays = false;
        instance.flags &= ~(kInstanceInMovedList | kInstanceMoved | kInstanceBlended);
        SnapToSource(instance, ts + length);
      }
    } else {
      KeepMoving(instance);
      // Here the render time is still before the step, so the blend starts from the pose on
      // display and aims at the step's end. With ts 10, length 0.02, stamp 9.98 and tr 9.99,
      // remaining is 0.04 and alpha 0.25.
      const double remaining = (ts + length) - instance.timeStamp;
      if (std::fabs(tr - instance.timeStamp) >= 0.0001 && remaining > 1e-12) {
        BlendTowardsSource(instance, Quaternion::FromMatrix(instance.display), instance.display.GetTranslation(),
                           static_cast<float>((tr - instance.timeStamp) / remaining), tr);
      }
    }
    if (LooseQuadTree::Entry* entry = LooseQuadTree::EntryOf(&instance)) quadTree_.Move(entry);
    if (stays) moved[kept++] = &instance;
  }
  moved.resize(kept);
}

// A smaller zoom stretches the limit, up to twice the cap: zoom 1 or more gives the cap itself,
// 0.8 gives 1.25 times it, 0.5 or less gives double.
float VisibilitySet::DistanceLimit(float zoom) const {
  const float k = zoom >= 1.0f ? 1.0f : zoom > 0.5f ? 1.0f / zoom : 2.0f;
  return clutterDistanceCap_ * k;
}

void VisibilitySet::WalkQuadTree(const Vector4& reference, float zoom, std::vector<ModelInstance*>& out,
                                 float detailScale, bool noDistance) {
  Walk(reference, zoom, out, detailScale, noDistance, false);
}

void VisibilitySet::WalkQuadTreeForShadows(const Vector4& reference, float zoom, std::vector<ModelInstance*>& out,
                                           float detailScale, bool noDistance) {
  Walk(reference, zoom, out, detailScale, noDistance, true);
}

void VisibilitySet::Walk(const Vector4& reference, float zoom, std::vector<ModelInstance*>& out, float detailScale,
                         bool noDistance, bool shadows) {
  const KCORE::Frustum& frustum = viewFrustum_;
  visibleLeaves_.clear();
  stack_.clear();
  if (const LooseQuadTree::Node* root = quadTree_.GetRoot()) stack_.push_back(root);
  while (!stack_.empty()) {
    const LooseQuadTree::Node* node = stack_.back();
    stack_.pop_back();
    if (!quadTree_.IsLeaf(node)) {
      if (frustum.CullsBox(node->centre, node->halfExtent, shadows)) continue;
      // Pushed in reverse so that they are visited in storage order.
      for (int c = 3; c >= 0; --c) stack_.push_back(&node->children[c]);
      continue;
    }
    if (node->entries == nullptr || frustum.CullsBox(node->centre, node->halfExtent, shadows)) continue;
    // A caster hidden from the eye can still throw a shadow into view, so occluders count only in
    // the view walk.
    if (!shadows && BoxHiddenByOccluders(frustum, node->centre, node->halfExtent)) continue;
    // Every visible leaf is walked: the room of 1,024 is a reservation, not
    // a limit that would drop instances in view.
    visibleLeaves_.push_back(node);
  }
  const float limit = DistanceLimit(zoom);
  for (const LooseQuadTree::Node* leaf : visibleLeaves_) {
    for (const LooseQuadTree::Entry* entry = leaf->entries; entry; entry = entry->next) {
      if (!cells_.Test(CellOf(entry->centre.x, entry->centre.z))) continue;
      if (frustum.CullsSphere(entry->centre, entry->radius, shadows)) continue;
      // The distance is taken from the reference plane, not from the eye. With radius 2,
      // detailScale 50 and a limit of 80, the smaller bound is 80, so an entry at 79 is kept and
      // one at 80 is dropped.
      if (!noDistance &&
          !(KCORE::PlaneDistance(reference, entry->centre) < std::min(entry->radius * detailScale, limit))) {
        continue;
      }
      out.push_back(entry->instance);
    }
  }
}

}  // namespace KVISUAL
