// The editor's object grabber on the sample level: hold flags and hold time,
// the quarter turns, stamping and what delete and cancel do to a copy, a
// cancelled pick-up going back exactly, test-drive requests dropped while
// pointing or paused, a failed catalogue replacement holding nothing,
// refused names, the editor's sound events, and a whole editing run that a
// fresh objects manager loads back.

#include "kcore/input/ScriptedController.h"
#include "kgame/editor/ObjectGrabber.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kcore/input/InputController.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/GameClient.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/Viewport.h"
#include "kgame/editor/AdvancedEditorSaveManager.h"
#include "kgame/editor/EditorLevelFixture.h"
#include "kgame/level/Level.h"
#include "kgame/level/Track.h"
#include "kcore/debug/LineBatch.h"
#include "kgame/editor/EditorPickerRules.h"
#include "kgame/editor/EditorStartGridMarkers.h"

namespace {

using KCORE::Matrix4;

void ExpectNear(const KCORE::Matrix4& actual, const KCORE::Matrix4& expected) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_NEAR(actual(row, column), expected(row, column), 1e-5f) << "row " << row << " column " << column;
    }
  }
}
using KCORE::PropertyPath;
using KCORE::Vector3;
using KGAME::EditorObject;
using KGAME::EditorObjectsManager;
using KGAME::ObjectGrabber;

// A pointer device (a keyboard with its mouse) or a pad, whose axes the test sets.
class TestDevice : public KCORE::ScriptedController {
 public:
  explicit TestDevice(bool pointer) : ScriptedController(pointer ? KeyboardType : XInputPad) {}
};

// Rules whose catalogue hands out a chosen item once asked to.
class CatalogueRules : public KGAME::EditorGrabberRules {
 public:
  bool TakeChanged() override {
    const bool was = changed;
    changed = false;
    return was;
  }
  const KGAME::EditorContentItem* CurrentItem(ObjectGrabber&) override { return item; }
  bool changed = false;
  const KGAME::EditorContentItem* item = nullptr;
};

class Grabber : public editor_test::EditorLevelFixture {
 public:
  void SetUp() override {
    EditorLevelFixture::SetUp();
    manager.reset();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
    director_ = std::make_unique<KGAME::EditorCameraDirector>(&slot_);
    Make();
  }
  void TearDown() override {
    if (grabber_) grabber_->Release();
    grabber_ = nullptr;
    director_.reset();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    EditorLevelFixture::TearDown();
  }
  void Make() {
    if (grabber_) grabber_->Release();
    grabber_ = new ObjectGrabber(client_.get(), PropertyPath(), PropertyPath("AdvancedMode.ObjectGrabber"));
    grabber_->Init();
    grabber_->SetEditorMode(true);
    grabber_->SetWindowActiveForTest(1);
    grabber_->SetCatalogue(&catalogue);
    grabber_->SetCameraDirector(director_.get());
    grabber_->OnLevelObjectsLoaded(set_.get());
    Objects().SetGroundProbe([](const Vector3&) { return 0.0f; });
    grabber_->SyncFrame(frame_);
  }
  EditorObjectsManager& Objects() { return grabber_->GetObjects(); }
  EditorObject* Yard(const char* name) { return Objects().FindByTrackId(KCORE::Crc32String(name)); }

  void Press(uint32_t code, bool pointer = true) { Send(ObjectGrabber::kPressed, code, pointer); }
  void Release(uint32_t code, bool pointer = true) { Send(ObjectGrabber::kReleased, code, pointer); }
  bool Send(uint32_t kind, uint32_t code, bool pointer = true) {
    KCORE::InputEvent event;
    event.source = pointer ? static_cast<KCORE::InputController*>(&mouse_) : &pad_;
    event.type = kind;
    if (kind == ObjectGrabber::kPointerButton) {
      event.control = code;
    } else {
      event.action = code;
    }
    return grabber_->HandleInput(frame_, event);
  }
  // One frame of the given length.
  void Frame(uint32_t ms = 16) {
    frame_.gameTime.frameSpanMs = ms;
    grabber_->Update(frame_);
    grabber_->SyncFrame(frame_);
  }
  // Looks at the middle of an object's box from 20 units behind it along +z
  // and picks what is there.
  void PointAt(const EditorObject* object) {
    const Vector3 middle = EditorObjectsManager::GetTransform(*object).TransformPoint(object->boxCentre);
    director_->SetView(middle, 0.0f, 0.0f, 20.0f);
    Aim();
    grabber_->GetRules().PickUnderCursor(*grabber_);
  }
  // The camera as the director's frame step leaves it.
  void Aim() {
    Matrix4 view = director_->RotationMatrix();
    view.SetTranslation(director_->GetCameraPosition());
    director_->GetCamera()->matrix = view;
  }
  void Hold(EditorObject* object) {
    PointAt(object);
    ASSERT_EQ(grabber_->GetHovered(), object);
    Press(ObjectGrabber::kStamp);
    Release(ObjectGrabber::kStamp);
    ASSERT_EQ(grabber_->GetHeld(), object);
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::ViewportCameraSlot slot_{false};
  std::unique_ptr<KGAME::EditorCameraDirector> director_;
  ObjectGrabber* grabber_ = nullptr;
  KENGINE::FrameRecord frame_;
  TestDevice mouse_{true};
  TestDevice pad_{false};
};

TEST_F(Grabber, WrapsTheLevelsObjectsAndPicksTheOnePointedAt) {
  ASSERT_NE(Yard("0.yard_a"), nullptr);
  ASSERT_NE(Yard("0.yard_b"), nullptr);
  for (const char* name : {"0.yard_a", "0.yard_b"}) {
    PointAt(Yard(name));
    EXPECT_EQ(grabber_->GetHovered(), Yard(name)) << name;
    EXPECT_TRUE(grabber_->IsCursorValid());
  }
  // Looking past them picks nothing.
  director_->SetView(Yard("0.yard_a")->position + Vector3(500, 5, 0), 0.0f, 0.0f, 20.0f);
  Aim();
  grabber_->GetRules().PickUnderCursor(*grabber_);
  EXPECT_EQ(grabber_->GetHovered(), nullptr);
}

TEST_F(Grabber, HeldCodesSetTheirFlagsAndTheHoldTimeRunsWhileAnyIsHeld) {
  struct Case {
    uint32_t code;
    uint32_t flag;
    bool pointer;
  };
  const Case cases[] = {{28, 0x1, true},   {29, 0x2, false},  {22, 0x10, true}, {23, 0x20, true},
                        {20, 0x40, true},  {21, 0x80, true},  {24, 0x100, true}, {25, 0x200, true},
                        {18, 0x400, true}, {22, 0x0, false}};
  Hold(Yard("0.yard_a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Press(c.code, c.pointer);
    EXPECT_EQ(grabber_->GetHoldFlags(), c.flag);
    Release(c.code, c.pointer);
    EXPECT_EQ(grabber_->GetHoldFlags(), 0u);
  }
  // The hold time: frames of 16, 20 and 30 ms with a flag held, then none.
  Press(ObjectGrabber::kZoomIn);
  Frame(16);
  Press(ObjectGrabber::kZoomOut);
  Frame(20);
  Release(ObjectGrabber::kZoomIn);
  Frame(30);
  EXPECT_NEAR(grabber_->GetHoldTime(), 0.066f, 1e-6f);
  Release(ObjectGrabber::kZoomOut);
  Frame(16);
  EXPECT_EQ(grabber_->GetHoldTime(), 0.0f);
}

TEST_F(Grabber, BothQuarterTurnCodesTurnTheHeldObjectTheSameWay) {
  for (uint32_t code : {ObjectGrabber::kTurnA, ObjectGrabber::kTurnB}) {
    SCOPED_TRACE(code);
    EditorObject* yard = Yard("0.yard_a");
    Hold(yard);
    const Matrix4 before = EditorObjectsManager::GetTransform(*yard);
    Press(code);
    const Matrix4 turned = EditorObjectsManager::GetTransform(*yard);
    Matrix4 expected = before * Matrix4::RotationY(ObjectGrabber::kQuarterTurn);
    expected.SetTranslation(before.GetTranslation());
    ExpectNear(turned, expected);
    Release(code);
    Press(ObjectGrabber::kCancel);
    Frame();
  }
}

TEST_F(Grabber, DeleteDoesNothingToAStampedCopyAndCancelDiscardsIt) {
  EditorObject* yard = Yard("0.yard_a");
  Hold(yard);
  const uint32_t count = Objects().GetObjectCount();
  Press(ObjectGrabber::kStamp);
  EditorObject* copy = grabber_->GetHeld();
  ASSERT_NE(copy, yard);
  EXPECT_TRUE(grabber_->IsPlacingNew());
  EXPECT_EQ(Objects().GetObjectCount(), count + 1);
  Press(ObjectGrabber::kDelete);
  EXPECT_EQ(grabber_->GetHeld(), copy);
  EXPECT_EQ(grabber_->GetPendingDeletion(), nullptr);
  Send(ObjectGrabber::kPointerButton, ObjectGrabber::kSecondary);
  EXPECT_EQ(grabber_->GetHeld(), nullptr);
  Frame();
  EXPECT_EQ(Objects().GetObjectCount(), count);
  EXPECT_FALSE(yard->deleted);
  EXPECT_EQ(Objects().GetBudget(), TableBudget());
}

TEST_F(Grabber, ACancelledPickUpGoesBackExactlyWhereItWasPickedUp) {
  EditorObject* yard = Yard("0.yard_b");
  Hold(yard);
  const Matrix4 picked = EditorObjectsManager::GetTransform(*yard);
  grabber_->MoveHeld({4, 2, -5});
  grabber_->TurnHeld({0.3f, 0, 0});
  Frame();
  ASSERT_NE(EditorObjectsManager::GetTransform(*yard), picked);
  Press(ObjectGrabber::kCancel);
  EXPECT_EQ(grabber_->GetHeld(), nullptr);
  EXPECT_EQ(grabber_->GetHoldFlags(), 0u);
  Frame();
  ExpectNear(EditorObjectsManager::GetTransform(*yard), picked);
  ASSERT_NE(yard->sceneObject, nullptr);
  ExpectNear(yard->sceneObject->placement, picked);
}

TEST_F(Grabber, ATestDriveRequestWhilePointingOrPausedIsDropped) {
  struct Case {
    const char* name;
    bool hover;
    bool pause;
    bool switches;
  };
  const Case cases[] = {{"free", false, false, true}, {"pointing", true, false, false}, {"paused", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hover) {
      PointAt(Yard("0.yard_a"));
    } else {
      grabber_->SetHovered(nullptr);
      director_->ConsumeChanged();
    }
    if (c.pause) {
      grabber_->OnPause();
    } else {
      grabber_->OnResume();
    }
    Press(ObjectGrabber::kTestDrive);
    EXPECT_TRUE(grabber_->IsTestDriveRequested());
    Frame();
    EXPECT_FALSE(grabber_->IsTestDriveRequested());
    EXPECT_EQ(grabber_->IsTestDriving(), c.switches);
    if (!c.switches) continue;
    // During the drive only code 31 is the editor's; it brings it back.
    Press(ObjectGrabber::kTestDrive);
    Frame();
    EXPECT_FALSE(grabber_->IsTestDriving());
  }
}

TEST_F(Grabber, ACatalogueReplacementWhoseSpawnFailsHoldsNothing) {
  auto rules = std::make_unique<CatalogueRules>();
  CatalogueRules* catalogueRules = rules.get();
  grabber_->SetRules(std::move(rules));
  catalogueRules->item = catalogue.FindItemBySaveId(101);
  director_->SetView({0, 0, 40}, 0.0f, 0.0f, 20.0f);
  catalogueRules->changed = true;
  Frame();
  EditorObject* shown = grabber_->GetHeld();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(grabber_->IsPlacingNew());
  const uint32_t count = Objects().GetObjectCount();
  // The next item cannot be spawned: the shown object is gone and nothing
  // is held, so no later operation reaches the freed record.
  catalogueRules->item = nullptr;
  catalogueRules->changed = true;
  Frame();
  EXPECT_EQ(grabber_->GetHeld(), nullptr);
  EXPECT_FALSE(grabber_->IsPlacingNew());
  EXPECT_EQ(Objects().GetObjectCount(), count - 1);
  for (uint32_t code : {ObjectGrabber::kStamp, ObjectGrabber::kDelete, ObjectGrabber::kCancel}) Press(code);
  Frame();
  EXPECT_EQ(Objects().GetObjectCount(), count - 1);
  EXPECT_EQ(Objects().GetBudget(), TableBudget());
}

TEST_F(Grabber, TheCatalogueBrowserShowsANewObjectAndItsDiscardRemovesIt) {
  director_->SetView({0, 5, 40}, 0.0f, 0.0f, 20.0f);
  Aim();
  grabber_->SetHovered(nullptr);
  director_->ConsumeChanged();
  const uint32_t count = Objects().GetObjectCount();
  // The secondary button with nothing held opens the browser; the next
  // frame shows its current item, held as a new object.
  EXPECT_TRUE(Send(ObjectGrabber::kPointerButton, ObjectGrabber::kSecondary));
  Frame();
  EditorObject* shown = grabber_->GetHeld();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(grabber_->IsPlacingNew());
  EXPECT_EQ(Objects().GetObjectCount(), count + 1);
  // Delete is the browser's while it is open; the secondary button closes
  // it and discards the shown object.
  Press(ObjectGrabber::kDelete);
  EXPECT_EQ(grabber_->GetPendingDeletion(), nullptr);
  EXPECT_TRUE(Send(ObjectGrabber::kPointerButton, ObjectGrabber::kSecondary));
  EXPECT_EQ(grabber_->GetHeld(), nullptr);
  Frame();
  EXPECT_EQ(Objects().GetObjectCount(), count);
  EXPECT_EQ(Objects().GetBudget(), TableBudget());
}

TEST_F(Grabber, ObstaclesAreTheUndeletedObjectsOfObstacleItems) {
  struct Case {
    bool ai, reset;
    size_t aiCount, resetCount;
  };
  const Case cases[] = {{false, false, 0, 0}, {true, false, 2, 0}, {false, true, 0, 2}, {true, true, 2, 2}};
  KGAME::EditorContentItem* yardItem = catalogue.FindItemBySaveId(150);
  ASSERT_NE(yardItem, nullptr);
  for (const Case& c : cases) {
    yardItem->aiObstacle = c.ai;
    yardItem->resetObstacle = c.reset;
    EXPECT_EQ(grabber_->CollectObstacles(false).size(), c.aiCount);
    EXPECT_EQ(grabber_->CollectObstacles(true).size(), c.resetCount);
  }
  // A deleted yard is no obstacle; the other one is where its record is.
  grabber_->SetHovered(Yard("0.yard_b"));
  Press(ObjectGrabber::kDelete);
  Frame();
  const std::vector<KGAME::TrackObstacle> left = grabber_->CollectObstacles(false);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].transform, EditorObjectsManager::GetTransform(*Yard("0.yard_a")));
  EXPECT_EQ(left[0].halfExtents, Yard("0.yard_a")->boxHalfExtents);
}

TEST_F(Grabber, NamesThatCouldLeaveTheProfileAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {{"Slot1", true},          {"My track 2", true},   {"", false},
                        {"../Slot1", false},      {"a/b", false},         {"a\\b", false},
                        {"/etc/passwd", false},   {"C:save", false},      {"..", false},
                        {"tab\there", false}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ObjectGrabber::IsConfinedName(c.name, &error), c.accepted) << c.name;
    EXPECT_EQ(error.empty(), c.accepted) << c.name;
  }
  // At Init: a refused name is not kept and the reason names the property.
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.SaveName"), KCORE::String("../../victim"));
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.TrackName"), KCORE::String("Sandbox"));
  Make();
  EXPECT_EQ(grabber_->GetSaveName(), "");
  EXPECT_EQ(grabber_->GetTrackName(), "Sandbox");
  EXPECT_NE(grabber_->GetNameError().find("SaveName"), std::string::npos) << grabber_->GetNameError();
}

TEST_F(Grabber, TheEditorsSoundEventsGoThroughTheAudioSource) {
  KENGINE::RecordingAudioBackend recording;
  KENGINE::ScopedAudioBackend scoped(&recording);
  KENGINE::AudioSource source;
  grabber_->SetAudioSource(&source);
  grabber_->Activate(frame_);
  grabber_->SetTestDrive(true);
  grabber_->SetTestDrive(false);
  grabber_->Release();
  grabber_ = nullptr;
  EXPECT_EQ(recording.PostsOf(&source), (std::vector<uint32_t>{ObjectGrabber::kSoundEditorOn,
                                                               ObjectGrabber::kSoundTestDrive,
                                                               ObjectGrabber::kSoundEditorOff}));
}

TEST_F(Grabber, AWholeEditingRunIsLoadedBackByAFreshManager) {
  char pattern[] = "/tmp/editor_grab_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  auto profile = std::make_unique<KENGINE::ProfileSaveManagerPC>(root + "/Saves");
  grabber_->SetProfileSaveManager(profile.get());

  // Pick up the first yard and move it freely, then on the grid.
  EditorObject* yardA = Yard("0.yard_a");
  Hold(yardA);
  const Vector3 start = yardA->position;
  grabber_->MoveHeld({1.25f, 0.5f, -2.0f});
  EXPECT_EQ(yardA->position, start + Vector3(1.25f, 0.5f, -2.0f));
  Press(ObjectGrabber::kGridToggle);
  EXPECT_EQ(yardA->position, KGAME::SnapToGrid(start + Vector3(1.25f, 0.5f, -2.0f)));
  const Vector3 snapped = yardA->position;
  Press(ObjectGrabber::kRight);  // one cell along the camera's right (world x)
  Release(ObjectGrabber::kRight);
  EXPECT_NEAR(std::fabs(yardA->position.x - snapped.x) + std::fabs(yardA->position.z - snapped.z), 3.0f, 1e-4f);
  Press(ObjectGrabber::kGridToggle);
  // Turn it about two axes and put it down.
  grabber_->TurnHeld({0, 0.7f, 0});
  grabber_->TurnHeld({0.25f, 0, 0});
  Frame();
  grabber_->DropHeld();

  // Stamp two copies of the second yard, then delete the first copy.
  EditorObject* yardB = Yard("0.yard_b");
  Hold(yardB);
  grabber_->MoveHeld({0, 0, 12});
  Press(ObjectGrabber::kStamp);
  EditorObject* copy1 = grabber_->GetHeld();
  grabber_->MoveHeld({0, 0, 12});
  Press(ObjectGrabber::kStamp);
  EditorObject* copy2 = grabber_->GetHeld();
  grabber_->MoveHeld({8, 0, 0});
  ASSERT_NE(copy1, copy2);
  Frame();
  grabber_->DropHeld();
  Frame();
  EXPECT_EQ(grabber_->GetPlacementStatus(), 0);
  grabber_->SetHovered(copy1);
  Press(ObjectGrabber::kDelete);
  Frame();
  EXPECT_EQ(copy1->sceneObject, nullptr);

  // The budgets follow the table and stay within the limits.
  EXPECT_EQ(Objects().GetBudget(), TableBudget());
  EXPECT_TRUE(Objects().IsWithinLimits());

  struct Placed {
    uint32_t trackId;
    int saveId;
    Matrix4 transform;
  };
  auto placed = [this] {
    std::vector<EditorObject*> objects;
    Objects().CollectObjects(&objects, false);
    std::vector<Placed> out;
    for (EditorObject* o : objects) out.push_back({o->trackId, o->item->saveId, EditorObjectsManager::GetTransform(*o)});
    std::sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) {
      return std::make_tuple(a.trackId, a.transform.GetTranslation().z) <
             std::make_tuple(b.trackId, b.transform.GetTranslation().z);
    });
    return out;
  };
  const std::vector<Placed> before = placed();
  ASSERT_EQ(before.size(), 3u) << "the two yards and the surviving copy";

  KENGINE::ProfileSaveDescription description;
  description.folder.folderName = "EditorRun";
  bool saved = false;
  ASSERT_NE(grabber_->GetSaves().RequestSave(description, [&](bool ok) { saved = ok; }), 0u);
  ASSERT_TRUE(profile->WaitIdle(20000));
  profile->Pump();
  ASSERT_TRUE(saved);

  // The next run: the level loads anew and a fresh grabber loads the save
  // named in its settings once the level's objects are there.
  grabber_->Release();
  grabber_ = nullptr;
  profile = std::make_unique<KENGINE::ProfileSaveManagerPC>(root + "/Saves");
  set_->DestroyObjects();
  Load();
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.SaveName"), KCORE::String("EditorRun"));
  grabber_ = new ObjectGrabber(client_.get(), PropertyPath(), PropertyPath("AdvancedMode.ObjectGrabber"));
  grabber_->Init();
  grabber_->SetEditorMode(true);
  grabber_->SetCatalogue(&catalogue);
  grabber_->SetProfileSaveManager(profile.get());
  grabber_->OnLevelObjectsLoaded(set_.get());
  ASSERT_TRUE(profile->WaitIdle(20000));
  profile->Pump();
  ASSERT_TRUE(grabber_->GetSaves().IsLoaded()) << grabber_->GetSaves().GetLoadError();
  Frame();

  const std::vector<Placed> after = placed();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].trackId, before[i].trackId);
    EXPECT_EQ(after[i].saveId, before[i].saveId);
    EXPECT_EQ(after[i].transform.GetTranslation(), before[i].transform.GetTranslation());
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        EXPECT_NEAR(after[i].transform(row, column), before[i].transform(row, column), 1e-4f);
      }
    }
  }
  EXPECT_EQ(Objects().GetBudget(), TableBudget());
  grabber_->Release();
  grabber_ = nullptr;
  profile.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace

// The level tells the grabber around its scene load: the catalogue's scenes
// are named separate before the objects are made (otherwise the yards would
// not be nodes of their own and nothing could be wrapped), and the grabber
// takes over the new table's objects afterwards. A destroyed grabber leaves
// no hook behind.
TEST_F(Grabber, TheLevelsSceneLoadHandsItsObjectsToTheGrabber) {
  ASSERT_NE(KGAME::Level::GetObjectsHook(), nullptr);
  KGAME::Level level(nullptr, PropertyPath(), PropertyPath("Level"));
  level.SetWorld(world_.get());
  KVISUAL::SceneEntry entry;
  entry.scene = kvisual_test::kSampleScene;
  ASSERT_TRUE(level.LoadScenes(&entry, 1));
  ASSERT_NE(level.GetSceneObjects(), nullptr);
  EXPECT_EQ(Objects().GetScene(), level.GetSceneObjects());
  EXPECT_FALSE(level.GetSceneObjects()->SeparateScenes().empty());
  EXPECT_NE(Yard("0.yard_a"), nullptr);
  EXPECT_NE(Yard("0.yard_b"), nullptr);
  grabber_->Release();
  grabber_ = nullptr;
  EXPECT_EQ(KGAME::Level::GetObjectsHook(), nullptr);
}

// The component owning the profile's save manager, as the game's profile
// manager is.
class ProfileOwner : public KENGINE::ClientComponent, public KENGINE::ProfileSaveManagerOwner {
 public:
  using KENGINE::ClientComponent::ClientComponent;
  KENGINE::ProfileSaveManager* GetProfileSaveManager() const override { return manager; }
  KENGINE::ProfileSaveManager* manager = nullptr;
};

// The grabber takes the profile's save manager at Init (before the level
// loads and asks for the save) and keeps its owner alive until it goes; an
// owner without a manager (no user folder) leaves the saves without one.
TEST_F(Grabber, TakesTheProfilesSaveManagerAtInitAndHoldsItsOwner) {
  const std::string root = ::testing::TempDir() + "/grabber_profile_owner";
  KENGINE::ProfileSaveManagerPC profile(root + "/Saves");
  for (const bool withManager : {true, false}) {
    SCOPED_TRACE(withManager);
    auto* owner = new ProfileOwner(client_.get(), PropertyPath(), PropertyPath(ObjectGrabber::kProfileManagerPath));
    owner->Init();
    owner->manager = withManager ? &profile : nullptr;
    Make();
    EXPECT_EQ(grabber_->GetSaves().GetProfileSaveManager(), withManager ? &profile : nullptr);
    EXPECT_EQ(owner->GetRefCount(), withManager ? 2 : 1);
    grabber_->Release();
    grabber_ = nullptr;
    EXPECT_EQ(owner->GetRefCount(), 1);
    owner->Release();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// Entering the editor over a loaded track: a marker stands on every start
// point and is shown, and the picker's highlight batch is drawn by the
// process line-batch manager (once, also when entered again).
TEST_F(Grabber, EnteringTheEditorPlacesTheStartGridMarkersAndRegistersTheHighlight) {
  KCORE::LineBatchManager::Create();
  auto* track = new KGAME::Track(client_.get(), PropertyPath(), PropertyPath("Track"));
  track->SetWorld(world_.get());
  KVISUAL::SceneEntry entry;
  entry.scene = kvisual_test::kSampleScene;
  ASSERT_TRUE(track->LoadScenes(&entry, 1));
  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  const int starts = track->GetStartpoints().GetCount();
  ASSERT_GT(starts, 0);
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.Track"), PropertyPath("Track"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    grabber_->EnterEditor();
    EXPECT_EQ(grabber_->GetMarkers().GetMarkerCount(), starts);
    EXPECT_TRUE(grabber_->GetMarkers().IsShown());
    auto* rules = dynamic_cast<KGAME::EditorPickerRules*>(&grabber_->GetRules());
    ASSERT_NE(rules, nullptr);
    ASSERT_NE(rules->GetPicker(), nullptr);
    const auto& batches = KCORE::LineBatchManager::Get()->GetBatches();
    EXPECT_EQ(std::count(batches.begin(), batches.end(), &rules->GetPicker()->GetLineBatch()), 1);
  }
  grabber_->Release();
  grabber_ = nullptr;
  EXPECT_TRUE(KCORE::LineBatchManager::Get()->GetBatches().empty());
  track->KENGINE::GameComponent::Release();
  KCORE::LineBatchManager::Release();
}

namespace {

// The lines of every batch the line-batch manager draws.
size_t QueuedLines() {
  size_t lines = 0;
  for (const KCORE::LineBatch* batch : KCORE::LineBatchManager::Get()->GetBatches()) lines += batch->GetLineCount();
  return lines;
}

// Every editor frame fills the highlight batch for the frame being drawn:
// the hovered yard's box in the pulsing colour of the frame's time. Outside
// editor mode nothing is queued, and while test driving the batch is empty.
TEST_F(Grabber, EveryEditorFrameQueuesTheHighlightButNotInARaceOrATestDrive) {
  KCORE::LineBatchManager::Create();
  auto* rules = dynamic_cast<KGAME::EditorPickerRules*>(&grabber_->GetRules());
  ASSERT_NE(rules, nullptr);
  ASSERT_NE(rules->GetPicker(), nullptr);
  const KCORE::LineBatch& highlight = rules->GetPicker()->GetLineBatch();
  // One grabber throughout (a second one would find the yards taken): the
  // race comes first, as the editor is never entered there.
  struct Case {
    const char* name;
    bool editor;
    bool testDriving;
    bool drawn;
  };
  const Case cases[] = {{"race", false, false, false}, {"editing", true, false, true}, {"test drive", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grabber_->SetEditorMode(c.editor);
    if (c.editor && !c.testDriving) grabber_->EnterEditor();
    if (c.testDriving) grabber_->SetTestDrive(true);
    PointAt(Yard("0.yard_a"));
    ASSERT_EQ(grabber_->GetHovered(), Yard("0.yard_a"));
    frame_.realTime.frameTimeSeconds = 0.1;
    Frame();
    if (!c.drawn) {
      EXPECT_EQ(QueuedLines(), 0u);
      EXPECT_EQ(highlight.GetLineCount(), 0u);
      continue;
    }
    ASSERT_EQ(QueuedLines(), 12u);  // one box
    for (const KCORE::LineVertex& v : highlight.GetVertices())
      EXPECT_EQ(v.colour, KGAME::EditorPicker::HighlightColour(0.1f));
    // The next frame draws afresh: once let go of, the yard is not outlined
    // and the cursor's marker (32 segments: 6 x 32 triangles, three edges
    // each) stands in its place.
    grabber_->SetHovered(nullptr);
    Frame();
    EXPECT_EQ(QueuedLines(), 18u * 32u);
  }
  grabber_->Release();
  grabber_ = nullptr;
  KCORE::LineBatchManager::Release();
}

// At Init in editor mode the grabber reads the start-grid marker scene: the
// markers take the flat arrow's box (half 0.8 x 0.01 x 1.35 about
// (0, 0.06, 0.15)) instead of the unit stand-in, and the markers on the
// track's start points are drawn with the highlight every frame.
TEST_F(Grabber, InitLoadsTheMarkerSceneAndTheMarkersAreDrawnEachFrame) {
  KCORE::LineBatchManager::Create();
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.InEditorMode"), true);
  Make();
  const KGAME::EditorStartGridMarkers& markers = grabber_->GetMarkers();
  ASSERT_TRUE(markers.IsSceneLoaded());
  const Vector3 half = markers.GetBoxHalfExtents(), centre = markers.GetBoxCentre();
  EXPECT_NEAR(half.x, 0.8f, 1e-4f);
  EXPECT_NEAR(half.y, 0.01f, 1e-4f);
  EXPECT_NEAR(half.z, 1.35f, 1e-4f);
  EXPECT_NEAR(centre.x, 0.0f, 1e-4f);
  EXPECT_NEAR(centre.y, 0.06f, 1e-4f);
  EXPECT_NEAR(centre.z, 0.15f, 1e-4f);

  auto* track = new KGAME::Track(client_.get(), PropertyPath(), PropertyPath("Track"));
  track->SetWorld(world_.get());
  KVISUAL::SceneEntry entry;
  entry.scene = kvisual_test::kSampleScene;
  ASSERT_TRUE(track->LoadScenes(&entry, 1));
  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.Track"), PropertyPath("Track"));
  grabber_->EnterEditor();
  ASSERT_GT(markers.GetMarkerCount(), 0);
  ASSERT_TRUE(markers.IsShown());
  Frame();
  const size_t shown = QueuedLines();
  grabber_->GetMarkers().ShowMarkers(false);
  Frame();
  // A marker of four segments each: 6 x 4 triangles, three edges each.
  EXPECT_EQ(shown - QueuedLines(), static_cast<size_t>(markers.GetMarkerCount()) * 72u);
  grabber_->Release();
  grabber_ = nullptr;
  track->KENGINE::GameComponent::Release();
  KCORE::LineBatchManager::Release();
}

// The bands and reset flags of every sector of the track's main route.
struct SectorState {
  float leftSafe, rightSafe;
  uint32_t resetAllowed;
  Vector3 raceline;
  bool operator==(const SectorState&) const = default;
};
std::vector<SectorState> SectorStates(const KGAME::Track& track) {
  std::vector<SectorState> out;
  for (const KGAME::RouteSector& s : track.GetSectorManager().GetMainRoute().sectors)
    out.push_back({s.leftSafe, s.rightSafe, s.resetAllowed, s.racelinePoint});
  return out;
}

// The grabber is the track's obstacle source: a course built while it holds
// an obstacle on the road narrows that sector's safe band and blocks resets
// there; a test drive takes the sources' answers again in place (the same
// sectors, the same values as a build); once the grabber is gone a rebuild
// has no obstacles.
TEST_F(Grabber, TheCourseTakesTheGrabbersObstaclesAtEveryBuildAndNoneOnceItIsGone) {
  auto* track = new KGAME::Track(client_.get(), PropertyPath(), PropertyPath("Track"));
  track->SetWorld(world_.get());
  KVISUAL::SceneEntry entry;
  entry.scene = kvisual_test::kSampleScene;
  ASSERT_TRUE(track->LoadScenes(&entry, 1));
  pool_.SetValue(PropertyPath("Client.AdvancedMode.ObjectGrabber.Track"), PropertyPath("Track"));
  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  const std::vector<SectorState> built = SectorStates(*track);
  ASSERT_GT(built.size(), 4u);
  EXPECT_TRUE(track->GetSectorManager().GetAIObstacles().empty());

  // A crate in the middle of a sector's safe band, held.
  const size_t k = built.size() / 2;
  const KGAME::RouteSector& sector = track->GetSectorManager().GetMainRoute().sectors[k];
  const auto bandMiddle = [](const KGAME::RouteSector& s) {
    return s.left + (s.right - s.left) * ((s.leftSafe + s.rightSafe) * 0.5f);
  };
  const Vector3 at = (bandMiddle(sector) + bandMiddle(*sector.next)) * 0.5f;
  KGAME::EditorContentItem* crate = catalogue.FindItemBySaveId(101);
  ASSERT_NE(crate, nullptr);
  crate->aiObstacle = true;
  crate->resetObstacle = true;
  Matrix4 place;
  place.SetTranslation(at);
  EditorObject* obstacle = Objects().CreateObject(crate, place);
  ASSERT_NE(obstacle, nullptr);
  // The crate's box lies off its origin: put the box's middle there.
  place.SetTranslation(at - obstacle->boxCentre);
  Objects().SetTransform(obstacle, place);
  grabber_->SetHovered(obstacle);
  grabber_->PickUpHovered();
  ASSERT_EQ(grabber_->GetHeld(), obstacle);

  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  const std::vector<SectorState> blocked = SectorStates(*track);
  EXPECT_EQ(track->GetSectorManager().GetAIObstacles().size(), 1u);
  EXPECT_EQ(track->GetSectorManager().GetResetObstacles().size(), 1u);
  EXPECT_TRUE(blocked[k].leftSafe > built[k].leftSafe || blocked[k].rightSafe < built[k].rightSafe);
  EXPECT_EQ(blocked[k].resetAllowed, 0u);

  // Outside editor mode (an ordinary race) the grabber gives no obstacles.
  grabber_->SetEditorMode(false);
  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  EXPECT_EQ(SectorStates(*track), built);
  grabber_->SetEditorMode(true);
  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  EXPECT_EQ(SectorStates(*track), blocked);

  // A test drive without the crate, then back with it: the same sectors
  // take the sources' answers, equal to what builds give.
  const KGAME::RouteSector* before = &track->GetSectorManager().GetMainRoute().sectors[k];
  grabber_->CancelHeld();
  Objects().DeleteObject(obstacle);
  grabber_->SetTestDrive(true);
  EXPECT_EQ(&track->GetSectorManager().GetMainRoute().sectors[k], before);
  EXPECT_EQ(SectorStates(*track), built);
  ASSERT_NE(Objects().CreateObject(crate, place), nullptr);
  grabber_->SetTestDrive(false);
  EXPECT_EQ(SectorStates(*track), blocked);

  grabber_->Release();
  grabber_ = nullptr;
  EXPECT_FALSE(KGAME::SectorManager::GetAIObstacleSource());
  EXPECT_FALSE(KGAME::SectorManager::GetResetObstacleSource());
  ASSERT_TRUE(track->BuildCourse()) << track->GetCourseError();
  EXPECT_EQ(SectorStates(*track), built);
  EXPECT_TRUE(track->GetSectorManager().GetAIObstacles().empty());
  track->KENGINE::GameComponent::Release();
}

// The obstacle sources follow the current grabber: a second grabber takes
// them, and when it goes they return to the first, which is current again;
// the first one going last leaves none.
TEST_F(Grabber, TheObstacleSourcesBelongToTheCurrentGrabber) {
  ObjectGrabber* first = grabber_;
  auto* second = new ObjectGrabber(client_.get(), PropertyPath(), PropertyPath("Second"));
  EXPECT_EQ(ObjectGrabber::GetCurrent(), second);
  EXPECT_EQ(KGAME::SectorManager::GetAIObstacleSource().context, second);
  EXPECT_EQ(KGAME::SectorManager::GetResetObstacleSource().context, second);
  second->Release();
  EXPECT_EQ(ObjectGrabber::GetCurrent(), first);
  EXPECT_EQ(KGAME::SectorManager::GetAIObstacleSource().context, first);
  EXPECT_EQ(KGAME::SectorManager::GetResetObstacleSource().context, first);

  // Gone out of order: the older one leaves the newer one's sources alone,
  // and the newer one does not fall back to it.
  auto* third = new ObjectGrabber(client_.get(), PropertyPath(), PropertyPath("Third"));
  grabber_->Release();
  grabber_ = nullptr;
  EXPECT_EQ(ObjectGrabber::GetCurrent(), third);
  EXPECT_EQ(KGAME::SectorManager::GetAIObstacleSource().context, third);
  third->Release();
  EXPECT_EQ(ObjectGrabber::GetCurrent(), nullptr);
  EXPECT_FALSE(KGAME::SectorManager::GetAIObstacleSource());
  EXPECT_FALSE(KGAME::SectorManager::GetResetObstacleSource());
}

// The viewport manager and the track are found once, at Init and Activate,
// and held: a running game drops the grabber's "ViewportManager" and "Track"
// settings once the level has loaded, and the components outlive the
// test's own references.
TEST_F(Grabber, KeepsItsViewportManagerAndTrackOnceTheirSettingsAreGone) {
  auto setting = [&](const char* path, const auto& value) {
    pool_.SetValue(PropertyPath((std::string("Client.") + path).c_str()), value);
  };
  setting("Viewport0.Index", int32_t(0));
  setting("Viewport0.NumViewports", int32_t(1));
  setting("Viewport0.ViewportManager", PropertyPath("ViewportManager"));
  setting("ViewportManager.Viewport0", PropertyPath("Viewport0"));
  setting("ViewportManager.NumViewports", int32_t(1));
  setting("Engine.Camera.NumLocalPlayers", int32_t(1));
  setting("Engine.Camera.ViewportManager", PropertyPath("ViewportManager"));
  setting("Engine.CameraInitialize.ViewportManager", PropertyPath("ViewportManager"));
  setting("AdvancedMode.ObjectGrabber.ViewportManager", PropertyPath("ViewportManager"));
  setting("AdvancedMode.ObjectGrabber.Track", PropertyPath("Track"));
  std::vector<KENGINE::GameComponent*> made;
  auto add = [&](auto* component) {
    made.push_back(component);
    return component;
  };
  auto* viewport = add(new KGAME::Viewport(client_.get(), PropertyPath(), PropertyPath("Viewport0")));
  auto* manager = add(new KGAME::ViewportManager(client_.get(), PropertyPath(), PropertyPath("ViewportManager")));
  auto* camera = add(new KGAME::CameraUpdate(client_.get(), PropertyPath(), PropertyPath("Engine.Camera")));
  auto* init =
      add(new KGAME::CameraInitialize(client_.get(), PropertyPath(), PropertyPath("Engine.CameraInitialize")));
  auto* track = add(new KGAME::Track(client_.get(), PropertyPath(), PropertyPath("Track")));
  viewport->Init();
  manager->Init();
  init->Init();
  camera->Init();
  KGAME::ViewportCameraSlot* slot = viewport->GetSlot();
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->GetDirector(KGAME::EditorCameraDirector::kName), nullptr);

  grabber_->Release();
  grabber_ = new ObjectGrabber(client_.get(), PropertyPath(), PropertyPath("AdvancedMode.ObjectGrabber"));
  grabber_->Init();
  grabber_->SetEditorMode(true);
  grabber_->Activate(frame_);
  ASSERT_EQ(grabber_->GetCameraDirector(), slot->GetDirector(KGAME::EditorCameraDirector::kName));

  // What the level's load leaves of them: nothing to resolve.
  for (const char* key : {"ViewportManager", "Track"}) {
    pool_.SetValue(PropertyPath((std::string("Client.AdvancedMode.ObjectGrabber.") + key).c_str()), PropertyPath());
  }
  EXPECT_EQ(KGAME::ResolveComponentSetting(*grabber_, "ViewportManager"), nullptr);
  EXPECT_EQ(KGAME::ResolveComponentSetting(*grabber_, "Track"), nullptr);
  // The grabber's reference keeps the track.
  static_cast<KENGINE::GameComponent*>(track)->Release();
  made.pop_back();

  EXPECT_EQ(grabber_->FindTrack(), track);
  grabber_->EnterEditor();
  EXPECT_EQ(slot->GetActiveDirector(), grabber_->GetCameraDirector());
  grabber_->SetTestDrive(true);
  EXPECT_EQ(slot->GetActiveDirector(), slot->GetIngameDirector());
  grabber_->SetTestDrive(false);
  grabber_->EnterEditor();
  EXPECT_EQ(slot->GetActiveDirector(), grabber_->GetCameraDirector());

  grabber_->Release();
  grabber_ = nullptr;
  for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
}

}  // namespace
