#pragma once
// HUD components that drive one named object of a HUD movie: the base finds
// the view component named by "FlashView", reads "ExternalName" and binds to
// the movie's object at the dotted path "InstanceName" ("root.rpm"); the
// meter sends its car's engine rpm to that object's "SetRpm" every frame.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashObject.h"

namespace KGAME {

class FlashHudComponent : public KENGINE::ClientComponent {
 public:
  FlashHudComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                    const KCORE::PropertyPath& name);
  // Leaves the movie's object in the movie and lets go of the view component.
  ~FlashHudComponent() override;

  void Init() override;

  KENGINE::GameComponent* GetViewComponent() const { return viewComponent_; }
  const KCORE::String& GetExternalName() const { return externalName_; }
  const KCORE::String& GetInstanceName() const { return instanceName_; }
  KFLASH::FlashObject& GetObject() { return object_; }

 protected:
  // Binds to the instance once the view's movie has it: at Init, and again
  // on each call until it is bound (a movie loads after the HUD's Init).
  // False while unbound; always false without "InstanceName".
  bool BindInstance();

 private:
  KENGINE::GameComponent* viewComponent_ = nullptr;
  KCORE::String externalName_;
  KCORE::String instanceName_;
  KFLASH::FlashObject object_;
};

class RpmMeter : public FlashHudComponent {
 public:
  static constexpr const char* kClassName = "RpmMeter";
  using FlashHudComponent::FlashHudComponent;

  // Finds the CarStatus under the car named by "CarPath" and follows its
  // "Engine.Rpm"; asks for SyncFrame only.
  void Init() override;
  // Calls the instance's "SetRpm" with the rpm as a number (nothing while
  // the instance is not bound or the car has no CarStatus).
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  bool HasRpm() const { return rpm_.IsBound(); }

 private:
  KCORE::Property<int32_t> rpm_;
};

}  // namespace KGAME
