/*
 * Keeps one ordered stream of commands per peer and runs them in an order that respects what each
 * issuer had already run. Local messages gather in an open command that UpdateCommands fragments
 * and broadcasts; incoming records enter through HandleCommandMessage, fill the issuer's ring, and
 * leave through NextCommandMessage once their command waits on nothing. Execution notices act both
 * as acknowledgements and as dependency edges, so the rings, the progress tables and runnable_
 * must change together. A joining peer receives a snapshot plus relayed traffic, while a departed
 * issuer's commands are fetched from peers that hold them or given up.
 */
#include "knet/peer/PeerCommandStream.h"

#include <algorithm>
#include <cstring>

#include "knet/message/MessageFrame.h"

namespace NETWORK {

namespace {

// Removes every element equal to value and does nothing when there is none. The value must not
// refer to an element of v itself, because std::remove moves elements while it still compares
// against it; the callers pass pointers held outside the vector.
template <class T>
void EraseValue(std::vector<T>& v, const T& value) {
  v.erase(std::remove(v.begin(), v.end(), value), v.end());
}

template <class T>
void AddOnce(std::vector<T>& v, const T& value) {
  if (std::find(v.begin(), v.end(), value) == v.end()) v.push_back(value);
}

// The length each stream record must have (0: any, checked elsewhere).
uint32_t ExpectedLength(uint8_t kind) {
  // These lengths leave out the two leading bytes for kind and length. A dependency edge, for
  // instance, has one collection byte and four 32-bit fields, 1 + 16 = 17, and a progress snapshot
  // has 1 + 48 + 132 + 12 = 193. Fragments and target markers fall to 0 and are judged in
  // HandleCommandMessage.
  switch (kind) {
    case kKindExecutionNotice: return 5;
    case kKindCommandRequest: return 9;
    case kKindRelayHeader: return 6;
    case kKindDependencyEdge: return 17;
    case kKindStreamBases: return 49;
    case kKindProgressSnapshot: return 193;
    case kKindFinalCount: return 9;
    default: return 0;
  }
}

// The whole messages of a fragment's body, each inside it and none a
// filler; false when the body is malformed.
bool WellFormedBody(const uint8_t* body, uint32_t size) {
  // An empty body passes. The size comparisons subtract at from size instead of adding to at, so
  // they cannot wrap. With 3 bytes left and a length byte of 1, n is 3 and fits exactly; a length
  // byte of 2 gives 4 and fails.
  for (uint32_t at = 0; at < size;) {
    if (size - at < 2 || body[at] == 0) return false;
    const uint32_t n = uint32_t(body[at + 1]) + 2;
    if (n > size - at) return false;
    at += n;
  }
  return true;
}

}  // namespace

PeerCommandPlayer::~PeerCommandPlayer() { FreeCommands(); }

// Commands point at each other in both directions and runnable_ points at them too. Each one is
// therefore unlinked from its neighbours and forgotten by the collection before its deletion,
// which keeps later iterations of this loop from meeting a deleted neighbour.
void PeerCommandPlayer::FreeCommands() {
  auto* owner = static_cast<PeerCommandCollection*>(collection);
  for (PeerCommand* c : ring.commands) {
    for (PeerCommand* w : c->waitedBy) EraseValue(w->waitsOn, c);
    for (PeerCommand* d : c->waitsOn) EraseValue(d->waitedBy, c);
    if (owner) owner->ForgetCommand(c);
    delete c;
  }
  ring.commands.clear();
}

void PeerCommandPlayer::Initialise() {
  if (initialised) return;
  initialised = true;
  const int32_t others = peer && peer->list ? peer->list->GetCount() - 1 : 0;
  // One slot fewer than the list holds, because OnPeerAdded then appends a slot to every player,
  // the new one included. In progress -1 stands for nothing received yet; in finalCounts -2 stands
  // for no report, so that -1 remains usable as a real count.
  progress.assign(size_t(std::max(others, 0)), -1);
  finalCounts.assign(size_t(std::max(others, 0)), -2);
}

PeerCommandCollection::PeerCommandCollection(PeerList* owner) : PeerPlayerCollectionInterface(owner) {}

PeerCommandCollection::~PeerCommandCollection() {
  if (!list) return;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    if (PeerCommandPlayer* p = Player(i)) {
      // FreeCommands still needs the collection to clear runnable_, so the back pointer is cut
      // only afterwards. With it null, the player's own destructor later does not call into a
      // destroyed collection.
      p->FreeCommands();
      p->collection = nullptr;
    }
  }
  runnable_.clear();
}

void PeerCommandCollection::ForgetCommand(PeerCommand* command) { EraseValue(runnable_, command); }

PeerPlayerInterface* PeerCommandCollection::CreatePlayer(PeerInfo*) { return new PeerCommandPlayer(); }

// The cast relies on CreatePlayer, which builds nothing but PeerCommandPlayer objects for this
// collection.
PeerCommandPlayer* PeerCommandCollection::Player(int32_t index) const {
  return list ? static_cast<PeerCommandPlayer*>(list->GetPlayer(this, index)) : nullptr;
}

PeerCommandPlayer* PeerCommandCollection::PlayerOf(uint32_t endpointId) const {
  return list ? Player(list->FindPeerIndex(endpointId)) : nullptr;
}

// Counts the refusal in any case, but never disconnects the local endpoint.
void PeerCommandCollection::Refuse(uint32_t endpoint) {
  ++refusals_;
  if (PeerCommandPlayer* local = LocalPlayer(); local && local->Endpoint() == endpoint) return;
  if (Link()) Link()->DisconnectPeer(endpoint, false);
}

// Runs when the list already contains the new peer: Player(index) is used at once and each
// player's tables grow by one slot. The tables are indexed by peer position, so they have to grow
// before anything below reads the new position.
void PeerCommandCollection::OnPeerAdded(int32_t index, uint32_t endpointId) {
  PeerCommandPlayer* added = Player(index);
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    PeerCommandPlayer* p = Player(i);
    p->progress.push_back(-1);
    p->finalCounts.push_back(-2);
  }
  if (PeerCommandPlayer* local = LocalPlayer()) {
    // The local player's own entry names the command still open for queueing, so it has to move
    // from -1 to 0 before anything can be queued.
    int32_t& own = local->progress[size_t(local->Index())];
    if (own == -1) own = 0;
    BroadcastOpenLocalCommand();
  }
  if (index != list->localPeerIndex) {
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      PeerCommandPlayer* x = Player(i);
      // An own entry other than -2 means this machine has already announced the final count of
      // that player's stream. The newcomer missed that announcement and gets it now; without it
      // CanSettle would keep waiting there.
      if (i != index && x->finalCounts[size_t(i)] != -2) SendFinalCount(x, int32_t(endpointId));
    }
  }
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    PeerCommandPlayer* x = Player(i);
    // Peer x may have reported on the new endpoint before it was known here. HandleFinalCount
    // parked such a report with x, and it now moves to the slot for x in the new player's table.
    for (size_t k = 0; k < x->pendingFinalCounts.size(); ++k) {
      if (x->pendingFinalCounts[k].first != endpointId) continue;
      const int32_t value = x->pendingFinalCounts[k].second;
      x->pendingFinalCounts.erase(x->pendingFinalCounts.begin() + ptrdiff_t(k));
      if (value != -2) added->finalCounts[size_t(i)] = value;
      break;
    }
  }
  const PeerInfo* localInfo = list->GetPeer(list->localPeerIndex);
  // While this machine is joining and neither side is the host, direct messages of the new peer
  // are held back. ReleaseHeld lifts the block once that peer's progress has passed the join
  // records.
  if (joining_ && !added->peer->isHost && !(localInfo && localInfo->isHost) && index != list->localPeerIndex) {
    added->blocked = true;
  }
}

// Closes the gap that the peer leaves in every table indexed by position, then drops open answers
// and relay headers that name its endpoint, since no later message can complete them.
void PeerCommandCollection::OnPeerRemoved(int32_t index, uint32_t endpointId) {
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    PeerCommandPlayer* p = Player(i);
    if (size_t(index) < p->progress.size()) p->progress.erase(p->progress.begin() + index);
    if (size_t(index) < p->finalCounts.size()) p->finalCounts.erase(p->finalCounts.begin() + index);
    auto& records = p->joinRecords;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [index](const PeerCommandPlayer::JoinRecord& r) { return r.joinerIndex == index; }),
                  records.end());
    // Positions above the removed one move down by one: with peer 2 gone, a record for joiner 5
    // must now say 4.
    for (auto& r : records) {
      if (r.joinerIndex > index) --r.joinerIndex;
    }
  }
  answers_.erase(std::remove_if(answers_.begin(), answers_.end(),
                                [endpointId](const Answer& a) {
                                  return a.sender == endpointId || a.origin == endpointId;
                                }),
                 answers_.end());
  relayRecords_.erase(std::remove_if(relayRecords_.begin(), relayRecords_.end(),
                                     [endpointId](const RelayRecord& r) {
                                       return r.relayEndpoint == endpointId || r.originEndpoint == endpointId;
                                     }),
                      relayRecords_.end());
}

// Finds a command by sequence, creating it and the missing ones before it when it lies past the
// end. With baseSequence 5 and two commands held (5 and 6), a request for 9 gives k = 4 and added
// = 3, so 7, 8 and 9 are made. Null means it was already released, or that a limit was hit;
// callers must handle both.
PeerCommand* PeerCommandCollection::GetCommand(PeerCommandPlayer* player, int32_t sequence) {
  if (!player) return nullptr;
  PeerCommandRing& ring = player->ring;
  const int64_t k = int64_t(sequence) - int64_t(ring.baseSequence);
  if (k < 0) return nullptr;
  if (k < ring.Count()) return ring.commands[size_t(k)];
  // Beyond the ring's reach, or more new waiting commands than the runnable
  // list has room for: the peer that named it is refused.
  const int64_t added = k - ring.Count() + 1;
  if (k >= PeerCommandRing::kSlots || int64_t(runnable_.size()) + added > int64_t(kMaxRunnable)) {
    // While a message is being handled, refuseAfter_ holds the sender's 32-bit endpoint. Bit 40
    // lies above that, so setting it marks the sender for refusal without losing the endpoint;
    // HandleCommandMessage tests it at the end.
    if (refuseAfter_ >= 0) refuseAfter_ |= int64_t(1) << 40;
    return nullptr;
  }
  while (ring.Count() <= k) {
    PeerCommand* c = new PeerCommand();
    c->sequence = ring.baseSequence + ring.Count();
    c->owner = player;
    ring.commands.push_back(c);
    // A new command counts as runnable until AddDependency links it to an unfinished predecessor
    // and takes it off again. That link to sequence - 1 makes each stream run in order.
    runnable_.push_back(c);
    AddDependency(c, c->sequence - 1, player->Index());
  }
  return ring.commands[size_t(k)];
}

// Makes command wait on the given sequence of another stream. If that one is finished or released,
// or command itself is finished, nothing is left to wait for, and only the highest such sequence
// per endpoint is kept, so that HandleRequest can still pass the edge on. False is returned only
// for a command named as its own predecessor.
bool PeerCommandCollection::AddDependency(PeerCommand* command, int32_t sequence, int32_t peerIndex) {
  PeerCommandPlayer* player = Player(peerIndex);
  PeerCommand* d = player ? GetCommand(player, sequence) : nullptr;
  if (command->finished || !d || d->finished) {
    const uint32_t endpoint = player ? player->Endpoint() : 0;
    for (auto& entry : command->finishedPredecessors) {
      if (entry.first == endpoint) {
        entry.second = std::max(entry.second, sequence);
        return true;
      }
    }
    command->finishedPredecessors.push_back({endpoint, sequence});
    return true;
  }
  if (d == command) return false;
  // An unfinished command is on runnable_ exactly while waitsOn is empty, so the first live edge
  // takes it off and ReleaseDependents puts it back when the last edge goes.
  if (command->waitsOn.empty()) RemoveRunnable(command);
  AddOnce(command->waitsOn, d);
  AddOnce(d->waitedBy, command);
  return true;
}

void PeerCommandCollection::RemoveRunnable(PeerCommand* command) { EraseValue(runnable_, command); }

// Turns each live edge from this command into a record of a finished predecessor. The list is
// swapped out first, so a second call for the same command finds nothing and cannot queue a waiter
// twice.
void PeerCommandCollection::ReleaseDependents(PeerCommand* command) {
  std::vector<PeerCommand*> waiting;
  waiting.swap(command->waitedBy);
  for (PeerCommand* w : waiting) {
    EraseValue(w->waitsOn, command);
    bool raised = false;
    for (auto& entry : w->finishedPredecessors) {
      if (entry.first == command->owner->Endpoint()) {
        entry.second = std::max(entry.second, command->sequence);
        raised = true;
      }
    }
    if (!raised) w->finishedPredecessors.push_back({command->owner->Endpoint(), command->sequence});
    if (w->waitsOn.empty()) runnable_.push_back(w);
  }
}

// Appends a message to the open local command, where it stays until BroadcastOpenLocalCommand
// sends it. Execution notices skip the queue and go out at once. Returns false, with nothing
// queued, when the message is too long or no open command can be had.
bool PeerCommandCollection::QueueCommandMessage(const uint8_t* message, int32_t target) {
  if (message[0] == kKindExecutionNotice) {
    list->SendToAllRemotePeers(message);
    return true;
  }
  // SendFragments copies a message into a fresh fragment only when its full size is below 247. A
  // length byte of 244 makes 246 bytes and passes; 245 makes 247 and is turned down here.
  if (uint32_t(message[1]) + 2 >= 247) return false;
  if (target >= 0) {
    const uint8_t marker[3] = {kKindTargetMarker, 1, uint8_t(target)};
    // The marker goes directly in front of its message in the same command, because ExecuteStep
    // applies a target to the one message that follows.
    if (!QueueCommandMessage(marker, -1)) return false;
  }
  PeerCommandPlayer* local = LocalPlayer();
  if (!local) return false;
  PeerCommand* c = GetCommand(local, local->progress[size_t(local->Index())]);
  if (!c) return false;
  c->payload.insert(c->payload.end(), message, message + message[1] + 2);
  // For a local command, complete means there is something to send. More messages may still be
  // appended until the broadcast.
  c->complete = c->hasData = true;
  return true;
}

// Packs whole messages into as many fragments as needed and returns how many went out. A negative
// forwardTo sends to all remote peers; otherwise one endpoint receives them, each behind a relay
// header naming the issuer. An empty payload still produces one fragment.
uint32_t PeerCommandCollection::SendFragments(PeerCommand* command, int32_t forwardTo) {
  uint8_t fragment[2 + 248];
  uint32_t length = 2;
  uint32_t sent = 0;
  fragment[0] = kKindCommandFragment;
  // The length counts from this byte on, hence its start at 2 for the collection byte and the
  // flags. Payload lands at fragment + 2 + length: the first message at offset 4 and, after a
  // message of 10 bytes, the next at 14. In the flags, 2 marks the first fragment and 1 the last.
  fragment[2] = uint8_t(collectionId_);
  fragment[3] = 2;
  auto send = [&]() {
    ++sent;
    fragment[1] = uint8_t(length);
    if (forwardTo < 0) {
      list->SendToAllRemotePeers(fragment);
      return;
    }
    // The receiver uses up one relay record per message, so the header must be repeated before
    // every fragment and not just before the first.
    uint8_t header[8] = {kKindRelayHeader, 6, uint8_t(collectionId_)};
    WriteU32LE(header + 3, command->owner->Endpoint());
    header[7] = IsAbandoned(command) ? 1 : 0;
    Link()->SendReliable(uint32_t(forwardTo), header);
    Link()->SendReliable(uint32_t(forwardTo), fragment);
  };
  const std::vector<uint8_t>& p = command->payload;
  for (size_t at = 0; at + 2 <= p.size();) {
    const uint32_t size = uint32_t(p[at + 1]) + 2;
    if (at + size > p.size()) break;
    if (size < kFragmentRoom - length) {
      std::memcpy(fragment + 2 + length, &p[at], size);
      length += size;
    } else {
      // This message no longer fits, so the fragment goes out without the last flag and the
      // message opens a new one, which is not a first fragment either.
      fragment[3] &= uint8_t(~1u);
      send();
      length = 2;
      fragment[3] = 0;
      if (size < 247) {
        std::memcpy(fragment + 2 + length, &p[at], size);
        length += size;
      }
    }
    at += size;
  }
  // A command forwarded while still arriving here is not ended: the rest
  // follows through the relay, and a last flag now would end it short.
  if (forwardTo < 0 || command->complete) fragment[3] |= 1;
  send();
  return sent;
}

// Marks the command finished because this machine does not run its own commands from the stream.
// It stays in the ring until ReleaseAcknowledged sees that the other connected peers have run it.
void PeerCommandCollection::Broadcast(PeerCommand* command) {
  SendFragments(command, -1);
  command->finished = true;
}

uint32_t PeerCommandCollection::Forward(PeerCommand* command, uint32_t endpoint) {
  return Link() ? SendFragments(command, int32_t(endpoint)) : 0;
}

void PeerCommandCollection::BroadcastOpenLocalCommand() {
  PeerCommandPlayer* local = LocalPlayer();
  if (!local) return;
  int32_t& own = local->progress[size_t(local->Index())];
  if (own == -1) own = 0;
  PeerCommand* c = GetCommand(local, own);
  // Advancing the own entry closes this command to further messages; the next one queued opens the
  // following sequence. An empty open command is not sent and keeps its number.
  if (c && c->complete) {
    Broadcast(c);
    ++own;
  }
}

void PeerCommandCollection::UpdateCommands() {
  if (!list) return;
  BroadcastOpenLocalCommand();
  const PeerInfo* localInfo = list->GetPeer(list->localPeerIndex);
  if (localInfo && localInfo->isHost) joining_ = false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    PeerCommandPlayer* p = Player(i);
    UpdatePlayer(p);
    PruneJoinRecords(p);
  }
}

// Gives the last sequence held whole here. If the stream stands at 7 and 7 has arrived only in
// part, the answer is 6.
int32_t PeerCommandCollection::FinalCount(PeerCommandPlayer* player) {
  const int32_t own = player->progress[size_t(player->Index())];
  PeerCommand* c = GetCommand(player, own);
  if (!c) return own;
  return c->complete ? c->sequence : c->sequence - 1;
}

void PeerCommandCollection::SendFinalCount(PeerCommandPlayer* player, int32_t to) {
  uint8_t m[11] = {kKindFinalCount, 9, uint8_t(collectionId_)};
  WriteU32LE(m + 3, player->Endpoint());
  WriteU32LE(m + 7, uint32_t(FinalCount(player)));
  if (to < 0) {
    Link()->SendToAllPeers(m);
  } else {
    Link()->SendReliable(uint32_t(to), m);
  }
}

// Moves one player's stream along. For a disconnected issuer it announces how far the stream
// reached here and fetches what is missing from peers that have it; for a connected one it fetches
// only commands that are overdue. Both paths end by releasing what everybody has run.
void PeerCommandCollection::UpdatePlayer(PeerCommandPlayer* p) {
  if (!Link()) return;
  const int32_t pi = p->Index();
  if (!Connected(p->Endpoint())) {
    // Commands fetched from other peers while the issuer was connected
    // count as received now that its own sending has ended.
    for (PeerCommand* c : p->ring.commands) {
      if (!c->complete || c->sequence <= p->progress[size_t(pi)]) continue;
      p->progress[size_t(pi)] = c->sequence;
      if (PeerCommandPlayer* local = LocalPlayer()) {
        local->progress[size_t(pi)] = std::max(local->progress[size_t(pi)], c->sequence);
      }
    }
    if (p->finalCounts[size_t(pi)] == -2) {
      // Makes sure the command at the current position exists, so that a partly received or still
      // awaited one is seen by the search for the oldest gap.
      GetCommand(p, p->progress[size_t(pi)]);
      PeerCommand* oldest = nullptr;
      for (PeerCommand* c : p->ring.commands) {
        if (!c->complete) {
          oldest = c;
          break;
        }
      }
      if (!oldest || !IsHeldByLivePeer(oldest)) {
        SendFinalCount(p, -1);
        // Only the difference from -2 matters here, as it stops a second announcement. The own
        // slot is not read as a count: CanSettle and IsHeldByLivePeer both skip the issuer's
        // position.
        p->finalCounts[size_t(pi)] = 1;
      }
    }
    if (!joining_ && !p->blocked) {
      for (PeerCommand* c : p->ring.commands) {
        if (c->complete) continue;
        // A request still open with a connected holder is left alone. If that holder is gone, the
        // command is free to be asked of another one.
        if (c->relaySource >= 0) {
          if (Connected(uint32_t(c->relaySource))) continue;
          c->relaySource = -1;
        }
        for (int32_t u = 0; u < list->GetCount(); ++u) {
          PeerCommandPlayer* holder = Player(u);
          if (u == pi || u == list->localPeerIndex) continue;
          if (holder->progress[size_t(pi)] >= c->sequence && Connected(holder->Endpoint()) &&
              RequestCommand(c, holder)) {
            break;
          }
        }
      }
    }
  } else if (!joining_ && !p->blocked && pi != list->localPeerIndex) {
    // The issuer is connected but has not sent us a command others have run
    // (it may be sending to some peers only): after a while it is fetched
    // from one of them, so that the others' commands waiting on it go on.
    bool overdue = false;
    for (PeerCommand* c : p->ring.commands) {
      if (c->complete || c->relaySource >= 0) continue;
      // Data without a request means that the issuer has begun to send this command itself, so
      // there is no reason to fetch it or the ones after it.
      if (c->hasData) break;
      PeerCommandPlayer* holder = nullptr;
      for (int32_t u = 0; u < list->GetCount() && !holder; ++u) {
        PeerCommandPlayer* x = Player(u);
        if (u != pi && u != list->localPeerIndex && Connected(x->Endpoint()) &&
            x->progress[size_t(pi)] >= c->sequence) {
          holder = x;
        }
      }
      if (!holder) break;
      // The oldest missing command decides; the ones after it go with it.
      if (!overdue && ++c->overdue < kOverdueUpdates) break;
      overdue = true;
      if (!RequestCommand(c, holder)) break;
    }
  }
  ReleaseAcknowledged(p);
}

// Allows a request only for the oldest command not yet asked for, and only when the earlier
// missing ones were asked of the same holder. HandleFragment matches answers by ring order, so
// requests must go out in that order. If 5 is on request from one peer, 6 may be asked of that
// peer but not of another.
bool PeerCommandCollection::CanRequest(PeerCommandPlayer* p, uint32_t holder, int32_t sequence) {
  for (PeerCommand* c : p->ring.commands) {
    if (c->complete) {
      if (c->sequence == sequence) return false;
      continue;
    }
    if (c->relaySource < 0) return c->sequence == sequence;
    if (uint32_t(c->relaySource) == holder) continue;
    return false;
  }
  return false;
}

bool PeerCommandCollection::RequestCommand(PeerCommand* c, PeerCommandPlayer* holder) {
  if (!CanRequest(c->owner, holder->Endpoint(), c->sequence)) return false;
  // The holder sends the command from its beginning, so a partial copy has to go or its start
  // would appear twice in the payload.
  if (c->hasData) {
    c->hasData = false;
    c->payload.clear();
  }
  c->relaySource = int32_t(holder->Endpoint());
  c->answered = false;  // a half answer from an earlier holder is gone with its data
  uint8_t m[11] = {kKindCommandRequest, 9, uint8_t(collectionId_)};
  WriteU32LE(m + 3, c->owner->Endpoint());
  WriteU32LE(m + 7, uint32_t(c->sequence));
  Link()->SendReliable(holder->Endpoint(), m);
  return true;
}

// Pops finished commands from the front, stopping at the first that some connected peer has not
// acknowledged. Such a command may still be requested from here, and HandleRequest can serve only
// what is in the ring.
void PeerCommandCollection::ReleaseAcknowledged(PeerCommandPlayer* p) {
  const int32_t pi = p->Index();
  while (!p->ring.commands.empty()) {
    PeerCommand* c = p->ring.commands.front();
    if (!c->finished) return;
    // An answer still on its way must find its command to be read past.
    if (c->relaySource >= 0 && !c->answered && Connected(uint32_t(c->relaySource))) return;
    for (int32_t x = 0; x < list->GetCount(); ++x) {
      PeerCommandPlayer* other = Player(x);
      if (x == list->localPeerIndex || !Connected(other->Endpoint())) continue;
      if (other->progress[size_t(pi)] < c->sequence) return;
    }
    // During the join the progress tables are not yet filled from the snapshot, so nothing is
    // released while the first peer is still connected.
    if (joining_) {
      const PeerInfo* first = list->GetPeer(list->firstPeerIndex);
      if (first && Connected(first->endpointId)) return;
    }
    Pop(p);
  }
}

// Needs a non-empty ring. The base moves up with the removal so that position in the ring stays
// sequence minus baseSequence. Waiters are merely unlinked here; making them runnable is the work
// of ReleaseDependents, which ExecuteStep calls before it finishes a command.
void PeerCommandCollection::Pop(PeerCommandPlayer* p) {
  PeerCommand* c = p->ring.commands.front();
  for (PeerCommand* w : c->waitedBy) EraseValue(w->waitsOn, c);
  for (PeerCommand* d : c->waitsOn) EraseValue(d->waitedBy, c);
  RemoveRunnable(c);
  delete c;
  p->ring.commands.pop_front();
  ++p->ring.baseSequence;
}

bool PeerCommandCollection::IsHeldByLivePeer(PeerCommand* c) {
  // Held means held whole: here, the command itself; elsewhere, a peer that
  // has run it or reported holding it. A first fragment alone is not enough,
  // or a command nobody has whole could never be given up.
  const int32_t issuer = c->owner->Index();
  if (c->complete && Connected(LocalPlayer() ? LocalPlayer()->Endpoint() : 0)) return true;
  for (int32_t x = 0; x < list->GetCount(); ++x) {
    PeerCommandPlayer* other = Player(x);
    if (x == issuer || x == list->localPeerIndex || !Connected(other->Endpoint())) continue;
    if (c->sequence <= other->progress[size_t(issuer)] || c->sequence <= c->owner->finalCounts[size_t(x)]) return true;
  }
  return false;
}

// Tells whether the end of a departed peer's stream is known. Each other connected peer must have
// reported a final count, and none may exceed what has arrived here: with a report of 8 and own
// progress of 6, commands 7 and 8 are still to be fetched, so the answer is no.
bool PeerCommandCollection::CanSettle(PeerCommandPlayer* p) {
  if (p->closed) return true;
  if (Connected(p->Endpoint())) return false;
  const int32_t pi = p->Index();
  for (int32_t u = 0; u < list->GetCount(); ++u) {
    if (u == pi || u == list->localPeerIndex) continue;
    if (!Connected(Player(u)->Endpoint())) continue;
    const int32_t reported = p->finalCounts[size_t(u)];
    if (reported == -2 || reported > p->progress[size_t(pi)]) return false;
  }
  return true;
}

// This test has a lasting effect: once the command is given up it stays so, and its owner's stream
// is closed, after which CanSettle is true at once and HandleFragment ignores further fragments of
// it. A complete command is not given up here, since it can still run.
bool PeerCommandCollection::IsAbandoned(PeerCommand* c) {
  if (c->abandoned) return true;
  if (c->complete) return false;
  if (!Connected(c->owner->Endpoint()) && !IsHeldByLivePeer(c) && CanSettle(c->owner)) {
    c->abandoned = true;
    c->owner->closed = true;
    return true;
  }
  return false;
}

// A single remaining command may be the empty one past the stream's end, and giving it up settles
// the peer. With more than one left the answer is no, but the test marks those that can be given
// up, so that a later call can succeed after they have been run off.
bool PeerCommandCollection::IsPeerSettled(PeerCommandPlayer* p) {
  if (p->ring.commands.empty()) return CanSettle(p);
  if (p->ring.commands.size() == 1) return IsAbandoned(p->ring.commands.front());
  for (PeerCommand* c : p->ring.commands) IsAbandoned(c);
  return false;
}

// Ends the stream without asking other peers. The abandoned flag makes ExecuteStep release the
// waiters without delivering a message, and that has to happen before Pop deletes the command.
void PeerCommandCollection::AbandonAll(PeerCommandPlayer* p) {
  while (!p->ring.commands.empty()) {
    PeerCommand* c = p->ring.commands.front();
    c->abandoned = true;
    p->closed = true;
    const uint8_t* ignored = nullptr;
    ExecuteStep(c, &ignored);
    Pop(p);
  }
}

// Returns the end of the finished run at the front of the ring, or baseSequence - 1 if there is
// none: with base 4, 4 and 5 finished and 6 not, it is 5. For the local player the open command is
// counted as well, so SendJoinState takes off one where it needs the last command sent.
int32_t PeerCommandCollection::LastExecutedSequence(PeerCommandPlayer* p) {
  const int32_t pi = p->Index();
  GetCommand(p, p->progress[size_t(pi)]);
  int32_t last = p->ring.baseSequence - 1;
  const bool local = pi == list->localPeerIndex;
  for (PeerCommand* c : p->ring.commands) {
    if (!((c->finished && !p->closed) || local)) break;
    last = c->sequence;
  }
  return last;
}

// Used on a joiner for commands whose effects it must not run again. Releasing the dependents lets
// commands after them become runnable.
void PeerCommandCollection::MarkExecutedUpTo(PeerCommandPlayer* p, int32_t sequence) {
  for (PeerCommand* c : p->ring.commands) {
    if (c->sequence > sequence) break;
    ReleaseDependents(c);
    c->finished = true;
  }
}

// Notes at which point of q's stream a peer joined. Until another peer's progress in that stream
// reaches the point, its messages are relayed to the joiner by NeedsRelay. The local entry names
// the open, unsent command, hence the one taken off.
bool PeerCommandCollection::AddJoinRecord(PeerCommandPlayer* q, int32_t joinerIndex) {
  if (!q || q->joinRecords.size() >= PeerCommandPlayer::kMaxJoinRecords) return false;
  const int32_t s = q->progress[size_t(q->Index())] - (q->Index() == list->localPeerIndex ? 1 : 0);
  q->joinRecords.push_back({s, joinerIndex});
  return true;
}

// A record is done with once every player has reached its sequence in q's stream, since NeedsRelay
// would then skip it for any origin.
void PeerCommandCollection::PruneJoinRecords(PeerCommandPlayer* q) {
  const int32_t qi = q->Index();
  auto& records = q->joinRecords;
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const PeerCommandPlayer::JoinRecord& r) {
                                 for (int32_t x = 0; x < list->GetCount(); ++x) {
                                   if (Player(x)->progress[size_t(qi)] < r.sequence) return false;
                                 }
                                 return true;
                               }),
                records.end());
}

void PeerCommandCollection::SetJoinPositions(int32_t index, const int32_t* positions, uint32_t count) {
  PeerCommandPlayer* p = Player(index);
  if (!p) return;
  // Stops below the peer's own position and at the end of its table, so a longer array does no
  // harm.
  for (uint32_t u = 0; u < count && int32_t(u) < index && u < p->progress.size(); ++u) p->progress[u] = positions[u];
}

// Adds a peer and brings it up to date, returning its position or -1. Twelve is the number of
// slots in the bases and snapshot records. The open command goes out before the peer is added, so
// the join falls on a boundary between commands.
int32_t PeerCommandCollection::AdmitPeer(uint32_t endpointId, uint64_t userId) {
  if (!list || list->GetCount() >= 12) return -1;
  PeerCommandPlayer* first = Player(list->firstPeerIndex);
  // Checked before the list changes, because the result of AddJoinRecord below is ignored and a
  // joiner without a record would get no relayed messages.
  if (first && first->joinRecords.size() >= PeerCommandPlayer::kMaxJoinRecords) return -1;
  BroadcastOpenLocalCommand();
  const PeerInfo* localInfo = list->GetPeer(list->localPeerIndex);
  if (localInfo && localInfo->isHost) joining_ = false;
  const int32_t index = list->AddPeer(false, false, endpointId, userId);
  if (index < 0) return -1;
  SendJoinState(index);
  AddJoinRecord(Player(list->firstPeerIndex), index);
  return index;
}

void PeerCommandCollection::SendEdge(uint32_t to, uint32_t p, uint32_t q, int32_t c, int32_t d) {
  uint8_t m[19] = {kKindDependencyEdge, 17, uint8_t(collectionId_)};
  WriteU32LE(m + 3, p);
  WriteU32LE(m + 7, q);
  WriteU32LE(m + 11, uint32_t(c));
  WriteU32LE(m + 15, uint32_t(d));
  Link()->SendReliable(to, m);
}

// Sends, in this order, the ring bases, the commands held, the edges between them and the progress
// snapshot. The bases must come first because they number what follows, and the snapshot last
// because on receiving it the joiner stops joining and starts to run commands.
void PeerCommandCollection::SendJoinState(int32_t n) {
  PeerCommandPlayer* joiner = Player(n);
  PeerCommandPlayer* local = LocalPlayer();
  if (!joiner || !local || !Link()) return;
  const uint32_t to = joiner->Endpoint();
  const int32_t count = std::min(list->GetCount(), 12);
  const int32_t h = list->localPeerIndex;
  uint8_t bases[51] = {kKindStreamBases, 49, uint8_t(collectionId_)};
  for (int32_t i = 0; i < count; ++i) {
    WriteU32LE(bases + 3 + 4 * i, uint32_t(Player(i)->ring.baseSequence));
    // The joiner is treated as having run what was executed here, as the state it receives covers
    // that. For the local stream the open command does not count.
    if (i != n) joiner->progress[size_t(i)] = LastExecutedSequence(Player(i)) - (i == h ? 1 : 0);
  }
  Link()->SendReliable(to, bases);
  for (int32_t i = 0; i < count; ++i) {
    if (i == n) continue;
    for (PeerCommand* c : Player(i)->ring.commands) {
      if (!c->hasData) continue;
      const uint32_t sent = Forward(c, to);
      // The rest of one still arriving reaches the joiner through the relay.
      if (!c->complete) c->relayedFragments = std::max(c->relayedFragments, sent);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i == n) continue;
    for (PeerCommand* c : Player(i)->ring.commands) {
      for (PeerCommand* w : c->waitedBy) SendEdge(to, c->owner->Endpoint(), w->owner->Endpoint(), c->sequence, w->sequence);
    }
  }
  // After three leading bytes come twelve 32-bit positions (3 to 50), twelve rows of eleven
  // progress offsets (51 to 182) and twelve execution offsets (183 to 194).
  uint8_t snapshot[195] = {kKindProgressSnapshot, 193, uint8_t(collectionId_)};
  int32_t v[12] = {};
  int32_t executed[12] = {};
  for (int32_t u = 0; u < count; ++u) executed[u] = u == n ? 0 : LastExecutedSequence(Player(u));
  for (int32_t u = 0; u < n && u < 12; ++u) {
    v[u] = local->progress[size_t(u)] - (u == h ? 1 : 0);
    WriteU32LE(snapshot + 3 + 4 * u, uint32_t(v[u]));
  }
  // Offsets travel as signed bytes relative to v. A position of 40 and a peer at 38 store -2,
  // which the joiner adds back to get 38. A difference outside -127 to 127 is sent as 0.
  auto delta = [](int64_t d) { return uint8_t(int8_t(d < -127 || d > 127 ? 0 : d)); };
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t u = 0; u < n && u < 11; ++u) {
      int64_t d;
      if (k == h) {
        // For the local stream, executed includes the open command while v does not. With 9 open,
        // executed is 9 and v is 8, so taking off one more gives the right offset of 0.
        d = int64_t(executed[u]) - v[u] - (u == h ? 1 : 0);
      } else {
        d = int64_t(Player(k)->progress[size_t(u)]) - v[u];
      }
      snapshot[51 + 11 * k + u] = delta(d);
    }
    snapshot[183 + k] = k == h || k == n ? 0 : delta(int64_t(executed[k]) - v[k]);
  }
  Link()->SendReliable(to, snapshot);
}

// Takes the sender's oldest relay record, which belongs to the current message because each header
// is sent directly before its message. Without a record the sender is the origin itself. A
// successful call uses the record up, so it must run once per message.
bool PeerCommandCollection::ResolveOrigin(uint32_t sender, uint32_t* origin, bool* relayed, bool* abandoned) {
  for (size_t i = 0; i < relayRecords_.size(); ++i) {
    if (relayRecords_[i].relayEndpoint != sender) continue;
    *origin = relayRecords_[i].originEndpoint;
    *relayed = true;
    *abandoned = relayRecords_[i].abandoned;
    relayRecords_.erase(relayRecords_.begin() + ptrdiff_t(i));
    return true;
  }
  *origin = sender;
  *relayed = false;
  *abandoned = false;
  return false;
}

// Collects the joiners that the origin does not yet know of. For a join noted at 10 in q's stream,
// an origin that has acknowledged 8 of that stream still needs its messages relayed; at 10 it no
// longer does. A joiner found through several records is listed once.
bool PeerCommandCollection::NeedsRelay(PeerCommandPlayer* origin, int32_t* joiners, uint32_t* count) {
  *count = 0;
  const int32_t oi = origin->Index();
  for (int32_t q = 0; q < list->GetCount(); ++q) {
    if (q == oi) continue;
    for (const auto& r : Player(q)->joinRecords) {
      if (origin->progress[size_t(q)] >= r.sequence) continue;
      if (r.joinerIndex == list->localPeerIndex || r.joinerIndex == oi) continue;
      bool listed = false;
      for (uint32_t k = 0; k < *count; ++k) listed |= joiners[k] == r.joinerIndex;
      if (!listed && *count < PeerList::kMaxPeers) joiners[(*count)++] = r.joinerIndex;
    }
  }
  return *count > 0;
}

bool PeerCommandCollection::RelayToJoiners(PeerCommandPlayer* origin, const uint8_t* message, bool abandoned,
                                           uint32_t exclude) {
  int32_t joiners[PeerList::kMaxPeers];
  uint32_t count = 0;
  if (!NeedsRelay(origin, joiners, &count)) return false;
  uint8_t header[8] = {kKindRelayHeader, 6, uint8_t(collectionId_)};
  WriteU32LE(header + 3, origin->Endpoint());
  header[7] = abandoned ? 1 : 0;
  for (uint32_t k = 0; k < count; ++k) {
    const PeerInfo* j = list->GetPeer(joiners[k]);
    if (!j || j->endpointId == exclude) continue;
    Link()->SendReliable(j->endpointId, header);
    Link()->SendReliable(j->endpointId, message);
  }
  // True also when the one joiner found was excluded, so the caller counts the fragment as dealt
  // with.
  return true;
}

// Sorts a fragment into one of three cases: the continuation of an open answer, the start of an
// answer to a request, or part of the issuer's ordinary stream. Returns the command it belongs to,
// or null when it is refused or read past.
PeerCommand* PeerCommandCollection::HandleFragment(PeerCommandPlayer* s, const uint8_t* f, uint32_t sender,
                                                   bool relayed) {
  if (s->closed || s->Index() == list->localPeerIndex) return nullptr;
  const uint32_t length = f[1];
  if (length < 2 || (f[3] & ~3u) || !WellFormedBody(f + 4, length - 2)) {
    Refuse(sender);
    return nullptr;
  }
  const bool first = (f[3] & 2) != 0;
  const bool last = (f[3] & 1) != 0;
  const int32_t si = s->Index();
  if (relayed) {
    auto open = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) {
      return a.sender == sender && a.origin == s->Endpoint();
    });
    if (open != answers_.end()) {
      const Answer answer = *open;
      // The copy above keeps this fragment's zero-based index, while the stored record already
      // counts it for the next one. A first fragment means that a new answer has begun, so the old
      // record is dropped and the search below starts afresh.
      ++open->fragments;
      if (last || first) answers_.erase(open);
      // A later fragment of an answer: it belongs to the command asked for,
      // not to whatever the issuer has sent here since.
      if (!first) return ApplyAnswerFragment(s, answer, f, sender, last);
    }
  }
  PeerCommand* c = nullptr;
  bool answer = false;
  if (relayed && first) {
    // The answer to a request of ours refills the command asked for.
    for (PeerCommand* k : s->ring.commands) {
      if (k->relaySource == int32_t(sender) && !k->answered && (!k->complete || k->ownCopy)) {
        c = k;
        answer = true;
        k->answered = true;
        // From a gone issuer the answer counts as its own sending; a
        // connected issuer's own fragments still count on their own.
        if (!Connected(s->Endpoint())) {
          if (PeerCommandPlayer* local = LocalPlayer()) {
            local->progress[size_t(si)] = std::max(local->progress[size_t(si)], k->sequence);
          }
          s->progress[size_t(si)] = std::max(s->progress[size_t(si)], k->sequence);
        }
        break;
      }
    }
  }
  if (answer) {
    const Answer open{sender, s->Endpoint(), c->sequence, !c->ownCopy, 0};
    if (!last) answers_.push_back({open.sender, open.origin, open.sequence, open.fill, 1});
    return ApplyAnswerFragment(s, open, f, sender, last);
  }
  if (first) {
    PeerCommandPlayer* local = LocalPlayer();
    // A stream carries no sequence numbers in its fragments: the first flag alone moves the
    // position on. Both the issuer's own entry and the local view of it advance, so they stay in
    // step.
    if (local) ++local->progress[size_t(si)];
    ++s->progress[size_t(si)];
  }
  // The rest of a command an answer filled, run and let go of here before
  // its issuer's own copy was through: a copy, read past. Refusing it would
  // cut this machine off from an issuer that broke no rule.
  if (s->progress[size_t(si)] < s->ring.baseSequence) return nullptr;
  c = GetCommand(s, s->progress[size_t(si)]);
  if (!c) {
    Refuse(sender);
    return nullptr;
  }
  // A command asked of another peer is filled by its answer alone, unless
  // the issuer's own copy arrives before any of the answer: the issuer was
  // only late (slow, or its connection to this machine new), and a copy
  // thrown away here would leave this machine waiting on the answer while
  // its peers' commands pile up behind it. The answer is then read past.
  if (!relayed && first && !c->complete && c->relaySource >= 0 && !c->answered && !c->hasData) c->ownCopy = true;
  // Either the issuer's copy or the relayed one fills the payload, never both, as mixed fragments
  // would double parts of it.
  const bool take = c->ownCopy ? !relayed : (relayed || c->relaySource < 0);
  if (!c->complete && take) AppendFragment(c, f, last);
  // Counts fragments of this stream whether or not they were kept, so that the index agrees with
  // what joiners were given. If SendJoinState forwarded 3, indexes 0 to 2 are skipped and relaying
  // resumes with index 3.
  const uint32_t index = c->streamFragments++;
  if (index >= c->relayedFragments && RelayToJoiners(s, f, IsAbandoned(c), s->Endpoint())) {
    c->relayedFragments = index + 1;
  }
  return c;
}

PeerCommand* PeerCommandCollection::ApplyAnswerFragment(PeerCommandPlayer* s, const Answer& answer, const uint8_t* f,
                                                        uint32_t sender, bool last) {
  // Read past, or the command is gone (released) or asked of another peer
  // since: nothing here is filled.
  if (!answer.fill) return nullptr;
  const int64_t k = int64_t(answer.sequence) - s->ring.baseSequence;
  PeerCommand* c = k >= 0 && k < s->ring.Count() ? s->ring.commands[size_t(k)] : nullptr;
  if (!c || c->complete || c->relaySource != int32_t(sender)) return nullptr;
  AppendFragment(c, f, last);
  // Joiners that still take a gone issuer's stream from here get what they
  // lack of it: the fragments after those of its own copy they were given
  // (the holder cuts the same payload the same way), so that a command is
  // neither left half nor counted twice there. From a connected issuer the
  // own copy is still on its way: it goes to them then, if they still need
  // it (it may have reached them directly by now).
  if (!Connected(s->Endpoint()) && answer.fragments >= c->relayedFragments &&
      RelayToJoiners(s, f, IsAbandoned(c), s->Endpoint())) {
    c->relayedFragments = answer.fragments + 1;
  }
  return c;
}

// The body starts after the four leading bytes: a length byte of 12 leaves 10 bytes to append. The
// cursor is set with the last fragment only, so a partly received command has nothing to run.
void PeerCommandCollection::AppendFragment(PeerCommand* c, const uint8_t* f, bool last) {
  c->hasData = true;
  c->payload.insert(c->payload.end(), f + 4, f + 2 + f[1]);
  if (last) {
    c->complete = true;
    c->cursor = 0;
    c->cursorSet = true;
  }
}

// A notice names an issuer but no sequence, so the sequence follows from counting. If p stood at 4
// in the stream of x, this notice means 5, and p's next command c must wait here until 5 has run,
// as it did at p. Losing or reordering one notice would shift all later ones.
void PeerCommandCollection::ApplyNotice(PeerCommandPlayer* p, PeerCommand* c, const uint8_t* n) {
  const int32_t x = list->FindPeerIndex(ReadU32LE(n + 3));
  if (x < 0) return;
  int32_t& seen = p->progress[size_t(x)];
  ++seen;
  AddDependency(c, seen, x);
  if (x != list->localPeerIndex) GetCommand(Player(x), seen);
}

void PeerCommandCollection::HandleNotice(PeerCommandPlayer* p, const uint8_t* n, uint32_t sender) {
  const uint32_t issuer = ReadU32LE(n + 3);
  const int32_t x = list->FindPeerIndex(issuer);
  // A peer announcing its own commands, or commands of ours not yet sent,
  // is not following the protocol.
  if (x == p->Index()) {
    Refuse(sender);
    return;
  }
  if (x >= 0 && x == list->localPeerIndex) {
    PeerCommandPlayer* local = LocalPlayer();
    // The local entry is the open command. With 5 open, 4 is the last one sent: a peer standing at
    // 3 may announce 4, but one at 4 would announce 5, which it cannot have.
    if (p->progress[size_t(x)] + 1 >= local->progress[size_t(x)]) {
      Refuse(sender);
      return;
    }
  }
  // Relayed by what was known before this notice moves the origin on.
  int32_t joiners[PeerList::kMaxPeers];
  uint32_t count = 0;
  const bool relay = NeedsRelay(p, joiners, &count);
  // The notice came before the issuer's next command, so the edge goes to the one after the
  // command now at its position.
  PeerCommand* c = GetCommand(p, p->progress[size_t(p->Index())] + 1);
  if (!c) {
    Refuse(sender);
    return;
  }
  bool pending = false;
  // Since sequences come from counting, a notice must not overtake one still held in the same
  // stream, even if its own issuer is known.
  for (PeerCommand* k : p->ring.commands) pending |= !k->pendingNotices.empty();
  if (x >= 0 && !pending) {
    ApplyNotice(p, c, n);
  } else if (c->pendingNotices.size() >= PeerCommandPlayer::kMaxHeld) {
    Refuse(sender);
    return;
  } else {
    c->pendingNotices.emplace_back(n, n + 7);
  }
  if (relay) {
    uint8_t header[8] = {kKindRelayHeader, 6, uint8_t(collectionId_)};
    WriteU32LE(header + 3, p->Endpoint());
    header[7] = p->closed ? 1 : 0;
    for (uint32_t k = 0; k < count; ++k) {
      const PeerInfo* j = list->GetPeer(joiners[k]);
      if (!j) continue;
      Link()->SendReliable(j->endpointId, header);
      Link()->SendReliable(j->endpointId, n);
    }
  }
}

// Applies notices that named a peer not in the list at the time, as soon as that peer appears. The
// scan starts over after any success, because new edges and released messages can change runnable_
// and make its indexes stale.
void PeerCommandCollection::ApplyPendingNotices() {
  bool again = true;
  while (again) {
    again = false;
    for (size_t r = 0; r < runnable_.size() && !again; ++r) {
      PeerCommand* c = runnable_[r];
      bool applied = false;
      while (!c->pendingNotices.empty()) {
        const std::vector<uint8_t> n = c->pendingNotices.front();
        if (list->FindPeerIndex(ReadU32LE(n.data() + 3)) >= 0) {
          c->pendingNotices.erase(c->pendingNotices.begin());
          ApplyNotice(c->owner, c, n.data());
          ReleaseHeld(c->owner);
          applied = true;
          continue;
        }
        // The issuer is unknown, but the command may still be run, so the notice stays and blocks
        // the later ones. Otherwise the command is given up and the notice dropped.
        if (!c->abandoned && (c->complete || Connected(c->owner->Endpoint()) || IsHeldByLivePeer(c) ||
                              !CanSettle(c->owner))) {
          break;
        }
        c->abandoned = true;
        c->pendingNotices.erase(c->pendingNotices.begin());
      }
      if (applied) again = true;
    }
  }
}

// Lifts the block on a peer once its progress has passed every join record, then replays its held
// messages in the order they came. It does nothing while this machine is joining.
void PeerCommandCollection::ReleaseHeld(PeerCommandPlayer* p) {
  if (!p->blocked || joining_) return;
  const int32_t pi = p->Index();
  for (int32_t q = 0; q < list->GetCount(); ++q) {
    for (const auto& r : Player(q)->joinRecords) {
      if (p->progress[size_t(q)] < r.sequence) return;
    }
  }
  (void)pi;
  p->blocked = false;
  std::vector<std::vector<uint8_t>> held;
  // The messages are moved out first, since replaying them may change the player. The loop then
  // works with the endpoint and stops if a replayed message led to the peer's removal.
  held.swap(p->held);
  const uint32_t endpoint = p->Endpoint();
  for (const auto& m : held) {
    HandleCommandMessage(m.data(), uint32_t(m.size()), endpoint);
    if (!list || list->FindPeerIndex(endpoint) < 0) break;
  }
}

// Entry point for every record from another peer. Short records, kinds outside the range, unknown
// senders and the local endpoint are ignored; wrong lengths and a target marker outside a fragment
// lead to a refusal.
void PeerCommandCollection::HandleCommandMessage(const uint8_t* m, uint32_t size, uint32_t sender) {
  if (!list || size < 2 || uint32_t(m[1]) + 2 > size) return;
  const uint8_t kind = m[0];
  if (kind < kKindCommandFirst || kind > kKindCommandLast) return;
  PeerCommandPlayer* from = PlayerOf(sender);
  if (!from || from->Index() == list->localPeerIndex) return;
  // ReleaseHeld can call this method from within itself, so the outer value is kept and put back
  // on the way out.
  const int64_t outer = refuseAfter_;
  refuseAfter_ = sender;
  ApplyPendingNotices();
  const uint32_t expected = ExpectedLength(kind);
  bool malformed = (expected != 0 && m[1] != expected) || (kind == kKindCommandFragment && m[1] < 2) ||
                   (kind == kKindTargetMarker);
  const bool keyed = kind == kKindCommandFragment || kind == kKindExecutionNotice || kind == kKindCommandRequest ||
                     kind == kKindRelayHeader || kind == kKindFinalCount;
  // A record for a different collection is no offence and is passed over without a refusal. Edges,
  // bases and snapshots are not compared here.
  if (!malformed && keyed && m[2] != collectionId_) {
    refuseAfter_ = outer;
    return;
  }
  if (malformed) {
    Refuse(sender);
  } else {
    switch (kind) {
      case kKindCommandFragment:
      case kKindExecutionNotice: {
        uint32_t origin = sender;
        bool relayed = false, abandoned = false;
        // Must run before any of the exits below. The relay record has to be used up together with
        // its message even if that message is dropped, or it would be taken for the next one.
        ResolveOrigin(sender, &origin, &relayed, &abandoned);
        relayAbandoned_ = abandoned;
        PeerCommandPlayer* s = PlayerOf(origin);
        if (!s || s->Index() == list->localPeerIndex) break;
        // Relayed messages pass the block, since they are what brings a joiner up to date; direct
        // ones wait their turn.
        if (s->blocked && !relayed) {
          if (s->held.size() >= PeerCommandPlayer::kMaxHeld) {
            Refuse(sender);
            break;
          }
          s->held.emplace_back(m, m + m[1] + 2);
          break;
        }
        if (kind == kKindCommandFragment) {
          PeerCommand* c = HandleFragment(s, m, sender, relayed);
          if (c && relayed && relayAbandoned_) c->abandoned = true;
        } else {
          HandleNotice(s, m, sender);
          ReleaseHeld(s);
        }
        break;
      }
      case kKindRelayHeader:
        if (relayRecords_.size() >= kMaxRelayRecords || m[7] > 1) {
          Refuse(sender);
        } else {
          relayRecords_.push_back({sender, ReadU32LE(m + 3), m[7] != 0});
        }
        break;
      case kKindDependencyEdge:
        HandleEdge(m, sender);
        break;
      case kKindCommandRequest:
        HandleRequest(m, sender);
        break;
      case kKindStreamBases:
        if (joining_) HandleBases(m);
        break;
      case kKindProgressSnapshot:
        if (joining_) HandleSnapshot(m);
        break;
      case kKindFinalCount:
        HandleFinalCount(m, sender);
        break;
      default:
        break;
    }
  }
  // A limit hit inside GetCommand takes effect here, after the handler is done. For sender 7 the
  // marked value is 7 plus 2 to the 40th, well above any plain endpoint.
  const bool refuse = refuseAfter_ >= (int64_t(1) << 40);
  refuseAfter_ = outer;
  if (refuse) Refuse(sender);
}

void PeerCommandCollection::HandleEdge(const uint8_t* m, uint32_t sender) {
  // Edges come with an admission snapshot or in answer to a request of
  // ours; from anyone else they could knot the streams into a cycle.
  bool asked = joining_;
  for (int32_t i = 0; i < list->GetCount() && !asked; ++i) {
    for (PeerCommand* c : Player(i)->ring.commands) asked |= c->relaySource == int32_t(sender);
  }
  if (!asked) {
    Refuse(sender);
    return;
  }
  PeerCommandPlayer* p = PlayerOf(ReadU32LE(m + 3));
  PeerCommandPlayer* q = PlayerOf(ReadU32LE(m + 7));
  if (!p || !q) return;
  const int32_t c = int32_t(ReadU32LE(m + 11));
  const int32_t d = int32_t(ReadU32LE(m + 15));
  // Within one stream a command can wait only on an earlier one. An edge from 6 to 6 or from 7 to
  // 6 would leave both waiting for ever.
  if (p == q && c >= d) {
    Refuse(sender);
    return;
  }
  GetCommand(p, c);
  if (PeerCommand* e = GetCommand(q, d)) AddDependency(e, c, p->Index());
}

void PeerCommandCollection::HandleRequest(const uint8_t* m, uint32_t sender) {
  PeerCommandPlayer* p = PlayerOf(ReadU32LE(m + 3));
  const int32_t s = int32_t(ReadU32LE(m + 7));
  if (!p || p->Endpoint() == sender) {
    Refuse(sender);
    return;
  }
  // Looks into the ring directly, because GetCommand would create the command that a peer merely
  // asks about.
  const int64_t k = int64_t(s) - p->ring.baseSequence;
  PeerCommand* c = k >= 0 && k < p->ring.Count() ? p->ring.commands[size_t(k)] : nullptr;
  if (!c || !c->complete) {
    // Released here (or never held): only the asking peer is refused; the
    // other connections have nothing to do with its request.
    Refuse(sender);
    return;
  }
  // Edges go ahead of the data. Once the last fragment arrives the command may run at the asking
  // peer, and by then it must know what to wait for, including predecessors already finished here.
  for (PeerCommand* w : c->waitsOn) SendEdge(sender, w->owner->Endpoint(), p->Endpoint(), w->sequence, c->sequence);
  for (const auto& f : c->finishedPredecessors) SendEdge(sender, f.first, p->Endpoint(), f.second, c->sequence);
  Forward(c, sender);
}

// Numbers the empty rings of a joiner; its own slot, the last, is left out. A ring that already
// holds commands keeps its base, as moving it would change which sequence each position stands
// for. Progress is set to base - 1 so that the first fragment to arrive lands on base.
void PeerCommandCollection::HandleBases(const uint8_t* m) {
  const int32_t count = std::min(list->GetCount(), 12);
  for (int32_t i = 0; i + 1 < count; ++i) {
    PeerCommandPlayer* p = Player(i);
    if (!p->ring.commands.empty()) continue;
    const int32_t base = int32_t(ReadU32LE(m + 3 + 4 * i));
    p->ring.baseSequence = base;
    p->progress[size_t(i)] = base - 1;
  }
}

// Rebuilds the progress tables from the positions and signed offsets written by SendJoinState,
// marks as executed what the admitting peer had run, and so ends the join.
void PeerCommandCollection::HandleSnapshot(const uint8_t* m) {
  const int32_t count = std::min(list->GetCount(), 12);
  int32_t v[12] = {};
  for (int32_t u = 0; u + 1 < count; ++u) v[u] = int32_t(ReadU32LE(m + 3 + 4 * u));
  for (int32_t k = 0; k < count; ++k) {
    PeerCommandPlayer* p = Player(k);
    for (int32_t u = 0; u + 1 < count && u < 11; ++u) p->progress[size_t(u)] = v[u] + int8_t(m[51 + 11 * k + u]);
  }
  for (int32_t k = 0; k + 1 < count; ++k) MarkExecutedUpTo(Player(k), v[k] + int8_t(m[183 + k]));
  // Has to come before ReleaseHeld, which returns at once while joining. The join record is added
  // first too, because ReleaseHeld tests the records.
  joining_ = false;
  AddJoinRecord(Player(list->firstPeerIndex), count - 1);
  for (int32_t k = 0; k < list->GetCount(); ++k) ReleaseHeld(Player(k));
}

// Stores how far a peer has some issuer's stream, which CanSettle and IsHeldByLivePeer consult
// later. A pending relay header from the sender makes its origin the reporter.
void PeerCommandCollection::HandleFinalCount(const uint8_t* m, uint32_t sender) {
  uint32_t reporter = sender;
  for (size_t i = 0; i < relayRecords_.size(); ++i) {
    if (relayRecords_[i].relayEndpoint == sender) {
      reporter = relayRecords_[i].originEndpoint;
      relayRecords_.erase(relayRecords_.begin() + ptrdiff_t(i));
      break;
    }
  }
  PeerCommandPlayer* from = PlayerOf(reporter);
  if (!from) return;
  const uint32_t about = ReadU32LE(m + 3);
  const int32_t value = int32_t(ReadU32LE(m + 7));
  if (PeerCommandPlayer* p = PlayerOf(about)) {
    p->finalCounts[size_t(from->Index())] = value;
    return;
  }
  const PeerInfo* last = list->GetPeer(list->GetCount() - 1);
  // An endpoint that is unknown but above the last peer's may belong to a peer not added here yet,
  // so the report is kept for OnPeerAdded. For any other unknown endpoint it is dropped. A newer
  // report replaces an older one.
  if (!last || int32_t(about) <= int32_t(last->endpointId)) return;
  for (auto& entry : from->pendingFinalCounts) {
    if (entry.first == about) {
      entry.second = value;
      return;
    }
  }
  if (from->pendingFinalCounts.size() < PeerCommandPlayer::kMaxPendingFinalCounts) {
    from->pendingFinalCounts.push_back({about, value});
  }
}

// Returns one message per call, or null when nothing can run. The pointer leads into the command's
// payload and holds only until that command is deleted. A command is marked finished on the step
// after its last message, not together with it.
const uint8_t* PeerCommandCollection::NextCommandMessage(uint32_t* issuer) {
  if (!list) return nullptr;
  for (;;) {
    if (joining_) return nullptr;
    ApplyPendingNotices();
    PeerCommand* chosen = nullptr;
    for (PeerCommand* c : runnable_) {
      if (c->finished) continue;
      if (c->complete || IsAbandoned(c)) {
        chosen = c;
        break;
      }
    }
    if (!chosen) return nullptr;
    const uint8_t* message = nullptr;
    if (ExecuteStep(chosen, &message) && message) {
      *issuer = chosen->owner->Endpoint();
      return message;
    }
  }
}

// Performs one step of a command: give it up, finish it, take in a target marker or yield a
// message. Message stays null when there is nothing to deliver, so the caller has to check it even
// after true.
bool PeerCommandCollection::ExecuteStep(PeerCommand* c, const uint8_t** message) {
  *message = nullptr;
  if (c->finished) return false;
  if (IsAbandoned(c)) {
    // Giving up spreads to waiting commands of the same issuer and of other departed peers.
    // Waiters of connected peers are just released and run as usual.
    for (PeerCommand* w : c->waitedBy) {
      if (!Connected(w->owner->Endpoint()) || w->owner == c->owner) {
        w->abandoned = true;
        w->owner->closed = true;
      }
    }
    ReleaseDependents(c);
    c->finished = true;
    return false;
  }
  if (!c->cursorSet || c->cursor >= c->payload.size()) {
    ReleaseDependents(c);
    c->finished = true;
    return false;
  }
  // Sent once, before the first message, since the cursor moves on right after. The other peers
  // count it as this machine's progress, and anything queued here later depends on this command
  // for them.
  if (c->cursor == 0) {
    uint8_t notice[7] = {kKindExecutionNotice, 5, uint8_t(collectionId_)};
    WriteU32LE(notice + 3, c->owner->Endpoint());
    list->SendToAllRemotePeers(notice);
  }
  const uint8_t* m = &c->payload[c->cursor];
  c->cursor += size_t(m[1]) + 2;
  if (m[0] == kKindTargetMarker) {
    c->target = m[2];
    return true;
  }
  if (c->target == -2) {
    *message = m;
  } else if (c->target != -1) {
    const PeerInfo* local = list->GetPeer(list->localPeerIndex);
    if (local && int64_t(local->endpointId) == c->target) *message = m;
    // The target holds for a single message; -2 returns to delivery without a target, whether or
    // not this machine was the one named.
    c->target = -2;
  }
  return true;
}

// Names the connected peer most to blame for a long runnable_ list, or -1 if there is none to
// refuse. Each entry is charged to one peer and the highest count decides.
int64_t PeerCommandCollection::PickRunnableOffender() const {
  if (!list) return -1;
  const int32_t local = list->localPeerIndex;
  // The connected peer that has acknowledged least of the issuer's commands
  // below `sequence`, or -1 when every one has acknowledged it.
  auto laggard = [&](int32_t issuer, int32_t sequence) {
    int32_t worst = -1;
    for (int32_t x = 0; x < list->GetCount(); ++x) {
      if (x == local || !Connected(Player(x)->Endpoint())) continue;
      const int32_t acknowledged = Player(x)->progress[size_t(issuer)];
      if (acknowledged < sequence && (worst < 0 || acknowledged < Player(worst)->progress[size_t(issuer)])) worst = x;
    }
    return worst;
  };
  // Whether peer x holds back our own oldest command, which went to every
  // peer: a peer behind on ours is behind on the session, not on one issuer.
  PeerCommandPlayer* own = LocalPlayer();
  const PeerCommand* oldestOwn = own && !own->ring.commands.empty() ? own->ring.commands.front() : nullptr;
  auto holdsOurs = [&](int32_t x) {
    return oldestOwn && oldestOwn->finished && Player(x)->progress[size_t(local)] < oldestOwn->sequence;
  };
  // A command not run yet counts against its issuer. One that has run only
  // waits for its release: it counts against the peer that has not
  // acknowledged it when that peer is behind on ours too (it has gone
  // quiet, or cannot keep up); else against its issuer, which may have
  // sent it to this machine alone.
  std::vector<uint32_t> counts(size_t(list->GetCount()), 0);
  for (PeerCommand* c : runnable_) {
    const int32_t issuer = c->owner->Index();
    if (issuer < 0 || size_t(issuer) >= counts.size()) continue;
    int32_t blamed = issuer;
    if (c->finished) {
      // If everybody has acknowledged the command, it is about to be released and is charged to
      // nobody.
      const int32_t x = laggard(issuer, c->sequence);
      if (x < 0) continue;
      if (issuer == local || holdsOurs(x)) blamed = x;
    }
    ++counts[size_t(blamed)];
  }
  int32_t most = -1;
  for (int32_t i = 0; i < int32_t(counts.size()); ++i) {
    // The local peer is never chosen. The strict comparison lets the lower position win a tie:
    // with counts of 3 at positions 1 and 4, it is 1.
    if (i != local && counts[size_t(i)] > 0 && (most < 0 || counts[size_t(i)] > counts[size_t(most)])) most = i;
  }
  if (most < 0) return -1;
  // A peer already gone is being settled; refusing it changes nothing.
  const uint32_t endpoint = list->GetPeer(most)->endpointId;
  return Connected(endpoint) ? int64_t(endpoint) : -1;
}

}  // namespace NETWORK
