// The test run's network race: the host's decision as its command carries
// it (and malformed ones refused), which machine's records each server
// takes, and a host and a joiner in one process agreeing on the race and
// its start over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "NetworkRace.h"
#include "NetworkRaceTestSupport.h"
#include "TestRunConfig.h"

namespace {

using Decision = NetworkRaceSession::Decision;

Decision NetworkRaceTestDecision() {
  Decision d;
  d.seed = 0xA1B2C3D4u;
  d.cars = 4;
  d.laps = 2;
  d.players = {{1}, {7}, {300}};
  return d;
}

TEST(NetworkRace, TheDecisionRoundTripsAndMalformedOnesAreRefused) {
  const Decision sent = NetworkRaceTestDecision();
  const std::vector<uint8_t> bytes = NetworkRaceSession::EncodeDecision(sent);
  ASSERT_EQ(bytes.size(), 9u + 4u * 3u);
  EXPECT_EQ(bytes[0], NetworkRaceSession::kKindRaceDecided);
  EXPECT_EQ(bytes[1] + 2u, bytes.size());
  Decision got;
  ASSERT_TRUE(NetworkRaceSession::DecodeDecision(bytes.data(), bytes.size(), &got));
  EXPECT_EQ(got.seed, sent.seed);
  EXPECT_EQ(got.cars, 4);
  EXPECT_EQ(got.laps, 2);
  ASSERT_EQ(got.players.size(), 3u);
  EXPECT_EQ(got.players[2].peerId, 300);

  // Each change below makes the message refused; the decision is left as it was.
  using Bytes = std::vector<uint8_t>;
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
      {"another kind", [](Bytes& b) { b[0] = NetworkRaceSession::kKindRaceGo; }},
      {"a length past the bytes", [](Bytes& b) { ++b[1]; }},
      {"more cars than a grid holds", [](Bytes& b) { b[6] = 9; }},
      {"fewer cars than players", [](Bytes& b) { b[6] = 2; }},
      {"no lap", [](Bytes& b) { b[7] = 0; }},
      {"51 laps", [](Bytes& b) { b[7] = 51; }},
      {"one player", [](Bytes& b) { b[8] = 1; }},
      {"a count past the ids", [](Bytes& b) { b[8] = 4; }},
      {"a zero id", [](Bytes& b) { b[13] = b[14] = b[15] = b[16] = 0; }},
      {"an id past 65535", [](Bytes& b) { b[15] = 1; }},
      {"the same id twice", [](Bytes& b) { std::copy(b.begin() + 9, b.begin() + 13, b.begin() + 13); }},
  };
  for (const auto& [what, change] : cases) {
    Bytes bad = bytes;
    change(bad);
    Decision kept = got;
    EXPECT_FALSE(NetworkRaceSession::DecodeDecision(bad.data(), bad.size(), &kept)) << what;
    EXPECT_EQ(kept.seed, sent.seed) << what;
  }
  Decision kept;
  EXPECT_FALSE(NetworkRaceSession::DecodeDecision(bytes.data(), bytes.size() - 1, &kept)) << "a truncated message";
  EXPECT_FALSE(NetworkRaceSession::DecodeDecision(nullptr, 0, &kept));
}

// Machine 1 of 2 reads every delivered frame through its own client's
// registrations: its own records are for its car and readiness, the host's
// for the host's car, its readiness and everything shared.
TEST(NetworkRace, EachServerTakesEachMachinesOwnRecordsAndTheHostsSharedOnes) {
  struct Case {
    const char* path;
    int sender;
    bool taken;
    const char* routed;
  };
  const Case cases[] = {
      {"Client.Cars.Car1.MomentumTracker.Value", 1, true, "Client.Cars.Car1.MomentumTracker.Value"},
      {"Client.Cars.Car1.MomentumTracker.Value", 0, false, nullptr},
      {"Client.Cars.Car0.DrivingStyle", 0, true, "Client.Cars.Car0.DrivingStyle"},
      {"Client.Cars.Car0.DrivingStyle", 1, false, nullptr},
      // An AI driver's car and the rules are the host's.
      {"Client.Cars.Car2.RacePositionTracker.Lap", 0, true, "Client.Cars.Car2.RacePositionTracker.Lap"},
      {"Client.Cars.Car2.RacePositionTracker.Lap", 1, false, nullptr},
      {"Client.DamageRules.HitpointDamageRules.Hits", 0, true, "Client.DamageRules.HitpointDamageRules.Hits"},
      {"Client.DamageRules.HitpointDamageRules.Hits", 1, false, nullptr},
      // A name that only begins like a car's is no car.
      {"Client.Cars.Car12x.Value", 1, false, nullptr},
      {"Client.OtherCars.Car1.Value", 0, true, "Client.OtherCars.Car1.Value"},
      // The readiness this client sends (its own, IsReady1) stands for the sender's.
      {"Client.Engine.Synchronizer.IsReady1", 0, true, "Client.Engine.Synchronizer.IsReady0"},
      {"Client.Engine.Synchronizer.IsReady1", 1, true, "Client.Engine.Synchronizer.IsReady1"},
  };
  for (const Case& c : cases) {
    std::string routed;
    const bool taken = RouteNetworkRaceRecord(c.path, c.sender, 1, 2, &routed);
    EXPECT_EQ(taken, c.taken) << c.path << " from " << c.sender;
    if (taken && c.routed) EXPECT_EQ(routed, c.routed) << c.path << " from " << c.sender;
  }
}

// A lobby race from the menus: each client carries only its own player's
// car, so the record at the index of this machine's car (player 1 of 3) is
// the sender's own; AI cars and rules stay the owner's, and a sender voted
// out is heard no more.
TEST(NetworkRace, WithOwnCarsOnlyThisMachinesCarStandsForTheSenders) {
  struct Case {
    const char* path;
    int sender;
    uint32_t dropped;
    bool taken;
    const char* routed;
  };
  const Case cases[] = {
      {"Client.Cars.Car1.Control.Steer", 0, 0, true, "Client.Cars.Car0.Control.Steer"},
      {"Client.Cars.Car1.Control.Steer", 2, 0, true, "Client.Cars.Car2.Control.Steer"},
      {"Client.Cars.Car1.Control.Steer", 1, 0, true, "Client.Cars.Car1.Control.Steer"},
      {"Client.Cars.Car1", 2, 0, true, "Client.Cars.Car2"},
      {"Client.Cars.Car1.Control.Steer", 2, 0b100, false, nullptr},
      {"Client.Cars.Car3.Control.Steer", 0, 0, true, "Client.Cars.Car3.Control.Steer"},
      {"Client.Cars.Car3.Control.Steer", 2, 0, false, nullptr},
      {"Client.Cars.Car3.Control.Steer", 2, 0b001, false, nullptr},
      {"Client.Cars.Car3.Control.Steer", 1, 0b001, true, "Client.Cars.Car3.Control.Steer"},
      {"Client.GameRules.State", 0, 0, true, "Client.GameRules.State"},
      {"Client.Engine.Synchronizer.IsReady1", 2, 0, true, "Client.Engine.Synchronizer.IsReady2"},
  };
  for (const Case& c : cases) {
    NetworkRaceOwners owners = NetworkRaceOwners::Of(3, c.dropped);
    owners.ownCarOnly = true;
    std::string routed;
    const bool taken = RouteNetworkRaceRecord(c.path, c.sender, 1, 3, owners, &routed);
    EXPECT_EQ(taken, c.taken) << c.path << " from " << c.sender;
    if (taken && c.routed) EXPECT_EQ(routed, c.routed) << c.path << " from " << c.sender;
  }
}

// Each machine names its own readiness, and in a lobby race its own car,
// alike with every other machine's own; the rest keep their paths.
TEST(NetworkRace, AMachineNamesItsOwnReadinessAndCarAlikeWithTheOthers) {
  struct Case {
    const char* path;
    bool ownCarOnly;
    const char* name;
  };
  const Case cases[] = {
      {"Engine.Synchronizer.IsReady1", false, "Engine.Synchronizer.IsReady#"},
      {"Engine.Synchronizer.IsReady0", false, "Engine.Synchronizer.IsReady0"},
      {"Engine.Synchronizer.IsReady11", false, "Engine.Synchronizer.IsReady11"},
      {"Cars.Car1.Control.Steer", false, "Cars.Car1.Control.Steer"},
      {"Cars.Car1.Control.Steer", true, "Cars.Car#.Control.Steer"},
      {"Cars.Car1", true, "Cars.Car#"},
      {"Cars.Car12.Control.Steer", true, "Cars.Car12.Control.Steer"},
      {"Cars.Car0.Control.Steer", true, "Cars.Car0.Control.Steer"},
      {"GameRules.State", true, "GameRules.State"},
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkRaceRecordName(c.path, 1, c.ownCarOnly), c.name) << c.path;
}

TEST(NetworkRace, TheSharedRecordsBelongToTheLowestPlayerNotVotedOut) {
  struct Case {
    int players;
    uint32_t dropped;
    int owner;
    int standby;
  };
  const Case cases[] = {
      // Two players in: the one left races alone, nobody stands by.
      {2, 0b00, 0, -1}, {2, 0b01, 1, -1}, {3, 0b000, 0, 1}, {3, 0b001, 1, -1},
      {3, 0b010, 0, -1}, {3, 0b011, 2, -1}, {3, 0b110, 0, -1}, {4, 0b0001, 1, 2}, {4, 0b0010, 0, 2},
      {4, 0b0101, 1, -1},
      // Everyone out (this machine fell behind and went on alone is never
      // reported so, but a mask may say it): the last player stays.
      {3, 0b111, 2, -1}, {4, 0b1011, 2, -1},
  };
  for (const Case& c : cases) {
    const NetworkRaceOwners owners = NetworkRaceOwners::Of(c.players, c.dropped);
    EXPECT_EQ(owners.shared, c.owner) << c.players << " players, dropped " << c.dropped;
    EXPECT_EQ(owners.Standby(c.players), c.standby) << c.players << " players, dropped " << c.dropped;
  }
}

// Three machines; the host (player 0) is voted out. Before, machine 2's
// server takes the shared records from the host; after, from player 1, the
// lowest left, and the host's car is shared with them (player 1's client
// drives it); the other players' own cars and readiness stay theirs.
TEST(NetworkRace, TheSharedRecordsMoveToTheNewOwnerWhenTheHostIsVotedOut) {
  struct Case {
    const char* path;
    int sender;
    bool before;
    bool after;
  };
  const Case cases[] = {
      {"Client.Cars.Car0.DrivingStyle", 0, true, false},
      {"Client.Cars.Car0.DrivingStyle", 1, false, true},
      {"Client.Cars.Car0.DrivingStyle", 2, false, false},
      {"Client.Cars.Car1.Control.Steer", 1, true, true},
      {"Client.Cars.Car1.Control.Steer", 0, false, false},
      {"Client.Cars.Car2.Control.Steer", 2, true, true},
      {"Client.Cars.Car2.Control.Steer", 1, false, false},
      {"Client.Cars.Car3.RacePositionTracker.Lap", 0, true, false},
      {"Client.Cars.Car3.RacePositionTracker.Lap", 1, false, true},
      {"Client.Cars.Car3.RacePositionTracker.Lap", 2, false, false},
      {"Client.DamageRules.HitpointDamageRules.Hits", 0, true, false},
      {"Client.DamageRules.HitpointDamageRules.Hits", 1, false, true},
      {"Client.Engine.Synchronizer.IsReady2", 1, true, true},
      {"Client.Engine.Synchronizer.IsReady2", 2, true, true},
  };
  const NetworkRaceOwners after = NetworkRaceOwners::Of(3, 0b001);
  for (const Case& c : cases) {
    std::string routed;
    EXPECT_EQ(RouteNetworkRaceRecord(c.path, c.sender, 2, 3, NetworkRaceOwners{}, &routed), c.before)
        << c.path << " from " << c.sender << " before";
    EXPECT_EQ(RouteNetworkRaceRecord(c.path, c.sender, 2, 3, after, &routed), c.after)
        << c.path << " from " << c.sender << " after";
  }
  std::string routed;
  ASSERT_TRUE(RouteNetworkRaceRecord("Client.Engine.Synchronizer.IsReady2", 1, 2, 3, after, &routed));
  EXPECT_EQ(routed, "Client.Engine.Synchronizer.IsReady1");
  ASSERT_TRUE(RouteNetworkRaceRecord("Client.Cars.Car0.DrivingStyle", 1, 2, 3, after, &routed));
  EXPECT_EQ(routed, "Client.Cars.Car0.DrivingStyle");
}

// Only the owner and, of three or more players in, the standby write the
// shared records; the standby's go unused until the owner is lost, so its
// frames already hold them from the drop frame on, though it learns of the
// drop frames later.
TEST(NetworkRace, TheStandbyWritesTheSharedRecordsAndTheOthersOnlyTheirOwn) {
  struct Case {
    const char* path;
    int local;
    uint32_t dropped;
    bool sent;
  };
  const Case cases[] = {
      {"Client.Cars.Car0.Control.Steer", 0, 0, true},
      {"Client.Cars.Car3.Control.Steer", 0, 0, true},
      {"Client.GameRules.State", 0, 0, true},
      {"Client.Cars.Car1.Control.Steer", 0, 0, false},
      {"Client.Cars.Car1.Control.Steer", 1, 0, true},
      {"Client.Cars.Car3.Control.Steer", 1, 0, true},
      {"Client.GameRules.State", 1, 0, true},
      {"Client.Cars.Car0.Control.Steer", 1, 0, false},
      {"Client.Cars.Car2.Control.Steer", 1, 0, false},
      {"Client.Cars.Car2.Control.Steer", 2, 0, true},
      {"Client.Cars.Car3.Control.Steer", 2, 0, false},
      {"Client.GameRules.State", 2, 0, false},
      {"Client.Engine.Synchronizer.IsReady2", 2, 0, true},
      // The host voted out: player 1 owns its car too; two are left, so
      // player 2 sends only its own.
      {"Client.Cars.Car0.Control.Steer", 1, 0b001, true},
      {"Client.Cars.Car3.Control.Steer", 1, 0b001, true},
      {"Client.Cars.Car0.Control.Steer", 2, 0b001, false},
      {"Client.Cars.Car3.Control.Steer", 2, 0b001, false},
      {"Client.GameRules.State", 2, 0b001, false},
      {"Client.Cars.Car1.Control.Steer", 2, 0b001, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendsNetworkRaceRecord(c.path, c.local, 3, NetworkRaceOwners::Of(3, c.dropped)), c.sent)
        << c.path << " on player " << c.local << ", dropped " << c.dropped;
  }
  // Of two players, the joiner sends only its own: the host alone the rest.
  EXPECT_FALSE(SendsNetworkRaceRecord("Client.Cars.Car2.Control.Steer", 1, 2, NetworkRaceOwners{}));
  EXPECT_FALSE(SendsNetworkRaceRecord("Client.GameRules.State", 1, 2, NetworkRaceOwners{}));
}

// Frames 0 to 11 of three machines, the host voted out from frame 5 and the
// survivors learning it only at frame 8 (their frames between were sent
// already): both survivors' servers take the same records, frame for frame,
// and the rules and the AI driver's car go on from frame 5 without a gap.
TEST(NetworkRace, BothSurvivorsServersTakeTheSameRecordsAcrossTheDrop) {
  const int players = 3;
  const int dropFrame = 5;
  const int learnedAt = 8;
  const std::vector<std::string> paths = {"Client.Cars.Car0.Control.Steer", "Client.Cars.Car1.Control.Steer",
                                          "Client.Cars.Car2.Control.Steer", "Client.Cars.Car3.Control.Steer",
                                          "Client.GameRules.State", "Client.Engine.Synchronizer.IsReady0",
                                          "Client.Engine.Synchronizer.IsReady1", "Client.Engine.Synchronizer.IsReady2"};
  // What each server took: "frame sender routed-path".
  std::vector<std::string> taken[players];
  for (int frame = 0; frame < 12; ++frame) {
    const uint32_t agreed = frame >= dropFrame ? 1u : 0u;
    const uint32_t known = frame >= learnedAt ? 1u : 0u;
    for (int sender = 0; sender < players; ++sender) {
      if (sender == 0 && frame >= dropFrame) continue;  // the host is gone
      const std::string own = "IsReady" + std::to_string(sender);
      for (const std::string& path : paths) {
        // A client writes its own readiness only.
        if (path.find("IsReady") != std::string::npos && path.compare(path.size() - own.size(), own.size(), own) != 0)
          continue;
        if (!SendsNetworkRaceRecord(path, sender, players, NetworkRaceOwners::Of(players, known))) continue;
        for (int local = 1; local < players; ++local) {
          // The receiving client names readiness by its own player.
          std::string at = path;
          if (path.find("IsReady") != std::string::npos) at = at.substr(0, at.size() - 1) + std::to_string(local);
          std::string routed;
          if (RouteNetworkRaceRecord(at, sender, local, players, NetworkRaceOwners::Of(players, agreed), &routed))
            taken[local].push_back(std::to_string(frame) + " " + std::to_string(sender) + " " + routed);
        }
      }
    }
  }
  EXPECT_EQ(taken[1], taken[2]);
  for (int frame = 0; frame < 12; ++frame) {
    const std::string from = frame < dropFrame ? "0" : "1";
    for (const char* shared : {"Client.Cars.Car0.Control.Steer", "Client.Cars.Car3.Control.Steer",
                               "Client.GameRules.State"}) {
      const std::string line = std::to_string(frame) + " " + from + " " + shared;
      // The lost host's car: its new driver's frames carry it only once
      // that machine knows of the drop.
      const bool hostCar = std::string(shared).find("Car0") != std::string::npos;
      const bool expected = !(hostCar && frame >= dropFrame && frame < learnedAt);
      EXPECT_EQ(std::count(taken[2].begin(), taken[2].end(), line), expected ? 1 : 0) << line;
    }
  }
}

TEST(NetworkRace, AddressesAreIPv4WithAPort) {
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_TRUE(ParseNetworkRaceAddress("127.0.0.1:40123", &address, &port));
  EXPECT_EQ(address, 0x7F000001u);
  EXPECT_EQ(port, 40123);
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "localhost:80", ":80",
                          "127.0.0.1:8x", "127.0.0.1:-1", "1.2.3.4.5:80", "127.0.0.1:000080"}) {
    EXPECT_FALSE(ParseNetworkRaceAddress(bad, &address, &port)) << bad;
  }
}

TEST(NetworkRace, RoutesArePortPairs) {
  std::vector<std::pair<uint16_t, uint16_t>> routes;
  ASSERT_TRUE(ParseNetworkRaceRoutes("4000=5000,4001=5001", &routes));
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0], (std::pair<uint16_t, uint16_t>{4000, 5000}));
  EXPECT_EQ(routes[1], (std::pair<uint16_t, uint16_t>{4001, 5001}));
  // A refused text leaves what was there.
  for (const char* bad : {"", "4000", "4000=", "=5000", "4000=5000,", "4000=0", "70000=1", "4000=5000,4000=5001",
                          "1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9", "4000=5000;4001=5001", "4000 = 5000"}) {
    EXPECT_FALSE(ParseNetworkRaceRoutes(bad, &routes)) << bad;
    EXPECT_EQ(routes.size(), 2u) << bad;
  }
}

// A host and a joiner in one process, each with its own socket: the joiner
// takes the host's race whatever it asked for, and both learn one start
// once both have loaded.
TEST(NetworkRace, AHostAndAJoinerAgreeOnTheRaceAndItsStart) {
  NetworkRaceSession host;
  NetworkRaceSession joiner;
  std::string error;
  NetworkRaceOptions hostOptions;
  hostOptions.session = 0x5EC7u;
  hostOptions.seed = 77;
  hostOptions.cars = 3;
  hostOptions.laps = 2;
  ASSERT_TRUE(OpenHostOnAFreePort(host, hostOptions, 47000, &error)) << error;
  NetworkRaceOptions joinOptions = JoinerOptionsFor(hostOptions);
  joinOptions.seed = 5;
  ASSERT_TRUE(joiner.Open(joinOptions, &error)) << error;

  const auto until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      host.Update(5);
      joiner.Update(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return host.IsDecided() && joiner.IsDecided(); }));
  EXPECT_EQ(joiner.GetSeed(), 77u);
  EXPECT_EQ(joiner.GetCars(), 3);
  EXPECT_EQ(joiner.GetLaps(), 2);
  ASSERT_EQ(joiner.GetPlayers().size(), 2u);
  EXPECT_EQ(joiner.GetPlayers()[0].peerId, host.GetPlayers()[0].peerId);
  EXPECT_EQ(joiner.GetPlayers()[1].peerId, host.GetPlayers()[1].peerId);
  EXPECT_EQ(host.GetLocalPlayer(), 0);
  EXPECT_EQ(joiner.GetLocalPlayer(), 1);
  EXPECT_NE(host.GetTransport(), nullptr);

  // No start before every machine has loaded.
  host.ReportLoaded();
  int updates = 0;
  until([&] { return ++updates > 100; });
  EXPECT_EQ(host.GetGroupStartNs(), 0);
  EXPECT_EQ(joiner.GetGroupStartNs(), 0);
  joiner.ReportLoaded();
  ASSERT_TRUE(until([&] { return host.GetGroupStartNs() != 0 && joiner.GetGroupStartNs() != 0; }));
  EXPECT_EQ(host.GetGroupStartNs(), joiner.GetGroupStartNs());
  joiner.Close();
  host.Close();
}

}  // namespace
