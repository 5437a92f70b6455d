#pragma once
// The server browser's side of a lobby search: the session summary a host
// writes into its discovery replies, the list of found sessions (50 at most,
// keyed by session id), the search that drives the LAN link and always ends
// (found, failed or cancelled), and the browser page's text.
//
// Summaries come from remote machines: every field is read against the
// bytes received, and a summary that does not read whole is dropped.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/net/BitStream.h"
#include "knet/datagram/PlayerBuffer.h"
#include "knet/lobby/LobbyParameters.h"
#include "knet/session/NetId.h"
#include "knet/session/SessionDiscovery.h"
#include "knet/transport/NetAddress.h"

namespace LOBBY {

struct SessionListPlayer {
  uint32_t value = 0;  // 6 bits
  float first = 0.0f;
  float second = 0.0f;
};

// The summary of one session, as a host writes it and a browser keeps it.
struct SessionListInfo {
  static constexpr uint32_t kMaxTextBytes = 64;
  static constexpr uint32_t kMaxPlayers = 30;

  std::string Name;
  uint32_t SessionId = 0;
  NETWORK::NETID HostNetId{};
  uint32_t MaxPublicSlots = 0;  // 4 bits
  uint32_t PlayerCount = 0;     // 4 bits
  uint32_t ThirdCount = 0;      // 4 bits
  uint32_t FourthCount = 0;     // 4 bits
  bool Flag = false;
  uint16_t Value16 = 0xFFFF;
  // Shared between copies of an entry.
  std::vector<std::shared_ptr<const SessionListPlayer>> Players;
  std::string TrackPath;
  // Empty for an open lobby; a marker, never the password, for a protected one.
  std::string Password;
  uint8_t GameMode = 0;
  uint8_t Laps = 0;
  bool UpgradesEnabled = false;
  uint32_t SessionType = 0;  // 1 bit, after the summary
  int32_t SortKey = 0;
  // Where the reply came from: where a LAN join goes.
  NETWORK::NetAddress Source{};

  bool IsProtected() const { return !Password.empty(); }
  // The host's connection for a join: the address its reply came from
  // first, then the addresses it published, each on its game port.
  NETWORK::EndpointRecord HostRecord() const;

  // The protocol tag, the summary and the type bit. False when it does not
  // fit the stream.
  bool Write(KCORE::BitStream& stream) const;
  // The same without the tag.
  bool WriteRecord(KCORE::BitStream& stream) const;
  // The summary after the tag, then the type bit. False (the record half
  // filled) when the bytes end early or a text or the player count is out
  // of bounds.
  bool Read(KCORE::BitStream& stream);
};

constexpr const char* kProtectedMarker = "*";

class LobbySessionList : public NETWORK::GameSessionListBase {
 public:
  static constexpr uint32_t kCapacity = 50;

  // Owns the provider (may be null).
  explicit LobbySessionList(NETWORK::SessionList* provider);
  ~LobbySessionList() override;

  uint32_t GetCount() const override { return count_; }
  uint32_t GetEntryKey(uint32_t index) const override { return entries_[index].SessionId; }
  const SessionListInfo& GetEntry(uint32_t index) const { return entries_[index]; }
  // A host's summary: replaces the entry with its session id, else is
  // appended while there is room; false when it was dropped (unreadable,
  // filtered out or no room).
  bool AddFromStream(KCORE::BitStream& stream, const NETWORK::NetAddress& sender, int32_t sortKey);
  void AddSessionFromReply(KCORE::BitStream& stream, const NETWORK::NetAddress& source, int flag) override;
  void OnSearchFinished() override {}
  void Sort();
  void Clear() { count_ = 0; }

  // The search attributes (LobbyParameters::GetSearchAttributes) as the LAN
  // back-end reads them: a game mode, a minimum of public slots, hiding
  // protected lobbies.
  void SetSearchFilter(const std::vector<LobbyAttribute>& attributes);
  uint32_t GetDroppedCount() const { return dropped_; }

 private:
  bool Passes(const SessionListInfo& info) const;

  std::array<SessionListInfo, kCapacity> entries_;
  uint32_t count_ = 0;
  uint32_t dropped_ = 0;
  uint8_t wantMode_ = 0;
  uint32_t minPlayers_ = 0;
  bool hideProtected_ = false;
};

enum SearchResult : int { kSearchFound = 0, kSearchFailed = 1, kSearchCancelled = 2 };

// A lobby search over the LAN link: five discovery requests 500 ms apart,
// then the search ends with kSearchFound (however many answered). It also
// ends when cancelled, and fails at once without a discovery buffer.
class LobbySearch {
 public:
  using FinishedHandler = std::function<void(int result)>;

  // The buffer an endpoint on any port serves; target 0 broadcasts; port 0
  // is the second settings port.
  LobbySearch(NETWORK::AddressedPacketBuffer* discoveryBuffer, uint32_t targetAddress = 0, uint16_t port = 0);
  ~LobbySearch();

  // Takes the parameters; replaces a search in progress (which finishes as
  // cancelled).
  void Start(std::unique_ptr<LobbyParameters> parameters);
  void Cancel();
  // Runs the link; fires the finished handler once when the search ends.
  void Update(uint32_t elapsedMs);
  bool IsSearching() const { return searching_; }
  void SetFinishedHandler(FinishedHandler handler) { handler_ = std::move(handler); }
  // The results, valid until the next Start.
  const LobbySessionList* GetSessionList() const { return list_.get(); }
  const LobbyParameters* GetParameters() const { return parameters_.get(); }

 private:
  void Finish(int result);

  NETWORK::AddressedPacketBuffer* buffer_;
  uint32_t target_;
  uint16_t port_;
  std::unique_ptr<LobbyParameters> parameters_;
  std::unique_ptr<LobbySessionList> list_;
  NETWORK::SessionListLink* link_ = nullptr;  // owned by list_
  bool searching_ = false;
  bool failPending_ = false;
  FinishedHandler handler_;
};

// The server browser page's search, without its widgets: the selectors go
// in, the status text and the result lines come out.
class ServerBrowserSearch {
 public:
  // The text under `TrackPath + ".Name"` in the property database.
  using TrackNameLookup = std::function<std::string(const std::string& trackPath)>;

  explicit ServerBrowserSearch(LobbySearch* search) : search_(search) {}

  // Selector indexes: game mode (1 derby, 2 race, else any), minimum
  // players (the index), hide protected (non-zero hides).
  void StartSearch(int gameModeIndex, int minPlayersIndex, int hideProtectedIndex);
  void BeginSearching(const std::wstring& status);
  void OnSearchFinished(int result);

  void SetFilterText(const std::string& filter) { filter_ = filter; }
  void SetTrackNameLookup(TrackNameLookup lookup) { trackName_ = std::move(lookup); }
  bool IsSearching() const { return searching_; }
  const std::wstring& GetStatus() const { return status_; }
  // The joined text the results list splits at each tab.
  const std::wstring& GetResultText() const { return resultText_; }
  std::vector<std::wstring> GetResultItems() const;
  // The session behind each result item, in item order.
  const std::vector<uint32_t>& GetResultEntries() const { return resultEntries_; }
  int GetSelectedItem() const { return selected_; }
  const wchar_t* GetButtonLabel() const { return searching_ ? L"Cancel" : L"Search"; }

 private:
  std::string TrackName(const SessionListInfo& info) const;

  LobbySearch* search_;
  bool searching_ = false;
  std::wstring status_;
  std::wstring resultText_;
  std::vector<uint32_t> resultEntries_;
  int selected_ = -1;
  std::string filter_;
  TrackNameLookup trackName_;
};

}  // namespace LOBBY
