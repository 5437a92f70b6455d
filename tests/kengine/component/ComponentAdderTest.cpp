/*
 * Checks that adding a component class at a path does two jobs at once: it registers the class in
 * a factory under kClassName and writes a "@Component" string entry below the path, held by a
 * property list. The first test passes factory, list and owner separately and then creates a
 * component by class name; the second passes one loader-like object that supplies them.
 */
#include "kengine/component/ComponentAdder.h"

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"

namespace {

using namespace KENGINE;

class Visualizer : public GameComponent {
 public:
  static constexpr const char* kClassName = "Visualizer";
  using GameComponent::GameComponent;
};
class Track : public GameComponent {
 public:
  static constexpr const char* kClassName = "Track";
  using GameComponent::GameComponent;
};

class CountingLocker : public KCORE::LoadingLockerBase {
 public:
  void Lock(int, const char*) override {}
  void Unlock(int, const char*) override {}
  // Keeps the line argument, so a test can tell which call in the adder yielded as well as how
  // often.
  void Yield(int line, const char*) override { lines.push_back(line); }
  void YieldNow(int, const char*) override {}
  std::vector<int> lines;
};

class ComponentAdderTest : public enginetest::PoolTest {};

TEST_F(ComponentAdderTest, RegistersOnFirstUseAndWritesTheEntry) {
  GameClient client(nullptr, "Client");
  CountingLocker locker;
  client.SetLoadingLocker(&locker);
  ComponentFactory factory;
  KCORE::PropertyList list(61);
  ComponentAdder adder(&factory, &list, &client);

  adder.Add<Visualizer>("Client.Visualizer");
  auto* creator = factory.Find("Visualizer");
  ASSERT_NE(creator, nullptr);
  adder.Add<Visualizer>("Client.Other.Visualizer");
  EXPECT_EQ(factory.Find("Visualizer"), creator);  // registered once
  adder.Add<Track>("Client.Visualizer");            // the first class written at a path wins
  // Track is registered although its entry was not written: two classes in the factory, and still
  // two paths in the list.
  EXPECT_EQ(factory.Size(), 2u);

  EXPECT_EQ(pool_.GetString("Client.Visualizer.@Component", KCORE::String()), KCORE::String("Visualizer"));
  EXPECT_EQ(pool_.GetString("Client.Other.Visualizer.@Component", KCORE::String()), KCORE::String("Visualizer"));
  EXPECT_EQ(list.Size(), 2u);
  pool_.DispatchChanges();
  KCORE::PropertyBlockBase* entry = pool_.FindBlock("Client.Other.Visualizer.@Component");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetRefCount(), 1u);  // the list's own reference only
  // Three Add calls give three yields, so the one that wrote no new entry yields too.
  EXPECT_EQ(locker.lines, (std::vector<int>{59, 59, 59}));
  adder.YieldLoading();
  EXPECT_EQ(locker.lines.back(), 105);

  // The factory creates the class by name with the component signature.
  GameComponent* made = factory.Create(&client, "Cars.Car0", "Visualizer", "Visualizer");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<Visualizer*>(made), nullptr);
  // Parent "Cars.Car0" and name "Visualizer" join into the path below the client.
  EXPECT_EQ(client.GetComponent("Cars.Car0.Visualizer"), made);
  EXPECT_EQ(factory.Create(&client, "", "X", "Unknown"), nullptr);
  made->Release();
}

// The face of a component loader the adder uses.
struct FakeLoader : KCORE::PropertyList {
  FakeLoader() : KCORE::PropertyList(61) {}
  ComponentFactory& GetComponentFactory() { return factory; }
  // With no owner there is no locker to yield to, and Add must still register and write.
  GameClientServerBase* GetOwner() const { return nullptr; }
  ComponentFactory factory;
};

TEST_F(ComponentAdderTest, TakesOverAReaderPlaceholder) {
  FakeLoader loader;
  KCORE::Property<KCORE::String> reader("Client.Cam.@Component", KCORE::String("Old"));  // placeholder
  ComponentAdder adder(&loader);
  adder.Add<Track>("Client.Cam");
  EXPECT_TRUE(loader.Contains("Client.Cam.@Component"));
  EXPECT_NE(loader.factory.Find("Track"), nullptr);
  // The reader was made before the entry, yet sees the added class in place of its default "Old".
  EXPECT_EQ(reader.Get(), KCORE::String("Track"));
  EXPECT_FALSE(reader.IsPlaceholder());
}

}  // namespace
