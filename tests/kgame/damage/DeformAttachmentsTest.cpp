// The points that ride on the dented body follow their constraint's transform.

#include <gtest/gtest.h>

#include "kgame/damage/DeformAttachments.h"

namespace {

using KCORE::Vector3;

TEST(DeformAttachments, PointsFollowTheTransformOfTheirConstraint) {
  // Two constraints: x below 0 sits in the first, the rest in the second.
  const KGAME::DeformAttachments::ConstraintFinder find = [](const Vector3& p) { return p.x < 0.0f ? 0 : 1; };
  Vector3 hinge(-1.0f, 0.5f, 2.0f);
  Vector3 centre(1.0f, 0.5f, 0.0f);
  KGAME::DeformAttachments attachments;
  attachments.Reserve(2);
  ASSERT_TRUE(attachments.Add(&hinge, find));
  ASSERT_TRUE(attachments.Add(&centre, find));
  EXPECT_EQ(attachments.GetConstraint(1), 1);
  KCORE::Matrix4 transforms[2];
  transforms[1] = KCORE::Matrix4::Translation(Vector3(0.0f, -0.1f, 0.05f));
  attachments.Update(transforms, 2);
  EXPECT_EQ(hinge, Vector3(-1.0f, 0.5f, 2.0f));
  EXPECT_EQ(centre, Vector3(1.0f, 0.4f, 0.05f));
  // Each update starts again from the rest place, not from the moved point.
  attachments.Update(transforms, 2);
  EXPECT_EQ(centre, Vector3(1.0f, 0.4f, 0.05f));

  // A body without constraints attaches nothing; a constraint beyond the
  // transforms given leaves its point alone.
  Vector3 lost(0.0f, 0.0f, 0.0f);
  EXPECT_FALSE(attachments.Add(&lost, [](const Vector3&) { return -1; }));
  attachments.Update(transforms, 1);
  EXPECT_EQ(centre, Vector3(1.0f, 0.4f, 0.05f));
  attachments.Reserve(0);
  EXPECT_EQ(attachments.GetCount(), 0u);
}

}  // namespace
