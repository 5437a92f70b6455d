// The lobby's starter on sessions joined over the in-process mesh: the
// host's lobby countdown (ten minutes from the second player, pushed back
// to 16 s by a join or leave in its last 15 s at most ten times, cut short
// by a full lobby, frozen while paused), the start that waits for every
// player, the other machines' view of the countdown, and the slots the
// start writes: each player's car in the race, which the session tracker
// names when that player leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Game.h"
#include "kengine/EngineTestSupport.h"
#include "knet/gamesession/SessionMeshSupport.h"
#include "knet/peer/Peer.h"
#include "network/MultiplayerStarter.h"
#include "network/SessionTracker.h"

namespace {

using Starter = MATCHMAKING::MultiplayerRacingStarter;

constexpr knet_test::RelayConditions kCleanLink{};

// A starter whose players without a car-list index race with car 7.
class CareerStarter : public Starter {
 public:
  int32_t GetDefaultCarListIndex() const override { return 7; }
};

// Machine 0 hosts a lobby and the others join when asked, each with a
// starter attached once it is in. Only Tick runs the starters, so a step's
// countdown moves by the milliseconds it names however long the network
// took to carry a join.
class LobbyBench {
 public:
  explicit LobbyBench(size_t machines, uint8_t slots = 15) : starters_(machines) {
    for (size_t i = 0; i < machines; ++i) {
      LOBBY::LobbyParameters p;
      p.Name = "Pit";
      p.TrackPath = "Data.Tracks.Harbour";
      p.MaxPublicSlots = slots;
      p.GameMode = LOBBY::kGameModeRace;
      p.Laps = 3;
      p.ProfileName = "Driver" + std::to_string(i);
      net.Add(std::make_unique<NETWORK::MultiplayerGameSession>(p));
      starters_[i] = i == 0 ? std::make_unique<CareerStarter>() : std::make_unique<Starter>();
      starters_[i]->SetRaceHandler([this, i](const MATCHMAKING::LobbyRaceStart& race) { races[i].push_back(race); });
    }
    races.resize(machines);
    hosted = net.Host(1, slots) && Attach(0);
  }

  bool Join(size_t i, bool ready = true) { return net.Join(i, 1 + i) && Attach(i, ready); }
  bool Leave(size_t i) {
    const uint32_t before = net[0].GetPlayerCount();
    starters_[i]->SetGameSession(nullptr);
    net[i].Leave();
    return net.RunUntil([&] { return net[0].GetPlayerCount() < before; }, 30000) && Settle();
  }
  bool SetReady(size_t i, bool ready) {
    net[i].GetLocalPlayer(0)->SetReady(ready);
    // Until the host has the machine's request.
    return net.RunUntil(
               [&] {
                 const int32_t index = net[0].FindPlayerIndexById(1 + i);
                 return index >= 0 && net[0].GetReadyFlag(uint32_t(index)) == ready;
               },
               30000) &&
           Settle();
  }

  // Runs the network until every machine in the session lists the host's
  // players and ready flags, and the host waits for nothing.
  bool Settle() {
    return net.RunUntil(
        [&] {
          NETWORK::GameSessionBase& host = net[0];
          NETWORK::ReplicatedSession* h = host.GetData();
          if (!h || host.GetPeer()->GetPendingRecords() != 0) return false;
          for (uint32_t p = 0; p < h->players.Count(); ++p) {
            if (host.GetReadyFlag(p) != h->GetPlayer(p)->readyRequest.Get()) return false;
          }
          for (size_t i = 1; i < net.Count(); ++i) {
            if (!net[i].IsActive()) continue;
            NETWORK::ReplicatedSession* s = net[i].GetData();
            if (!s || s->players.Count() != h->players.Count()) return false;
            for (uint32_t p = 0; p < h->players.Count(); ++p) {
              if (net[i].GetReadyFlag(p) != host.GetReadyFlag(p)) return false;
            }
          }
          return true;
        },
        30000);
  }

  // Every attached starter's update of `ms`; then the host's countdown
  // reaches the other machines.
  void Tick(int32_t ms) {
    starters_[0]->Update(ms);
    const NETWORK::ReplicatedSession* h = net[0].GetData();
    net.RunUntil(
        [&] {
          for (size_t i = 1; i < net.Count(); ++i) {
            const NETWORK::ReplicatedSession* s = Attached(i) ? net[i].GetData() : nullptr;
            if (s && (s->lobbyCountdownSeconds.Get() != h->lobbyCountdownSeconds.Get() ||
                      s->startCountdownRunning.Get() != h->startCountdownRunning.Get())) {
              return false;
            }
          }
          return true;
        },
        5000);
    for (size_t i = 1; i < net.Count(); ++i) {
      if (Attached(i)) starters_[i]->Update(ms);
    }
  }

  bool Attached(size_t i) const { return starters_[i]->GetGameSession() != nullptr; }
  Starter& StarterOf(size_t i) { return *starters_[i]; }
  NETWORK::ReplicatedSession& Data(size_t i) { return *net[i].GetData(); }

  knet_test::SessionMesh net{kCleanLink};
  bool hosted = false;
  // Each machine's races, as its starter handed them on.
  std::vector<std::vector<MATCHMAKING::LobbyRaceStart>> races;

 private:
  bool Attach(size_t i, bool ready = true) {
    if (!net[i].GetLocalPlayer(0)) return false;
    starters_[i]->SetGameSession(&net[i]);
    return SetReady(i, ready);
  }

  std::vector<std::unique_ptr<Starter>> starters_;
};

TEST(MultiplayerStarter, TheHostsLobbyCountdownFollowsJoinsLeavesAndPauses) {
  LobbyBench b(8);
  ASSERT_TRUE(b.hosted);
  Starter& host = b.StarterOf(0);
  enum Change { None, Join, Leave, Pause };
  struct Step {
    Change change;
    size_t machine;
    int32_t ms;
    int32_t lobbyMs;
    int32_t extensions;
  };
  std::vector<Step> steps = {
      // Alone, nothing counts down.
      {None, 0, 1000, 0, 0},
      // The second player starts ten minutes; the update that starts
      // them takes nothing off.
      {Join, 1, 16, 600000, 0},
      {None, 0, 16, 599984, 0},
      {None, 0, 569984, 30000, 0},
      // With 30 s left a join changes nothing.
      {Join, 2, 0, 30000, 0},
      {None, 0, 20000, 10000, 0},
      // With 10 s left a leave gives back 15,999 ms.
      {Leave, 2, 0, 15999, 1},
      // Paused, it stands still; again, it runs on.
      {Pause, 0, 5000, 15999, 1},
      {Pause, 0, 2000, 13999, 1},
  };
  // Nine more joins and leaves in the last 15 s push it back; the
  // eleventh change leaves it running.
  for (int32_t k = 2; k <= 11; ++k) {
    const size_t machine = size_t(3 + (k - 2) / 2);
    const Change change = k % 2 == 0 ? Join : Leave;
    steps.push_back({change, machine, 0, k <= 10 ? 15999 : 13999, std::min(k, 10)});
    if (k < 11) steps.push_back({None, 0, 2000, 13999, std::min(k, 10)});
  }
  for (size_t n = 0; n < steps.size(); ++n) {
    const Step& s = steps[n];
    SCOPED_TRACE(testing::Message() << "step " << n);
    if (s.change == Join) ASSERT_TRUE(b.Join(s.machine));
    if (s.change == Leave) ASSERT_TRUE(b.Leave(s.machine));
    if (s.change == Pause) host.TogglePause();
    b.Tick(s.ms);
    EXPECT_EQ(host.GetLobbyCountdownMs(), s.lobbyMs);
    EXPECT_EQ(b.Data(0).lobbyCountdownSeconds.Get(), s.lobbyMs / 1000);
    EXPECT_EQ(b.Data(0).lobbyCountdownRunning.Get(), n == 0 ? 0 : 1);
    EXPECT_EQ(host.GetExtensions(), s.extensions);
    EXPECT_EQ(b.Data(0).startCountdownRunning.Get(), 0);
    // The other machines show the replicated seconds and a second more:
    // never less than the host has left.
    if (b.Attached(1)) {
      EXPECT_EQ(b.StarterOf(1).GetLobbyCountdownMs(), (s.lobbyMs / 1000) * 1000 + 999);
      EXPECT_GE(b.StarterOf(1).GetLobbyCountdownMs(), host.GetLobbyCountdownMs());
    }
  }
  EXPECT_TRUE(b.races[0].empty());
}

TEST(MultiplayerStarter, AFullLobbyCutsTheWaitShort) {
  LobbyBench b(4, 4);
  ASSERT_TRUE(b.hosted);
  Starter& host = b.StarterOf(0);
  ASSERT_TRUE(b.Join(1));
  b.Tick(16);
  b.Tick(60000);
  EXPECT_EQ(host.GetLobbyCountdownMs(), 540000);
  ASSERT_TRUE(b.Join(2));
  b.Tick(0);
  EXPECT_EQ(host.GetLobbyCountdownMs(), 540000);
  // The fourth of four slots taken: nobody left to wait for.
  ASSERT_TRUE(b.Join(3));
  b.Tick(0);
  EXPECT_EQ(host.GetLobbyCountdownMs(), 15999);
  EXPECT_EQ(b.Data(0).lobbyCountdownSeconds.Get(), 15);
  EXPECT_EQ(host.GetExtensions(), 1);
}

TEST(MultiplayerStarter, TheStartWaitsForEveryPlayerAndWritesTheirSlots) {
  LobbyBench b(3);
  ASSERT_TRUE(b.hosted);
  Starter& host = b.StarterOf(0);
  ASSERT_TRUE(b.Join(1));
  ASSERT_TRUE(b.Join(2, false));
  // Player 1 races the career's third car and chose start 2; player 2 has
  // neither.
  auto& player1 = static_cast<NETWORK::ReplicatedPlayer&>(*b.Data(0).GetPlayer(1));
  player1.carListIndex.Set(3);
  player1.startChoice.Set(2);
  b.Tick(16);
  b.Tick(600000);
  // At zero the start waits for the player who is not ready.
  EXPECT_EQ(host.GetLobbyCountdownMs(), 0);
  b.Tick(1000);
  EXPECT_EQ(b.Data(0).startCountdownRunning.Get(), 0);
  EXPECT_EQ(b.Data(0).value9.Get(), false);
  ASSERT_TRUE(b.SetReady(2, true));
  b.Tick(16);
  EXPECT_EQ(b.Data(0).startCountdownRunning.Get(), 1);
  // The start countdown raised the session's start flag; every machine
  // sees it.
  EXPECT_TRUE(b.Data(0).value9.Get());
  EXPECT_EQ(b.StarterOf(1).GetStartCountdownMs(), 999);
  b.Tick(16);
  ASSERT_TRUE(b.net.RunUntil([&] { return b.races[1].size() == 1 && b.races[2].size() == 1; }, 10000));
  ASSERT_EQ(b.races[0].size(), 1u);

  // Every machine's race lists the players in the session's order, and
  // each player's slot, as every machine sees it, is its car.
  NETWORK::ReplicatedSession& h = b.Data(0);
  ASSERT_EQ(h.players.Count(), 3u);
  for (size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(testing::Message() << "machine " << m);
    const MATCHMAKING::LobbyRaceStart& race = b.races[m][0];
    ASSERT_EQ(race.players.size(), 3u);
    EXPECT_EQ(race.localPlayer, int(m));
    NETWORK::ReplicatedSession& s = b.Data(m);
    for (uint32_t i = 0; i < 3; ++i) {
      auto* p = dynamic_cast<NETWORK::ReplicatedPlayer*>(s.GetPlayer(i));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(race.players[i].peerId, p->peerId.Get());
      EXPECT_EQ(uint32_t(p->gameValue.Get()), i);
    }
  }
  // The car-list index, or the starter's default; the start value, or 1.
  struct Expected {
    int32_t carList;
    uint32_t start;
  };
  const Expected expected[] = {{7, 1}, {3, 2}, {7, 1}};
  for (uint32_t i = 0; i < 3; ++i) {
    auto& p = static_cast<NETWORK::ReplicatedPlayer&>(*h.GetPlayer(i));
    EXPECT_EQ(p.value10.Get(), expected[i].carList) << i;
    EXPECT_EQ(uint32_t(p.value7.Get()), expected[i].start) << i;
  }
  EXPECT_EQ(h.lobbyCountdownRunning.Get(), 0);
  EXPECT_EQ(h.startCountdownRunning.Get(), 0);
  EXPECT_EQ(h.raceStarting.Get(), 1);
  // The race started, each starter let go of its session.
  for (size_t m = 0; m < 3; ++m) EXPECT_FALSE(b.Attached(m)) << m;
}

class SessionTrackerSlotsTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    game_ = std::make_unique<Game>(nullptr, "Client", nullptr);
  }
  void TearDown() override {
    game_.reset();
    PoolTest::TearDown();
  }
  std::unique_ptr<Game> game_;
};

TEST_F(SessionTrackerSlotsTest, ADepartureInARaceNamesTheCarOfThePlayerWhoLeft) {
  LobbyBench b(3);
  ASSERT_TRUE(b.hosted);
  ASSERT_TRUE(b.Join(1));
  ASSERT_TRUE(b.Join(2));
  // A tracker on the host and one on the machine that stays.
  struct Heard {
    std::vector<std::pair<int, std::string>> left;
    void Take(int value, const KCORE::String& name) { left.emplace_back(value, name.c_str()); }
  } heard[2];
  const size_t machines[2] = {0, 2};
  std::vector<NetworkSessionTracker*> trackers;
  for (int t = 0; t < 2; ++t) {
    const std::string name = "Tracker" + std::to_string(t);
    auto* tracker = new NetworkSessionTracker(game_.get(), KCORE::PropertyPath("Network"),
                                              KCORE::PropertyPath(name.c_str()));
    tracker->AttachSession(&b.net[machines[t]]);
    tracker->PlayerLeft.Subscribe(KENGINE::Event::Bind(&heard[t], &Heard::Take));
    trackers.push_back(tracker);
  }
  b.StarterOf(0).SetLobbyCountdownLength(0);
  for (int i = 0; i < 3 && b.races[0].empty(); ++i) b.Tick(16);
  ASSERT_TRUE(b.net.RunUntil([&] { return b.races[1].size() == 1 && b.races[2].size() == 1; }, 10000));
  // The race runs; player 1 (car 1) leaves it.
  for (NetworkSessionTracker* t : trackers) t->OnRaceEntered();
  b.net[1].Leave();
  ASSERT_TRUE(b.net.RunUntil([&] { return b.net[0].GetPlayerCount() == 2 && b.net[2].GetPlayerCount() == 2; }));
  for (NetworkSessionTracker* t : trackers) t->SyncFrame(KENGINE::FrameRecord());
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(testing::Message() << "machine " << machines[t]);
    EXPECT_EQ(heard[t].left, (std::vector<std::pair<int, std::string>>{{1, "Driver1"}}));
  }
  for (NetworkSessionTracker* t : trackers) {
    t->DetachSession(nullptr);
    t->Release();
  }
}

TEST_F(SessionTrackerSlotsTest, APlayerTheStartLeavesOutHasNoCarToTakeOut) {
  LobbyBench b(4);
  ASSERT_TRUE(b.hosted);
  for (size_t i = 1; i < 4; ++i) ASSERT_TRUE(b.Join(i));
  auto* tracker = new NetworkSessionTracker(game_.get(), KCORE::PropertyPath("Network"),
                                            KCORE::PropertyPath("SessionTracker"));
  tracker->AttachSession(&b.net[0]);
  std::vector<std::pair<int, std::string>> left;
  struct Heard {
    std::vector<std::pair<int, std::string>>* left;
    void Take(int value, const KCORE::String& name) { left->emplace_back(value, name.c_str()); }
  } heard{&left};
  tracker->PlayerLeft.Subscribe(KENGINE::Event::Bind(&heard, &Heard::Take));
  b.StarterOf(0).SetLobbyCountdownLength(0);
  b.Tick(16);
  b.Tick(16);
  ASSERT_EQ(b.Data(0).startCountdownRunning.Get(), 1);
  // Player 1 is no longer joined as the start comes: the start leaves it
  // out, and the players after it race the cars before theirs.
  b.Data(0).GetPlayer(1)->joined.Set(false);
  b.Tick(16);
  ASSERT_EQ(b.races[0].size(), 1u);
  const MATCHMAKING::LobbyRaceStart& race = b.races[0][0];
  ASSERT_EQ(race.players.size(), 3u);
  const uint32_t slots[] = {0, Starter::kNoSlot, 1, 2};
  for (uint32_t i = 0; i < 4; ++i) {
    NETWORK::ReplicatedPlayerBase* p = b.Data(0).GetPlayer(i);
    EXPECT_EQ(uint32_t(p->gameValue.Get()), slots[i]) << i;
    if (slots[i] != Starter::kNoSlot) EXPECT_EQ(race.players[slots[i]].peerId, p->peerId.Get()) << i;
  }
  // It leaves, then player 3 (car 2): only the car that raced is named.
  tracker->OnRaceEntered();
  for (size_t machine : {size_t(1), size_t(3)}) {
    const uint32_t before = b.net[0].GetPlayerCount();
    b.net[machine].Leave();
    ASSERT_TRUE(b.net.RunUntil([&] { return b.net[0].GetPlayerCount() < before; }));
  }
  tracker->SyncFrame(KENGINE::FrameRecord());
  EXPECT_EQ(left, (std::vector<std::pair<int, std::string>>{{2, "Driver3"}}));
  tracker->DetachSession(nullptr);
  tracker->Release();
}

}  // namespace
