/*
 * Tests the Dev state cache over a recording layer. Setters store a value and mark it dirty if it
 * changed, and CommitState sends dirty state in a fixed order, leaving out what the layer is known
 * to hold. Viewports, render targets and layer render states go out at once, through the same
 * comparison. Dev is a single shared instance, so the fixture rebuilds it before and after a test.
 */
#include "kgraphics/state/Dev.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/texture/DevTexture.h"

#include <gtest/gtest.h>

#include <cstring>

using KGRAPHICS::Dev;
using PLATFORM::RecordingDevice;

namespace {

// The cache over a recording layer inside a frame; all defaults again after.
class DevTest : public ::testing::Test {
 protected:
  // The device must be set before the frame begins and the first commit runs. That commit empties
  // the dirty mask, which several tests rely on when they compare dirty with an exact value.
  void SetUp() override {
    dev.Reconstruct();
    dev.SetDevice(&layer);
    dev.SetFrameSurfaces(nullptr, nullptr, 64, 64);
    dev.BeginFrame();
    dev.CommitState();
    layer.ClearLog();
  }
  // Deferred releases run while the layer is still attached. The device pointer is cleared last
  // because the layer is a member of this fixture and dies with it, while Dev lives on.
  void TearDown() override {
    dev.EndFrame();
    dev.ReleaseDeferred();
    dev.Reconstruct();
    dev.SetDevice(nullptr);
  }
  std::vector<std::string> Commit() {
    layer.ClearLog();
    dev.CommitState();
    return layer.GetLog();
  }
  RecordingDevice layer;
  Dev& dev = Dev::Instance();
};

TEST_F(DevTest, RedundantWritesIssueNothing) {
  // Writing back the current values must leave the dirty mask at zero, so the commit has nothing
  // to look at.
  dev.SetCullMode(dev.GetCullMode());
  dev.SetBlendMode(dev.GetBlendMode());
  // Bit 2 of the state flags holds depth writing, which is the first argument of SetDepth.
  dev.SetDepth((dev.GetStateFlags() & 2) != 0, dev.GetDepthFunction());
  dev.SetSamplerTexture(3, nullptr);
  EXPECT_EQ(dev.dirty, 0u);
  EXPECT_TRUE(Commit().empty());
  dev.SetCullMode(1);
  dev.SetCullMode(1);
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetRenderState CULLMODE 1"}));
}

TEST_F(DevTest, BlendModesIssueTheirRows) {
  // Mode 1 uses one blend for colour and alpha, mode 14 adds the three separate alpha states, and
  // mode 0 switches both off without touching the factors. Successive modes differ, so
  // SetBlendMode marks the state dirty each time.
  struct Case {
    uint32_t mode;
    std::vector<std::string> calls;
  } cases[] = {
      {1,
       {"SetRenderState SRCBLEND 5", "SetRenderState DESTBLEND 6", "SetRenderState BLENDOP 1",
        "SetRenderState SEPARATEALPHABLENDENABLE 0", "SetRenderState ALPHABLENDENABLE 1"}},
      {14,
       {"SetRenderState SRCBLEND 5", "SetRenderState DESTBLEND 6", "SetRenderState BLENDOP 1",
        "SetRenderState SEPARATEALPHABLENDENABLE 1", "SetRenderState SRCBLENDALPHA 1",
        "SetRenderState DESTBLENDALPHA 2", "SetRenderState BLENDOPALPHA 1", "SetRenderState ALPHABLENDENABLE 1"}},
      {0, {"SetRenderState ALPHABLENDENABLE 0", "SetRenderState SEPARATEALPHABLENDENABLE 0"}},
  };
  for (const Case& c : cases) {
    dev.ForgetLayerState();  // the whole row, not only what the layer lacks
    dev.SetBlendMode(c.mode);
    EXPECT_EQ(Commit(), c.calls) << "mode " << c.mode;
  }
}

TEST_F(DevTest, DepthAlwaysWithoutWritesDisablesTheDepthBuffer) {
  dev.SetDepth(false, 8);
  // Marked by hand because SetDepth marks nothing if the cache already holds these values, and
  // ForgetLayerState drops the record of the layer without marking anything dirty.
  dev.dirty |= KGRAPHICS::Dirty::Depth;
  dev.ForgetLayerState();
  // With the depth buffer off, function and write flag are not sent. They follow below, once it is
  // enabled again.
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetRenderState ZENABLE 0"}));
  dev.SetDepth(true, 4);
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetRenderState ZENABLE 1", "SetRenderState ZFUNC 4",
                                                "SetRenderState ZWRITEENABLE 1"}));
}

TEST_F(DevTest, ConstantWritesUploadWholeGroups) {
  float values[16] = {};
  // Registers 6 to 9 touch the groups 4 to 7 and 8 to 11. These are groups 1 and 2, so the mask is
  // binary 110, or 0x6, and each group goes up whole in its own call.
  dev.WriteVertexConstants(6, values, 4);
  EXPECT_EQ(dev.GetVertexMask(), 0x6u);
  // A negative register is ignored: the commit below shows no pixel upload.
  dev.WritePixelConstants(-1, values, 4);  // a name no shader uses
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetVertexShaderConstantF 4 4", "SetVertexShaderConstantF 8 4"}));
  EXPECT_EQ(dev.GetVertexMask(), 0u);
}

TEST_F(DevTest, CommitOrderAndSamplers) {
  const char* source = "//! vertex\nvoid main(){}\n";
  PLATFORM::GfxShader* vs = layer.CreateVertexShader(source, std::strlen(source));
  ASSERT_NE(vs, nullptr);
  KGRAPHICS::DevTexture* texture = KGRAPHICS::DevTexture::Create2D(4, 4, 1, 18, 0);
  // The setters run in a different order from the expected log. Constants are written last but
  // sent second, and the cull mode goes out before the alpha test, so the commit decides the
  // order.
  dev.SetVertexShader(vs);
  dev.SetAlphaTest(true, 9);
  dev.SetCullMode(1);
  // The last three arguments are the U, V and W address modes. The 5 selects the filter row seen
  // below: 2, 3, 2 and anisotropy 16.
  dev.SetSampler(2, texture, 5, 3, 1, 1);
  float one[4] = {1, 2, 3, 4};
  // One register is written, but its whole group of four is sent.
  dev.WritePixelConstants(0, one, 1);
  std::vector<std::string> log = Commit();
  std::vector<std::string> expected = {
      "SetVertexShader " + PLATFORM::GfxName(vs, "sh"),
      "SetPixelShaderConstantF 0 4",
      "SetRenderState CULLMODE 1",
      "SetRenderState ALPHATESTENABLE 1",
      "SetRenderState ALPHAFUNC 7",
      "SetRenderState ALPHAREF 9",
      "SetTexture 2 " + PLATFORM::GfxName(texture->texture, "tex"),
      "SetSamplerState 2 ADDRESSU 3",
      "SetSamplerState 2 ADDRESSV 1",
      "SetSamplerState 2 ADDRESSW 1",
      "SetSamplerState 2 MAGFILTER 2",
      "SetSamplerState 2 MINFILTER 3",
      "SetSamplerState 2 MIPFILTER 2",
      "SetSamplerState 2 MAXANISOTROPY 16",
  };
  EXPECT_EQ(log, expected);
  // Texture and shader are unbound and the change committed before they are released, so neither
  // the cache nor the layer still points at them.
  dev.SetSamplerTexture(2, nullptr);
  dev.SetVertexShader(nullptr);
  dev.CommitState();
  KGRAPHICS::DevTexture::Release(texture, true);
  vs->Release();
}

TEST_F(DevTest, ClampFlagsSetAddressModes) {
  dev.SetSamplerClampFlags(0x4 | 0x80000);  // sampler 0 U, sampler 3 V
  EXPECT_EQ(dev.GetSampler(0).addressU, 3u);
  EXPECT_EQ(dev.GetSampler(0).addressV, 1u);
  EXPECT_EQ(dev.GetSampler(3).addressV, 3u);
  // The exact comparison also shows that samplers whose modes did not change, such as 1 and 2,
  // stay clean.
  EXPECT_EQ(dev.dirty, KGRAPHICS::Dirty::Sampler(0) | KGRAPHICS::Dirty::Sampler(3));
}

TEST_F(DevTest, EndFrameReissuesEverythingNextFrame) {
  dev.SetCullMode(1);
  // The cull mode has reached the layer here. The new frame must send it again although its value
  // is unchanged.
  dev.CommitState();
  dev.EndFrame();
  dev.BeginFrame();
  std::vector<std::string> log = Commit();
  EXPECT_EQ(KGRAPHICS::Dev::Instance().GetVertexMask(), 0u);
  // The vertex constants go up in 55 calls, so whole groups are sent even though this test wrote
  // none.
  EXPECT_EQ(kgraphics_test::Matching(log, "SetVertexShaderConstantF").size(), 55u);
  EXPECT_EQ(kgraphics_test::Matching(log, "SetRenderState CULLMODE 1").size(), 1u);
}

TEST_F(DevTest, QuadsDrawThroughTheSharedIndexBuffer) {
  // The device objects must exist before quads can be drawn through the shared index buffer.
  ASSERT_TRUE(dev.CreateDeviceObjects());
  dev.DrawQuads(8, 12);
  std::vector<std::string> log = layer.GetLog();
  ASSERT_FALSE(log.empty());
  // Vertex 8 becomes the base vertex. The 12 vertices make 3 quads, and two triangles for each
  // give 6.
  EXPECT_EQ(log.back(), "DrawIndexedPrimitive 4 8 0 12 0 6");
  // The shared index buffer does not stay bound in the cache after the draw.
  EXPECT_EQ(dev.GetIndices(), nullptr);
  dev.DestroyDeviceObjects();
}

TEST_F(DevTest, RenderTargetStackInheritsAndOffsets) {
  KGRAPHICS::DevTexture* target = KGRAPHICS::DevTexture::Create2D(32, 16, 1, 18, 0x800);
  KGRAPHICS::RenderTargetEntry entry;
  entry.targets[0].texture = target;
  entry.targets[0].originX = 5;
  entry.targets[0].originY = 7;
  dev.PushRenderTarget(entry, 1);
  // The entry gives no size itself, so 32 by 16 comes from the target texture.
  EXPECT_EQ(dev.GetTop()->width, 32u);
  EXPECT_EQ(dev.GetTop()->height, 16u);
  EXPECT_EQ(dev.GetMarkerFlags() & 2, 2u);
  layer.ClearLog();
  dev.SetViewport(1, 2, 10, 10, 0, 1);
  // The target's origin is added to the position, 1 + 5 = 6 and 2 + 7 = 9, while the size stays as
  // given. The call is logged without a commit.
  EXPECT_EQ(layer.GetLog(), (std::vector<std::string>{"SetViewport 6 9 10 10 0 1"}));
  KGRAPHICS::RenderTargetEntry inherit;
  inherit.flags = 2;
  dev.PushRenderTarget(inherit, 0);
  // The entry names no texture, so it takes the resolved target of the entry below it. It is
  // marked as not owning that target.
  EXPECT_EQ(dev.GetTop()->targets[0].resolved, dev.GetStackSize() > 1 ? (dev.GetTop() - 1)->targets[0].resolved : nullptr);
  EXPECT_EQ(dev.GetTop()->targets[0].owned, 0u);
  dev.PopRenderTarget();
  dev.PopRenderTarget();
  EXPECT_EQ(dev.GetMarkerFlags() & 2, 0u);
  KGRAPHICS::DevTexture::Release(target, true);
}

TEST_F(DevTest, TheLayerIsGivenOnlyWhatItLacks) {
  KGRAPHICS::DevTexture* a = KGRAPHICS::DevTexture::Create2D(4, 4, 1, 18, 0);
  KGRAPHICS::DevTexture* b = KGRAPHICS::DevTexture::Create2D(4, 4, 1, 18, 0);
  KGRAPHICS::DevTexture* target = KGRAPHICS::DevTexture::Create2D(32, 16, 1, 18, 0x800);
  // Sampler states belong to the stage: another texture with the same
  // states sends the texture alone.
  dev.SetSampler(2, a, 5, 3, 1, 1);
  EXPECT_EQ(kgraphics_test::Matching(Commit(), "SetSamplerState").size(), 7u);
  dev.SetSampler(2, b, 5, 3, 1, 1);
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetTexture 2 " + PLATFORM::GfxName(b->texture, "tex")}));
  // Texture a returns with a different U mode, so one sampler state goes along with it and the
  // other six are left out.
  dev.SetSampler(2, a, 5, 1, 1, 1);
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetTexture 2 " + PLATFORM::GfxName(a->texture, "tex"),
                                                "SetSamplerState 2 ADDRESSU 1"}));
  // Constants the layer holds already are not uploaded again.
  const float v[4] = {1, 2, 3, 4}, w[4] = {1, 2, 3, 5};
  dev.WritePixelConstants(8, v, 1);
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetPixelShaderConstantF 8 4"}));
  dev.WritePixelConstants(8, v, 1);
  EXPECT_TRUE(Commit().empty());
  // Only the fourth component differs from v, yet that is enough to send the group again.
  dev.WritePixelConstants(8, w, 1);
  EXPECT_EQ(Commit(), (std::vector<std::string>{"SetPixelShaderConstantF 8 4"}));
  // Render states set beside the cache, viewports and targets.
  layer.ClearLog();
  dev.SetLayerRenderState(PLATFORM::GRS_STENCILENABLE, 1);
  dev.SetLayerRenderState(PLATFORM::GRS_STENCILENABLE, 1);
  dev.SetViewport(0, 0, 32, 16, 0, 1);
  dev.SetViewport(0, 0, 32, 16, 0, 1);
  KGRAPHICS::RenderTargetEntry entry;
  entry.targets[0].texture = target;
  entry.flags = 1;
  dev.PushRenderTarget(entry, 0);
  dev.PopRenderTarget();
  dev.PushRenderTarget(entry, 0);  // the same level surface again: nothing
  dev.PopRenderTarget();
  const std::vector<std::string> log = layer.GetLog();
  // Four pairs of repeated work leave three calls: the second stencil write, viewport and target
  // push are dropped, and the pops send nothing.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "SetRenderState STENCILENABLE 1");
  EXPECT_EQ(log[1], "SetViewport 0 0 32 16 0 1");
  // Only the start is compared, since the surface name follows it.
  EXPECT_EQ(log[2].rfind("SetRenderTarget 0 ", 0), 0u) << log[2];
  dev.SetSamplerTexture(2, nullptr);
  dev.CommitState();
  for (KGRAPHICS::DevTexture* t : {a, b, target}) KGRAPHICS::DevTexture::Release(t, true);
}

TEST_F(DevTest, StateSetBehindTheCacheIsNotMissedAfterInvalidate) {
  dev.SetCullMode(1);
  dev.SetViewport(0, 0, 32, 16, 0, 1);
  float v[4] = {1, 2, 3, 4};
  dev.WriteVertexConstants(0, v, 1);
  dev.CommitState();
  // Someone else changes the layer, then says so.
  layer.SetRenderState(PLATFORM::GRS_CULLMODE, 2);
  // Both writes go straight to the layer, so the cache's record of it is out of date until
  // Invalidate.
  layer.SetRenderState(PLATFORM::GRS_STENCILENABLE, 0);
  // Drops that record and marks the cached state for sending. The cull mode and the constants
  // therefore go out again below although the cache's own values never changed.
  dev.Invalidate();
  dev.SetLayerRenderState(PLATFORM::GRS_STENCILENABLE, 0);
  dev.SetViewport(0, 0, 32, 16, 0, 1);
  const std::vector<std::string> log = Commit();
  EXPECT_EQ(kgraphics_test::Matching(log, "SetRenderState CULLMODE 1").size(), 1u);
  EXPECT_EQ(kgraphics_test::Matching(log, "SetVertexShaderConstantF 0 4").size(), 1u);
  layer.ClearLog();
  // The calls just after Invalidate were recorded again, so repeating them sends nothing.
  dev.SetLayerRenderState(PLATFORM::GRS_STENCILENABLE, 0);
  dev.SetViewport(0, 0, 32, 16, 0, 1);
  EXPECT_TRUE(layer.GetLog().empty());
  // Without the comparison (the benchmark's peer) everything reaches the layer.
  dev.SetCompareEnabled(false);
  dev.SetViewport(0, 0, 32, 16, 0, 1);
  dev.SetLayerRenderState(PLATFORM::GRS_STENCILENABLE, 0);
  EXPECT_EQ(layer.GetLog().size(), 2u);
  // Dev is shared between tests, so the comparison is switched back on here.
  dev.SetCompareEnabled(true);
}

TEST_F(DevTest, DynamicBuffersDiscardOncePerFrame) {
  KGRAPHICS::DevVertexBuffer* buffer = KGRAPHICS::DevVertexBuffer::Create(64, PLATFORM::GUSAGE_DYNAMIC);
  ASSERT_NE(buffer->LockAppend(16), nullptr);
  buffer->Unlock();
  EXPECT_EQ(buffer->GetLastLockFlags(), PLATFORM::GLOCK_DISCARD);
  // 16 + 48 = 64 fills the buffer exactly and still counts as fitting. It is appended without
  // overwriting, so the data from the first lock stays valid.
  ASSERT_NE(buffer->LockAppend(48), nullptr);  // ends exactly at the size
  buffer->Unlock();
  EXPECT_EQ(buffer->GetLastLockFlags(), PLATFORM::GLOCK_NOOVERWRITE);
  KGRAPHICS::DevBuffer::ResetDynamicBuffers();
  // After the reset even an empty lock discards.
  ASSERT_NE(buffer->LockAppend(0), nullptr);
  buffer->Unlock();
  EXPECT_EQ(buffer->GetLastLockFlags(), PLATFORM::GLOCK_DISCARD);
  // The reset brings back the discard but does not rewind: the offset is still 64 after adding 0.
  EXPECT_EQ(buffer->GetWriteOffset(), 64u);
  buffer->Release();
}

}  // namespace
