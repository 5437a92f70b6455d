/*
 * Holds the table of deformation job types and the functions those jobs run. Each function reads
 * its payload from the job record, binds the body's exported segments to a local processing object
 * and calls the kernels in a fixed order. The results go through the bound segments and the
 * pointers in the payload, so these must stay valid until the job has ended.
 */
#include "kgame/deform/DeformJobs.h"

#include "kgame/deform/DeformPayloads.h"

namespace KGAME {

// DeformRunner registers entry k as the template for job kind k, so the order here must follow
// DeformJobKind.
const DeformJobTypeInfo kDeformJobTypes[kDeformJobKinds] = {
    {{&DeformSimulateJob, "Deform_Simulate"}, 0x01000905},
    {{&DeformResetJob, "Deform_Reset"}, 0x00000803},
    {{&DeformWreckJob, "Deform_Wreck"}, 0x00000600},
    {{&DeformCollisionJob, "Deform_CRCar"}, 0x01000005},
    {{&DeformCollisionJob, "Deform_CRDynamic"}, 0x01000005},
    {{&DeformStaticCollisionJob, "Deform_CRStatic"}, 0x01000006},
    {{&DeformUpdateTransformsJob, "Deform_UpdateTransformMatrices"}, 0x00000005},
    {{&DeformUpdateRemapJob, "Deform_UpdateRemap"}, 0x00000005},
};

void DeformSimulateJob(void*, KCORE::JobHeader* job) {
  SimulatePayload& p = PayloadOf<SimulatePayload>(job);
  KC::SoftBodyDeformable_JobProcessing processing;
  processing.BindSimulation(*p.segments, p.wakeList);
  const Vector4 dt(p.step.x, p.step.x, p.step.x, p.step.x);
  processing.ClampCollisionNodes();
  // Each substep gets the full step.x, not a share of it: three substeps advance by three times
  // that value.
  for (int32_t i = 0; i < p.settings->subSteps; ++i) processing.Step(dt);
  processing.ClampCollisionNodes();
  processing.AdoptShape();
  KC::UpdateTransformMatrices(processing.view, p.matrices, p.step);
  processing.CopyTimeStep(p.timeStepDestination);
}

void DeformResetJob(void*, KCORE::JobHeader* job) {
  ResetPayload& p = PayloadOf<ResetPayload>(job);
  KC::SoftBodyDeformable_JobProcessing processing;
  processing.BindReset(*p.segments);
  processing.ResetToRest();
  // Body-wide stiffness goes in first and the regions override it afterwards; in the other order
  // the group values would be lost.
  processing.SetStiffnesses(p.settings->distanceStiffness, p.settings->altitudeStiffness, 0.0f);
  KC::ApplyStiffnessRegions(processing.view, p.regions, p.regionCount);
  processing.RebuildRestState();
  KC::ResetMatrices(processing.view, p.matrices);
}

void DeformWreckJob(void*, KCORE::JobHeader* job) {
  WreckPayload& p = PayloadOf<WreckPayload>(job);
  KC::SoftBodyDeformable_JobProcessing processing;
  processing.BindConstraints(*p.segments);
  // These fixed values replace both the body's tuning and its groups' until a reset or a settings
  // reload.
  processing.SetStiffnesses(0.05f, 0.05f, 0.15f);
}

void DeformCollisionJob(void*, KCORE::JobHeader* job) {
  CollisionPayload& p = PayloadOf<CollisionPayload>(job);
  KC::SoftBodyDeformable_JobProcessing processing;
  processing.BindCollision(*p.segments, p.output);
  KC::ApplyImpact(processing, *p.settings, p.wrecked, p.step, p.direction, p.point);
  processing.FinishCollisionPlanes();
}

void DeformStaticCollisionJob(void*, KCORE::JobHeader* job) {
  StaticCollisionPayload& p = PayloadOf<StaticCollisionPayload>(job);
  KC::SoftBodyDeformable_JobProcessing processing;
  processing.BindCollision(*p.segments, p.output);
  if (p.scene) KC::StaticCollision(processing, *p.scene);
  // Runs even without a scene, because the runner takes the plane batch after the job in either
  // case.
  processing.FinishCollisionPlanes();
}

void DeformUpdateTransformsJob(void*, KCORE::JobHeader* job) {
  TransformPayload& p = PayloadOf<TransformPayload>(job);
  KC::SoftBodyDeformable_JobProcessing processing;
  processing.BindNodesAndAltitudes(*p.segments);
  KC::UpdateTransformMatrices(processing.view, p.matrices, p.step);
}

void DeformUpdateRemapJob(void*, KCORE::JobHeader* job) {
  RemapPayload& p = PayloadOf<RemapPayload>(job);
  KC::UpdatePanelMatrices(p.matrices);
}

}  // namespace KGAME
