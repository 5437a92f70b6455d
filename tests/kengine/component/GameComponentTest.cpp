/*
 * Checks how components publish themselves in the property pool under their owner's name, and how
 * a client or server finds them again by path, pattern or index. Components made with new start
 * with one reference and are destroyed by the last Release, so many tests compare the lookups
 * before and after that call. Other tests cover the update and enable masks that decide whether a
 * hook runs, the ids given to unnamed components, and settings that name another component.
 */
#include "kengine/component/GameComponent.h"

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/DebugSourceRegistry.h"

namespace {

using namespace KENGINE;
using enginetest::CallLog;
using enginetest::RecordingComponent;
using KCORE::PropertyPath;

class GameComponentTest : public enginetest::PoolTest {};

TEST_F(GameComponentTest, PathsEntryAndDebugSource) {
  GameClient client(nullptr, "Client");
  auto* c = new GameComponent(&client, "Cars.Car0", "Control");
  // The full path joins the owner's name, the parent path and the component's own name: Client +
  // Cars.Car0 + Control.
  EXPECT_EQ(c->GetFullPath(), PropertyPath("Client.Cars.Car0.Control"));
  EXPECT_EQ(c->GetParentPath(), PropertyPath("Client.Cars.Car0"));
  // GetPath leaves out the component's own name; GetFullPath is the one that includes it.
  EXPECT_EQ(c->GetPath(), c->GetParentPath());
  EXPECT_TRUE(pool_.Exists("Client.Cars.Car0.Control.@ComponentInstance"));
  EXPECT_EQ(client.GetComponent("Cars.Car0.Control"), c);
  EXPECT_EQ(client.GetComponent("Client.Cars.Car0.Control"), c);  // not prefixed twice
  EXPECT_EQ(client.GetComponent("Cars.Car1.Control"), nullptr);
  KCORE::ScopedDebugSource* source = c->GetDebugSource();
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(source->GetPrefix(), "[Control]");
  EXPECT_EQ(KCORE::DebugSourceRegistry::Get().Find("Client.Cars.Car0.Control"), source);
  EXPECT_EQ(c->GetRefCount(), 1);
  // The count was 1, so this destroys the component. From here on only paths and the separately
  // kept source pointer are used.
  c->Release();
  pool_.DispatchChanges();  // the change queue's reference goes too
  // The entry goes with the component; the registry keeps its source.
  EXPECT_FALSE(pool_.Exists("Client.Cars.Car0.Control.@ComponentInstance"));
  EXPECT_EQ(client.GetComponent("Cars.Car0.Control"), nullptr);
  EXPECT_EQ(KCORE::DebugSourceRegistry::Get().Find("Client.Cars.Car0.Control"), source);
}

// A setting naming another component resolves whether the load rules wrote
// it as a path (as they do) or as text; an empty or unpublished one does not.
TEST_F(GameComponentTest, ASettingResolvesItsComponentWrittenAsPathOrText) {
  GameClient client(nullptr, "Client");
  auto* objects = new GameComponent(&client, "Network", "Objects");
  auto* user = new GameComponent(&client, "Cars.Car0", "Endpoint");
  // This is the full path of user. A setting is a property directly below its component, so each
  // key is appended to it.
  const PropertyPath at("Client.Cars.Car0.Endpoint");
  const struct {
    const char* key;
    // Chooses the type under which the value is stored, PropertyPath or String.
    bool asPath;
    const char* value;
    bool found;
  } cases[] = {
      {"ByPath", true, "Network.Objects", true},  {"ByFullPath", true, "Client.Network.Objects", true},
      {"ByText", false, "Network.Objects", true}, {"EmptyPath", true, "", false},
      {"Elsewhere", true, "Network.Nothing", false},
  };
  for (const auto& c : cases) {
    if (c.asPath) {
      pool_.SetValue(at + PropertyPath(c.key), PropertyPath(c.value));
    } else {
      pool_.SetValue(at + PropertyPath(c.key), KCORE::String(c.value));
    }
    EXPECT_EQ(user->ResolveComponentProperty(c.key), c.found ? objects : nullptr) << c.key;
  }
  EXPECT_EQ(user->ResolveComponentProperty("Missing"), nullptr);
  user->Release();
  objects->Release();
}

TEST_F(GameComponentTest, UnnamedComponentsTakeUniqueIds) {
  GameServer server(nullptr, "Server");
  GameClient client(nullptr, "Client");
  auto* s0 = new GameComponent(&server, "", "");
  auto* s1 = new GameComponent(&server, "Rules", "");
  auto* c0 = new GameComponent(&client, "", "");
  EXPECT_EQ(s0->GetName().ToString(), KCORE::String("[0x00000000]"));
  // The server counts over all its components and not per parent path, so the first unnamed one
  // under Rules gets 1.
  EXPECT_EQ(s1->GetFullPath(), PropertyPath("Server.Rules.[0x00000001]"));
  EXPECT_EQ(c0->GetName().ToString(), KCORE::String("[0x00000000]"));  // a client always answers 0
  // Ids 0 and 1 are taken, so 2 is next. If the value cannot be read, -1 fails the comparison
  // instead of a null pointer being followed.
  EXPECT_EQ(pool_.GetValuePtr<int>("Server.Internal.NextUniqueId") ? *pool_.GetValuePtr<int>("Server.Internal.NextUniqueId") : -1, 2);
  c0->Release();
  s1->Release();
  s0->Release();
}

TEST_F(GameComponentTest, ReferenceCountDestroysAtTheLastRelease) {
  // A local class cannot use an automatic variable of the enclosing function, hence the static. It
  // keeps its value when the test is repeated in one process, hence the reset below.
  static int destroyed;
  destroyed = 0;
  struct Counted : GameComponent {
    using GameComponent::GameComponent;
    ~Counted() override { ++destroyed; }
  };
  auto* c = new Counted(nullptr, "", "Solo");
  // The count goes from 1 to 3 here, back to 1 after two releases, and reaches 0 only at the
  // third.
  c->AddRef();
  c->AddRef();
  c->Release();
  c->Release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(c->GetRefCount(), 1);
  c->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(GameComponentTest, WithoutOwnerMaskChangesTouchNothingElse) {
  // Lives on the stack, so its initial reference must never be released.
  GameComponent c(nullptr, "", "Solo");
  EXPECT_EQ(c.SetUpdateMask(0x18), 0x18);
  c.AddUpdateFlags(0x40);
  c.RemoveUpdateFlags(0x08);
  // 0x18 with 0x40 added is 0x58, and taking out 0x08 leaves 0x50.
  EXPECT_EQ(c.GetUpdateMask(), 0x50);
  EXPECT_EQ(c.GetFullPath(), PropertyPath("Solo"));
  EXPECT_EQ(c.GetOwner(), nullptr);
}

TEST_F(GameComponentTest, SecondComponentOnAPathDoesNotReplaceTheFirst) {
  GameClient client(nullptr, "Client");
  auto* first = new GameComponent(&client, "", "Camera");
  auto* second = new GameComponent(&client, "", "Camera");
  EXPECT_EQ(client.GetComponent("Camera"), first);
  // Once the first is gone, its address is not handed out any more.
  first->Release();
  // The answer is null although second is still alive: a later component on the same path does not
  // move up into the entry.
  EXPECT_EQ(client.GetComponent("Camera"), nullptr);
  second->Release();
  pool_.DispatchChanges();
  EXPECT_FALSE(pool_.Exists("Client.Camera.@ComponentInstance"));
}

TEST_F(GameComponentTest, RunRuleUsesHookMaskAndEitherEnableMask) {
  GameClient client(nullptr, "Client");
  CallLog log;
  auto* c = new RecordingComponent(&client, "", "Worker", &log, HookBits::Update);
  const FrameRecord frame;
  struct Case {
    uint8_t a, b;
    bool runs;
  };
  // The rows fit the rule mask & (a | b). Update is bit 0x08, which 0x7f contains and 0x77 does
  // not, so one enable mask with the bit is enough and two without it are not.
  const Case cases[] = {{0, 0x7f, true}, {0x7f, 0, true}, {0x08, 0, true}, {0, 0, false}, {0x77, 0x77, false}};
  // A client builds its hook lists in BeginFrame, so this comes before the first Update. Once is
  // enough, because changed enable masks take effect without a rebuild.
  client.BeginFrame(frame);
  for (const Case& k : cases) {
    c->SetEnableMaskA(k.a);
    c->SetEnableMaskB(k.b);
    client.Update(frame);
    EXPECT_EQ(log.Take().size(), k.runs ? 1u : 0u) << int(k.a) << " " << int(k.b);
  }
}

TEST_F(GameComponentTest, ClientAndServerComponentsSeeTheirOwner) {
  GameClient client(nullptr, "Client");
  GameServer server(nullptr, "Server");
  auto* cc = new ClientComponent(&client, "", "A");
  auto* sc = new ServerComponent(&server, "", "A");
  // A client component may be created on a server; it works as a component there, but GetClient
  // answers null.
  auto* wrong = new ClientComponent(&server, "", "B");
  EXPECT_EQ(cc->GetClient(), &client);
  EXPECT_EQ(sc->GetServer(), &server);
  EXPECT_EQ(wrong->GetClient(), nullptr);
  EXPECT_EQ(client.GetComponent("A"), cc);
  EXPECT_EQ(server.GetComponent("A"), sc);
  // Server-owned values are flagged and kept for the clients.
  ServerComponent::Local<int> local("Server.A.Score", 7);
  EXPECT_TRUE(local.GetBlock()->HasFlags(KCORE::PropertyFlags::Registered));
  EXPECT_TRUE(server.GetChangeList().Contains("Server.A.Score"));
  ClientComponent::Remote<int> mirror("Client.A.Score", 0);
  EXPECT_FALSE(mirror.GetBlock()->HasFlags(KCORE::PropertyFlags::Registered));
  EXPECT_EQ(client.FindComponentsByPattern("*").Size(), 1u);
  // Patterns are matched against the path without the owner's name, so A finds Server.A. The
  // server holds only A and B, so C* finds nothing.
  EXPECT_EQ(server.FindComponentsByPattern("A").Size(), 1u);
  EXPECT_EQ(server.FindComponentsByPattern("C*").Size(), 0u);
  wrong->Release();
  sc->Release();
  cc->Release();
}

TEST_F(GameComponentTest, ComponentsByIndexHoldNullsForGapsAndOtherClasses) {
  GameClient client(nullptr, "Client");
  // Adds nothing to its base and exists so that Car3, a plain GameComponent, is of another class.
  struct Car : ClientComponent {
    using ClientComponent::ClientComponent;
  };
  auto* car0 = new Car(&client, "Cars", "Car0");
  auto* car2 = new Car(&client, "Cars", "Car2");
  auto* notCar = new GameComponent(&client, "Cars", "Car3");
  auto* part = new GameComponent(&client, "Cars.Car0", "Status");
  KCORE::Array<Car*> cars;
  client.FindComponentsUnder<Car>("Cars.Car#", cars);
  // The list runs up to the highest index found, so Car3 makes it four long even though its own
  // slot is null for not being a Car. Slot 1 is null because there is no Car1.
  ASSERT_EQ(cars.Size(), 4u);
  EXPECT_EQ(cars[0], car0);
  EXPECT_EQ(cars[1], nullptr);
  EXPECT_EQ(cars[2], car2);
  EXPECT_EQ(cars[3], nullptr);
  // The owner's name may be given too, and levels may follow the '#'. Only Car0 has a Status, so
  // the list ends after index 0.
  const ComponentList parts = client.FindComponentsByIndex("Client.Cars.Car#.Status");
  ASSERT_EQ(parts.Size(), 1u);
  EXPECT_EQ(parts[0], part);
  // Without a '#' there is no index to collect by, and the result is empty.
  EXPECT_EQ(client.FindComponentsByIndex("Cars.Car").Size(), 0u);
  for (GameComponent* c : {static_cast<GameComponent*>(car0), static_cast<GameComponent*>(car2), notCar, part}) c->Release();
}

}  // namespace
