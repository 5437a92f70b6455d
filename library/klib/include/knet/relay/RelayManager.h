#pragma once
// Relay selection. Every peer reports in its replicated relay information
// how well it reaches every other player (round trip in units of 10 ms, 255
// connected only through a relay, 254 not connected) and its send load; the
// session host turns the reports into the replicated relay table, naming a
// relay for every pair without a direct connection and moving one link per
// pass from a loaded relay to a lighter one; every peer applies the table to
// its own connections and picks a relay of its own where the assigned one is
// unusable. Runs on the network thread, once per communicator update.
//
// Lists from other peers are not trusted: parallel lists of unequal length
// are read up to the shorter one (the table's are cut back to it), ids that
// a 16-bit table cannot hold make no link, and the fixed workspace drops
// what does not fit.

#include <cstdint>

#include "knet/replication/ReplicatedClasses.h"

namespace NETWORK {

class NetworkBuffer;
class PlayerBuffer;

struct RelaySessionPlayer {
  int32_t id = -1;
  bool local = false;                             // a player of this peer
  ReplicatedRelayInformation* info = nullptr;    // null while not replicated
};

// The game session as relay selection sees it.
class RelaySession {
 public:
  virtual ~RelaySession() = default;
  // The players in list order (ascending id).
  virtual uint32_t GetPlayerCount() const = 0;
  virtual RelaySessionPlayer GetPlayer(uint32_t index) const = 0;
  // This peer's first player's id and its relay information.
  virtual int32_t GetLocalPlayerId() const = 0;
  virtual ReplicatedRelayInformation* GetLocalRelayInformation() const = 0;
  virtual ReplicatedRelays* GetRelays() const = 0;
  virtual bool IsHost() const = 0;
  // The network (the peer list) holds a peer with this id.
  virtual bool NetworkHasPeer(int32_t id) const = 0;
};

class RelayManager {
 public:
  static constexpr uint32_t kMaxLinks = 576;
  // One group per player: more than a network buffer has peers.
  static constexpr uint32_t kMaxGroups = 32;
  static constexpr int32_t kReportIntervalMs = 1000;
  static constexpr int32_t kSilentRelayMs = 250;
  static constexpr int32_t kNoCost = 9999;
  static constexpr uint8_t kIndirect = 255;
  static constexpr uint8_t kUnconnected = 254;
  static constexpr uint16_t kNoRelay = 0xFFFF;

  // Large (the fixed workspace): keep it on the heap.
  explicit RelayManager(NetworkBuffer& buffer) : buffer_(buffer) {}

  // Takes the network buffer's lock. session: null between sessions.
  void Update(uint32_t elapsedMs, RelaySession* session);
  // The caller holds the buffer's lock.
  int32_t ChooseRelay(const PlayerBuffer& target, const RelaySession& session) const;
  void AssignRelays(RelaySession& session);
  void ResetWorkspace();

  struct Link {
    int32_t lower = -1;
    int32_t relay = -1;
    int32_t higher = -1;
  };
  uint32_t GetLinkCount() const { return linkCount_; }
  const Link& GetLink(uint32_t index) const { return links_[index]; }

 private:
  struct Reach {
    int32_t peer;
    int32_t rtt;
  };
  struct Group {
    int32_t player = -1;
    uint8_t load = 0;
    float ratio = 0.0f;
    uint32_t reachCount = 0;
    Reach reach[kMaxLinks];
    uint32_t memberCount = 0;
    uint16_t members[kMaxLinks];  // link indices
  };

  void ReportAndApply(RelaySession& session, bool reportDue);
  Group* FindGroup(int32_t player);
  // The round trip from the group to the player, or -1 when it does not
  // reach it.
  static int32_t ReachOf(const Group& group, int32_t player);
  static void AddMember(Group& group, uint32_t link);
  static void RemoveMember(Group& group, uint32_t link);
  static bool SessionHasPlayer(const RelaySession& session, int32_t id);
  void MergeIntoTable(RelaySession& session, ReplicatedRelays& table);

  NetworkBuffer& buffer_;
  int32_t reportCountdown_ = kReportIntervalMs;
  uint32_t linkCount_ = 0;
  Link links_[kMaxLinks] = {};
  uint32_t groupCount_ = 0;
  Group groups_[kMaxGroups] = {};
};

}  // namespace NETWORK
