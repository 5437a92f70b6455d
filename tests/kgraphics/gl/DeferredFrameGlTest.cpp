// A deferred frame on OpenGL: boxes on a ground plane lit by a sun with
// shadows, two omni lights and a spot light, through the whole post chain.
// The image is written beside the build as "deferred_frame.png".

#include "kgraphics/device/LegacyDevice.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/renderer/DeferredLighting.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "platform/graphics/Gfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace KGRAPHICS;
using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

constexpr int kWidth = 256, kHeight = 192;

struct BoxVertex {
  float p[3], n[3], uv[2];
};

void AddBox(std::vector<BoxVertex>* out, Vector3 lo, Vector3 hi) {
  const Vector3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  struct Face {
    int a, b, cc, d;
    Vector3 n;
  };
  // Corners clockwise seen from outside (the device culls counter-clockwise).
  const Face faces[6] = {{0, 3, 2, 1, {0, 0, -1}}, {5, 6, 7, 4, {0, 0, 1}}, {4, 7, 3, 0, {-1, 0, 0}},
                         {1, 2, 6, 5, {1, 0, 0}},  {3, 7, 6, 2, {0, 1, 0}},  {4, 0, 1, 5, {0, -1, 0}}};
  for (const Face& f : faces) {
    const int idx[6] = {f.a, f.b, f.cc, f.a, f.cc, f.d};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const int uvi[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
      const Vector3& p = c[idx[i]];
      const float scale = (hi - lo).Length() * 0.5f;
      out->push_back({{p.x, p.y, p.z}, {f.n.x, f.n.y, f.n.z}, {uv[uvi[i]][0] * scale, uv[uvi[i]][1] * scale}});
    }
  }
}

Matrix4 LookAt(Vector3 eye, Vector3 target) {
  const Vector3 f = (target - eye).Normalized();
  const Vector3 up = std::fabs(f.y) > 0.99f ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
  const Vector3 x = up.Cross(f).Normalized();
  const Vector3 y = f.Cross(x);
  Matrix4 m = Matrix4::FromAxes(x, y, f);
  m.SetTranslation(eye);
  return m;
}

class DeferredFrameGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture.ok) GTEST_SKIP() << "no OpenGL context";
    device = fixture.device;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    ASSERT_TRUE(device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    gbuffer = FindOrLoadShader((kgraphics_test::TestShaderFolder() + "test_gbuffer").c_str(), nullptr);
    gbuffer->SetVertexFormat(7);
    caster = FindOrLoadShader((kgraphics_test::TestShaderFolder() + "test_caster").c_str(), nullptr);
    caster->SetVertexFormat(7);
  }

  // Boxes on a ground plane under the sun, two omni lights and a spot
  // light: `frames` frames with the frame options.
  void DrawBoxesFrames(const uint8_t (&options)[9], int frames);
  // `frames` frames of the boxes as they are, seen by the camera, under
  // those lights.
  void DrawFrames(const uint8_t (&options)[9], int frames, const KCORE::Camera& camera);
  static KCORE::Camera MakeCamera(Vector3 eye, Vector3 target);

  void DrawScene(Shader* shader, bool colours) {
    Dev& dev = Dev::Instance();
    DevContext& context = device->GetRenderContext();
    context.GetTransform().SetWorld(Matrix4());
    context.UpdateShaderConstants();
    shader->Bind(dev);
    for (const Box& b : boxes) {
      if (colours) WriteLocals(dev, b.albedo, 1);
      dev.CommitState();
      dev.GetFrameDevice()->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLELIST, uint32_t(b.vertices.size() / 3),
                                            b.vertices.data(), sizeof(BoxVertex));
    }
  }

  struct Box {
    std::vector<BoxVertex> vertices;
    float albedo[4];
  };
  kgraphics_test::DeviceFixture fixture{false, kWidth, kHeight};
  LegacyDevice* device = nullptr;
  Shader* gbuffer = nullptr;
  Shader* caster = nullptr;
  std::vector<Box> boxes;
};

void DeferredFrameGlTest::DrawBoxesFrames(const uint8_t (&options)[9], int frames) {
  boxes.clear();
  auto box = [&](Vector3 lo, Vector3 hi, float r, float g, float b) {
    Box x;
    AddBox(&x.vertices, lo, hi);
    x.albedo[0] = r;
    x.albedo[1] = g;
    x.albedo[2] = b;
    x.albedo[3] = 1;
    boxes.push_back(x);
  };
  box({-12, -1, -12}, {12, 0, 12}, 0.7f, 0.7f, 0.65f);
  box({-4, 0, -1}, {-2, 2, 1}, 0.8f, 0.3f, 0.2f);
  box({-0.75f, 0, 1}, {0.75f, 3.5f, 2.5f}, 0.3f, 0.6f, 0.85f);
  box({2.5f, 0, -2}, {4.5f, 1.2f, 0}, 0.9f, 0.85f, 0.3f);

  DrawFrames(options, frames, MakeCamera({1.5f, 6, -11}, {0, 0.5f, 0}));
}

KCORE::Camera DeferredFrameGlTest::MakeCamera(Vector3 eye, Vector3 target) {
  KCORE::Camera camera;
  camera.matrix = LookAt(eye, target);
  camera.zNear = 0.5f;
  camera.zFar = 100.0f;
  const float right = std::tan(0.5f) * camera.zNear, top = right * kHeight / kWidth;
  camera.frustum = {-right, right, -top, top, camera.zNear, camera.zFar, 0};
  return camera;
}

void DeferredFrameGlTest::DrawFrames(const uint8_t (&options)[9], int frames, const KCORE::Camera& camera) {
  Dev& dev = Dev::Instance();
  DevContext& context = device->GetRenderContext();
  const Vector3 sunTravel = Vector3(0.5f, -1.0f, 0.35f).Normalized();
  const float sunDirection[3] = {sunTravel.x, sunTravel.y, sunTravel.z};
  const float sunColour[3] = {1.0f, 0.95f, 0.85f};
  device->SetSunLight(sunDirection, sunColour, 1.3f);
  const float ambientLow[4] = {0.12f, 0.1f, 0.08f, 0}, ambientHigh[4] = {0.25f, 0.3f, 0.4f, 0};
  SetGlobalConstant(GlobalSlot::AmbientMin, ambientLow);
  SetGlobalConstant(6, ambientHigh);
  // No sky irradiance: the hemisphere alone lights the ambient pass, whatever
  // an earlier test of the process left in the constants.
  const float noSky[7][4] = {};
  GetConstantTable(ConstantTable::Global).Write(Dev::Instance(), GlobalSlot::ShConstants, &noSky[0][0], 7);
  KCORE::Camera sunCamera;
  sunCamera.matrix = LookAt(sunTravel * -30.0f, {0, 0, 0});
  sunCamera.frustum = {-14, 14, -14, 14, 1, 70, 1};
  sunCamera.zNear = 1;
  sunCamera.zFar = 70;
  TransformState ortho;
  ortho.SetProjection(sunCamera.frustum);
  const Matrix4 sunView = TransformState::RigidInverse(sunCamera.matrix);
  // World to the map's texture space, as the environment hands the cascades.
  Matrix4 texture = Matrix4::Scaling(Vector3(0.5f, -0.5f, 1.0f));
  texture.SetTranslation(Vector3(0.5f, 0.5f, 0.0f));
  Matrix4 cascades[4];
  for (Matrix4& c : cascades) c = sunView * ortho.projection * texture;

  LightData red{}, blue{}, spot{};
  red.world.SetTranslation({-1.2f, 1.0f, -2.2f});
  red.colour[0] = 2.0f, red.colour[1] = 0.4f, red.colour[2] = 0.2f;
  red.radius = 5.0f;
  blue.world.SetTranslation({3.0f, 1.5f, 2.5f});
  blue.colour[0] = 0.3f, blue.colour[1] = 0.5f, blue.colour[2] = 2.0f;
  blue.radius = 6.0f;
  spot.world.SetTranslation({-3.0f, 6.0f, 3.0f});
  spot.colour[0] = 0.4f, spot.colour[1] = 2.0f, spot.colour[2] = 0.5f;
  spot.radius = 9.0f;
  spot.cosHalfAngle = 0.85f;
  spot.type = 1;
  const LightData* lights[4] = {&red, &blue, &spot, nullptr};

  auto drawFrame = [&](const uint8_t (&options)[9]) {
    device->BeginScene(0.0f);
    device->SetFrameOptions(options);
    for (uint32_t c = 0; c < 4; ++c) {
      device->BeginShadowMaps(sunCamera, cascades[0], 4);
      device->BeginShadowCascade(c, sunCamera, ortho.projection);
      DrawScene(caster, false);
      device->EndShadowMaps();
      device->EndShadowPhase(0);
    }
    device->BeginSceneColor();
    dev.SetViewport(0, 0, kWidth, kHeight, 0, 1);
    dev.Clear(0xFF5A7090u, 1.0f, 1);
    device->BeginGeometryBuffer();
    dev.Clear(0xFFFFFFFFu, 1.0f, 7);
    TransformState& t = context.GetTransform();
    t.SetView(dev, camera.matrix);
    t.SetProjection(camera.frustum);
    dev.SetDepth(true, 4);
    dev.SetCullMode(3);
    dev.SetBlendMode(0);
    DrawScene(gbuffer, true);
    device->EndGeometryBuffer();
    device->SetLightingCamera(camera);
    device->DrawDeferredLighting(lights, cascades, nullptr);
    device->EndSceneColor();
    device->RunPostProcess(0, nullptr);
    device->EndFrame();
  };
  for (int frame = 0; frame < frames; ++frame) drawFrame(options);
}

TEST_F(DeferredFrameGlTest, BoxesUnderSunOmniAndSpotLights) {
  const uint8_t options[9] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
  DrawBoxesFrames(options, 3);
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(device->ReadBackBuffer(&pixels, &w, &h));
  ASSERT_EQ(w, uint32_t(kWidth));
  ASSERT_TRUE(PLATFORM::WritePng("deferred_frame.png", pixels.data(), w, h));
  // Something lit and not one flat colour.
  uint32_t distinct = 0;
  uint32_t previous = 0;
  for (size_t i = 0; i < pixels.size(); i += 4 * 97) {
    uint32_t v = uint32_t(pixels[i]) | uint32_t(pixels[i + 1]) << 8 | uint32_t(pixels[i + 2]) << 16;
    if (v != previous) ++distinct;
    previous = v;
  }
  EXPECT_GT(distinct, 50u);
  // Against the reference image: each channel within 12, at most 1 % of the
  // pixels beyond (rasterisers differ a little at edges).
  std::vector<uint8_t> reference;
  uint32_t rw = 0, rh = 0;
  const std::string path = std::string(KLIB_TEST_DATA_DIR) + "/../tests/kgraphics/reference/deferred_frame.png";
  ASSERT_TRUE(PLATFORM::ReadPng(path.c_str(), &reference, &rw, &rh)) << path;
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  const uint32_t off = kgraphics_test::PixelsOffReference(pixels, reference);
  EXPECT_LE(off, w * h / 100) << "pixels off the reference: " << off;

  // The cache gives the layer only what it lacks: the frame drawn with every
  // setting reaching the layer is the same, pixel for pixel (without the
  // post chain, whose exposure follows the frames before).
  const uint8_t plain[9] = {0, 0, 0, 0, 1, 1, 0, 0, 0};
  Dev& dev = Dev::Instance();
  std::vector<uint8_t> frames[2];
  for (int pass = 0; pass < 2; ++pass) {
    dev.SetCompareEnabled(pass == 0);
    DrawBoxesFrames(plain, 1);
    ASSERT_TRUE(device->ReadBackBuffer(&frames[pass], &w, &h));
  }
  dev.SetCompareEnabled(true);
  ASSERT_EQ(frames[0].size(), frames[1].size());
  uint32_t lit = 0;
  for (size_t i = 0; i + 2 < frames[0].size(); i += 4) lit += frames[0][i] + frames[0][i + 1] + frames[0][i + 2] > 60;
  EXPECT_GT(lit, w * h / 4) << "the plain frame is dark";
  EXPECT_TRUE(frames[0] == frames[1]) << "the cached frame differs from the uncached one";
}

// The player's brightness shapes the picture after the exposure has
// measured it: at the middle value (and for a value that is no number) the
// screen is the measured composite copied as the chain always copied it,
// bit for bit; elsewhere each channel of that copy follows the brightness
// curve (values past the range as its end), and after several frames at
// each value the screen's mean still rises with the brightness (the
// exposure does not adapt it away).
TEST_F(DeferredFrameGlTest, BrightnessShapesTheScreenAfterTheExposure) {
  struct NeutralAfter {
    ~NeutralAfter() { SetBrightness(0.5f); }
  } neutral;
  const uint8_t options[9] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
  auto luminance = [](const std::vector<uint8_t>& bgra) {
    double sum = 0;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) sum += 0.114 * bgra[i] + 0.587 * bgra[i + 1] + 0.299 * bgra[i + 2];
    return bgra.empty() ? 0.0 : sum / double(bgra.size() / 4);
  };
  struct Row {
    float brightness;
    float power;  // the curve each channel follows; 1: the plain copy
  };
  const Row rows[] = {{0.0f, 2.0f},  {0.25f, std::sqrt(2.0f)}, {0.5f, 1.0f}, {0.75f, 1.0f / std::sqrt(2.0f)},
                      {1.0f, 0.5f},  {std::nanf(""), 1.0f},    {3.0f, 0.5f}};
  double previous = -1.0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.brightness);
    SetBrightness(row.brightness);
    DrawBoxesFrames(options, 8);
    std::vector<uint8_t> screen;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(device->ReadBackBuffer(&screen, &w, &h));
    // The picture as it was: the composite the exposure measured, copied to
    // the screen as the chain's last step always did.
    PostProcess* post = PostProcess::GetInstance();
    ASSERT_NE(post, nullptr);
    Shader* copy = post->GetShader(PostProcess::Copy);
    const uint32_t filter = copy->filters[0];
    copy->SetFilter(0, 7);
    device->BeginScene(0.0f);
    post->Begin();
    post->ApplyShader(copy, post->GetTarget(PostProcess::Composite), nullptr, w, h, w, h);
    post->End();
    device->EndFrame();
    copy->SetFilter(0, filter);
    std::vector<uint8_t> plain;
    uint32_t pw = 0, ph = 0;
    ASSERT_TRUE(device->ReadBackBuffer(&plain, &pw, &ph));
    ASSERT_EQ(plain.size(), screen.size());
    uint32_t off = 0, worst = 0;
    for (size_t i = 0; i + 3 < screen.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        const double expected = 255.0 * std::pow(plain[i + c] / 255.0, double(row.power));
        const uint32_t miss = uint32_t(std::lround(std::fabs(screen[i + c] - expected)));
        worst = std::max(worst, miss);
        off += miss > 1;
      }
    }
    if (row.power == 1.0f)
      EXPECT_EQ(worst, 0u) << "the neutral brightness changed the picture";
    else
      EXPECT_LE(off, w * h * 3 / 100) << "channels off the curve: " << off << ", worst " << worst;
    const double mean = luminance(screen);
    if (row.brightness >= 0.0f && row.brightness <= 1.0f) {
      EXPECT_GT(mean, previous + 2.0) << "the mean luminance did not rise with the brightness";
      previous = mean;
    }
  }
}

// Depth of field over three picket fences of white bars, each on a dark
// panel close behind it: a near one 2 m from the camera (the left third of the frame), one at
// the focus 10 m away (the middle) and a far one at 50 m (the right third)
// ("depth_of_field_frame.png"). With the near blur point at 4 m and the far
// one at 40 m the near and far fences lose most of their bars' contrast while
// the fence in focus keeps its; with both points at the focus nothing is
// blurred and the frame is the one without depth of field (once the step's
// focus was overwritten by its blur pattern and the distance compared was
// the 8-bit stored depth: the fences were blurred alike, a little).
TEST_F(DeferredFrameGlTest, DepthOfFieldBlursNearAndFarAndKeepsTheFocusSharp) {
  boxes.clear();
  auto box = [&](Vector3 lo, Vector3 hi, float albedo) {
    Box x;
    AddBox(&x.vertices, lo, hi);
    for (int c = 0; c < 3; ++c) x.albedo[c] = albedo;
    x.albedo[3] = 1;
    boxes.push_back(x);
  };
  box({-40, -30, 60}, {40, 30, 61}, 0.05f);
  // Bars six pixels wide with six-pixel gaps at their distance.
  auto fence = [&](float z, float left, float right) {
    const float bar = 6.0f * 2.0f * z * std::tan(0.5f) / float(kWidth), half = 0.45f * z;
    for (float x = left; x + bar <= right; x += 2.0f * bar) box({x, -half, z}, {x + bar, half, z + 0.02f * z}, 1.0f);
    // Its own dark panel close behind: each third is at one distance.
    box({left - bar, -half - bar, 1.05f * z}, {right + bar, half + bar, 1.06f * z}, 0.05f);
  };
  const float t = std::tan(0.5f);
  fence(2.0f, -t * 2.0f, -t * 2.0f / 3.0f);
  fence(10.0f, -t * 10.0f / 3.0f, t * 10.0f / 3.0f);
  fence(50.0f, t * 50.0f / 3.0f, t * 50.0f);
  const KCORE::Camera camera = MakeCamera({0, 0, 0}, {0, 0, 1});
  PostProcess* post = device->GetPostProcess();
  ASSERT_NE(post, nullptr);
  struct Restore {
    PostProcess* post;
    ~Restore() { post->RestoreDepthOfField(); }
  } restore{post};
  // No HDR (no exposure to adapt between the frames), no shadows, no bloom,
  // no motion blur; the depth of field on or off.
  auto frame = [&](bool dof) {
    const uint8_t options[9] = {0, 1, 1, 0, 0, 0, 0, uint8_t(dof), 0};
    DrawFrames(options, 2, camera);
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device->ReadBackBuffer(&pixels, &w, &h));
    EXPECT_EQ(w, uint32_t(kWidth));
    return pixels;
  };
  // The mean step between neighbouring pixels across a third of the frame,
  // over its middle rows, clear of its sides (a blurred near fence spreads
  // over what lies beside it).
  auto contrast = [](const std::vector<uint8_t>& px, int third) {
    double sum = 0;
    int n = 0;
    for (int y = kHeight / 2 - 20; y < kHeight / 2 + 20; ++y)
      for (int x = third * kWidth / 3 + 24; x < (third + 1) * kWidth / 3 - 24; ++x) {
        const uint8_t* a = &px[(size_t(y) * kWidth + size_t(x)) * 4];
        sum += std::abs(int(a[1]) - int(a[5]));
        ++n;
      }
    return sum / n;
  };
  const std::vector<uint8_t> sharp = frame(false);
  post->SetDepthOfField(10.0f, 10.0f, 10.0f, 1.0f, 1.0f);
  const std::vector<uint8_t> none = frame(true);
  post->SetDepthOfField(10.0f, 4.0f, 40.0f, 1.0f, 1.0f);
  const std::vector<uint8_t> blurred = frame(true);
  ASSERT_TRUE(PLATFORM::WritePng("depth_of_field_frame.png", blurred.data(), kWidth, kHeight));
  const char* names[3] = {"near", "focus", "far"};
  double before[3], after[3];
  for (int third = 0; third < 3; ++third) {
    before[third] = contrast(sharp, third);
    after[third] = contrast(blurred, third);
    std::printf("%s fence: contrast %.1f sharp, %.1f with depth of field\n", names[third], before[third], after[third]);
    EXPECT_GT(before[third], 20.0) << names[third] << ": the bars do not show";
  }
  EXPECT_LT(after[0], 0.5 * before[0]) << "the near fence is not blurred";
  EXPECT_GT(after[1], 0.9 * before[1]) << "the fence in focus is blurred";
  EXPECT_LT(after[2], 0.5 * before[2]) << "the far fence is not blurred";
  EXPECT_EQ(kgraphics_test::PixelsOffReference(none, sharp, 1), 0u) << "nothing out of focus, yet the frame changed";
}

}  // namespace

namespace {

TEST_F(DeferredFrameGlTest, QuadsOfFourIndicesDrawAsTwoTriangles) {
  // Two quads in one index buffer: the left half at depth 0.5, the right
  // half at 0.25; the draw names the second only, from index 4.
  const BoxVertex corners[8] = {
      {{-1, -1, 0.5f}, {0, 0, 0}, {0, 0}}, {{-1, 1, 0.5f}, {0, 0, 0}, {0, 0}},  {{0, 1, 0.5f}, {0, 0, 0}, {0, 0}},
      {{0, -1, 0.5f}, {0, 0, 0}, {0, 0}},  {{0, -1, 0.25f}, {0, 0, 0}, {0, 0}}, {{0, 1, 0.25f}, {0, 0, 0}, {0, 0}},
      {{1, 1, 0.25f}, {0, 0, 0}, {0, 0}},  {{1, -1, 0.25f}, {0, 0, 0}, {0, 0}}};
  const uint16_t order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  DevVertexBuffer* vb = DevVertexBuffer::Create(sizeof corners, 0);
  DevIndexBuffer* ib = DevIndexBuffer::Create(sizeof order, 0);
  std::memcpy(vb->Lock(0, 0, 0), corners, sizeof corners);
  vb->Unlock();
  std::memcpy(ib->Lock(0, 0, 0), order, sizeof order);
  ib->Unlock();
  Dev& dev = Dev::Instance();
  device->BeginScene(0.0f);
  dev.Clear(0xFF000000u, 1.0f, 7);
  TransformState& t = device->GetRenderContext().GetTransform();
  t.SetWorld(Matrix4());
  t.SetView(dev, Matrix4());
  t.SetProjectionMatrix(t.frustum, Matrix4());
  device->GetRenderContext().UpdateShaderConstants();
  dev.SetDepth(false, 8);
  dev.SetCullMode(1);
  dev.SetBlendMode(0);
  caster->Bind(dev);
  dev.SetStreams(vb, nullptr, 1, 0);
  dev.SetIndices(ib);
  dev.CommitState();
  dev.GetFrameDevice()->DrawIndexedPrimitive(PLATFORM::GPT_QUADLIST, 0, 0, 8, 4, 1);
  device->EndFrame();
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(device->ReadBackBuffer(&pixels, &w, &h));
  auto red = [&](uint32_t x, uint32_t y) { return int(pixels[(size_t(y) * w + x) * 4 + 2]); };
  EXPECT_NEAR(red(w * 3 / 4, h / 2), 64, 2);
  EXPECT_EQ(red(w / 4, h / 2), 0);
  vb->Release();
  ib->Release();
}

}  // namespace
