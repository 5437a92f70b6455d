#pragma once
// Pushes the player's saved options that other systems do not read by
// themselves into those systems, once per request, at the next SyncFrame:
// the four volumes ("Save.Options.*Volume", percent) become the sound
// engine's global volume parameters (one hundredth of the value), and the
// vibration switch its vibration parameter; the control presets reach the
// input devices, the brightness the renderer and the frag-camera switch the
// action camera of a loaded game. The options menu writes the options and
// asks for a push, so the game follows the controls.
//
// It holds the volumes and vibration for the whole run (defined with their
// defaults when missing), so that a value written by a menu outlives the
// menu.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

// Binds a saved option, defining it with the default when missing (a value a
// save or a menu wrote first is kept). One of another type (a save edited by
// hand) is left unbound, with a message: false.
bool BindSavedOption(KCORE::Property<float>& option, const char* path, float fallback);
bool BindSavedOption(KCORE::Property<bool>& option, const char* path, bool fallback);
bool BindSavedOption(KCORE::Property<int>& option, const char* path, int fallback);

class ProfileDataUpdate : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ProfileDataUpdate";
  // The options pushed, and the sound engine's parameters they set.
  static constexpr int kVolumeCount = 4;
  static const char* const kVolumePaths[kVolumeCount];
  static const char* const kVolumeParameters[kVolumeCount];
  static constexpr const char* kVibrationPath = "Save.Options.Vibration";
  static constexpr uint32_t kVibrationParameter = 0x7E5E0D11u;
  static constexpr float kDefaultVolume = 80.0f;

  ProfileDataUpdate(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);

  // Binds the options; no hook runs until a request. Each push sets the
  // parameters of the sound engine of "Engine.Audio" (none without one).
  void Init() override;
  // Asks for a push at the next SyncFrame (the target is not read; several
  // requests in one frame make one push).
  void Request(void* target = nullptr);
  // The input device used last (0 keyboard, 1 pad); asks for a push.
  void SetInputDevice(int32_t kind);
  void RequestValue(int32_t kind) { SetInputDevice(kind); }
  int32_t GetInputDevice() const { return inputDevice_; }
  // Pushes the options, then waits for the next request.
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  // The keyboard preset applied for a saved one in a language: the layouts
  // of two languages place their keys elsewhere.
  static int KeyboardPresetFor(int preset, int language);
  // Pushes done so far.
  int GetPushCount() const { return pushes_; }

 private:
  void Push();

  KCORE::Property<float> volumes_[kVolumeCount];
  KCORE::Property<bool> vibration_;
  int32_t inputDevice_ = 0;
  int pushes_ = 0;
};

}  // namespace KGAME
