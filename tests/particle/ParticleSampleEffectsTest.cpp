// The sample data's particle effects started by name through the effect
// manager, as a skidding car and a contact between bodies start them: the
// particles reach the pipes where and as many as the definitions say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kcollide/world/Records.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticlesComponent.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

class ParticleSampleEffectsTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  void SetUp() override {
    TriggerFixture::SetUp();
    manager_ = std::make_unique<KVISUAL::ParticleManager>();
    KVISUAL::EffectThreadRandomState() = 0x60B7A437u;
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const auto& [path, file] : {std::pair<const char*, const char*>{"Data.Effect", "Data/Effect.xml"},
                                     {"Data.Effect.Event", "Data/EffectEvent.xml"}}) {
      handler->AddDatabase(KCORE::PropertyPath(path), file);
      databases_.push_back(handler->GetDatabase(KCORE::PropertyPath(path)));
    }
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
    groups_ = KVISUAL::LoadParticleMeshGeometry(manager_->GetMeshPipe(), KCORE::PropertyPath("Data.Effect.Geometry"));
    LoadEffects("Data.Effect.Event");
    effects_->InitEffects();
    manager_->Sync(0.0f);
    frame_.gameTime.tickStepSeconds = 0.016f;
  }
  void TearDown() override {
    TriggerFixture::TearDown();
    manager_.reset();
    KVISUAL::EffectThreadRandomState() = 0x60B7A437u;
  }
  // One frame of the game: the running effects emit, the particle jobs run
  // a tick and the frame's particles are published.
  void Frame() {
    effects_->Update(frame_);
    manager_->Update(16);
    manager_->Sync(0.0f);
  }
  std::vector<KVISUAL::Particle> Billboards() {
    uint32_t count = 0;
    const KVISUAL::Particle* live = manager_->GetBillboardPipe().GetRing().Live(0, &count);
    return {live, live + count};
  }
  std::vector<KVISUAL::Particle> Meshes() {
    uint32_t count = 0;
    const KVISUAL::Particle* live = manager_->GetMeshPipe().GetRing().Live(0, &count);
    return {live, live + count};
  }
  uint32_t Id(const char* name) const {
    const uint32_t id = effects_->FindEffect(name);
    EXPECT_NE(id, 0u) << name;
    return id;
  }

  std::unique_ptr<KVISUAL::ParticleManager> manager_;
  KENGINE::FrameRecord frame_;
  uint32_t groups_ = 0;
};

// A car sliding along x starts the tyre smoke at its wheel and moves it each
// frame, as the car's effects do: the smoke is left along the path, about
// four puffs a unit moved, and a car that does not move leaves none.
TEST_F(ParticleSampleEffectsTest, ASkiddingCarLeavesTyreSmokeAlongItsPath) {
  struct Case {
    float speed;  // units per second
    uint32_t least, most;
  };
  // 40 frames of 16 ms: 12.8 units at 20 per second, about 51 puffs.
  const Case cases[] = {{0.0f, 0, 0}, {20.0f, 45, 56}, {5.0f, 10, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    manager_->ClearPipes();
    const uint32_t smoke = Id("Data.Effect.Event.Particle.TyreSmoke");
    KCORE::Matrix4 wheel;
    const KCORE::Vector3 start(10.0f, 0.3f, -4.0f);
    wheel.SetTranslation(start);
    uint32_t owner = 0;
    effects_->StartEffectAt(smoke, frame_, wheel, 0xFFFFFFFFu, &owner);
    ASSERT_NE(owner, 0u);
    const KCORE::Vector3 velocity(c.speed, 0.0f, 0.0f);
    const int frames = 40;
    for (int f = 1; f <= frames; ++f) {
      wheel.SetTranslation(start + velocity * (0.016f * float(f)));
      effects_->SetEffectTransform(owner, wheel, velocity);
      Frame();
    }
    const float end = start.x + c.speed * 0.016f * float(frames);
    const std::vector<KVISUAL::Particle> smokeLeft = Billboards();
    EXPECT_GE(smokeLeft.size(), c.least);
    EXPECT_LE(smokeLeft.size(), c.most);
    EXPECT_TRUE(Meshes().empty());
    float nearest = 1e9f, farthest = -1e9f;
    for (const KVISUAL::Particle& p : smokeLeft) {
      // Close to the path: the emit area, a little spread and rise, and a
      // share of the car's velocity damped away.
      EXPECT_GT(p.position.x, start.x - 1.5f);
      EXPECT_LT(p.position.x, end + 4.0f);
      EXPECT_NEAR(p.position.z, start.z, 1.5f);
      EXPECT_GT(p.position.y, start.y - 1.0f);
      EXPECT_LT(p.position.y, start.y + 2.5f);
      nearest = std::min(nearest, p.position.x);
      farthest = std::max(farthest, p.position.x);
    }
    if (!smokeLeft.empty()) {
      // The first puffs have drifted forward with their share of the car's
      // velocity, the newest are at the wheel.
      EXPECT_LT(nearest, start.x + 2.5f) << "smoke where the skid began";
      EXPECT_GT(farthest, end - 1.5f) << "smoke where the car is now";
    }
    // Stopped: no new smoke, and what is left fades away within its life
    // (2.5 s at most).
    effects_->StopEffect(&owner);
    EXPECT_EQ(owner, 0u);
    Frame();
    const size_t afterStop = Billboards().size();
    EXPECT_LE(afterStop, smokeLeft.size());
    for (int f = 0; f < 170; ++f) Frame();
    EXPECT_TRUE(Billboards().empty());
    EXPECT_EQ(effects_->GetRunningCount(), 0u);
  }
}

// A contact started from its collision record, as the physics reports it:
// the hard-hit effect throws dust always, sparks from a momentum of 1,500
// and bouncing debris chunks from 4,000, all at the contact point.
TEST_F(ParticleSampleEffectsTest, AHardContactThrowsDustSparksAndDebris) {
  ASSERT_EQ(groups_, 1u);
  const KVISUAL::ParticleMeshGroup* debris = manager_->GetMeshPipe().FindGroup("Data.Effect.Geometry.Debris");
  ASSERT_TRUE(debris);
  EXPECT_EQ(debris->variants.size(), 3u);
  struct Case {
    float impulse;
    uint32_t billboards;  // dust 10, sparks 24
    uint32_t meshes;      // debris 12
  };
  const Case cases[] = {{500.0f, 10, 0}, {2000.0f, 34, 0}, {6000.0f, 34, 12}, {-6000.0f, 34, 12}};
  const uint32_t hit = Id("Data.Effect.Event.Particle.HardHit");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impulse);
    manager_->ClearPipes();
    KC::CollisionRecord contact;
    const float at[3] = {-3.0f, 0.5f, 7.0f};
    std::copy(at, at + 3, contact.position);
    contact.normal[0] = 1.0f;  // a side hit
    contact.reflectedVelocity[0] = -8.0f;
    contact.approachSpeed = 8.0f;
    contact.impulse = c.impulse;
    effects_->StartEffect(hit, frame_, contact);
    Frame();
    const std::vector<KVISUAL::Particle> billboards = Billboards();
    const std::vector<KVISUAL::Particle> meshes = Meshes();
    EXPECT_EQ(billboards.size(), c.billboards);
    EXPECT_EQ(meshes.size(), c.meshes);
    for (const std::vector<KVISUAL::Particle>* set : {&billboards, &meshes})
      for (const KVISUAL::Particle& p : *set) {
        const float dx = p.position.x - at[0], dy = p.position.y - at[1], dz = p.position.z - at[2];
        EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 1.0f) << "thrown from the contact point";
        EXPECT_TRUE(std::isfinite(p.velocity.x) && std::isfinite(p.velocity.y) && std::isfinite(p.velocity.z));
      }
    // The bursts end by themselves: nothing keeps running, and the
    // particles are gone after their lives (3 s at most).
    EXPECT_EQ(effects_->GetRunningCount(), 0u);
    for (int f = 0; f < 200; ++f) Frame();
    EXPECT_TRUE(Billboards().empty());
    EXPECT_TRUE(Meshes().empty());
  }
}

// A trigger effect whose first key starts the screen dirt, as a level's
// triggers start it: the dirt's particles land in the screen pipe inside
// the effect's two screen cells, and the frame's draw job turns each into a
// sprite on the screen in the dirt's colour.
TEST_F(ParticleSampleEffectsTest, ATriggerStartsScreenDirtThatLandsOnTheScreen) {
  uint32_t owner = 0;
  effects_->StartEffectAt(Id("Data.Effect.Event.Particle.MudOnTheLens"), frame_, KCORE::Matrix4(), 0xFFFFFFFFu,
                          &owner);
  Frame();
  Frame();
  uint32_t count = 0;
  const KVISUAL::Particle* live = manager_->GetScreenPipe().GetRing().Live(0, &count);
  ASSERT_EQ(count, 12u) << "the dirt's start burst";
  const float cells[2][4] = {{-0.9f, -0.8f, -0.2f, 0.6f}, {0.2f, -0.8f, 0.9f, 0.6f}};
  for (uint32_t i = 0; i < count; ++i) {
    const KCORE::Vector3& p = live[i].position;
    bool inside = false;
    for (const auto& c : cells)
      inside = inside || (p.x >= c[0] - 0.06f && p.x <= c[2] + 0.06f && p.y >= c[1] - 0.06f && p.y <= c[3] + 0.06f);
    EXPECT_TRUE(inside) << i << ": " << p.x << ", " << p.y;
  }
  KCORE::Camera camera;
  camera.zNear = 0.5f;
  camera.zFar = 1000.0f;
  camera.frustum = KCORE::FrustumRecord{-1, 1, -1, 1, 0.5f, 1000, 0};
  manager_->PrepareDraw(1, &camera, 0.5f, 0);
  manager_->DrawScreen(0);
  manager_->EndDraw();
  const KVISUAL::ScreenVertex* drawn = manager_->GetScreenPipe().GetVertices(0);
  ASSERT_EQ(manager_->GetScreenPipe().GetVertexCount(0), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    const KVISUAL::ScreenVertex& v = drawn[i];
    EXPECT_LE(std::fabs(v.position[0]), 1.0f) << i;
    EXPECT_LE(std::fabs(v.position[1]), 1.0f) << i;
    EXPECT_EQ(v.colour & 0xFFFFFFu, 0x5A4632u) << "the dirt's colour";
  }
  effects_->StopEffect(&owner);
}

}  // namespace
