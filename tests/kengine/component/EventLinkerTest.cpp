/*
 * Checks that events of components and game states get joined to handlers by path during a
 * component load, and that static choices are switched for the length of that load. Links and
 * choice records are queued on the loader, resolved together at the end of creation, before any
 * Init, and undone on release. A queued link names its ends by path, so they need not exist yet.
 * Further tests cover link equality, the waiting for busy resource handlers and the loader's own
 * face as a resource.
 */
#include "kengine/component/EventLinker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/debug/Fatal.h"
#include "kcore/resource/Resource.h"
#include "kcore/resource/ResourceManager.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameEngineState.h"

namespace {

using namespace KENGINE;
using Lines = std::vector<std::string>;

// Handlers report here because the loader creates their objects, leaving the test no way to hand
// them a log. Null outside a test, which makes Hear do nothing.
Lines* gHeard = nullptr;

void Hear(const std::string& line) {
  if (gHeard) gHeard->push_back(line);
}

// Fires onPing from its Init, so a link made after Init would miss it.
class Emitter : public GameComponent {
 public:
  static constexpr const char* kClassName = "Emitter";
  using GameComponent::GameComponent;
  void Init() override {
    GameComponent::Init();
    onPing.Fire();
  }
  Event onPing;
  Event onArgs;
};

class Hearer : public GameComponent {
 public:
  static constexpr const char* kClassName = "Hearer";
  using GameComponent::GameComponent;
  void OnPing() { Hear("ping " + std::string(GetName().ToString().c_str())); }
  void OnPong() { Hear("pong " + std::string(GetName().ToString().c_str())); }
  // Takes a value and a reference to check that both reach the handler: Fire(7, "x") on a link to
  // H1 gives "H1 7x".
  void OnArgs(int a, const std::string& b) {
    Hear(std::string(GetName().ToString().c_str()) + " " + std::to_string(a) + b);
  }
  // Gives this class an event of its own, so a link can expect a Hearer as its source and be
  // pointed at something else.
  Event onHeard;
};

// Has a handler of the same name as Hearer but no relation to it. A link must tell the two apart
// by class, not by finding a component at the path.
class Stranger : public GameComponent {
 public:
  static constexpr const char* kClassName = "Stranger";
  using GameComponent::GameComponent;
  void OnPing() { Hear("stranger"); }
};

// A handler in the second base of a component.
struct Listening {
  virtual ~Listening() = default;
  // Read by the handler through its own this pointer, so a call that passed the address of the
  // GameComponent part unadjusted would not yield "mixin".
  std::string tag = "mixin";
  void OnMixin() { Hear(tag); }
};
class Mixed : public GameComponent, public Listening {
 public:
  static constexpr const char* kClassName = "Mixed";
  using GameComponent::GameComponent;
};

// A game state owning an event and a handler.
class PauseState : public GameEngineState {
 public:
  const char* GetTypeName() const override { return "PauseState"; }
  void OnPing() { Hear("state " + std::string(GetName().c_str())); }
  Event onPause;
};

using PingLinker = EventLinker<Emitter>;

// Works on the client's own loader, not a separate one, so that shutting the client down also
// releases what the tests loaded.
class EventLinkerTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    gHeard = &heard;
  }
  void TearDown() override {
    // Components and links go while the pool is still current and the heard lines still exist.
    client.Shutdown();
    gHeard = nullptr;
    PoolTest::TearDown();
  }
  template <class T>
  void Add(const char* path) {
    ComponentAdder(&loader.GetComponentFactory(), &loader, &client).Add<T>(path);
  }
  // Stops at the first state after Creating, when links and choices have been handled but no Init
  // has run. Tests use it to look between those two stages.
  void CreateAll() {
    while (loader.GetState() == ComponentLoader::Creating) ASSERT_TRUE(loader.Step());
  }
  // Runs to the end of initialisation, or to the end of whatever part is left. It must not be used
  // while a resource handler stays busy, since Step keeps returning true then.
  void LoadAll() {
    while (loader.Step()) {
    }
  }
  template <class T>
  T* Get(const char* path) {
    // Null both for an empty path and for a component of another class.
    return dynamic_cast<T*>(client.GetComponent(path));
  }

  Lines heard;
  GameClient client{nullptr, "Client"};
  // Declared after client, because members are initialised in order and the reference is taken
  // from it.
  ComponentLoader& loader = client.GetComponentLoader();
};

TEST_F(EventLinkerTest, LinksConnectAfterCreationInQueueOrderBeforeAnyInit) {
  // Puts the emitter first, so its Init fires before the hearers have had theirs. Links made one
  // component at a time during Init would fail here.
  const char* initOrder[] = {"Emitter", nullptr};
  client.SetInitOrderPatterns(initOrder);
  Add<Hearer>("Client.H1");
  Add<Hearer>("Client.H2");
  Add<Emitter>("Client.Emitter");
  Add<Mixed>("Client.M");
  // To queues one link and returns the builder, so several targets can share a source and event.
  // H2 is queued before H1 although H1 was added first, which shows that listeners follow queue
  // order and not creation order.
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing)
      .To<Hearer>(&Hearer::OnPing, "H2")
      .To<Hearer>(&Hearer::OnPing, "Client.H1")  // a full path is not prefixed twice
      .To<Mixed>(&Listening::OnMixin, "M");
  EventLinker<Emitter, int, const std::string&>::Queue(&loader, "Emitter", &Emitter::onArgs)
      .To<Hearer>(&Hearer::OnArgs, "H1");
  // Three links on onPing and one on onArgs, though the two builders have different argument
  // types.
  ASSERT_EQ(loader.GetPendingLinks().Size(), 4u);

  loader.Start(&client, "Client");
  CreateAll();
  EXPECT_TRUE(loader.GetPendingLinks().IsEmpty());
  // The loader keeps connected links, because it has to take their listeners out again on release.
  EXPECT_EQ(loader.GetConnectedLinks().Size(), 4u);
  EXPECT_TRUE(heard.empty());
  LoadAll();
  // The emitter is initialised first and its handlers are in place already.
  EXPECT_EQ(heard, (Lines{"ping H2", "ping H1", "mixin"}));
  heard.clear();

  Emitter* emitter = Get<Emitter>("Emitter");
  ASSERT_NE(emitter, nullptr);
  emitter->onArgs.Fire(7, std::string("x"));
  EXPECT_EQ(heard, (Lines{"H1 7x"}));
}

TEST_F(EventLinkerTest, RemovalTakesOutOnlyTheFirstEqualPendingLink) {
  Add<Hearer>("Client.H");
  Add<Emitter>("Client.Emitter");
  // The same link twice gives two listeners; the removal of one leaves one.
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H").To<Hearer>(&Hearer::OnPing, "H");
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPong, "H");
  // The queue holds OnPing, OnPing, OnPong at this point. One OnPing goes, and the calls below
  // match nothing, which leaves the two links expected at the end.
  PingLinker::Removal(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H");
  // Differing only by the handler, the target path, the event or the class
  // of the link: nothing is removed.
  PingLinker::Removal(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "Other");
  PingLinker::Removal(&loader, "Emitter", &Emitter::onArgs).To<Hearer>(&Hearer::OnPing, "H");
  PingLinker::Removal(&loader, "Emitter", &Emitter::onPing).To<Stranger>(&Stranger::OnPing, "H");
  // A builder with neither loader makes nothing.
  PingLinker(nullptr, nullptr, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H");
  EXPECT_EQ(loader.GetPendingLinks().Size(), 2u);

  loader.Start(&client, "Client");
  LoadAll();
  // One ping, not two, and the pong link was not touched.
  EXPECT_EQ(heard, (Lines{"ping H", "pong H"}));

  // Removal sees pending links only: a connected one stays.
  PingLinker::Removal(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPong, "H");
  EXPECT_EQ(loader.GetConnectedLinks().Size(), 2u);
}

TEST_F(EventLinkerTest, MissingOrWrongClassEndsStayInert) {
  Add<Emitter>("Client.Emitter");
  Add<Hearer>("Client.H");
  Add<Stranger>("Client.S");
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing)
      .To<Hearer>(&Hearer::OnPing, "Nobody")   // names nothing
      .To<Hearer>(&Hearer::OnPing, "S");       // a Stranger, not a Hearer
  // The path finds an Emitter while the link expects a Hearer, so here the source end fails and
  // the target is fine.
  EventLinker<Hearer>::Queue(&loader, "Emitter", &Hearer::onHeard)
      .To<Hearer>(&Hearer::OnPing, "H");       // the source is not a Hearer
  loader.Start(&client, "Client");
  LoadAll();
  EXPECT_TRUE(heard.empty());
  Emitter* emitter = Get<Emitter>("Emitter");
  ASSERT_NE(emitter, nullptr);
  // Both onPing links found their source but no usable target; half a link must not leave a
  // listener behind.
  EXPECT_EQ(emitter->onPing.listeners.Size(), 0u);
  // Failed links move to the connected list too, so its size tells how many were handled, not how
  // many work.
  ASSERT_EQ(loader.GetConnectedLinks().Size(), 3u);
  // Linked links have given up their paths.
  auto* first = static_cast<EVENTLINKER_INTERNAL::InternalEventLinker0<Emitter, Hearer>*>(
      loader.GetConnectedLinks()[0].get());
  EXPECT_TRUE(first->GetSourcePath().IsEmpty());
  EXPECT_TRUE(first->GetTargetPath().IsEmpty());
  // Keeping the source pointer does no harm as long as the link is not connected: release then has
  // no listener to remove from it.
  EXPECT_EQ(first->GetSource(), emitter);  // found, kept, never used
  EXPECT_FALSE(first->IsConnected());
  loader.Release(true);  // destroying them touches no event
}

TEST_F(EventLinkerTest, ReleaseDisconnectsBeforeTheComponentsGo) {
  Add<Emitter>("Client.Emitter");
  Add<Hearer>("Client.H");
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H");
  loader.Start(&client, "Client");
  LoadAll();
  Emitter* emitter = Get<Emitter>("Emitter");
  ASSERT_NE(emitter, nullptr);
  emitter->AddRef();  // outlives the load
  EXPECT_EQ(emitter->onPing.listeners.Size(), 1u);

  // A copy of a link held elsewhere does not keep its listener alive.
  EventLinkHolder kept = loader.GetConnectedLinks()[0];
  loader.Release(true);
  EXPECT_EQ(client.GetComponent("H"), nullptr);
  EXPECT_EQ(emitter->onPing.listeners.Size(), 0u);
  heard.clear();
  emitter->onPing.Fire();  // the hearer is gone: nothing is called
  EXPECT_TRUE(heard.empty());
  // The link is destroyed while the emitter still lives, with its listener already gone.
  kept.reset();
  emitter->Release();

  // Links of a load released before its link step are destroyed unlinked.
  Add<Emitter>("Client.Emitter2");
  PingLinker::Queue(&loader, "Emitter2", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H");
  loader.Start(&client, "Client");
  // Creates Emitter2 but does not reach the end of creation, so the link is still pending when the
  // release comes.
  ASSERT_TRUE(loader.Step());
  loader.Release(false);
  // Pending links are dropped at once, even by a partial release; the step below finishes the
  // rest.
  EXPECT_TRUE(loader.GetPendingLinks().IsEmpty());
  EXPECT_FALSE(loader.Step());
}

// Either end of a link may be a game state. The path names a state, then a state in its sub
// machine, as in "IngameState.PauseMenu", and is given without the client's name in front.
TEST_F(EventLinkerTest, GameStatesAreFoundThroughTheStateMachine) {
  client.GetStateFactory().Register<PauseState>("PauseState");
  KCORE::StateMachine& machine = client.GetStateMachine();
  KCORE::StateBase* ingame = machine.CreateSubMachineState("IngameState", nullptr);
  ASSERT_NE(ingame, nullptr);
  // Creates the inner state in the first sub machine of IngameState, which is what the second part
  // of the path refers to.
  auto* pause = dynamic_cast<PauseState*>(ingame->GetSubMachine(0)->CreateState("PauseMenu", "PauseState"));
  auto* top = dynamic_cast<PauseState*>(machine.CreateState("Top", "PauseState"));
  ASSERT_NE(pause, nullptr);
  ASSERT_NE(top, nullptr);
  Add<Hearer>("Client.H");
  Add<Emitter>("Client.Emitter");
  EventLinker<PauseState>::Queue(&loader, "IngameState.PauseMenu", &PauseState::onPause)
      .To<Hearer>(&Hearer::OnPing, "H")
      .To<PauseState>(&PauseState::OnPing, "Top");
  // "IngameState" is a plain engine state, not a PauseState.
  EventLinker<PauseState>::Queue(&loader, "IngameState", &PauseState::onPause).To<Hearer>(&Hearer::OnPong, "H");
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing).To<PauseState>(&PauseState::OnPing, "IngameState.PauseMenu");
  loader.Start(&client, "Client");
  LoadAll();
  // State to component, component to state and state to state are all linked in one pass; this
  // line proves the component to state case.
  EXPECT_EQ(heard, (Lines{"state PauseMenu"}));  // from the emitter's Init
  heard.clear();
  pause->onPause.Fire();
  // No "pong H" follows: the link from "IngameState" found a state of the wrong class and stayed
  // unconnected.
  EXPECT_EQ(heard, (Lines{"ping H", "state Top"}));

  loader.Release(true);
  // The state is not owned by the load and lives on, so the release has to clean its event.
  EXPECT_EQ(pause->onPause.listeners.Size(), 0u);
}

TEST_F(EventLinkerTest, AfterAFatalDiskErrorNothingIsLinked) {
  Add<Emitter>("Client.Emitter");
  Add<Hearer>("Client.H");
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H");
  // Queued beside the link so that the child can check both: neither a connected link nor an
  // applied choice may exist, and the loader must still reach Idle. The child exits with 0 only if
  // that holds and nothing was heard.
  loader.AddStaticChoice(new StaticChoiceRecord("Route", "Race"));
  // The disk-error flag is never cleared: the load runs in a child process.
  EXPECT_EXIT(
      {
        KCORE::SetFatalDiskErrorHandler([](const char*) {});
        KCORE::FatalDiskError("lost.file");
        loader.Start(&client, "Client");
        LoadAll();
        const bool skipped = loader.GetConnectedLinks().IsEmpty() && loader.GetAppliedChoices().IsEmpty() &&
                             loader.GetState() == ComponentLoader::Idle && heard.empty();
        std::_Exit(skipped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- Link identity --------------------------------------------------------

template <int N>
struct Tagged : GameComponent {
  using GameComponent::GameComponent;
  // Each N makes a separate class, and so a separate link class whose type number has not been
  // asked for earlier in these tests.
  Event e;
  void H() {}
};

// Needs no pool, client or loader: links are compared by their description alone, before any path
// is resolved.
TEST(EventLinkerIdentity, EqualityAndTypeNumbers) {
  using L = EVENTLINKER_INTERNAL::InternalEventLinker0<Emitter, Hearer>;
  using Base = EVENTLINKER_INTERNAL::InternalEventLinkerBase;
  using Ptr = boost::shared_ptr<Base>;
  const Ptr link(new L(&Emitter::onPing, &Hearer::OnPing, "A", "B"));
  // Each row changes one part of the description of the link above, so a comparison that forgets a
  // part fails on the row named after it.
  struct Case {
    const char* what;
    Ptr other;
    bool equal;
  } cases[] = {
      {"same description", Ptr(new L(&Emitter::onPing, &Hearer::OnPing, "A", "B")), true},
      {"other handler", Ptr(new L(&Emitter::onPing, &Hearer::OnPong, "A", "B")), false},
      {"other event", Ptr(new L(&Emitter::onArgs, &Hearer::OnPing, "A", "B")), false},
      {"other source path", Ptr(new L(&Emitter::onPing, &Hearer::OnPing, "A.X", "B")), false},
      {"other target path", Ptr(new L(&Emitter::onPing, &Hearer::OnPing, "A", "C")), false},
      {"other link class",
       Ptr(new EVENTLINKER_INTERNAL::InternalEventLinker0<Emitter, Stranger>(&Emitter::onPing, &Stranger::OnPing, "A",
                                                                              "B")),
       false},
      {"empty", Ptr(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(link->Equals(c.other), c.equal);
    if (c.other) {
      // Equality has to hold in both directions. The empty pointer is left out, since it has no
      // object to ask.
      EXPECT_EQ(c.other->Equals(link), c.equal);
    }
  }

  // A class asked first gets the next number, the next new class the one
  // after; asking again changes nothing.
  using A = EVENTLINKER_INTERNAL::InternalEventLinker0<Tagged<1>, Tagged<1>>;
  using B = EVENTLINKER_INTERNAL::InternalEventLinker0<Tagged<2>, Tagged<2>>;
  A a(&Tagged<1>::e, &Tagged<1>::H, "", "");
  B b(&Tagged<2>::e, &Tagged<2>::H, "", "");
  const unsigned first = a.GetTypeId();
  // Depends on a being asked before b, with no other new link class asked in between.
  EXPECT_EQ(b.GetTypeId(), first + 1);
  EXPECT_EQ(a.GetTypeId(), first);
  // The number belongs to the class, so another object with other paths reports the same one.
  EXPECT_EQ(A(&Tagged<1>::e, &Tagged<1>::H, "x", "y").GetTypeId(), first);
}

// --- Static choices --------------------------------------------------------

// A choice that is not a static one.
class FirstChoice : public KCORE::Choice {
 public:
  // Only the class matters here: the choice exists so that a record can name something that is
  // found but is not a StaticChoice.
  KCORE::Transition* Select() override { return nullptr; }
};

// Adds one static choice at the top level, one inside a sub machine, and one choice of another
// class. The original transition names are set before any record is applied, so a restored value
// can be told from an empty one.
class StaticChoiceTest : public EventLinkerTest {
 protected:
  void SetUp() override {
    EventLinkerTest::SetUp();
    // The classes must be registered before the machine creates choices by these names.
    client.GetChoiceFactory().Register<KCORE::StaticChoice>("StaticChoice");
    client.GetChoiceFactory().Register<FirstChoice>("FirstChoice");
    KCORE::StateMachine& machine = client.GetStateMachine();
    route = static_cast<KCORE::StaticChoice*>(machine.CreateChoice("Route", "StaticChoice"));
    KCORE::StateBase* ingame = machine.CreateSubMachineState("IngameState", nullptr);
    inner = static_cast<KCORE::StaticChoice*>(ingame->GetSubMachine(0)->CreateChoice("Next", "StaticChoice"));
    machine.CreateChoice("Plain", "FirstChoice");
    route->SetTransitionName("Original");
    inner->SetTransitionName("InnerOriginal");
    // One component makes creation take a real step, so a test can look at the choices before they
    // are switched.
    Add<Hearer>("Client.H");
  }
  KCORE::StaticChoice* route = nullptr;
  KCORE::StaticChoice* inner = nullptr;
};

TEST_F(StaticChoiceTest, AppliedAtTheEndOfCreationAndRestoredOnPartialRelease) {
  // The loader owns the records, and the test keeps this pointer only to read it. It must not be
  // used after the release below.
  auto* record = new StaticChoiceRecord("Route", "Race");
  loader.AddStaticChoice(record);
  loader.AddStaticChoice(new StaticChoiceRecord("IngameState.Next", "Derby"));
  loader.AddStaticChoice(new StaticChoiceRecord("Route", "Demo"));  // a second record on one choice
  loader.AddStaticChoice(new StaticChoiceRecord("Missing", "X"));
  loader.AddStaticChoice(new StaticChoiceRecord("Plain", "X"));  // not a static choice
  loader.AddStaticChoice(new StaticChoiceRecord("Removed", "X"));
  loader.RemoveStaticChoice("Removed");
  loader.RemoveStaticChoice("NeverAdded");
  // Six records were added and "Removed" was taken out; removing a name that was never added
  // changes nothing.
  EXPECT_EQ(loader.GetPendingChoices().Size(), 5u);

  loader.Start(&client, "Client");
  ASSERT_TRUE(loader.Step());  // creates H
  // Creating a component does not yet switch the choice; that waits for the end of creation.
  EXPECT_EQ(route->GetTransitionName(), KCORE::String("Original"));
  CreateAll();
  // Records apply in the order added, so "Demo" overwrites "Race" on the same choice.
  EXPECT_EQ(route->GetTransitionName(), KCORE::String("Demo"));
  EXPECT_EQ(inner->GetTransitionName(), KCORE::String("Derby"));
  ASSERT_EQ(loader.GetAppliedChoices().Size(), 5u);
  EXPECT_TRUE(record->IsApplied());
  // Saved before "Race" was written. With two records on one choice, undoing them must end with
  // this value; ending with the second record's would leave the choice changed.
  EXPECT_EQ(record->GetSavedValue(), KCORE::String("Original"));
  // Index 3 is "Missing" and index 4 is "Plain". Like failed links, they are kept in the list,
  // marked as not applied so that a release has nothing to restore.
  EXPECT_FALSE(loader.GetAppliedChoices()[3]->IsApplied());
  EXPECT_FALSE(loader.GetAppliedChoices()[4]->IsApplied());
  LoadAll();

  loader.Release(false);
  // Choices return to their old values during the partial release itself, before the step that
  // follows.
  EXPECT_TRUE(loader.GetAppliedChoices().IsEmpty());
  EXPECT_EQ(route->GetTransitionName(), KCORE::String("Original"));
  EXPECT_EQ(inner->GetTransitionName(), KCORE::String("InnerOriginal"));
  EXPECT_FALSE(loader.Step());
}

TEST_F(StaticChoiceTest, FullReleaseRestoresAppliedAndDropsPendingRecords) {
  loader.AddStaticChoice(new StaticChoiceRecord("Route", "Race"));
  loader.Start(&client, "Client");
  LoadAll();
  EXPECT_EQ(route->GetTransitionName(), KCORE::String("Race"));
  // Added after the load has ended, so it stays pending. A full release drops it without touching
  // the choice.
  loader.AddStaticChoice(new StaticChoiceRecord("IngameState.Next", "Never"));  // for a later load
  loader.Release(true);
  EXPECT_EQ(route->GetTransitionName(), KCORE::String("Original"));
  EXPECT_EQ(inner->GetTransitionName(), KCORE::String("InnerOriginal"));
  EXPECT_TRUE(loader.GetPendingChoices().IsEmpty());
}

// --- Loaded, waiting, visiting ----------------------------------------------

struct BusyHandler : KCORE::ResourceHandler {
  // Switched by the test to decide when the loader may go on.
  bool done = false;
  void Update(KCORE::LoadingLockerBase*) override {}
  bool IsDone() const override { return done; }
};

// True only between two points: after the last entry is created and before the last Init has run.
// With A and B it is false after one step, true once creation ends, still true after A's Init and
// false after B's.
TEST_F(EventLinkerTest, IsLoadedOnceEveryEntryIsCreatedAndInitIsAhead) {
  EXPECT_FALSE(loader.IsLoaded());  // nothing created
  Add<Hearer>("Client.A");
  Add<Hearer>("Client.B");
  loader.Start(&client, "Client");
  ASSERT_TRUE(loader.Step());
  EXPECT_FALSE(loader.IsLoaded());  // B still to create
  CreateAll();
  EXPECT_TRUE(loader.IsLoaded());
  ASSERT_TRUE(loader.Step());  // A initialised, B waits
  EXPECT_TRUE(loader.IsLoaded());
  LoadAll();
  EXPECT_FALSE(loader.IsLoaded());  // nothing waits for Init any more
}

TEST_F(EventLinkerTest, WaitsWhileAResourceHandlerIsBusy) {
  KCORE::ResourceManager* manager = KCORE::ResourceManager::Create();
  BusyHandler handler;
  // The manager is given a pointer to a local, so the handler is removed again before the manager
  // is destroyed.
  manager->AddHandler(&handler);
  Add<Emitter>("Client.Emitter");
  Add<Hearer>("Client.H");
  PingLinker::Queue(&loader, "Emitter", &Emitter::onPing).To<Hearer>(&Hearer::OnPing, "H");
  loader.Start(&client, "Client");
  ASSERT_TRUE(loader.Step());
  // The two entries take one step apiece. Creation itself is not held up by the busy handler, only
  // its end is.
  ASSERT_TRUE(loader.Step());
  EXPECT_EQ(loader.GetCreated().Size(), 2u);
  // Waiting steps return true without progress, so the caller keeps stepping and cannot take the
  // wait for the end of the load.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(loader.Step());
    EXPECT_TRUE(loader.IsWaiting());
    EXPECT_TRUE(loader.IsBusy());
  }
  EXPECT_EQ(loader.GetState(), ComponentLoader::Creating);
  EXPECT_EQ(loader.GetPendingLinks().Size(), 1u);  // nothing linked while waiting

  handler.done = true;
  manager->Update(nullptr);  // the pool's own handler settles the entries written
  EXPECT_TRUE(loader.Step());  // the end of creation
  EXPECT_FALSE(loader.IsWaiting());
  EXPECT_EQ(loader.GetState(), ComponentLoader::Initialising);
  // Busy again, so the end of initialisation waits just as the end of creation did. The two Init
  // calls still go through, and the third step is the first one to wait.
  handler.done = false;
  EXPECT_TRUE(loader.Step());
  EXPECT_TRUE(loader.Step());  // both initialised
  EXPECT_TRUE(loader.Step());
  EXPECT_TRUE(loader.IsWaiting());
  loader.EnableActivation();
  KENGINE::FrameRecord frame{};
  loader.ActivateAll(frame);
  // Activation is enabled, yet the call does nothing and may be repeated; the later call succeeds.
  EXPECT_FALSE(loader.IsActivated());  // not while initialisation waits
  handler.done = true;
  // With the handler done, the last step ends the load and returns false.
  EXPECT_FALSE(loader.Step());
  loader.ActivateAll(frame);
  EXPECT_TRUE(loader.IsActivated());
  manager->RemoveHandler(&handler);
  KCORE::ResourceManager::Destroy();
}

TEST_F(EventLinkerTest, TheLoaderIsAResourceAndVisitsAsALoader) {
  // Records which of the two visit functions was called, and for which loader.
  struct Visitor : KCORE::ResourceVisitor {
    ComponentLoader* loader = nullptr;
    int plain = 0;
    void VisitResource(KCORE::ResourceBase&) override { ++plain; }
    void VisitComponentLoader(ComponentLoader& l) override { loader = &l; }
  } visitor;
  // Goes through the base reference, so the right visit function has to be reached by virtual
  // dispatch.
  KCORE::ResourceBase& resource = loader;
  EXPECT_EQ(resource.GetName(), KCORE::String("ComponentLoader"));
  resource.Accept(visitor);
  EXPECT_EQ(visitor.loader, &loader);
  KCORE::ResourceBase other("other");
  other.Accept(visitor);
  // One, not two: the plain resource was counted here and the loader was not.
  EXPECT_EQ(visitor.plain, 1);
}

}  // namespace
