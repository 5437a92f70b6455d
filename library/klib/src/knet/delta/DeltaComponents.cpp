/*
 * Connects delta compression to the component tree. One component owns the registry and services
 * it at the end of each frame; the local and remote endpoint components find it through their
 * properties and each ask it for one endpoint. The registry owns these endpoints, so the
 * components hold borrowed pointers that are good only while it keeps them.
 */
#include "knet/delta/DeltaComponents.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/Property.h"
#include "kengine/engine/GameClientServerBase.h"

namespace NETWORK {

namespace {

NetworkBuffer* DeltaComponentsPeerOf(const KENGINE::GameComponent& component) {
  // The cast gives null when the property is missing or is no peer source. The registry then works
  // without a network buffer and attaches its endpoints to no connection.
  auto* source = dynamic_cast<DeltaPeerSource*>(component.ResolveComponentProperty("MatchMaking"));
  return source ? source->GetDeltaPeer() : nullptr;
}

bool DeltaComponentsReadInt(const KENGINE::GameComponent& component, const char* key, int32_t* out) {
  KCORE::Property<int> value;
  // A missing property leaves *out untouched, so the value the caller put there serves as the
  // default.
  if (!value.BindExisting(component.GetFullPath() + KCORE::PropertyPath(key))) return false;
  *out = value.Get();
  return true;
}

}  // namespace

DeltaCompressedNetworkObjectsComponent::DeltaCompressedNetworkObjectsComponent(
    KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name), registry_(DeltaComponentsPeerOf(*this)) {}

DeltaCompressedNetworkObjectsComponent::~DeltaCompressedNetworkObjectsComponent() { registry_.DestroyRegistry(); }

void DeltaCompressedNetworkObjectsComponent::Init() {
  KENGINE::ClientComponent::Init();
  // Without this mask the EndFrame hook is not requested, and waiting states would not be
  // serviced.
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

void DeltaCompressedNetworkObjectsComponent::EndFrame(const KENGINE::FrameRecord&) { registry_.ServiceEndpoints(); }

bool DeltaEndpointSettings::Read(const KENGINE::GameComponent& component) {
  objects = component.ResolveComponentProperty<DeltaCompressedNetworkObjectsComponent>("DeltaCompressedObjects");
  // These defaults make NumChannels mandatory, since 0 fails the range check below, while a
  // missing BacklogSize means a history of 1.
  int32_t count = 0, history = 1;
  DeltaComponentsReadInt(component, "PeerId", &peerId);
  DeltaComponentsReadInt(component, "NumChannels", &count);
  DeltaComponentsReadInt(component, "BacklogSize", &history);
  const KCORE::String path = component.GetFullPath().ToString();
  if (!objects) {
    KCORE::DebugPrint("Network", "%s: no delta objects component; no endpoint\n", path.c_str());
    return false;
  }
  if (count < 1 || count > kMaxChannels) {
    KCORE::DebugPrint("Network", "%s: %d channels is outside 1..%d; no endpoint\n", path.c_str(), count, kMaxChannels);
    return false;
  }
  channels = uint32_t(count);
  // Unlike the channel count, a history out of range is clamped, not refused: 0 becomes 1.
  backlog = uint32_t(history < 1 ? 1 : history > kMaxBacklog ? kMaxBacklog : history);
  return true;
}

DeltaEndpointLocalComponent::~DeltaEndpointLocalComponent() = default;

void DeltaEndpointLocalComponent::Init() {
  KENGINE::ClientComponent::Init();
  GetEndpoint();
}

// Creates the endpoint on first use, so a caller that comes before Init gets the same one.
DeltaEndpointLocal* DeltaEndpointLocalComponent::GetEndpoint() {
  if (endpoint_ || tried_) return endpoint_;
  // Set before the settings are read, so a failure is final: later calls return null without
  // another attempt or log line.
  tried_ = true;
  DeltaEndpointSettings settings;
  if (!settings.Read(*this)) return nullptr;
  objects_.Reset(settings.objects);
  // Creation may run while the loading thread builds other components.
  GetLoadingLocker().Lock(__LINE__, __FILE__);
  endpoint_ = settings.objects->GetRegistry().CreateOutgoingEndpoint(settings.backlog, settings.channels, settings.peerId);
  GetLoadingLocker().Unlock(__LINE__, __FILE__);
  return endpoint_;
}

DeltaEndpointRemoteComponent::~DeltaEndpointRemoteComponent() = default;

void DeltaEndpointRemoteComponent::Init() {
  KENGINE::ClientComponent::Init();
  GetEndpoint();
}

// Follows the same create-once rule as the local side, but asks for an incoming endpoint, which
// receives the peer's state.
DeltaEndpointRemote* DeltaEndpointRemoteComponent::GetEndpoint() {
  if (endpoint_ || tried_) return endpoint_;
  tried_ = true;
  DeltaEndpointSettings settings;
  if (!settings.Read(*this)) return nullptr;
  objects_.Reset(settings.objects);
  endpoint_ = settings.objects->GetRegistry().CreateIncomingEndpoint(settings.backlog, settings.channels, settings.peerId);
  return endpoint_;
}

}  // namespace NETWORK
