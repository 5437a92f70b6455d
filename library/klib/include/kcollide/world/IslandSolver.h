#pragma once
// Projected Gauss-Seidel over one island's joint rows, joint breaking and the
// integration of the island's bodies. The workspace is one block sized once
// with the world (for 4,096 bodies and 16,384 rows) and grown only by an
// island larger than that.

#include "kcollide/joint/Joint.h"

#include <xmmintrin.h>

#include <cstdint>
#include <vector>

namespace KENGINE {
struct FrameRecord;
}

namespace KC {

class IslandSolver {
 public:
  static constexpr size_t kReservedBodies = 4096;
  static constexpr size_t kReservedRows = 16384;

  explicit IslandSolver(size_t bodies = kReservedBodies, size_t rows = kReservedRows);

  // Solves and integrates; callbacks of breaking joints get `frame`.
  void Solve(float stepLength, Body** bodies, int32_t bodyCount, Joint** joints, int32_t jointCount,
             const SolverSettings& settings, const KENGINE::FrameRecord& frame);

 private:
  struct alignas(16) BodyState {
    float inverseInertia[3][4];
    Vector3 velocity[2];
    Vector3 acceleration[2];   // external, then plus constraint
    float inverseMass;
  };

  void Reserve(size_t bodies, size_t rows, size_t joints);

  // Constraint accelerations of the sweeps, four lanes each.
  struct alignas(16) Lanes {
    __m128 linear;
    __m128 angular;
  };

  std::vector<BodyState> bodies_;
  std::vector<Lanes> acc_;
  std::vector<float> jacobian_;  // 16 floats per row: body-1 linear, angular, body-2 linear, angular
  std::vector<float> scaled_;    // the same, times the inverse mass and inertia
  std::vector<float> rhs_, mixing_, lambda_, low_, high_;
  std::vector<int32_t> friction_, body1_, body2_;
  std::vector<float> scales_;    // 4 per row
  std::vector<uint32_t> jointRows_;
  bool grownSaid_ = false;
};

}  // namespace KC
