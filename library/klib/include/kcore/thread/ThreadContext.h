#pragma once
// The per-thread record of the engine. Every thread gets its own on first
// use, with every field null or zero; it is destroyed when the thread ends.

#include <cstdint>

namespace KCORE {

class ScopedDebugSource;
class PropertyPool;

struct ThreadContext {
  ThreadContext() = default;
  ~ThreadContext();
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  // Saved and restored around every component hook.
  ScopedDebugSource* currentDebugSource = nullptr;
  // The component loader being stepped on this thread, or null.
  void* currentComponentLoader = nullptr;
  // Set while the thread holds the graphics-device lock.
  bool deviceLockOwned = false;
  // All property reads and writes of the thread go to this pool.
  PropertyPool* currentPropertyPool = nullptr;
  // The resource manager's lock while the thread holds it.
  void* resourceManagerLock = nullptr;
  // The thread's current effect, trigger and texture-animation managers.
  void* currentEffectManager = nullptr;
  void* currentTriggerManager = nullptr;
  void* currentTextureAnimationManager = nullptr;
  // The thread's random generator, created on first use by its owner, which
  // also sets the release function run when the thread ends.
  void* randomGenerator = nullptr;
  void (*releaseRandomGenerator)(void* generator) = nullptr;
  // State of the thread's multiplicative generator; 0 until its first draw.
  uint32_t randomState = 0;
};

// The calling thread's record.
ThreadContext* GetThreadContext();

}  // namespace KCORE
