/*
 * Calls C++ methods through a FlashView by object name, function name and a list of values, then
 * checks both the CallResult and the plain fields the methods write. The test objects install
 * their functions in OnBind and remove them in OnUnbind, so calls get through only while the
 * object is bound. A refused call comes back with ok false, an undefined value and a text that is
 * matched in part. The fixture binds one track and one block to a fresh view; further tests cover
 * lifetime in both directions, numeric members, handles in "thisPtr", attached movie objects and
 * Init.
 */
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

// A native function of the movie counting its calls.
class FlashTestCounter : public PLATFORM::KIT::KitFunctionHandler {
 public:
  // Ignores the parameters, so a call counts whatever arguments it carries, none included.
  void Call(const PLATFORM::KIT::KitCallParams&) override { ++calls; }
  int calls = 0;
};

// Installs no functions. It serves as an object argument, of a class that differs from the track's
// so that type checks have something to tell apart.
class FlashTestBlock : public FlashObject {
 public:
  int32_t id = 0;
};

// A small editor-like object: a 8 x 8 grid of block ids behind functions of
// every argument kind.
class FlashTestTrack : public FlashObject {
 public:
  // Returns a CallResult so the operation can still refuse after its arguments were converted. The
  // check comes before the write and keeps y * 8 + x within 0 to 63; (3, 4) lands in cell 35.
  CallResult SetBlock(int32_t x, int32_t y, int32_t block) {
    if (x < 0 || x >= 8 || y < 0 || y >= 8) return CallResult::Refused("SetBlock: outside the grid");
    grid[y * 8 + x] = block;
    return CallResult::Done();
  }
  // Outside the grid the answer is -1, while a cell that was never set reads 0.
  int32_t GetBlock(int32_t x, int32_t y) { return x >= 0 && x < 8 && y >= 0 && y < 8 ? grid[y * 8 + x] : -1; }
  void Rename(KCORE::WString name) { title = name; }
  KCORE::WString GetTitle() const { return title; }
  void SetNarrow(KCORE::String text) { narrow = text; }
  // Answers the opposite of its argument, so a correct result shows that the argument arrived and
  // that the result was converted back.
  bool Toggle(bool on) { return !on; }
  double Half(double v) const { return v / 2.0; }
  // Keeps the bare pointer without owning it; the block has to outlive its use here.
  void Attach(FlashTestBlock* block) { attached = block; }
  FlashTestBlock* GetAttached() { return attached; }

  int32_t grid[64] = {};
  KCORE::WString title;
  KCORE::String narrow;
  FlashTestBlock* attached = nullptr;
  int binds = 0;
  int unbinds = 0;

 protected:
  // Counts before installing, so binds tells how often the hook ran. A Bind that is refused must
  // leave it unchanged.
  void OnBind() override {
    ++binds;
    for (FlashFunctionTargetBase* t : targets_) t->Install();
  }
  void OnUnbind() override {
    ++unbinds;
    for (FlashFunctionTargetBase* t : targets_) t->Remove();
  }

 private:
  // The string is the name that calls have to use. The wrapper is tied to this object and does
  // nothing for the view until OnBind installs it.
  FlashFunctionOf<&FlashTestTrack::SetBlock> setBlock_{"SetBlock", this, &FlashTestTrack::SetBlock};
  FlashFunctionOf<&FlashTestTrack::GetBlock> getBlock_{"GetBlock", this, &FlashTestTrack::GetBlock};
  FlashFunctionOf<&FlashTestTrack::Rename> rename_{"Rename", this, &FlashTestTrack::Rename};
  FlashFunctionOf<&FlashTestTrack::GetTitle> getTitle_{"GetTitle", this, &FlashTestTrack::GetTitle};
  FlashFunctionOf<&FlashTestTrack::SetNarrow> setNarrow_{"SetNarrow", this, &FlashTestTrack::SetNarrow};
  FlashFunctionOf<&FlashTestTrack::Toggle> toggle_{"Toggle", this, &FlashTestTrack::Toggle};
  FlashFunctionOf<&FlashTestTrack::Half> half_{"Half", this, &FlashTestTrack::Half};
  FlashFunctionOf<&FlashTestTrack::Attach> attach_{"Attach", this, &FlashTestTrack::Attach};
  FlashFunctionOf<&FlashTestTrack::GetAttached> getAttached_{"GetAttached", this, &FlashTestTrack::GetAttached};
  // OnBind and OnUnbind walk this array, so a wrapper missing from it is never installed. The size
  // has to match the entries: a spare slot would be a null pointer that both loops dereference.
  FlashFunctionTargetBase* targets_[9] = {&setBlock_, &getBlock_, &rename_, &getTitle_, &setNarrow_,
                                          &toggle_,   &half_,     &attach_, &getAttached_};
};

// Members are destroyed in reverse order, block and track before view, so the objects here go away
// while their view is still alive. The opposite order has its own test below.
class FlashObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(track.Bind(view, "Track", "tromble.UserTrack"));
    ASSERT_TRUE(block.Bind(view, "Block"));
    // The same 12 is later passed to Attach as a plain integer and refused: an id does not stand
    // for the object.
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
  // The rows share one track and depend on their order: SetBlock stores 9 at (3, 4), the first
  // GetBlock rounds to (3, 3) and finds 0, the second rounds to (3, 4) and finds the 9. Likewise
  // Rename must precede GetTitle, and Attach must precede GetAttached.
  const Case cases[] = {
      {"SetBlock", {FlashInt(3), FlashInt(4), FlashInt(9)}, Value()},
      // Numbers round halves away from zero: (2.5, 3.49) is (3, 3).
      {"GetBlock", {FlashNumber(2.5), FlashNumber(3.49)}, FlashInt(0)},
      {"GetBlock", {FlashNumber(3.4999), FlashNumber(3.5)}, FlashInt(9)},
      {"Toggle", {FlashBool(false)}, FlashBool(true)},
      {"Half", {FlashInt(5)}, FlashNumber(2.5)},
      {"Rename", {FlashString(u"Harbour \u00e9")}, Value()},
      {"GetTitle", {}, FlashString(u"Harbour \u00e9")},
      {"SetNarrow", {FlashString(u"Dock \u00e9")}, Value()},
      {"Attach", {block.GetReference()}, Value()},
      {"GetAttached", {}, block.GetReference()},
  };
  for (const Case& c : cases) {
    const CallResult r = view.Call("Track", c.function, c.args);
    EXPECT_TRUE(r.ok) << c.function << ": " << r.error;
    EXPECT_EQ(r.value, c.result) << c.function;
  }
  EXPECT_EQ(track.attached, &block);
  // A narrow string parameter receives UTF-8: the single wide character U+00E9 becomes the two
  // bytes C3 A9.
  EXPECT_STREQ(track.narrow.c_str(), "Dock \xc3\xa9");
}

TEST_F(FlashObjectTest, RefusesHostileCallsWithAMessageAndLeavesStateAlone) {
  FlashTestTrack other;  // never bound
  // Bound and alive, but a track where Attach takes a block, so only the class check can refuse
  // it.
  FlashTestTrack wrongClass;
  ASSERT_TRUE(wrongClass.Bind(view, "Other"));
  FlashTestBlock gone;
  ASSERT_TRUE(gone.Bind(view, "Gone"));
  // Taken while the object is bound, which makes it a genuine reference that has gone stale by the
  // time the table uses it.
  const Value goneRef = gone.GetReference();
  gone.Unbind();
  const double inf = std::numeric_limits<double>::infinity();
  // An object of the movie no engine object is bound to.
  const Value plain = view.CreateObject();

  struct Case {
    const char* object;
    const char* function;
    std::vector<Value> args;
    const char* message;  // a part of the refusal
  };
  // Each row fails at one stage: finding the object, finding the function, counting arguments,
  // converting them, or the method's own check. The lookup comes first, so "Gone" with no
  // arguments reports a missing object and not a wrong count. 7.5 converts to 8 and is then
  // refused by SetBlock, as x must stay below 8, while 3e9 already fails conversion because it
  // exceeds 2147483647.
  const Case cases[] = {
      {"Track", "SetBlock", {FlashInt(1), FlashInt(1)}, "expects 3 arguments, got 2"},
      {"Track", "SetBlock", {}, "expects 3 arguments, got 0"},
      {"Track", "SetBlock", {FlashInt(1), FlashInt(1), FlashInt(1), FlashInt(1)}, "got 4"},
      {"Track", "GetTitle", {FlashInt(1)}, "expects 0 arguments"},
      {"Track", "SetBlock", {FlashString(u"1"), FlashInt(1), FlashInt(1)}, "argument 1 must be integer, got string"},
      {"Track", "SetBlock", {FlashInt(1), Value(), FlashInt(1)}, "argument 2 must be integer, got undefined"},
      {"Track", "SetBlock", {FlashInt(1), FlashInt(1), FlashBool(true)}, "argument 3 must be integer"},
      {"Track", "SetBlock", {FlashNumber(std::nan("")), FlashInt(1), FlashInt(1)}, "not finite"},
      {"Track", "SetBlock", {FlashNumber(inf), FlashInt(1), FlashInt(1)}, "not finite"},
      {"Track", "SetBlock", {FlashNumber(3e9), FlashInt(1), FlashInt(1)}, "within 32 bits"},
      // Converted, then refused by the operation itself: outside the grid.
      {"Track", "SetBlock", {FlashNumber(7.5), FlashInt(0), FlashInt(1)}, "outside the grid"},
      {"Track", "SetBlock", {FlashInt(-1), FlashInt(0), FlashInt(1)}, "outside the grid"},
      {"Track", "Toggle", {FlashInt(1)}, "must be boolean"},
      {"Track", "Half", {FlashNumber(std::nan(""))}, "must be number"},
      {"Track", "Rename", {track.GetReference()}, "must be string"},
      {"Track", "Attach", {FlashInt(12)}, "must be bound object"},
      {"Track", "Attach", {goneRef}, "must be bound object"},
      {"Track", "Attach", {wrongClass.GetReference()}, "must be bound object"},
      {"Track", "Attach", {plain}, "must be bound object"},
      {"Track", "Attach", {Value()}, "must be bound object"},
      {"Track", "Explode", {}, "no function \"Explode\""},
      {"Nobody", "SetBlock", {FlashInt(1), FlashInt(1), FlashInt(1)}, "no object \"Nobody\""},
      {"Gone", "SetBlock", {}, "no object"},
  };
  for (const Case& c : cases) {
    const CallResult r = view.Call(c.object, c.function, c.args);
    EXPECT_FALSE(r.ok) << c.function;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.function << ": " << r.error;
    EXPECT_TRUE(r.value.IsUndefined());
  }
  // Cells start at 0 and the rows with a complete set of numeric arguments pass 1 as the block, so
  // a write that slipped through would show here.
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
  // SetUp did the first bind, hence 2.
  EXPECT_EQ(track.binds, 2);
  EXPECT_TRUE(view.Call("Track", "GetTitle").ok);
  EXPECT_FALSE(track.Bind(view, "Track2"));  // already bound
  FlashTestTrack second;
  EXPECT_FALSE(second.Bind(view, "Track"));  // name taken
  // The name is checked before OnBind runs, so a refused object never gets to install its
  // functions.
  EXPECT_EQ(second.binds, 0);
}

// FlashTestTrack has no destructor that calls Unbind, and once a base destructor runs, virtual
// calls no longer reach the derived OnUnbind. Cleanup on destruction therefore cannot rely on that
// hook.
TEST_F(FlashObjectTest, ADestroyedObjectLeavesNoCallableFunctions) {
  auto temporary = std::make_unique<FlashTestTrack>();
  ASSERT_TRUE(temporary->Bind(view, "Temporary"));
  // Copied out before the reset so the dead object can still be looked up by handle and passed as
  // an argument, besides being called by name.
  const Value ref = temporary->GetReference();
  temporary.reset();
  EXPECT_FALSE(view.Call("Temporary", "GetTitle").ok);
  EXPECT_EQ(view.GetObject(ref.GetHandle()), nullptr);
  EXPECT_FALSE(view.Call("Track", "Attach", {ref}).ok);
}

// The view dies first here, which the fixture's member order cannot produce, so the test makes its
// own track and an inner scope for the view.
TEST(FlashViewTest, ADestroyedViewUnbindsItsObjects) {
  FlashTestTrack track;
  {
    FlashView view;
    ASSERT_TRUE(track.Bind(view, "Track"));
  }
  EXPECT_FALSE(track.IsBound());
  // The view's destruction ran OnUnbind once, and the view pointer is cleared as well, so the
  // track keeps no pointer to the dead view and can be bound to another one.
  EXPECT_EQ(track.unbinds, 1);
  EXPECT_EQ(track.GetView(), nullptr);
  FlashView again;
  EXPECT_TRUE(track.Bind(again, "Track"));
  EXPECT_TRUE(again.Call("Track", "Toggle", {FlashBool(true)}).ok);
}

TEST_F(FlashObjectTest, ValueMembersReadAsRoundedIntegersAndStoreNumbers) {
  FlashValueMember rotation(&track, "rotation");
  struct Case {
    Value stored;
    bool ok;
    int32_t read;
  };
  const Case cases[] = {
      {FlashInt(3), true, 3},         {FlashNumber(2.5), true, 3},      {FlashNumber(-2.5), true, -3},
      {FlashNumber(1.49), true, 1},   {FlashNumber(std::nan("")), false, 0},
      {FlashString(u"2"), false, 0},  {Value(), false, 0},
  };
  for (const Case& c : cases) {
    track.SetMember("rotation", c.stored);
    // -99 and the -5 given to GetOr occur nowhere in the table. A refused read must leave out
    // untouched, and GetOr must answer its fallback.
    int32_t out = -99;
    EXPECT_EQ(rotation.Get(&out), c.ok);
    EXPECT_EQ(out, c.ok ? c.read : -99);
    EXPECT_EQ(rotation.GetOr(-5), c.ok ? c.read : -5);
  }
  rotation.Set(2);
  // Values compare by number, so this holds whether 2 was stored as an integer or as a double.
  EXPECT_EQ(track.GetMember("rotation"), FlashNumber(2.0));

  // The member still refers to the track after the unbind, so reads have to fail and writes have
  // to vanish without being stored for later.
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
  // By the time Park runs, the argument has been resolved to a block pointer, or the call was
  // refused and parked stays as it was.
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
  EXPECT_EQ(block.GetMember(FlashObject::kThisPtr), FlashNumber(static_cast<double>(block.GetId())));
  EXPECT_NE(block.GetMember(FlashObject::kThisPtr),
            FlashNumber(static_cast<double>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block)))));

  FlashTestBlock gone;
  ASSERT_TRUE(gone.Bind(view, "GoneBlock"));
  // The handle is read before Unbind, while it still names the block.
  const double goneHandle = static_cast<double>(gone.GetId());
  gone.Unbind();

  // A wrapper the movie made, carrying whatever "thisPtr" the movie chose.
  Value wrapper = view.CreateObject();
  // A copy of the value refers to the same movie object, so the changes made through wrapper below
  // are seen by the calls that pass wrapperRef.
  const Value wrapperRef = wrapper;
  struct Case {
    const char* what;
    Value thisPtr;
    bool parks;
  };
  // The number in "thisPtr" is looked up, never turned into a pointer: it must be the handle of an
  // object that is bound now and of the class Park takes. The garage's handle passes the first
  // condition and fails the second. An undefined entry stands for the member being absent.
  const Case cases[] = {
      {"the block's handle", FlashNumber(static_cast<double>(block.GetId())), true},
      {"the handle as an integer", FlashInt(static_cast<int32_t>(block.GetId())), true},
      {"the block's address",
       FlashNumber(static_cast<double>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&block)))), false},
      {"a made-up number", FlashNumber(123456789.0), false},
      {"the handle of another class", FlashNumber(static_cast<double>(garage.GetId())), false},
      {"the handle of an unbound block", FlashNumber(goneHandle), false},
      {"zero", FlashInt(0), false},
      {"negative", FlashInt(-1), false},
      {"not a number", FlashNumber(std::nan("")), false},
      {"a string", FlashString(u"1"), false},
      {"missing", Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so a block parked by an earlier row cannot hide a refusal or pass for
    // a success.
    garage.parked = nullptr;
    if (c.thisPtr.IsUndefined()) {
      wrapper.DeleteMember(FlashObject::kThisPtr);
    } else {
      wrapper.SetMember(FlashObject::kThisPtr, c.thisPtr);
    }
    const CallResult r = view.Call("Garage", "Park", {wrapperRef});
    EXPECT_EQ(r.ok, c.parks) << r.error;
    EXPECT_EQ(garage.parked, c.parks ? &block : nullptr);
    if (!c.parks) EXPECT_NE(r.error.find("Garage.Park: argument 1"), std::string::npos) << r.error;
  }
  // The bound object itself, and values that are no object of the view's
  // movie (a wrapper of another movie carrying the block's handle).
  EXPECT_TRUE(view.Call("Garage", "Park", {block.GetReference()}).ok);
  EXPECT_EQ(garage.parked, &block);
  FlashView elsewhere;
  Value foreign = elsewhere.CreateObject();
  foreign.SetMember(FlashObject::kThisPtr, FlashNumber(static_cast<double>(block.GetId())));
  // The handle as a bare number is not enough; it has to sit on an object, and that object has to
  // belong to this view's movie.
  for (const Value& v : {FlashNumber(static_cast<double>(block.GetId())), foreign, Value()}) {
    garage.parked = nullptr;
    EXPECT_FALSE(view.Call("Garage", "Park", {v}).ok);
    EXPECT_EQ(garage.parked, nullptr);
  }
}

TEST_F(FlashObjectTest, AttachedObjectsFollowThePathAndAreNotOwned) {
  Value root = view.GetMovie()->GetRoot();
  Value meter = view.CreateObject();
  root.SetMember("rpm", meter);
  auto setRpm = std::make_shared<FlashTestCounter>();
  meter.SetMember("SetRpm", view.GetMovie()->CreateFunction(setRpm));
  // Refers into the handler, which setRpm keeps alive to the end of the test, even after the
  // movie's object is gone.
  const int& calls = setRpm->calls;

  FlashObject attached;
  EXPECT_FALSE(attached.Attach(view, "root.missing"));
  EXPECT_FALSE(attached.Attach(view, "nobody.rpm"));
  ASSERT_TRUE(attached.Attach(view, "root.rpm"));
  // Attaching creates no new object: the id is the handle the movie's object already has.
  EXPECT_EQ(attached.GetId(), meter.GetHandle());
  EXPECT_TRUE(attached.CallScript("SetRpm", {FlashNumber(1.0)}).ok);
  EXPECT_EQ(calls, 1);
  attached.Unbind();
  Value stays;
  EXPECT_TRUE(root.GetMember("rpm", &stays));
  EXPECT_EQ(stays, meter) << "the movie's object stays";

  // By value: the same object, or nothing for a value naming none.
  FlashObject byValue;
  // An integer equal to the object's handle is refused, since only an object value can be
  // attached.
  EXPECT_FALSE(byValue.Attach(view, FlashInt(static_cast<int32_t>(meter.GetHandle()))));
  FlashView elsewhere;
  EXPECT_FALSE(byValue.Attach(view, elsewhere.CreateObject())) << "an object of another movie";
  ASSERT_TRUE(byValue.Attach(view, meter));
  EXPECT_TRUE(byValue.CallScript("SetRpm", {}).ok);
  EXPECT_EQ(calls, 2);
  byValue.Unbind();

  ASSERT_TRUE(attached.Attach(view, "root.rpm"));
  // The movie lets go of its object.
  ASSERT_TRUE(root.DeleteMember("rpm"));
  // The root's member, meter and stays each hold the object, so all three must let go before it
  // disappears. The attached handle does not keep it alive, and its later calls fail instead of
  // reaching a freed object.
  meter = Value();
  stays = Value();
  EXPECT_FALSE(attached.CallScript("SetRpm", {FlashNumber(1.0)}).ok);
  EXPECT_TRUE(attached.GetMember("x").IsUndefined());
  attached.SetMember("x", FlashInt(1));  // nothing, no crash
  EXPECT_EQ(calls, 2);
}

// A constructor of the movie's class: marks the new instance and counts.
class FlashTestConstructor : public PLATFORM::KIT::KitFunctionHandler {
 public:
  void Call(const PLATFORM::KIT::KitCallParams& params) override {
    ++calls;
    // The parameters are const, so the value is copied to call SetMember; the copy still refers to
    // the new instance, which receives the mark.
    PLATFORM::KIT::KitValue self = params.thisValue;
    self.SetMember("isDataProvider", PLATFORM::KIT::KitValue(true));
  }
  int calls = 0;
};

// What the new object held when OnBind ran.
class FlashTestInitProbe : public FlashTestTrack {
 public:
  Value seenAtBind;

 protected:
  // Looks for the constructor's mark before the base class installs the functions. A member that
  // is absent leaves undefined, so the test can tell whether the constructor ran before OnBind.
  void OnBind() override {
    seenAtBind = GetObjectValue().GetMember("isDataProvider", &seenAtBind) ? seenAtBind : Value();
    FlashTestTrack::OnBind();
  }
};

TEST_F(FlashObjectTest, InitMakesAnInstanceOfTheMoviesNamedClassCarryingTheHandlesFunctions) {
  PLATFORM::KIT::KitMovie* movie = view.GetMovie();
  auto constructor = std::make_shared<FlashTestConstructor>();
  Value package = view.CreateObject();
  ASSERT_TRUE(package.SetMember("DataProvider", movie->CreateFunction(constructor)));
  ASSERT_TRUE(movie->GetRoot().SetMember("tromble", package));
  // Counted after the package was added, so later growth could only come from Init.
  const std::size_t rootMembers = movie->GetRoot().GetMemberNames().size();
  struct Case {
    const char* className;
    bool instance;       // made by the class's constructor
    bool namedInstead;   // a plain object carrying the name as "className"
  };
  const Case cases[] = {
      {"tromble.DataProvider", true, false},
      {"", false, false},
      {"tromble.NoSuchClass", false, true},
  };
  // The constructor is shared by all rows, so the expected count is a running total: it becomes 1
  // at the first row and must stay there for the others, and the refused second Init must not
  // raise it.
  int constructed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    FlashTestInitProbe handle;
    ASSERT_TRUE(handle.Init(view, c.className));
    EXPECT_FALSE(handle.Init(view, c.className)) << "bound already";
    if (c.instance) ++constructed;
    EXPECT_EQ(constructor->calls, constructed);
    Value object = handle.GetObjectValue();
    ASSERT_TRUE(object.IsObject());
    EXPECT_EQ(handle.seenAtBind, c.instance ? Value(true) : Value()) << "OnBind runs on the new instance";
    Value className;
    object.GetMember("className", &className);
    EXPECT_EQ(className, c.namedInstead ? Value(c.className) : Value());
    // The handle's functions are on it, and its handle finds the object.
    Value half;
    // Calls from the object's side, without a name in the view: the function installed on the
    // instance leads back to the handle's C++ method.
    EXPECT_TRUE(object.Invoke("Half", &half, {FlashInt(5)}));
    EXPECT_EQ(half, FlashNumber(2.5));
    EXPECT_EQ(view.FindByThisHandle(object), &handle);
    // Held by the handle alone: nothing is added to the movie's root.
    EXPECT_EQ(movie->GetRoot().GetMemberNames().size(), rootMembers);
    EXPECT_EQ(handle.binds, 1);
  }
}

}  // namespace
