#pragma once
// Physics blasts: an explosion front that grows from a centre and pushes
// every body it has reached, frame after frame, until it has passed the last
// body that was in reach when it started. Car bodies are pushed through
// their force accumulator, other bodies through their velocity; breakable
// objects that take enough push break. Listeners hear of every hit.
//
// Bodies are not held by reference: every frame the blast asks the world
// which bodies are still in it around the centre, and an entry whose body is
// not among them is passed over, so a body removed (and freed) meanwhile is
// never touched.

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"

namespace KENGINE {
struct FrameRecord;
}
namespace KC {
class Body;
class World;
}  // namespace KC

namespace KVISUAL {

// What starts a blast (the blast action's settings at the moment it runs).
struct BlastSettings {
  float radius = 10.0f;
  float speed = 50.0f;
  float force = 1.0f;
  int32_t exclude = 0;  // 8: car bodies, 2: bodies of dynamic objects
  bool isLethal = false;
  float damageLevel = 0.0f;
  float minForceWeight = 0.0f;
  float decomposeMultiplier = 1.0f;
  float maxVelocity = 50.0f;
  float carForceMultiplier = 1.0f;
  float angularVelMultiplier = 1.0f;
  float randomDirectionMultiplier = 0.0f;
  float upwardsForceMultiplier = 1.0f;
};

struct PhysicsBlast {
  struct Entry {
    float distanceSquared;
    KC::Body* body;  // compared only; see the file comment
    float push;
  };
  KCORE::Vector3 centre;
  BlastSettings settings;
  float front = 0.0f;
  int32_t reached = 0;
  std::vector<Entry> entries;  // nearest first, at most kMaxBlastBodies
};

class BlastSystem {
 public:
  static constexpr int kMaxBlasts = 4;
  static constexpr int kMaxBlastBodies = 1024;
  using HitFunction = void (*)(void* object, const PhysicsBlast& blast, float distance, KC::Body* body);

  // Adds a blast in the world (the current one when null); false when four
  // run already (the new one is dropped).
  bool Add(const KCORE::Vector3& centre, const BlastSettings& settings, KC::World* world = nullptr);
  void Update(const KENGINE::FrameRecord& frame, KC::World* world = nullptr);
  void Clear() { blasts_.clear(); }
  const std::vector<PhysicsBlast>& GetBlasts() const { return blasts_; }

  void AddListener(void* object, HitFunction function);
  // Clears the entry; the list drops it after the invocation.
  void RemoveListener(void* object, HitFunction function);

  // The kind bits of a body for "Exclude": 8 for a car body, 2 for a body
  // of a dynamic object.
  static int32_t BodyKind(const KC::Body& body);

 private:
  struct Listener {
    void* object;
    HitFunction function;
  };
  void Invoke(const PhysicsBlast& blast, float distance, KC::Body* body);
  bool PushBody(PhysicsBlast& blast, const PhysicsBlast::Entry& entry, float weight, float dt, KC::World& world,
                const KENGINE::FrameRecord& frame);

  std::vector<PhysicsBlast> blasts_;
  std::vector<Listener> listeners_;
  bool invoking_ = false;
};

}  // namespace KVISUAL
