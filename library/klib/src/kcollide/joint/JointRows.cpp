/*
 * Defines the shared default settings that JointLimitMotor::Reset reads.
 */
#include "kcollide/joint/JointRows.h"

namespace KC {

const SolverSettings kSolverSettings{};

}  // namespace KC
