/*
 * Uploads blocks of matrices into numbered slots, swaps, and reads the published deformation
 * texture back as floats. Each test sets a marker value in one slot, so a wrong offset or a stale
 * texture shows up as a wrong number. The first test checks where a slot lands, the second when a
 * swap hands over a new texture. Both need the shaders loaded and the render passes created before
 * they ask the device for its deformation texture.
 */
#include "kgame/deform/DeviceDeformMatrices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/renderer/DeformationTexture.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/texture/DevTexture.h"

namespace {

using KGRAPHICS::DeformationTexture;

// The texel bytes of one of the device's two deformation textures.
const float* TextureFloats(KGRAPHICS::DevTexture* texture) {
  PLATFORM::GfxLockedRect rect;
  // A null texture or a failed lock gives nullptr, which both tests assert on before they index
  // the texels.
  if (!texture || texture->texture->LockRect(0, 0, &rect) != PLATFORM::GFX_OK) return nullptr;
  texture->texture->UnlockRect(0, 0);
  return static_cast<const float*>(rect.bits);
}

TEST(DeviceDeformMatrices, SlotsReachTheirRowsOfTheTextureThatSwapPublishes) {
  kgraphics_test::DeviceFixture fixture{true, 64, 48};
  ASSERT_TRUE(fixture.ok);
  KGRAPHICS::LegacyDevice* device = fixture.device;
  device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  ASSERT_TRUE(device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
  DeformationTexture* deformation = device->GetDeformationTexture();
  ASSERT_NE(deformation, nullptr);

  KGAME::DeviceDeformMatrices matrices(device);
  std::vector<KCORE::Matrix4> slot(KC::kDeformMatricesPerSlot, KCORE::Matrix4::Identity());
  slot[0].m[12] = 7.0f;      // first matrix's translation x
  slot.back().m[13] = 9.0f;  // last matrix's translation y
  // Taken before Swap, because the texture that is current now is the one expected to be
  // published.
  KGRAPHICS::DevTexture* written = deformation->GetTexture(deformation->GetCurrentIndex());
  matrices.UploadSlot(3, slot.data());
  matrices.UploadSlot(24, slot.data());  // no such slot: ignored
  matrices.Swap();
  EXPECT_EQ(KGRAPHICS::GetPublishedDeformationTexture(), written);

  const float* texels = TextureFloats(written);
  ASSERT_NE(texels, nullptr);
  // A slot takes four texture rows, so slot 3 starts at row 12. The division turns bytes into an
  // index for the float pointer.
  constexpr size_t kSlotFloats = size_t(DeformationTexture::kRowBytes) * 4 / sizeof(float);
  const float* slot3 = texels + 3 * kSlotFloats;
  EXPECT_EQ(slot3[12], 7.0f);
  // A matrix is 16 floats, so the last one starts at (count - 1) * 16 and its element 13 is the 9
  // set above.
  EXPECT_EQ(slot3[(KC::kDeformMatricesPerSlot - 1) * 16 + 13], 9.0f);
  EXPECT_EQ(texels[2 * kSlotFloats + 12], 0.0f) << "other slots hold identities";
  // The 1 on the diagonal tells an identity from memory that is merely zero.
  EXPECT_EQ(texels[2 * kSlotFloats + 15], 1.0f);
}

// Both textures hold the staged matrices after two swaps; from then on an
// unchanged frame leaves the device alone and a changed slot reaches the
// next texture.
TEST(DeviceDeformMatrices, UnchangedMatricesAreNotHandedOverAgain) {
  kgraphics_test::DeviceFixture fixture{true, 64, 48};
  ASSERT_TRUE(fixture.ok);
  KGRAPHICS::LegacyDevice* device = fixture.device;
  device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  ASSERT_TRUE(device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
  DeformationTexture* deformation = device->GetDeformationTexture();
  ASSERT_NE(deformation, nullptr);

  KGAME::DeviceDeformMatrices matrices(device);
  std::vector<KCORE::Matrix4> slot(KC::kDeformMatricesPerSlot, KCORE::Matrix4::Identity());
  slot[0].m[12] = 7.0f;
  constexpr size_t kSlotFloats = size_t(DeformationTexture::kRowBytes) * 4 / sizeof(float);
  std::vector<KGRAPHICS::DevTexture*> published;
  // Frames 0 and 1 fill the two textures in turn; frames 2 and 3 upload the same matrices and must
  // publish nothing new.
  for (int frame = 0; frame < 4; ++frame) {
    matrices.UploadSlot(5, slot.data());
    matrices.Swap();
    published.push_back(KGRAPHICS::GetPublishedDeformationTexture());
  }
  ASSERT_NE(published[0], published[1]);
  for (KGRAPHICS::DevTexture* texture : {published[0], published[1]}) {
    const float* texels = TextureFloats(texture);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(texels[5 * kSlotFloats + 12], 7.0f);
  }
  EXPECT_EQ(published[2], published[1]) << "nothing changed: no swap";
  EXPECT_EQ(published[3], published[1]);

  slot[0].m[12] = 8.0f;
  matrices.UploadSlot(5, slot.data());
  matrices.Swap();
  KGRAPHICS::DevTexture* changed = KGRAPHICS::GetPublishedDeformationTexture();
  // The last texture published was the second, so the change goes to the first one again.
  EXPECT_EQ(changed, published[0]);
  const float* texels = TextureFloats(changed);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[5 * kSlotFloats + 12], 8.0f);
}

}  // namespace
