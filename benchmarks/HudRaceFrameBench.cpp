// The race's frame beside the same frame with the HUD, in one run on the
// recording graphics layer at 1280 x 720. The race's frame is the sample
// level as BM_LevelFrame draws it (scene objects and crates, sun with four
// cascades, sky, flare, lamps, post chain) with the race's eight cars on the
// level's start grid, as the sample race places them (car i on slot 7 - i,
// coupes and wagons in the event's order, each model with its car index),
// drawn by the visualiser from the chase camera behind car 0. The HUD's
// frame adds car 0's HUD of that race as BM_HudFrame drives it (list, seven
// enemy tags, damage panel, scoring lines and combo, values changing every
// frame): its main-thread update (advance and capture) and its draw, the
// captured movie replayed through the canvas onto the same layer before the
// frame ends. Times are CPU time of the thread; each timed frame follows an
// untimed one of its kind, so the state cache starts as it would in a run
// of such frames (the HUD's draw makes the next frame set every state
// again). Reports both frames' CPU, the HUD's update and draw, the HUD's
// share of the frame with it ("hud_share": update and draw over the whole
// frame; "hud_added_share": the difference of the two frames over the frame
// with the HUD), and the layer calls of both frames.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "HudBenchSetup.h"
#include "LevelFrameSetup.h"
#include "RecordingLayer.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/car/model/CarModel.h"

namespace {

// The sample race's eight cars standing on the sample level's start grid,
// handed to the visualiser as the race's cars are; the camera set as the
// coupe's chase camera behind car 0.
class GridCars {
 public:
  static constexpr int kCars = bench_hud::HudRace::kCars;

  GridCars(KGAME::Visualizer& visualizer, KCORE::Camera& camera) : visualizer_(visualizer) {
    // The event's cars: the player's coupe, then its AI cars.
    static const char* const kModels[kCars] = {"coupe", "coupe", "wagon", "coupe", "wagon", "coupe", "wagon", "coupe"};
    for (int i = 0; i < kCars; ++i) {
      KGAME::CarModelOptions options;
      options.carIndex = i;
      const std::string path = std::string("data/cars/") + kModels[i] + "/body.vhcl";
      if (!models_[size_t(i)].Assemble(path.c_str(), options, &error_)) {
        error_ = path + ": " + error_;
        return;
      }
      visuals_[size_t(i)].Build(models_[size_t(i)]);
      visuals_[size_t(i)].Place(Standing(Slot(kCars - 1 - i)), nullptr);
    }
    for (KGAME::CarVisual& visual : visuals_) visualizer_.GetCars().push_back(&visual);
    // The chase camera: 6 m behind and 2.1 m above the car, aimed 3 m ahead
    // of it and 0.9 m up; 65 degrees, near plane 0.3 m.
    const KCORE::Vector3 car = Slot(kCars - 1), forward(1, 0, 0);
    camera.matrix = bench_level::LookAt(car + forward * -6.0f + KCORE::Vector3(0, 2.1f, 0),
                                        car + forward * 3.0f + KCORE::Vector3(0, 0.9f, 0));
    camera.fov = 65.0f * 0.017453292f;
    camera.zNear = 0.3f;
  }
  ~GridCars() {
    visualizer_.GetCars().clear();
    for (KGAME::CarVisual& visual : visuals_) visual.Clear();
    for (KGAME::CarModel& model : models_) model.Release();
  }
  GridCars(const GridCars&) = delete;
  GridCars& operator=(const GridCars&) = delete;

  // Empty when every car was built.
  const std::string& Error() const { return error_; }
  size_t Parts() const {
    size_t n = 0;
    for (const KGAME::CarVisual& visual : visuals_) n += visual.GetPartCount();
    return n;
  }

 private:
  // The sample level's start points: two columns of four on the south
  // straight facing +x, 7 m between rows, the right column 3.5 m back; the
  // cars stand on the road.
  static KCORE::Vector3 Slot(int k) {
    return {-40.0f - 7.0f * float(k / 2) - (k % 2 ? 3.5f : 0.0f), 0.05f, k % 2 ? -77.5f : -72.5f};
  }
  static KCORE::Matrix4 Standing(const KCORE::Vector3& at) {
    KCORE::Matrix4 m = KCORE::Matrix4::RotationY(1.5707964f);  // nose along +x
    m.SetTranslation(at);
    return m;
  }

  KGAME::Visualizer& visualizer_;
  std::array<KGAME::CarModel, kCars> models_;
  std::array<KGAME::CarVisual, kCars> visuals_;
  std::string error_;
};

void BM_HudRaceFrame(benchmark::State& state) {
  bench_level::RunLevelFrame(state, [&](KGRAPHICS::LegacyDevice& device, KCORE::PropertyPool& pool, auto& scene) {
    GridCars cars(scene.visualizer, scene.camera);
    if (!cars.Error().empty()) {
      state.SkipWithError(cars.Error().c_str());
      return;
    }
    bench_hud::HudRace race(pool, false);
    if (!race.Error().empty()) {
      state.SkipWithError(race.Error().c_str());
      return;
    }
    double updateSeconds = 0, drawSeconds = 0;
    bool timeHud = false;
    auto raceFrame = [&] {
      device.BeginScene(0.0f);
      scene();
      device.EndFrame();
    };
    auto hudFrame = [&] {
      race.Step();
      const double start = bench_layer::ThreadSeconds();
      race.Update();
      const double updated = bench_layer::ThreadSeconds();
      device.BeginScene(0.0f);
      scene();
      const double drawStart = bench_layer::ThreadSeconds();
      race.Draw();
      const double drawn = bench_layer::ThreadSeconds();
      device.EndFrame();
      if (timeHud) {
        updateSeconds += updated - start;
        drawSeconds += drawn - drawStart;
      }
    };
    for (int i = 0; i < 16; ++i) {
      raceFrame();
      hudFrame();
    }
    raceFrame();
    const bench_layer::FrameCounts raceCounts = bench_layer::CountFrame(raceFrame);
    hudFrame();
    const bench_layer::FrameCounts hudCounts = bench_layer::CountFrame(hudFrame);
    PLATFORM::FLASH::CanvasStats canvas;
    if (const PLATFORM::FLASH::Canvas* c = race.GetCanvas()) canvas = c->GetStats();
    if (canvas.drawCalls == 0) {
      state.SkipWithError("the HUD drew nothing");
      return;
    }

    double raceSeconds = 0, hudFrameSeconds = 0;
    uint64_t round = 0;
    auto timedRace = [&] {
      raceFrame();
      const double start = bench_layer::ThreadSeconds();
      raceFrame();
      raceSeconds += bench_layer::ThreadSeconds() - start;
    };
    auto timedHud = [&] {
      hudFrame();
      timeHud = true;
      const double start = bench_layer::ThreadSeconds();
      hudFrame();
      hudFrameSeconds += bench_layer::ThreadSeconds() - start;
      timeHud = false;
    };
    for (auto _ : state) {
      if ((round++ & 1u) == 0) {
        timedRace();
        timedHud();
      } else {
        timedHud();
        timedRace();
      }
    }
    const double frames = double(round ? round : 1);
    state.counters["race_ms_per_frame"] = raceSeconds * 1e3 / frames;
    state.counters["race_hud_ms_per_frame"] = hudFrameSeconds * 1e3 / frames;
    state.counters["hud_update_us"] = updateSeconds * 1e6 / frames;
    state.counters["hud_draw_us"] = drawSeconds * 1e6 / frames;
    state.counters["hud_share"] = hudFrameSeconds > 0 ? (updateSeconds + drawSeconds) / hudFrameSeconds : 0.0;
    state.counters["hud_added_share"] = hudFrameSeconds > 0 ? (hudFrameSeconds - raceSeconds) / hudFrameSeconds : 0.0;
    state.counters["race_draws"] = double(raceCounts.draws);
    state.counters["race_layer_calls"] = double(raceCounts.calls);
    state.counters["race_hud_draws"] = double(hudCounts.draws);
    state.counters["race_hud_layer_calls"] = double(hudCounts.calls);
    state.counters["hud_canvas_draws"] = double(canvas.drawCalls);
    state.counters["hud_glyphs"] = double(canvas.glyphs);
    state.counters["hud_triangles"] = double(canvas.triangles);
    state.counters["cars"] = bench_hud::HudRace::kCars;
    state.counters["level_cars"] = GridCars::kCars;
    state.counters["car_parts"] = double(cars.Parts());
  });
}
BENCHMARK(BM_HudRaceFrame)->Unit(benchmark::kMillisecond);

}  // namespace
