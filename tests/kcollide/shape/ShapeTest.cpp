#include "kcollide/body/Body.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using KC::Contact;
using KC::Matrix4;
using KC::Vector3;

Matrix4 ShapeAt(float x, float y, float z) { return Matrix4::Translation(Vector3(x, y, z)); }

std::unique_ptr<KC::kpShape> Sphere(float r) {
  const float c[3] = {0, 0, 0};
  return std::make_unique<KC::kpShapeSphere>(r, c);
}

std::unique_ptr<KC::kpShape> BoxShape(float h) {
  const float b[6] = {0, 0, 0, h, h, h};
  return std::make_unique<KC::kpShapeBox>(b);
}

// A compound of two boxes along z with a gap between them (a box-only compound).
std::unique_ptr<KC::kpShape> BoxCompound(float h) {
  auto c = std::make_unique<KC::kpShapeCompound>();
  const float a[6] = {0, 0, -1.25f * h, h, h, h};
  const float b[6] = {0, 0, 1.25f * h, h, h, h};
  c->AddChild(new KC::kpShapeBox(a));
  c->AddChild(new KC::kpShapeBox(b));
  c->Finalize();
  return c;
}

// A compound of spheres along z (all-sphere: keeps a sphere table).
std::unique_ptr<KC::kpShape> SphereCompound(float r, int n) {
  auto c = std::make_unique<KC::kpShapeCompound>();
  for (int i = 0; i < n; ++i) {
    const float centre[3] = {0, 0, (static_cast<float>(i) - 0.5f * static_cast<float>(n - 1)) * r};
    c->AddChild(new KC::kpShapeSphere(r, centre));
  }
  c->Finalize();
  return c;
}

bool Finite(const Contact& c) {
  return std::isfinite(c.normal.x) && std::isfinite(c.normal.y) && std::isfinite(c.normal.z) &&
         std::isfinite(c.depth) && std::isfinite(c.position.x) && std::isfinite(c.position.y) &&
         std::isfinite(c.position.z);
}

// Every pair of shape kinds through CollideShapes, shape 2 placed 1.5 units
// along +x from shape 1 (overlapping by 0.5 for unit sizes): normals point
// from shape 1 toward shape 2, i.e. along +x.
TEST(CollideShapes, EveryPairPointsFromShapeOneToShapeTwo) {
  struct Maker {
    const char* name;
    std::unique_ptr<KC::kpShape> (*make)();
    float depth;  // overlap along x against a unit shape
  };
  const Maker makers[] = {
      {"sphere", [] { return Sphere(1.0f); }, 0.5f},
      {"box", [] { return BoxShape(1.0f); }, 0.5f},
      {"box compound", [] { return BoxCompound(1.0f); }, 0.5f},
      {"sphere compound", [] { return SphereCompound(1.0f, 3); }, 0.5f},
  };
  for (const Maker& m1 : makers) {
    for (const Maker& m2 : makers) {
      SCOPED_TRACE(std::string(m1.name) + " against " + m2.name);
      const auto s1 = m1.make();
      const auto s2 = m2.make();
      Contact out[KC::kShapeContactCapacity];
      const int n = KC::CollideShapes(out, ShapeAt(0, 0, 0), *s1, ShapeAt(1.5f, 0, 0), *s2);
      ASSERT_GT(n, 0);
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(Finite(out[i]));
        EXPECT_GT(out[i].normal.x, 0.5f);
        EXPECT_GT(out[i].depth, 0.0f);
        EXPECT_LE(out[i].depth, 0.5f + 1e-4f);
      }
      // Apart: nothing.
      EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *s1, ShapeAt(2.6f, 0, 0), *s2), 0);
    }
  }
}

TEST(CollideShapes, HandWorkedCounts) {
  Contact out[KC::kShapeContactCapacity];
  // Unit sphere on a unit box: one contact of depth 0.5 straight down.
  auto sphere = Sphere(1.0f);
  auto box = BoxShape(1.0f);
  ASSERT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *box, ShapeAt(0, 1.5f, 0), *sphere), 1);
  EXPECT_NEAR(out[0].depth, 0.5f, 1e-6f);
  EXPECT_NEAR(out[0].normal.y, 1.0f, 1e-6f);
  // Box resting on box: four corners.
  auto small = BoxShape(0.5f);
  ASSERT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *box, ShapeAt(0, 1.4f, 0), *small), 4);
  // A compound of two boxes against a large box: the sum of its children.
  auto pair = BoxCompound(0.5f);
  auto slab = BoxShape(4.0f);
  EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 4.4f, 0), *pair, ShapeAt(0, 0, 0), *slab), 8);
  // Twenty spheres against twenty spheres all overlapping: the pairing stops
  // after the outer sphere during which 128 was reached.
  auto many1 = std::make_unique<KC::kpShapeCompound>();
  auto many2 = std::make_unique<KC::kpShapeCompound>();
  for (int i = 0; i < 20; ++i) {
    const float c[3] = {0.01f * static_cast<float>(i), 0, 0};
    many1->AddChild(new KC::kpShapeSphere(1.0f, c));
    many2->AddChild(new KC::kpShapeSphere(1.0f, c));
  }
  many1->Finalize();
  many2->Finalize();
  EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *many1, ShapeAt(0.5f, 0, 0), *many2), 140);
  // A smaller capacity is never passed.
  EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *many1, ShapeAt(0.5f, 0, 0), *many2, 50), 50);
}

TEST(CollideShapes, SphereCompoundNormalsLeanHorizontal) {
  const float c[3] = {0, 0, 0};
  auto a = std::make_unique<KC::kpShapeCompound>();
  a->AddChild(new KC::kpShapeSphere(1.0f, c));
  a->Finalize();
  auto b = std::make_unique<KC::kpShapeCompound>();
  b->AddChild(new KC::kpShapeSphere(1.0f, c));
  b->Finalize();
  Contact out[8];
  // Centre offset (0.6, 0.8, 0) scaled: the raw normal is (0.6, 0.8, 0).
  ASSERT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *a, ShapeAt(0.9f, 1.2f, 0), *b), 1);
  EXPECT_NEAR(out[0].normal.x, 0.878f, 2e-3f);
  EXPECT_NEAR(out[0].normal.y, 0.479f, 2e-3f);
}

TEST(CollideShapes, DegenerateShapesStayFinite) {
  auto point = BoxShape(0.0f);
  auto zeroSphere = Sphere(0.0f);
  auto sphere = Sphere(1.0f);
  auto box = BoxShape(1.0f);
  auto spheres = SphereCompound(0.5f, 4);
  auto empty = std::make_unique<KC::kpShapeCompound>();
  empty->Finalize();
  const KC::kpShape* shapes[] = {point.get(), zeroSphere.get(), sphere.get(), box.get(), spheres.get(), empty.get()};
  Contact out[KC::kShapeContactCapacity];
  for (const KC::kpShape* a : shapes) {
    for (const KC::kpShape* b : shapes) {
      // Coincident centres.
      const int n = KC::CollideShapes(out, ShapeAt(1, 1, 1), *a, ShapeAt(1, 1, 1), *b);
      for (int i = 0; i < n; ++i) EXPECT_TRUE(Finite(out[i]));
    }
  }
}

TEST(CollideShapes, MeshShapeNeverCollides) {
  KC::kpShapeTriangleMesh mesh(nullptr);
  auto sphere = Sphere(1.0f);
  Contact out[8];
  EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), mesh, ShapeAt(0, 0, 0), *sphere), 0);
  EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), *sphere, ShapeAt(0, 0, 0), mesh), 0);
}

TEST(CollideShapes, BoxWithLocalRotationMeetsSpheresThroughItsBounds) {
  const float b[6] = {0, 0, 0, 1, 1, 1};
  KC::kpShapeBox turned(b, Matrix4::RotationY(0.785398163f));
  EXPECT_NEAR(turned.boundsHalfExtents[0], std::sqrt(2.0f), 1e-5f);
  auto sphere = Sphere(0.5f);
  Contact out[8];
  // Within the bounds (x half extent 1.414) but outside the turned box's face.
  EXPECT_EQ(KC::CollideShapes(out, ShapeAt(0, 0, 0), turned, ShapeAt(1.8f, 0, 0), *sphere), 1);
}

KC::TriangleRecord ShapeTri(Vector3 a, Vector3 b, Vector3 c) {
  KC::TriangleRecord t;
  t.SetVertices(a, b, c);
  t.material = 3;
  return t;
}

TEST(CollideTriangles, SphereBoxAndCompoundAgainstLists) {
  // Three ground triangles under the origin, facing up.
  std::vector<KC::TriangleRecord> ground = {
      ShapeTri(Vector3(-2, 0, -2), Vector3(-2, 0, 2), Vector3(2, 0, -2)),
      ShapeTri(Vector3(2, 0, -2), Vector3(-2, 0, 2), Vector3(2, 0, 2)),
      ShapeTri(Vector3(-1, 0, -1), Vector3(-1, 0, 1), Vector3(1, 0, -1)),
  };
  KC::Body body;
  body.SetTransform(ShapeAt(0, 0.8f, 0));
  body.motion.linearVelocity = Vector3(1, 0, 0);
  auto sphere = Sphere(1.0f);
  Contact out[64];
  EXPECT_EQ(sphere->CollideTriangles(body, ground.data(), 3, out, 2), 2);
  EXPECT_EQ(sphere->CollideTriangles(body, ground.data(), 0, out, 2), 0);
  EXPECT_NEAR(out[0].depth, 0.2f, 1e-5f);
  EXPECT_EQ(out[0].material, 3u);
  EXPECT_EQ(out[0].velocity1, Vector3(1, 0, 0));

  // A triangle lying inside a box: three contacts pulled a quarter toward its centroid.
  auto box = BoxShape(1.0f);
  KC::Body boxBody;
  const std::vector<KC::TriangleRecord> inner = {
      ShapeTri(Vector3(-0.5f, 0, -0.5f), Vector3(-0.5f, 0, 0.5f), Vector3(0.5f, 0, -0.5f))};
  ASSERT_EQ(box->CollideTriangles(boxBody, inner.data(), 1, out, 8), 3);
  const Vector3 g(-1.0f / 6, 0, -1.0f / 6);
  const Vector3 expected = g + (Vector3(-0.5f, 0, -0.5f) - g) * 0.75f;
  EXPECT_NEAR(out[0].position.x, expected.x, 1e-5f);
  EXPECT_NEAR(out[0].position.z, expected.z, 1e-5f);
  EXPECT_NEAR(out[0].depth, 1.0f - std::fabs(expected.x), 1e-5f);
  EXPECT_NEAR(out[0].normal.y, 1.0f, 1e-6f);
  // Plane missing the box: nothing, though the bounding boxes overlap.
  const std::vector<KC::TriangleRecord> beside = {ShapeTri(Vector3(0.9f, 0, 3), Vector3(3, 0, 0.9f), Vector3(3, 3, 3))};
  EXPECT_EQ(box->CollideTriangles(boxBody, beside.data(), 1, out, 8), 0);
  // Two triangles of 3 contacts each with a maximum of 4: the check is after a triangle.
  const std::vector<KC::TriangleRecord> two = {inner[0], inner[0]};
  EXPECT_EQ(box->CollideTriangles(boxBody, two.data(), 2, out, 4), 6);

  // The sphere table path honours maxContacts (each sphere touches each triangle).
  const std::vector<KC::TriangleRecord> wide = {
      ShapeTri(Vector3(-10, 0, -10), Vector3(-10, 0, 10), Vector3(10, 0, -10)),
      ShapeTri(Vector3(10, 0, -10), Vector3(-10, 0, 10), Vector3(10, 0, 10)),
      ShapeTri(Vector3(-10, 0, -10), Vector3(-10, 0, 10), Vector3(10, 0, -10)),
  };
  auto spheres = SphereCompound(1.0f, 6);
  // Spheres at z = -2.5 ... 2.5 (0.8 above the ground): those at z <= 0.5
  // touch triangles 1 and 3 (x + z <= 0), those at z >= -0.5 triangle 2.
  EXPECT_EQ(spheres->CollideTriangles(body, wide.data(), 3, out, 64), 12);
  EXPECT_EQ(spheres->CollideTriangles(body, wide.data(), 3, out, 5), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i].normal.y, 1.0f, 1e-5f);
}

// A box that has sunk past its middle into a floor triangle: the nearest face
// is on the wrong side, so every contact reads how far the box reaches behind
// the floor. One still above its middle keeps the nearest-face depths.
TEST(CollideTriangles, ABoxSunkPastItsMiddleReadsItsFullDepth) {
  const std::vector<KC::TriangleRecord> floor = {ShapeTri(Vector3(-5, 0, -5), Vector3(-5, 0, 5), Vector3(5, 0, -5))};
  auto box = BoxShape(0.5f);
  Contact out[16];
  struct Case {
    float centreY;
    float tiltX;  // radians about x
    float depth;
  };
  const float tilted = 0.5f * (std::cos(0.3f) + std::sin(0.3f)) + 0.2f;  // reach below y = 0 of the tilted box
  const Case cases[] = {{-0.2f, 0.0f, 0.7f}, {-0.45f, 0.0f, 0.95f}, {-0.2f, 0.3f, tilted}, {0.2f, 0.0f, 0.125f}};
  for (const Case& c : cases) {
    KC::Body body;
    body.SetTransform(Matrix4::RotationX(c.tiltX) * ShapeAt(-1.0f, c.centreY, -1.0f));
    const int n = box->CollideTriangles(body, floor.data(), 1, out, 8);
    ASSERT_GT(n, 0) << c.centreY;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(out[i].depth, c.depth, 1e-4f) << c.centreY << " " << c.tiltX << " contact " << i;
      EXPECT_NEAR(out[i].normal.y, 1.0f, 1e-6f);
    }
  }
}

TEST(Shape, CloneAndBounds) {
  const float c[3] = {1, 2, 3};
  KC::kpShapeSphere sphere(0.5f, c);
  EXPECT_FLOAT_EQ(sphere.boundsCentre[1], 2.0f);
  EXPECT_FLOAT_EQ(sphere.boundsHalfExtents[2], 0.5f);
  std::unique_ptr<KC::kpShape> clone(KC::kpShape::Clone(sphere));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<KC::kpShapeSphere*>(clone.get())->radius, 0.5f);
  KC::kpShapeSphere odd;
  odd.type = 7;
  EXPECT_EQ(KC::kpShape::Clone(odd), nullptr);

  auto spheres = SphereCompound(0.5f, 5);
  std::unique_ptr<KC::kpShape> copy(KC::kpShape::Clone(*spheres));
  auto* cc = static_cast<KC::kpShapeCompound*>(copy.get());
  ASSERT_NE(cc->sphereTable, nullptr);
  EXPECT_EQ(cc->children.size(), 5u);
  Contact a[16], b[16];
  auto box = BoxShape(1.0f);
  const int na = KC::CollideShapes(a, ShapeAt(0, 0, 0), *spheres, ShapeAt(0, 1.2f, 0), *box);
  const int nb = KC::CollideShapes(b, ShapeAt(0, 0, 0), *copy, ShapeAt(0, 1.2f, 0), *box);
  ASSERT_EQ(na, nb);
  for (int i = 0; i < na; ++i) EXPECT_EQ(a[i].position, b[i].position);
}

TEST(ShapeCompound, OctantsAndMixedChildren) {
  auto c = std::make_unique<KC::kpShapeCompound>();
  const float at[3] = {0, 0, 0};
  c->AddChild(new KC::kpShapeSphere(1.0f, at));
  const float box[6] = {0, 0, 0, 1, 1, 1};
  c->AddChild(new KC::kpShapeBox(box));
  c->Finalize();
  EXPECT_EQ(c->allSpheres, 0u);
  EXPECT_EQ(c->sphereTable, nullptr);

  auto s = std::make_unique<KC::kpShapeCompound>();
  const float a[3] = {0, 0, 0}, b[3] = {1, 1, 1}, d[3] = {-1, -1, -1};
  s->AddChild(new KC::kpShapeSphere(0.5f, a));
  s->AddChild(new KC::kpShapeSphere(0.5f, b));
  s->AddChild(new KC::kpShapeSphere(0.5f, d));
  s->Finalize();
  ASSERT_NE(s->sphereTable, nullptr);
  // Centre (0, 0, 0): the sphere at the centre and the one below go to octant 0.
  EXPECT_EQ(s->sphereTable->octants[0].count, 2u);
  EXPECT_EQ(s->sphereTable->octants[7].count, 1u);
}

TEST(PartShapes, BoxTransformsAndExtents) {
  const float c[3] = {1, 2, 3}, h[3] = {1, 2, 3};
  float out[6];
  KC::TransformBox(out, Matrix4(), c, h);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(out[i], c[i]);
    EXPECT_FLOAT_EQ(out[3 + i], h[i]);
  }
  KC::TransformBox(out, Matrix4::RotationY(1.5707963f), c, h);
  EXPECT_NEAR(out[3], 3.0f, 1e-5f);
  EXPECT_NEAR(out[5], 1.0f, 1e-5f);
  const float lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
  KC::TransformMinMaxBox(out, Matrix4(), lo, hi);
  EXPECT_FLOAT_EQ(out[3], -0.5f);

  KC::PartCollision part;
  const float six[6] = {0, 0, 0, 1, 2, 3};
  KC::SetBoxShape(part, six);
  ASSERT_NE(part.shape, nullptr);
  EXPECT_EQ(part.shape->type, static_cast<uint32_t>(KC::kShapeBox));
  KC::SetBoxShape(part, six);  // replaces the shape it held
  KC::BoxExtents::Set(part, 2, 0, 4);
  EXPECT_FLOAT_EQ(part.inverseHalfExtent[0], 0.5f);
  EXPECT_TRUE(std::isinf(part.inverseHalfExtent[1]));
  KC::ReleaseShape(part);
  EXPECT_EQ(part.shape, nullptr);
}

}  // namespace
