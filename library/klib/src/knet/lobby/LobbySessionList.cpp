/*
 * Packs and unpacks session summaries, collects the ones a search accepts, and shows them as lines
 * of a server browser. ServerBrowserSearch turns menu choices into parameters and starts a
 * LobbySearch, which creates the filtered list and drives its link from Update. Replies enter the
 * list through AddFromStream, which reads, filters and stores them. When the search ends, Finish
 * calls the handler, and the browser builds its text from the list. Update must keep being called,
 * or a running search neither ends nor reports a failure.
 */
#include "knet/lobby/LobbySessionList.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "kcore/debug/Debug.h"
#include "knet/transport/NetworkPacket.h"

namespace LOBBY {

namespace {

void WriteText(KCORE::BitStream& s, const std::string& text) {
  for (char c : text) s.WriteBits(uint8_t(c), 8);
  s.WriteBits(0, 8);
}

// A zero-ended text of at most `limit` characters, all inside the stream.
bool ReadText(KCORE::BitStream& s, std::string& text, uint32_t limit) {
  text.clear();
  for (;;) {
    if (s.GetUnreadBits() < 8) return false;
    const char c = char(s.ReadBits(8));
    if (c == 0) return true;
    // The terminator is tested before the limit, so a text of exactly `limit` characters still
    // reads, and one more character fails.
    if (text.size() >= limit) return false;
    text.push_back(c);
  }
}

bool Has(const KCORE::BitStream& s, uint32_t bits) { return s.GetUnreadBits() >= bits; }

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A remote text for a result line. The results list splits its text at
// tabs: a tab in a host's name or track would make one session two items
// and shift the session behind every item after it, so it shows as a space.
std::wstring Widen(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(c == '\t' ? L' ' : wchar_t(uint8_t(c)));
  return wide;
}

}  // namespace

// Read does not consume the marker written here, so a reader must step past it before calling
// Read.
bool SessionListInfo::Write(KCORE::BitStream& s) const {
  WriteText(s, NETWORK::kDiscoveryMarker);
  return WriteRecord(s);
}

// The order and widths here must match Read bit for bit, as the stream carries no field tags. The
// 4-bit fields hold 0 to 15.
bool SessionListInfo::WriteRecord(KCORE::BitStream& s) const {
  WriteText(s, Name);
  s.WriteBits(SessionId, 32);
  s.WriteBuffer(&HostNetId, 224);
  s.WriteBits(MaxPublicSlots, 4);
  s.WriteBits(PlayerCount, 4);
  s.WriteBits(ThirdCount, 4);
  s.WriteBits(FourthCount, 4);
  s.WriteBit(Flag);
  s.WriteBits(Value16, 16);
  s.WriteBits(uint32_t(std::min<size_t>(Players.size(), 255)), 8);
  // The loop stops at 255 as the 8-bit count above does; if the two differed, the reader would
  // take player bits for the track text.
  for (size_t i = 0; i < Players.size() && i < 255; ++i) {
    s.WriteBits(Players[i]->value, 6);
    s.WriteBits(FloatBits(Players[i]->first), 32);
    s.WriteBits(FloatBits(Players[i]->second), 32);
  }
  WriteText(s, TrackPath);
  WriteText(s, Password);
  s.WriteBits(GameMode, 8);
  s.WriteBits(Laps, 8);
  s.WriteBit(UpgradesEnabled);
  s.WriteBits(SessionType, 1);
  return !s.HasOverflowed();
}

// Fields are filled as they are read, so a false return can leave the object half changed.
// AddFromStream therefore reads into a local one.
bool SessionListInfo::Read(KCORE::BitStream& s) {
  if (!ReadText(s, Name, kMaxTextBytes)) return false;
  // The fixed block is checked as a whole, 297 bits, so the reads below need no checks of their
  // own.
  if (!Has(s, 32 + 224 + 16 + 1 + 16 + 8)) return false;
  SessionId = s.ReadBits(32);
  s.ReadBuffer(&HostNetId, 224);
  MaxPublicSlots = s.ReadBits(4);
  PlayerCount = s.ReadBits(4);
  ThirdCount = s.ReadBits(4);
  FourthCount = s.ReadBits(4);
  Flag = s.ReadBit();
  Value16 = uint16_t(s.ReadBits(16));
  const uint32_t players = s.ReadBits(8);
  // One player takes 6 + 32 + 32 = 70 bits, so 3 players need 210 unread bits. Checking the count
  // first bounds both the product and the loop.
  if (players > kMaxPlayers || !Has(s, players * 70)) return false;
  Players.clear();
  for (uint32_t i = 0; i < players; ++i) {
    auto player = std::make_shared<SessionListPlayer>();
    player->value = s.ReadBits(6);
    player->first = BitsFloat(s.ReadBits(32));
    player->second = BitsFloat(s.ReadBits(32));
    Players.push_back(std::move(player));
  }
  if (!ReadText(s, TrackPath, kMaxTextBytes) || !ReadText(s, Password, kMaxTextBytes)) return false;
  if (!Has(s, 8 + 8 + 1 + 1)) return false;
  GameMode = uint8_t(s.ReadBits(8));
  Laps = uint8_t(s.ReadBits(8));
  UpgradesEnabled = s.ReadBit();
  SessionType = s.ReadBits(1);
  return !s.HasOverflowed();
}

LobbySessionList::LobbySessionList(NETWORK::SessionList* provider) : GameSessionListBase(provider) {}

LobbySessionList::~LobbySessionList() = default;

// Each limit is reset first, so an attribute missing from the list means no limit and nothing
// stays from an earlier filter. Text attributes are skipped.
void LobbySessionList::SetSearchFilter(const std::vector<LobbyAttribute>& attributes) {
  wantMode_ = 0;
  minPlayers_ = 0;
  hideProtected_ = false;
  for (const LobbyAttribute& a : attributes) {
    if (a.kind != LobbyAttribute::kNumber) continue;
    if (a.key == "GameMode") wantMode_ = uint8_t(a.number);
    if (a.key == "MinPlayers") minPlayers_ = uint32_t(a.number);
    if (a.key == "HideProtected") hideProtected_ = a.number != 0.0;
  }
}

bool LobbySessionList::Passes(const SessionListInfo& info) const {
  if (wantMode_ != 0 && info.GameMode != wantMode_) return false;
  // A lobby that can seat the players asked for.
  if (info.MaxPublicSlots < minPlayers_) return false;
  return !(hideProtected_ && info.IsProtected());
}

bool LobbySessionList::AddFromStream(KCORE::BitStream& stream, const NETWORK::NetAddress& sender, int32_t sortKey) {
  SessionListInfo info;
  if (!info.Read(stream)) {
    ++dropped_;
    KCORE::DebugPrint("Network", "A session summary from %s does not read whole; dropped\n",
                      NETWORK::FormatNetAddress(sender).c_str());
    return false;
  }
  if (!Passes(info)) return false;
  info.SortKey = sortKey;
  info.Source = sender;
  // A repeated reply replaces the entry with the same SessionId in place, so the session keeps its
  // position and is counted once. This runs before the capacity check, so a full list still takes
  // updates.
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].SessionId == info.SessionId) {
      entries_[i] = std::move(info);
      return true;
    }
  }
  if (count_ >= kCapacity) return false;
  entries_[count_++] = std::move(info);
  return true;
}

void LobbySessionList::AddSessionFromReply(KCORE::BitStream& stream, const NETWORK::NetAddress& source, int) {
  // The LAN provider gives every entry the sort key 0.
  AddFromStream(stream, source, 0);
}

void LobbySessionList::Sort() {
  // A stable sort keeps entries with equal keys in order of arrival, which matters because LAN
  // entries all have key 0.
  std::stable_sort(entries_.begin(), entries_.begin() + count_,
                   [](const SessionListInfo& a, const SessionListInfo& b) { return a.SortKey < b.SortKey; });
}

LobbySearch::LobbySearch(NETWORK::AddressedPacketBuffer* discoveryBuffer, uint32_t targetAddress, uint16_t port)
    : buffer_(discoveryBuffer), target_(targetAddress), port_(port) {}

LobbySearch::~LobbySearch() = default;

void LobbySearch::Start(std::unique_ptr<LobbyParameters> parameters) {
  if (searching_) Finish(kSearchCancelled);
  parameters_ = std::move(parameters);
  if (!parameters_) parameters_ = std::make_unique<LobbyParameters>();
  link_ = buffer_ ? new NETWORK::SessionListLink(nullptr, buffer_, target_) : nullptr;
  list_ = parameters_->CreateSessionList(link_);
  searching_ = true;
  // Without a buffer there is no link to search with. The failure is left for the next Update, so
  // the handler is not called from inside Start.
  failPending_ = link_ == nullptr;
  if (link_) {
    link_->SetOwner(list_.get());
    if (port_) link_->SetPort(port_);
    list_->SetSearching(true);
    link_->StartSearch();
  }
}

void LobbySearch::Cancel() {
  if (searching_) Finish(kSearchCancelled);
}

void LobbySearch::Update(uint32_t elapsedMs) {
  if (!searching_) return;
  if (failPending_) {
    Finish(kSearchFailed);
    return;
  }
  link_->Update(elapsedMs);
  // The link goes idle 500 ms after its fifth request: that ends the search.
  if (link_->IsIdle()) Finish(kSearchFound);
}

void LobbySearch::Finish(int result) {
  // The flags are cleared before the handler runs, so a handler that calls Start or Cancel does
  // not finish this search a second time.
  searching_ = false;
  failPending_ = false;
  if (list_) {
    if (result == kSearchFound) list_->FinishSearch();
    list_->SetSearching(false);
  }
  if (handler_) handler_(result);
}

void ServerBrowserSearch::BeginSearching(const std::wstring& status) {
  searching_ = true;
  status_ = status;
}

void ServerBrowserSearch::StartSearch(int gameModeIndex, int minPlayersIndex, int hideProtectedIndex) {
  // A search still running ends first, so that its end does not end the
  // page's new searching state.
  search_->Cancel();
  BeginSearching(L"Searching...");
  auto parameters = std::make_unique<LobbyParameters>();
  if (gameModeIndex == 1) parameters->GameMode = kGameModeDerby;
  if (gameModeIndex == 2) parameters->GameMode = kGameModeRace;
  // The menu index is itself the number of seats, so index 4 asks for lobbies with at least 4
  // slots; index 0 leaves the field alone.
  if (minPlayersIndex > 0) parameters->MaxPublicSlots = uint8_t(minPlayersIndex);
  if (hideProtectedIndex != 0) parameters->Password = kHideProtectedMarker;
  search_->SetFinishedHandler([this](int result) { OnSearchFinished(result); });
  search_->Start(std::move(parameters));
}

std::string ServerBrowserSearch::TrackName(const SessionListInfo& info) const {
  if (info.TrackPath.empty() || !trackName_) return "Unknown";
  return trackName_(info.TrackPath);
}

void ServerBrowserSearch::OnSearchFinished(int result) {
  resultText_.clear();
  resultEntries_.clear();
  selected_ = -1;
  if (result == kSearchFailed) status_ = L"<font color='#ee0000'>Search failed</font>";
  if (result == kSearchCancelled) status_ = L"Canceled";
  const LobbySessionList* list = search_ ? search_->GetSessionList() : nullptr;
  if (result == kSearchFound && list) {
    wchar_t status[64];
    std::swprintf(status, 64, L"%d games found", int(list->GetCount()));
    status_ = status;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      const SessionListInfo& entry = list->GetEntry(i);
      const std::string track = TrackName(entry);
      // The filter is case-sensitive and keeps a session when either its name or its track name
      // contains it.
      if (!filter_.empty() && entry.Name.find(filter_) == std::string::npos &&
          track.find(filter_) == std::string::npos) {
        continue;
      }
      const std::wstring name = Widen(entry.Name);
      const std::wstring trackWide = Widen(track);
      wchar_t line[512];
      const int n = std::swprintf(line, 512, L"%ls: \"%ls\" %ls at %ls - %d/%d %ls\t",
                                  entry.GameMode == kGameModeDerby ? L"DERBY" : L"RACE", name.c_str(),
                                  entry.UpgradesEnabled ? L"with upgrades" : L"without upgrades", trackWide.c_str(),
                                  int(entry.PlayerCount), int(entry.MaxPublicSlots),
                                  entry.IsProtected() ? L"[PROTECTED]" : L"");
      // swprintf returns a negative value when the line does not fit in 512 characters. Skipping
      // the entry before both appends keeps item i of the text paired with resultEntries_[i].
      if (n < 0) continue;
      resultText_ += line;
      resultEntries_.push_back(i);
    }
    if (!resultEntries_.empty()) selected_ = 0;
  }
  searching_ = false;
}

// Splits at the tab that ends each line, so the items come out in the order of resultEntries_.
std::vector<std::wstring> ServerBrowserSearch::GetResultItems() const {
  std::vector<std::wstring> items;
  std::wstring item;
  for (wchar_t c : resultText_) {
    if (c == L'\t') {
      items.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// Builds the addresses for reaching the host. The one the summary came from takes place 0 with the
// host's first port, followed by up to three of the addresses the host lists itself, turned to
// host byte order.
NETWORK::EndpointRecord SessionListInfo::HostRecord() const {
  NETWORK::EndpointRecord host;
  host.identity = HostNetId.id;
  host.addresses[0] = NETWORK::GetAddress(Source);
  host.ports[0] = ntohs(HostNetId.ports[0]);
  for (int i = 0, at = 1; i < 4 && at < 4; ++i) {
    const uint32_t address = ntohl(HostNetId.addresses[i]);
    // Empty places and a repeat of the source address use up no slot. With four distinct other
    // addresses, the last one is left out.
    if (address == 0 || address == host.addresses[0]) continue;
    host.addresses[at] = address;
    host.ports[at] = ntohs(HostNetId.ports[i]);
    ++at;
  }
  return host;
}

}  // namespace LOBBY
