#pragma once
// The car's client-side damage of each frame: the contacts its body gathered
// become dents (deformation commands), hits on the panels and broken windows;
// the damage tracker keeps who hurt whom in the tick; the health's damage
// turns into the visual damage scale.

#include <cstdint>
#include <vector>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"

namespace KGAME {

// One contact of the car's body.
struct VisualContact {
  KCORE::Vector3 point;   // car space
  KCORE::Vector3 normal;  // car space
  float impulse = 0.0f;
  bool hasOther = false;     // false: the static world
  uint32_t otherFlags = 0;   // the other body's first collision word
};

// Scales under "Settings.Deform.", by category: car, dynamic, environment, traffic.
struct VisualDamageScales {
  float body[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float panel[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float panels = 1.0f;
  void Load();  // the values present in the current pool over these
};

struct VisualHit {
  KCORE::Vector3 point, normal;
  float strength = 0.0f;
};

// A command for the deformation manager (kinds 2 to 5 collisions, 7 shake,
// 9 remap); the manager runs the batch on its runner at a fixed tick.
struct DeformCommand {
  int kind = 0;
  KCORE::Vector3 direction, position;
  float strength = 0.0f;
  float shake = 0.0f;
};

// What the car's frame hands in.
struct VisualFrameInput {
  bool boostRequested = false;   // the boost the client expects: keep the contacts
  bool boostProtects = false;    // profile's BoostProtectsFromVisualDamage and boosting
  bool wantsRemap = false;       // a released panel waits for its remap
  float peakSpeed = 0.0f;
  float damageThreshold = 0.0f;  // of the deformable body
  float inverseMass = 0.0f;
  float deformLimit = 0.1f;
  float timeRatio = 1.0f;        // the frame's second time value over its first
  float visualScale = 1.0f;      // the car's visual damage scale (health to dents)
};

struct VisualFrameOutput {
  std::vector<DeformCommand> commands;
  VisualHit hits[64];
  int hitCount = 0;
  bool hitPanels = false;  // the panels take the hits this frame
};

class CarVisualDamage {
 public:
  static constexpr int kMaxFrameContacts = 192;
  static constexpr int kMaxHits = 64;

  // The tick's contacts join the frame's list while it holds fewer than 192.
  void MergeContacts(const VisualContact* contacts, int count);
  void EndFrame(const VisualFrameInput& in, const VisualDamageScales& scales, VisualFrameOutput& out);
  int GetFrameContactCount() const { return static_cast<int>(frame_.size()); }
  int GetShakeCountdown() const { return shake_; }
  float GetDamageLevel() const { return level_; }

 private:
  std::vector<VisualContact> frame_;
  int shake_ = 0;
  float level_ = 0.0f;
};

// One of the car's four windows.
struct CarWindow {
  KCORE::Vector3 anchors[2];
  KCORE::Vector3 moving[2];  // carried by the dented body
  KCORE::Vector3 direction;
  int stage = 0;  // 0 intact, 1 cracked, 2 shattered
  bool changed = false;
  bool hasMaterial = true;
  int texture = 0;  // 0 intact, 1 damaged textures, 2 the empty texture
};

struct WindowEvent {
  KCORE::Vector3 position, direction;
  int kind = 0;  // 1 cracked, 2 shattered
};

// Cracks at more than 0.06 from an anchor, shatters at more than 0.1.
void UpdateWindows(CarWindow* windows, int count, std::vector<WindowEvent>& events);
void RepairWindows(CarWindow* windows, int count);

// Who hurt whom in the current tick, per car index 0..23.
class DamageRecordTable {
 public:
  static constexpr int kMaxOpponents = 24;
  struct Contact {
    int otherIndex = -1;  // -1 for anything but a car
    float impulse = 0.0f;
    float split = 1.0f;   // the record's damage split, 0..2
    float otherInverseMass = 0.0f;
  };
  struct Record {
    float received = 0.0f;
    float dealt = 0.0f;
    int timeMs = -999999;
  };

  void BeginFrame() {
    consumed_ = 0;
    frameSums_[0] = frameSums_[1] = 0.0f;
  }
  // A car index outside 0..23 (the race allows more cars than the table) is
  // not recorded: it never writes beyond the table.
  void Update(const Contact* contacts, int count, float ownInverseMass, int timeMs);
  void AddDamage(int carIndex, int other, float first, float second);

  const Record& Get(int i) const { return records_[i]; }
  float GetTotalReceived() const { return totalReceived_; }
  float GetTotalDealt() const { return totalDealt_; }
  int GetWorstOpponent() const { return worst_; }
  int GetIgnoredContacts() const { return ignored_; }

 private:
  Record records_[kMaxOpponents];
  float frameSums_[2] = {0.0f, 0.0f};
  float totalReceived_ = 0.0f, totalDealt_ = 0.0f;
  int worst_ = -1;
  int consumed_ = 0;
  int ignored_ = 0;
};

// The car's visual damage scale from its health damage: the curve's value,
// or 1.0 without a curve of its own.
inline float VisualDamageScaleFor(const KCORE::HermiteCurve* curve, float damage) {
  return curve ? curve->Evaluate(damage) : 1.0f;
}

}  // namespace KGAME
