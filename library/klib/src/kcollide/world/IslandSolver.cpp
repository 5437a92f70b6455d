/*
 * Solves one island of bodies and joints as a set of velocity constraints, by projected
 * Gauss-Seidel. Solve numbers the bodies through visitMark, lets the joints write their rows into
 * shared arrays, turns these into a scaled Jacobian and right-hand sides, and sweeps for one
 * multiplier per row. The multipliers become accelerations, which may break joints and are then
 * integrated into the bodies. The work arrays are kept between calls, so one solver can work on
 * only one island at a time, and visitMark holds body indices when Solve returns.
 */
#include "kcollide/world/IslandSolver.h"

#include "kcollide/math/KcMath.h"
#include "kcore/debug/Debug.h"

#include <immintrin.h>

#include <cmath>

namespace KC {

namespace {

Vector3 Load(const float* p) { return Vector3(p[0], p[1], p[2]); }
void StoreTo(float* p, const Vector3& v) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}
Vector3 MulRows(const float m[3][4], const Vector3& v) {
  return Vector3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                 m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}
// Turns NaN and infinity into zero, so that a solve that blew up costs the body a velocity
// component and does not spread into its position and later steps.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }
Vector3 Finite(const Vector3& v) { return Vector3(Finite(v.x), Finite(v.y), Finite(v.z)); }

}  // namespace

// The row count stands in for the joint count too. Joints that fill no rows can outnumber it,
// which is why Solve checks the joints separately.
IslandSolver::IslandSolver(size_t bodies, size_t rows) { Reserve(bodies, rows, rows); }

// Bodies, joints and rows grow apart from one another, and nothing shrinks. The size of rhs_
// speaks for all the row arrays, so they must be resized together. A row takes 16 floats of
// Jacobian, four blocks of four, and one scale for each block.
void IslandSolver::Reserve(size_t bodies, size_t rows, size_t joints) {
  if (bodies > bodies_.size()) {
    bodies_.resize(bodies);
    acc_.resize(bodies);
  }
  if (joints > jointRows_.size()) jointRows_.resize(joints);
  if (rows > rhs_.size()) {
    jacobian_.resize(rows * 16);
    scaled_.resize(rows * 16);
    scales_.resize(rows * 4);
    for (auto* v : {&rhs_, &mixing_, &lambda_, &low_, &high_}) v->resize(rows);
    for (auto* v : {&friction_, &body1_, &body2_}) v->resize(rows);
  }
}

void IslandSolver::Solve(float stepLength, Body** bodies, int32_t bodyCount, Joint** joints, int32_t jointCount,
                         const SolverSettings& settings, const KENGINE::FrameRecord& frame) {
  // 1. Sizing.
  for (int32_t i = 0; i < bodyCount; ++i) bodies[i]->visitMark = static_cast<uint32_t>(i);
  // Rows are counted before any is filled, because the joints write through pointers into the row
  // arrays and a resize in between would leave those pointers dangling.
  uint32_t m = 0;
  for (int32_t j = 0; j < jointCount; ++j) {
    JointRowCount count;
    joints[j]->GetRowCount(count);
    m += count.rows;
  }
  const size_t needBodies = static_cast<size_t>(bodyCount), needJoints = static_cast<size_t>(jointCount);
  if (needBodies > bodies_.size() || m > rhs_.size() || needJoints > jointRows_.size()) {
    // Grown rather than cut: an island is never solved in part.
    if (!grownSaid_) {
      KCORE::DebugOut("Physics: an island of %d bodies and %u rows outgrew the solver's workspace; it grows\n",
                      bodyCount, m);
      grownSaid_ = true;
    }
    Reserve(needBodies, m, needJoints);
  }

  // 2. Bodies.
  for (int32_t i = 0; i < bodyCount; ++i) {
    Body& b = *bodies[i];
    BodyState& s = bodies_[static_cast<size_t>(i)];
    b.constraintForceSum = 0.0f;
    s.velocity[0] = b.motion.linearVelocity;
    s.velocity[1] = b.motion.angularVelocity;
    s.inverseMass = b.motion.inverseMass;
    // The stored inertia is for unit mass, so its inverse is multiplied by the inverse mass before
    // it is turned into world axes.
    CongruentDiagonal(b.motion.rotation, b.motion.inverseInertia * b.motion.inverseMass, s.inverseInertia);
  }
  // External accelerations. They are taken after the rows are filled: a motor
  // resting on a stop adds its torque to the bodies while its row is filled.
  auto external = [&] {
    for (int32_t i = 0; i < bodyCount; ++i) {
      const Body& b = *bodies[i];
      BodyState& s = bodies_[static_cast<size_t>(i)];
      float inertia[3][4];
      CongruentDiagonal(b.motion.rotation, b.unitInertia * b.mass, inertia);
      const Vector3 w = s.velocity[1];
      s.acceleration[0] = b.motion.force * s.inverseMass;
      // Euler's equation: the cross product is the gyroscopic term, which makes a body with
      // unequal inertias wobble as it spins even without torque.
      s.acceleration[1] = MulRows(s.inverseInertia, b.motion.torque - w.Cross(MulRows(inertia, w)));
    }
  };
  // With no rows there is no motor to wait for, and the integration below reads the accelerations
  // in either case.
  if (m == 0) external();

  if (m > 0) {
    const float rate = Recip(stepLength);
    // 4. Row defaults.
    std::fill(jacobian_.begin(), jacobian_.begin() + m * 16, 0.0f);
    // The defaults describe a two-sided row without friction, so a joint need write only what
    // differs. The multipliers start from zero in each solve.
    for (uint32_t r = 0; r < m; ++r) {
      rhs_[r] = 0.0f;
      lambda_[r] = 0.0f;
      mixing_[r] = settings.mixing;
      low_[r] = -kFloatMax;
      high_[r] = kFloatMax;
      friction_[r] = -1;
    }
    // 5. Rows.
    uint32_t first = 0;
    for (int32_t j = 0; j < jointCount; ++j) {
      Joint& joint = *joints[j];
      JointRows rows;
      rows.rate = rate;
      rows.errorReduction = settings.errorReduction;
      // A row that starts at index 5 begins at float 80, and its body-2 linear block at float 88.
      // The fourth lane of each block keeps the zero from the fill above.
      float* jac = jacobian_.data() + first * 16;
      rows.body1Linear = jac;
      rows.body1Angular = jac + 4;
      rows.body2Linear = jac + 8;
      rows.body2Angular = jac + 12;
      rows.rightHandSide = rhs_.data() + first;
      rows.mixing = mixing_.data() + first;
      rows.lowBound = low_.data() + first;
      rows.highBound = high_.data() + first;
      rows.frictionIndex = friction_.data() + first;
      JointRowCount count;
      joint.GetRowCount(count);
      if (first + count.rows > m) count.rows = m - first;  // a joint may not grow its count between calls
      if (count.rows > 0) joint.FillRows(rows, settings);
      jointRows_[static_cast<size_t>(j)] = count.rows;
      // visitMark is the body's index in this call's array, so both bodies of a joint must be in
      // that array. A joint without a second body gets -1, and the later steps then leave out the
      // body-2 half.
      const int32_t i1 = static_cast<int32_t>(joint.Body1()->visitMark);
      const int32_t i2 = joint.Body2() ? static_cast<int32_t>(joint.Body2()->visitMark) : -1;
      for (uint32_t r = first; r < first + count.rows; ++r) {
        body1_[r] = i1;
        body2_[r] = i2;
        // Scales in block order: body-1 linear, body-1 angular, body-2 linear, body-2 angular.
        scales_[r * 4 + 0] = joint.scale[0];
        // The joint keeps its scales as linear 1, linear 2, angular 1, angular 2, so the middle
        // two change places here.
        scales_[r * 4 + 1] = joint.scale[2];
        scales_[r * 4 + 2] = joint.scale[1];
        scales_[r * 4 + 3] = joint.scale[3];
        // A joint counts friction rows from its own first row. With index 0 in a joint that starts
        // at row 12, the entry becomes 12. The -1 of a row without friction stays.
        if (friction_[r] >= 0) friction_[r] += static_cast<int32_t>(first);
      }
      first += count.rows;
    }
    // Should a joint have given fewer rows than it first counted, the unused tail is dropped here.
    m = first;
    external();

    // 6, 7. Scaled Jacobian and right-hand sides.
    for (uint32_t r = 0; r < m; ++r) {
      const float* J = jacobian_.data() + r * 16;
      float* B = scaled_.data() + r * 16;
      const float* sc = scales_.data() + r * 4;
      const BodyState& s1 = bodies_[static_cast<size_t>(body1_[r])];
      B[3] = B[7] = B[11] = B[15] = 0.0f;
      // B is the inverse mass matrix times the row, block by block, with the joint's scale. A
      // multiplier times B is therefore the acceleration that the row gives each body.
      StoreTo(B, Load(J) * (s1.inverseMass * sc[0]));
      StoreTo(B + 4, MulRows(s1.inverseInertia, Load(J + 4)) * sc[1]);
      // What is left is the acceleration the constraint still has to supply. With a rate of 60, a
      // target speed of 0, a row along x, and a body moving at 2 with an acceleration of -10 on
      // that axis, c is 0 - (120 - 10) = -110.
      float c = rhs_[r] * rate - Load(J).Dot(s1.velocity[0] * rate + s1.acceleration[0]) -
                Load(J + 4).Dot(s1.velocity[1] * rate + s1.acceleration[1]);
      if (body2_[r] >= 0) {
        const BodyState& s2 = bodies_[static_cast<size_t>(body2_[r])];
        StoreTo(B + 8, Load(J + 8) * (s2.inverseMass * sc[2]));
        StoreTo(B + 12, MulRows(s2.inverseInertia, Load(J + 12)) * sc[3]);
        c = c - Load(J + 8).Dot(s2.velocity[0] * rate + s2.acceleration[0]) -
            Load(J + 12).Dot(s2.velocity[1] * rate + s2.acceleration[1]);
      } else {
        // Zeroed because the array still holds an earlier solve's values, and the joint results
        // below sum all four blocks even without a second body.
        StoreTo(B + 8, Vector3());
        StoreTo(B + 12, Vector3());
      }
      rhs_[r] = c;
    }

    // 8. Projected Gauss-Seidel.
    for (uint32_t r = 0; r < m; ++r) {
      float* J = jacobian_.data() + r * 16;
      const float* B = scaled_.data() + r * 16;
      float sum = Load(J).Dot(Load(B)) + Load(J + 4).Dot(Load(B + 4));
      if (body2_[r] >= 0) sum += Load(J + 8).Dot(Load(B + 8)) + Load(J + 12).Dot(Load(B + 12));
      // Dividing the row and its right-hand side by the diagonal once spares the sweeps a division
      // per row. A diagonal sum of 0.5 gives a factor of 2. B is left undivided, since it turns
      // multipliers into accelerations.
      const float d = Recip(sum + mixing_[r]);
      rhs_[r] *= d;
      for (int k = 0; k < 16; ++k) J[k] *= d;
    }
    // The sweeps run on four lanes (the fourth is always 0); products are
    // summed lane by lane, then lanes 0 + 1 + 2 in that order, the same on
    // every processor.
    for (uint32_t i = 0; i < static_cast<uint32_t>(bodyCount); ++i) {
      // Through the sweeps, acc_ equals the sum of B times lambda over the body's rows. Both start
      // at zero, and each change to a multiplier must go into both.
      acc_[i].linear = _mm_setzero_ps();
      acc_[i].angular = _mm_setzero_ps();
    }
    for (int it = 0; it < settings.iterations; ++it) {
      // Each row sees at once what the rows before it changed, so the order of joints and rows
      // affects the result.
      for (uint32_t r = 0; r < m; ++r) {
        float lo = low_[r], hi = high_[r];
        if (friction_[r] >= 0) {
          // For a friction row the high bound is a coefficient, and the limit follows the present
          // multiplier of the row it points to: 8 with a coefficient of 0.5 allows -4 to 4. If
          // that row comes earlier, its value is from this same sweep.
          hi = std::fabs(lambda_[static_cast<size_t>(friction_[r])] * high_[r]);
          lo = -hi;
        }
        const float* J = jacobian_.data() + r * 16;
        const float* B = scaled_.data() + r * 16;
        Lanes& a1 = acc_[static_cast<size_t>(body1_[r])];
        Lanes* a2 = body2_[r] >= 0 ? &acc_[static_cast<size_t>(body2_[r])] : nullptr;
        __m128 p = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(J), a1.linear), _mm_mul_ps(_mm_loadu_ps(J + 4), a1.angular));
        if (a2) {
          p = _mm_add_ps(p, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(J + 8), a2->linear),
                                       _mm_mul_ps(_mm_loadu_ps(J + 12), a2->angular)));
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, p);
        float v = lambda_[r] + rhs_[r] - ((lanes[0] + lanes[1]) + lanes[2]);
        // The total is clamped, not the change. With a multiplier of 3, a change of -5 and a low
        // bound of 0, the new total is 0 and the change applied is -3, so a later row can take
        // back what an earlier sweep gave.
        v = v < lo ? lo : (v > hi ? hi : v);
        const __m128 delta = _mm_set1_ps(v - lambda_[r]);
        lambda_[r] = v;
        a1.linear = _mm_add_ps(a1.linear, _mm_mul_ps(_mm_loadu_ps(B), delta));
        a1.angular = _mm_add_ps(a1.angular, _mm_mul_ps(_mm_loadu_ps(B + 4), delta));
        if (a2) {
          a2->linear = _mm_add_ps(a2->linear, _mm_mul_ps(_mm_loadu_ps(B + 8), delta));
          a2->angular = _mm_add_ps(a2->angular, _mm_mul_ps(_mm_loadu_ps(B + 12), delta));
        }
      }
    }

    // 9. Joint results and breaking.
    uint32_t row = 0;
    for (int32_t j = 0; j < jointCount; ++j) {
      Joint& joint = *joints[j];
      const uint32_t n = jointRows_[static_cast<size_t>(j)];
      if (n == 0) continue;
      Vector3 f1, t1, f2, t2;
      for (uint32_t r = row; r < row + n; ++r) {
        const float* B = scaled_.data() + r * 16;
        // These sums are accelerations, since B already contains the inverse mass and inertia.
        f1 = f1 + Load(B) * lambda_[r];
        t1 = t1 + Load(B + 4) * lambda_[r];
        f2 = f2 + Load(B + 8) * lambda_[r];
        t2 = t2 + Load(B + 12) * lambda_[r];
      }
      row += n;
      Body* b1 = joint.Body1();
      Body* b2 = joint.Body2();
      const float sub = static_cast<float>(settings.subSteps);
      // Sub-stepped bodies feel the constraint accelerations sub-step times as strongly.
      auto apply = [&](Body* b, Vector3& f, Vector3& t) {
        if (b->behaviourFlags & kBehaviourSubSteps) {
          // Such a body is integrated over one sub-step only. With four sub-steps, four times the
          // acceleration over a quarter of the time gives the same change of velocity.
          f = f * sub;
          t = t * sub;
        }
        // The index in visitMark is still needed here, so nothing may overwrite it between the
        // numbering at the top and this loop.
        BodyState& s = bodies_[b->visitMark];
        s.acceleration[0] = s.acceleration[0] + f;
        s.acceleration[1] = s.acceleration[1] + t;
        b->constraintForceSum += f.Length();
      };
      apply(b1, f1, t1);
      if (b2) apply(b2, f2, t2);
      JointBreakRecord* br = joint.breakRecord;
      if (!br) continue;
      bool breaks = false;
      if (br->flags & kBreakOnForce) {
        const float limit = br->breakForce * br->breakForce;
        breaks = b1->mass * f1.LengthSquared() > limit || (b2 && b2->mass * f2.LengthSquared() > limit);
      }
      if (!breaks && (br->flags & kBreakOnTorque)) {
        const float limit = br->breakTorque * br->breakTorque;
        auto bodyTorque = [](const Body& b, const Vector3& t) {
          // The inertia is diagonal only in the body's own axes, so the angular acceleration is
          // turned into them before it is multiplied back into a torque.
          const Matrix4 m4 = b.GetTransform();
          const Vector3 local = InverseRotateVector(m4, t);
          const Vector3 inertia = b.unitInertia * b.mass;
          return Vector3(local.x * inertia.x, local.y * inertia.y, local.z * inertia.z);
        };
        breaks = bodyTorque(*b1, t1).LengthSquared() > limit || (b2 && bodyTorque(*b2, t2).LengthSquared() > limit);
      }
      if (!breaks) continue;
      // Called before the flags change, so the callback finds the joint still enabled and
      // attached. It must not free the joint or the record, as both are used afterwards.
      if (br->callback) br->callback(frame, &joint, br->owner);
      joint.flags &= ~kJointEnabled;
      br->flags |= kBreakBroken;
      if (br->flags & kBreakDetach) joint.Detach();
      if (br->flags & kBreakStaticWorld) {
        b1->behaviourFlags |= kBehaviourStaticWorld;
        if (b2) b2->behaviourFlags |= kBehaviourStaticWorld;
      }
    }
  }

  // 10. Integration.
  for (int32_t i = 0; i < bodyCount; ++i) {
    Body& b = *bodies[i];
    // Such a body takes part in the solve, but its velocity and position are not advanced here.
    if (b.behaviourFlags & kBehaviourNoIsland) continue;
    const BodyState& s = bodies_[static_cast<size_t>(i)];
    // With a step of 1/60 and four sub-steps, h is 1/240.
    const float h = (b.behaviourFlags & kBehaviourSubSteps) ? stepLength / static_cast<float>(settings.subSteps)
                                                           : stepLength;
    const Vector3 v = Finite(b.motion.linearVelocity + s.acceleration[0] * h);
    const Vector3 w = Finite(b.motion.angularVelocity + s.acceleration[1] * h);
    IntegrateBodyState(b.motion, v, w, h);
  }
}

}  // namespace KC
