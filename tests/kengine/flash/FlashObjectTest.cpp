#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kengine/flash/FlashFunction.h"
#include "kengine/flash/FlashObject.h"

namespace {

using namespace KFLASH;

class FlashTestBlock : public FlashObject {
 public:
  int32_t id = 0;
};

// A small editor-like object: a 8 x 8 grid of block ids behind functions of
// every argument kind.
class FlashTestTrack : public FlashObject {
 public:
  CallResult SetBlock(int32_t x, int32_t y, int32_t block) {
    if (x < 0 || x >= 8 || y < 0 || y >= 8) return CallResult::Refused("SetBlock: outside the grid");
    grid[y * 8 + x] = block;
    return CallResult::Done();
  }
  int32_t GetBlock(int32_t x, int32_t y) { return x >= 0 && x < 8 && y >= 0 && y < 8 ? grid[y * 8 + x] : -1; }
  void Rename(KCORE::WString name) { title = name; }
  KCORE::WString GetTitle() const { return title; }
  void SetNarrow(KCORE::String text) { narrow = text; }
  bool Toggle(bool on) { return !on; }
  double Half(double v) const { return v / 2.0; }
  void Attach(FlashTestBlock* block) { attached = block; }
  FlashTestBlock* GetAttached() { return attached; }

  int32_t grid[64] = {};
  KCORE::WString title;
  KCORE::String narrow;
  FlashTestBlock* attached = nullptr;
  int binds = 0;
  int unbinds = 0;

 protected:
  void OnBind() override {
    ++binds;
    for (FlashFunctionTargetBase* t : targets_) t->Install();
  }
  void OnUnbind() override {
    ++unbinds;
    for (FlashFunctionTargetBase* t : targets_) t->Remove();
  }

 private:
  FlashFunctionOf<&FlashTestTrack::SetBlock> setBlock_{"SetBlock", this, &FlashTestTrack::SetBlock};
  FlashFunctionOf<&FlashTestTrack::GetBlock> getBlock_{"GetBlock", this, &FlashTestTrack::GetBlock};
  FlashFunctionOf<&FlashTestTrack::Rename> rename_{"Rename", this, &FlashTestTrack::Rename};
  FlashFunctionOf<&FlashTestTrack::GetTitle> getTitle_{"GetTitle", this, &FlashTestTrack::GetTitle};
  FlashFunctionOf<&FlashTestTrack::SetNarrow> setNarrow_{"SetNarrow", this, &FlashTestTrack::SetNarrow};
  FlashFunctionOf<&FlashTestTrack::Toggle> toggle_{"Toggle", this, &FlashTestTrack::Toggle};
  FlashFunctionOf<&FlashTestTrack::Half> half_{"Half", this, &FlashTestTrack::Half};
  FlashFunctionOf<&FlashTestTrack::Attach> attach_{"Attach", this, &FlashTestTrack::Attach};
  FlashFunctionOf<&FlashTestTrack::GetAttached> getAttached_{"GetAttached", this, &FlashTestTrack::GetAttached};
  FlashFunctionTargetBase* targets_[9] = {&setBlock_, &getBlock_, &rename_, &getTitle_, &setNarrow_,
                                          &toggle_,   &half_,     &attach_, &getAttached_};
};

class FlashObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(track.Bind(view, "Track", "tromble.UserTrack"));
    ASSERT_TRUE(block.Bind(view, "Block"));
    block.id = 12;
  }
  FlashView view;
  FlashTestTrack track;
  FlashTestBlock block;
};

TEST_F(FlashObjectTest, ConvertsArgumentsAndResults) {
  struct Case {
    const char* function;
    std::vector<Value> args;
    Value result;
  };
  const Case cases[] = {
      {"SetBlock", {Value::Int(3), Value::Int(4), Value::Int(9)}, Value()},
      // Numbers round halves away from zero: (2.5, 3.49) is (3, 3).
      {"GetBlock", {Value::Number(2.5), Value::Number(3.49)}, Value::Int(0)},
      {"GetBlock", {Value::Number(3.4999), Value::Number(3.5)}, Value::Int(9)},
      {"Toggle", {Value::Bool(false)}, Value::Bool(true)},
      {"Half", {Value::Int(5)}, Value::Number(2.5)},
      {"Rename", {Value::String(u"Harbour \u00e9")}, Value()},
      {"GetTitle", {}, Value::String(u"Harbour \u00e9")},
      {"SetNarrow", {Value::String(u"Dock \u00e9")}, Value()},
      {"Attach", {block.GetReference()}, Value()},
      {"GetAttached", {}, block.GetReference()},
  };
  for (const Case& c : cases) {
    const CallResult r = view.Call("Track", c.function, c.args);
    EXPECT_TRUE(r.ok) << c.function << ": " << r.error;
    EXPECT_EQ(r.value, c.result) << c.function;
  }
  EXPECT_EQ(track.attached, &block);
  EXPECT_STREQ(track.narrow.c_str(), "Dock \xc3\xa9");
}

TEST_F(FlashObjectTest, RefusesHostileCallsWithAMessageAndLeavesStateAlone) {
  FlashTestTrack other;  // never bound
  FlashTestTrack wrongClass;
  ASSERT_TRUE(wrongClass.Bind(view, "Other"));
  FlashTestBlock gone;
  ASSERT_TRUE(gone.Bind(view, "Gone"));
  const Value goneRef = gone.GetReference();
  gone.Unbind();
  const double inf = std::numeric_limits<double>::infinity();

  struct Case {
    const char* object;
    const char* function;
    std::vector<Value> args;
    const char* message;  // a part of the refusal
  };
  const Case cases[] = {
      {"Track", "SetBlock", {Value::Int(1), Value::Int(1)}, "expects 3 arguments, got 2"},
      {"Track", "SetBlock", {}, "expects 3 arguments, got 0"},
      {"Track", "SetBlock", {Value::Int(1), Value::Int(1), Value::Int(1), Value::Int(1)}, "got 4"},
      {"Track", "GetTitle", {Value::Int(1)}, "expects 0 arguments"},
      {"Track", "SetBlock", {Value::String(u"1"), Value::Int(1), Value::Int(1)}, "argument 1 must be integer, got string"},
      {"Track", "SetBlock", {Value::Int(1), Value(), Value::Int(1)}, "argument 2 must be integer, got undefined"},
      {"Track", "SetBlock", {Value::Int(1), Value::Int(1), Value::Bool(true)}, "argument 3 must be integer"},
      {"Track", "SetBlock", {Value::Number(std::nan("")), Value::Int(1), Value::Int(1)}, "not finite"},
      {"Track", "SetBlock", {Value::Number(inf), Value::Int(1), Value::Int(1)}, "not finite"},
      {"Track", "SetBlock", {Value::Number(3e9), Value::Int(1), Value::Int(1)}, "within 32 bits"},
      // Converted, then refused by the operation itself: outside the grid.
      {"Track", "SetBlock", {Value::Number(7.5), Value::Int(0), Value::Int(1)}, "outside the grid"},
      {"Track", "SetBlock", {Value::Int(-1), Value::Int(0), Value::Int(1)}, "outside the grid"},
      {"Track", "Toggle", {Value::Int(1)}, "must be boolean"},
      {"Track", "Half", {Value::Number(std::nan(""))}, "must be number"},
      {"Track", "Rename", {Value::Object(track.GetId())}, "must be string"},
      {"Track", "Attach", {Value::Int(12)}, "must be bound object"},
      {"Track", "Attach", {goneRef}, "must be bound object"},
      {"Track", "Attach", {wrongClass.GetReference()}, "must be bound object"},
      {"Track", "Attach", {Value::Object(0xFFFFFFFFu)}, "must be bound object"},
      {"Track", "Attach", {Value()}, "must be bound object"},
      {"Track", "Explode", {}, "no function \"Explode\""},
      {"Nobody", "SetBlock", {Value::Int(1), Value::Int(1), Value::Int(1)}, "no object \"Nobody\""},
      {"Gone", "SetBlock", {}, "no object"},
  };
  for (const Case& c : cases) {
    const CallResult r = view.Call(c.object, c.function, c.args);
    EXPECT_FALSE(r.ok) << c.function;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.function << ": " << r.error;
    EXPECT_TRUE(r.value.IsUndefined());
  }
  for (int32_t id : track.grid) EXPECT_EQ(id, 0);
  EXPECT_EQ(track.attached, nullptr);
  EXPECT_TRUE(track.title.IsEmpty());
  // The refusal names the object and the function.
  EXPECT_NE(view.Call("Track", "Toggle", {}).error.find("Track.Toggle"), std::string::npos);
  EXPECT_FALSE(other.IsBound());
}

TEST_F(FlashObjectTest, UnbindRemovesFunctionsAndRebindingInstallsThemAgain) {
  track.Unbind();
  EXPECT_EQ(track.unbinds, 1);
  EXPECT_FALSE(view.Call("Track", "GetTitle").ok);
  EXPECT_EQ(view.FindObject("Track"), nullptr);
  track.Unbind();  // nothing more
  EXPECT_EQ(track.unbinds, 1);

  ASSERT_TRUE(track.Bind(view, "Track"));
  EXPECT_EQ(track.binds, 2);
  EXPECT_TRUE(view.Call("Track", "GetTitle").ok);
  EXPECT_FALSE(track.Bind(view, "Track2"));  // already bound
  FlashTestTrack second;
  EXPECT_FALSE(second.Bind(view, "Track"));  // name taken
  EXPECT_EQ(second.binds, 0);
}

TEST_F(FlashObjectTest, ADestroyedObjectLeavesNoCallableFunctions) {
  auto temporary = std::make_unique<FlashTestTrack>();
  ASSERT_TRUE(temporary->Bind(view, "Temporary"));
  const Value ref = temporary->GetReference();
  temporary.reset();
  EXPECT_FALSE(view.Call("Temporary", "GetTitle").ok);
  EXPECT_EQ(view.GetObject(ref.GetObject()), nullptr);
  EXPECT_FALSE(view.Call("Track", "Attach", {ref}).ok);
}

TEST(FlashViewTest, ADestroyedViewUnbindsItsObjects) {
  FlashTestTrack track;
  {
    FlashView view;
    ASSERT_TRUE(track.Bind(view, "Track"));
  }
  EXPECT_FALSE(track.IsBound());
  EXPECT_EQ(track.unbinds, 1);
  EXPECT_EQ(track.GetView(), nullptr);
  FlashView again;
  EXPECT_TRUE(track.Bind(again, "Track"));
  EXPECT_TRUE(again.Call("Track", "Toggle", {Value::Bool(true)}).ok);
}

TEST_F(FlashObjectTest, ValueMembersReadAsRoundedIntegersAndStoreNumbers) {
  FlashValueMember rotation(&track, "rotation");
  struct Case {
    Value stored;
    bool ok;
    int32_t read;
  };
  const Case cases[] = {
      {Value::Int(3), true, 3},         {Value::Number(2.5), true, 3},      {Value::Number(-2.5), true, -3},
      {Value::Number(1.49), true, 1},   {Value::Number(std::nan("")), false, 0},
      {Value::String(u"2"), false, 0},  {Value(), false, 0},
  };
  for (const Case& c : cases) {
    track.SetMember("rotation", c.stored);
    int32_t out = -99;
    EXPECT_EQ(rotation.Get(&out), c.ok);
    EXPECT_EQ(out, c.ok ? c.read : -99);
    EXPECT_EQ(rotation.GetOr(-5), c.ok ? c.read : -5);
  }
  rotation.Set(2);
  EXPECT_EQ(track.GetMember("rotation"), Value::Number(2.0));

  track.Unbind();
  int32_t out = 0;
  EXPECT_FALSE(rotation.Get(&out));
  rotation.Set(1);  // nothing while unbound
  EXPECT_TRUE(track.GetMember("rotation").IsUndefined());
}

// Takes blocks the way a movie hands back wrappers of native objects: an
// object carrying the block's "thisPtr".
class FlashTestGarage : public FlashObject {
 public:
  void Park(POLICY::CppPointer<FlashTestBlock> block) { parked = block.object; }
  FlashTestBlock* parked = nullptr;

 protected:
  void OnBind() override { park_.Install(); }
  void OnUnbind() override { park_.Remove(); }

 private:
  FlashFunctionOf<&FlashTestGarage::Park> park_{"Park", this, &FlashTestGarage::Park};
};

TEST_F(FlashObjectTest, ThisPtrIsACheckedHandleNeverAnAddress) {
  FlashTestGarage garage;
  ASSERT_TRUE(garage.Bind(view, "Garage"));
  // Bound objects carry their handle, not their address.
  EXPECT_EQ(block.GetMember(FlashObject::kThisPtr), Value::Number(static_cast<double>(block.GetId())));
  EXPECT_NE(block.GetMember(FlashObject::kThisPtr),
            Value::Number(static_cast<double>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block)))));

  FlashTestBlock gone;
  ASSERT_TRUE(gone.Bind(view, "GoneBlock"));
  const double goneHandle = static_cast<double>(gone.GetId());
  gone.Unbind();

  // A wrapper the movie made, carrying whatever "thisPtr" the movie chose.
  PLATFORM::FLASH::ScriptObject* wrapper = view.GetScript().Create("wrapper", "Object");
  const Value wrapperRef = Value::Object(wrapper->GetId());
  struct Case {
    const char* what;
    Value thisPtr;
    bool parks;
  };
  const Case cases[] = {
      {"the block's handle", Value::Number(static_cast<double>(block.GetId())), true},
      {"the handle as an integer", Value::Int(static_cast<int32_t>(block.GetId())), true},
      {"the block's address",
       Value::Number(static_cast<double>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block)))), false},
      {"a made-up number", Value::Number(123456789.0), false},
      {"the handle of another class", Value::Number(static_cast<double>(garage.GetId())), false},
      {"the handle of an unbound block", Value::Number(goneHandle), false},
      {"zero", Value::Int(0), false},
      {"negative", Value::Int(-1), false},
      {"not a number", Value::Number(std::nan("")), false},
      {"a string", Value::String(u"1"), false},
      {"missing", Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    garage.parked = nullptr;
    if (c.thisPtr.IsUndefined()) {
      wrapper->RemoveMember(FlashObject::kThisPtr);
    } else {
      wrapper->SetMember(FlashObject::kThisPtr, c.thisPtr);
    }
    const CallResult r = view.Call("Garage", "Park", {wrapperRef});
    EXPECT_EQ(r.ok, c.parks) << r.error;
    EXPECT_EQ(garage.parked, c.parks ? &block : nullptr);
    if (!c.parks) EXPECT_NE(r.error.find("Garage.Park: argument 1"), std::string::npos) << r.error;
  }
  // The bound object itself, and values that are no object of the view.
  EXPECT_TRUE(view.Call("Garage", "Park", {block.GetReference()}).ok);
  EXPECT_EQ(garage.parked, &block);
  for (const Value& v : {Value::Number(static_cast<double>(block.GetId())), Value::Object(0xFFFFFFF0u), Value()}) {
    garage.parked = nullptr;
    EXPECT_FALSE(view.Call("Garage", "Park", {v}).ok);
    EXPECT_EQ(garage.parked, nullptr);
  }
}

TEST_F(FlashObjectTest, AttachedObjectsFollowThePathAndAreNotOwned) {
  PLATFORM::FLASH::ScriptObject* root = view.GetScript().Create("root", "MovieClip");
  PLATFORM::FLASH::ScriptObject* meter = view.GetScript().Create("meterClip", "MovieClip");
  root->SetMember("rpm", Value::Object(meter->GetId()));
  int calls = 0;
  meter->SetFunction("SetRpm", [&calls](const std::vector<Value>&) {
    ++calls;
    return CallResult::Done();
  });

  FlashObject attached;
  EXPECT_FALSE(attached.Attach(view, "root.missing"));
  EXPECT_FALSE(attached.Attach(view, "nobody.rpm"));
  ASSERT_TRUE(attached.Attach(view, "root.rpm"));
  EXPECT_EQ(attached.GetId(), meter->GetId());
  EXPECT_TRUE(attached.CallScript("SetRpm", {Value::Number(1.0)}).ok);
  EXPECT_EQ(calls, 1);
  attached.Unbind();
  EXPECT_EQ(view.GetScript().Find("meterClip"), meter) << "the movie's object stays";

  // By value: the same object, or nothing for a value naming none.
  FlashObject byValue;
  EXPECT_FALSE(byValue.Attach(view, Value::Int(static_cast<int32_t>(meter->GetId()))));
  EXPECT_FALSE(byValue.Attach(view, Value::Object(0xFFFFFFF0u)));
  ASSERT_TRUE(byValue.Attach(view, Value::Object(meter->GetId())));
  EXPECT_TRUE(byValue.CallScript("SetRpm", {}).ok);
  EXPECT_EQ(calls, 2);
  byValue.Unbind();

  ASSERT_TRUE(attached.Attach(view, "root.rpm"));
  ASSERT_TRUE(view.GetScript().Remove("meterClip"));
  EXPECT_FALSE(attached.CallScript("SetRpm", {Value::Number(1.0)}).ok);
  EXPECT_TRUE(attached.GetMember("x").IsUndefined());
  attached.SetMember("x", Value::Int(1));  // nothing, no crash
  EXPECT_EQ(calls, 2);
}

}  // namespace
