// The engine's values over the kit's: the rounding of numbers to integers,
// integer arguments, equality; calls by name on a view's bound objects,
// handles that are never reused, and a function that unbinds its own object.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashObject.h"

namespace {

using namespace KFLASH;

TEST(FlashValueTest, RoundsHalvesAwayFromZeroAndRefusesWhatHasNoInteger) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    bool ok;
    int32_t expected;
  };
  // The range is checked after rounding: 2147483647.4 rounds down to the largest value and is
  // accepted, 2147483647.5 would become 2147483648 and is refused. At the lower end -2147483648.5
  // would become -2147483649. The minimum is written as a subtraction because 2147483648 alone
  // does not fit a signed 32-bit integer.
  const Case cases[] = {
      {2.5, true, 3},
      {-2.5, true, -3},
      {0.5, true, 1},
      {-0.5, true, -1},
      {1.49, true, 1},
      {-1.49, true, -1},
      {1.5, true, 2},
      {0.49999999999999994, true, 0},  // a +0.5-then-floor rounding gives 1
      {-0.0, true, 0},
      {2147483647.0, true, 2147483647},
      {2147483647.4, true, 2147483647},
      {2147483647.5, false, 0},  // rounds past the range
      {-2147483648.0, true, -2147483647 - 1},
      {-2147483648.5, false, 0},
      {1e300, false, 0},
      {std::nan(""), false, 0},
      {inf, false, 0},
      {-inf, false, 0},
  };
  for (const Case& c : cases) {
    // 77 is none of the expected results, so it shows whether a refused number wrote to out.
    int32_t out = 77;
    EXPECT_EQ(RoundHalfAway(c.number, &out), c.ok) << c.number;
    EXPECT_EQ(out, c.ok ? c.expected : 77) << c.number;  // untouched when refused
  }
}

TEST(FlashValueTest, ToIntegerTakesIntegersUnchangedAndRefusesOtherTypes) {
  // Objects and lists are made by a view, so the table needs one that outlives its values.
  FlashView view;
  struct Case {
    Value value;
    bool ok;
    int32_t expected;
  };
  // Nothing is coerced: true does not become 1 and the string "3" is not parsed. The unsigned
  // 4000000000 exceeds 2147483647 and is refused where a plain cast would wrap it to a negative
  // number.
  const Case cases[] = {
      {FlashInt(-7), true, -7},
      {FlashInt(2147483647), true, 2147483647},
      {FlashNumber(-2.5), true, -3},
      {FlashNumber(std::nan("")), false, 0},
      {Value(uint32_t{4000000000u}), false, 0},
      {Value(), false, 0},
      {FlashBool(true), false, 0},
      {FlashString(u"3"), false, 0},
      {view.CreateObject(), false, 0},
      {view.MakeList({FlashInt(1)}), false, 0},
  };
  for (const Case& c : cases) {
    int32_t out = 0;
    EXPECT_EQ(ToInteger(c.value, &out), c.ok) << ValueTypeName(c.value);
    // out is compared only on success; this test makes no promise about its content after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(FlashValueTest, EqualityIsByValueAndObjectsByIdentity) {
  FlashView view;
  EXPECT_EQ(FlashString(u"Harbour"), FlashString(u"Harbour"));
  // Numbers compare by value whether integer or not, as the movie's do.
  EXPECT_EQ(FlashInt(1), FlashNumber(1.0));
  EXPECT_NE(FlashInt(1), FlashNumber(1.5));
  EXPECT_NE(FlashInt(1), FlashString(u"1"));
  // Follows floating-point rules, where NaN differs even from itself, so an expected NaN cannot be
  // checked with an equality comparison.
  EXPECT_NE(FlashNumber(std::nan("")), FlashNumber(std::nan("")));
  // Lists live in the movie: the same list, not an equal one.
  const Value list = view.MakeList({FlashInt(1), FlashBool(false)});
  EXPECT_EQ(list, list);
  EXPECT_NE(list, view.MakeList({FlashInt(1), FlashBool(false)}));
  // Getters of another type answer zero values, never garbage.
  EXPECT_EQ(FlashInt(5).GetStringW(), u"");
  EXPECT_EQ(FlashString(u"x").GetInt(), 0);
  EXPECT_EQ(FlashBool(true).GetArraySize(), 0u);
}

class FlashValueTestTrack : public FlashObject {
 public:
  int32_t Twice(int32_t v) { return v * 2; }
  // Unbinds the object from inside its own call, which removes the wrapper that is running. The
  // C++ object itself survives, so returning a value afterwards is valid.
  bool Close() {
    ++closes;
    Unbind();
    return true;
  }
  int closes = 0;

 protected:
  void OnBind() override {
    twice_.Install();
    close_.Install();
  }
  void OnUnbind() override {
    twice_.Remove();
    close_.Remove();
  }

 private:
  FlashFunctionOf<&FlashValueTestTrack::Twice> twice_{"Twice", this, &FlashValueTestTrack::Twice};
  // Calls have to use the lower-case "close"; the method's own spelling plays no part in the
  // lookup.
  FlashFunctionOf<&FlashValueTestTrack::Close> close_{"close", this, &FlashValueTestTrack::Close};
};

TEST(FlashViewCallTest, CallsByNameAndRefusesUnknownNames) {
  FlashView view;
  FlashValueTestTrack track;
  ASSERT_TRUE(track.Bind(view, "Track"));
  FlashValueTestTrack twin;
  EXPECT_FALSE(twin.Bind(view, "Track"));
  EXPECT_FALSE(twin.Bind(view, ""));

  const CallResult ok = view.Call("Track", "Twice", {FlashInt(21)});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, FlashInt(42));

  // Twice takes one argument and gets none here, yet the error names the object: the lookup comes
  // before the argument count. The same holds for the unknown function below.
  const CallResult noObject = view.Call("Nowhere", "Twice", {});
  EXPECT_FALSE(noObject.ok);
  EXPECT_NE(noObject.error.find("Nowhere"), std::string::npos);
  const CallResult noFunction = view.Call("Track", "Thrice", {});
  EXPECT_FALSE(noFunction.ok);
  EXPECT_NE(noFunction.error.find("Thrice"), std::string::npos);
}

TEST(FlashViewCallTest, StaleHandlesFindNothingAndHandlesAreNotReused) {
  FlashView view;
  FlashValueTestTrack city;
  ASSERT_TRUE(city.Bind(view, "City"));
  // Saved before Unbind to have a stale handle for comparison. Binding the same object under the
  // same name gives a new one, so code that kept the old handle finds nothing instead of the new
  // binding.
  const ObjectId first = city.GetId();
  city.Unbind();
  EXPECT_EQ(view.FindObject("City"), nullptr);
  ASSERT_TRUE(city.Bind(view, "City"));
  const ObjectId second = city.GetId();
  EXPECT_NE(first, second);
  EXPECT_EQ(view.GetObject(first), nullptr);
  EXPECT_EQ(view.GetObject(kNoObject), nullptr);
  EXPECT_EQ(view.GetObject(second), view.FindObject("City"));
}

TEST(FlashViewCallTest, AFunctionMayUnbindItsOwnObject) {
  FlashView view;
  FlashValueTestTrack popup;
  ASSERT_TRUE(popup.Bind(view, "Popup"));
  // The call runs Close, whose Unbind triggers OnUnbind and removes "close" before the method has
  // returned. The result must still reach the caller.
  const CallResult result = view.Call("Popup", "close", {});
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value, FlashBool(true));
  EXPECT_EQ(popup.closes, 1);
  EXPECT_EQ(view.FindObject("Popup"), nullptr);
  // The second call already fails at the lookup, so Close does not run again and closes stays at
  // 1.
  EXPECT_FALSE(view.Call("Popup", "close", {}).ok);
  EXPECT_EQ(popup.closes, 1);
}

}  // namespace
