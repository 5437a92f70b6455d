#pragma once
// The AIv1 derby navigation: whom an AI car attacks in a demolition derby
// and where it drives to do so. There is no route, only an arena (a centre
// and a radius; victims are hunted inside it, a ramming run ends when it
// leaves it, and with everybody outside the car waits inside by backing
// off): the car hunts a victim, predicts where to meet it, steers
// around the other cars on the way, switches to a straight ramming run when
// fast and lined up, and backs off to a cruising point once it has lost its
// speed. Plain arithmetic over a picture of the field, so it can be driven
// and tested without the component tree; AIv1NavigationDerby feeds it.

#include <cstdint>
#include <vector>

#include "kcore/math/MathRandom.h"
#include "kcore/math/Vector.h"

namespace KAI {

class AIv1Drive;

// One car of the derby as the navigation sees it on one tick.
struct AIv1DerbyCar {
  int id = -1;
  KCORE::Vector3 position;
  KCORE::Vector3 velocity;
  KCORE::Vector3 forward{0.0f, 0.0f, 1.0f};  // the body's forward axis
  KCORE::Vector3 heading{0.0f, 0.0f, 1.0f};  // direction of travel (forward while slow)
  float speed = 0.0f;                        // m/s
  float health = 1.0f;                       // 1 whole, 0 wrecked
  int32_t raceStatus = 1;                    // 1 in the race, 2 and 3 wrecked
};

struct AIv1DerbySettings {
  KCORE::Vector3 arenaCentre;
  float arenaRadius = 60.0f;
  float favourCentre = 0.5f;      // the profile's "DerbyFavourCenter"
  float exitCruiseSpeed = 15.0f;  // the profile's "DerbyExitCruiseSpeed" (m/s)
};

class AIv1DerbyNav {
 public:
  enum Mode : int32_t { kIdle = 9, kHunt = 10, kRam = 11, kBackOff = 12, kNoVictim = 13 };
  static constexpr int32_t kRetargetMs = 8000;
  static constexpr int32_t kBackOffMaxMs = 5000;
  static constexpr int kNone = -1;

  int32_t mode = kIdle;
  int32_t modeTimeMs = 0;
  int32_t retargetAtMs = 0;
  int victim = kNone;  // the victim's car id
  KCORE::Vector3 target;
  KCORE::Vector3 aimPoint;
  AIv1DerbySettings settings;
  AIv1Drive* drive = nullptr;  // gets the handbrake request of the intercept

  // The field of this tick: the own car and every car of the race (the
  // own car may be among them; it is told apart by its id).
  void SetField(const AIv1DerbyCar& self, const std::vector<AIv1DerbyCar>& cars) {
    self_ = self;
    cars_ = &cars;
  }

  void SetMode(int32_t m, KCORE::RandomMT& random);
  void ResetNavigation();
  void UpdateNavigation(float stepSeconds, KCORE::RandomMT& random);
  const KCORE::Vector3& GetTarget() const { return target; }
  void SetTarget(const KCORE::Vector3& t) { target = t; }

  // Pieces, public for tests.
  int ChooseVictim(float nearDistance, float farDistance) const;
  int RandomVictim(KCORE::RandomMT& random) const;
  int RamCandidate() const;
  void Intercept();
  void SteerAround(const KCORE::Vector3& goal, int skipped);
  const AIv1DerbyCar* FindCar(int id) const;
  // Within the arena's radius less the margin (ground plane).
  bool InArena(const KCORE::Vector3& point, float margin) const;
  // Some other car is still in the race.
  bool AnyoneLeft() const;

 private:
  void EnterHunt(KCORE::RandomMT& random);
  void EnterBackOff();
  void Hunt(KCORE::RandomMT& random);
  void Ram(KCORE::RandomMT& random);
  void BackOff(KCORE::RandomMT& random);

  AIv1DerbyCar self_;
  const std::vector<AIv1DerbyCar>* cars_ = nullptr;
};

}  // namespace KAI
