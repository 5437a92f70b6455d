// Lobbies on a LAN: the parameters' attribute lists, the password that stays
// on the host, the session summary and the browser's session list, the
// search that ends, the browser page's lines, the link session's states and
// the broadcaster's rule.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "knet/NetTestSupport.h"
#include "knet/lobby/LinkSession.h"
#include "knet/lobby/LobbyParameters.h"
#include "knet/lobby/PasswordHash.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/message/MessageFrame.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace LOBBY;
using knet_test::WaitUntil;

// The 1000-byte input runs through 15 full 64-byte blocks (960 bytes) and leaves a 40-byte tail,
// which still has room for the padding byte and the 8-byte length. Together with the 56-byte
// input, both ways of closing the hash are covered.
TEST(PasswordHashTest, Sha256KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first tail block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  // The input's length labels a failure, since it tells the cases apart without printing 1000
  // letters.
  for (const auto& c : cases) EXPECT_EQ(ToHex(Sha256(c.input)), c.digest) << c.input.size();
}

// Each refused proof differs from the accepted one in a single input: the session id is one
// higher, or the password's last letter changes case. A proof made for one session therefore does
// not pass in another, even with the same password.
TEST(PasswordHashTest, AProofIsBoundToItsSessionAndPassword) {
  const Digest proof = PasswordProof(1234, "open sesame");
  EXPECT_TRUE(SameDigest(proof, PasswordProof(1234, "open sesame")));
  EXPECT_FALSE(SameDigest(proof, PasswordProof(1235, "open sesame")));
  EXPECT_FALSE(SameDigest(proof, PasswordProof(1234, "open sesamE")));
}

TEST(LobbyParametersTest, CreateAttributesCarryNoPasswordInClear) {
  LobbyParameters p;
  p.Name = "Friday";
  p.TrackPath = "Tracks.Harbour";
  p.GameMode = kGameModeDerby;
  p.Laps = 3;
  p.MaxPublicSlots = 8;
  p.UpgradesEnabled = 1;
  // Copied by value, so this list keeps its six entries whatever the later call on the same
  // parameters builds.
  const std::vector<LobbyAttribute> open = p.GetCreateAttributes();
  ASSERT_EQ(open.size(), 6u);
  const char* keys[] = {"Name", "TrackPath", "GameMode", "Laps", "MaxPublicSlots", "UpgradesEnabled"};
  // The order is part of the check, because the lines below pick entries by index.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(open[i].key, keys[i]);
  EXPECT_EQ(open[0].text, "Friday");
  EXPECT_EQ(open[2].kind, LobbyAttribute::kNumber);
  EXPECT_EQ(open[2].number, 4.0);
  EXPECT_EQ(open[4].number, 8.0);
  p.Password = "hunter2";
  const std::vector<LobbyAttribute>& guarded = p.GetCreateAttributes();
  ASSERT_EQ(guarded.size(), 7u);
  EXPECT_EQ(guarded[6].key, "Password");
  // The attribute is the hex of the plain SHA-256 of the password, 64 characters. No session id
  // goes into it, unlike the PasswordProof a joining player presents.
  EXPECT_EQ(guarded[6].text, ToHex(Sha256("hunter2")));
  EXPECT_EQ(guarded[6].text.find("hunter2"), std::string::npos);
}

// A search reuses the hosting fields with other meanings: MaxPublicSlots goes out as MinPlayers,
// and the marker in Password becomes the number HideProtected with an empty text. Fields left at
// their defaults add no entry, so untouched parameters give an empty list.
TEST(LobbyParametersTest, SearchAttributes) {
  LobbyParameters p;
  EXPECT_TRUE(p.GetSearchAttributes().empty());
  p.GameMode = kGameModeRace;
  p.MaxPublicSlots = 3;
  p.Password = kHideProtectedMarker;
  const std::vector<LobbyAttribute>& list = p.GetSearchAttributes();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "GameMode");
  EXPECT_EQ(list[0].number, 1.0);
  EXPECT_EQ(list[1].key, "MinPlayers");
  EXPECT_EQ(list[1].number, 3.0);
  EXPECT_EQ(list[2].key, "HideProtected");
  EXPECT_EQ(list[2].number, 1.0);
  EXPECT_TRUE(list[2].text.empty());
  // SetPlayerName leaves the caller's string alone until ProfileName is set, then overwrites it.
  std::string name = "keep";
  p.SetPlayerName(name);
  EXPECT_EQ(name, "keep");
  p.ProfileName = "Ace";
  p.SetPlayerName(name);
  EXPECT_EQ(name, "Ace");
}

// The shared sample of a session; several tests depend on its exact values. The filter table
// counts on race mode, 8 slots and the protected marker, and the browser lines on 2 players of 8.
// The player floats are exact in binary, so a round trip can be compared with plain equality.
SessionListInfo SampleInfo(uint32_t id) {
  SessionListInfo info;
  info.Name = "Harbour run";
  info.SessionId = id;
  info.HostNetId.id = 0xCAFEF00D;
  info.HostNetId.addresses[0] = 0x0100007F;
  info.HostNetId.ports[0] = 0xCC5C;
  info.MaxPublicSlots = 8;
  info.PlayerCount = 2;
  info.ThirdCount = 1;
  info.FourthCount = 15;
  info.Flag = true;
  info.Value16 = 0x1234;
  info.Players.push_back(std::make_shared<SessionListPlayer>(SessionListPlayer{5, 1.5f, -2.0f}));
  info.Players.push_back(std::make_shared<SessionListPlayer>(SessionListPlayer{63, 0.0f, 100.25f}));
  info.TrackPath = "Tracks.Harbour";
  // A marker takes the password's place here; readers of the summary ask IsProtected() and get no
  // password from it.
  info.Password = kProtectedMarker;
  info.GameMode = kGameModeRace;
  info.Laps = 3;
  info.UpgradesEnabled = true;
  info.SessionType = 1;
  return info;
}

// Serialises a summary, with the leading tag through Write or without it through WriteRecord.
// Discovery replies carry the tagged form, while Read and AddFromStream are given the bytes that
// follow the tag.
std::vector<uint8_t> SummaryBytes(const SessionListInfo& info, bool tag = false) {
  KCORE::BitStream s;
  s.UseOwnBuffer(256);
  // EXPECT, since gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(tag ? info.Write(s) : info.WriteRecord(s));
  // The stream counts bits, so a partly filled last byte is rounded up: 385 bits take 49 bytes.
  const uint32_t bytes = (s.GetWritePosition() + 7) / 8;
  return std::vector<uint8_t>(s.GetData(), s.GetData() + bytes);
}

TEST(SessionSummaryTest, ReadsBackWhatTheHostWrote) {
  const SessionListInfo info = SampleInfo(77);
  const std::vector<uint8_t> bytes = SummaryBytes(info, true);
  ASSERT_EQ(std::memcmp(bytes.data(), "ZW30", 5), 0);  // the tag and its zero
  KCORE::BitStream s;
  // Read expects the stream to stand just past the five tag bytes; it does not skip them itself.
  s.AttachForReading(bytes.data() + 5, uint32_t(bytes.size() - 5));
  SessionListInfo back;
  ASSERT_TRUE(back.Read(s));
  EXPECT_EQ(back.Name, info.Name);
  EXPECT_EQ(back.SessionId, 77u);
  EXPECT_TRUE(back.HostNetId == info.HostNetId);
  EXPECT_EQ(back.MaxPublicSlots, 8u);
  EXPECT_EQ(back.PlayerCount, 2u);
  EXPECT_EQ(back.ThirdCount, 1u);
  EXPECT_EQ(back.FourthCount, 15u);
  EXPECT_TRUE(back.Flag);
  EXPECT_EQ(back.Value16, 0x1234);
  ASSERT_EQ(back.Players.size(), 2u);
  EXPECT_EQ(back.Players[1]->value, 63u);
  EXPECT_EQ(back.Players[1]->second, 100.25f);
  EXPECT_EQ(back.TrackPath, "Tracks.Harbour");
  EXPECT_TRUE(back.IsProtected());
  EXPECT_EQ(back.GameMode, kGameModeRace);
  EXPECT_EQ(back.Laps, 3);
  EXPECT_TRUE(back.UpgradesEnabled);
  EXPECT_EQ(back.SessionType, 1u);
}

// A summary cut anywhere does not read whole; one that claims more players
// than its bytes hold, or a text longer than a summary's, is refused too.
TEST(SessionSummaryTest, RefusesWhatDoesNotReadWhole) {
  const std::vector<uint8_t> bytes = SummaryBytes(SampleInfo(9));
  for (size_t cut = 0; cut + 1 < bytes.size(); ++cut) {
    // A new stream and a new info for each length, so no field read in an earlier round can help a
    // later one.
    KCORE::BitStream s;
    s.AttachForReading(bytes.data(), uint32_t(cut));
    SessionListInfo info;
    EXPECT_FALSE(info.Read(s)) << cut;
  }
  // With no players in the record, the count patched in below has no player data of its own behind
  // it.
  SessionListInfo many = SampleInfo(9);
  many.Players.clear();
  std::vector<uint8_t> claim = SummaryBytes(many);
  // The player count byte follows the name, id, record, counts, flag and value.
  const size_t nameBytes = many.Name.size() + 1;
  // For the name "Harbour run" this is 8 * 12 + 289 = 385, one bit past a byte boundary. The count
  // therefore straddles two bytes and has to be patched through a bit stream rather than by
  // indexing the vector. A change to the fields ahead of the count must be repeated in this sum.
  const uint32_t countBit = uint32_t(8 * nameBytes + 32 + 224 + 16 + 1 + 16);
  KCORE::BitStream patch;
  patch.Attach(claim.data(), uint32_t(claim.size()));
  patch.SetWritePosition(countBit);
  // Overwrites the eight bits of the count in place, turning 0 into 200; the bits around them stay
  // as written.
  patch.WriteBits(200, 8);
  KCORE::BitStream s;
  s.AttachForReading(patch.GetData(), uint32_t(claim.size()));
  SessionListInfo info;
  EXPECT_FALSE(info.Read(s));
  SessionListInfo longName = SampleInfo(9);
  // One byte over the limit. SummaryBytes expects the write to succeed, so the limit is shown to
  // be enforced by the reader.
  longName.Name.assign(SessionListInfo::kMaxTextBytes + 1, 'x');
  const std::vector<uint8_t> tooLong = SummaryBytes(longName);
  s.AttachForReading(tooLong.data(), uint32_t(tooLong.size()));
  EXPECT_FALSE(info.Read(s));
}

// Adds a summary the way a received one arrives: as untagged bytes with a source address and a
// sort key. The result is the list's own answer, which is false for a new id once the list is
// full. The byte buffer ends with this call, while the tests go on reading the entries afterwards.
bool AddSummary(LobbySessionList& list, const SessionListInfo& info, int32_t sortKey) {
  const std::vector<uint8_t> bytes = SummaryBytes(info);
  KCORE::BitStream s;
  s.AttachForReading(bytes.data(), uint32_t(bytes.size()));
  return list.AddFromStream(s, NETWORK::MakeLoopbackAddress(4000), sortKey);
}

TEST(SessionListTest, SameIdReplacesAndFiftyIsTheLimit) {
  LobbySessionList list(nullptr);
  SessionListInfo first = SampleInfo(1);
  first.SessionType = 0;
  ASSERT_TRUE(AddSummary(list, first, 5));
  SessionListInfo second = SampleInfo(1);
  second.Name = "Renamed";
  second.SessionType = 1;
  // Same id, so the entry is overwritten whole: name, type and sort key all change and the count
  // stays at 1.
  ASSERT_TRUE(AddSummary(list, second, 9));
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetEntry(0).Name, "Renamed");
  EXPECT_EQ(list.GetEntry(0).SessionType, 1u);
  EXPECT_EQ(list.GetEntry(0).SortKey, 9);
  EXPECT_EQ(NETWORK::GetPort(list.GetEntry(0).Source), 4000);
  // Id 1 is already in, so ids 2 to 50 fill the list and 51 to 60 are turned away; that is why the
  // results are ignored here. The keys fall from 98 for id 2 to 50 for id 50, which hands Sort a
  // list in the wrong order.
  for (uint32_t id = 2; id <= 60; ++id) AddSummary(list, SampleInfo(id), int32_t(100 - id));
  EXPECT_EQ(list.GetCount(), LobbySessionList::kCapacity);
  // A negative index means not found. The newcomer was refused, and no older entry was pushed out
  // for it.
  EXPECT_LT(list.FindEntryByKey(51), 0);
  // An id already in the list needs no new place, so it is updated even when the list is full.
  SessionListInfo known = SampleInfo(50);
  known.Name = "Still updated";
  EXPECT_TRUE(AddSummary(list, known, 0));
  EXPECT_EQ(list.GetEntry(uint32_t(list.FindEntryByKey(50))).Name, "Still updated");
  list.Sort();
  for (uint32_t i = 1; i < list.GetCount(); ++i) EXPECT_LE(list.GetEntry(i - 1).SortKey, list.GetEntry(i).SortKey);
}

// Zero in mode or minPlayers means no restriction. The minimum is compared with the session's
// slots and not with the players present: the sample has 2 players in 8 slots, passes a minimum of
// 8 and fails at 9.
TEST(SessionListTest, TheSearchAttributesFilterWhatIsKept) {
  const struct {
    uint8_t mode;
    uint8_t minPlayers;
    bool hideProtected;
    bool kept;
  } cases[] = {
      {0, 0, false, true},
      {kGameModeRace, 0, false, true},
      {kGameModeDerby, 0, false, false},
      {0, 8, false, true},
      {0, 9, false, false},
      {0, 0, true, false},  // the sample is protected
  };
  for (const auto& c : cases) {
    LobbyParameters p;
    p.GameMode = c.mode;
    p.MaxPublicSlots = c.minPlayers;
    if (c.hideProtected) p.Password = kHideProtectedMarker;
    // The list made by the parameters carries their filter, so AddSummary needs no knowledge of it
    // and a filtered session simply never shows in the count.
    std::unique_ptr<LobbySessionList> list = p.CreateSessionList(nullptr);
    AddSummary(*list, SampleInfo(3), 0);
    // The casts make gtest print numbers; a uint8_t would be printed as a character.
    EXPECT_EQ(list->GetCount(), c.kept ? 1u : 0u) << int(c.mode) << " " << int(c.minPlayers) << c.hideProtected;
  }
}

// A LAN search ends by itself 500 ms after its fifth request, with what it
// found; it can be cancelled; without a discovery buffer it fails.
TEST(LobbySearchTest, ASearchAlwaysEnds) {
  NETWORK::AddressedPacketBuffer buffer;
  // No endpoint is attached to the buffer, so requests stay queued where they can be counted and
  // time moves just by the values given to Update.
  LobbySearch search(&buffer, INADDR_LOOPBACK, 9);
  std::vector<int> results;
  search.SetFinishedHandler([&](int r) { results.push_back(r); });
  search.Start(nullptr);
  ASSERT_TRUE(search.IsSearching());
  for (int i = 0; i < 5; ++i) search.Update(500);
  EXPECT_TRUE(search.IsSearching());
  EXPECT_EQ(buffer.GetQueuedPacketCount(), 5u);
  search.Update(500);
  EXPECT_FALSE(search.IsSearching());
  // One call to the handler, with kSearchFound although the list is empty: finding nothing still
  // counts as a finished search.
  ASSERT_EQ(results, std::vector<int>{kSearchFound});
  EXPECT_EQ(search.GetSessionList()->GetCount(), 0u);
  search.Start(nullptr);
  search.Update(500);
  search.Cancel();
  EXPECT_EQ(results.back(), kSearchCancelled);
  // Time passing after a cancel must not report a second end; the two results are the first
  // search's and the cancel's.
  search.Update(500);
  EXPECT_EQ(results.size(), 2u);
  LobbySearch nowhere(nullptr);
  nowhere.SetFinishedHandler([&](int r) { results.push_back(r); });
  nowhere.Start(nullptr);
  // No time passes in this step, so the failure is reported without waiting for a request period.
  nowhere.Update(0);
  EXPECT_EQ(results.back(), kSearchFailed);
  EXPECT_FALSE(nowhere.IsSearching());
}

// The browser's lines, from a search that found sessions on loopback.
class ServerBrowserTest : public ::testing::Test {
 protected:
  // Answers the search the page started and lets it run to its end.
  void Find(const std::vector<SessionListInfo>& sessions) {
    // Replies as the link receives them: kind 27, the search id, the summary.
    for (const SessionListInfo& info : sessions) {
      // Layout: kind, length, four zero bytes and the 8-byte search id, 14 bytes in all, then the
      // tagged summary. The length stays 0 until the size is known.
      std::vector<uint8_t> reply = {NETWORK::kMessageDiscoveryReply, 0, 0, 0, 0, 0};
      // The id belongs to the search now running, so a test must call StartSearch before Find.
      const uint64_t id = FindLink()->GetSearchId();
      // Low byte first.
      for (int i = 0; i < 8; ++i) reply.push_back(uint8_t(id >> (8 * i)));
      const std::vector<uint8_t> summary = SummaryBytes(info, true);
      reply.insert(reply.end(), summary.begin(), summary.end());
      // The length leaves out the kind and length bytes themselves. It is a single byte, so the
      // whole message can be at most 257 bytes long.
      reply[1] = uint8_t(reply.size() - 2);
      NETWORK::NetworkPacket* p = NETWORK::CreatePacket(NETWORK::kReceivePacketCapacity);
      NETWORK::AppendMessage(p, reply.data(), uint32_t(reply.size()));
      NETWORK::WritePacketHeader(p, 1);
      // Held for the delivery and released at the end of each round, before the search is updated
      // below.
      NETWORK::ScopedPacketBufferLock lock(buffer_);
      buffer_.DeliverIncoming(p, NETWORK::MakeLoopbackAddress(7000), NETWORK::kPacketHeaderBytes + p->used);
    }
    // Five steps send the five requests and the sixth ends the search. The replies are already
    // waiting, so they are taken in while it still runs.
    for (int i = 0; i < 6; ++i) search_.Update(500);
  }
  NETWORK::SessionListLink* FindLink() {
    return static_cast<NETWORK::SessionListLink*>(search_.GetSessionList()->GetImplementation());
  }

  // The order of these members matters: the search points to the buffer and the page to the
  // search, so each is built after what it uses and destroyed before it.
  NETWORK::AddressedPacketBuffer buffer_;
  LobbySearch search_{&buffer_, INADDR_LOOPBACK, 9};
  ServerBrowserSearch browser_{&search_};
};

TEST_F(ServerBrowserTest, LinesNameTheModeTrackPlayersAndProtection) {
  // Answers "?" for a path it does not know. The derby below has no path and still shows
  // "Unknown", so that word comes from the page and not from the lookup.
  browser_.SetTrackNameLookup([](const std::string& path) { return path == "Tracks.Harbour" ? "Harbour" : "?"; });
  browser_.StartSearch(0, 0, 0);
  EXPECT_TRUE(browser_.IsSearching());
  EXPECT_EQ(browser_.GetStatus(), L"Searching...");
  EXPECT_STREQ(browser_.GetButtonLabel(), L"Cancel");
  SessionListInfo race = SampleInfo(1);
  race.PlayerCount = 4;
  SessionListInfo derby = SampleInfo(2);
  derby.Name = "Crash";
  derby.GameMode = kGameModeDerby;
  derby.UpgradesEnabled = false;
  derby.Password.clear();
  derby.TrackPath.clear();
  Find({race, derby});
  EXPECT_FALSE(browser_.IsSearching());
  EXPECT_EQ(browser_.GetStatus(), L"2 games found");
  const std::vector<std::wstring> items = browser_.GetResultItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], L"RACE: \"Harbour run\" with upgrades at Harbour - 4/8 [PROTECTED]");
  // The blank before the protection mark stays when there is no mark, hence the space at the end.
  EXPECT_EQ(items[1], L"DERBY: \"Crash\" without upgrades at Unknown - 2/8 ");
  EXPECT_EQ(browser_.GetSelectedItem(), 0);
}

TEST_F(ServerBrowserTest, TheFilterMatchesTheNameOrTheTrack) {
  // Both sessions show the same track name, although their paths differ. "Harb" therefore matches
  // both, the second through its track alone, and "Quarry" matches none because the filter looks
  // at the shown name and not at the path.
  browser_.SetTrackNameLookup([](const std::string&) { return std::string("Harbour"); });
  SessionListInfo other = SampleInfo(2);
  other.Name = "Night";
  other.TrackPath = "Tracks.Quarry";
  const struct {
    const char* filter;
    size_t shown;
  } cases[] = {{"", 2}, {"run", 1}, {"Harb", 2}, {"Quarry", 0}, {"Night", 1}};
  for (const auto& c : cases) {
    // Set before the search starts, and each round reuses the same page, so a count left over from
    // the round before would show up as a failure.
    browser_.SetFilterText(c.filter);
    browser_.StartSearch(0, 0, 0);
    Find({SampleInfo(1), other});
    EXPECT_EQ(browser_.GetResultItems().size(), c.shown) << c.filter;
  }
}

// The list splits its text at tabs: a host's name or track holding tabs
// still makes one item, and every item stays with its session.
TEST_F(ServerBrowserTest, TabsInAHostsTextsKeepOneItemPerSession) {
  // Hands the path back unchanged, so its tab reaches the line being built.
  browser_.SetTrackNameLookup([](const std::string& path) { return path; });
  SessionListInfo tabbed = SampleInfo(1);
  tabbed.Name = "a\tb\t";
  tabbed.TrackPath = "\tTracks";
  SessionListInfo plain = SampleInfo(2);
  plain.Name = "Plain";
  browser_.StartSearch(0, 0, 0);
  Find({tabbed, plain});
  const std::vector<std::wstring> items = browser_.GetResultItems();
  ASSERT_EQ(items.size(), 2u);
  // Each tab became one blank: two in the name, and one ahead of "Tracks", which makes the double
  // space after "at".
  EXPECT_EQ(items[0], L"RACE: \"a b \" with upgrades at  Tracks - 2/8 [PROTECTED]");
  ASSERT_EQ(browser_.GetResultEntries().size(), 2u);
  // GetResultEntries maps an item's position to its index in the session list; one extra item from
  // a stray tab would shift this pairing.
  EXPECT_EQ(search_.GetSessionList()->GetEntry(browser_.GetResultEntries()[1]).Name, "Plain");
  EXPECT_NE(items[1].find(L"Plain"), std::wstring::npos);
}

// A second search started while one runs: the page stays searching and
// shows the second one's result.
TEST_F(ServerBrowserTest, ASearchStartedAgainReplacesTheOneRunning) {
  browser_.StartSearch(0, 0, 0);
  // Lets the first search get under way, so the second start meets one that is really running.
  search_.Update(500);
  browser_.StartSearch(0, 0, 0);
  EXPECT_TRUE(browser_.IsSearching());
  EXPECT_EQ(browser_.GetStatus(), L"Searching...");
  Find({SampleInfo(4)});
  EXPECT_FALSE(browser_.IsSearching());
  EXPECT_EQ(browser_.GetStatus(), L"1 games found");
}

TEST_F(ServerBrowserTest, NothingFoundFailedOrCancelled) {
  // The first argument is a menu choice and not the mode's own value: 2 selects kGameModeRace,
  // which is 1. The third switches on hiding protected sessions.
  browser_.StartSearch(2, 0, 1);
  ASSERT_NE(search_.GetParameters(), nullptr);
  EXPECT_EQ(search_.GetParameters()->GameMode, kGameModeRace);
  EXPECT_EQ(search_.GetParameters()->Password, kHideProtectedMarker);
  Find({});
  EXPECT_EQ(browser_.GetStatus(), L"0 games found");
  EXPECT_TRUE(browser_.GetResultItems().empty());
  // -1 stands for no selection; with results the first item is selected instead.
  EXPECT_EQ(browser_.GetSelectedItem(), -1);
  browser_.StartSearch(0, 0, 0);
  // Cancelled on the search and not on the page, which must still learn of it and leave its
  // searching state.
  search_.Cancel();
  EXPECT_EQ(browser_.GetStatus(), L"Canceled");
  EXPECT_FALSE(browser_.IsSearching());
  LobbySearch nowhere(nullptr);
  ServerBrowserSearch failing(&nowhere);
  failing.StartSearch(0, 0, 0);
  nowhere.Update(0);
  EXPECT_EQ(failing.GetStatus(), L"<font color='#ee0000'>Search failed</font>");
}

// Create and JoinFrom reach kInSession at once, with no link between the two objects: the joiner
// gets the id and the host's net id handed over directly. Refresh must keep the id, since a joiner
// may already hold it.
TEST(LinkSessionTest, ReachesItsStates) {
  NETWORK::LinkSession host;
  EXPECT_EQ(host.GetState(), NETWORK::SessionState::kIdle);
  ASSERT_TRUE(host.Create());
  EXPECT_EQ(host.GetState(), NETWORK::SessionState::kInSession);
  const uint32_t id = host.GetSessionId();
  host.Refresh(0, false);
  EXPECT_EQ(host.GetSessionId(), id);
  NETWORK::LinkSession joiner;
  ASSERT_TRUE(joiner.JoinFrom(id, host.GetHostNetId()));
  EXPECT_EQ(joiner.GetState(), NETWORK::SessionState::kInSession);
  EXPECT_EQ(joiner.GetSessionId(), id);
  EXPECT_TRUE(joiner.GetHostNetId() == host.GetHostNetId());
  EXPECT_TRUE(joiner.Update(20));
  host.Close();
  EXPECT_EQ(host.GetState(), NETWORK::SessionState::kIdle);
}

// Three slots, the host's own included, so two more players fill the lobby. An empty password
// makes it open to all, and upgrades stay off.
LobbyParameters HostParameters(const char* password) {
  LobbyParameters p;
  p.Name = "Dockside";
  p.TrackPath = "Tracks.Harbour";
  p.GameMode = kGameModeRace;
  p.Laps = 1;
  p.MaxPublicSlots = 3;
  p.Password = password;
  return p;
}

// Requests delivered to the lobby's discovery buffer; the replies it queued.
std::vector<std::vector<uint8_t>> Ask(LanLobby& lobby, NETWORK::AddressedPacketBuffer& buffer, uint32_t requests) {
  for (uint32_t i = 0; i < requests; ++i) {
    // After four zero bytes come the eight bytes of the search id, the first of them being the
    // request's number, so that replies can be told apart.
    const std::vector<uint8_t> request = knet_test::Framed(NETWORK::kMessageDiscoveryRequest,
                                                           {0, 0, 0, 0, uint8_t(i), 2, 3, 4, 5, 6, 7, 8});
    NETWORK::NetworkPacket* p = NETWORK::CreatePacket(NETWORK::kReceivePacketCapacity);
    NETWORK::AppendMessage(p, request.data(), uint32_t(request.size()));
    NETWORK::WritePacketHeader(p, 1);
    NETWORK::ScopedPacketBufferLock lock(buffer);
    buffer.DeliverIncoming(p, NETWORK::MakeLoopbackAddress(6000), NETWORK::kPacketHeaderBytes + p->used);
  }
  // One update handles all the requests waiting in the buffer.
  lobby.Update();
  std::vector<std::vector<uint8_t>> replies;
  NETWORK::ScopedPacketBufferLock lock(buffer);
  NETWORK::NetAddress to{};
  while (NETWORK::NetworkPacket* p = buffer.NextOutgoing(&to)) {
    // The bytes are copied out before the packet is released; whoever takes a packet from
    // NextOutgoing has to release it.
    replies.emplace_back(p->Messages(), p->Messages() + p->used);
    NETWORK::ReleasePacket(p);
  }
  return replies;
}

TEST(LanLobbyTest, AnswersWhileThereIsRoomAndNeverSendsThePassword) {
  NETWORK::AddressedPacketBuffer buffer;
  LanLobby lobby(HostParameters("tide table"), &buffer);
  EXPECT_TRUE(Ask(lobby, buffer, 1).empty());  // not open yet
  ASSERT_TRUE(lobby.Open());
  EXPECT_EQ(lobby.GetLinkSession().GetState(), NETWORK::SessionState::kInSession);
  const std::vector<std::vector<uint8_t>> replies = Ask(lobby, buffer, 2);
  // Exactly two: the request made before Open was not kept back and answered late.
  ASSERT_EQ(replies.size(), 2u);
  // The second reply, because its id starts with 1; the first one's leading 0 would look like the
  // zero bytes before it.
  const std::vector<uint8_t>& reply = replies[1];
  EXPECT_EQ(reply[0], NETWORK::kMessageDiscoveryReply);
  EXPECT_EQ(reply[1], reply.size() - 2);
  EXPECT_EQ(reply[6], 1);  // the request's words come back
  EXPECT_EQ(reply[13], 8);
  const std::string bytes(reply.begin(), reply.end());
  EXPECT_EQ(bytes.find("tide table"), std::string::npos);
  KCORE::BitStream s;
  // 19 is 2 bytes of kind and length, 4 zero bytes, 8 of search id and 5 of tag.
  s.AttachForReading(reply.data() + 19, uint32_t(reply.size() - 19));  // after "ZW30"
  SessionListInfo info;
  ASSERT_TRUE(info.Read(s));
  EXPECT_EQ(info.Name, "Dockside");
  EXPECT_EQ(info.SessionId, lobby.GetLinkSession().GetSessionId());
  EXPECT_EQ(info.PlayerCount, 1u);
  EXPECT_TRUE(info.IsProtected());
  // Full, or counting down to the start: requests are taken and not answered.
  ASSERT_TRUE(lobby.AddPlayer({}));
  // The host and two players now fill the three slots, so the next one is refused.
  ASSERT_TRUE(lobby.AddPlayer({}));
  EXPECT_FALSE(lobby.AddPlayer({}));
  EXPECT_TRUE(Ask(lobby, buffer, 1).empty());
  EXPECT_EQ(buffer.GetReceivedPacketCount(), 0u);
  // Makes room again, so that the countdown alone is what silences the lobby next.
  lobby.RemovePlayer();
  lobby.SetCountdownAnnounced(true);
  EXPECT_TRUE(Ask(lobby, buffer, 1).empty());
  lobby.SetCountdownAnnounced(false);
  EXPECT_EQ(Ask(lobby, buffer, 1).size(), 1u);
  lobby.Close();
  EXPECT_TRUE(Ask(lobby, buffer, 1).empty());
}

TEST(LanLobbyTest, TheHostChecksThePasswordProof) {
  // No discovery buffer: the lobby opens without one, and checking a proof needs just the session
  // id and the password.
  LanLobby guarded(HostParameters("tide table"), nullptr);
  ASSERT_TRUE(guarded.Open());
  const uint32_t id = guarded.GetInfo().SessionId;
  const Digest right = PasswordProof(id, "tide table");
  const Digest wrong = PasswordProof(id, "tide tables");
  const Digest otherSession = PasswordProof(id + 1, "tide table");
  EXPECT_TRUE(guarded.CheckJoin(&right));
  EXPECT_FALSE(guarded.CheckJoin(&wrong));
  EXPECT_FALSE(guarded.CheckJoin(&otherSession));
  // A guarded lobby refuses a join without a proof, while the open one below accepts it.
  EXPECT_FALSE(guarded.CheckJoin(nullptr));
  LanLobby open(HostParameters(""), nullptr);
  ASSERT_TRUE(open.Open());
  EXPECT_TRUE(open.CheckJoin(nullptr));
  EXPECT_FALSE(open.GetInfo().IsProtected());
  // The credentials as a join request carries them, whole or cut short.
  KCORE::BitStream s;
  s.UseOwnBuffer(64);
  WriteJoinCredentials(s, &right);
  const std::vector<uint8_t> bytes(s.GetData(), s.GetData() + 33);
  // Lengths 0 to 32 must all fail and 33 must read whole. Even an empty stream counts as cut short
  // and is not taken for a join without a proof.
  for (uint32_t cut = 0; cut <= 33; ++cut) {
    KCORE::BitStream r;
    r.AttachForReading(bytes.data(), cut);
    Digest proof{};
    bool hasProof = false;
    const bool read = ReadJoinCredentials(r, proof, hasProof);
    EXPECT_EQ(read, cut == 33) << cut;
    if (read) EXPECT_TRUE(guarded.CheckJoin(&proof));
  }
}

// The other process of the two-process search: hosts a LAN lobby on the port
// it writes to the file it is given, until the parent's search has ended.
TEST(LanLobbyProcessTest, HostChild) {
  // The parent passes the file through the environment. In an ordinary run of the suite it is
  // unset, and the test skips itself.
  const char* portFile = std::getenv("KNET_LOBBY_PORT_FILE");
  if (!portFile) GTEST_SKIP() << "run by ABrowserInAnotherProcessFindsTheLobby";
  NETWORK::UdpEndpoint endpoint;
  NETWORK::AddressedPacketBuffer buffer;
  // Port 0 lets the system pick a free port; the real one is read back from the endpoint when it
  // is told to the parent.
  ASSERT_TRUE(endpoint.Open(NETWORK::MakeLoopbackAddress(0))) << endpoint.GetError();
  endpoint.SetPacketBuffer(&buffer);
  NETWORK::NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&endpoint));
  LanLobby lobby(HostParameters("tide table"), &buffer);
  ASSERT_TRUE(lobby.Open());
  // Told last, when the endpoint is being served and the lobby is open, because the parent may
  // send its first request as soon as it has the port.
  ASSERT_TRUE(knet_test::TellPort(portFile, unsigned(NETWORK::GetPort(endpoint.GetLocalAddress()))));
  uint32_t answered = 0;
  // The parent's search sends five requests; answer them all.
  EXPECT_TRUE(WaitUntil([&] {
    // Update returns how many requests it answered in this call, so the sum reaches 5 after the
    // parent's last one.
    answered += lobby.Update();
    communicator.Wake();
    return answered >= 5;
  }));
  // An answer counted above may still be queued. Leaving before the endpoint has sent them all
  // could lose the last replies with the process.
  WaitUntil([&] { return endpoint.GetSentCount() >= answered; });
  communicator.RemoveEndpoint(&endpoint);
}

TEST(LanLobbyProcessTest, ABrowserInAnotherProcessFindsTheLobby) {
  const knet_test::PortHandOver handOver;
  ASSERT_TRUE(handOver.Valid());
  const pid_t child = knet_test::SpawnTestChild("LanLobbyProcessTest.HostChild", {handOver.Env("KNET_LOBBY_PORT_FILE")});
  ASSERT_GT(child, 0);
  const unsigned port = handOver.Wait();
  // Kept as a flag and asserted further down, so that a missing port does not end the test before
  // the child has been waited for.
  const bool told = port != 0;
  NETWORK::UdpEndpoint endpoint;
  NETWORK::AddressedPacketBuffer buffer;
  ASSERT_TRUE(endpoint.Open(NETWORK::MakeLoopbackAddress(0)));
  endpoint.SetPacketBuffer(&buffer);
  NETWORK::NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&endpoint));
  LobbySearch search(&buffer, INADDR_LOOPBACK, uint16_t(port));
  ServerBrowserSearch browser(&search);
  browser.StartSearch(2, 2, 0);  // races for at least two
  // Each request period: send, then give the reply time to come back.
  for (int period = 0; period < 6 && told && search.IsSearching(); ++period) {
    // The search's clock moves here by one request period. The waiting below updates it by 0,
    // taking in replies without using up search time, so a slow machine does not end the search
    // early. Once the lobby is listed, later waits return at once, and its repeated replies
    // replace the same entry.
    search.Update(500);
    communicator.Wake();
    WaitUntil([&] {
      search.Update(0);
      return search.GetSessionList() && search.GetSessionList()->GetCount() == 1;
    }, 2000);
  }
  // The child finishes after answering five requests, so the endpoint has to stay attached until
  // it has ended.
  const bool childOk = knet_test::ChildSucceeded(child);
  communicator.RemoveEndpoint(&endpoint);
  ASSERT_TRUE(told) << "the host process never gave its port";
  EXPECT_TRUE(childOk);
  EXPECT_FALSE(search.IsSearching());
  EXPECT_EQ(browser.GetStatus(), L"1 games found");
  const std::vector<std::wstring> items = browser.GetResultItems();
  ASSERT_EQ(items.size(), 1u);
  // "Unknown" because this page was given no track name lookup, although the lobby does send its
  // track path.
  EXPECT_EQ(items[0], L"RACE: \"Dockside\" without upgrades at Unknown - 1/3 [PROTECTED]");
  // The entry's source is the address the reply came from, here the child's endpoint.
  EXPECT_EQ(NETWORK::GetPort(search.GetSessionList()->GetEntry(0).Source), port);
}

}  // namespace
