#pragma once
// The points that ride on the dented body: panel hinges and centres, exhaust
// dummies and wheel anchors. Each keeps its rest place and the altitude
// constraint it sits in; after a deformation result is taken, every point
// becomes its rest place carried by that constraint's current transform.

#include <cstdint>
#include <functional>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KC {
class SoftBodyDeformable;
}

namespace KGAME {

class DeformAttachments {
 public:
  // The constraint a rest point sits in (the nearest when inside none), -1
  // for a body without altitude constraints.
  using ConstraintFinder = std::function<int32_t(const KCORE::Vector3&)>;
  static ConstraintFinder FinderOf(const KC::SoftBodyDeformable& body);

  // Drops the old points and makes room for n.
  void Reserve(uint32_t n) {
    attachments_.clear();
    attachments_.reserve(n);
  }
  // The point must stay valid (and in place) while attached; false when the
  // body has no constraint for it.
  bool Add(KCORE::Vector3* point, const ConstraintFinder& find);
  // transforms: one per constraint (the deformation's current transforms).
  void Update(const KCORE::Matrix4* transforms, uint32_t transformCount);
  uint32_t GetCount() const { return static_cast<uint32_t>(attachments_.size()); }
  int32_t GetConstraint(uint32_t i) const { return attachments_[i].constraint; }
  const KCORE::Vector3& GetRest(uint32_t i) const { return attachments_[i].rest; }
  const KCORE::Vector3& GetPoint(uint32_t i) const { return *attachments_[i].point; }
  // Every point back at its rest place; the points stay attached.
  void Restore() {
    for (const Attachment& a : attachments_) *a.point = a.rest;
  }

 private:
  struct Attachment {
    KCORE::Vector3 rest;
    KCORE::Vector3* point;
    uint16_t constraint;
  };
  std::vector<Attachment> attachments_;
};

}  // namespace KGAME
