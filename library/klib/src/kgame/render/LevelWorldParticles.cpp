/*
 * Hands the level's lights, environment materials and cameras to the shared particle manager and
 * starts its draws. In a frame UpdateParticles comes first and stores the camera array,
 * DrawParticlePass then draws the meshes of one viewport, and DrawParticles ends with the
 * billboards, seen through the stored cameras. With particles switched off, StepWithoutParticles
 * takes the place of DrawParticles.
 */
#include "kgame/render/LevelWorld.h"

#include "kgraphics/device/Material.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace KGAME {

LevelWorld::~LevelWorld() {
  // The particles' lights leave the level's light list before it goes.
  if (KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance()) {
    KVISUAL::ParticleBillboardPipe& pipe = particles->GetBillboardPipe();
    // The pipe is cleared only while it still points at this level's list; one set by another
    // world stays.
    if (pipe.GetLightList() == &visibility_.GetLights()) pipe.SetLightList(nullptr);
  }
}

void LevelWorld::SetParticlesEnabled(bool enabled) {
  if (KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance())
    particles->SetBillboardsEnabled(enabled);
}

void LevelWorld::UpdateParticles(int viewports, KCORE::Camera* cameras, float nearDistance) {
  KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance();
  // Stored ahead of the early return, so a null array also reaches DrawParticles, which then skips
  // the billboards. Only the pointer is kept: the array must live until that draw.
  particleCameras_ = cameras;
  if (!particles || viewports <= 0 || !cameras) return;
  // Particles that give light light the level like its other moving lights.
  particles->GetBillboardPipe().SetLightList(&visibility_.GetLights());
  if (environment_) {
    particles->SetBillboardMaterial(&environment_->GetBillboardParticleMaterial());
    particles->SetScreenMaterial(&environment_->GetScreenParticleMaterial());
    particles->SetMeshMaterial(&environment_->GetMeshParticleMaterial());
  }
  particles->PrepareDraw(uint32_t(viewports), cameras, nearDistance, 0);
}

void LevelWorld::DrawParticlePass(int viewport) {
  if (KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance())
    particles->DrawMeshes(uint32_t(viewport));
}

void LevelWorld::DrawParticles(int viewports) {
  KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance();
  if (!particles) return;
  if (particleCameras_ && viewports > 0)
    particles->DrawBillboards(uint32_t(viewports), particleCameras_);
  else
    particles->SkipBillboards();
  particles->EndDraw();
}

void LevelWorld::StepWithoutParticles() {
  if (KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance()) particles->SkipBillboards();
}

void LevelWorld::DrawScreenEffects() {
  if (KVISUAL::ParticleManager* particles = KVISUAL::ParticleManager::GetInstance()) particles->DrawScreen(0);
}

}  // namespace KGAME
