/*
 * Runs a lens flare on a recording device, with the answers to its occlusion queries set by the
 * test, and checks visibility, drawing, texture loading and the start of its lens effect. The
 * fixture defines the weather properties, maps their table and routes query reads to Answers; a
 * test then builds the flare, issues queries and counts calls in the device's log. The flare takes
 * four query slots in turn, so results come back from the fifth call on. The query reader is
 * static, so TearDown has to remove it again.
 */
#include "kvisual/flare/LensFlare.h"

#include <gtest/gtest.h>

#include "kcore/math/Frustum.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectManager.h"
#include "../../kgraphics/GraphicsTestSupport.h"
#include "../PropertyFixture.h"
#include "../SampleFolder.h"

namespace {

using KCORE::Vector3;
using KCORE::Vector4;

// Query answers the test sets: the value of every read, or pending.
struct Answers {
  // While pending it returns 0 and leaves the value untouched; otherwise it returns 1 with the
  // number set by the test.
  static int Read(KGRAPHICS::DevQuery*, uint32_t* value) {
    if (pending()) return 0;
    *value = next();
    return 1;
  }
  // The reference lets a test assign through the call. The number outlives a test, and SetUp
  // resets the pending flag but not this, so a test that reads results sets it first.
  static uint32_t& next() {
    static uint32_t v = 0;
    return v;
  }
  static bool& pending() {
    static bool p = false;
    return p;
  }
};

class LensFlareTest : public kvisualtest::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    DefineTable("Data.Effect.TextureGlow");  // the device maps it at its first frame
    Define<bool>("W.LensFlare.Enabled", true);
    Define<float>("W.LensFlare.GlowSize", 10.0f);
    Define<float>("W.LensFlare.Ring00Intensity", 1.0f);
    Define<float>("W.LensFlare.Ring00Size", 5.0f);
    Define<float>("W.LensFlare.Ring00Location", 0.5f);
    Define<Vector4>("W.LensFlare.Ring00Mapping", Vector4(0, 0, 0.5f, 0.5f));
    // The one entry is all null: the table is mapped for its handle, which the flares are built
    // with, while the values come from the properties defined above.
    const KCORE::MappedEntry none[] = {{nullptr, 0, nullptr}};
    weather_ = KCORE::AddMappedTable("W", none, 1);
    KVISUAL::LensFlare::SetQueryReader(&Answers::Read);
    Answers::pending() = false;
  }
  void TearDown() override {
    KVISUAL::LensFlare::SetQueryReader(nullptr);
    KCORE::UnmapTable(weather_);
    PropertyFixture::TearDown();
  }
  static KCORE::Camera Camera() {
    KCORE::Camera camera;
    // A right angle; the ratio of 1.0 on the next line matches the square 64 by 64 target, so a
    // source straight ahead lands at 32, 32.
    camera.fov = 1.5707964f;
    camera.frustum = KCORE::Frustum::PerspectiveRecord(camera.fov, 1.0f, 0.5f, 1000.0f);
    return camera;
  }
  KCORE::MappedTable* weather_ = nullptr;
};

TEST_F(LensFlareTest, VisibilityFollowsTheQueryResults) {
  kgraphics_test::DeviceFixture fixture(true, 64, 64);
  ASSERT_TRUE(fixture.ok);
  KVISUAL::LensFlare flare(weather_, "LensFlare");
  flare.SetDirection(Vector3(0, 0, 1));
  const KCORE::Camera camera = Camera();
  fixture.device->BeginFrame(0.016f);
  fixture.recordingDevice->ClearLog();
  // Four frames issue the four slots; the next four read them back.
  Answers::next() = 256;
  for (int frame = 0; frame < 8; ++frame) flare.IssueOcclusionQuery(camera, 0);
  // The calls that read a slot back also issue it again, so eight calls begin eight queries, not
  // four.
  EXPECT_EQ(kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "QueryBegin").size(), 8u);
  EXPECT_FLOAT_EQ(flare.GetVisibility(0), 1.0f);
  Answers::next() = 0;
  for (int frame = 0; frame < 2; ++frame) flare.IssueOcclusionQuery(camera, 0);
  // Two of the four slots now hold 0 and two still hold 256, where 256 in all four gave 1: half is
  // left.
  EXPECT_FLOAT_EQ(flare.GetVisibility(0), 0.5f);
  // No query was issued for index 1, so it reads 0.
  EXPECT_FLOAT_EQ(flare.GetVisibility(1), 0.0f);

  // A pending result stays issued; nothing new is issued in that slot.
  Answers::pending() = true;
  const int slot = flare.GetNextSlot(0);
  fixture.recordingDevice->ClearLog();
  // The ten calls so far have left all four slots issued, and four more are enough for a full
  // round, so a new query would show up in the log.
  for (int frame = 0; frame < 4; ++frame) flare.IssueOcclusionQuery(camera, 0);
  EXPECT_TRUE(flare.IsSlotIssued(0, slot));
  EXPECT_TRUE(kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "QueryBegin").empty());

  // Behind the camera: the slot reads 0 and nothing is drawn.
  Answers::pending() = false;
  flare.SetDirection(Vector3(0, 0, -1));
  const int behind = flare.GetNextSlot(0);
  flare.IssueOcclusionQuery(camera, 0);
  EXPECT_EQ(flare.GetSlotResult(0, behind), 0u);
  fixture.recordingDevice->ClearLog();
  flare.DrawGlow(camera);
  flare.DrawRings(camera, 0);
  EXPECT_EQ(flare.GetRingsDrawn(), 0u);
  EXPECT_TRUE(kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "DrawPrimitiveUP").empty());
  fixture.device->EndFrame();
}

TEST_F(LensFlareTest, CentredSourceDrawsGlowAndRingsOnTheCentre) {
  kgraphics_test::DeviceFixture fixture(true, 64, 64);
  ASSERT_TRUE(fixture.ok);
  KVISUAL::LensFlare flare(weather_, "LensFlare");
  flare.SetDirection(Vector3(0, 0, 1));
  const KCORE::Camera camera = Camera();
  const KVISUAL::FlareProjection p = flare.Project(camera);
  EXPECT_TRUE(p.inFront);
  EXPECT_NEAR(p.screenX, 32.0f, 1e-3f);
  EXPECT_NEAR(p.screenY, 32.0f, 1e-3f);
  Answers::next() = 256;
  // Eight calls, not four: the first four leave their queries open, and the flare has results to
  // draw by after the second four.
  for (int frame = 0; frame < 8; ++frame) flare.IssueOcclusionQuery(camera, 0);
  fixture.device->BeginFrame(0.016f);
  fixture.recordingDevice->ClearLog();
  flare.DrawGlow(camera);
  EXPECT_EQ(kgraphics_test::Matching(fixture.recordingDevice->GetLog(), "DrawPrimitiveUP").size(), 1u);
  flare.DrawRings(camera, 0);
  EXPECT_EQ(flare.GetRingsDrawn(), 1u);
  fixture.device->EndFrame();

  // Brightness 1 is not drawn, 2 is; c = 1 leaves the sharpness out.
  KVISUAL::FlareRing ring;
  // The brightness is cut to a whole number of 255ths: 1.5 gives 1 and 2.5 gives 2. The halves
  // keep float rounding away from the steps.
  ring.intensity = 1.5f / 255.0f;
  EXPECT_EQ(flare.RingBrightness(ring, 1.0f, 1.0f), 1u);
  ring.intensity = 2.5f / 255.0f;
  EXPECT_EQ(flare.RingBrightness(ring, 1.0f, 1.0f), 2u);

  // The glow's left edge 9 pixels past the right side is drawn, 11 is not.
  KVISUAL::FlareProjection edge = p;
  // GlowSize is an angle in degrees: 10 becomes radians, then pixels by the projection's scale,
  // and half of that lies left of the centre.
  const float halfWidth = 10.0f * 3.14159265f / 180.0f * p.pixelsPerRadianX * 0.5f;
  float l, t, r, b;
  // Adding halfWidth to the centre puts the left edge at 73, and further down at 75, on a target
  // 64 wide; the limit lies between.
  edge.screenX = 64.0f + 9.0f + halfWidth;
  EXPECT_TRUE(flare.GetGlowRect(edge, &l, &t, &r, &b));
  edge.screenX = 64.0f + 11.0f + halfWidth;
  EXPECT_FALSE(flare.GetGlowRect(edge, &l, &t, &r, &b));
}

#ifdef KLIB_SAMPLE_RECORDS_DIR
TEST_F(LensFlareTest, SampleFlareTexturesLoadIntoTheMaterials) {
  // The names must be defined before the flare is built: the materials are checked straight after
  // construction, with no load call between.
  Define<KCORE::String>("W.LensFlare.GlowMap", KCORE::String("sample_glow"));
  Define<KCORE::String>("W.LensFlare.FlareMap", KCORE::String("sample_rings"));
  kgraphics_test::DeviceFixture fixture(true, 64, 64);
  ASSERT_TRUE(fixture.ok);
  kvisualtest::InFolder folder(KLIB_SAMPLE_RECORDS_DIR);
  KVISUAL::LensFlare flare(weather_, "LensFlare");
  EXPECT_NE(flare.GetGlowMaterial().textures[0], nullptr);
  EXPECT_NE(flare.GetRingMaterial().textures[0], nullptr);
  EXPECT_EQ(flare.GetGlowMaterial().shader, 51u);
  EXPECT_EQ(flare.GetRingMaterial().blendMode, 2u);
}

// The names come from the weather table: one that climbs out of the flares
// folder loads nothing, even where the file exists.
TEST_F(LensFlareTest, TextureNamesOutsideTheFlaresFolderLoadNothing) {
  // Taken from the flares folder, this leads back to the same file as the plain name, so it is the
  // form of the name that is refused. The absolute path below is refused likewise.
  Define<KCORE::String>("W.LensFlare.GlowMap", KCORE::String("../flares/sample_glow"));
  Define<KCORE::String>("W.LensFlare.FlareMap", KCORE::String("/data/art/effects/flares/sample_rings"));
  kgraphics_test::DeviceFixture fixture(true, 64, 64);
  ASSERT_TRUE(fixture.ok);
  kvisualtest::InFolder folder(KLIB_SAMPLE_RECORDS_DIR);
  KVISUAL::LensFlare flare(weather_, "LensFlare");
  EXPECT_EQ(flare.GetGlowMaterial().textures[0], nullptr);
  EXPECT_EQ(flare.GetRingMaterial().textures[0], nullptr);
}
#endif

}  // namespace

namespace {

// The lens effect: counts its starts.
class LensEffectProbe final : public KVISUAL::EffectBase {
 public:
  const char* GetTypeName() const override { return "LensEffectProbe"; }
  uint32_t GetInstanceCount() const override { return 0; }
  void LoadProperties() override {}
  bool Start(KVISUAL::EffectDataHandle*, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) override {
    ++starts;
    return true;
  }
  void Stop(KVISUAL::EffectDataHandle*) override {}
  void Update(KVISUAL::EffectDataHandle*, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) override {}
  int starts = 0;
};

// The flare starts the manager's lens effect once for its life, whatever
// the number of frames asking; without a manager it waits for one, and an
// effect the data lacks starts nothing (but is not looked for again).
TEST_F(LensFlareTest, TheLensEffectStartsOnceForTheLifeOfTheFlare) {
  kgraphics_test::DeviceFixture fixture(true, 64, 64);
  ASSERT_TRUE(fixture.ok);
  const KENGINE::FrameRecord frame;
  LensEffectProbe effect;  // outlives the manager, which stops what runs
  {
    KVISUAL::EffectManager effects;
    ASSERT_TRUE(effects.RegisterEffect(KVISUAL::LensFlare::kLensEffectName, &effect));
    KVISUAL::LensFlare flare(weather_, "LensFlare");
    // Without a manager the flare must stay unstarted, or the calls below would find the one start
    // already used up.
    flare.StartLensEffect(nullptr, frame);
    EXPECT_FALSE(flare.IsLensEffectStarted());
    for (int i = 0; i < 3; ++i) flare.StartLensEffect(&effects, frame);
    EXPECT_TRUE(flare.IsLensEffectStarted());
    EXPECT_EQ(effect.starts, 1);
    EXPECT_EQ(flare.GetLensEffectId(), effects.FindEffect(KVISUAL::LensFlare::kLensEffectName));
    EXPECT_NE(flare.GetLensEffectId(), 0u);
    EXPECT_NE(flare.GetLensEffectRecord(), 0u) << "the record it runs in";
    const KVISUAL::EffectRecord* record = effects.GetRecord(flare.GetLensEffectRecord());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->transform, KCORE::Matrix4::Identity());
  }
  KVISUAL::EffectManager bare;
  KVISUAL::LensFlare flare(weather_, "LensFlare");
  flare.StartLensEffect(&bare, frame);
  // Started means that the one attempt was made, not that an effect runs; the zero id and record
  // tell the two apart.
  EXPECT_TRUE(flare.IsLensEffectStarted());
  EXPECT_EQ(flare.GetLensEffectId(), 0u);
  EXPECT_EQ(flare.GetLensEffectRecord(), 0u);
  EXPECT_EQ(bare.GetRunningCount(), 0u);
}

}  // namespace
