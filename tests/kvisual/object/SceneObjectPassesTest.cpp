// The scene object set's per-tick passes: the pipelined pass over the
// animated objects, the contact effects of the step's collision records and
// the room of the effect attachment list.

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvisual/LevelFixture.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/object/ContactEffects.h"
#include "kvisual/object/PipelinedPass.h"

using namespace KVISUAL;
using kvisual_test::LevelFixture;

namespace {

struct Item {
  int id;
  bool passes;
};

// What the plain loop does: test and update each in list order.
std::vector<int> PlainLoop(const std::vector<Item*>& list) {
  std::vector<int> updated;
  for (Item* item : list) {
    if (item->passes) updated.push_back(item->id);
  }
  return updated;
}

TEST(PipelinedPass, UpdatesTheSameObjectsInTheSameOrderAsAPlainLoop) {
  std::mt19937 random(7);
  // Lengths around the ring size and its multiples, all passing, none, and mixed.
  for (int length : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40, 100}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<Item> items(static_cast<size_t>(length));
      std::vector<Item*> list;
      for (int i = 0; i < length; ++i) {
        const bool passes = pattern == 0 ? true : pattern == 1 ? false : pattern == 2 ? i % 3 != 1 : random() % 2 == 0;
        items[static_cast<size_t>(i)] = {i, passes};
        list.push_back(&items[static_cast<size_t>(i)]);
      }
      std::vector<int> tested, updated;
      PipelinedPass(
          list,
          [&](Item* item) {
            tested.push_back(item->id);
            return item->passes;
          },
          [&](Item* item) { updated.push_back(item->id); });
      EXPECT_EQ(updated, PlainLoop(list)) << "length " << length << " pattern " << pattern;
      EXPECT_EQ(tested.size(), static_cast<size_t>(length)) << "each object is tested once";
      EXPECT_TRUE(std::is_sorted(tested.begin(), tested.end()));
    }
  }
}

TEST(PipelinedPass, TestsRunAheadOfTheUpdates) {
  std::vector<Item> items(30);
  std::vector<Item*> list;
  for (int i = 0; i < 30; ++i) {
    items[static_cast<size_t>(i)] = {i, true};
    list.push_back(&items[static_cast<size_t>(i)]);
  }
  std::vector<std::string> events;
  PipelinedPass(
      list,
      [&](Item* item) {
        events.push_back("t" + std::to_string(item->id));
        return true;
      },
      [&](Item* item) { events.push_back("u" + std::to_string(item->id)); });
  const auto at = [&](const char* e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  // Seven wait in each ring: the first update comes after the fourteenth test.
  EXPECT_LT(at("t14"), at("u0"));
  EXPECT_LT(at("u0"), at("t15"));
  EXPECT_EQ(events.size(), 60u);
}

// Effects the level starts, by effect id, with the record they were placed by.
struct ContactLog final : EffectStarter {
  struct Start {
    uint32_t effect;
    KC::Body* first;
    KC::Body* second;
    uint16_t surfaces[2];
  };
  std::vector<Start> starts;
  void StartEffect(uint32_t effect, const KENGINE::FrameRecord&, const KC::CollisionRecord& r) override {
    starts.push_back({effect, r.first, r.second, {r.surfaceIds[0], r.surfaceIds[1]}});
  }
  uint32_t StartOnBody(uint32_t, const KENGINE::FrameRecord*, KC::Body*, const KCORE::Matrix4*) override { return 1; }
  void StopOnBody(uint32_t) override {}
  bool UpdateOnBody(uint32_t, KC::Body*, const KCORE::Matrix4*) override { return true; }
  ContactLog() { previous_ = EffectStarter::SetCurrent(this); }
  ~ContactLog() override { EffectStarter::SetCurrent(previous_); }

 private:
  EffectStarter* previous_ = nullptr;
};

// Sheets by index for the contact tests: index i is sheets[i] (null past the end).
std::vector<ObjectPropertySheet*> gIndexed;
ObjectPropertySheet* ByIndex(uint32_t index) { return index < gIndexed.size() ? gIndexed[index] : nullptr; }

class ContactEffects : public LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    SetSheetIndexSource(&ByIndex);
  }
  void TearDown() override {
    SetSheetIndexSource(nullptr);
    gIndexed.clear();
    LevelFixture::TearDown();
  }
};

TEST_F(ContactEffects, TheSofterSideOfEachContactPlaysItsEffect) {
  struct Case {
    int hardA;
    uint32_t effectA;
    int hardB;
    uint32_t effectB;
    uint32_t expected;  // 0: nothing
    bool swapped;
  };
  const Case cases[] = {
      {1, 10, 5, 20, 10, false},  // the first is softer
      {5, 10, 1, 20, 20, true},   // the second is softer: its effect, the sides swapped
      {3, 10, 3, 20, 10, false},  // a tie: the first side
      {3, 0, 5, 20, 0, false},    // the softer side has no effect: nothing
      {5, 10, 3, 0, 0, false},
      {3, 0, 3, 20, 0, false},    // a tie goes to the first, which has none
  };
  ObjectPropertySheet a, b;
  gIndexed = {&a, &b};
  KC::Body first, second;
  for (const Case& c : cases) {
    a.effect.contactHardness = c.hardA;
    a.effect.contactEffect = c.effectA;
    b.effect.contactHardness = c.hardB;
    b.effect.contactEffect = c.effectB;
    ContactLog log;
    std::vector<KC::CollisionRecord> records(1);
    records[0].first = &first;
    records[0].second = &second;
    records[0].surfaceIds[0] = 0;
    records[0].surfaceIds[1] = 1;
    StartContactEffects(records, frame_);
    EXPECT_TRUE(records.empty()) << "the list is emptied";
    if (!c.expected) {
      EXPECT_TRUE(log.starts.empty()) << c.hardA << " " << c.hardB;
      continue;
    }
    ASSERT_EQ(log.starts.size(), 1u) << c.hardA << " " << c.hardB;
    EXPECT_EQ(log.starts[0].effect, c.expected);
    EXPECT_EQ(log.starts[0].first, c.swapped ? &second : &first);
    EXPECT_EQ(log.starts[0].second, c.swapped ? &first : &second);
    EXPECT_EQ(log.starts[0].surfaces[0], c.swapped ? 1 : 0);
  }
  // Two contacts of one pair start the effect twice; an index without a
  // sheet counts as hardness 0 without an effect.
  a.effect = {};
  a.effect.contactEffect = 4;
  ContactLog log;
  std::vector<KC::CollisionRecord> records(3);
  records[2].surfaceIds[0] = 1;
  records[2].surfaceIds[1] = 99;
  b.effect = {};
  b.effect.contactEffect = 6;
  b.effect.contactHardness = 2;
  StartContactEffects(records, frame_);
  ASSERT_EQ(log.starts.size(), 2u) << "the third: the missing sheet is softer and has none";
  EXPECT_EQ(log.starts[0].effect, 4u);
  EXPECT_EQ(log.starts[1].effect, 4u);
}

TEST_F(ContactEffects, LandingCratesStartTheirContactEffectAtTheTick) {
  // Every index reads the crates' sheet: each landing plays its effect.
  Sheet("crate").effect.contactEffect = 31;
  gIndexed.assign(64, &Sheet("crate"));
  ContactLog log;
  Load();
  WakeAll();
  Tick(120);
  ASSERT_FALSE(log.starts.empty()) << "the crates hit the road";
  for (const ContactLog::Start& s : log.starts) EXPECT_EQ(s.effect, 31u);
  const bool crateHit = std::any_of(log.starts.begin(), log.starts.end(), [&](const ContactLog::Start& s) {
    return s.first == &set_->FindDynamicObject("0.crate")->GetBody() ||
           s.second == &set_->FindDynamicObject("0.crate")->GetBody();
  });
  EXPECT_TRUE(crateHit);
  EXPECT_TRUE(world_->CollisionRecords().empty()) << "the tick empties the world's list";
}

TEST_F(ContactEffects, AFullEffectAttachmentListRefusesMoreObjects) {
  ContactLog log;  // a starter, so default effects get handles
  std::vector<std::unique_ptr<DynamicObject>> objects;
  for (uint32_t i = 0; i < SceneObjectSet::kEffectAttachmentRoom; ++i) {
    objects.push_back(std::make_unique<DynamicObject>());
    ASSERT_TRUE(set_->AttachEffects(objects.back().get(), true));
  }
  EXPECT_TRUE(set_->AttachEffects(objects[5].get(), true)) << "a listed object stays listed";
  EXPECT_EQ(set_->GetEffectAttachments().count, SceneObjectSet::kEffectAttachmentRoom);

  DynamicObject extra, another;
  EXPECT_FALSE(set_->AttachEffects(&extra, true));
  extra.SetEffect(DynamicObject::kDefaultEffect, 5, &frame_);
  another.SetEffect(DynamicObject::kDefaultEffect, 5, &frame_);
  EXPECT_EQ(set_->GetRefusedEffectAttachments(), 3u);
  EXPECT_EQ(extra.GetStateFlags() & DynamicObject::kInEffectList, 0) << "not listed, so the bit stays clear";
  EXPECT_EQ(set_->GetEffectAttachments().count, SceneObjectSet::kEffectAttachmentRoom);
  EXPECT_EQ(extra.GetEffect(DynamicObject::kDefaultEffect), 5u);

  // Room made: the next SetEffect lists it.
  objects.pop_back();
  extra.SetEffect(DynamicObject::kDefaultEffect, 5, &frame_);
  EXPECT_NE(extra.GetStateFlags() & DynamicObject::kInEffectList, 0);
  const KVISUAL::EffectAttachmentList& list = set_->GetEffectAttachments();
  EXPECT_EQ(list.entries[list.count - 1], &extra);
  objects.clear();
}

// With a level's environment current, objects are listed in its list.
TEST_F(ContactEffects, ObjectsJoinTheCurrentEnvironmentsList) {
  KVISUAL::EffectAttachmentList levelList;
  KVISUAL::SetEffectAttachmentList(&levelList);
  DynamicObject object;
  EXPECT_TRUE(set_->AttachEffects(&object, true));
  EXPECT_EQ(levelList.count, 1u);
  EXPECT_EQ(levelList.entries[0], &object);
  EXPECT_TRUE(set_->AttachEffects(&object, false));
  EXPECT_EQ(levelList.count, 0u);
  KVISUAL::SetEffectAttachmentList(nullptr);
  EXPECT_EQ(set_->GetEffectAttachments().count, 0u);
}

}  // namespace
