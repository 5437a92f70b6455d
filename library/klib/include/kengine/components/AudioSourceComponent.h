#pragma once
// A sound source that is a component and nothing more: the application's
// global source ("Game.Audio.Global"), whose banks its settings table at
// "Data.Audio.Global" lists. Its "Audio" property names the audio component.

#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"

namespace KENGINE {

class AudioSourceComponent final : public AudioSource, public ClientComponent {
 public:
  static constexpr const char* kClassName = "AudioSource";
  static constexpr const char* kSettingsPath = "Data.Audio.Global";

  AudioSourceComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
      : ClientComponent(owner, parentPath, name) {}
  ~AudioSourceComponent() override { Shutdown(); }

  void Init() override {
    ClientComponent::Init();
    AudioSource::Init(KCORE::PropertyPath(kSettingsPath));
  }
};

}  // namespace KENGINE
