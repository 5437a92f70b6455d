#pragma once
// The client components that set the delta channels up inside a game: the
// objects component ("Network.DeltaCompressedObjects") owns the registry of
// the current network game and services its endpoints at the end of every
// frame; an endpoint component ("Network.LocalEndpoint",
// "Network.RemoteEndpoint" under a remote player's car) creates one endpoint
// for that player's connection, at Init or at the first GetEndpoint.
// Without a network game the registry has no peer: endpoints are created and
// serviced but carry nothing.

#include <cstdint>

#include "kengine/component/GameComponent.h"
#include "knet/delta/DeltaObjectRegistry.h"

namespace NETWORK {

// A counted hold on a component, so that what points into it outlives it.
template <class T>
class HeldComponent {
 public:
  HeldComponent() = default;
  ~HeldComponent() { Reset(nullptr); }
  HeldComponent(const HeldComponent&) = delete;
  HeldComponent& operator=(const HeldComponent&) = delete;
  void Reset(T* component) {
    if (component) static_cast<KENGINE::GameComponent*>(component)->AddRef();
    if (component_) static_cast<KENGINE::GameComponent*>(component_)->Release();
    component_ = component;
  }
  T* Get() const { return component_; }

 private:
  T* component_ = nullptr;
};

class DeltaCompressedNetworkObjectsComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DeltaCompressedNetworkObjectsComponent";

  // Takes the peer from the component its "MatchMaking" setting names, when
  // that offers one (a DeltaPeerSource in a network game).
  DeltaCompressedNetworkObjectsComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name);
  ~DeltaCompressedNetworkObjectsComponent() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  DeltaObjectRegistry& GetRegistry() { return registry_; }

 private:
  DeltaObjectRegistry registry_;
};

// What an endpoint component reads: the objects component, the connection,
// and the endpoint's shape. Channel counts outside 1..kMaxChannels are
// refused (a channel number travels in 8 bits); the backlog is kept within
// 1..kMaxBacklog (each sending sequence keeps that many states).
struct DeltaEndpointSettings {
  static constexpr int32_t kMaxChannels = 255;
  static constexpr int32_t kMaxBacklog = 256;

  DeltaCompressedNetworkObjectsComponent* objects = nullptr;
  int32_t peerId = -1;
  uint32_t channels = 0;
  uint32_t backlog = 1;
  // False (with a debug message) when no endpoint can be made from them.
  bool Read(const KENGINE::GameComponent& component);
};

class DeltaEndpointLocalComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DeltaEndpointLocalComponent";
  using KENGINE::ClientComponent::ClientComponent;
  ~DeltaEndpointLocalComponent() override;

  void Init() override;
  // The endpoint, created on first use; null when the settings refuse one.
  DeltaEndpointLocal* GetEndpoint();
  DeltaCompressedNetworkObjectsComponent* GetObjects() const { return objects_.Get(); }

 private:
  HeldComponent<DeltaCompressedNetworkObjectsComponent> objects_;
  DeltaEndpointLocal* endpoint_ = nullptr;
  bool tried_ = false;
};

class DeltaEndpointRemoteComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DeltaEndpointRemoteComponent";
  using KENGINE::ClientComponent::ClientComponent;
  ~DeltaEndpointRemoteComponent() override;

  void Init() override;
  DeltaEndpointRemote* GetEndpoint();
  DeltaCompressedNetworkObjectsComponent* GetObjects() const { return objects_.Get(); }

 private:
  HeldComponent<DeltaCompressedNetworkObjectsComponent> objects_;
  DeltaEndpointRemote* endpoint_ = nullptr;
  bool tried_ = false;
};

}  // namespace NETWORK
