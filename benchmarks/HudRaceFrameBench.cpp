// The race's frame beside the same frame with the HUD, in one run on the
// recording graphics layer at 1280 x 720. The race's frame is the sample
// level's as BM_LevelFrame draws it (scene objects and crates, sun with four
// cascades, sky, flare, lamps, post chain; the level frame loads no cars).
// The HUD's frame adds car 0's HUD of an eight-car race as BM_HudFrame
// drives it (list, seven enemy tags, damage panel, scoring lines and combo,
// values changing every frame): its main-thread update (advance and
// capture) and its draw, the captured movie replayed through the canvas onto
// the same layer before the frame ends. Times are CPU time of the thread;
// each timed frame follows an untimed one of its kind, so the state cache
// starts as it would in a run of such frames (the HUD's draw makes the next
// frame set every state again). Reports both frames' CPU, the HUD's update
// and draw, the HUD's share of the frame with it ("hud_share": update and
// draw over the whole frame; "hud_added_share": the difference of the two
// frames over the frame with the HUD), and the layer calls of both frames.

#include <benchmark/benchmark.h>

#include "HudBenchSetup.h"
#include "LevelFrameSetup.h"
#include "RecordingLayer.h"

namespace {

void BM_HudRaceFrame(benchmark::State& state) {
  bench_level::RunLevelFrame(state, [&](KGRAPHICS::LegacyDevice& device, KCORE::PropertyPool& pool, auto& scene) {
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
    state.counters["level_cars"] = 0;
  });
}
BENCHMARK(BM_HudRaceFrame)->Unit(benchmark::kMillisecond);

}  // namespace
