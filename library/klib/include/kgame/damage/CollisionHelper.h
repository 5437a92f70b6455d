#pragma once
// The wall collision helper: once per physics sub-step it picks the most
// telling side contact against a near-vertical static (or heavy, resting)
// surface and rewrites the car's motion so that a fast car scraping a wall
// bounces off and turns away instead of sticking to it. And the program-wide
// "Settings.CollisionHelpers" block the helpers and the AI share.

#include <cstdint>
#include <string>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"

namespace KGAME {

// The shared tuning block; registered while at least one user holds it.
struct CollisionHelperSettings {
  float rubberActivationSpeed = 5.0f;
  float rubberSpeedMin = 0.0f;
  float rubberSpeedMax = 10.0f;
  float rubberAngularAdjustMin = 1.0f;
  float rubberAngularAdjustMax = 3.0f;
  float rubberBounceSpeedMin = 10.0f;
  float rubberBounceSpeedMax = 30.0f;
  float rubberBounceValue = 1.5f;
  float slowDownMultiplier = 1.0f;
  int grinderTimeLimit = 1500;
  float grinderDotLimit = 0.9f;
  float grinderForcePerKg = 1.5f;

  // Takes a hold on the block; the first hold registers it, reading the values
  // present under "Settings.CollisionHelpers" of the current pool over the
  // defaults. Every hold is given back with Release; the last one unregisters.
  static CollisionHelperSettings* Acquire();
  static void Release();
  // The registered block, or null when nobody holds it.
  static CollisionHelperSettings* Get();
  static int GetUserCount();
};

// The seven tuning values under "<car description>.CollisionHelper".
struct CollisionHelperTuning {
  float activationSpeed = 5.0f;
  KCORE::Vector2 angularAdjust{1.0f, 3.0f};
  float angularCorrection = 0.0f;
  KCORE::Vector2 bounceSpeed{10.0f, 30.0f};
  float bounceValue = 1.5f;
  float slowdownMultiplier = 1.0f;
  KCORE::Vector2 speed{0.0f, 10.0f};

  // Reads the keys present under the table; the others keep their values.
  // A table that would divide by zero ("Speed" bounds not rising, a falling
  // "BounceSpeed") or holds a non-finite value is refused whole: false, the
  // previous values kept, and the error names the key.
  bool Load(const KCORE::PropertyPath& table, std::string* error);
};

// What the helper reads of a contact's other body; null for the static world.
struct CollisionHelperOther {
  bool active = false;       // the body's flag 4
  bool secondFlag4 = false;  // the flag 4 of its second flag word
  float mass = 0.0f;
};

struct CollisionHelperContact {
  KCORE::Vector3 point;   // car space
  KCORE::Vector3 normal;  // car space
  KCORE::Vector3 offset;
  const CollisionHelperOther* other = nullptr;
};

// The car body as the helper reads and writes it.
struct CollisionHelperBody {
  KCORE::Vector3 linearVelocity;
  KCORE::Vector3 angularVelocity;
  KCORE::Matrix4 rotation;  // rows: right, up, forward (world)
  bool boosting = false;
  bool moved = false;  // set when ApplyCorrection rewrote the rotation
};

// The side-contact half of the car's collision helper (the car's own
// CarCollisionHelper keeps the pending pose and the boost flag).
class WallCollisionHelper {
 public:
  WallCollisionHelper();  // holds the shared settings block
  ~WallCollisionHelper();
  WallCollisionHelper(const WallCollisionHelper&) = delete;
  WallCollisionHelper& operator=(const WallCollisionHelper&) = delete;

  void Init() {
    contactsSeen_ = 0;
    correctionPending_ = false;
    heavyContacts_ = true;
  }
  // Once per physics sub-step over the car's contact records (all of them;
  // only those after the last look are examined).
  void Step(const CollisionHelperContact* contacts, uint32_t count, CollisionHelperBody& body);
  // Once per car tick: a pending heading correction becomes the rotation.
  void ApplyCorrection(CollisionHelperBody& body);

  CollisionHelperTuning tuning;
  bool IsCorrectionPending() const { return correctionPending_; }
  uint32_t GetContactsSeen() const { return contactsSeen_; }

 private:
  uint32_t contactsSeen_ = 0;
  bool correctionPending_ = false;
  bool heavyContacts_ = true;
  KCORE::Matrix4 corrected_;
};

}  // namespace KGAME
