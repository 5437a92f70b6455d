#pragma once
// The base of every piece of game logic, rendering step and service: a
// component lives in one owner (client or server), is named by a dotted
// path, receives the per-frame hooks it asks for in the order set by the
// owner's patterns, and announces itself in the property tree under
// "@ComponentInstance" so that others find it by path.

#include <cstdint>

#include "kcore/runtime/ClassFactory.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPath.h"

namespace KCORE {
class ScopedDebugSource;
struct InputEvent;
}  // namespace KCORE

namespace KENGINE {

class GameClientServerBase;
class GameClient;
class GameServer;
class Audio;
class TimeControl;
class FrameJournal;
struct FrameRecord;

// Hook mask bits; the owner keeps one list per hook.
namespace HookBits {
enum : uint8_t {
  InitOrder = 0x01,  // only the index of the initialisation-order key
  BeginFrame = 0x02,
  UpdatePredict = 0x04,
  Update = 0x08,
  EndFrame = 0x10,
  SyncFrame = 0x20,
  Render = 0x40,
  All = 0x7f,
};
}  // namespace HookBits

// The last part of the path under which a component publishes its address.
extern const char* const kComponentInstanceName;  // "@ComponentInstance"

class GameComponent {
 public:
  static constexpr int kOrderKeyCount = 7;

  GameComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name);
  GameComponent(const GameComponent&) = delete;
  GameComponent& operator=(const GameComponent&) = delete;

  // Virtual operations in their fixed order.
  virtual void Init();
  virtual void Activate(const FrameRecord& frame);
  virtual void Reset(const FrameRecord& frame);
  virtual void Update(const FrameRecord& frame);
  virtual void UpdatePredict(const FrameRecord& frame);
  virtual void BeginFrame(const FrameRecord& frame);
  virtual void EndFrame(const FrameRecord& frame);
  virtual void SyncFrame(const FrameRecord& frame);
  virtual void Render(const FrameRecord& frame);
  virtual void Reserved(void* first, void* second);
  virtual bool HandleInput(const FrameRecord& frame, const KCORE::InputEvent& event);
  virtual ~GameComponent();

  // Hook mask; changing it marks the owner's lists for re-sorting.
  uint8_t SetUpdateMask(uint8_t mask);
  void AddUpdateFlags(uint8_t bits);
  void RemoveUpdateFlags(uint8_t bits);
  void ClearUpdateFlags() { SetUpdateMask(0); }
  // SyncFrame only (a placement request of trigger actions).
  static void SetUpdateFlags32(GameComponent* component) {
    if (component) component->SetUpdateMask(HookBits::SyncFrame);
  }
  uint8_t GetUpdateMask() const { return hookMask_; }
  // Enable masks are tested while a list is walked; no re-sort.
  void SetEnableMaskA(uint8_t mask) {
    enableMaskA_ = mask;
    UpdateRunMask();
  }
  void SetEnableMaskB(uint8_t mask) {
    enableMaskB_ = mask;
    UpdateRunMask();
  }
  uint8_t GetEnableMaskA() const { return enableMaskA_; }
  uint8_t GetEnableMaskB() const { return enableMaskB_; }
  // The run rule of every hook walk.
  bool WantsHook(uint8_t bit) const { return (runMask_ & bit) != 0; }
  bool IsInitialized() const { return initialized_; }

  void AddRef() { ++refCount_; }
  // Destroys the component when the count reaches zero.
  void Release();
  int GetRefCount() const { return refCount_; }

  GameClientServerBase* GetOwner() const { return owner_; }
  const KCORE::PropertyPath& GetFullPath() const { return fullPath_; }
  const KCORE::PropertyPath& GetName() const { return name_; }
  // The full path without its last part (where sibling components live).
  KCORE::PropertyPath GetParentPath() const;
  // Same as GetParentPath: the player's path for per-car components.
  KCORE::PropertyPath GetPath() const { return GetParentPath(); }
  KCORE::ScopedDebugSource* GetDebugSource() const { return debugSource_; }
  KCORE::LoadingLockerBase& GetLoadingLocker() const { return *loadingLocker_; }

  // The cached position in the pattern list of a hook bit (-1 unmatched).
  int GetUpdateOrderKey(const KCORE::Array<KCORE::String>& patterns, uint8_t bit);
  int GetCachedOrderKey(int index) const { return orderKeys_[index]; }

  // A string setting under the component's full path, created empty when
  // missing.
  KCORE::Property<KCORE::String> MakePropertyString(const char* name) const;
  KCORE::Property<bool> MakePropertyBool(const char* name, bool defaultValue = false) const;

  // The component whose path one of this component's path (or string) properties holds
  // (relative to the owner's base path or full); null when the property is
  // missing or empty, nothing is published there, or it is not a T.
  GameComponent* ResolveComponentProperty(const char* key) const;
  // The path one of this component's settings holds, written as a path or
  // as text (empty when missing).
  KCORE::PropertyPath GetPathSetting(const char* key) const;
  template <class T>
  T* ResolveComponentProperty(const char* key) const {
    return dynamic_cast<T*>(ResolveComponentProperty(key));
  }
  Audio* GetAudioComponent(const char* key = "AudioPath") const;
  TimeControl* GetTimeControlComponent(const char* key = "TimeControl") const;

 protected:
  // Yields to the loading window (safe point).
  void YieldLoading(int line, const char* file) { loadingLocker_->Yield(line, file); }

 private:
  void UpdateRunMask() { runMask_ = static_cast<uint8_t>(hookMask_ & (enableMaskA_ | enableMaskB_)); }

  friend class GameClientServerBase;  // detaches survivors at shutdown

  // What the hook walk reads sits next to the table pointer: one cache line
  // per component.
  KCORE::ScopedDebugSource* debugSource_ = nullptr;
  // hookMask_ & (enableMaskA_ | enableMaskB_), kept by every setter of the
  // three.
  uint8_t runMask_ = 0;
  uint8_t hookMask_ = 0;
  uint8_t enableMaskA_ = HookBits::All;
  uint8_t enableMaskB_ = HookBits::All;
  bool initialized_ = false;
  KCORE::LoadingLockerBase* loadingLocker_;
  KCORE::PropertyPath fullPath_;
  KCORE::PropertyPath name_;
  GameClientServerBase* owner_;
  int32_t orderKeys_[kOrderKeyCount] = {-1, -1, -1, -1, -1, -1, -1};
  // Where the owner keeps this component: its index in the owner's
  // component list and in each hook list, -1 where it is not listed, so that
  // leaving takes constant time.
  static constexpr int kListSlotCount = 8;
  int32_t listSlots_[kListSlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // The component's address, held pointer-sized.
  KCORE::Property<uint64_t> instanceEntry_;
  int32_t refCount_ = 1;
};

// A value the other side owns: a plain reader handle under a path.
template <class T>
class RemoteProperty : public KCORE::Property<T> {
 public:
  RemoteProperty() = default;
  RemoteProperty(const KCORE::PropertyPath& path, const T& defaultValue) { this->Bind(path, defaultValue); }
};
template <class T>
class RemotePropertyArray : public KCORE::PropertyArray<T> {
 public:
  RemotePropertyArray() = default;
};

// Client and server components add a typed pointer to their owner, and the
// property handles through which the two sides share values.
class ClientComponent : public GameComponent {
 public:
  ClientComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name);
  GameClient* GetClient() const { return client_; }

  // Remote requests the client sends to the server. A call member holds the
  // local handler {object, member function} and the request's tracked slot
  // in the frame journal ({none, -1} until registered).
  struct RpcCall {
    KCORE::PropertyDelegate handler;
    int32_t slot = -1;
  };
  // Registers the request the handle is bound to: the handle's handler
  // moves into the call member, the handle is released (the journal keeps
  // the block, whose calls now only travel), and the block goes to the
  // client for sending. Returns the slot (also stored in the call), or -1.
  int RegisterRpc(RpcCall& call, KCORE::PropertyFunctionHandle& function);
  // The same for a request with one argument of the given type code.
  int RegisterRpc1(RpcCall& call, KCORE::PropertyFunctionHandle& function, uint8_t argumentType);
  // Records the call in the frame journal, sends it, and runs the local
  // handler unless the journal is replaying.
  void CallRpc(int index, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0);
  void CallRpc(const RpcCall& call, uint32_t a0 = 0) { CallRpc(call.slot, a0); }
  // Frees the journal slots of the requests this component registered.
  ~ClientComponent() override;

 protected:
  // The owner's journal (the current one when the owner has none); null
  // once the owner has let the component go.
  FrameJournal* GetFrameJournal() const;

 public:
  // Mirrors of values the server writes: reader handles under a path.
  template <class T>
  using Remote = RemoteProperty<T>;
  template <class T>
  using RemoteArray = RemotePropertyArray<T>;

 private:
  GameClient* client_;
  KCORE::Array<int32_t> rpcSlots_;  // slots taken by RegisterRpc
};

class ServerComponent : public GameComponent {
 public:
  ServerComponent(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name);
  GameServer* GetServer() const { return server_; }

  // A value this server component owns: written as a writer and registered
  // with the current server so that clients mirror it.
  template <class T>
  class Local : public KCORE::Property<T> {
   public:
    Local() = default;
    Local(const KCORE::PropertyPath& path, const T& defaultValue) { Bind(path, defaultValue); }
    bool Bind(const KCORE::PropertyPath& path, const T& defaultValue) {
      if (!KCORE::Property<T>::Bind(path, defaultValue, 0)) return false;
      RegisterWithServer(this->GetBlock());
      return true;
    }
  };
  template <class T>
  class LocalArray : public KCORE::PropertyArray<T> {
   public:
    LocalArray() = default;
    bool Bind(const KCORE::PropertyPath& path, const KCORE::Array<T>& defaultValue = KCORE::Array<T>()) {
      if (!KCORE::PropertyArray<T>::Bind(path, defaultValue, 0)) return false;
      RegisterWithServer(this->GetBlock());
      return true;
    }
  };
  // A value owned elsewhere: a plain reader handle.
  template <class T>
  using Remote = RemoteProperty<T>;
  template <class T>
  using RemoteArray = RemotePropertyArray<T>;

  // Flags and keeps the block on the current server (nothing without one).
  static void RegisterWithServer(KCORE::PropertyBlockBase* block);

 private:
  GameServer* server_;
};

// The creation signature of component class factories.
using ComponentSignature = GameComponent*(GameClientServerBase*, const KCORE::PropertyPath&,
                                          const KCORE::PropertyPath&);

// A component class factory also holds the owner to create in.
class ComponentFactory : public KCORE::ClassFactory<ComponentSignature> {
 public:
  GameClientServerBase* owner = nullptr;
};

}  // namespace KENGINE
