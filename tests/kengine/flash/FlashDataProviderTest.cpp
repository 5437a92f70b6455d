#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kengine/flash/FlashDataProvider.h"
#include "kengine/flash/FlashLoadingNotice.h"

namespace {

using namespace KFLASH;

// City names, as the lists page them.
class FlashTestNames : public FlashDataProviderBase<KCORE::WString> {
 public:
  int32_t GetItemCount() const override { return static_cast<int32_t>(names.size()); }
  KCORE::WString GetItemAt(int32_t index) const override { return names[static_cast<size_t>(index)]; }
  void Fill(int count) {
    names.clear();
    for (int i = 0; i < count; ++i) names.push_back(KCORE::WString(ToWide(u"City" + std::u16string(1, u'A' + i))));
  }
  std::vector<KCORE::WString> names;
};

class FlashDataProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(list.BindProvider(view, "Cities"));
    // The menu's side of the provider: it hears "invalidate".
    view.GetScript().Find("Cities")->SetFunction("invalidate", [this](const std::vector<Value>& args) {
      invalidated.push_back(args.size() == 1 ? args[0] : Value::String(u"bad"));
      return CallResult::Done();
    });
  }
  std::vector<size_t> Pages(int32_t pageSize) {
    std::vector<size_t> sizes;
    for (int32_t first = 0; first < list.GetItemCount(); first += pageSize) {
      const CallResult r =
          view.Call("Cities", "requestItemRange", {Value::Int(first), Value::Number(first + pageSize - 1)});
      EXPECT_TRUE(r.ok) << r.error;
      sizes.push_back(r.value.GetList().size());
    }
    return sizes;
  }
  FlashView view;
  FlashTestNames list;
  std::vector<Value> invalidated;
};

TEST_F(FlashDataProviderTest, PagesThroughItemsAndClampsTheLastPage) {
  EXPECT_EQ(view.GetScript().Find("Cities")->GetClassName(), "tromble.DataProvider");
  list.Fill(13);
  EXPECT_EQ(Pages(6), (std::vector<size_t>{6, 6, 1}));
  list.Fill(12);
  EXPECT_EQ(Pages(6), (std::vector<size_t>{6, 6}));
  list.Fill(0);
  EXPECT_TRUE(Pages(6).empty());

  list.Fill(13);
  const CallResult last = view.Call("Cities", "requestItemRange", {Value::Int(12), Value::Int(17)});
  ASSERT_EQ(last.value.GetList().size(), 1u);
  EXPECT_EQ(last.value.GetList()[0], Value::String(u"CityM"));
  // Past the end: empty rather than refused, as a page after the list shrank.
  const CallResult past = view.Call("Cities", "requestItemRange", {Value::Int(13), Value::Int(18)});
  EXPECT_TRUE(past.ok);
  EXPECT_TRUE(past.value.GetList().empty());
}

TEST_F(FlashDataProviderTest, AnswersSingleItemsAndRefusesIndicesOutsideTheList) {
  list.Fill(3);
  struct Case {
    const char* function;
    std::vector<Value> args;
    bool ok;
    Value result;
  };
  const Case cases[] = {
      {"requestItemAt", {Value::Int(0)}, true, Value::String(u"CityA")},
      {"requestItemAt", {Value::Number(1.5)}, true, Value::String(u"CityC")},
      {"requestItemAt", {Value::Int(3)}, false, Value()},
      {"requestItemAt", {Value::Int(-1)}, false, Value()},
      {"requestItemAt", {Value::Number(-0.5)}, false, Value()},  // rounds to -1
      {"requestItemAt", {Value::Int(2147483647)}, false, Value()},
      {"requestItemAt", {}, false, Value()},
      {"requestItemAt", {Value::String(u"0")}, false, Value()},
      {"requestItemRange", {Value::Int(-1), Value::Int(2)}, false, Value()},
      {"requestItemRange", {Value::Int(2), Value::Int(1)}, false, Value()},
      {"requestItemRange", {Value::Int(1), Value::Int(2147483647)}, true,
       Value::List({Value::String(u"CityB"), Value::String(u"CityC")})},
      {"indexOf", {Value::String(u"CityB")}, true, Value::Int(1)},
      {"indexOf", {Value::String(u"Nowhere")}, true, Value::Int(-1)},
      {"indexOf", {Value::Int(1)}, true, Value::Int(-1)},
      {"indexOf", {}, false, Value()},
  };
  for (const Case& c : cases) {
    const CallResult r = view.Call("Cities", c.function, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.function << " " << r.error;
    EXPECT_EQ(r.value, c.result) << c.function;
    if (!c.ok) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(FlashDataProviderItemsTest, IndexOfComparesNumbersByValue) {
  EXPECT_TRUE(SameFlashItem(Value::Int(3), Value::Number(3.0)));
  EXPECT_FALSE(SameFlashItem(Value::Int(3), Value::Number(3.5)));
  EXPECT_FALSE(SameFlashItem(Value::Int(3), Value::String(u"3")));
  EXPECT_TRUE(SameFlashItem(Value::String(u"a"), Value::String(u"a")));
}

TEST_F(FlashDataProviderTest, InvalidateTellsTheScriptSideTheNewCount) {
  list.Fill(13);
  EXPECT_TRUE(list.Invalidate().ok);
  list.Fill(2);
  EXPECT_TRUE(list.Invalidate().ok);
  EXPECT_EQ(invalidated, (std::vector<Value>{Value::Int(13), Value::Int(2)}));

  // Unbound, the provider has nobody to tell: refused, not a crash.
  list.Unbind();
  EXPECT_FALSE(list.Invalidate().ok);
  EXPECT_FALSE(view.Call("Cities", "requestItemAt", {Value::Int(0)}).ok);
  // Bound again without a menu attached: no "invalidate" to call.
  ASSERT_TRUE(list.BindProvider(view, "Cities"));
  EXPECT_FALSE(list.Invalidate().ok);
  EXPECT_TRUE(view.Call("Cities", "requestItemAt", {Value::Int(0)}).ok);
}

TEST(FlashLoadingNoticeTest, FadesInOverAThirdOfASecondAndHides) {
  FlashView view;
  FlashLoadingNotice notice;
  ASSERT_TRUE(notice.Bind(view, "LoadingNotice"));
  EXPECT_EQ(notice.GetMember("visible"), Value::Bool(false));

  notice.Show(ToWide(u"Loading Harbour\u2026"));
  struct Step {
    float advance;
    float alpha;
  };
  const Step steps[] = {{0.0f, 0.0f},   {0.075f, 0.25f}, {0.075f, 0.5f}, {-1.0f, 0.5f},
                        {0.1f, 0.8333f}, {0.05f, 1.0f},   {5.0f, 1.0f}};
  for (const Step& s : steps) {
    notice.Advance(s.advance);
    EXPECT_NEAR(notice.GetAlpha(), s.alpha, 1e-3) << s.advance;
    EXPECT_NEAR(notice.GetMember("alpha").GetNumber(), s.alpha, 1e-3);
  }
  notice.Advance(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(notice.GetAlpha(), 1.0f);
  EXPECT_EQ(notice.GetMember("text"), Value::String(u"Loading Harbour\u2026"));
  EXPECT_EQ(notice.GetMember("visible"), Value::Bool(true));

  // Showing again while shown changes the text only.
  notice.Show(ToWide(u"Loading Dock"));
  EXPECT_EQ(notice.GetAlpha(), 1.0f);
  EXPECT_EQ(notice.GetMember("text"), Value::String(u"Loading Dock"));

  notice.Hide();
  EXPECT_FALSE(notice.IsShown());
  EXPECT_EQ(notice.GetAlpha(), 0.0f);
  EXPECT_EQ(notice.GetMember("visible"), Value::Bool(false));
  notice.Advance(0.2f);  // hidden: stays at nothing
  EXPECT_EQ(notice.GetAlpha(), 0.0f);
  // A new show starts the fade from nothing.
  notice.Show(ToWide(u"Again"));
  notice.Advance(0.15f);
  EXPECT_NEAR(notice.GetAlpha(), 0.5f, 1e-3);
}

TEST(FlashLoadingNoticeTest, WorksUnboundAndPublishesOnBind) {
  FlashLoadingNotice notice;
  notice.Show(ToWide(u"Loading"));
  notice.Advance(0.3f);
  EXPECT_EQ(notice.GetAlpha(), 1.0f);
  FlashView view;
  ASSERT_TRUE(notice.Bind(view, "LoadingNotice"));
  EXPECT_EQ(notice.GetMember("visible"), Value::Bool(true));
  EXPECT_EQ(notice.GetMember("alpha"), Value::Number(1.0));
}

}  // namespace
