#include "kgame/network/CarKeyframerComponents.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/FrameRecord.h"

namespace KGAME {

namespace {

Car* CarKeyframerCarOf(const KENGINE::GameComponent& component) {
  KENGINE::GameClientServerBase* owner = component.GetOwner();
  return owner ? dynamic_cast<Car*>(owner->GetComponent(component.GetParentPath())) : nullptr;
}

// The key frames' clock: the game's tick time, the same on every peer.
uint32_t CarKeyframerNow(const KENGINE::FrameRecord& frame) { return frame.gameTicks.tickTimeMs; }

}  // namespace

const void* CarKeyFrameDeltaType() {
  static const char identity = 0;
  return &identity;
}

int32_t RegisterCarKeyFrameDeltaType(NETWORK::DeltaObjectRegistry& registry) {
  return registry.RegisterType(CarKeyFrameDeltaType(), &NETWORK::IncomingCarKeyFrameSequence::Create);
}

void DeltaFactory::Init() {
  KENGINE::ClientComponent::Init();
  auto* objects = ResolveComponentProperty<NETWORK::DeltaCompressedNetworkObjectsComponent>("DeltaCompressedObjects");
  if (objects) type_ = RegisterCarKeyFrameDeltaType(objects->GetRegistry());
}

LocalCarKeyframerNet::LocalCarKeyframerNet(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  const KCORE::PropertyPath relative = GetPathSetting("RemoteKeyframeName");
  // The receiving framer sits at the same place under this car on the
  // other peers.
  if (!relative.IsEmpty()) remoteName_ = (GetParentPath() + relative).ToString().c_str();
}

LocalCarKeyframerNet::~LocalCarKeyframerNet() {
  // The sequences come off the endpoints, which the held components keep.
  framer_.reset();
  endpoints_.clear();
}

void LocalCarKeyframerNet::Init() {
  KENGINE::ClientComponent::Init();
  Car* car = CarKeyframerCarOf(*this);
  if (!car || framer_) return;
  car_.Reset(car);
  framer_ = std::make_unique<LocalCarKeyFramerNet>(*car, remoteName_);
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  if (remoteName_.empty()) return;
  for (KENGINE::GameComponent* c : GetOwner()->FindComponentsByIndex("Cars.Car#.Network.LocalEndpoint")) {
    auto* component = dynamic_cast<NETWORK::DeltaEndpointLocalComponent*>(c);
    NETWORK::DeltaEndpointLocal* endpoint = component ? component->GetEndpoint() : nullptr;
    if (!endpoint) continue;
    const int32_t type = RegisterCarKeyFrameDeltaType(component->GetObjects()->GetRegistry());
    if (type < 0) continue;
    auto held = std::make_unique<NETWORK::HeldComponent<NETWORK::DeltaEndpointLocalComponent>>();
    held->Reset(component);
    endpoints_.push_back(std::move(held));
    framer_->AttachTo(*endpoint, uint32_t(type), endpoint->GetBacklog());
  }
}

void LocalCarKeyframerNet::EndFrame(const KENGINE::FrameRecord& frame) {
  if (framer_) framer_->EndFrame(CarKeyframerNow(frame));
}

RemoteCarKeyframerNet::~RemoteCarKeyframerNet() {
  // Unbinds from the endpoint, still held with the car and the controller.
  framer_.reset();
}

void RemoteCarKeyframerNet::Init() {
  KENGINE::ClientComponent::Init();
  Car* car = CarKeyframerCarOf(*this);
  if (!car || framer_) return;
  car_.Reset(car);
  // Without its controller the car still takes the key frames; the
  // controls then hold until the car's own controller writes others.
  controller_.Reset(ResolveComponentProperty<BaseController>("BaseController"));
  framer_ = std::make_unique<RemoteCarKeyFramerNet>(*car, GetFullPath().ToString().c_str(), controller_.Get());
  auto* endpoint = dynamic_cast<NETWORK::DeltaEndpointRemoteComponent*>(
      GetOwner()->GetComponent(GetParentPath() + KCORE::PropertyPath("Network.RemoteEndpoint")));
  endpoint_.Reset(endpoint);
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

void RemoteCarKeyframerNet::BeginFrame(const KENGINE::FrameRecord& frame) {
  if (!framer_) return;
  // The receiving sequence exists once the first record of this car came.
  if (!bound_ && endpoint_.Get()) {
    if (NETWORK::DeltaEndpointRemote* endpoint = endpoint_.Get()->GetEndpoint()) bound_ = framer_->Bind(*endpoint);
  }
  framer_->BeginFrame(CarKeyframerNow(frame));
}

}  // namespace KGAME
