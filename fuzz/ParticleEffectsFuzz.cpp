// Particle effect definitions from arbitrary XML database text: whatever
// loads becomes billboard, mesh and screen particle effects with their mesh
// groups, which are started, emitted, ticked through the particle jobs and
// prepared for drawing. Settings that are missing or of another type are
// reported and replaced by defaults; nothing may crash or hang.
#include "FuzzSupport.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/time/FrameRecord.h"
#include "kgraphics/device/Material.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/particle/ParticleEffects.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticlesComponent.h"

#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const std::vector<uint8_t> sample = fuzz::SourceFile("data/database/Data/EffectEvent.xml");
  // One manager (and job thread) for the run; every input starts it afresh.
  static KVISUAL::ParticleManager* particles = new KVISUAL::ParticleManager();
  particles->ClearTypeTables();
  particles->Reset();
  const std::vector<uint8_t> bytes = fuzz::OverSample(sample, data, size);
  KCORE::PropertyPool pool{"particlefuzz"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandle handle = fuzz::MountXmlDatabase(pool, "mem:/particlefuzz", "Db.xml", "Data.Effect", bytes);
    // Any table of the text may be a mesh group.
    KVISUAL::LoadParticleMeshGeometry(particles->GetMeshPipe(), KCORE::PropertyPath("Data.Effect.Event"));
    auto effects = std::make_unique<KVISUAL::EffectManager>();
    KVISUAL::ScopedEffectManager bind(effects.get());
    KVISUAL::RegisterParticleEffectClasses(*effects);
    {
      std::unique_ptr<KVISUAL::EffectList> list(
          effects->LoadEffectList(KCORE::PropertyPath("Data.Effect"), nullptr, nullptr));
      effects->InitEffects();
      KENGINE::FrameRecord frame;
      frame.gameTime.SetMs(KENGINE::FrameTimes::kTickStep, 16);
      std::vector<uint32_t> owners(list->GetEffects().size(), 0);
      for (size_t k = 0; k < owners.size(); ++k) {
        const KCORE::Matrix4 at = KCORE::Matrix4::Translation({float(k), 0.0f, 0.0f});
        effects->StartEffectAt(list->GetEffects()[k]->GetId(), frame, at, uint32_t(k * 977), &owners[k]);
      }
      KCORE::Camera camera;
      camera.frustum = KCORE::FrustumRecord{-1, 1, -1, 1, 1, 1000, 0};
      for (int tick = 0; tick < 6; ++tick) {
        effects->Update(frame);
        particles->Update(16);
        particles->Sync(0.5f);
        particles->PrepareDraw(1, &camera, 1.0f, 0);
        particles->DrawBillboards(1, &camera);
        particles->EndDraw();
      }
      for (uint32_t& owner : owners) effects->StopEffect(&owner);
      effects->Update(frame);
      effects->Clear();
    }
    particles->WaitForJobs();
    particles->GetMeshPipe().ClearGroups();
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
