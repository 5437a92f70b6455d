// The chase camera's shake springs stepped every frame (the settings read
// through their handles at each step) beside the closed form of the same
// recurrence, the 2 x 2 step matrix raised to the frame number, which a
// camera would have to evaluate every frame for each spring to get the same
// offsets: 10,000 springs over 1,000 frames. Ratio: stepped / closed form.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SideBySide.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/camera/CameraSpring.h"
#include "kgame/chasecam/SpringClosedForm.h"

namespace {

constexpr int kCameraSpringBenchSprings = 10000;
constexpr int kCameraSpringBenchFrames = 1000;
constexpr float kCameraSpringBenchDt = 0.016f;

void BM_CameraSpringsSteppedVsClosedForm(benchmark::State& state) {
  KCORE::PropertyPool* previous = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  using KCORE::PropertyPath;
  using KCORE::Vector3;
  const PropertyPath table("Bench.Spring");
  pool.SetValue(table + PropertyPath("SpringStrength"), 0.25f);
  pool.SetValue(table + PropertyPath("SpringDamp"), 0.85f);
  pool.SetValue(table + PropertyPath("SpringClamp"), Vector3(1e9f, 1e9f, 1e9f));
  pool.SetValue(table + PropertyPath("Shake"), Vector3(1.0f, 1.0f, 1.0f));
  pool.SetValue(table + PropertyPath("CameraOffsetMul"), 1.0f);
  pool.SetValue(table + PropertyPath("TargetOffsetMul"), 0.5f);
  std::vector<std::unique_ptr<KGAME::CameraSpring>> springs;
  springs.reserve(kCameraSpringBenchSprings);
  for (int i = 0; i < kCameraSpringBenchSprings; ++i) springs.push_back(std::make_unique<KGAME::CameraSpring>(table));

  BENCH::SideBySide sides(state);
  double sink = 0.0;
  for (auto _ : state) {
    auto stepped = [&] {
      Vector3 camera, target;
      for (int i = 0; i < kCameraSpringBenchSprings; ++i) {
        KGAME::CameraSpring& s = *springs[size_t(i)];
        s.offset = Vector3();
        s.velocity = Vector3(float(i % 7) + 1.0f, 0.5f, -1.0f);
      }
      for (int frame = 0; frame < kCameraSpringBenchFrames; ++frame) {
        for (auto& s : springs) s->Step(kCameraSpringBenchDt, camera, target);
      }
      sink += camera.x;
    };
    auto closed = [&] {
      double camera = 0.0;
      const auto step = KGAME::SpringClosedForm::StepMatrix(0.25, 0.85, kCameraSpringBenchDt);
      for (int frame = 1; frame <= kCameraSpringBenchFrames; ++frame) {
        for (int i = 0; i < kCameraSpringBenchSprings; ++i) {
          // Each spring's own matrix power: in general every spring has its
          // own strength, damp and step.
          const auto m = KGAME::SpringClosedForm::Power(step, frame);
          const double v0[3] = {double(i % 7) + 1.0, 0.5, -1.0};
          for (double v : v0) camera += m.b * v;
        }
      }
      sink += camera;
    };
    sides.Run(stepped, closed);
  }
  benchmark::DoNotOptimize(sink);
  sides.Report(double(kCameraSpringBenchSprings) * kCameraSpringBenchFrames, "ns", "stepped", "closed");
  springs.clear();
  KCORE::PropertyPool::MakeCurrent(previous);
}
BENCHMARK(BM_CameraSpringsSteppedVsClosedForm)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
