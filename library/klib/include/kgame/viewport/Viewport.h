#pragma once
// One local player's screen viewport: its rectangle on the back buffer, the
// camera target it follows and the camera slot of its index; and the
// manager that finds the viewports and the players' camera targets.

#include "kengine/component/GameComponent.h"
#include "kengine/component/Event.h"

#include <cstdint>
#include <vector>

namespace KCORE {
class InputController;
}
namespace KENGINE {
class GameEngineState;
}

namespace KGAME {

class CameraTarget;
class CameraUpdate;
class ViewportCameraSlot;
class ViewportManager;

// The component a setting of `self` names (written as a path or as text;
// relative to the owner's base path); null when the setting is missing or
// empty, nothing is published there, or it is not a T.
KENGINE::GameComponent* ResolveComponentSetting(const KENGINE::GameComponent& self, const char* key);
template <class T>
T* ResolveComponentSetting(const KENGINE::GameComponent& self, const char* key) {
  return dynamic_cast<T*>(ResolveComponentSetting(self, key));
}

struct ViewportRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ViewportRect&) const = default;
};

class Viewport : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Viewport";

  Viewport(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
           const KCORE::PropertyPath& name);
  ~Viewport() override;

  // The rectangle of viewport `index` of `count` on a back buffer of the
  // given size: two split the screen into top and bottom halves, four into
  // quarters (0 top left, 1 top right, 2 bottom left, 3 bottom right); any
  // other count covers the whole screen.
  static ViewportRect ComputeRect(int index, int count, uint32_t width, uint32_t height);

  void Init() override;

  const ViewportRect& GetRect() const { return rect_; }
  int GetIndex() const { return index_; }
  // The camera manager's slot of this viewport's index; null when there is
  // no slot of that index.
  ViewportCameraSlot* GetSlot() const;
  CameraTarget* GetTargetOfSlot() const;
  CameraTarget* GetTarget() const { return target_; }
  ViewportManager* GetManager() const { return manager_; }

  // Input: the device that drives this viewport and the state it is
  // attached to.
  void AttachInput(KENGINE::GameEngineState* state, KCORE::InputController* device);
  void BindInputComponents(KCORE::InputController* device);
  void DetachInput();
  KCORE::InputController* GetInputDevice() const { return inputDevice_; }
  KCORE::InputController* GetLastInputDevice() const { return lastInputDevice_; }
  void SetSharedInput(bool shared) { sharedInput_ = shared; }

 private:
  KCORE::InputController* inputDevice_ = nullptr;
  KCORE::InputController* lastInputDevice_ = nullptr;
  int index_ = 0;
  ViewportRect rect_;
  KENGINE::GameEngineState* state_ = nullptr;
  ViewportManager* manager_ = nullptr;
  CameraTarget* target_ = nullptr;
  bool sharedInput_ = false;
};

class ViewportManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ViewportManager";

  using ClientComponent::ClientComponent;
  ~ViewportManager() override;

  void Init() override;

  // Null for an index out of range.
  Viewport* GetViewport(int i) const;
  int GetViewportCount() const { return int(viewports_.size()); }
  // The first viewport whose slot follows target i; null when none does or
  // i is out of range.
  Viewport* GetViewportByIndex(int i) const;
  CameraTarget* GetTarget(int i) const;
  int GetTargetCount() const { return int(targets_.size()); }
  // Component names under a target's parent path attached to a game state
  // per input device.
  std::vector<KCORE::PropertyPath>& GetPlayerComponents() { return playerComponents_; }
  bool IsInitialised() const { return initialised_; }
  CameraUpdate* GetCameraUpdate() const { return cameraUpdate_; }

  KENGINE::Event viewportsReady;

 private:
  std::vector<Viewport*> viewports_;
  std::vector<CameraTarget*> targets_;
  std::vector<KCORE::PropertyPath> playerComponents_;
  bool initialised_ = false;
  CameraUpdate* cameraUpdate_ = nullptr;
};

}  // namespace KGAME
