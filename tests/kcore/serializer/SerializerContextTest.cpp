#include "kcore/serializer/SerializerContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kcore/serializer/SerializerTestUtil.h"
#include "support/FatalCapture.h"

namespace {

using namespace KCORE;
using namespace serializer_test;
namespace PS = KCORE::PropertySerializers;
using kcore_test::FatalCapture;

// A writer pool with its writing context and a reader pool with its reading
// context, joined in memory.
class SerializerContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PropertyPool::MakeCurrent(&writerPool_);
    out_ = std::make_unique<SerializerContextOut<Out>>();
    out_->SetStream(&outStream_);
    PropertyPool::MakeCurrent(&readerPool_);
    in_ = std::make_unique<SerializerContextIn<In>>();
    in_->SetStream(&inStream_);
    PropertyPool::MakeCurrent(&writerPool_);
  }
  void TearDown() override {
    PropertyPool::MakeCurrent(&readerPool_);
    in_.reset();
    PropertyPool::MakeCurrent(&writerPool_);
    out_.reset();
    PropertyPool::MakeCurrent(nullptr);
    EXPECT_EQ(FatalCapture::messages(), std::vector<std::string>());
  }

  template <class T>
  PropertyBlock<T>* Define(const char* path, const T& value) {
    PropertyBlock<T>* block = writerPool_.Create<T>(PropertyPath(path), value);
    owned_.PushBack(block);
    return block;
  }
  void Register(PropertyBlockBase* block) { EXPECT_TRUE(out_->AddProperty(block, defaultOut_)); }
  // Moves what the writer wrote to the reader and receives it.
  bool Transfer() {
    if (outStream_.GetMessageBits() > 0) Deliver(outStream_, inStream_);
    PropertyPool::MakeCurrent(&readerPool_);
    const bool ok = in_->Receive();
    PropertyPool::MakeCurrent(&writerPool_);
    return ok;
  }
  template <class T>
  const T* Received(const char* path) {
    return readerPool_.GetValuePtr<T>(PropertyPath(path));
  }
  void ReleaseOwned() {
    for (std::size_t i = 0; i < owned_.Size(); ++i) owned_[i]->Release();
    owned_.Clear();
  }
  ~SerializerContextTest() override { ReleaseOwned(); }

  PropertyPool writerPool_{"writer"};
  PropertyPool readerPool_{"reader"};
  Out outStream_{0};
  In inStream_;
  std::unique_ptr<SerializerContextOut<Out>> out_;
  std::unique_ptr<SerializerContextIn<In>> in_;
  PS::Default<Out> defaultOut_;
  Array<PropertyBlockBase*> owned_;
  // Last, so the previous handler is back before the pools go.
  FatalCapture fatals_;
};

// The first message after registering two properties of one table: command
// 0, command 1 into group 0, command 3, then values for both.
TEST_F(SerializerContextTest, FirstSendAllAnnouncesAndSends) {
  Register(Define<int>("Game.Speed", 7));
  Register(Define<bool>("Game.Fast", true));
  out_->SendAll();
  const std::string bits = BitText(outStream_);
  // Code 0, type 2: the 8 bits end on a byte boundary, so no padding.
  const std::string command0 = "1" "00" "00010" + TextBits("Game.Speed");
  EXPECT_EQ(bits.substr(0, command0.size()), command0);
  const std::size_t command1 = bits.find(TextBits("Fast"));
  ASSERT_NE(command1, std::string::npos);
  EXPECT_EQ(bits.substr(command1 - 16, 16), std::string(16, '0'));  // group 0

  ASSERT_TRUE(Transfer());
  ASSERT_TRUE(Received<int>("Game.Speed"));
  EXPECT_EQ(*Received<int>("Game.Speed"), 7);
  EXPECT_EQ(*Received<bool>("Game.Fast"), true);
  EXPECT_EQ(in_->GetGroupCount(), 1u);
  EXPECT_EQ(in_->GetGroup(0).entries.Size(), 2u);
  // Received blocks are created as readers ask: placeholders.
  EXPECT_TRUE(readerPool_.FindBlock(PropertyPath("Game.Speed"))->IsPlaceholder());
}

TEST_F(SerializerContextTest, NothingToSayWritesNothing) {
  Register(Define<int>("A.x", 1));
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  out_->SendChanged();
  EXPECT_EQ(outStream_.GetMessageBits(), 0u);
}

// Changes, withdrawals and group removal move in step on both sides.
TEST_F(SerializerContextTest, ChangesWithdrawalsAndGroups) {
  auto* ax = Define<int>("A.x", 1);
  auto* ay = Define<float>("A.y", 2.0f);
  auto* bz = Define<String>("B.z", String("one"));
  Register(ax);
  Register(ay);
  Register(bz);
  EXPECT_FALSE(out_->AddProperty(ax, defaultOut_));  // once only
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(out_->GetGroupCount(), 2u);
  EXPECT_EQ(in_->GetGroupCount(), 2u);

  ay->SetValue(3.5f);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<float>("A.y"), 3.5f);
  EXPECT_EQ(*Received<String>("B.z"), "one");

  // Group 0 goes away on both sides; B becomes group 0.
  out_->RemoveProperty(ax);
  out_->RemoveProperty(ay);
  bz->SetValue(String("two"));
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(in_->GetGroupCount(), 1u);
  EXPECT_EQ(*Received<String>("B.z"), "two");
  EXPECT_FALSE(readerPool_.FindBlock(PropertyPath("A.x"))->HasFlags(PropertyFlags::SerializerRegistered));

  // A new group after the removal is coded with the rebuilt weights.
  auto* cw = Define<unsigned int>("C.w", 9u);
  Register(cw);
  bz->SetValue(String("three"));
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<unsigned int>("C.w"), 9u);
  EXPECT_EQ(*Received<String>("B.z"), "three");
  EXPECT_EQ(in_->GetGroupCount(), 2u);
}

// Delta and difference kinds keep their state per property across messages;
// two queued messages are applied in one call.
TEST_F(SerializerContextTest, StatefulKindsAndQueuedMessages) {
  auto* counter = Define<int>("Car.Gear", 1);
  auto* keys = writerPool_.CreateArray<int>(PropertyPath("Car.Keys"), Array<int>{1, 2, 3});
  owned_.PushBack(keys);
  PS::DeltaCompressedIntRange<Out> delta(-100, 100);
  PS::ArrayDiff<Out> diff(32);
  EXPECT_TRUE(out_->AddProperty(counter, delta));
  EXPECT_TRUE(out_->AddProperty(keys, diff));
  out_->SendAll();
  Deliver(outStream_, inStream_);
  for (int i = 0; i < 5; ++i) {
    counter->SetValue(i * 3 - 5);
    Array<int> k = keys->GetValue();
    k.Insert(1, i);
    keys->SetValue(k);
    out_->SendChanged();
    Deliver(outStream_, inStream_);
  }
  EXPECT_EQ(inStream_.GetQueuedCount(), 5u);
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<int>("Car.Gear"), 7);
  const auto* got = static_cast<PropertyArrayBlock<int>*>(readerPool_.FindBlock(PropertyPath("Car.Keys")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetValue(), keys->GetValue());
}

// A value whose serialiser writes nothing for its type is received as
// unchanged; the entries after it keep their places.
TEST_F(SerializerContextTest, ValueWithoutBitsIsUnchanged) {
  auto* a = Define<int>("T.a", 1);
  auto* b = Define<int>("T.b", 2);
  PS::FloatRange<Out> floats(0, 1, 8);
  EXPECT_TRUE(out_->AddProperty(a, floats));
  Register(b);
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<int>("T.a"), 0);
  EXPECT_EQ(*Received<int>("T.b"), 2);
  a->SetValue(5);
  b->SetValue(6);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<int>("T.a"), 0);
  EXPECT_EQ(*Received<int>("T.b"), 6);
}

// The rewrite replaces whole path parts, first occurrence only.
TEST_F(SerializerContextTest, PathRewrite) {
  EXPECT_EQ(SerializerContextDetail::RewritePath(String("Net.Client3.Settings.Gravity"), String("Net.Client3"),
                                                 String("CONNECTION")),
            "CONNECTION.Settings.Gravity");
  EXPECT_EQ(SerializerContextDetail::RewritePath(String("Net.Client30.X"), String("Net.Client3"), String("C")),
            "Net.Client30.X");
  EXPECT_EQ(SerializerContextDetail::RewritePath(String("A.B.A.B"), String("A.B"), String("C")), "C.A.B");
  EXPECT_EQ(SerializerContextDetail::RewritePath(String("Other.Path"), String("Net"), String("C")), "Other.Path");

  out_->SetPathRewrite("Net.Client3", "CONNECTION");
  in_->SetPathRewrite("Net.Server", "CONNECTION");
  Register(Define<float>("Net.Client3.Settings.Gravity", 9.81f));
  Register(Define<float>("Other.Value", 1.0f));
  out_->SendAll();
  EXPECT_NE(BitText(outStream_).find(TextBits("CONNECTION.Settings.Gravity")), std::string::npos);
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<float>("Net.Server.Settings.Gravity"), 9.81f);
  EXPECT_EQ(*Received<float>("Other.Value"), 1.0f);
}

// Group weights from a configuration table: whole-text regular expressions.
TEST_F(SerializerContextTest, GroupWeightsFromConfiguration) {
  EXPECT_EQ(out_->GetGroupWeight(PropertyPath("Game.Cars.Car0")), 1u);
  auto* paths = writerPool_.CreateArray<String>(PropertyPath("Config.Paths"),
                                                Array<String>{String(".*Cars.*"), String(".*")});
  auto* frequencies = writerPool_.CreateArray<unsigned int>(PropertyPath("Config.Frequencies"),
                                                            Array<unsigned int>{40, 1});
  owned_.PushBack(paths);
  owned_.PushBack(frequencies);
  out_->SetConfigurationTable(PropertyPath("Config"));
  EXPECT_EQ(out_->GetGroupWeight(PropertyPath("Game.Cars.Car0")), 40u);
  EXPECT_EQ(out_->GetGroupWeight(PropertyPath("Game.Hud")), 1u);
  paths->GetValue()[0] = String("Cars");
  EXPECT_EQ(out_->GetGroupWeight(PropertyPath("Game.Cars")), 1u);
  paths->GetValue()[0] = String("([");  // does not compile: matches nothing
  EXPECT_EQ(out_->GetGroupWeight(PropertyPath("Game.Cars")), 1u);
  paths->GetValue()[0] = String(".*Cars.*");
  auto* terminator = writerPool_.Create<unsigned int>(PropertyPath("Config.Terminator"), 3u);
  owned_.PushBack(terminator);
  EXPECT_EQ(out_->GetTerminatorWeight(), 3u);

  // Weighted groups still decode on the other side.
  Register(Define<int>("Game.Cars.Car0.Speed", 1));
  Register(Define<int>("Game.Hud.Score", 2));
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(in_->GetGroup(0).weight, 40u);
  EXPECT_EQ(in_->GetTerminatorWeight(), 3u);
  EXPECT_EQ(*Received<int>("Game.Hud.Score"), 2);
}

// Patterns of every length up to a dozen characters read as written.
TEST_F(SerializerContextTest, GroupWeightPatternsOfEveryLength) {
  auto* paths = writerPool_.CreateArray<String>(PropertyPath("Config.Paths"), Array<String>{String(), String(".*")});
  auto* frequencies =
      writerPool_.CreateArray<unsigned int>(PropertyPath("Config.Frequencies"), Array<unsigned int>{40, 7});
  owned_.PushBack(paths);
  owned_.PushBack(frequencies);
  out_->SetConfigurationTable(PropertyPath("Config"));
  struct Case {
    const char* pattern;
    const char* path;
    uint32_t weight;
  };
  const Case cases[] = {
      {"Cars", "Game.Cars.Car0", 7},            // no whole match: the catch-all's weight
      {".", "A", 40},
      {"A.", "AB", 40},
      {"A.C", "ABC", 40},
      {"Game", "Game", 40},
      {"G.m.X", "Gam.X", 40},
      {"G.*e.X", "Game.X", 40},
      {".*Cars", "Game.Cars", 40},
      {".*Cars.*", "Game.Cars.Car0", 40},
      {"Game\\.Cars.*", "Game.Cars.Car0", 40},
      {"Game\\.Cars\\..", "Game.Cars.X", 40},
      {"[a-z]+\\.[A-Z]+", "game.CARS", 40},
      {"(Game|Menu)\\.Hud", "Menu.Hud", 40},
      {"(Game|Menu)\\.Hud", "Other.Hud", 7},
      {"Game\\.Cars", "Game.Cars.Car0", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
    paths->GetValue()[0] = String(c.pattern);
    EXPECT_EQ(out_->GetGroupWeight(PropertyPath(c.path)), c.weight);
  }
}

// A detached property's values are read and dropped; its neighbours go on.
TEST_F(SerializerContextTest, DetachKeepsTheStreamInStep) {
  auto* a = Define<String>("T.a", String("first"));
  auto* b = Define<int>("T.b", 1);
  Register(a);
  Register(b);
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  PropertyBlockBase* received = readerPool_.FindBlock(PropertyPath("T.a"));
  PropertyPool::MakeCurrent(&readerPool_);
  in_->Detach(received);
  PropertyPool::MakeCurrent(&writerPool_);
  a->SetValue(String("second"));
  b->SetValue(2);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<String>("T.a"), "first");
  EXPECT_EQ(*Received<int>("T.b"), 2);
}

// When the reader's table of a group is gone, a property announced into the
// group becomes a placeholder whose values are read and dropped; the other
// entries of the group keep working.
TEST_F(SerializerContextTest, AnnouncementIntoADetachedGroupMakesAPlaceholder) {
  auto* a = Define<int>("T.a", 1);
  Register(a);
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  PropertyPool::MakeCurrent(&readerPool_);
  in_->Detach(readerPool_.FindBlock(PropertyPath("T")));
  EXPECT_EQ(in_->GetGroup(0).table, nullptr);
  PropertyPool::MakeCurrent(&writerPool_);
  auto* b = Define<String>("T.b", String("late"));
  Register(b);
  a->SetValue(2);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(in_->GetGroup(0).entries.Size(), 2u);
  EXPECT_EQ(in_->GetGroup(0).entries[1]->block, nullptr);
  EXPECT_EQ(Received<String>("T.b"), nullptr);
  EXPECT_EQ(*Received<int>("T.a"), 2);
  b->SetValue(String("later"));
  a->SetValue(3);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(*Received<int>("T.a"), 3);
}

// Received values do not raise the change bit of the reader's own writing
// context, so they are not sent back.
TEST_F(SerializerContextTest, ReceivedValuesAreNotEchoed) {
  PropertyPool::MakeCurrent(&readerPool_);
  SerializerContextOut<Out> echo;
  in_->AddChangeMask(echo.GetChangeBit());
  PropertyPool::MakeCurrent(&writerPool_);
  auto* a = Define<int>("T.a", 1);
  Register(a);
  out_->SendAll();
  ASSERT_TRUE(Transfer());
  a->SetValue(4);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  const PropertyBlockBase* got = readerPool_.FindBlock(PropertyPath("T.a"));
  EXPECT_TRUE(got->HasFlags(PropertyFlags::Changed));
  EXPECT_FALSE(got->HasFlags(echo.GetChangeBit()));
  PropertyPool::MakeCurrent(&readerPool_);
}

// A call of a FUNCTION property reaches the bound handler on the other side.
TEST_F(SerializerContextTest, FunctionCallsReachTheHandler) {
  PropertyBlockFunction* fn = writerPool_.CreateFunction(PropertyPath("Game.Reset"));
  owned_.PushBack(fn);
  fn->GetValue().argumentTypes[0] = PROPERTY_INT;
  std::unique_ptr<PS::FunctionSerializer<Out>> fs(PS::FunctionSerializer<Out>::MakeDefault());
  EXPECT_TRUE(out_->AddProperty(fn, *fs));
  out_->SendAll();  // announces; FUNCTION values are not sent by SendAll
  ASSERT_TRUE(Transfer());

  struct Handler {
    int calls = 0;
    int last = 0;
    void OnCall(const PropertyFunctionValue& call) {
      ++calls;
      last = call.GetInt(0);
    }
  } handler;
  PropertyPool::MakeCurrent(&readerPool_);
  PropertyFunctionHandle handle;
  ASSERT_TRUE(handle.Bind(PropertyPath("Game.Reset"), PropertyDelegate::Make<Handler, &Handler::OnCall>(&handler)));
  EXPECT_EQ(handle.GetBlock()->GetValue().argumentTypes[0], PROPERTY_INT);
  PropertyPool::MakeCurrent(&writerPool_);
  fn->GetValue().arguments[0] = 42;
  fn->MarkChanged();
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.last, 42);
  PropertyPool::MakeCurrent(&readerPool_);
  handle.Release();
  PropertyPool::MakeCurrent(&writerPool_);
}

// Announcing a function in a message of changes calls nothing on the other
// side; a property the reader named before it was defined (a placeholder)
// takes the value and stays a placeholder, for a definition to take over,
// unless the reading context is told that a value defines its block.
TEST_F(SerializerContextTest, AnnouncedFunctionsCallNothingAndPlaceholdersTakeValues) {
  struct Handler {
    int calls = 0;
    void OnCall(const PropertyFunctionValue&) { ++calls; }
  } handler;
  PropertyPool::MakeCurrent(&readerPool_);
  PropertyFunctionHandle handle;
  ASSERT_TRUE(handle.Bind(PropertyPath("Game.Start"), PropertyDelegate::Make<Handler, &Handler::OnCall>(&handler)));
  PropertyBlock<int>* waiting =
      readerPool_.Create<int>(PropertyPath("Game.Count"), 0, nullptr, PropertyFlags::Placeholder);
  ASSERT_TRUE(waiting->IsPlaceholder());
  PropertyPool::MakeCurrent(&writerPool_);
  PropertyBlockFunction* fn = writerPool_.CreateFunction(PropertyPath("Game.Start"));
  owned_.PushBack(fn);
  std::unique_ptr<PS::FunctionSerializer<Out>> fs(PS::FunctionSerializer<Out>::MakeDefault());
  EXPECT_TRUE(out_->AddProperty(fn, *fs));
  PropertyBlock<int>* count = Define<int>("Game.Count", 4);
  Register(count);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_EQ(handler.calls, 0);
  EXPECT_TRUE(waiting->IsPlaceholder());
  EXPECT_EQ(waiting->GetValue(), 4);

  in_->SetValueClearsFlags(PropertyFlags::Placeholder);
  out_->SendChanged();  // nothing changed: no value, the placeholder stays
  ASSERT_TRUE(Transfer());
  EXPECT_TRUE(waiting->IsPlaceholder());
  count->SetValue(5);
  out_->SendChanged();
  ASSERT_TRUE(Transfer());
  EXPECT_FALSE(waiting->IsPlaceholder());
  EXPECT_EQ(waiting->GetValue(), 5);
  EXPECT_EQ(handler.calls, 0);
  PropertyPool::MakeCurrent(&readerPool_);
  waiting->Release();
  handle.Release();
  PropertyPool::MakeCurrent(&writerPool_);
}

// Messages that break the format are refused with a reason, and nothing
// outside the lists is touched.
TEST_F(SerializerContextTest, HostileMessagesAreRefused) {
  auto add0 = [](uint32_t type, const char* path, const std::string& tail) {
    std::string bits = std::string("1") + "00";
    for (int i = 4; i >= 0; --i) bits += ((type >> i) & 1) ? '1' : '0';
    bits += "000" + TextBits(path) + std::string(31, '0') + "0" + "00000001" + tail;
    return bits;
  };
  std::string thirteen = "A";
  for (int i = 0; i < 12; ++i) thirteen += ".A";
  {
    PropertyPool::MakeCurrent(&readerPool_);
    PropertyBlock<int>* clash = readerPool_.Create<int>(PropertyPath("Clash.Value"), 1);
    clash->Release();
    PropertyBlock<int>* leaf = readerPool_.Create<int>(PropertyPath("Leaf"), 1);
    leaf->Release();
    PropertyPool::MakeCurrent(&writerPool_);
  }
  struct Case {
    const char* name;
    std::string bits;
  };
  const Case cases[] = {
      {"removal of an unknown entry", "1" "10" + std::string(32, '0')},
      {"type code 0", add0(0, "X.y", TextBits("Default"))},
      {"type code TABLE", add0(17, "X.y", TextBits("Default"))},
      {"type code 25", add0(25, "X.y", TextBits("Default"))},
      {"unknown serialiser", add0(2, "X.y", TextBits("Nope"))},
      {"path of 13 parts", add0(2, thirteen.c_str(), TextBits("Default"))},
      {"path clashing with another type", add0(7, "Clash.Value", TextBits("Default"))},
      {"path through a value", add0(2, "Leaf.Child", TextBits("Default"))},
      {"group index out of range", "1" "01" "00010" "0000" + std::string(16, '1') + TextBits("y") +
                                       std::string(32, '0') + TextBits("Default")},
      {"terminator weight 0", "1" "11" + std::string(32, '0')},
      {"cut inside a command", "1" "00" "00010"},
      {"cut inside the groups", "01"},
  };
  for (const Case& c : cases) {
    PutBits(outStream_, c.bits);
    EXPECT_FALSE(Transfer()) << c.name;
    EXPECT_NE(in_->GetLastError(), "") << c.name;
    inStream_.DropCurrentMessage();
    EXPECT_EQ(in_->GetGroupCount(), 0u) << c.name;
  }
  EXPECT_EQ(*Received<int>("Clash.Value"), 1);
}

}  // namespace
