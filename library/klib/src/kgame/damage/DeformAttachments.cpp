/*
 * Ties points to constraints of a deformable body and moves them with the constraints' transforms;
 * the points stay the caller's and must outlive their use here.
 */
#include "kgame/damage/DeformAttachments.h"

#include "kcollide/deform/SoftBodyDeformable.h"

namespace KGAME {

// The finder keeps a reference, so body must outlive it.
DeformAttachments::ConstraintFinder DeformAttachments::FinderOf(const KC::SoftBodyDeformable& body) {
  return [&body](const KCORE::Vector3& p) { return body.FindAltitudeConstraintAt(p.x, p.y, p.z); };
}

bool DeformAttachments::Add(KCORE::Vector3* point, const ConstraintFinder& find) {
  if (!point || !find) return false;
  const int32_t c = find(*point);
  // The index is stored in 16 bits, so larger ones are refused.
  if (c < 0 || c > 0xFFFF) return false;
  attachments_.push_back(Attachment{*point, point, static_cast<uint16_t>(c)});
  return true;
}

void DeformAttachments::Update(const KCORE::Matrix4* transforms, uint32_t transformCount) {
  if (!transforms) return;
  for (const Attachment& a : attachments_) {
    if (a.constraint >= transformCount) continue;
    const KCORE::Matrix4& t = transforms[a.constraint];
    // Starting from the rest position keeps repeated updates from adding up.
    const KCORE::Vector3 r = a.rest;
    *a.point = t.GetRow3(0) * r.x + t.GetRow3(1) * r.y + t.GetRow3(2) * r.z + t.GetRow3(3);
  }
}

}  // namespace KGAME
