/*
 * Exercises the script value type and the view that holds named objects. The value tests run
 * tables of cases through RoundHalfAway and ToInteger, then compare values through their operators
 * and getters. The view tests each build a fresh ScriptView and create objects in it by name;
 * where functions are involved, they are attached with SetFunction and run through Call, which
 * answers with a CallResult holding ok, value and error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/flash/ScriptView.h"

namespace {

using namespace PLATFORM::FLASH;

TEST(ScriptValueTest, RoundsHalvesAwayFromZeroAndRefusesWhatHasNoInteger) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    bool ok;
    int32_t expected;
  };
  // The range check has to look at the rounded result, not the input: 2147483647.4 is above the
  // int32 maximum yet rounds down to it and is accepted, while 2147483647.5 rounds to 2147483648
  // and is refused.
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
    // No case expects 77, so a refusal that wrote 0 would show.
    int32_t out = 77;
    EXPECT_EQ(RoundHalfAway(c.number, &out), c.ok) << c.number;
    EXPECT_EQ(out, c.ok ? c.expected : 77) << c.number;  // untouched when refused
  }
}

TEST(ScriptValueTest, ToIntegerTakesIntegersUnchangedAndRefusesOtherTypes) {
  struct Case {
    Value value;
    bool ok;
    int32_t expected;
  };
  // A Number goes through the same half-away rounding, so -2.5 becomes -3. Nothing is coerced:
  // true is not 1, the string 3 is not parsed, and a list of one integer is not unwrapped.
  const Case cases[] = {
      {Value::Int(-7), true, -7},
      {Value::Int(2147483647), true, 2147483647},
      {Value::Number(-2.5), true, -3},
      {Value::Number(std::nan("")), false, 0},
      {Value(), false, 0},
      {Value::Bool(true), false, 0},
      {Value::String(u"3"), false, 0},
      {Value::Object(1), false, 0},
      {Value::List({Value::Int(1)}), false, 0},
  };
  for (const Case& c : cases) {
    int32_t out = 0;
    EXPECT_EQ(ToInteger(c.value, &out), c.ok) << ValueTypeName(c.value.GetType());
    if (c.ok) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(ScriptValueTest, EqualityIsByTypeAndValue) {
  EXPECT_EQ(Value::String(u"Harbour"), Value::String(u"Harbour"));
  EXPECT_NE(Value::Int(1), Value::Number(1.0));
  // NaN follows the floating-point rule and differs from itself, so a search by equality cannot
  // find such a value.
  EXPECT_NE(Value::Number(std::nan("")), Value::Number(std::nan("")));
  EXPECT_EQ(Value::List({Value::Int(1), Value::Bool(false)}), Value::List({Value::Int(1), Value::Bool(false)}));
  EXPECT_NE(Value::List({Value::Int(1)}), Value::List({Value::Int(1), Value::Int(2)}));
  // Getters of another type answer zero values, never garbage.
  EXPECT_EQ(Value::Int(5).GetString(), u"");
  EXPECT_EQ(Value::String(u"x").GetInt(), 0);
  EXPECT_TRUE(Value::Bool(true).GetList().empty());
}

TEST(ScriptViewTest, CallsByNameAndRefusesUnknownNames) {
  ScriptView view;
  ScriptObject* track = view.Create("Track", "Object");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(view.Create("Track", "Object"), nullptr);
  EXPECT_EQ(view.Create("", "Object"), nullptr);
  track->SetFunction("Twice", [](const std::vector<Value>& args) {
    // The empty check must come first, since args[0] on an empty vector is undefined behaviour.
    return CallResult::Done(Value::Int(args.empty() ? 0 : args[0].GetInt() * 2));
  });

  const CallResult ok = view.Call("Track", "Twice", {Value::Int(21)});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, Value::Int(42));

  // A failed call names the part that was not found: the object here, the function below, where
  // Track does exist.
  const CallResult noObject = view.Call("Nowhere", "Twice", {});
  EXPECT_FALSE(noObject.ok);
  EXPECT_NE(noObject.error.find("Nowhere"), std::string::npos);
  const CallResult noFunction = view.Call("Track", "Thrice", {});
  EXPECT_FALSE(noFunction.ok);
  EXPECT_NE(noFunction.error.find("Thrice"), std::string::npos);
}

TEST(ScriptViewTest, StaleReferencesResolveToNothingAndIdsAreNotReused) {
  ScriptView view;
  const ObjectId first = view.Create("City", "Object")->GetId();
  EXPECT_TRUE(view.Remove("City"));
  EXPECT_FALSE(view.Remove("City"));
  const ObjectId second = view.Create("City", "Object")->GetId();
  // A new object under the old name gets a new id, so an id kept from before cannot reach the
  // replacement by mistake.
  EXPECT_NE(first, second);
  EXPECT_EQ(view.Get(first), nullptr);
  EXPECT_EQ(view.Get(kNoObject), nullptr);
  EXPECT_EQ(view.Get(second), view.Find("City"));
}

TEST(ScriptViewTest, AFunctionMayRemoveItsOwnObject) {
  ScriptView view;
  ScriptObject* object = view.Create("Popup", "Object");
  int calls = 0;
  // The closure is still running when Remove takes its object out of the view, so Call must not
  // need the object after that point to deliver the result.
  object->SetFunction("close", [&view, &calls](const std::vector<Value>&) {
    ++calls;
    view.Remove("Popup");
    return CallResult::Done(Value::Bool(true));
  });
  const CallResult result = view.Call("Popup", "close", {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(view.Find("Popup"), nullptr);
  EXPECT_FALSE(view.Call("Popup", "close", {}).ok);
}

}  // namespace
