/*
 * Small helpers that bind remote calls, pack their arguments and read settings with a fallback.
 * ToClients and FromClients both fill a fixed-size type list, release the handle, bind it again
 * and then register it with a server. Arguments travel as 32-bit words: Word packs a value for
 * Call, and FloatOf turns such a word back into a float. The look-ups and Find hold no state and
 * ask the pool or the owner anew each time.
 */
#pragma once
// Remote calls and look-ups shared by the server components that take calls
// from clients: damage, boost, slipstream, score and collectables.

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameServer.h"

namespace KGAME::DamageCalls {

// The current server wins; the component's own one is used only when there is none.
inline KENGINE::GameServer* ServerOf(KENGINE::ServerComponent* self) {
  KENGINE::GameServer* current = KENGINE::GameServer::GetCurrent();
  return current ? current : self->GetServer();
}

// Unused places stay 0, since Bind gets the full array length and not the length of the list.
// Entries beyond kMaxArguments are dropped.
inline void ArgumentTypes(uint8_t (&types)[KCORE::PropertyFunctionValue::kMaxArguments],
                          std::initializer_list<uint8_t> list) {
  std::memset(types, 0, sizeof(types));
  std::size_t i = 0;
  for (uint8_t t : list) {
    if (i < KCORE::PropertyFunctionValue::kMaxArguments) types[i++] = t;
  }
}

// A call of the server to the clients; the server's own handler does nothing.
inline void ToClients(KENGINE::ServerComponent* self, KCORE::PropertyFunctionHandle& handle,
                      const KCORE::PropertyPath& path, std::initializer_list<uint8_t> argumentTypes) {
  struct Nothing {
    static void Run(void*, const KCORE::PropertyFunctionValue&) {}
  };
  uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments];
  ArgumentTypes(types, argumentTypes);
  // An earlier binding is let go first, so the same handle can be set up again. When Bind fails
  // the handle is not registered.
  handle.Release();
  if (!handle.Bind(path, KCORE::PropertyDelegate{self, &Nothing::Run}, types,
                   KCORE::PropertyFunctionValue::kMaxArguments)) {
    return;
  }
  if (KENGINE::GameServer* server = ServerOf(self)) server->RegisterRemoteFunction(&handle);
}

// A request of the clients handled by the delegate.
inline void FromClients(KENGINE::ServerComponent* self, KCORE::PropertyFunctionHandle& handle,
                        const KCORE::PropertyPath& path, const KCORE::PropertyDelegate& delegate,
                        std::initializer_list<uint8_t> argumentTypes) {
  uint8_t types[KCORE::PropertyFunctionValue::kMaxArguments];
  ArgumentTypes(types, argumentTypes);
  handle.Release();
  if (!handle.Bind(path, delegate, types, KCORE::PropertyFunctionValue::kMaxArguments)) return;
  if (KENGINE::GameServer* server = ServerOf(self)) server->RegisterRemoteReceiver(&handle);
}

// A handle without a block makes this a silent no-op, so callers need no test of their own.
inline void Call(KCORE::PropertyFunctionHandle& handle, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
                 uint32_t a3 = 0) {
  if (KCORE::PropertyBlockFunction* block = handle.GetBlock()) block->Set(a0, a1, a2, a3, 0);
}

// An int of -1 becomes 0xFFFFFFFF. An unsigned argument fits the three overloads equally well and
// does not compile without a cast.
inline uint32_t Word(int value) { return static_cast<uint32_t>(value); }
inline uint32_t Word(bool value) { return value ? 1u : 0u; }
// Copies the bit pattern instead of converting: 1.0f becomes 0x3F800000, and FloatOf gives back
// the same number.
inline uint32_t Word(float value) {
  uint32_t w;
  std::memcpy(&w, &value, sizeof(w));
  return w;
}
inline float FloatOf(uint32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof(f));
  return f;
}

// The int at the path, or the fallback.
inline int IntAt(const KCORE::PropertyPath& path, int fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* value = pool ? pool->GetValuePtr<int>(path) : nullptr;
  return value ? *value : fallback;
}
inline float FloatAt(const KCORE::PropertyPath& path, float fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* value = pool ? pool->GetValuePtr<float>(path) : nullptr;
  return value ? *value : fallback;
}
inline bool BoolAt(const KCORE::PropertyPath& path, bool fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const bool* value = pool ? pool->GetValuePtr<bool>(path) : nullptr;
  return value ? *value : fallback;
}

// The component published at the path when it is a T.
template <class T>
T* Find(const KENGINE::GameComponent& self, const KCORE::PropertyPath& path) {
  // A component of another type gives null, just as a missing owner does.
  KENGINE::GameClientServerBase* owner = self.GetOwner();
  return owner ? dynamic_cast<T*>(owner->GetComponent(path)) : nullptr;
}

}  // namespace KGAME::DamageCalls
