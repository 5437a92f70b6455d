#pragma once
// The key framers as components of a network game. "Cars.*.LocalNetKeyframer"
// captures the car it sits under at the end of every frame and, at Init,
// attaches a sending sequence to every remote player's local endpoint
// ("Cars.Car#.Network.LocalEndpoint"). "Cars.*.RemoteNetKeyframer" binds the
// receiving sequence named after it on its car's remote endpoint and writes
// the due key frame into the car each frame, its controls into the
// controller its "BaseController" setting names. "Network.DeltaObjectFactory" registers
// the car key frame's sequence type with the delta objects. Without a car,
// or without endpoints (offline), they do nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kengine/component/GameComponent.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/network/CarKeyFramers.h"
#include "knet/delta/DeltaComponents.h"

namespace KGAME {


// The car key frame's sequence type: the same on every peer.
const void* CarKeyFrameDeltaType();
// Its number in the registry (registered on first use), or -1.
int32_t RegisterCarKeyFrameDeltaType(NETWORK::DeltaObjectRegistry& registry);

class DeltaFactory : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DeltaFactory";
  using KENGINE::ClientComponent::ClientComponent;
  void Init() override;
  int32_t GetTypeNumber() const { return type_; }

 private:
  int32_t type_ = -1;
};

class LocalCarKeyframerNet : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "LocalCarKeyframerNet";
  LocalCarKeyframerNet(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  ~LocalCarKeyframerNet() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // Null until Init found the car.
  const LocalCarKeyFramerNet* GetFramer() const { return framer_.get(); }
  // The name the receiving framers go by: the car's path and the remote name.
  const std::string& GetRemoteName() const { return remoteName_; }

 private:
  std::string remoteName_;
  NETWORK::HeldComponent<Car> car_;
  std::vector<std::unique_ptr<NETWORK::HeldComponent<NETWORK::DeltaEndpointLocalComponent>>> endpoints_;
  std::unique_ptr<LocalCarKeyFramerNet> framer_;
};

class RemoteCarKeyframerNet : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "RemoteCarKeyframerNet";
  using KENGINE::ClientComponent::ClientComponent;
  ~RemoteCarKeyframerNet() override;

  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  RemoteCarKeyFramerNet* GetFramer() const { return framer_.get(); }
  bool IsBound() const { return bound_; }

 private:
  NETWORK::HeldComponent<Car> car_;
  NETWORK::HeldComponent<BaseController> controller_;
  NETWORK::HeldComponent<NETWORK::DeltaEndpointRemoteComponent> endpoint_;
  std::unique_ptr<RemoteCarKeyFramerNet> framer_;
  bool bound_ = false;
};

}  // namespace KGAME
