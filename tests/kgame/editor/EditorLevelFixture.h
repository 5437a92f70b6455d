#pragma once
// The sample level for the editor's tests, with its two yards made nodes of
// their own (as the editor's content tells the level), a catalogue holding
// the yard as an object of the track (SaveId 150) and the crate drop as a
// placeable item (SaveId 101), and an objects manager over the level.

#include <gtest/gtest.h>

#include <memory>

#include "kcore/container/Hash.h"
#include "kgame/editor/EditorContent.h"
#include "kgame/editor/EditorObjectsManager.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace editor_test {

using KCORE::Vector3;
using KGAME::EditorBudget;
using KGAME::EditorContentItem;
using KGAME::EditorObjectsManager;

class EditorLevelFixture : public kvisual_test::LevelFixture {
 public:
  void SetUp() override {
    LevelFixture::SetUp();
    KGAME::EditorContentSet track;
    track.fileName = "track.ked";
    track.position = 1;
    track.category = KGAME::EditorContentCatalogue::kFromTrackCategory;
    track.id = "barriers";
    track.name = "Barriers";
    EditorContentItem yard;
    yard.saveId = 150;
    yard.name = "Yard";
    yard.geometry = kYard;
    track.items.push_back(yard);
    KGAME::EditorContentSet placeable = track;
    placeable.fileName = "placeable.ked";
    placeable.position = 2;
    placeable.category = "Placeable";
    placeable.items[0].saveId = 101;
    placeable.items[0].geometry = "data/levels/sample/crate_drop.scne";
    catalogue.Apply({track, placeable});
    KGAME::PublishEditorScenes(catalogue, set_.get());
    Load();
    manager = std::make_unique<EditorObjectsManager>(set_.get());
    manager->SetGroundProbe([](const Vector3&) { return 0.0f; });
  }
  void TearDown() override {
    manager.reset();
    catalogue.Clear();
    LevelFixture::TearDown();
  }

  EditorBudget TableBudget() const {
    EditorBudget sum;
    for (uint32_t i = 0; i < KVISUAL::SceneObjectSet::kTableSize; ++i) sum.Add(EditorBudget::Of(set_->GetNode(i)));
    return sum;
  }

  static constexpr const char* kYard = "data/levels/sample/yard.scne";
  KGAME::EditorContentCatalogue catalogue;
  std::unique_ptr<EditorObjectsManager> manager;
};

}  // namespace editor_test
