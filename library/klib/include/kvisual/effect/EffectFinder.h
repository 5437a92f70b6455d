#pragma once
// How the scene turns effect names into effect ids and starts effects, free
// standing or following a body: the effect manager of the calling thread
// answers. Until one is installed, every name is unknown (id 0, no effect)
// and nothing starts.

#include <cstdint>

namespace KENGINE {
struct FrameRecord;
}

namespace KCORE {
struct Matrix4;
}

namespace KC {
class Body;
struct CollisionRecord;
}

namespace KVISUAL {

class EffectFinder {
 public:
  virtual ~EffectFinder() = default;
  // The id of the effect with the dotted name, or 0 when there is none.
  virtual uint32_t FindEffect(const char* name) const = 0;

  // The calling thread's finder, or null.
  static EffectFinder* GetCurrent();
  // Installs a finder for the calling thread (null removes it); returns the
  // previous one.
  static EffectFinder* SetCurrent(EffectFinder* finder);
};

// The id of a named effect through the current finder; 0 without one.
uint32_t FindEffectId(const char* name);

class EffectStarter {
 public:
  virtual ~EffectStarter() = default;
  // Starts a free-standing effect placed by the record (position, normal,
  // velocity, speed, impulse, bodies).
  virtual void StartEffect(uint32_t effectId, const KENGINE::FrameRecord& frame,
                           const KC::CollisionRecord& placement) = 0;
  // Starts an effect that follows the body (at a dummy's local matrix, or at
  // the body when null); returns its handle, 0 when none started.
  virtual uint32_t StartOnBody(uint32_t effectId, const KENGINE::FrameRecord* frame, KC::Body* body,
                               const KCORE::Matrix4* dummy) = 0;
  virtual void StopOnBody(uint32_t handle) = 0;
  // Moves a running effect with its body; false once it has ended.
  virtual bool UpdateOnBody(uint32_t handle, KC::Body* body, const KCORE::Matrix4* dummy) = 0;
  // One frame of every running effect (the scene update's last step).
  virtual void UpdateRunning(const KENGINE::FrameRecord& /*frame*/) {}

  // The calling thread's starter, or null.
  static EffectStarter* GetCurrent();
  // Installs a starter for the calling thread (null removes it); returns the
  // previous one.
  static EffectStarter* SetCurrent(EffectStarter* starter);
};

// Starts an effect through the current starter; nothing for id 0 or without
// a starter.
void StartEffect(uint32_t effectId, const KENGINE::FrameRecord& frame, const KC::CollisionRecord& placement);

// The same for effects that follow a body: a start gives handle 0 for id 0 or
// without a starter; a stop or update of handle 0 does nothing.
uint32_t StartEffectOnBody(uint32_t effectId, const KENGINE::FrameRecord* frame, KC::Body* body,
                           const KCORE::Matrix4* dummy);
void StopEffectOnBody(uint32_t handle);
bool UpdateEffectOnBody(uint32_t handle, KC::Body* body, const KCORE::Matrix4* dummy);
// Runs one frame of the current starter's effects.
void UpdateRunningEffects(const KENGINE::FrameRecord& frame);

}  // namespace KVISUAL
