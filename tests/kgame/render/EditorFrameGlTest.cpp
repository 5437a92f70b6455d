// The editor's view of the sample level drawn on OpenGL at 1280 x 720
// ("editor_frame.png", written beside the build): the editor camera looks at
// a concrete block placed while the level was drawing, the block is drawn,
// the picker finds it under the view's centre and
// outlines it in the highlight's colour through its registered line batch,
// and the start-grid markers stand as columns on the level's start points.

#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kgame/editor/EditorPicker.h"
#include "kgame/editor/EditorStartGridMarkers.h"
#include "kgame/level/Track.h"
#include "kgame/render/LevelWorld.h"
#include "kgame/render/SurfaceColourMaterials.h"
#include "SampleLevelFrame.h"

#include "kcore/debug/LineBatch.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/kkMemory.h"
#include "kengine/components/LineBatchManagerComponent.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/environment/TextureRecords.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "platform/graphics/Gfx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Named: the test programs compile files in batches with the other frame tests.
namespace editor_frame {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;

constexpr int kWidth = kgame_render_test::kFrameWidth, kHeight = kgame_render_test::kFrameHeight;
// The ambient map needs a few black frames before the scene shows.
constexpr int kFrames = 18;

struct Rect {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  void Add(int x, int y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  Rect Grown(int by) const { return {left - by, top - by, right + by, bottom + by}; }
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  bool InView() const { return left >= 0 && top >= 0 && right < kWidth && bottom < kHeight && right > left; }
};

class EditorFrameGlTest : public kgame_render_test::SampleLevelFrame {
 protected:
  EditorFrameGlTest() : SampleLevelFrame("editor frame") {}

  void SetUp() override {
    SampleLevelFrame::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    KCORE::LineBatchManager::Create()->SetImplementation(new KENGINE::LineBatchImpDevice);
    lineManager_ = true;
  }

  void TearDown() override {
    // What goes now releases device objects.
    if (device_) device_->Acquire();
    // The picker takes its batch out of the manager before the manager goes.
    picker_.reset();
    manager_.reset();
    markers_.reset();
    director_.reset();
    catalogue_.Clear();
    if (lineManager_) {
      KCORE::LineBatchManager::Get()->SetImplementation(nullptr);
      KCORE::LineBatchManager::Release();
    }
    SampleLevelFrame::TearDown();
  }

  void BuildLevel() {
    LoadTrack(90);
    track_->GetEnvironment()->ReadSettings("Data.Weather.Sample");
    scene_ = track_->GetScene();
    ASSERT_NE(scene_, nullptr);
    visualizer_ = std::make_unique<KGAME::Visualizer>(*device_, *scene_, 1);
    // Without the post chain's adaptation the frames stay the same from one
    // frame to the next, so the lines are all that tells two frames apart.
    KGAME::VisualizerSwitches s = visualizer_->GetSwitches();
    s.postProcess = s.bloom = s.depthOfField = s.motionBlur = s.hdr = false;
    visualizer_->SetSwitches(s);
  }

  // The sample's concrete block as a placeable item, as the content loader
  // leaves it: its box taken from its scene record, the record itself not
  // kept open (the objects manager opens it for the objects it places).
  KGAME::EditorContentItem* BlockItem() {
    KGAME::EditorContentSet barriers;
    barriers.fileName = "barriers.ked";
    barriers.position = 10;
    barriers.category = "Placeable";
    barriers.id = "barriers";
    barriers.name = "Barriers";
    KGAME::EditorContentItem block;
    block.saveId = 103;
    block.name = "Concrete block";
    block.geometry = "Data/Art/Editor_advanced/object/concrete_block.scne";
    barriers.items.push_back(block);
    catalogue_.Apply({barriers});
    KGAME::EditorContentItem* item = catalogue_.FindItemBySaveId(103);
    if (!item) return nullptr;
    // Opening and closing the record sets up and releases device objects.
    KVISUAL::RecordDeviceHold device;
    const uint32_t record = kkMemory::Open(item->geometry.c_str(), KCORE::RecordTags::kScene);
    if (!record) return nullptr;
    Vector3 c, h;
    KVISUAL::ObjectLoader::GetSceneBounds(record, &c, &h);
    kkMemory::Close(record);
    const float centre[3] = {c.x, c.y, c.z}, half[3] = {h.x, h.y, h.z};
    std::copy(centre, centre + 3, item->boxCentre);
    std::copy(half, half + 3, item->boxHalfExtents);
    return item;
  }

  // One frame in the game's render order: the level, then the line batch
  // manager's lines (queued after the frame began: beginning a frame drops
  // what the device still holds).
  // The device is held only while a frame is drawn or read, as the game's
  // client holds it only while it renders: whatever else needs it between
  // frames must take it.
  void RenderFrame(bool withLines) {
    device_->Acquire();
    device_->BeginScene(0.0f);
    visualizer_->RenderViewports(&camera_, 33333);
    if (withLines) {
      KCORE::LineBatchManager::Get()->Flush(nullptr);
      queuedLines_ = device_->GetQueuedLines();
      device_->DrawDebugLines();
    }
    device_->EndFrame();
    device_->Release();
  }

  std::vector<uint8_t> ReadBack() {
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    device_->Acquire();
    EXPECT_TRUE(device_->ReadBackBuffer(&pixels, &w, &h));
    device_->Release();
    EXPECT_EQ(w, uint32_t(kWidth));
    EXPECT_EQ(h, uint32_t(kHeight));
    pixels.resize(size_t(kWidth) * kHeight * 4);
    return pixels;
  }

  // The pixel a world point projects to in the view of camera_; false when
  // it lies behind the camera.
  bool Project(const Vector3& p, int* x, int* y) const {
    const Vector3 d = p - camera_.matrix.GetTranslation();
    const float depth = d.Dot(camera_.matrix.GetRow3(2));
    if (depth <= camera_.zNear) return false;
    const float t = std::tan(0.5f * camera_.fov), aspect = float(kWidth) / float(kHeight);
    const float nx = d.Dot(camera_.matrix.GetRow3(0)) / (depth * t);
    const float ny = d.Dot(camera_.matrix.GetRow3(1)) / (depth * t / aspect);
    *x = int((nx + 1.0f) * 0.5f * kWidth);
    *y = int((1.0f - ny) * 0.5f * kHeight);
    return true;
  }

  // The screen rectangle of a box's eight corners under a transform.
  Rect ProjectBox(const Matrix4& m, const Vector3& centre, const Vector3& half) const {
    Rect r;
    for (int i = 0; i < 8; ++i) {
      const Vector3 corner(centre.x + ((i & 1) ? half.x : -half.x), centre.y + ((i & 2) ? half.y : -half.y),
                           centre.z + ((i & 4) ? half.z : -half.z));
      int x = 0, y = 0;
      if (!Project(m.TransformPoint(corner), &x, &y)) return Rect{};
      r.Add(x, y);
    }
    return r;
  }

  static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y) {
    return &pixels[(size_t(y) * kWidth + size_t(x)) * 4];  // BGRA
  }

  bool lineManager_ = false;
  KGAME::EditorContentCatalogue catalogue_;
  KGAME::ViewportCameraSlot slot_{false};
  std::unique_ptr<KGAME::EditorCameraDirector> director_;
  std::unique_ptr<KGAME::EditorObjectsManager> manager_;
  std::unique_ptr<KGAME::EditorStartGridMarkers> markers_;
  std::unique_ptr<KGAME::EditorPicker> picker_;
  uint32_t queuedLines_ = 0;
};

TEST_F(EditorFrameGlTest, ThePickedBlockIsOutlinedAndTheStartGridMarkersStandOnTheStartPoints) {
  BuildLevel();
  const std::vector<KGAME::StartRecord>& starts = track_->GetStartpoints().GetRecords();
  ASSERT_FALSE(starts.empty()) << "the sample level has no start points";

  // A concrete block across the road ahead of the grid (the sample's start
  // points stand west of x -30 about z -75, facing east).
  KGAME::EditorContentItem* block = BlockItem();
  ASSERT_NE(block, nullptr);
  ASSERT_GT(block->boxHalfExtents[0], 1.0f) << "the block's record has no box";
  Matrix4 place = Matrix4::RotationY(1.5707963f);
  place.SetTranslation(Vector3(-18.0f, 0.0f, -75.0f));
  const Vector3 itemCentre(block->boxCentre[0], block->boxCentre[1], block->boxCentre[2]);
  const Vector3 boxAt = place.TransformPoint(itemCentre);

  // The editor camera behind and above the grid, looking at the block.
  director_ = std::make_unique<KGAME::EditorCameraDirector>(&slot_);
  director_->SetView(boxAt, 0.0f, 20.0f, 10.0f);
  director_->SetCameraPosition(Vector3(-60.0f, 9.0f, -82.0f));
  director_->Update(KGAME::MakeDirectorFrame(frame_, false));
  // The frame is drawn from the director's view.
  camera_.matrix = director_->GetCamera()->matrix;
  camera_.zNear = 0.5f;
  camera_.zFar = 1000.0f;
  camera_.fov = 1.5707964f;

  markers_ = std::make_unique<KGAME::EditorStartGridMarkers>();
  ASSERT_TRUE(markers_->LoadMarkerScene());
  ASSERT_EQ(markers_->PlaceMarkers(*track_), int(starts.size()));
  markers_->ShowMarkers(true);

  // The level drawn for a while before the block is placed, as in the game,
  // where objects are added between frames to a level drawn all along.
  for (int i = 0; i < kFrames; ++i) RenderFrame(false);
  const std::vector<uint8_t> bare = ReadBack();

  manager_ = std::make_unique<KGAME::EditorObjectsManager>(track_->GetSceneObjects());
  KGAME::EditorObject* object = manager_->CreateObject(block, place);
  ASSERT_NE(object, nullptr);
  const Matrix4 transform = KGAME::EditorObjectsManager::GetTransform(*object);
  ASSERT_LT((transform.TransformPoint(object->boxCentre) - boxAt).Length(), 1e-4f);

  picker_ = std::make_unique<KGAME::EditorPicker>(manager_.get(), &catalogue_, world_.get());
  picker_->SetMarkers(markers_.get());
  picker_->RegisterLineBatch();
  KGAME::EditorPickState state;
  state.director = director_.get();
  picker_->PickUnderCursor(state);
  ASSERT_EQ(picker_->GetHovered(), object) << "the block under the view's centre is not picked";

  for (int i = 0; i < kFrames; ++i) RenderFrame(false);
  const std::vector<uint8_t> without = ReadBack();
  // The highlight at its brightest: full red and blue.
  const float brightest = 3.14159265f / 16.0f;
  ASSERT_EQ(KGAME::EditorPicker::HighlightColour(brightest), 0xFFFF00FFu);
  picker_->DrawHighlight(state, brightest);
  ASSERT_GT(picker_->GetLineBatch().GetLineCount(), 0u);
  RenderFrame(true);
  EXPECT_GT(queuedLines_, 0u) << "the batch's lines did not reach the device";
  const std::vector<uint8_t> with = ReadBack();
  ASSERT_TRUE(PLATFORM::WritePng((outputFolder_ + "/editor_frame.png").c_str(), with.data(), kWidth, kHeight));

  // The highlight's colour: around the block's projected box and nowhere else.
  const Rect box = ProjectBox(transform, object->boxCentre, object->boxHalfExtents);
  ASSERT_TRUE(box.InView()) << box.left << ", " << box.top << " - " << box.right << ", " << box.bottom;
  // The block itself: most of its box's screen rectangle changes once it
  // stands there (the block fills about two thirds of it).
  int blockPixels = 0, boxPixels = 0;
  for (int y = box.top; y <= box.bottom; ++y)
    for (int x = box.left; x <= box.right; ++x) {
      ++boxPixels;
      const uint8_t *a = At(without, x, y), *b = At(bare, x, y);
      if (std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2])) > 24)
        ++blockPixels;
    }
  EXPECT_GT(blockPixels, boxPixels / 3) << "the placed block is not drawn: " << blockPixels << " of " << boxPixels
                                        << " pixels changed";
  const Rect around = box.Grown(3);
  auto highlight = [](const uint8_t* p) { return p[2] > 200 && p[0] > 200 && p[1] < 60; };
  int inside = 0, outside = 0, before = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (highlight(At(with, x, y))) ++(around.Contains(x, y) ? inside : outside);
      if (around.Contains(x, y) && highlight(At(without, x, y))) ++before;
    }
  EXPECT_EQ(before, 0) << "the level shows the highlight's colour around the block by itself";
  EXPECT_GT(inside, 20) << "the block's outline";
  EXPECT_EQ(outside, 0) << "highlight pixels away from the block";

  // Each marker's column, where it stands in view: its light blue lines
  // over the level.
  int seen = 0;
  for (int i = 0; i < markers_->GetMarkerCount(); ++i) {
    Matrix4 m = Matrix4::Scaling(markers_->GetBoxHalfExtents() * 2.0f);
    m.SetTranslation(markers_->GetBoxCentre());
    m = m * markers_->GetMarker(i).transform;
    Rect column;
    bool behind = false;
    for (int k = 0; k < 4 && !behind; ++k)
      for (const float h : {-0.5f, 1.0f}) {
        const float a = 0.78539816f + 1.5707963f * float(k);
        int x = 0, y = 0;
        if (!Project(m.TransformPoint(Vector3(0.70710678f * std::cos(a), h, 0.70710678f * std::sin(a))), &x, &y))
          behind = true;
        column.Add(x, y);
      }
    if (behind || !column.InView()) continue;
    ++seen;
    const Rect near = column.Grown(2);
    int bluer = 0;
    for (int y = near.top; y <= near.bottom; ++y)
      for (int x = near.left; x <= near.right; ++x) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
        const uint8_t *a = At(with, x, y), *b = At(without, x, y);
        const int dBlue = int(a[0]) - int(b[0]), dRed = int(a[2]) - int(b[2]);
        if (dBlue > dRed + 10) ++bluer;
      }
    EXPECT_GT(bluer, 4) << "marker " << i << " at " << column.left << ", " << column.top;
  }
  EXPECT_GT(seen, 0) << "no start-grid marker in view";
}

}  // namespace editor_frame
