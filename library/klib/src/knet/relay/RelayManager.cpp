/*
 * Picks the peer that carries traffic between two peers without a direct connection. During Update
 * a peer refreshes its report of round trips to the other players and applies the relay named in
 * the host's table, or its own choice when that one is unusable. The host then turns the players'
 * reports into links, merges them into the table, fills in relays and moves at most one link for
 * balance. Groups and links are scratch data, so earlier assignments carry over only through the
 * table.
 */
#include "knet/relay/RelayManager.h"

#include <algorithm>

#include "knet/datagram/NetworkBuffer.h"

namespace NETWORK {

namespace {

class RelayBufferLock {
 public:
  explicit RelayBufferLock(NetworkBuffer& buffer) : buffer_(buffer) { buffer_.Lock(); }
  ~RelayBufferLock() { buffer_.Unlock(); }
  RelayBufferLock(const RelayBufferLock&) = delete;
  RelayBufferLock& operator=(const RelayBufferLock&) = delete;

 private:
  NetworkBuffer& buffer_;
};

// Entries of a relay report: its two lists, read up to the shorter.
uint32_t RelayEntryCount(const ReplicatedRelayInformation& info) {
  return std::min(info.numbers.Count(), info.bytes.Count());
}

void RelayEraseEntry(ReplicatedRelayInformation& info, uint32_t index) {
  info.numbers.Erase(index);
  info.bytes.Erase(index);
}

// Ids must lie below kNoRelay, which the 16-bit table reserves as its mark for an absent relay.
bool RelayFitsTable(int32_t id) { return id >= 0 && id < int32_t(RelayManager::kNoRelay); }

int32_t RelayFromTable(uint16_t value) { return value == RelayManager::kNoRelay ? -1 : int32_t(value); }

uint16_t RelayToTable(int32_t relay) { return RelayFitsTable(relay) ? uint16_t(relay) : RelayManager::kNoRelay; }

}  // namespace

void RelayManager::ResetWorkspace() {
  linkCount_ = 0;
  for (uint32_t i = 0; i < groupCount_; ++i) {
    groups_[i].reachCount = 0;
    groups_[i].memberCount = 0;
  }
  groupCount_ = 0;
}

bool RelayManager::SessionHasPlayer(const RelaySession& session, int32_t id) {
  for (uint32_t i = 0; i < session.GetPlayerCount(); ++i) {
    if (session.GetPlayer(i).id == id) return true;
  }
  return false;
}

RelayManager::Group* RelayManager::FindGroup(int32_t player) {
  for (uint32_t i = 0; i < groupCount_; ++i) {
    if (groups_[i].player == player) return &groups_[i];
  }
  return nullptr;
}

// Binary search that relies on AssignRelays having sorted reach by peer. It returns -1 for a
// player the group has no measured path to, which callers must rule out before using a sum.
int32_t RelayManager::ReachOf(const Group& group, int32_t player) {
  const Reach* end = group.reach + group.reachCount;
  const Reach* at = std::lower_bound(group.reach, end, player, [](const Reach& r, int32_t id) { return r.peer < id; });
  return at != end && at->peer == player ? at->rtt : -1;
}

void RelayManager::AddMember(Group& group, uint32_t link) {
  if (group.memberCount < kMaxLinks) group.members[group.memberCount++] = uint16_t(link);
}

void RelayManager::RemoveMember(Group& group, uint32_t link) {
  for (uint32_t i = 0; i < group.memberCount; ++i) {
    if (group.members[i] != link) continue;
    std::copy(group.members + i + 1, group.members + group.memberCount, group.members + i);
    --group.memberCount;
    return;
  }
}

void RelayManager::Update(uint32_t elapsedMs, RelaySession* session) {
  // The cap keeps the cast from turning a huge elapsed time negative, which would lengthen the
  // countdown instead of ending it.
  reportCountdown_ -= int32_t(std::min<uint32_t>(elapsedMs, 1u << 30));
  const bool reportDue = reportCountdown_ < 1;
  if (reportDue) reportCountdown_ = kReportIntervalMs;
  RelayBufferLock lock(buffer_);
  if (session) ReportAndApply(*session, reportDue);
  if (session && session->IsHost()) {
    AssignRelays(*session);
    return;
  }
  // A peer that does not host relays every indirect connection through its
  // first connection (the host) until it knows better.
  PlayerBuffer* first = buffer_.GetPeerAt(0);
  if (buffer_.GetKnownPeerCount() < 2 || first->closed || first->peerId == -1) return;
  for (size_t i = 1; i < buffer_.GetKnownPeerCount(); ++i) {
    PlayerBuffer* peer = buffer_.GetPeerAt(i);
    if (peer->direct || peer->relayPeer >= 0) continue;
    peer->relayPeer = first->peerId;
    peer->GetController().Reset();
  }
}

// Walks the report and the player list in step, which needs players in ascending id order. With a
// report of 2, 5, 9 and connected players 2, 7, 9, entry 5 is erased, 7 is inserted in its place
// and 9 is matched in turn.
void RelayManager::ReportAndApply(RelaySession& session, bool reportDue) {
  ReplicatedRelayInformation* report = session.GetLocalRelayInformation();
  if (!report || session.GetPlayerCount() == 0 || buffer_.GetKnownPeerCount() == 0) return;
  ReplicatedRelays* table = session.GetRelays();
  const int32_t self = session.GetLocalPlayerId();
  uint32_t at = 0;
  for (uint32_t i = 0; i < session.GetPlayerCount(); ++i) {
    const RelaySessionPlayer player = session.GetPlayer(i);
    // The report keeps the player list's order: entries below this player
    // belong to players that have gone.
    while (at < RelayEntryCount(*report) && report->numbers[at] < player.id) RelayEraseEntry(*report, at);
    const bool listed = at < RelayEntryCount(*report) && report->numbers[at] == player.id;
    if (!player.local && !session.NetworkHasPeer(player.id)) {
      if (listed) RelayEraseEntry(*report, at);
      continue;
    }
    if (!listed) {
      report->numbers.Insert(at, player.id);
      report->bytes.Insert(at, kUnconnected);
    }
    PlayerBuffer* peer = buffer_.FindPeer(player.id);
    const uint8_t current = report->bytes[at];
    if (peer && peer->direct) {
      // Measured values end at 200, so anything above 250 is no measurement and is replaced at
      // once; otherwise a changed round trip waits for the report interval.
      if (current > 250 || reportDue) {
        // The round trip is stored in tens: 87 becomes 8, while 3500 is capped to 2000 and becomes
        // 200.
        const int32_t rtt = std::min(int32_t(peer->smoothedRtt), 2000);
        const uint8_t value = uint8_t(std::max(rtt, 0) / 10);
        if (value != current) report->bytes.Set(at, value);
      }
    } else {
      const uint8_t value = peer && peer->connected ? kIndirect : kUnconnected;
      if (value != current) report->bytes.Set(at, value);
      if (peer) {
        // The host's choice for this pair, when it is still usable.
        int32_t assigned = -1;
        // Pairs are stored lower id first, so player 7 looking up peer 3 and player 3 looking up
        // peer 7 both find row 3, 7.
        const int32_t lower = std::min(peer->peerId, self), higher = std::max(peer->peerId, self);
        const uint32_t rows =
            table ? std::min({table->list0.Count(), table->list1.Count(), table->list2.Count()}) : 0;
        for (uint32_t k = 0; k < rows; ++k) {
          if (table->list0[k] == lower && table->list2[k] == higher) {
            assigned = RelayFromTable(table->list1[k]);
            break;
          }
        }
        const PlayerBuffer* relay = assigned >= 0 ? buffer_.FindPeer(assigned) : nullptr;
        // The assigned relay must be a different peer, directly connected and recently heard from,
        // as seen from this side.
        const bool usable = relay && relay != peer && !relay->closed && relay->direct &&
                            relay->TimeSinceLastDatagram() < uint32_t(kSilentRelayMs);
        if (usable) {
          if (peer->relayPeer != assigned) peer->SetRelay(assigned);
        } else {
          const int32_t chosen = ChooseRelay(*peer, session);
          if (chosen != peer->relayPeer) {
            peer->relayPeer = chosen;
            peer->GetController().Reset();
          }
        }
      }
    }
    ++at;
  }
  // Entries past the last player belong to players that have gone.
  while (RelayEntryCount(*report) > at) RelayEraseEntry(*report, at);
  if (reportDue) {
    const uint8_t load = uint8_t(std::min<uint32_t>(buffer_.SendRate() >> 12, 255));
    report->value.Set(load);
  }
}

// Adds the local round trip to a candidate and the candidate's reported round trip to the target,
// and takes the lowest sum. A candidate at 40 that reports 6 costs 40 + 60 = 100. Ties keep the
// earlier player.
int32_t RelayManager::ChooseRelay(const PlayerBuffer& target, const RelaySession& session) const {
  int32_t best = kNoCost;
  int32_t winner = -1;
  for (uint32_t i = 0; i < session.GetPlayerCount(); ++i) {
    const RelaySessionPlayer player = session.GetPlayer(i);
    const PlayerBuffer* candidate = buffer_.FindPeer(player.id);
    if (!candidate || candidate == &target || !candidate->connected || !candidate->direct || candidate->closed ||
        !player.info) {
      continue;
    }
    const uint32_t entries = RelayEntryCount(*player.info);
    for (uint32_t k = 0; k < entries; ++k) {
      if (player.info->numbers[k] != target.peerId) continue;
      const uint8_t u = player.info->bytes[k];
      if (u == kIndirect || u == kUnconnected) continue;
      int32_t cost = int32_t(candidate->smoothedRtt) + 10 * int32_t(u);
      // The surcharge pushes a silent candidate behind responsive ones: a cost of 100 becomes
      // 2100.
      if (candidate->TimeSinceLastDatagram() >= uint32_t(kSilentRelayMs)) cost += 2000;
      if (cost < best) {
        best = cost;
        winner = candidate->peerId;
      }
    }
  }
  if (winner >= 0 || session.GetPlayerCount() == 0) return winner;
  const RelaySessionPlayer first = session.GetPlayer(0);
  return first.local || session.NetworkHasPeer(first.id) ? first.id : -1;
}

// Works in a fixed order: build groups and links from the reports, merge with the table, fill in
// relays, balance, then write the relay column. A group stands for one reporting player, and its
// members are the links it relays.
void RelayManager::AssignRelays(RelaySession& session) {
  ReplicatedRelays* table = session.GetRelays();
  if (!table) return;
  ResetWorkspace();
  for (uint32_t i = 0; i < session.GetPlayerCount() && groupCount_ < kMaxGroups; ++i) {
    const RelaySessionPlayer player = session.GetPlayer(i);
    if (!player.info) continue;
    Group& group = groups_[groupCount_++];
    group.player = player.id;
    group.load = player.info->value.Get();
    const uint32_t entries = RelayEntryCount(*player.info);
    for (uint32_t k = 0; k < entries; ++k) {
      const int32_t q = player.info->numbers[k];
      const uint8_t u = player.info->bytes[k];
      // Without its own entry a group never reaches its own player, so an endpoint is never picked
      // to relay its own link.
      if (q == player.id) continue;
      if (u == kIndirect || u == kUnconnected) {
        if (linkCount_ < kMaxLinks && RelayFitsTable(q) && RelayFitsTable(player.id)) {
          // Ordering the ends lets both sides' reports meet: 9 naming 4 and 4 naming 9 both give
          // link 4, 9, of which std::unique keeps one.
          links_[linkCount_++] = Link{std::min(player.id, q), -1, std::max(player.id, q)};
        }
      } else if (group.reachCount < kMaxLinks) {
        group.reach[group.reachCount++] = Reach{q, 10 * int32_t(u)};
      }
    }
    // Sorted for the lookups; a report out of order is not trusted to be.
    std::stable_sort(group.reach, group.reach + group.reachCount,
                     [](const Reach& a, const Reach& b) { return a.peer < b.peer; });
  }
  auto pairLess = [](const Link& a, const Link& b) {
    return a.lower != b.lower ? a.lower < b.lower : a.higher < b.higher;
  };
  // The order serves both std::unique, which only drops neighbours, and MergeIntoTable, which
  // walks links and rows in step.
  std::sort(links_, links_ + linkCount_, pairLess);
  linkCount_ = uint32_t(std::unique(links_, links_ + linkCount_, [](const Link& a, const Link& b) {
                          return a.lower == b.lower && a.higher == b.higher;
                        }) -
                        links_);

  // Must run before relays are picked: it restores the choices that still hold, and it lines up
  // table row l with link l.
  MergeIntoTable(session, *table);

  // Links without relay: the last group in player order that reaches both
  // ends.
  for (uint32_t l = 0; l < linkCount_; ++l) {
    Link& link = links_[l];
    if (link.relay != -1) continue;
    for (uint32_t g = groupCount_; g-- > 0;) {
      const int32_t a = ReachOf(groups_[g], link.lower), b = ReachOf(groups_[g], link.higher);
      if (a < 0 || b < 0 || a + b >= kNoCost) continue;
      link.relay = groups_[g].player;
      AddMember(groups_[g], l);
      break;
    }
  }

  // Balance: one link moves per pass from a group to a later, lighter one.
  const float groups = float(groupCount_);
  uint32_t order[kMaxGroups] = {};
  for (uint32_t g = 0; g < groupCount_; ++g) {
    Group& group = groups_[g];
    // The ratio falls as a group relays more links. With four groups, a load of 100 and three
    // members give 100 / (4 + 6) = 10.
    group.ratio = float(group.load) / (groups + 2.0f * float(group.memberCount));
    order[g] = g;
  }
  std::stable_sort(order, order + groupCount_,
                   [this](uint32_t a, uint32_t b) { return groups_[a].ratio < groups_[b].ratio; });
  for (uint32_t gi = 0; gi < groupCount_; ++gi) {
    Group& from = groups_[order[gi]];
    int32_t bestDelta = 0;
    int32_t bestLink = -1;
    Group* bestTo = nullptr;
    for (uint32_t m = 0; m < from.memberCount; ++m) {
      const Link& link = links_[from.members[m]];
      const int32_t through = ReachOf(from, link.lower) + ReachOf(from, link.higher);
      for (uint32_t gj = gi + 1; gj < groupCount_; ++gj) {
        Group& to = groups_[order[gj]];
        // Computed as if the link had already moved here, hence the extra 2. With four groups, a
        // load of 90 and one member give 90 / 8 = 11.25, which beats a ratio of 10 because it
        // exceeds 10 * 1.1 = 11.
        const float lighter = float(to.load) / (groups + 2.0f + 2.0f * float(to.memberCount));
        if (!(from.ratio * 1.1f < lighter)) continue;
        const int32_t a = ReachOf(to, link.lower), b = ReachOf(to, link.higher);
        if (a < 0 || b < 0) continue;
        const int32_t delta = a + b - through;
        // The smallest change in path length wins, even if it is an increase; the null test admits
        // the first candidate whatever its delta.
        if (!bestTo || delta < bestDelta) {
          bestDelta = delta;
          bestLink = int32_t(from.members[m]);
          bestTo = &to;
        }
      }
    }
    if (!bestTo) continue;
    links_[bestLink].relay = bestTo->player;
    RemoveMember(from, uint32_t(bestLink));
    AddMember(*bestTo, uint32_t(bestLink));
    break;
  }

  // Rows and links share their index since the merge, and only relays that changed are written.
  for (uint32_t l = 0; l < linkCount_ && l < table->list1.Count(); ++l) {
    const uint16_t relay = RelayToTable(links_[l].relay);
    if (table->list1[l] != relay) table->list1.Set(l, relay);
  }
}

// Makes the rows match the current links, both sorted by lower, then higher id. With rows 1-2,
// 1-5, 3-4 and links 1-5, 2-6, row 1-2 is erased, 1-5 stays, 2-6 is inserted and 3-4 is erased at
// the end.
void RelayManager::MergeIntoTable(RelaySession& session, ReplicatedRelays& table) {
  // Three parallel lists; a table whose lists disagree is cut back to the
  // rows all three hold.
  uint32_t rows = std::min({table.list0.Count(), table.list1.Count(), table.list2.Count()});
  while (table.list0.Count() > rows) table.list0.Erase(table.list0.Count() - 1);
  while (table.list1.Count() > rows) table.list1.Erase(table.list1.Count() - 1);
  while (table.list2.Count() > rows) table.list2.Erase(table.list2.Count() - 1);
  auto eraseRow = [&table, &rows](uint32_t i) {
    table.list0.Erase(i);
    table.list1.Erase(i);
    table.list2.Erase(i);
    --rows;
  };
  auto insertRow = [&table, &rows](uint32_t i, const Link& link) {
    table.list0.Insert(i, uint16_t(link.lower));
    table.list1.Insert(i, RelayToTable(link.relay));
    table.list2.Insert(i, uint16_t(link.higher));
    ++rows;
  };
  uint32_t i = 0;
  for (uint32_t l = 0; l < linkCount_; ++l) {
    Link& link = links_[l];
    while (i < rows && (int32_t(table.list0[i]) < link.lower ||
                        (int32_t(table.list0[i]) == link.lower && int32_t(table.list2[i]) < link.higher))) {
      eraseRow(i);
    }
    if (i < rows && int32_t(table.list0[i]) == link.lower && int32_t(table.list2[i]) == link.higher) {
      const int32_t relay = RelayFromTable(table.list1[i]);
      Group* group = relay >= 0 ? FindGroup(relay) : nullptr;
      // A stored relay survives only while its group still reaches both ends, so working
      // assignments are not reshuffled. Otherwise -1 sends the link back to AssignRelays for a new
      // choice.
      const bool keep = group && SessionHasPlayer(session, link.lower) && SessionHasPlayer(session, link.higher) &&
                        SessionHasPlayer(session, relay) && ReachOf(*group, link.lower) >= 0 &&
                        ReachOf(*group, link.higher) >= 0;
      link.relay = keep ? relay : -1;
      // Kept links count as members too, so that the balancing ratio includes them.
      if (keep) AddMember(*group, l);
    } else {
      insertRow(i, link);
    }
    ++i;
  }
  while (rows > i) eraseRow(i);
}

}  // namespace NETWORK
