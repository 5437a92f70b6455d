#include "kgame/settings/ProfileDataUpdate.h"

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/Audio.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KGAME {

const char* const ProfileDataUpdate::kVolumePaths[kVolumeCount] = {
    "Save.Options.MasterVolume", "Save.Options.MusicVolume", "Save.Options.SoundsVolume",
    "Save.Options.VehicleVolume"};
const char* const ProfileDataUpdate::kVolumeParameters[kVolumeCount] = {
    "GLOBAL_MASTER_VOLUME", "GLOBAL_MUSIC_VOLUME", "GLOBAL_SFX_VOLUME", "GLOBAL_VEHICLES_VOLUME"};

namespace {

template <class T>
bool ProfileDataUpdateBind(KCORE::Property<T>& option, const char* path, const T& fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return false;
  const KCORE::PropertyPath at(path);
  if (!pool->FindBlock(at)) return option.Bind(at, fallback, 0);
  if (option.BindExisting(at)) return true;
  KCORE::DebugPrint("Default", "options: \"%s\" holds a value of another type; left alone\n", path);
  return false;
}

}  // namespace

bool BindSavedOption(KCORE::Property<float>& option, const char* path, float fallback) {
  return ProfileDataUpdateBind(option, path, fallback);
}

bool BindSavedOption(KCORE::Property<bool>& option, const char* path, bool fallback) {
  return ProfileDataUpdateBind(option, path, fallback);
}

ProfileDataUpdate::ProfileDataUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void ProfileDataUpdate::Init() {
  GameComponent::Init();
  for (int i = 0; i < kVolumeCount; ++i) BindSavedOption(volumes_[i], kVolumePaths[i], kDefaultVolume);
  BindSavedOption(vibration_, kVibrationPath, false);
  SetUpdateMask(0);
}

void ProfileDataUpdate::Request(void*) { SetUpdateMask(KENGINE::HookBits::SyncFrame); }

void ProfileDataUpdate::SetInputDevice(int32_t kind) {
  inputDevice_ = kind;
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

void ProfileDataUpdate::SyncFrame(const KENGINE::FrameRecord&) {
  Push();
  SetUpdateMask(0);
}

void ProfileDataUpdate::Push() {
  ++pushes_;
  // Looked up at each push: the audio component may be published after
  // this one's Init, and no pointer to it outlives it.
  KENGINE::GameClientServerBase* owner = GetOwner();
  auto* audio =
      owner ? dynamic_cast<KENGINE::Audio*>(owner->GetComponent(KCORE::PropertyPath("Engine.Audio"))) : nullptr;
  KAUDIO::AudioEventSystem* events = audio ? audio->GetEventSystem() : nullptr;
  if (!events) return;
  for (int i = 0; i < kVolumeCount; ++i) {
    if (!volumes_[i].IsBound()) continue;
    events->SetRtpc(KAUDIO::kAllGameObjects, KAUDIO::AudioEventSystem::GetId(kVolumeParameters[i]),
                    volumes_[i].Get() * 0.01f);
  }
  if (vibration_.IsBound()) {
    events->SetRtpc(KAUDIO::kAllGameObjects, kVibrationParameter, vibration_.Get() ? 1.0f : 0.0f);
  }
}

}  // namespace KGAME
