/*
 * Keeps one voice user's id, flags and mode in a replicated info object. The constructor builds a
 * first info with defaults, SetVoiceInfo swaps in another one, and Listen routes changes of
 * whichever is held to OnVoiceInfoChanged. The accessors fetch the info through GetVoiceInfo;
 * without one, setters do nothing and getters answer false or 0.
 */
#include "knet/voice/VoicePlayer.h"

namespace NETWORK {

VoicePlayer::VoicePlayer(bool isLocal, int64_t userId, int32_t context)
    : userId_(userId), context_(context), isLocal_(isLocal) {
  auto* info = new ReplicatedVoiceInfo();
  info->userId.Set(IdClass<int64_t>{userId});
  info->voiceFlag1.Set(false);
  info->voiceFlag2.Set(false);
  info->voiceFlag4.Set(false);
  info->mode.Set(1u);
  voiceInfo_ = ReplicatedObjectHandle(info);
  Listen(info);
}

VoicePlayer::~VoicePlayer() { listening_.reset(); }

void VoicePlayer::Listen(ReplicatedVoiceInfo* info) {
  // The new token belongs to this registration alone. Once listening_ is reset or replaced, a
  // listener still attached to an old info finds its token expired and never touches `this`.
  listening_ = std::make_shared<int>(0);
  std::weak_ptr<int> token = listening_;
  info->AddChangedListener([this, token](ReplicatedObject&) {
    if (!token.expired()) OnVoiceInfoChanged();
  });
}

ReplicatedVoiceInfo* VoicePlayer::GetVoiceInfo() const {
  return dynamic_cast<ReplicatedVoiceInfo*>(voiceInfo_.GetCached());
}

void VoicePlayer::FlushLocalChanges() {
  ReplicatedVoiceInfo* info = GetVoiceInfo();
  // An info that belongs to a collection is left alone here; only a free-standing one dispatches
  // its own changes.
  if (info && info->IsChanged() && info->GetCollection() == nullptr) info->DispatchChanged();
}

void VoicePlayer::SetVoiceFlag1(bool value) {
  if (ReplicatedVoiceInfo* info = GetVoiceInfo()) info->voiceFlag1.Set(value);
}

bool VoicePlayer::GetVoiceFlag1() const {
  const ReplicatedVoiceInfo* info = GetVoiceInfo();
  return info && info->voiceFlag1.Get();
}

void VoicePlayer::SetVoiceFlag2(bool value) {
  ReplicatedVoiceInfo* info = GetVoiceInfo();
  if (info && info->voiceFlag2.Get() != value) info->voiceFlag2.Set(value);
}

bool VoicePlayer::GetVoiceFlag2() const {
  const ReplicatedVoiceInfo* info = GetVoiceInfo();
  return info && info->voiceFlag2.Get();
}

uint32_t VoicePlayer::GetMode() const {
  const ReplicatedVoiceInfo* info = GetVoiceInfo();
  return info ? static_cast<uint32_t>(info->mode.Get()) : 0u;
}

void VoicePlayer::SetMode(uint32_t mode) {
  if (ReplicatedVoiceInfo* info = GetVoiceInfo()) info->mode.Set(mode);
}

void VoicePlayer::SetVoiceInfo(ReplicatedVoiceInfo* info) {
  listening_.reset();
  ReplicatedVoiceInfo* current = GetVoiceInfo();
  // Only a local player carries its values over to the new info; otherwise the values that came
  // with the info stand.
  if (info && current && info != current && isLocal_) {
    info->userId.Set(current->userId.Get());
    info->voiceFlag1.Set(current->voiceFlag1.Get());
    info->voiceFlag2.Set(current->voiceFlag2.Get());
    info->voiceFlag3.Set(current->voiceFlag3.Get());
    info->voiceFlag4.Set(current->voiceFlag4.Get());
    info->mode.Set(current->mode.Get());
  }
  voiceInfo_ = ReplicatedObjectHandle(info);
  if (info) Listen(info);
}

}  // namespace NETWORK
