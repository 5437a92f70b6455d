#pragma once
// The two components beside the storage task: the user profile's
// ("Network.KStorageUserProfile"), which reloads the game's property database
// when asked and reports it through its state, and the comms manager
// ("Network.KStorageCommsManager"). Both reach the task by its component
// path; without one they hold none.

#include <array>
#include <functional>
#include <memory>

#include "kengine/component/GameComponent.h"
#include "kengine/online/KStorageTask.h"

namespace KENGINE {
class Profile;
}

namespace NETWORK {

class KStorageTaskComponent;

// The sibling task component of the owner, or null.
KStorageTaskComponent* FindStorageTask(const KENGINE::GameComponent& component);

class KStorageUserProfile : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "KStorageUserProfile";
  static constexpr const char* kDatabase = "data/database/game.db";
  // 0 idle, 1 at start, 2 a reload done; 3 to 5 belong to the callers.
  enum State : uint32_t { kIdle = 0, kProfileChanged = 1, kReloaded = 2 };
  // Reloads the named property database; false when it could not.
  using Reloader = std::function<bool(const char* path)>;

  using KENGINE::ClientComponent::ClientComponent;
  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  // State 1 or 2 becomes 0; leaving 1 clears the linked profile's
  // server-online flag, so the profile manager checks the server again.
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // With the reload asked for: reloads once, state 2.
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  void RequestReload() { reloadRequested_ = true; }
  bool IsReloadRequested() const { return reloadRequested_; }
  void SetReloader(Reloader reloader) { reloader_ = std::move(reloader); }
  uint32_t GetState() const { return state_; }
  void SetState(uint32_t state) { state_ = state; }
  double GetSeconds() const { return seconds_; }
  // The profile this component reports to; null (the start) for none.
  void SetProfile(KENGINE::Profile* profile) { profile_ = profile; }
  KENGINE::Profile* GetProfile() const { return profile_; }
  KStorageTaskComponent* GetTask() const { return task_; }
  KStorageRequestRecord* GetRequest(size_t index) const {
    return index < requests_.size() ? requests_[index].get() : nullptr;
  }

 private:
  KStorageTaskComponent* task_ = nullptr;
  std::array<std::unique_ptr<KStorageRequestRecord>, 3> requests_;
  Reloader reloader_;
  bool reloadRequested_ = false;
  uint32_t state_ = kProfileChanged;
  double seconds_ = 0.0;
  KENGINE::Profile* profile_ = nullptr;
};

class KStorageCommsManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "KStorageCommsManager";
  using KENGINE::ClientComponent::ClientComponent;
  void Init() override;
  KStorageTaskComponent* GetTask() const { return task_; }

 private:
  KStorageTaskComponent* task_ = nullptr;
  std::array<int32_t, 2> ids_{-1, -1};
};

}  // namespace NETWORK
