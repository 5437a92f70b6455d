/*
 * Runs FindSceneObjectsByPattern over a list of named objects and checks which names a regular
 * expression finds, in what order, and how often the search yields to the loading locker. The
 * fixture owns the objects and passes raw pointers in the list; matches are appended to the output
 * array, and the return value counts just the matches of that call. Names, patterns and results
 * are compared as strings, so a failure prints readable text.
 */
#include "kengine/components/SceneObjectSearch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Object : KENGINE::NamedSceneObject {
  explicit Object(const char* n) : name(n) {}
  const KCORE::String& GetSceneObjectName() const override { return name; }
  KCORE::String name;
};

struct SearchCountingLocker : KCORE::LoadingLockerBase {
  int yields = 0;
  void Lock(int, const char*) override {}
  void Unlock(int, const char*) override {}
  void Yield(int, const char*) override { ++yields; }
  void YieldNow(int, const char*) override {}
};

class SceneObjectSearchTest : public ::testing::Test {
 protected:
  void Add(const char* name) {
    // The list holds raw pointers, so the objects live behind unique_ptr: their addresses stay the
    // same when the vector grows.
    owned.push_back(std::make_unique<Object>(name));
    list.PushBack(owned.back().get());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (KENGINE::NamedSceneObject* o : out) names.push_back(o->GetSceneObjectName().c_str());
    return names;
  }
  std::vector<std::unique_ptr<Object>> owned;
  KCORE::Array<KENGINE::NamedSceneObject*> list;
  KCORE::Array<KENGINE::NamedSceneObject*> out;
  SearchCountingLocker locker;
};

TEST_F(SceneObjectSearchTest, WholeNamesMatchIgnoringCase) {
  for (const char* n : {"track.ResultCamera1", "track.resultcamera.extra", "resultcamera", "track.start"}) Add(n);
  // In the first pattern the name needs a dot before resultcamera and none after it.
  // "track.ResultCamera1" fits with "1" as the tail, "track.resultcamera.extra" fails on its
  // second dot, and plain "resultcamera" has no dot at all.
  struct Case {
    const char* pattern;
    std::vector<std::string> found;
  } cases[] = {
      {".*\\.resultcamera[^\\.]*", {"track.ResultCamera1"}},
      {"resultcamera", {"resultcamera"}},  // the whole name must match
      {".*resultcamera.*", {"track.ResultCamera1", "track.resultcamera.extra", "resultcamera"}},
      {"nothing", {}},
      {"([unclosed", {}},  // a broken pattern matches nothing
  };
  for (const Case& c : cases) {
    // The search appends, so without this the names found by earlier cases would be compared too.
    out.Clear();
    const uint32_t n = KENGINE::FindSceneObjectsByPattern(list, c.pattern, out, &locker);
    EXPECT_EQ(Names(), c.found) << c.pattern;
    EXPECT_EQ(n, c.found.size()) << c.pattern;
  }
}

TEST_F(SceneObjectSearchTest, AppendsAndYieldsEveryThirtyTwoObjects) {
  EXPECT_EQ(KENGINE::FindSceneObjectsByPattern(list, ".*", out, &locker), 0u);
  EXPECT_LE(locker.yields, 1);
  for (int i = 0; i < 65; ++i) Add(("obj" + std::to_string(i)).c_str());
  locker.yields = 0;
  EXPECT_EQ(KENGINE::FindSceneObjectsByPattern(list, "obj1.*", out, &locker), 11u);  // 1, 10-19
  EXPECT_EQ(locker.yields, 3);  // before objects 0, 32 and 64
  EXPECT_EQ(KENGINE::FindSceneObjectsByPattern(list, "OBJ6.", out, &locker), 5u);  // 60-64
  // 11 matches from the first search and 5 from the second; index 11 is therefore the first match
  // of the second one.
  ASSERT_EQ(out.Size(), 16u);
  EXPECT_EQ(std::string(out[11]->GetSceneObjectName().c_str()), "obj60");
  EXPECT_EQ(KENGINE::FindSceneObjectsByPattern(list, ".*", out, nullptr), 65u);
}

// Names come from level files: a very long one is matched, not a crash.
TEST_F(SceneObjectSearchTest, AVeryLongNameIsMatchedWithoutExhaustingTheStack) {
  // The name is 400024 characters long, so a matcher that recursed once per character would need
  // that many stack frames.
  const std::string longName = "track." + std::string(400000, 'x') + ".#static_cube_map1";
  Add(longName.c_str());
  Add("track.sign");
  EXPECT_EQ(KENGINE::FindSceneObjectsByPattern(list, ".*\\.#static_cube_map[^\\.]*", out, &locker), 1u);
  // The long name is still in the list and has to be scanned and rejected here.
  EXPECT_EQ(KENGINE::FindSceneObjectsByPattern(list, ".*sign", out, &locker), 1u);
}

}  // namespace
