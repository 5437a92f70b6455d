/*
 * Ties one replicated player record to its session, voice object and network connection. The
 * record is reached through a weak handle resolved again on each use, so methods must cope with it
 * having gone. Attach sets the handle and session that the rest depends on. OnPropertiesChanged
 * reacts to changes in the joined and kicked values, while Update runs the timed work: dropping
 * kicked players and settling the ready state. Ready changes are a request and answer: the player
 * writes readyRequest, and flag bits remember the request until the session's own ready flag
 * agrees.
 */
#include "knet/gamesession/SessionPlayer.h"

#include "knet/gamesession/GameSession.h"
#include "knet/peer/Peer.h"
#include "knet/voice/VoiceManager.h"
#include "knet/voice/VoicePlayer.h"

namespace NETWORK {

// The voice goes first, while session_ can still supply the manager it must be removed from.
SessionPlayerBase::~SessionPlayerBase() {
  DestroyVoice();
  if (session_) session_->OnPlayerLeft(this);
}

// Does nothing if a voice already exists, so repeated calls do not register the player twice.
void SessionPlayerBase::CreateVoice() {
  VoiceManagerBase* manager = session_ ? session_->GetVoiceManager() : nullptr;
  ReplicatedPlayer* p = GetData();
  if (!manager || !p || voice_) return;
  flags_ |= kHasVoice;
  voice_ = std::make_unique<VoicePlayer>(IsLocal(), p->playerId.Get().value, voiceContext_);
  voice_->endpointId = uint32_t(p->peerId.Get());
  p->voiceInfo.MarkChanged();
  voice_->SetVoiceInfo(dynamic_cast<ReplicatedVoiceInfo*>(p->voiceInfo.Resolve()));
  if (IsLocal()) {
    manager->AddLocalPlayer(voice_.get());
  } else {
    manager->AddPlayer(voice_.get());
  }
}

void SessionPlayerBase::DestroyVoice() {
  VoiceManagerBase* manager = session_ ? session_->GetVoiceManager() : nullptr;
  if (!voice_) return;
  flags_ &= uint16_t(~kHasVoice);
  // The manager was given a raw pointer, so it must let go before reset() destroys the voice.
  if (manager) {
    if (voice_->IsLocal()) {
      manager->RemoveLocalPlayer(voice_.get());
    } else {
      manager->RemovePlayer(voice_.get());
    }
  }
  voice_.reset();
}

void SessionPlayerBase::Attach(ReplicatedPlayer* data, GameSessionBase* session) {
  data_ = WeakReplicatedObjectHandle(data);
  session_ = session;
}

ReplicatedPlayer* SessionPlayerBase::GetData() { return data_.ResolveAs<ReplicatedPlayer>(); }

// The last id read is cached, so callers still get it after the record has gone.
uint64_t SessionPlayerBase::GetPlayerId() {
  ReplicatedPlayer* p = GetData();
  if (p) playerId_ = uint64_t(p->playerId.Get().value);
  return playerId_;
}

int32_t SessionPlayerBase::GetPeerId() {
  ReplicatedPlayer* p = GetData();
  if (p) peerId_ = p->peerId.Get();
  return peerId_;
}

void SessionPlayerBase::CreateCompanionObjects() {
  ReplicatedPlayer* p = GetData();
  if (!p || !session_ || !session_->GetPeer()) return;
  ReplicatedObjectCollection& objects = session_->GetPeer()->GetObjects(0);
  auto add = [&](ReplicatedObject* object, Property<Handle>& slot) {
    objects.AddObject(object);
    slot.Set(ReplicatedObjectHandle(object));
  };
  add(new ReplicatedVoiceInfo, p->voiceInfo);
  add(new ReplicatedUserData, p->userData);
  add(new IngamePlayerData, p->ingameData);
  add(new ReplicatedRelayInformation, p->relayInformation);
  p->peerId.Set(0);
  p->leaving.Set(false);
  p->privateSlot.Set(false);
  p->name.Set(KCORE::String(""));
  p->value10.Set(0);
  p->value7.Set(0);
  p->readyRequest.Set(false);
  p->value20.Set(false);
  p->value21.Set(0);
  p->value22.Set(1.0f);
  p->value23.Set(3.0f);
  p->joinTime.Set(0);
  p->status.Set(0);
  p->kicked.Set(false);
  p->joined.Set(false);
  p->value11.Set(false);
  p->kickVote.Set(0);
  p->value17.Set(0);
  p->firstLocalPlayer.Set(false);
}

void SessionPlayerBase::Update(int32_t elapsedMs) {
  ReplicatedPlayer* p = GetData();
  if (!p) return;
  // The timer grows only while kicked is set; once past the limit, each further update asks for
  // the drop again.
  if (p->kicked.Get()) dropTimer_ += elapsedMs;
  if (dropTimer_ > kKickDropMs) DropConnection();
  if (!IsLocal() && p->leaving.Get() && session_ && session_->GetPeer()) {
    session_->GetPeer()->DisconnectPeer(uint32_t(p->peerId.Get()), false);
  }
  if (!IsLocal()) return;
  const bool sessionReady = IsSessionReady();
  // An outstanding request ends when the session's flag reaches the requested value.
  if ((flags_ & kReadyTrueOutstanding) && sessionReady) {
    flags_ &= uint16_t(~kReadyTrueOutstanding);
  } else if ((flags_ & kReadyFalseOutstanding) && !sessionReady) {
    flags_ &= uint16_t(~kReadyFalseOutstanding);
  }
  if (flags_ & (kReadyTrueOutstanding | kReadyFalseOutstanding)) return;
  const bool requested = (flags_ & kReadyRequested) != 0;
  // With ready wanted but the session flag still false, this sends true once; later updates return
  // above until the flag turns true.
  if (sessionReady != requested) {
    flags_ |= requested ? kReadyTrueOutstanding : kReadyFalseOutstanding;
    p->readyRequest.Set(requested);
  }
}

void SessionPlayerBase::OnPropertiesChanged() {
  ReplicatedPlayer* p = GetData();
  if (!p) return;
  playerId_ = uint64_t(p->playerId.Get().value);
  peerId_ = p->peerId.Get();
  const bool joined = p->joined.Get();
  // Acts only on the change from not joined to joined, so repeated property updates do not
  // announce the player again.
  if (joined && !seenJoined_ && session_) {
    if (!IsLocal()) CreateVoice();
    session_->OnPlayerJoined(this);
  }
  seenJoined_ = joined;
  const bool kicked = p->kicked.Get();
  if (kicked && !seenKicked_) dropTimer_ = 0;
  seenKicked_ = kicked;
}

void SessionPlayerBase::SetReady(bool ready) {
  ReplicatedPlayer* p = GetData();
  if (!p) return;
  // The host's own player needs no answer from elsewhere, so the session flag is written directly
  // and outstanding requests are cancelled.
  if (session_ && session_->IsHost() && IsLocal()) {
    if (p->readyRequest.Get() != ready) {
      p->readyRequest.Set(ready);
      flags_ &= uint16_t(~(kReadyTrueOutstanding | kReadyFalseOutstanding));
      const int32_t index = session_->FindPlayerIndexById(GetPlayerId());
      if (index >= 0) session_->SetReadyFlag(uint32_t(index), ready);
    }
  } else if (p->readyRequest.Get() != ready && !(flags_ & (kReadyTrueOutstanding | kReadyFalseOutstanding))) {
    p->readyRequest.Set(ready);
    flags_ |= ready ? kReadyTrueOutstanding : kReadyFalseOutstanding;
  }
  // The wish is recorded even when a request could not be sent now; for a local player, Update
  // sends it once the outstanding one is settled.
  if (ready) {
    flags_ |= kReadyRequested;
  } else {
    flags_ &= uint16_t(~kReadyRequested);
  }
}

bool SessionPlayerBase::IsSessionReady() {
  if (!session_) return false;
  const int32_t index = session_->FindPlayerIndexById(GetPlayerId());
  return index >= 0 && session_->GetReadyFlag(uint32_t(index));
}

bool SessionPlayerBase::IsGone() {
  if (IsLocal()) return false;
  if (!session_ || !session_->GetPeer()) return true;
  return !session_->GetPeer()->IsPeerConnected(uint32_t(GetPeerId()));
}

void SessionPlayerBase::DropConnection() {
  if (!session_ || !session_->GetPeer()) return;
  Peer* peer = session_->GetPeer();
  if (IsLocal()) {
    // A local player has no single remote peer to cut, so dropping it closes all connections.
    peer->DisconnectAll();
  } else if (GetPeerId() > 0) {
    peer->DisconnectPeer(uint32_t(GetPeerId()), false);
  }
}

void SessionPlayerBase::CastKickVote(bool yes) {
  ReplicatedPlayer* p = GetData();
  if (p && IsLocal()) p->kickVote.Set(yes ? kVoteYes : kVoteNo);
}

}  // namespace NETWORK
