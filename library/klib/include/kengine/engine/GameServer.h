#pragma once
// The game server: hands out replicated unique ids for components and keeps
// the properties and remote functions of server components for the clients.

#include "kcore/property/Property.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/sync/Replication.h"

namespace KENGINE {

class GameServer : public GameClientServerBase {
 public:
  GameServer(GameEngine* engine, const KCORE::PropertyPath& basePath);
  ~GameServer() override;

  bool IsServer() const override { return true; }
  bool IsClient() const override { return false; }
  void RegisterLocalProperty(KCORE::PropertyBlockBase* block) override;
  void RegisterRemoteFunction(KCORE::PropertyFunctionHandle* function) override;
  void Update(const FrameRecord& frame) override;
  int NextUniqueId() override;
  void ResetStreams() override;

  virtual void ClearLastUpdateTime() { SetLastUpdateTime(0); }

  // The server of the process (null when none).
  static GameServer* GetCurrent();
  ReplicationContextOut& GetWritingContext() { return *writingContext_; }

 private:
  KCORE::Property<int> uniqueIdCounter_;
  int fallbackCounter_ = 0;  // without a property pool
  ReplicationContextOut* writingContext_ = nullptr;
};

}  // namespace KENGINE
