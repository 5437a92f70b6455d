#pragma once
// The game client: a client/server base that draws its render hook list on
// the "RenderThread" worker while the main thread simulates the next frame,
// passes the graphics-device lock between threads, and sends the properties
// and calls of its components to the server.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/sync/Replication.h"

namespace KCORE {
class WorkerThread;
}

namespace KENGINE {

class GameClient : public GameClientServerBase {
 public:
  enum State : uint32_t { StateRunning = 2, StateDestroying = 3 };
  static constexpr uint32_t kDefaultJournalSize = 524288;

  GameClient(GameEngine* engine, const KCORE::PropertyPath& basePath, uint32_t journalSize = kDefaultJournalSize);
  ~GameClient() override;

  bool IsServer() const override { return false; }
  bool IsClient() const override { return true; }
  void PullServerProperty(KCORE::PropertyBlockBase* block) override;
  void SyncFrame(const FrameRecord& frame) override;
  void WaitForRender() override;
  void LockDevice() override;
  void UnlockDevice() override;
  int NextUniqueId() override { return 0; }
  void ResetStreams() override;

  // Client operations. A lockstep serialiser given with a value is copied:
  // the value travels in that encoding (null: the link's default). A call's
  // lockstep argument serialisers are copied the same way.
  virtual void SendProperty(KCORE::PropertyBlockBase* block, const KCORE::PropertySerializerBase* serializer);
  virtual void SendFunction(KCORE::PropertyFunctionHandle* function, KCORE::PropertySerializerBase* const* arguments);
  // Hands the frame to the render worker once it has finished the previous:
  // the frame record and the components to draw, as they stand now.
  virtual void PostRender(const FrameRecord& frame);
  virtual bool OwnsDeviceLock() const;

  // The render job (on the worker thread).
  void Render();
  uint32_t GetRenderThreadId() const;
  uint32_t GetClientState() const { return clientState_; }

  void SetSendPaths(const KCORE::Array<KCORE::PropertyPath>& paths) { sendPaths_ = paths; }
  void SetSecondaryPaths(const KCORE::Array<KCORE::PropertyPath>& paths) { secondaryPaths_ = paths; }
  GameComponent* GetInputOverlay() const { return inputOverlay_; }
  void SetInputOverlay(GameComponent* overlay) { inputOverlay_ = overlay; }
  ReplicationContextOut& GetWritingContext() { return *writingContext_; }
  ReplicationContextIn& GetReadingContext() { return *readingContext_; }
  const FrameRecord& GetRenderFrameRecord() const { return renderFrame_; }

  // Called after the streams were reset (the registrations cleared): a link
  // that holds blocks on the client's behalf lets them go there and then.
  void SetStreamsResetHandler(std::function<void()> handler) { streamsReset_ = std::move(handler); }

  // The server whose values PullServerProperty reads; the engine sets it.
  void SetServerBasePath(const KCORE::PropertyPath& path) { serverBasePath_ = path; hasServer_ = true; }

 private:
  bool IsSendAllowed(const KCORE::PropertyPath& path) const;

  GameComponent* inputOverlay_ = nullptr;
  uint32_t clientState_ = 0;
  KCORE::WorkerThread* renderWorker_ = nullptr;
  FrameRecord renderFrame_;
  // The render list's components whose run rule took the render hook at the
  // hand-over (PostRender, the worker idle): the worker walks this copy, as
  // the main thread changes masks while it draws.
  ComponentList renderWalk_;
  KCORE::Array<KCORE::PropertyPath> sendPaths_;
  KCORE::Array<KCORE::PropertyPath> secondaryPaths_;
  ReplicationContextOut* writingContext_ = nullptr;
  ReplicationContextIn* readingContext_ = nullptr;
  KCORE::PropertyPath serverBasePath_;
  bool hasServer_ = false;
  std::function<void()> streamsReset_;
  // The server path of each block pulled so far: mirrors are pulled every
  // frame, and mapping their paths anew each time cost more than the copy.
  struct PulledPath {
    KCORE::PropertyPath from;
    KCORE::PropertyPath base;
    KCORE::PropertyPath serverBase;
    KCORE::PropertyPath to;
  };
  static constexpr std::size_t kMaxPulledPaths = 256;
  std::vector<PulledPath> pulledPaths_;
  std::mutex pulledPathsLock_;
};

}  // namespace KENGINE
