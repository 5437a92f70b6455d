// The editor's per-frame picking and placement check with a full table of
// 16,384 editor objects (a field of unit boxes, eight start-grid markers),
// against a plain loop of ray–box tests over every object. The camera moves
// every frame, as it does while the player flies over the level.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "SideBySide.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kgame/editor/EditorPicker.h"
#include "kgame/editor/EditorStartGridMarkers.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

void BM_EditorPickAndCheckVsPlainRayBoxLoop(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KGAME::EditorContentSet set;
    set.fileName = "bench.ked";
    set.position = 1;
    set.category = "Bench";
    set.id = "bench";
    set.name = "Bench";
    KGAME::EditorContentItem box;
    box.saveId = 1;
    box.name = "box";
    box.geometry = "data/none/box.scne";
    for (float& e : box.boxHalfExtents) e = 1.0f;
    set.items.push_back(box);
    KGAME::EditorContentCatalogue catalogue;
    catalogue.Apply({set});
    KGAME::EditorObjectsManager objects(nullptr);
    // 128 × 128 boxes, 4 apart, on three heights, some turned.
    for (int i = 0; i < 128; ++i) {
      for (int k = 0; k < 128; ++k) {
        Matrix4 m = Matrix4::RotationY(static_cast<float>((i * 7 + k) % 5) * 0.3f);
        m.SetTranslation(Vector3(static_cast<float>(i) * 4.0f - 256.0f, static_cast<float>((i + k) % 3),
                                 static_cast<float>(k) * 4.0f - 256.0f));
        objects.CreateObject(catalogue.GetItem(0, 0), m);
      }
    }
    std::vector<KGAME::EditorObject*> all;
    objects.CollectObjects(&all, false);

    KGAME::EditorStartGridMarkers markers;
    std::vector<KGAME::StartRecord> starts;
    for (int i = 0; i < 8; ++i)
      starts.push_back({Vector3(static_cast<float>(i % 2) * 6.0f, 0.0f, static_cast<float>(i / 2) * 8.0f), Matrix4()});
    markers.PlaceMarkers(starts, [](const Vector3&) { return 0.0f; });

    KGAME::ViewportCameraSlot slot(false);
    KGAME::EditorCameraDirector director(&slot);
    KGAME::EditorPicker picker(&objects, &catalogue);
    picker.SetMarkers(&markers);
    KGAME::EditorPickState pick;
    pick.director = &director;

    BENCH::SideBySide sides(state);
    int frame = 0;
    for (auto _ : state) {
      // A camera low over the field, turning a little each frame.
      const float a = static_cast<float>(frame % 360) * 0.0174533f;
      Matrix4 view = Matrix4::RotationY(a);
      view.SetTranslation(Vector3(-260.0f + static_cast<float>(frame % 50), 0.5f, -260.0f));
      director.GetCamera()->matrix = view;
      ++frame;
      const KGAME::EditorObject* checked = all[static_cast<size_t>(frame) % all.size()];
      sides.Run(
          [&] {
            picker.PickUnderCursor(pick);
            benchmark::DoNotOptimize(picker.GetHovered());
            benchmark::DoNotOptimize(picker.CheckPlacement(checked));
          },
          [&] {
            float best = KGAME::EditorPicker::kNoHit;
            const KGAME::EditorObject* found = nullptr;
            for (const KGAME::EditorObject* o : all) {
              const float d = KGAME::EditorObjectsManager::RayHitsObject(*o, view, best);
              if (d > 0.0f && d < best) {
                best = d;
                found = o;
              }
            }
            benchmark::DoNotOptimize(found);
          });
    }
    // Milliseconds per frame.
    sides.Report(1e6, "ms_per_frame", "pick_and_check", "ray_box_loop");
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_EditorPickAndCheckVsPlainRayBoxLoop)->Unit(benchmark::kMillisecond);

}  // namespace
