// A machine that joins a running network race: the decision's seats kept
// for it, the host's seat message and how a match takes it, the missed
// frames cut into command messages and put together again (malformed or
// disordered ones refused), and a host that admits a late machine into a
// seat after the decision, over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetworkRace.h"
#include "NetworkRaceTestSupport.h"
#include "NetworkRaceCatchUp.h"
#include "knet/transport/NetworkPacket.h"

namespace {

using Decision = NetworkRaceSession::Decision;
using Seat = NetworkRaceSession::Seat;
using Bytes = std::vector<uint8_t>;

// The seat count travels as an optional last byte, so the test encodes the same decision with and
// without it, then damages the longer form one field at a time.
TEST(NetworkRaceLateJoin, TheDecisionCarriesItsSeatsAndRefusesTooManyPlayers) {
  Decision sent;
  sent.seed = 9;
  sent.cars = 5;
  sent.laps = 1;
  sent.players = {{1}, {7}};
  sent.seats = 2;
  const Bytes bytes = NetworkRaceSession::EncodeDecision(sent);
  // Nine fixed bytes, four for each of the two players and one for the seats: 18 in all, against
  // 17 for the plain message below.
  ASSERT_EQ(bytes.size(), 9u + 4u * 2u + 1u);
  Decision got;
  ASSERT_TRUE(NetworkRaceSession::DecodeDecision(bytes.data(), bytes.size(), &got));
  EXPECT_EQ(got.seats, 2);
  ASSERT_EQ(got.players.size(), 2u);
  // Without seats the message is the one of before: no seats byte.
  Decision plain = sent;
  plain.seats = 0;
  const Bytes plainBytes = NetworkRaceSession::EncodeDecision(plain);
  EXPECT_EQ(plainBytes.size(), 9u + 4u * 2u);
  ASSERT_TRUE(NetworkRaceSession::DecodeDecision(plainBytes.data(), plainBytes.size(), &got));
  EXPECT_EQ(got.seats, 0);

  // Each change starts from the valid message of 2 players, 2 seats and 5 cars. A seats byte of 7
  // would make 9 players, and 3 cars are too few for the 4 that could race. A written 0 is refused
  // because no seats means no byte at all.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
      {"a seats byte of 0", [](Bytes& b) { b.back() = 0; }},
      {"more than 8 players with the seats", [](Bytes& b) { b.back() = 7; }},
      {"fewer cars than players and seats", [](Bytes& b) { b[6] = 3; }},
  };
  for (const auto& [what, change] : cases) {
    Bytes bad = bytes;
    change(bad);
    EXPECT_FALSE(NetworkRaceSession::DecodeDecision(bad.data(), bad.size(), &got)) << what;
  }
}

TEST(NetworkRaceLateJoin, ASeatIsTakenOnceAndItsJoinFrameFixedOnce) {
  // Player 2, peer id 300, join frame 140. The changes below show the layout: the player is byte
  // 2, the id starts at byte 3 and the join frame at byte 7, both with the low byte first.
  const Seat sent{2, 300, 140};
  const Bytes bytes = NetworkRaceSession::EncodeSeat(sent);
  ASSERT_EQ(bytes.size(), 11u);
  Seat got;
  ASSERT_TRUE(NetworkRaceSession::DecodeSeat(bytes.data(), bytes.size(), &got));
  EXPECT_EQ(got.player, 2);
  EXPECT_EQ(got.peerId, 300);
  EXPECT_EQ(got.joinFrame, 140);
  // The id takes four bytes but must fit in 16 bits: setting byte 5 to 1 turns 300 into 65836.
  // Byte 10 is the top byte of the join frame, so 0x80 there sets its sign bit.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> malformed = {
      {"another kind", [](Bytes& b) { b[0] = NetworkRaceSession::kKindRaceGo; }},
      {"player 0 (the host's)", [](Bytes& b) { b[2] = 0; }},
      {"player 8", [](Bytes& b) { b[2] = 8; }},
      {"id 0", [](Bytes& b) { b[3] = b[4] = 0; }},
      {"an id past 65535", [](Bytes& b) { b[5] = 1; }},
      {"join frame 0", [](Bytes& b) { b[7] = b[8] = b[9] = b[10] = 0; }},
      {"a negative join frame", [](Bytes& b) { b[10] = 0x80; }},
  };
  for (const auto& [what, change] : malformed) {
    Bytes bad = bytes;
    change(bad);
    EXPECT_FALSE(NetworkRaceSession::DecodeSeat(bad.data(), bad.size(), &got)) << what;
  }
  EXPECT_FALSE(NetworkRaceSession::DecodeSeat(bytes.data(), bytes.size() - 1, &got)) << "truncated";

  // A match of two players and two seats (players 2 and 3).
  NetworkMatch match;
  match.players = {{1}, {7}, {}, {}};
  // Runs parallel to the players: the two of the start have join frame 0, and a seat holds
  // kNotJoined until its frame is fixed, even after a machine has taken it.
  match.joinFrames = {0, 0, NetworkMatch::kNotJoined, NetworkMatch::kNotJoined};
  EXPECT_EQ(match.FreeSeat(), 2);
  EXPECT_EQ(match.PlayerOf(-1), -1) << "an empty seat is nobody's";
  // The second argument is the number of players at the start, so seats begin at index 2. Taking a
  // seat comes in two steps: this call only binds id 300 to it, and the next one, for the same id,
  // fixes the frame.
  ASSERT_TRUE(NetworkRaceSession::TakeSeat(&match, 2, {2, 300, NetworkMatch::kNotJoined}));
  EXPECT_EQ(match.PlayerOf(300), 2);
  EXPECT_EQ(match.FreeSeat(), 3);
  ASSERT_TRUE(NetworkRaceSession::TakeSeat(&match, 2, {2, 300, 140})) << "its frame fixed";
  EXPECT_EQ(match.joinFrames[2], 140);
  struct Case {
    const char* what;
    Seat seat;
  };
  // All of these run against one state: seat 2 belongs to id 300 with frame 140, and seat 3 is
  // free. That is why {3, 300, 150} fails for its id alone, and {2, 300, 141} for its frame alone.
  const Case refused[] = {
      {"a player of the start", {1, 400, 140}},
      {"a seat past the grid", {4, 400, 140}},
      {"another machine in a taken seat", {2, 400, 140}},
      {"a machine that has a seat already", {3, 300, 150}},
      {"a fixed join frame moved", {2, 300, 141}},
  };
  for (const Case& c : refused) {
    // A refused seat must leave the match exactly as it was, so a copy is taken before each call
    // and compared field by field.
    const NetworkMatch before = match;
    EXPECT_FALSE(NetworkRaceSession::TakeSeat(&match, 2, c.seat)) << c.what;
    EXPECT_EQ(match.players.size(), before.players.size());
    for (std::size_t i = 0; i < match.players.size(); ++i) {
      EXPECT_EQ(match.players[i].peerId, before.players[i].peerId) << c.what;
      EXPECT_EQ(match.joinFrames[i], before.joinFrames[i]) << c.what;
    }
  }
  // The start waits for the players of the start alone.
  match.MarkLoaded(1);
  match.MarkLoaded(7);
  // Emptying seat 2 again leaves both seats without a machine, so the two ids marked above are
  // enough for AllLoaded.
  match.players[2].peerId = -1;
  EXPECT_TRUE(match.AllLoaded());
}

// Builds a recorded input whose bytes depend on position, frame and player, so that pieces put
// together in the wrong place would show. Bits round up to whole bytes: 3 bits give 1 byte, 77
// give 10, 0 give none. A vote carries its marker in the bit count and has no bytes.
NetworkRaceCatchUp::Frame CatchUpFrame(uint32_t frame, uint32_t player, uint32_t bits) {
  NetworkRaceCatchUp::Frame f;
  f.frame = frame;
  f.player = player;
  f.bits = bits;
  if (bits != NetworkRaceCatchUp::kVotedOut) {
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) f.bytes.push_back(uint8_t(i * 31 + frame + player));
  }
  return f;
}

TEST(NetworkRaceLateJoin, AStreamEntryNamesTwoPlayersOfTheMatchAndWhereTheStreamRestarts) {
  NetworkRaceSession::StreamEntry sent;
  sent.origin = 1;
  sent.joiner = 2;
  // Too large for 16 bits, so a sequence cut to two bytes would not come back as 70000.
  sent.sequence = 70000;
  sent.frame = 148;
  const Bytes bytes = NetworkRaceSession::EncodeStreamEntry(sent);
  ASSERT_EQ(bytes.size(), 12u);
  NetworkRaceSession::StreamEntry got;
  ASSERT_TRUE(NetworkRaceSession::DecodeStreamEntry(bytes.data(), bytes.size(), &got));
  EXPECT_EQ(got.origin, 1);
  EXPECT_EQ(got.joiner, 2);
  EXPECT_EQ(got.sequence, 70000);
  EXPECT_EQ(got.frame, 148);
  // Bytes 2 and 3 are the origin and the joiner, which must differ. Bytes 7 and 11 are the top
  // bytes of the sequence and the frame, where 0x80 makes the value negative.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> malformed = {
      {"another kind", [](Bytes& b) { b[0] = NetworkRaceSession::kKindRaceSeat; }},
      {"a length that is not its bytes'", [](Bytes& b) { b[1] = 9; }},
      {"a byte short", [](Bytes& b) { b.pop_back(); }},
      {"player 8", [](Bytes& b) { b[2] = 8; }},
      {"the same player twice", [](Bytes& b) { b[3] = b[2]; }},
      {"a negative sequence", [](Bytes& b) { b[7] = 0x80; }},
      {"a negative frame", [](Bytes& b) { b[11] = 0x80; }},
  };
  for (const auto& [what, change] : malformed) {
    Bytes bad = bytes;
    change(bad);
    EXPECT_FALSE(NetworkRaceSession::DecodeStreamEntry(bad.data(), bad.size(), &got)) << what;
  }
}

TEST(NetworkRaceLateJoin, TheMissedFramesArriveWholeInTheirOrder) {
  // Inputs of every size around a piece's, an empty one and a vote.
  const std::vector<NetworkRaceCatchUp::Frame> recorded = {
      CatchUpFrame(0, 0, 40000),
      CatchUpFrame(0, 1, 0),
      CatchUpFrame(1, 0, 8 * NetworkRaceCatchUp::kPieceBytes),
      CatchUpFrame(1, 1, 8 * NetworkRaceCatchUp::kPieceBytes + 1),
      CatchUpFrame(2, 0, 3),
      CatchUpFrame(2, 1, NetworkRaceCatchUp::kVotedOut),
      CatchUpFrame(5, 0, 77),
      CatchUpFrame(9, 0, 12),
  };
  std::vector<Bytes> messages;
  // In two rounds, as the owner's simulation goes on: frames before 5, then
  // before 9; frame 9 is the joiner's own.
  std::size_t at = NetworkRaceCatchUp::EncodeBefore(recorded, 0, 5, &messages);
  // EncodeBefore returns the index of the first input it did not encode, to be passed back as the
  // next start. Six entries lie before frame 5, so the second round resumes at index 6.
  EXPECT_EQ(at, 6u);
  at = NetworkRaceCatchUp::EncodeBefore(recorded, at, 9, &messages);
  EXPECT_EQ(at, 7u);
  // The list holds one next frame for each player, none past the join frame: here player 1's next
  // input belongs to frame 7, those of the others to frame 9.
  messages.push_back(NetworkRaceCatchUp::EncodeEnd(9, 0xC0FFEEu, {9, 7, 9}));
  for (const Bytes& m : messages) ASSERT_LE(m.size(), NetworkRaceCatchUp::kMaxMessageBytes);
  // A few messages at a time, whole inputs each round: the same messages.
  std::vector<Bytes> limited;
  // The limit is the total size of the output vector, hence before + 4 and not 4. Progress is
  // counted in whole inputs, so each round must add at least one message; the bound on rounds
  // stops the loop if the index ever stood still.
  for (std::size_t from = 0, rounds = 0; from < 7; ++rounds) {
    ASSERT_LT(rounds, 20u);
    const std::size_t before = limited.size();
    from = NetworkRaceCatchUp::EncodeBefore(recorded, from, 9, &limited, before + 4);
    ASSERT_GT(limited.size(), before);
  }
  // The limited rounds never add the end message, which accounts for the one extra.
  ASSERT_EQ(limited.size() + 1, messages.size());
  for (std::size_t i = 0; i < limited.size(); ++i) EXPECT_EQ(limited[i], messages[i]) << "message " << i;

  NetworkRaceCatchUp catchUp;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_FALSE(catchUp.IsComplete());
    ASSERT_TRUE(catchUp.Take(messages[i].data(), messages[i].size())) << "message " << i;
  }
  EXPECT_TRUE(catchUp.IsComplete());
  EXPECT_EQ(catchUp.GetJoinFrame(), 9);
  EXPECT_EQ(catchUp.GetChecksum(), 0xC0FFEEu);
  EXPECT_EQ(catchUp.GetNextFrames(), (std::vector<int32_t>{9, 7, 9}));
  // Seven of the eight recorded inputs: the one of frame 9 is not before the join frame and was
  // not sent.
  ASSERT_EQ(catchUp.GetFrames().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(catchUp.GetFrames()[i] == recorded[i]) << "input " << i;
  EXPECT_FALSE(catchUp.Take(messages.back().data(), messages.back().size())) << "nothing after the end";

  // Each disorder or malformed message fails the catch-up: it takes nothing more.
  struct Case {
    const char* what;
    std::function<void(std::vector<Bytes>&)> change;
  };
  // Each case changes a fresh copy of the full valid sequence. The last message is the end, so
  // ms.end()[-2] is the last message of the frame 5 input.
  const Case cases[] = {
      {"a piece lost", [](std::vector<Bytes>& ms) { ms.erase(ms.begin() + 1); }},
      {"two pieces swapped", [](std::vector<Bytes>& ms) { std::swap(ms[1], ms[2]); }},
      {"an input of an earlier frame after a later one",
       [](std::vector<Bytes>& ms) { std::swap(ms[0], ms.end()[-2]); }},
      {"the end before the last piece", [](std::vector<Bytes>& ms) { ms.insert(ms.begin() + 1, ms.back()); }},
      {"an end at a frame already sent", [](std::vector<Bytes>& ms) {
         // An input of frame 5 has already arrived, and only inputs before the join frame belong
         // to the catch-up, so an end at 5 contradicts it.
         ms.back() = NetworkRaceCatchUp::EncodeEnd(5, 0);
       }},
      {"a length past the bytes", [](std::vector<Bytes>& ms) { ++ms[3][1]; }},
      {"an end's next frame past its join frame",
       [](std::vector<Bytes>& ms) { ms.back() = NetworkRaceCatchUp::EncodeEnd(9, 0, {10, 9}); }},
      {"an end's count past its bytes", [](std::vector<Bytes>& ms) { ++ms.back()[10]; }},
      {"an input past the largest frame", [](std::vector<Bytes>& ms) { ms[0][10] = 0x7F; }},
      {"a player past the largest match", [](std::vector<Bytes>& ms) { ms.end()[-2][6] = 12; }},
      {"another kind", [](std::vector<Bytes>& ms) { ms[0][0] = NetworkRaceSession::kKindRaceGo; }},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> changed = messages;
    c.change(changed);
    NetworkRaceCatchUp bad;
    bool all = true;
    // Take stands before all so that it still runs after a refusal. The remaining messages, a
    // valid end among them in most cases, must not bring a failed catch-up back to completion.
    for (const Bytes& m : changed) all = bad.Take(m.data(), m.size()) && all;
    EXPECT_FALSE(all) << c.what;
    EXPECT_TRUE(bad.HasFailed()) << c.what;
    EXPECT_FALSE(bad.IsComplete()) << c.what;
  }
  NetworkRaceCatchUp none;
  EXPECT_FALSE(none.Take(nullptr, 0));
}

TEST(NetworkRaceLateJoin, AHostAdmitsALateMachineIntoASeatAndFixesItsFrameOnceItLoaded) {
  NetworkRaceSession host;
  NetworkRaceSession first;
  NetworkRaceSession late;
  std::string error;
  NetworkRaceOptions hostOptions;
  hostOptions.session = 0x5EC8u;
  hostOptions.seed = 78;
  hostOptions.cars = 2;
  hostOptions.laps = 1;
  hostOptions.seats = 1;
  ASSERT_TRUE(OpenHostOnAFreePort(host, hostOptions, 47100, &error)) << error;
  NetworkRaceOptions joinOptions = JoinerOptionsFor(hostOptions);
  ASSERT_TRUE(first.Open(joinOptions, &error)) << error;
  std::vector<NetworkRaceSession*> running = {&host, &first};
  // Drives every session in running, in real time, for at most 20 seconds. The condition is called
  // once more for the result, so one with side effects must bear an extra call.
  const auto until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      for (NetworkRaceSession* s : running) s->Update(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return host.IsDecided() && first.IsDecided(); }));
  // Two players and the seat: three cars at least.
  ASSERT_EQ(first.GetPlayers().size(), 3u);
  // The host asked for 2 cars; the decision raises that to 3 to cover two players and one seat.
  EXPECT_EQ(first.GetCars(), 3);
  EXPECT_EQ(first.GetPlayers()[2].peerId, -1);
  EXPECT_EQ(first.GetMatch().joinFrames[2], NetworkMatch::kNotJoined);
  host.ReportLoaded();
  first.ReportLoaded();
  ASSERT_TRUE(until([&] { return host.GetGroupStartNs() != 0 && first.GetGroupStartNs() != 0; }));

  // The late machine comes after the start and is seated. (A process keeps
  // one identity word; this one stands for another machine.)
  const uint64_t identity = NETWORK::GetLocalIdentity();
  NETWORK::SetLocalIdentity(identity ^ 0x5A5A5A5Au);
  ASSERT_TRUE(late.Open(joinOptions, &error)) << error;
  running.push_back(&late);
  // Both sides are awaited: the late machine learns the decision, while the first joiner hears
  // separately who took seat 2.
  ASSERT_TRUE(until([&] { return late.IsDecided() && first.GetPlayers()[2].peerId >= 0; }));
  EXPECT_EQ(late.GetLocalPlayer(), 2);
  EXPECT_EQ(late.GetSeed(), 78u);
  EXPECT_EQ(late.GetPlayers()[2].peerId, host.GetPlayers()[2].peerId);
  EXPECT_EQ(first.GetPlayers()[2].peerId, host.GetPlayers()[2].peerId);
  EXPECT_EQ(late.GetGroupStartNs(), host.GetGroupStartNs()) << "the start it missed";
  // No join frame before it loaded; then the host's, on every machine.
  host.FixJoinFrames(500);
  EXPECT_EQ(host.GetMatch().joinFrames[2], NetworkMatch::kNotJoined);
  late.ReportLoaded();
  // The host can fix the frame only once the late machine's loaded report has reached it, so the
  // call is repeated while the network runs. It passes 500 each time, which keeps the expected
  // frame the same whichever call succeeds.
  ASSERT_TRUE(until([&] {
    host.FixJoinFrames(500);
    return late.GetMatch().joinFrames[2] != NetworkMatch::kNotJoined &&
           first.GetMatch().joinFrames[2] != NetworkMatch::kNotJoined;
  }));
  const int32_t expected = 500 + NetworkRaceSession::kJoinLeadFrames;
  EXPECT_EQ(host.GetMatch().joinFrames[2], expected);
  EXPECT_EQ(first.GetMatch().joinFrames[2], expected);
  EXPECT_EQ(late.GetMatch().joinFrames[2], expected);
  host.FixJoinFrames(900);
  EXPECT_EQ(host.GetMatch().joinFrames[2], expected) << "fixed once";

  // Every seat taken: a fourth machine is refused.
  NetworkRaceSession fourth;
  // A different mask gives an identity unlike both the first one and the late machine's, so the
  // host sees a new machine and not a known one returning.
  NETWORK::SetLocalIdentity(identity ^ 0xA5A5A5A5u);
  ASSERT_TRUE(fourth.Open(joinOptions, &error)) << error;
  running.push_back(&fourth);
  int updates = 0;
  // A refusal has no event to wait for here, so this just runs 400 rounds of updates, about two
  // seconds or more, and ignores the result.
  until([&] { return ++updates > 400; });
  EXPECT_FALSE(fourth.IsDecided());
  EXPECT_EQ(host.GetPlayers().size(), 3u);
  EXPECT_EQ(host.GetPlayers()[2].peerId, late.GetPlayers()[2].peerId);
  running.pop_back();
  fourth.Close();
  late.Close();
  first.Close();
  host.Close();
  // The identity is shared by the whole process, so it is put back for the tests that run after
  // this one.
  NETWORK::SetLocalIdentity(identity);
}

}  // namespace
