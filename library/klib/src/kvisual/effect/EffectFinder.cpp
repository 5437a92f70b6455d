/*
 * Gives code without a manager reference a way to look up, start, move and stop effects, by
 * passing calls on to objects registered for the current thread. EffectManager::SetCurrent fills
 * both slots; on a thread without them, calls do nothing and return zero or false.
 */
#include "kvisual/effect/EffectFinder.h"

namespace KVISUAL {

namespace {

// One slot per thread for each face of the thread's effect manager.
template <class T>
T*& CurrentSlot() {
  // Each type T gets a variable of its own, so the finder and the starter can be set separately.
  thread_local T* current = nullptr;
  return current;
}

template <class T>
T* Exchange(T* next) {
  T* previous = CurrentSlot<T>();
  CurrentSlot<T>() = next;
  return previous;
}

}  // namespace

EffectFinder* EffectFinder::GetCurrent() { return CurrentSlot<EffectFinder>(); }

EffectFinder* EffectFinder::SetCurrent(EffectFinder* finder) { return Exchange(finder); }

uint32_t FindEffectId(const char* name) {
  const EffectFinder* finder = EffectFinder::GetCurrent();
  // 0 stands for no effect, and the start functions below ignore it.
  return finder && name ? finder->FindEffect(name) : 0;
}

EffectStarter* EffectStarter::GetCurrent() { return CurrentSlot<EffectStarter>(); }

EffectStarter* EffectStarter::SetCurrent(EffectStarter* starter) { return Exchange(starter); }

void StartEffect(uint32_t effectId, const KENGINE::FrameRecord& frame, const KC::CollisionRecord& placement) {
  EffectStarter* starter = EffectStarter::GetCurrent();
  if (starter && effectId != 0) starter->StartEffect(effectId, frame, placement);
}

uint32_t StartEffectOnBody(uint32_t effectId, const KENGINE::FrameRecord* frame, KC::Body* body,
                           const KCORE::Matrix4* dummy) {
  EffectStarter* starter = EffectStarter::GetCurrent();
  return starter && effectId != 0 ? starter->StartOnBody(effectId, frame, body, dummy) : 0;
}

void StopEffectOnBody(uint32_t handle) {
  EffectStarter* starter = EffectStarter::GetCurrent();
  if (starter && handle != 0) starter->StopOnBody(handle);
}

// False means nothing was moved: the handle is zero, no starter is set, or the starter refused it.
bool UpdateEffectOnBody(uint32_t handle, KC::Body* body, const KCORE::Matrix4* dummy) {
  EffectStarter* starter = EffectStarter::GetCurrent();
  return starter && handle != 0 && starter->UpdateOnBody(handle, body, dummy);
}

void UpdateRunningEffects(const KENGINE::FrameRecord& frame) {
  if (EffectStarter* starter = EffectStarter::GetCurrent()) starter->UpdateRunning(frame);
}

}  // namespace KVISUAL
