/*
 * Exercises the data provider that feeds lists to a movie, and the loading notice with its fade.
 * The provider tests bind a list of city names into a view under "Cities" and then act as the
 * movie: they call its functions by name through the view and attach an "invalidate" function that
 * records what it is told. The notice tests drive the fade by hand with Advance and compare the
 * C++ state with the members published to the movie.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kengine/flash/FlashDataProvider.h"
#include "kengine/flash/FlashLoadingNotice.h"

namespace {

using namespace KFLASH;

// The elements of a list the movie got.
std::vector<Value> FlashTestItems(const Value& list) {
  std::vector<Value> items;
  for (unsigned i = 0; i < list.GetArraySize(); ++i) {
    Value item;
    // GetElement fills a fresh Value on each pass, so a slot it left alone would show up as a
    // default Value rather than repeat the previous element.
    list.GetElement(i, &item);
    items.push_back(item);
  }
  return items;
}

// A function of the movie's side, in C++.
class FlashTestFunction : public PLATFORM::KIT::KitFunctionHandler {
 public:
  explicit FlashTestFunction(std::function<void(const std::vector<Value>&)> body) : body_(std::move(body)) {}
  void Call(const PLATFORM::KIT::KitCallParams& params) override {
    // Copies the argument array into a vector, so a body may keep the values after the call has
    // returned.
    body_(std::vector<Value>(params.args, params.args + params.argCount));
  }

 private:
  std::function<void(const std::vector<Value>&)> body_;
};

// City names, as the lists page them.
class FlashTestNames : public FlashDataProviderBase<KCORE::WString> {
 public:
  int32_t GetItemCount() const override { return static_cast<int32_t>(names.size()); }
  // There is no bounds check here: the index must lie within `names`. The refusals tested below
  // for 3 and -1 therefore have to come from the base class before it gets this far.
  KCORE::WString GetItemAt(int32_t index) const override { return names[static_cast<size_t>(index)]; }
  void Fill(int count) {
    names.clear();
    // Names run CityA, CityB and so on, one letter per index, so a name tells its position: index
    // 12 is CityM.
    for (int i = 0; i < count; ++i) names.push_back(KCORE::WString(ToWide(u"City" + std::u16string(1, u'A' + i))));
  }
  std::vector<KCORE::WString> names;
};

class FlashDataProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(list.BindProvider(view, "Cities"));
    // The menu's side of the provider: it hears "invalidate".
    Value cities = view.GetVariable("Cities");
    // The function captures `this` to reach `invalidated`, so it must not be called once the
    // fixture is gone.
    ASSERT_TRUE(cities.SetMember("invalidate", view.GetMovie()->CreateFunction(std::make_shared<FlashTestFunction>(
                                                    [this](const std::vector<Value>& args) {
                                                      // A call with any other argument count is recorded
                                                      // as "bad" instead of being dropped, so the
                                                      // comparison in the test fails visibly.
                                                      invalidated.push_back(args.size() == 1 ? args[0]
                                                                                             : FlashString(u"bad"));
                                                    }))));
  }
  // Requests the list page by page as a menu would and returns the size of each answer. With 13
  // items and pages of 6 the ranges are 0-5, 6-11 and 12-17, giving 6, 6 and 1; an empty list
  // makes no request at all.
  std::vector<size_t> Pages(int32_t pageSize) {
    std::vector<size_t> sizes;
    for (int32_t first = 0; first < list.GetItemCount(); first += pageSize) {
      // The last index is inclusive, hence the -1. One bound is passed as an integer and the other
      // as a number, so both kinds have to be accepted.
      const CallResult r =
          view.Call("Cities", "requestItemRange", {FlashInt(first), FlashNumber(first + pageSize - 1)});
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.value.IsArray());
      sizes.push_back(r.value.GetArraySize());
    }
    return sizes;
  }
  FlashView view;
  FlashTestNames list;
  std::vector<Value> invalidated;
};

TEST_F(FlashDataProviderTest, PagesThroughItemsAndClampsTheLastPage) {
  EXPECT_EQ(list.GetMember("className").GetString(), "tromble.DataProvider");
  list.Fill(13);
  EXPECT_EQ(Pages(6), (std::vector<size_t>{6, 6, 1}));
  list.Fill(12);
  EXPECT_EQ(Pages(6), (std::vector<size_t>{6, 6}));
  list.Fill(0);
  EXPECT_TRUE(Pages(6).empty());

  list.Fill(13);
  // Index 12 is the last of 13 items, so the range to 17 is cut down to that single city.
  const CallResult last = view.Call("Cities", "requestItemRange", {FlashInt(12), FlashInt(17)});
  EXPECT_EQ(FlashTestItems(last.value), (std::vector<Value>{FlashString(u"CityM")}));
  // Past the end: empty rather than refused, as a page after the list shrank.
  const CallResult past = view.Call("Cities", "requestItemRange", {FlashInt(13), FlashInt(18)});
  EXPECT_TRUE(past.ok);
  EXPECT_TRUE(past.value.IsArray());
  EXPECT_TRUE(FlashTestItems(past.value).empty());
}

TEST_F(FlashDataProviderTest, AnswersSingleItemsAndRefusesIndicesOutsideTheList) {
  list.Fill(3);
  // A refused call is expected to return a default Value along with an error text. For a list
  // answer `result` is not looked at; `items` is compared instead.
  struct Case {
    const char* function;
    std::vector<Value> args;
    bool ok;
    Value result;
    std::vector<Value> items = {};  // a list's elements, when the result is one
  };
  // Fractional indices are rounded, not truncated: 1.5 becomes 2 and yields CityC. A range is
  // refused when it starts below zero or ends before it starts, but an end far past the list is
  // clamped. A search that finds nothing is a success with -1, and a number never matches a name.
  const Case cases[] = {
      {"requestItemAt", {FlashInt(0)}, true, FlashString(u"CityA")},
      {"requestItemAt", {FlashNumber(1.5)}, true, FlashString(u"CityC")},
      {"requestItemAt", {FlashInt(3)}, false, Value()},
      {"requestItemAt", {FlashInt(-1)}, false, Value()},
      {"requestItemAt", {FlashNumber(-0.5)}, false, Value()},  // rounds to -1
      {"requestItemAt", {FlashInt(2147483647)}, false, Value()},
      {"requestItemAt", {}, false, Value()},
      {"requestItemAt", {FlashString(u"0")}, false, Value()},
      {"requestItemRange", {FlashInt(-1), FlashInt(2)}, false, Value()},
      {"requestItemRange", {FlashInt(2), FlashInt(1)}, false, Value()},
      {"requestItemRange", {FlashInt(1), FlashInt(2147483647)}, true, Value(),
       {FlashString(u"CityB"), FlashString(u"CityC")}},
      {"indexOf", {FlashString(u"CityB")}, true, FlashInt(1)},
      {"indexOf", {FlashString(u"Nowhere")}, true, FlashInt(-1)},
      {"indexOf", {FlashInt(1)}, true, FlashInt(-1)},
      {"indexOf", {}, false, Value()},
  };
  for (const Case& c : cases) {
    const CallResult r = view.Call("Cities", c.function, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.function << " " << r.error;
    // An empty `items` selects the plain comparison, so a case whose answer is an empty list
    // cannot be expressed in this table.
    if (c.items.empty()) {
      EXPECT_EQ(r.value, c.result) << c.function;
    } else {
      EXPECT_EQ(FlashTestItems(r.value), c.items) << c.function;
    }
    if (!c.ok) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(FlashDataProviderItemsTest, IndexOfComparesNumbersByValue) {
  // An integer and a floating number match when their values are equal, but a number and a string
  // do not, even when the string spells that number.
  EXPECT_TRUE(SameFlashItem(FlashInt(3), FlashNumber(3.0)));
  EXPECT_FALSE(SameFlashItem(FlashInt(3), FlashNumber(3.5)));
  EXPECT_FALSE(SameFlashItem(FlashInt(3), FlashString(u"3")));
  EXPECT_TRUE(SameFlashItem(FlashString(u"a"), FlashString(u"a")));
}

TEST_F(FlashDataProviderTest, InvalidateTellsTheScriptSideTheNewCount) {
  list.Fill(13);
  EXPECT_TRUE(list.Invalidate().ok);
  list.Fill(2);
  EXPECT_TRUE(list.Invalidate().ok);
  // Each Invalidate passes the item count at the time of the call: 13 first, then 2 after the
  // refill.
  EXPECT_EQ(invalidated, (std::vector<Value>{FlashInt(13), FlashInt(2)}));

  // Unbound, the provider has nobody to tell: refused, not a crash.
  list.Unbind();
  EXPECT_FALSE(list.Invalidate().ok);
  EXPECT_FALSE(view.Call("Cities", "requestItemAt", {FlashInt(0)}).ok);
  // Bound again without a menu attached: no "invalidate" to call.
  ASSERT_TRUE(list.BindProvider(view, "Cities"));
  EXPECT_FALSE(list.Invalidate().ok);
  EXPECT_TRUE(view.Call("Cities", "requestItemAt", {FlashInt(0)}).ok);
}

TEST(FlashLoadingNoticeTest, FadesInOverAThirdOfASecondAndHides) {
  FlashView view;
  FlashLoadingNotice notice;
  ASSERT_TRUE(notice.Bind(view, "LoadingNotice"));
  EXPECT_EQ(notice.GetMember("visible"), FlashBool(false));

  notice.Show(ToWide(u"Loading Harbour\u2026"));
  // `alpha` is the total expected after the step, not the change made by it.
  struct Step {
    float advance;
    float alpha;
  };
  // The fade is linear and complete after 0.3 seconds: 0.075 / 0.3 = 0.25, and 0.25 / 0.3 = 0.8333
  // once 0.25 seconds have passed. A negative step changes nothing, and an overlong one stops at
  // 1.
  const Step steps[] = {{0.0f, 0.0f},   {0.075f, 0.25f}, {0.075f, 0.5f}, {-1.0f, 0.5f},
                        {0.1f, 0.8333f}, {0.05f, 1.0f},   {5.0f, 1.0f}};
  for (const Step& s : steps) {
    notice.Advance(s.advance);
    EXPECT_NEAR(notice.GetAlpha(), s.alpha, 1e-3) << s.advance;
    EXPECT_NEAR(notice.GetMember("alpha").GetNumber(), s.alpha, 1e-3);
  }
  // A NaN step must not reach the stored time, where it would spoil each later sum.
  notice.Advance(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(notice.GetAlpha(), 1.0f);
  EXPECT_EQ(notice.GetMember("text"), FlashString(u"Loading Harbour\u2026"));
  EXPECT_EQ(notice.GetMember("visible"), FlashBool(true));

  // Showing again while shown changes the text only.
  notice.Show(ToWide(u"Loading Dock"));
  EXPECT_EQ(notice.GetAlpha(), 1.0f);
  EXPECT_EQ(notice.GetMember("text"), FlashString(u"Loading Dock"));

  notice.Hide();
  EXPECT_FALSE(notice.IsShown());
  EXPECT_EQ(notice.GetAlpha(), 0.0f);
  EXPECT_EQ(notice.GetMember("visible"), FlashBool(false));
  notice.Advance(0.2f);  // hidden: stays at nothing
  EXPECT_EQ(notice.GetAlpha(), 0.0f);
  // A new show starts the fade from nothing.
  notice.Show(ToWide(u"Again"));
  // Half of the 0.3 seconds gives 0.5; had Hide kept the old progress, the alpha would already be
  // 1 here.
  notice.Advance(0.15f);
  EXPECT_NEAR(notice.GetAlpha(), 0.5f, 1e-3);
}

TEST(FlashLoadingNoticeTest, WorksUnboundAndPublishesOnBind) {
  FlashLoadingNotice notice;
  notice.Show(ToWide(u"Loading"));
  // The fade advances without a view. Bind then has to publish the state reached so far, not the
  // hidden state of a new notice.
  notice.Advance(0.3f);
  EXPECT_EQ(notice.GetAlpha(), 1.0f);
  FlashView view;
  ASSERT_TRUE(notice.Bind(view, "LoadingNotice"));
  EXPECT_EQ(notice.GetMember("visible"), FlashBool(true));
  EXPECT_EQ(notice.GetMember("alpha"), FlashNumber(1.0));
}

}  // namespace
