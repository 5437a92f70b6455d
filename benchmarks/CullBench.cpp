// The scene's view pass over the quantised static trees against a
// brute-force frustum and distance test of every instance, on a level of
// 20,000 static instances. Reports microseconds per view and the ratio.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SideBySide.h"
#include "kcore/math/MathRandom.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;
using KVISUAL::ModelInstance;
using KVISUAL::VisibilitySet;

struct Thing {
  KVISUAL::LodSet lod;
  Matrix4 world;
  ModelInstance instance;
};

struct Level {
  std::vector<std::unique_ptr<Thing>> things;
  VisibilitySet set;
  std::vector<KCORE::Camera> views;

  explicit Level(uint32_t count) {
    KCORE::RandomMT random(20000);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * random.NextFloat(); };
    for (uint32_t i = 0; i < count; ++i) {
      auto thing = std::make_unique<Thing>();
      thing->lod.radius = range(0.5f, 20.0f);
      thing->lod.maxDrawDistance = range(200.0f, 3000.0f);
      thing->world = Matrix4::Translation({range(-4000, 4000), range(-5, 40), range(-4000, 4000)});
      thing->instance.source = &thing->world;
      thing->instance.lodSet = &thing->lod;
      const float r = thing->lod.radius;
      set.AddStaticModel(thing->world.GetTranslation(), Vector3(r, r, r), &thing->instance);
      things.push_back(std::move(thing));
    }
    set.RebuildStaticTrees();
    for (int v = 0; v < 64; ++v) {
      KCORE::Camera camera;
      camera.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 16.0f / 9.0f, 0.5f, 3000.0f);
      camera.zNear = 0.5f;
      camera.matrix = Matrix4::RotationEuler(range(-0.2f, 0.1f), range(0.0f, 6.2831853f), 0.0f);
      camera.matrix.SetTranslation({range(-3500, 3500), range(1, 10), range(-3500, 3500)});
      views.push_back(camera);
    }
  }
  ~Level() {
    for (auto& thing : things) set.RemoveStaticModel(&thing->instance);
  }
};

// Every instance against the view's planes and the distance rules.
void BruteForce(const Level& level, const KCORE::Camera& camera, float scale, std::vector<ModelInstance*>& out) {
  KCORE::Frustum frustum;
  frustum.BuildPlanes(camera.frustum, camera.matrix);
  const Vector4 reference = frustum.planes[KCORE::Frustum::kPlaneNear];
  for (const auto& thing : level.things) {
    const Vector3 at = thing->world.GetTranslation();
    const float r = thing->lod.radius;
    if (frustum.CullsBox(at, Vector3(r, r, r), false)) continue;
    if (!VisibilitySet::PassesDistanceRules(KCORE::PlaneDistance(reference, at), r, scale,
                                            thing->lod.maxDrawDistance)) {
      continue;
    }
    out.push_back(const_cast<ModelInstance*>(&thing->instance));
  }
}

void BM_CullView(benchmark::State& state) {
  static Level level(static_cast<uint32_t>(state.range(0)));
  // The scene pass's scale for a 1,280-pixel-wide view of 90 degrees.
  const float scale = 0.32f * 640.0f;
  std::vector<ModelInstance*> ours, peer;
  ours.reserve(level.things.size());
  peer.reserve(level.things.size());
  BENCH::SideBySide sides(state);
  size_t view = 0, visible = 0;
  for (auto _ : state) {
    const KCORE::Camera& camera = level.views[view++ % level.views.size()];
    ours.clear();
    peer.clear();
    sides.Run([&] { level.set.CullView(camera, ours, scale, false, false, -1.0f); },
              [&] { BruteForce(level, camera, scale, peer); });
    // The tree may add what lies within its grid step of the view, never drop.
    if (ours.size() < peer.size()) state.SkipWithError("the tree dropped a visible instance");
    visible += ours.size();
    benchmark::DoNotOptimize(ours.data());
    benchmark::DoNotOptimize(peer.data());
  }
  sides.Report(1e3, "us");
  state.counters["visible"] = static_cast<double>(visible) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CullView)->Arg(20000);

}  // namespace
