// The paged change journal: every recorded kind there and back, pages that
// run out (growing, or reported without writing past), values held in pages
// released with them, and rewinding then catching up on a small
// deterministic simulation.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kcore/math/Color.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kengine/sync/PagedJournal.h"

namespace {

using KENGINE::PagedJournal;
constexpr uint32_t kPage = KENGINE::JournalPage::kSize;

struct AllKinds {
  char c = 0;
  int i = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f = 0.0f;
  double d = 0.0;
  bool b = false;
  KCORE::String s;
  KCORE::WString ws;
  KCORE::Color color;
  KCORE::Vector2 v2;
  KCORE::Vector3 v3;
  KCORE::Vector4 v4;
  KCORE::HermiteCurve hermite;
  KCORE::CubicCurve cubic;
  KCORE::PropertyPath path;
  KCORE::Array<int> ints;
  KCORE::Array<KCORE::String> strings;
  KCORE::Array<KCORE::CubicCurve> cubics;
  KCORE::Array<KCORE::HermiteCurve> hermites;
  KCORE::Array<KCORE::PropertyPath> paths;
};

struct KindCase {
  std::string name;
  uint8_t kind;
  std::function<void(AllKinds&, int)> assign;  // untracked store of variant k
  std::function<int(PagedJournal&, AllKinds&)> track;
  std::function<bool(PagedJournal&, int, int)> set;
  std::function<bool(const AllKinds&, int)> is;
};

template <typename T>
KindCase MakeCase(const char* name, T AllKinds::*member, std::array<T, 3> variants) {
  return {name,
          KENGINE::JournalKindOf<T>::value,
          [=](AllKinds& x, int k) { x.*member = variants[static_cast<std::size_t>(k)]; },
          [=](PagedJournal& j, AllKinds& x) { return j.Track(&(x.*member)); },
          [=](PagedJournal& j, int slot, int k) { return j.Set(slot, variants[static_cast<std::size_t>(k)]); },
          [=](const AllKinds& x, int k) { return x.*member == variants[static_cast<std::size_t>(k)]; }};
}

KCORE::HermiteCurve Curve(float a, float b, uint32_t post) {
  KCORE::HermiteCurve curve;
  curve.AddKey(0.0f, a);
  curve.AddKey(1.0f, b, 0.5f, -0.5f);
  curve.postMode = post;
  return curve;
}

template <typename T>
KCORE::Array<T> Of(std::initializer_list<T> values) {
  KCORE::Array<T> out;
  for (const T& v : values) out.PushBack(v);
  return out;
}
KCORE::Array<int> Ints(std::initializer_list<int> values) { return Of<int>(values); }
KCORE::Array<KCORE::String> Strings(std::initializer_list<const char*> values) {
  KCORE::Array<KCORE::String> out;
  for (const char* v : values) out.PushBack(KCORE::String(v));
  return out;
}

std::vector<KindCase> AllCases() {
  return {
      MakeCase<char>("char", &AllKinds::c, {'a', 'b', 'c'}),
      MakeCase<int>("int", &AllKinds::i, {0, -7, 1 << 30}),
      MakeCase<uint8_t>("uint8", &AllKinds::u8, {0, 200, 3}),
      MakeCase<uint16_t>("uint16", &AllKinds::u16, {0, 65535, 12}),
      MakeCase<uint32_t>("uint32", &AllKinds::u32, {0, 0xDEADBEEFu, 1}),
      MakeCase<uint64_t>("uint64", &AllKinds::u64, {0, 0x0123456789ABCDEFull, ~0ull}),
      MakeCase<float>("float", &AllKinds::f, {0.0f, -1.5f, 3.25e7f}),
      MakeCase<double>("double", &AllKinds::d, {0.0, 1e-300, -2.5}),
      MakeCase<bool>("bool", &AllKinds::b, {false, true, false}),
      // The longest string runs over two pages, one character an item.
      MakeCase<KCORE::String>("string", &AllKinds::s, {KCORE::String(), KCORE::String("grid"), KCORE::String(5000, 'x')}),
      MakeCase<KCORE::WString>("wstring", &AllKinds::ws,
                               {KCORE::WString(u"w"), KCORE::WString(3000, u'\u00e9'), KCORE::WString()}),
      MakeCase<KCORE::Color>("color", &AllKinds::color,
                             {KCORE::Color(), KCORE::Color(0x11223344u), KCORE::Color(0xFFFFFFFFu)}),
      MakeCase<KCORE::Vector2>("vector2", &AllKinds::v2, {KCORE::Vector2{0, 0}, KCORE::Vector2{1, 2}, KCORE::Vector2{-3, 4}}),
      MakeCase<KCORE::Vector3>("vector3", &AllKinds::v3,
                               {KCORE::Vector3{0, 0, 0}, KCORE::Vector3{1, 2, 3}, KCORE::Vector3{-1, -2, -3}}),
      MakeCase<KCORE::Vector4>("vector4", &AllKinds::v4,
                               {KCORE::Vector4{0, 0, 0, 0}, KCORE::Vector4{1, 2, 3, 4}, KCORE::Vector4{5, 6, 7, 8}}),
      MakeCase<KCORE::HermiteCurve>("hermite", &AllKinds::hermite,
                                    {KCORE::HermiteCurve(), Curve(1, 2, KCORE::HermiteCurve::kLoopCycle), Curve(-4, 9, 0)}),
      MakeCase<KCORE::CubicCurve>("cubic", &AllKinds::cubic,
                                  {KCORE::CubicCurve(), KCORE::CubicCurve(1, 2, 3, 4, 5, 6, 1), KCORE::CubicCurve(-1, 0, 0, 0.5f, 2, 1, 0)}),
      MakeCase<KCORE::PropertyPath>("path", &AllKinds::path,
                                    {KCORE::PropertyPath(), KCORE::PropertyPath("Journal.Kinds.A"),
                                     KCORE::PropertyPath("Journal.Kinds.B.C")}),
      // Arrays: grown, shrunk and emptied.
      MakeCase<KCORE::Array<int>>("int array", &AllKinds::ints, {Ints({}), Ints({1, 2, 3}), Ints({-9})}),
      MakeCase<KCORE::Array<KCORE::String>>("string array", &AllKinds::strings,
                                            {Strings({"a"}), Strings({"", "bb", "ccc"}), Strings({})}),
      MakeCase<KCORE::Array<KCORE::CubicCurve>>(
          "cubic array", &AllKinds::cubics,
          {Of<KCORE::CubicCurve>({}), Of<KCORE::CubicCurve>({KCORE::CubicCurve(1, 2, 3, 4, 5, 6, 0)}),
           Of<KCORE::CubicCurve>({KCORE::CubicCurve(), KCORE::CubicCurve(0, 0, 0, 1, 1, 1, 1)})}),
      MakeCase<KCORE::Array<KCORE::HermiteCurve>>(
          "hermite array", &AllKinds::hermites,
          {Of<KCORE::HermiteCurve>({Curve(0, 1, 0)}), Of<KCORE::HermiteCurve>({Curve(2, 3, 1), Curve(4, 5, 2)}),
           Of<KCORE::HermiteCurve>({})}),
      MakeCase<KCORE::Array<KCORE::PropertyPath>>(
          "path array", &AllKinds::paths,
          {Of<KCORE::PropertyPath>({}),
           Of<KCORE::PropertyPath>({KCORE::PropertyPath("Journal.Kinds.X"), KCORE::PropertyPath("Journal.Kinds.Y.Z")}),
           Of<KCORE::PropertyPath>({KCORE::PropertyPath()})}),
  };
}

TEST(PagedJournalTest, EveryKindGoesBackToTheBaseAndForwardToTheNewestFrame) {
  const std::vector<KindCase> cases = AllCases();
  // One journal with every kind at once, so records of all shapes share pages.
  PagedJournal journal(4 * kPage, 64 * kPage);
  AllKinds x;
  std::vector<int> slots;
  for (const KindCase& c : cases) {
    c.assign(x, 0);
    const int slot = c.track(journal, x);
    ASSERT_NE(slot, PagedJournal::kNoSlot) << c.name;
    slots.push_back(slot);
  }
  auto expectAll = [&](int k, const char* when) {
    for (std::size_t n = 0; n < cases.size(); ++n) EXPECT_TRUE(cases[n].is(x, k)) << cases[n].name << " " << when;
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    EXPECT_TRUE(cases[n].set(journal, slots[n], 1)) << cases[n].name;
  }
  ASSERT_TRUE(journal.EndFrame());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    EXPECT_TRUE(cases[n].set(journal, slots[n], 2)) << cases[n].name;
  }
  ASSERT_TRUE(journal.EndFrame());
  expectAll(2, "recorded");

  journal.Rewind();
  expectAll(0, "rewound");
  for (int slot : slots) EXPECT_FALSE(journal.IsSlotSaved(slot));
  journal.CatchUp();
  expectAll(2, "caught up");

  journal.RewindTo(0);
  EXPECT_EQ(journal.GetBaseFrame(), 1);
  expectAll(1, "frame 0 confirmed");
  journal.CatchUp();
  expectAll(2, "caught up again");
  EXPECT_FALSE(journal.IsExhausted());
}

TEST(PagedJournalTest, SlotsRefuseWrongTypesAndUnrecordedKinds) {
  PagedJournal journal(2 * kPage);
  int value = 0;
  float other = 0.0f;
  for (uint8_t kind : {uint8_t{0}, uint8_t{16}, uint8_t{17}, uint8_t{21}, uint8_t{0x80}, uint8_t{0x90}, uint8_t{0x91}}) {
    EXPECT_EQ(journal.Register(kind, &value), PagedJournal::kNoSlot) << int(kind);
  }
  EXPECT_EQ(journal.Register(KCORE::PROPERTY_INT, nullptr), PagedJournal::kNoSlot);
  const int slot = journal.Track(&value);
  ASSERT_EQ(slot, 0);
  EXPECT_FALSE(journal.Set(slot, 1.0f));
  EXPECT_FALSE(journal.Set(slot + 1, 1));
  EXPECT_EQ(value, 0);
  const int floatSlot = journal.Track(&other);
  EXPECT_TRUE(journal.Set(floatSlot, 2.0f));
  EXPECT_TRUE(journal.IsSlotDirty(floatSlot));
  EXPECT_FALSE(journal.IsSlotDirty(slot));
}

TEST(PagedJournalTest, TwoChangesInAFrameMakeOneUndoAndOneForwardRecord) {
  PagedJournal journal(2 * kPage);
  int value = 5;
  const int slot = journal.Track(&value);
  ASSERT_TRUE(journal.Set(slot, 6));
  ASSERT_TRUE(journal.Set(slot, 7));
  EXPECT_TRUE(journal.IsSlotSaved(slot));
  ASSERT_TRUE(journal.EndFrame());
  EXPECT_FALSE(journal.IsSlotDirty(slot));
  journal.Rewind();
  EXPECT_EQ(value, 5);  // the first value, not the second
  journal.CatchUp();
  EXPECT_EQ(value, 7);  // the last value
}

TEST(PagedJournalTest, ReplayedAndCaughtUpValuesCanBeRewoundAgain) {
  PagedJournal journal(2 * kPage);
  int value = 0;
  int untouched = 50;
  const int slot = journal.Track(&value);
  journal.Track(&untouched);
  for (int f = 1; f <= 3; ++f) {
    journal.Set(slot, f);
    ASSERT_TRUE(journal.EndFrame());
  }
  journal.Rewind();
  ASSERT_EQ(value, 0);
  // Replays save the base value once, before the first replayed change.
  journal.RewindAndStep(0);
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(journal.IsSlotSaved(slot));
  journal.ReplayNextFrame();
  EXPECT_EQ(value, 2);
  journal.Rewind();
  EXPECT_EQ(value, 0);
  // So does a catch-up.
  journal.CatchUp();
  EXPECT_EQ(value, 3);
  journal.Rewind();
  EXPECT_EQ(value, 0);
  EXPECT_EQ(untouched, 50);
  // With the reader at the writer a catch-up applies nothing more.
  journal.CatchUp();
  journal.CatchUp();
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(journal.IsCatchUpPending());
}

TEST(PagedJournalTest, AFreedSlotIsNeitherFlushedNorRestored) {
  PagedJournal journal(2 * kPage);
  int kept = 1, freed = 1;
  const int keptSlot = journal.Track(&kept);
  const int freedSlot = journal.Track(&freed);
  journal.Set(keptSlot, 2);
  journal.Set(freedSlot, 2);
  journal.ResetSlot(freedSlot);
  EXPECT_FALSE(journal.IsSlotDirty(freedSlot));
  EXPECT_FALSE(journal.Set(freedSlot, 3));
  ASSERT_TRUE(journal.EndFrame());
  freed = 99;  // the holder is gone as far as the journal knows
  journal.Rewind();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(freed, 99);
  journal.CatchUp();
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(freed, 99);
}

TEST(PagedJournalTest, RunningOutOfPagesIsReportedAndNothingIsWrittenPast) {
  // Two pages: one for each stream, no growth.
  PagedJournal journal(2 * kPage);
  int value = 0;
  const int slot = journal.Track(&value);
  int frames = 0;
  bool ended = true;
  for (; frames < 10000 && ended; ++frames) {
    journal.Set(slot, frames + 1);
    ended = journal.EndFrame();
  }
  EXPECT_FALSE(ended);
  EXPECT_LT(frames, 10000);
  EXPECT_TRUE(journal.IsExhausted());
  EXPECT_EQ(journal.GetPool().GetPageCount(), 2u);
  EXPECT_EQ(journal.GetPool().GetFreeCount(), 0u);
  // The undo record fitted: the base state comes back.
  journal.Rewind();
  EXPECT_EQ(value, 0);
  // The refused record left no trace: the catch-up ends on the last frame
  // that was recorded whole.
  journal.CatchUp();
  EXPECT_EQ(value, frames - 1);
  // A reset takes the report back and records again.
  journal.Reset();
  EXPECT_FALSE(journal.IsExhausted());
  const int again = journal.Track(&value);
  EXPECT_TRUE(journal.Set(again, 1));
  EXPECT_TRUE(journal.EndFrame());
}

TEST(PagedJournalTest, ARefusedArrayRecordReleasesTheCopiesItHadMade) {
  const std::size_t entries = KCORE::PropertyPathSymbolTable::GetEntryCount();
  {
    PagedJournal journal(2 * kPage);
    KCORE::Array<KCORE::PropertyPath> paths;
    const int slot = journal.Track(&paths);
    ASSERT_TRUE(journal.Set(slot, paths));  // the empty array's undo record
    // More path copies than one page holds: the forward record is refused
    // part way, after some copies were made in the page.
    for (int i = 0; i < 1100; ++i) paths.PushBack(KCORE::PropertyPath(("Journal.Refused.P" + std::to_string(i)).c_str()));
    ASSERT_TRUE(journal.Set(slot, paths));
    EXPECT_FALSE(journal.EndFrame());
    EXPECT_TRUE(journal.IsExhausted());
    EXPECT_EQ(journal.GetPool().GetHeldValueCount(), 0u);
    journal.Rewind();
    EXPECT_TRUE(paths.IsEmpty());
  }
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries);
}

TEST(PagedJournalTest, APoolWithRoomGrowsAndConfirmedFramesGiveTheirPagesBack) {
  PagedJournal journal(2 * kPage, 16 * kPage);
  uint64_t value = 0;
  const int slot = journal.Track(&value);
  constexpr int kFrames = 1500;  // about five pages of forward records
  for (int f = 0; f < kFrames; ++f) {
    ASSERT_TRUE(journal.Set(slot, uint64_t(f) * 3u + 1u)) << f;
    ASSERT_TRUE(journal.EndFrame()) << f;
  }
  const uint32_t pages = journal.GetPool().GetPageCount();
  EXPECT_GT(pages, 2u);
  EXPECT_LE(pages, 16u);
  journal.RewindTo(kFrames - 2);
  EXPECT_EQ(value, uint64_t(kFrames - 2) * 3u + 1u);
  // Only the undo page and the pages from the base position on stay taken.
  EXPECT_GE(journal.GetPool().GetFreeCount(), pages - 3u);
  journal.CatchUp();
  EXPECT_EQ(value, uint64_t(kFrames - 1) * 3u + 1u);
}

TEST(PagedJournalTest, CurvesAndPathsCopiedIntoPagesAreReleasedWithThem) {
  const std::size_t entries = KCORE::PropertyPathSymbolTable::GetEntryCount();
  {
    PagedJournal journal(2 * kPage, 8 * kPage);
    KCORE::PropertyPath path("Journal.Held.Start");
    KCORE::HermiteCurve curve = Curve(1, 2, 0);
    const int pathSlot = journal.Track(&path);
    const int curveSlot = journal.Track(&curve);
    constexpr int kFrames = 400;  // several pages of records
    for (int f = 0; f < kFrames; ++f) {
      const std::string name = "Journal.Held.Frame" + std::to_string(f);
      ASSERT_TRUE(journal.Set(pathSlot, KCORE::PropertyPath(name.c_str())));
      ASSERT_TRUE(journal.Set(curveSlot, Curve(float(f), 1, 0)));
      ASSERT_TRUE(journal.EndFrame());
    }
    // Two forward copies a frame and the two undo copies.
    EXPECT_EQ(journal.GetPool().GetHeldValueCount(), std::size_t(2 * kFrames + 2));
    journal.RewindTo(kFrames - 2);
    EXPECT_EQ(path, KCORE::PropertyPath("Journal.Held.Frame398"));
    // The pages of confirmed frames went back with their copies.
    EXPECT_LT(journal.GetPool().GetHeldValueCount(), std::size_t(kFrames));
    journal.CatchUp();
    EXPECT_EQ(path, KCORE::PropertyPath("Journal.Held.Frame399"));
    EXPECT_EQ(curve, Curve(399, 1, 0));
  }
  // The journal is gone with its copies: no path entry outlives it.
  EXPECT_EQ(KCORE::PropertyPathSymbolTable::GetEntryCount(), entries);
}

// A small simulation whose every value is tracked.
struct Sim {
  int counter = 0;
  float x = 0.0f;
  KCORE::Vector3 position{0, 0, 0};
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  KCORE::String name = "start";
  bool flag = false;
  bool operator==(const Sim& o) const {
    return counter == o.counter && x == o.x && position == o.position && seed == o.seed && name == o.name &&
           flag == o.flag;
  }
};

struct TrackedSim {
  Sim sim;
  int slots[6] = {};
  void Track(PagedJournal& j) {
    slots[0] = j.Track(&sim.counter);
    slots[1] = j.Track(&sim.x);
    slots[2] = j.Track(&sim.position);
    slots[3] = j.Track(&sim.seed);
    slots[4] = j.Track(&sim.name);
    slots[5] = j.Track(&sim.flag);
  }
  // One tick: integer and float arithmetic only, no order from addresses.
  void Step(PagedJournal& j) {
    const uint64_t seed = sim.seed * 6364136223846793005ull + 1442695040888963407ull;
    j.Set(slots[3], seed);
    j.Set(slots[0], sim.counter + 1);
    const float dx = float(seed >> 40) * (1.0f / 16777216.0f) - 0.5f;
    j.Set(slots[1], sim.x + dx);
    if (sim.counter % 3 == 0) {
      j.Set(slots[2], KCORE::Vector3{sim.position.x + dx, sim.position.y - 1.0f, sim.x});
    }
    if (sim.counter % 7 == 0) j.Set(slots[4], KCORE::String(("lap" + std::to_string(sim.counter)).c_str()));
    if (sim.counter % 5 == 0) j.Set(slots[5], !sim.flag);
  }
};

TEST(PagedJournalTest, RewindingFramesThenCatchingUpGivesTheStateOfNotRewinding) {
  PagedJournal journal(2 * kPage, 32 * kPage);
  TrackedSim t;
  t.Track(journal);
  std::vector<Sim> after;  // after[f]: the state once frame f ended
  auto run = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      t.Step(journal);
      ASSERT_TRUE(journal.EndFrame());
      after.push_back(t.sim);
    }
  };
  run(60);
  ASSERT_EQ(journal.GetFrameCount(), 60);

  // Confirming frames 0 to 9 leaves the values of frame 9.
  journal.RewindTo(9);
  EXPECT_EQ(t.sim, after[9]);
  journal.CatchUp();
  EXPECT_EQ(t.sim, after[59]);

  // A rewind below the base only resets the replay frame.
  journal.RewindTo(3);
  EXPECT_EQ(t.sim, after[59]);

  run(40);
  ASSERT_EQ(journal.GetFrameCount(), 100);
  // Back 19 frames, one replayed frame per predicted tick, then catch up.
  constexpr int kBack = 19;
  const int first = journal.GetFrameCount() - kBack;
  journal.RewindAndStep(first);
  EXPECT_EQ(journal.GetBaseFrame(), first);
  EXPECT_EQ(t.sim, after[static_cast<std::size_t>(first)]);
  for (int f = first + 1; f < journal.GetFrameCount(); ++f) {
    journal.ReplayNextFrame();
    EXPECT_EQ(t.sim, after[static_cast<std::size_t>(f)]) << f;
  }
  EXPECT_EQ(journal.GetReplayFrame(), -1);
  journal.CatchUp();
  EXPECT_EQ(t.sim, after.back());

  // Again with a catch-up straight after the rewind.
  journal.RewindTo(first + 5);
  EXPECT_EQ(t.sim, after[static_cast<std::size_t>(first + 5)]);
  journal.CatchUp();
  EXPECT_EQ(t.sim, after.back());

  // Asked for a confirmed frame: behind, nothing applied until the next rewind.
  journal.RewindAndStep(first);
  EXPECT_TRUE(journal.IsBehind());
  journal.ReplayNextFrame();
  EXPECT_EQ(t.sim, after.back());
  EXPECT_FALSE(journal.IsExhausted());
}

}  // namespace
