// The scene's view pass over the quantised static trees against two peers
// on a level of 20,000 static instances: a flat scalar loop over a packed
// array of every instance's box, point, radius and draw distance (what a
// hand-written cull would keep), and the brute-force check through each
// instance's own records. Street-level views see about 3 % of the level; an
// overview from above with the distance rules off sees nearly all of it.
// Reports microseconds per view and both ratios (flat_ratio, brute_ratio).

#include <benchmark/benchmark.h>

#include <cmath>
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

// What a flat loop keeps of an instance.
struct Packed {
  Vector3 centre, half, point;
  float radius, maxDistance;
  ModelInstance* instance;
};

struct Level {
  std::vector<std::unique_ptr<Thing>> things;
  std::vector<Packed> packed;
  VisibilitySet set;
  std::vector<KCORE::Camera> views;
  std::vector<KCORE::Camera> overviews;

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
      const Vector3 at = thing->world.GetTranslation();
      packed.push_back({at, Vector3(r, r, r), at, r, thing->lod.maxDrawDistance, &thing->instance});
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
      // Looking down on the whole level from above.
      KCORE::Camera above;
      // Low (every instance lies nearer than its draw distance) and wide.
      above.frustum = KCORE::Frustum::PerspectiveRecord(3.1f, 1.0f, 0.5f, 20000.0f);
      above.zNear = 0.5f;
      above.matrix = Matrix4::RotationEuler(1.5707964f, range(0.0f, 6.2831853f), 0.0f);
      above.matrix.SetTranslation({range(-200, 200), 150, range(-200, 200)});
      overviews.push_back(above);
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

// A plain scalar loop over the packed array: the distance rules, then the
// box against the six planes.
void FlatLoop(const Level& level, const KCORE::Camera& camera, float scale, std::vector<ModelInstance*>& out) {
  KCORE::Frustum frustum;
  frustum.BuildPlanes(camera.frustum, camera.matrix);
  const Vector4 reference = frustum.planes[KCORE::Frustum::kPlaneNear];
  for (const Packed& p : level.packed) {
    const float d = reference.x * p.point.x + reference.y * p.point.y + reference.z * p.point.z + reference.w;
    if (!(d < p.maxDistance && d < p.radius * scale)) continue;
    bool inside = true;
    for (const Vector4& plane : frustum.planes) {
      const float c = plane.x * p.centre.x + plane.y * p.centre.y + plane.z * p.centre.z + plane.w;
      const float r = std::fabs(plane.x) * p.half.x + std::fabs(plane.y) * p.half.y + std::fabs(plane.z) * p.half.z;
      if (c < -r) {
        inside = false;
        break;
      }
    }
    if (inside) out.push_back(p.instance);
  }
}

// range(0): instances; range(1): 0 street-level views, 1 overviews without
// the distance rules.
void BM_CullViewVsFlatLoop(benchmark::State& state) {
  static Level level(static_cast<uint32_t>(state.range(0)));
  const bool overview = state.range(1) != 0;
  // The scene pass's scale for a 1,280-pixel-wide view of 90 degrees.
  const float detail = 0.32f * 640.0f;
  const float scale = overview ? detail * 1e6f : detail;
  const std::vector<KCORE::Camera>& views = overview ? level.overviews : level.views;
  std::vector<ModelInstance*> ours, flat, brute;
  ours.reserve(level.things.size());
  flat.reserve(level.things.size());
  brute.reserve(level.things.size());
  BENCH::SideBySide flatSides(state), bruteSides(state);
  size_t view = 0, visible = 0;
  for (auto _ : state) {
    const KCORE::Camera& camera = views[view++ % views.size()];
    auto cull = [&] {
      ours.clear();
      level.set.CullView(camera, ours, detail, overview, false, -1.0f);
    };
    flat.clear();
    brute.clear();
    flatSides.Run(cull, [&] { FlatLoop(level, camera, scale, flat); });
    bruteSides.Run(cull, [&] { BruteForce(level, camera, scale, brute); });
    // The tree may add what lies within its grid step of the view, never drop.
    if (ours.size() < flat.size() || ours.size() < brute.size()) {
      state.SkipWithError("the tree dropped a visible instance");
    }
    visible += ours.size();
    benchmark::DoNotOptimize(ours.data());
    benchmark::DoNotOptimize(flat.data());
    benchmark::DoNotOptimize(brute.data());
  }
  bruteSides.Report(1e3, "us", "cull", "brute");
  flatSides.Report(1e3, "us", "cull", "flat");
  state.counters["visible_pct"] = 100.0 * static_cast<double>(visible) /
                                  static_cast<double>(state.iterations() * level.things.size());
}
BENCHMARK(BM_CullViewVsFlatLoop)->Args({20000, 0})->Args({20000, 1});

}  // namespace
