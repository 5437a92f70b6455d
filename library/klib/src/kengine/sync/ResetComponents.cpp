/*
 * Carries a reset from client to server and back. ResetState asks the client component, which
 * calls RequestReset on its car; the server component hears that, resets its loader's components
 * in its next Update and then calls ResetClient. The client component answers by resetting its own
 * loader's components in SyncFrame and firing resetDone, on which ResetState lets the game flow
 * continue. Both components only note the incoming call and switch on an update hook, because the
 * reset needs the frame record that the hook receives.
 */
#include "kengine/sync/ResetComponents.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/Replication.h"

namespace KENGINE {

namespace {

const uint8_t kNoArgumentTypes[KCORE::PropertyFunctionValue::kMaxArguments] = {};

// The loader whose components a reset component resets: the one creating
// it, else the owner's own.
ComponentLoader* LoaderFor(GameClientServerBase* owner) {
  if (ComponentLoader* current = ComponentLoader::GetCurrent()) return current;
  return owner ? &owner->GetComponentLoader() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

ServerResetComponent::ServerResetComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name), loader_(LoaderFor(owner)) {
  // The server's side of "ResetClient" does nothing: the call is for the
  // clients.
  if (resetClient_.Bind(GetFullPath() + KCORE::PropertyPath("ResetClient"),
                        RpcDelegate0<ServerResetComponent, &ServerResetComponent::Ignore>(this), kNoArgumentTypes,
                        KCORE::PropertyFunctionValue::kMaxArguments)) {
    // The current server is preferred, and the component's own is the fallback; with neither, the
    // function stays bound but unregistered.
    GameServer* server = GameServer::GetCurrent();
    if (!server) server = GetServer();
    if (server) server->RegisterRemoteFunction(&resetClient_);
  }
}

ServerResetComponent::~ServerResetComponent() {
  resetClient_.Release();
  ReleaseCarRequests();
}

void ServerResetComponent::ReleaseCarRequests() {
  for (KCORE::PropertyFunctionHandle* handle : carRequests_) delete handle;
  carRequests_.Clear();
}

// Binds one RequestReset handle for each table under "Cars", so a request for any bound car leads
// to the same reset. Handles from an earlier Init are deleted first, which keeps a repeated Init
// from binding beside its own old ones.
void ServerResetComponent::Init() {
  ServerComponent::Init();
  ReleaseCarRequests();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  GameClientServerBase* owner = GetOwner();
  if (!pool || !owner) return;
  const KCORE::PropertyBlockTable* cars = pool->FindTable(owner->GetBasePath() + KCORE::PropertyPath("Cars"));
  if (!cars) return;  // no cars: nobody can ask for a reset
  carRequests_.Reserve(cars->GetTables().Size());
  for (const KCORE::PropertyBlockTable* car : cars->GetTables()) {
    auto* handle = new KCORE::PropertyFunctionHandle();
    if (!handle->Bind(car->GetPath() + KCORE::PropertyPath("RequestReset"),
                      RpcDelegate0<ServerResetComponent, &ServerResetComponent::OnRequestReset>(this))) {
      // Another component already serves this car's requests.
      delete handle;
      continue;
    }
    if (GameServer* server = GameServer::GetCurrent() ? GameServer::GetCurrent() : GetServer()) {
      server->RegisterRemoteReceiver(handle);
    }
    // Only bound handles get here; the list owns them until ReleaseCarRequests.
    carRequests_.PushBack(handle);
  }
}

// Requests arriving before the next Update merge into a single reset.
void ServerResetComponent::OnRequestReset() {
  resetRequested_ = true;
  SetUpdateMask(HookBits::Update);
}

void ServerResetComponent::Update(const FrameRecord& frame) {
  if (loader_) loader_->ResetAll(frame);
  resetRequested_ = false;
  SetUpdateMask(0);
  // Sent after the server's own components are reset, so the clients are told about a reset
  // already done. The call carries no information, hence the zeros.
  if (KCORE::PropertyBlockFunction* block = resetClient_.GetBlock()) block->Set(0, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------

ClientResetComponent::ClientResetComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), loader_(LoaderFor(owner)) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // Asking for a reset needs the pool, a frame journal and an owner. Listening for one, further
  // down, does not depend on these or on a car path.
  if (pool && GetFrameJournal() && owner) {
    // A path property; load rules that write the path as text are read too.
    const KCORE::PropertyPath key = GetFullPath() + KCORE::PropertyPath("CarPath");
    const KCORE::PropertyPath* typed = pool->GetValuePtr<KCORE::PropertyPath>(key);
    const KCORE::PropertyPath carPath =
        typed ? *typed : KCORE::PropertyPath(pool->GetString(key, KCORE::String()).c_str());
    if (!carPath.IsEmpty()) {
      KCORE::PropertyFunctionHandle request;
      if (request.Bind(owner->MakeFullPath(carPath) + KCORE::PropertyPath("RequestReset"),
                       RpcDelegate0<ClientResetComponent, &ClientResetComponent::Empty>(this))) {
        RegisterRpc(request_, request);
      }
    } else {
      KCORE::DebugOut("ClientResetComponent: %s has no CarPath; it cannot request a reset\n",
                      GetFullPath().ToString().c_str());
    }
  }
  // A client without a CarPath still binds this, and so still follows a reset that another client
  // asked for.
  if (resetClient_.Bind(GetFullPath() + KCORE::PropertyPath("ResetClient"),
                        RpcDelegate0<ClientResetComponent, &ClientResetComponent::OnResetClient>(this),
                        kNoArgumentTypes, KCORE::PropertyFunctionValue::kMaxArguments) &&
      owner) {
    owner->RegisterRemoteReceiver(&resetClient_);
  }
}

// The request's slot goes with the client component's registrations.
ClientResetComponent::~ClientResetComponent() { resetClient_.Release(); }

// Resets nothing locally: this client's components wait for the server's ResetClient. Without a
// registered slot the request is dropped silently.
void ClientResetComponent::RequestReset() {
  if (request_.slot >= 0) CallRpc(request_);
}

void ClientResetComponent::OnResetClient() {
  resetReceived_ = true;
  SetUpdateMask(HookBits::SyncFrame);
}

// The flag and the mask are cleared before resetDone fires, so a listener that brings on another
// reset does not have its mask wiped afterwards.
void ClientResetComponent::SyncFrame(const FrameRecord& frame) {
  if (loader_) loader_->ResetAll(frame);
  resetReceived_ = false;
  SetUpdateMask(0);
  resetDone.Fire0();
}

// ---------------------------------------------------------------------------

ResetState::~ResetState() { Detach(); }

// Looks the component up anew on each visit. A missing context, owner or component, or one of
// another type at that path, counts as nothing to reset.
void ResetState::OnEnter(const FrameRecord&) {
  Detach();  // a visit that never completed listens no more
  const GameEngineContext* context = dynamic_cast<const GameEngineContext*>(GetContext());
  GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  component_ = owner ? dynamic_cast<ClientResetComponent*>(owner->GetComponent(kComponentPath)) : nullptr;
  if (!component_) {
    // Nothing to reset: waiting would hold the game flow here for good.
    KCORE::DebugOut("ResetState: no reset component at %s; continuing\n", kComponentPath);
    FireNamedTransition("Continue");
    return;
  }
  // Subscribing comes before the request, so a reset that completes during the call is still
  // noticed.
  component_->resetDone.Subscribe(Event::Listener<ResetState, &ResetState::OnResetDone>(this));
  component_->RequestReset();
}

void ResetState::OnExit(const FrameRecord&) { Detach(); }

void ResetState::OnResetDone() {
  // Unsubscribes before the transition fires; a Detach from OnExit then finds component_ null and
  // returns at once.
  Detach();
  FireNamedTransition("Continue");
}

// Can be called repeatedly, as component_ is cleared first. The old pointer is merely compared
// with the one now at the path, and is followed only if they match.
void ResetState::Detach() {
  if (!component_) return;
  ClientResetComponent* component = component_;
  component_ = nullptr;
  // The component may have gone meanwhile; only a published one is touched.
  const GameEngineContext* context = dynamic_cast<const GameEngineContext*>(GetContext());
  GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  if (owner && owner->GetComponent(kComponentPath) == component) {
    component->resetDone.Unsubscribe(Event::Listener<ResetState, &ResetState::OnResetDone>(this));
  }
}

}  // namespace KENGINE
