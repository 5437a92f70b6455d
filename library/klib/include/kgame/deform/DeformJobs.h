#pragma once
// The eight deformation job types: entry functions run by the "DeformQueue"
// consumer on a job record whose payload a deformable body prepared.

#include "kcore/thread/JobQueue.h"

namespace KGAME {

enum DeformJobKind : int {
  kJobSimulate,
  kJobReset,
  kJobWreck,
  kJobCollideCar,
  kJobCollideDynamic,
  kJobCollideStatic,
  kJobUpdateTransforms,
  kJobUpdateRemap,
  kDeformJobKinds
};

struct DeformJobTypeInfo {
  KCORE::JobType type;
  uint32_t typeWord;
};
// In registration order.
extern const DeformJobTypeInfo kDeformJobTypes[kDeformJobKinds];

void DeformSimulateJob(void* context, KCORE::JobHeader* job);
void DeformResetJob(void* context, KCORE::JobHeader* job);
void DeformWreckJob(void* context, KCORE::JobHeader* job);
void DeformCollisionJob(void* context, KCORE::JobHeader* job);
void DeformStaticCollisionJob(void* context, KCORE::JobHeader* job);
void DeformUpdateTransformsJob(void* context, KCORE::JobHeader* job);
void DeformUpdateRemapJob(void* context, KCORE::JobHeader* job);

}  // namespace KGAME
