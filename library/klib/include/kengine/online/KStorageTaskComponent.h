#pragma once
// The application's online-storage component ("Network.KStorageTask"): one
// storage task and one online-storage client for everything that downloads.
// The client's address comes from "Settings.OnlineStorage" at Init (none by
// default: every call then fails with an error and nothing is sent). The
// completions of finished jobs run in SyncFrame, once a frame on the main
// thread, where the game reads what a job fetched. Jobs follow the active
// profile: while it is offline they fail at once, and it is marked busy
// with online storage while any job is outstanding.

#include <memory>

#include "kengine/component/GameComponent.h"
#include "kengine/online/KStorageTask.h"
#include "kengine/online/OnlineStorage.h"

namespace NETWORK {

class KStorageTaskComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "KStorageTask";
  using KENGINE::ClientComponent::ClientComponent;
  // The task goes first: its running job may still be calling the client.
  ~KStorageTaskComponent() override;

  void Init() override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // Null before Init.
  KStorageTask* GetTask() const { return task_.get(); }
  OnlineStorage* GetStorage() const { return storage_.get(); }

 private:
  std::unique_ptr<OnlineStorage> storage_;
  std::unique_ptr<KStorageTask> task_;
};

}  // namespace NETWORK
