/*
 * Carries the saved options to the systems that act on them: audio parameters, controller presets,
 * screen brightness and the frag camera. The component sleeps with an empty update mask; Request
 * or SetInputDevice wakes it for one SyncFrame, which runs Push and puts it back to sleep. Volumes
 * and vibration are read through handles bound in Init, while the other options are looked up by
 * path at each push. BindSavedOption, which Init relies on, is also open to other code that binds
 * options.
 */
#include "kgame/settings/ProfileDataUpdate.h"

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/Audio.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/text/Localization.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgraphics/renderer/RenderCommon.h"

namespace KGAME {

// Entry i here is sent to entry i of kVolumeParameters, so the two tables must keep the same
// order; the third pair, for example, sends SoundsVolume to GLOBAL_SFX_VOLUME.
const char* const ProfileDataUpdate::kVolumePaths[kVolumeCount] = {
    "Save.Options.MasterVolume", "Save.Options.MusicVolume", "Save.Options.SoundsVolume",
    "Save.Options.VehicleVolume"};
const char* const ProfileDataUpdate::kVolumeParameters[kVolumeCount] = {
    "GLOBAL_MASTER_VOLUME", "GLOBAL_MUSIC_VOLUME", "GLOBAL_SFX_VOLUME", "GLOBAL_VEHICLES_VOLUME"};

namespace {

// The fallback counts only when nothing exists at the path yet. An existing block is joined as it
// is, so a value already stored wins over the default. False means the option is not bound, either
// for want of a pool or because the types differ.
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

// An option's value by path, or the fallback when it is missing or of
// another type.
template <class T>
T ProfileDataUpdateRead(const char* path, T fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const T* value = pool ? pool->GetValuePtr<T>(KCORE::PropertyPath(path)) : nullptr;
  return value ? *value : fallback;
}

}  // namespace

// Presets 2 and 3 have their own variants for some languages: language 1 turns 2 into 4 and 3 into
// 5, and language 2 turns 2 into 6. Any other pair passes through, so preset 3 in language 2 stays
// 3.
int ProfileDataUpdate::KeyboardPresetFor(int preset, int language) {
  if (language == 1 && preset == 2) return 4;
  if (language == 1 && preset == 3) return 5;
  if (language == 2 && preset == 2) return 6;
  return preset;
}

bool BindSavedOption(KCORE::Property<float>& option, const char* path, float fallback) {
  return ProfileDataUpdateBind(option, path, fallback);
}

bool BindSavedOption(KCORE::Property<bool>& option, const char* path, bool fallback) {
  return ProfileDataUpdateBind(option, path, fallback);
}

bool BindSavedOption(KCORE::Property<int>& option, const char* path, int fallback) {
  return ProfileDataUpdateBind(option, path, fallback);
}

ProfileDataUpdate::ProfileDataUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void ProfileDataUpdate::Init() {
  GameComponent::Init();
  for (int i = 0; i < kVolumeCount; ++i) BindSavedOption(volumes_[i], kVolumePaths[i], kDefaultVolume);
  BindSavedOption(vibration_, kVibrationPath, false);
  // Nothing is pushed from here; the first push waits for Request or SetInputDevice.
  SetUpdateMask(0);
}

// Only marks the work as due. Several requests before the next SyncFrame therefore end in a single
// push.
void ProfileDataUpdate::Request(void*) { SetUpdateMask(KENGINE::HookBits::SyncFrame); }

void ProfileDataUpdate::SetInputDevice(int32_t kind) {
  // The device is stored before the update is armed, because Push picks the controller by it.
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
  // Without an owner or an audio component the sound part is skipped, and the remaining options
  // are still applied.
  auto* audio =
      owner ? dynamic_cast<KENGINE::Audio*>(owner->GetComponent(KCORE::PropertyPath("Engine.Audio"))) : nullptr;
  if (KAUDIO::AudioEventSystem* events = audio ? audio->GetEventSystem() : nullptr) {
    for (int i = 0; i < kVolumeCount; ++i) {
      if (!volumes_[i].IsBound()) continue;
      // Options hold percentages while the parameter takes a fraction: a saved 80 is sent as 0.8.
      events->SetRtpc(KAUDIO::kAllGameObjects, KAUDIO::AudioEventSystem::GetId(kVolumeParameters[i]),
                      volumes_[i].Get() * 0.01f);
    }
    if (vibration_.IsBound()) {
      events->SetRtpc(KAUDIO::kAllGameObjects, kVibrationParameter, vibration_.Get() ? 1.0f : 0.0f);
    }
  }
  // Control presets: the pad's layout for controllers that start later, and
  // the presets of the device the player used last.
  const int pad = ProfileDataUpdateRead<int>("Save.Options.Preset", 0);
  const KCORE::Localization* localization = KCORE::Localization::Get();
  // With no localization the language is -1, which matches no special case, so the saved preset is
  // used unchanged.
  const int keys =
      KeyboardPresetFor(ProfileDataUpdateRead<int>("Save.Options.PresetKeyboard", 0),
                        localization ? localization->GetLanguage() : -1);
  // Pad layouts are numbered one above the saved preset, so preset 0 selects layout 1. This is set
  // even when no controller is found below.
  KCORE::InputController::SetDefaultButtonLayout(pad + 1);
  KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  if (KCORE::InputController* controller = input ? input->GetController(inputDevice_) : nullptr) {
    // Device 0 takes the keyboard preset as its bindings and always layout 0; device 1 takes the
    // pad layout. Other device numbers are left as they are.
    if (inputDevice_ == 0) {
      // A negative preset becomes 0 before the cast, which would otherwise turn -1 into the
      // largest unsigned value.
      controller->SetDefaultBindings(static_cast<uint32_t>(keys < 0 ? 0 : keys));
      controller->SetLayout(0);
    } else if (inputDevice_ == 1) {
      controller->SetLayout(pad + 1);
    }
  }
  // Scaled like the volumes: the default of 50 gives 0.5.
  KGRAPHICS::SetBrightness(ProfileDataUpdateRead<float>("Save.Options.Brightness", 50.0f) * 0.01f);
  // The frag camera exists only while a game is loaded.
  if (owner) {
    if (auto* detector = dynamic_cast<VLDActionCameraDetector*>(
            owner->GetComponent(KCORE::PropertyPath("ActionCameraDetector"))))
      detector->SetFragCameraEnabled(ProfileDataUpdateRead<bool>("Save.Options.FragCamera", false));
  }
}

}  // namespace KGAME
