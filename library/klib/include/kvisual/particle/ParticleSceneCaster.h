#pragma once
// The mesh particles' rays against the level's static scene. The update
// job runs on the particle thread while the main thread steps the physics
// world, so it reads the static scene only through the snapshot and reader
// the physics keeps for worker threads; moving bodies are not hit.

#include <memory>
#include <vector>

#include "kcollide/query/TriangleGather.h"
#include "kvisual/particle/ParticleKernels.h"

namespace KVISUAL {

class ParticleSceneCaster final : public ParticleRayCaster {
 public:
  static constexpr uint32_t kTriangles = 128;

  ParticleSceneCaster();
  ~ParticleSceneCaster() override;

  // Holds the reader for one job: the scene cannot change meanwhile. False
  // without a world (every cast then misses).
  bool Begin();
  void End();
  bool Cast(const KCORE::Vector3& origin, const KCORE::Vector3& direction, KCORE::Vector3* normal) override;

 private:
  KC::StaticSceneSnapshot snapshot_;
  std::unique_ptr<KC::StaticSceneReader> reader_;
  const KC::CollisionSnapshot* scene_ = nullptr;
  std::vector<KC::TriangleRecord> triangles_;
};

}  // namespace KVISUAL
