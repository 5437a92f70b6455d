#pragma once
// Resetting a race between client and server: the client's reset state asks
// its reset component ("Game.Reset") for a reset; the request travels as the
// remote call "RequestReset" of the player's car; the server resets every
// component of its load and calls "ResetClient" back; the client resets its
// components in its next SyncFrame and tells the state, which moves on with
// "Continue".

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameEngineState.h"

namespace KENGINE {

class ComponentLoader;

class ServerResetComponent : public ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerResetComponent";

  ServerResetComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  ~ServerResetComponent() override;

  // Binds "RequestReset" of every car under the owner's "Cars" table.
  void Init() override;
  // Resets the load once for all requests of the tick and calls the clients.
  void Update(const FrameRecord& frame) override;

  void OnRequestReset();
  bool IsResetRequested() const { return resetRequested_; }
  std::size_t GetCarCount() const { return carRequests_.Size(); }

 private:
  void ReleaseCarRequests();
  void Ignore() {}

  ComponentLoader* loader_;
  bool resetRequested_ = false;
  KCORE::Array<KCORE::PropertyFunctionHandle*> carRequests_;
  KCORE::PropertyFunctionHandle resetClient_;
};

class ClientResetComponent : public ClientComponent {
 public:
  static constexpr const char* kClassName = "ClientResetComponent";

  ClientResetComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  ~ClientResetComponent() override;

  // Resets the load after the server asked for it, then fires reset done.
  void SyncFrame(const FrameRecord& frame) override;

  // Sends the car's "RequestReset" to the server (through the journal).
  void RequestReset();
  void OnResetClient();
  bool IsResetReceived() const { return resetReceived_; }
  int GetRequestSlot() const { return request_.slot; }

  // Fired (no arguments) once the client has reset its components.
  Event resetDone;

 private:
  void Empty() {}

  ComponentLoader* loader_;
  bool resetReceived_ = false;
  RpcCall request_;  // the car's "RequestReset"
  KCORE::PropertyFunctionHandle resetClient_;
};

// The game state that resets the race and then takes "Continue".
class ResetState : public GameEngineState {
 public:
  static constexpr const char* kComponentPath = "Game.Reset";

  ResetState() = default;
  ~ResetState() override;

  const char* GetTypeName() const override { return "ResetState"; }
  void OnEnter(const FrameRecord& frame) override;
  void OnExit(const FrameRecord& frame) override;

  ClientResetComponent* GetWaitingFor() const { return component_; }

 private:
  void OnResetDone();
  // Stops listening to the component (when it is still the one published).
  void Detach();

  ClientResetComponent* component_ = nullptr;
};

}  // namespace KENGINE
