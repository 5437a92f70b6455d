#include "kvisual/sky/SkyHolder.h"

#include <gtest/gtest.h>

#include <string>

#include "../../kgraphics/GraphicsTestSupport.h"
#include "../SampleFolder.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

#ifdef KLIB_SAMPLE_RECORDS_DIR
TEST(SkyHolderTest, SampleSkyLoadsAndDrawsTwoPassesOfFiveQuads) {
  // The rebuilt faces are the ones kept under data/.
  for (const char* face : {"r", "l", "u", "f", "b"}) {
    const std::string name = std::string("/art/effects/skybox/sample_") + face + ".tga";
    kvisualtest::ExpectRebuiltAsKept(name);
  }
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  kvisualtest::InFolder folder(KLIB_SAMPLE_RECORDS_DIR);
  ASSERT_TRUE(folder.ok());
  KVISUAL::SkyHolder holder;
  holder.Load("sample");
  ASSERT_NE(holder.GetModel(), nullptr);
  for (int face = 0; face < KVISUAL::SkyBox::kFaceCount; ++face)
    EXPECT_NE(holder.GetModel()->GetFaceTexture(KVISUAL::SkyBox::Face(face)), nullptr);
  EXPECT_EQ(holder.GetModel()->GetSize(), 20000.0f);

  fixture.device->BeginFrame(0.016f);
  fixture.recordingDevice->ClearLog();
  KCORE::Camera camera;
  holder.SetRotation(90.0f);
  holder.SetParameters(1.5f, 2.2f, 3);
  holder.Draw(camera, 1.0f);
  fixture.device->EndFrame();
  const auto draws = kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "DrawIndexedPrimitive");
  EXPECT_EQ(draws.size(), 10u);
  EXPECT_EQ(holder.GetModel()->GetParameters()[2], 3.0f);
}
#endif

TEST(SkyHolderTest, BoxGeometryAndFaceRotation) {
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  KVISUAL::SkyBox box(fixture.device, nullptr, 1000.0f);
  EXPECT_FALSE(box.HasTextures());
  const KVISUAL::SkyVertex* v = box.GetVertices();
  EXPECT_EQ(v[0].y, 1000.0f);  // side quads from the horizon up
  EXPECT_EQ(v[2].y, 0.0f);
  // Below the horizon a skirt down to the box's bottom, all of it in the
  // texture's horizon row: without it the view past the level's edge
  // showed the unlit geometry buffer's clear.
  EXPECT_EQ(v[4].y, 0.0f);
  EXPECT_EQ(v[6].y, -1000.0f);
  for (int i = 4; i < 8; ++i) EXPECT_GT(v[i].v, 0.99f);
  const int u = KVISUAL::SkyBox::kUpFirstVertex;
  EXPECT_EQ(v[u + 2].y, -1000.0f);  // the full square, turned into the up face
  const Matrix4 up = KVISUAL::SkyBox::FaceMatrix(KVISUAL::SkyBox::kUp, 0.0f);
  EXPECT_EQ(up.TransformPoint(Vector3(v[u].x, v[u].y, v[u].z)), Vector3(-1000, 1000, -1000));
  // A quarter turn takes the right face onto the front side's position.
  const Vector3 centre(0, 500, 1000);
  const Vector3 right = KVISUAL::SkyBox::FaceMatrix(KVISUAL::SkyBox::kRight, 90.0f).TransformPoint(centre);
  const Vector3 front = KVISUAL::SkyBox::FaceMatrix(KVISUAL::SkyBox::kFront, 0.0f).TransformPoint(centre);
  EXPECT_NEAR((right - front).Length(), 0.0f, 1e-2f);
}

}  // namespace
