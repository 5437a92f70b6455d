/*
 * Checks the two passes that thin out a contact list. ReduceContacts writes a smaller set into a
 * separate output array, while FilterCompoundContacts works on the array it is given, for a body
 * whose shape is a compound of spheres. Both report how many contacts remain, and the tests look
 * at entries from the front of the array up to that count.
 */
#include "kcollide/narrow/ContactFilter.h"

#include "kcollide/body/Body.h"
#include "kcollide/shape/ShapeCompound.h"

#include <gtest/gtest.h>

namespace {

using KC::Contact;
using KC::Vector3;

Contact ContactAt(float x, float y, float z, float depth = 0.1f, Vector3 n = Vector3(0, 1, 0)) {
  Contact c;
  c.position = Vector3(x, y, z);
  c.normal = n;
  c.depth = depth;
  return c;
}

TEST(ReduceContacts, Cases) {
  Contact out[5];
  const Contact one[1] = {ContactAt(1, 2, 3)};
  ASSERT_EQ(KC::ReduceContacts(out, 5, one, 1), 1);
  EXPECT_EQ(out[0].position, one[0].position);

  const Contact corners[4] = {ContactAt(-1, 0, -1), ContactAt(1, 0, -1), ContactAt(1, 0, 1), ContactAt(-1, 0, 1)};
  ASSERT_EQ(KC::ReduceContacts(out, 5, corners, 4), 3);
  EXPECT_EQ(out[0].position, corners[0].position);
  EXPECT_EQ(out[1].position, corners[1].position);
  EXPECT_EQ(out[2].position, corners[2].position);

  // Room for four instead of five takes the same corners down to one contact rather than three, so
  // the capacity decides how strongly the set is reduced, not just where writing stops.
  ASSERT_EQ(KC::ReduceContacts(out, 4, corners, 4), 1);

  // Normals cancelling out: projected in the deepest contact's plane.
  const Contact opposed[3] = {ContactAt(0, 0, 0, 0.5f, Vector3(0, 1, 0)), ContactAt(2, 0, 0, 0.1f, Vector3(0, -1, 0)),
                              ContactAt(-2, 0, 0, 0.1f, Vector3(0, 1, 0))};
  const int n = KC::ReduceContacts(out, 5, opposed, 3);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out[0].depth, 0.5f);
}

TEST(FilterCompoundContacts, StaticWorldKeepsRestingPairNeedsApproach) {
  auto* compound = new KC::kpShapeCompound();
  const float c0[3] = {0, 0, 0};
  compound->AddChild(new KC::kpShapeSphere(0.5f, c0));
  compound->Finalize();
  // Finalize builds the table, and only when the children are all spheres, so it has to run before
  // the compound is used here.
  ASSERT_NE(compound->sphereTable, nullptr);
  KC::Body car;
  car.shape = compound;
  car.SetTransform(KC::Matrix4::Translation(Vector3(0, 0.5f, 0)));
  // Below the compound, normal up (from the ground to the body): kept at rest.
  Contact contacts[2] = {ContactAt(0, 0, 0), ContactAt(0, 1, 0)};
  EXPECT_EQ(KC::FilterCompoundContacts(contacts, 2, car, nullptr), 1);
  EXPECT_EQ(contacts[0].position.y, 0.0f);

  KC::Body other;
  KC::kpShapeSphere ball(0.5f, c0);
  other.shape = &ball;
  Contact pair[1] = {ContactAt(0, 0, 0)};
  EXPECT_EQ(KC::FilterCompoundContacts(pair, 1, car, &other), 0);  // not approaching
  // The normal points up, so moving down at 1 gives a velocity of -1 along it. That approach is
  // what keeps a contact between two bodies that was dropped at rest.
  car.motion.linearVelocity = Vector3(0, -1, 0);
  Contact approaching[1] = {ContactAt(0, 0, 0)};
  EXPECT_EQ(KC::FilterCompoundContacts(approaching, 1, car, &other), 1);
  delete compound;
}

}  // namespace
