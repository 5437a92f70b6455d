#pragma once
// LAN session discovery. A searching machine sends 5 requests (kind 26), 500
// ms apart, to the target address or the broadcast address on the second
// settings port; hosts answer with a reply (kind 27) that echoes the search id
// and carries a bit stream: the marker "ZW30" and the session description.
// Replies are taken only while the search runs and only for its search id.

#include <cstdint>
#include <functional>
#include <vector>

#include "kcore/net/BitStream.h"
#include "knet/transport/PacketBuffer.h"

namespace NETWORK {

constexpr uint8_t kMessageDiscoveryRequest = 26;
constexpr uint8_t kMessageDiscoveryReply = 27;
constexpr uint32_t kDiscoveryRequestBytes = 14;
constexpr uint32_t kMaxDiscoveryDescriptionBytes = 241;
constexpr const char* kDiscoveryMarker = "ZW30";

class SessionList;

// The game's list of found sessions; it owns the search implementation.
class GameSessionListBase {
 public:
  explicit GameSessionListBase(SessionList* implementation) : implementation_(implementation) {}
  virtual ~GameSessionListBase();
  GameSessionListBase(const GameSessionListBase&) = delete;
  GameSessionListBase& operator=(const GameSessionListBase&) = delete;

  virtual uint32_t GetCount() const = 0;
  // The 4-byte key of an entry.
  virtual uint32_t GetEntryKey(uint32_t index) const = 0;
  // A host's reply: the stream stands after the marker.
  virtual void AddSessionFromReply(KCORE::BitStream& description, const NetAddress& source, int flag) = 0;
  virtual void OnSearchFinished() = 0;

  // The index of the first entry with the key, or -1.
  int FindEntryByKey(uint32_t key) const;
  // Each sets the searching flag and passes the request on to the
  // implementation (the LAN link ignores them: its search starts with
  // StartSearch).
  void RequestRefresh(uint32_t argument);
  void RequestSearchRange(uint32_t first, uint32_t second);
  void RequestSearch(uint32_t argument);
  void RequestSearchAlternate(uint32_t argument);
  SessionList* GetImplementation() const { return implementation_; }
  bool IsSearching() const { return searching_; }
  void SetSearching(bool searching) { searching_ = searching; }
  // Called by whoever drives the search when it has completed.
  void FinishSearch();
  void AddSearchFinishedListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  SessionList* implementation_;
  bool searching_ = false;
  std::vector<std::function<void()>> listeners_;
};

class SessionList {
 public:
  virtual ~SessionList() = default;
  virtual bool Update(uint32_t elapsedMs) = 0;
  virtual void Refresh(uint32_t) {}
  virtual void SearchRange(uint32_t, uint32_t) {}
  virtual void StartSearch() = 0;
  virtual void Search(uint32_t) {}
  virtual void SearchAlternate(uint32_t) {}
  virtual bool IsIdle() const = 0;
};

// The LAN search over an addressed packet buffer that an endpoint serves.
class SessionListLink : public SessionList {
 public:
  static constexpr uint32_t kRequestPeriodMs = 500;
  static constexpr uint32_t kRequests = 5;

  // Target 0 sends to the broadcast address. The port defaults to the
  // second settings port.
  SessionListLink(GameSessionListBase* owner, AddressedPacketBuffer* buffer, uint32_t targetAddress = 0);

  bool Update(uint32_t elapsedMs) override;
  // A new search id from the timer ticks; 5 requests; the elapsed time kept.
  void StartSearch() override;
  bool IsIdle() const override { return !active_; }

  void SendDiscovery();
  void ReceiveReplies();
  void SetPort(uint16_t port) { port_ = port; }
  void SetOwner(GameSessionListBase* owner) { owner_ = owner; }
  uint64_t GetSearchId() const { return (uint64_t(searchHigh_) << 32) | searchLow_; }
  uint32_t GetRequestsLeft() const { return requestsLeft_; }
  uint32_t GetIgnoredReplies() const { return ignoredReplies_; }

 private:
  GameSessionListBase* owner_;
  AddressedPacketBuffer* buffer_;
  bool active_ = false;
  uint32_t elapsedMs_ = 0;
  uint32_t requestsLeft_ = 0;
  uint32_t searchLow_ = 0;
  uint32_t searchHigh_ = 0;
  uint32_t target_;  // host byte order
  uint16_t port_;
  uint32_t ignoredReplies_ = 0;
};

// The host side: answers every discovery request with a reply holding the
// marker and the description the host writes, sent to the requester, or to
// the broadcast address on the second settings port when the settings'
// broadcast flag is set (the endpoint must then allow broadcasts).
class SessionBroadcaster {
 public:
  using DescriptionWriter = std::function<void(KCORE::BitStream& stream)>;

  // With `writerWritesMarker` the description writer writes the marker
  // itself (a game session's summary begins with it), else the reply's
  // marker comes first and the writer adds the description.
  SessionBroadcaster(AddressedPacketBuffer* buffer, DescriptionWriter writer, bool writerWritesMarker = false)
      : buffer_(buffer), writer_(std::move(writer)), writerWritesMarker_(writerWritesMarker) {}
  void Enable() { enabled_ = true; }
  void Disable() { enabled_ = false; }
  // Answers the waiting requests (only while enabled; others are dropped);
  // returns how many were answered. A description that does not fit the
  // reply is not sent.
  uint32_t AnswerRequests();

 private:
  AddressedPacketBuffer* buffer_;
  DescriptionWriter writer_;
  bool writerWritesMarker_ = false;
  bool enabled_ = false;
};

}  // namespace NETWORK
