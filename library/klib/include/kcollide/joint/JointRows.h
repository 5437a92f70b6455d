#pragma once
// How a joint hands its constraint rows to the island solver, and the
// solver's constant settings.

#include <cstdint>

namespace KC {

struct JointRowCount {
  uint32_t rows = 0;
  uint32_t unboundedRows = 0;  // informational; the solver reads only `rows`
};

// A joint's view of its rows in the solver's workspace. Consecutive rows of
// the Jacobian blocks lie kJacobianStride floats apart; the per-row values
// are consecutive.
struct JointRows {
  static constexpr int kJacobianStride = 16;
  float rate = 0.0f;
  float errorReduction = 0.0f;
  float* body1Linear = nullptr;
  float* body1Angular = nullptr;
  float* body2Linear = nullptr;
  float* body2Angular = nullptr;
  float* rightHandSide = nullptr;
  float* mixing = nullptr;
  float* lowBound = nullptr;
  float* highBound = nullptr;
  int32_t* frictionIndex = nullptr;

  float* J1L(int row) const { return body1Linear + row * kJacobianStride; }
  float* J1A(int row) const { return body1Angular + row * kJacobianStride; }
  float* J2L(int row) const { return body2Linear + row * kJacobianStride; }
  float* J2A(int row) const { return body2Angular + row * kJacobianStride; }
  float& Rhs(int row) const { return rightHandSide[row]; }
  float& Mixing(int row) const { return mixing[row]; }
  float& Low(int row) const { return lowBound[row]; }
  float& High(int row) const { return highBound[row]; }
  int32_t& Friction(int row) const { return frictionIndex[row]; }
};

struct SolverSettings {
  int32_t subSteps = 6;
  int32_t iterations = 10;
  float mixing = 1e-5f;
  float errorReduction = 0.1f;
  float contactErrorReduction = 0.1f;
  float fixedErrorReduction = 0.35f;
  float fixedMixing = 0.0f;
  float jointErrorReduction = 0.35f;
  float hingeAxisErrorReduction = 0.2f;
  float universalTwistErrorReduction = 0.2f;
};

// The one settings record; nothing changes it.
extern const SolverSettings kSolverSettings;

constexpr float kFloatMax = 3.4028235e38f;
constexpr float kPi = 3.1415927f;

}  // namespace KC
