/*
 * Keeps one process-wide record of the camera's published target, which ScopedCameraPublished
 * replaces for its lifetime and then restores.
 */
#include "kgame/cameraset/CameraPublished.h"

#include "kcollide/body/Body.h"

namespace KGAME {

CameraPublished& GetCameraPublished() {
  static CameraPublished record;
  return record;
}

KCORE::Matrix4 GetPublishedTargetTransform() {
  const KC::Body* body = GetCameraPublished().body2;
  // With no body, the identity makes car-space keys read as world coordinates.
  return body ? body->GetTransform() : KCORE::Matrix4::Identity();
}

bool HasPublishedTarget() { return GetCameraPublished().body2 != nullptr; }

ScopedCameraPublished::ScopedCameraPublished(const CameraPublished& record) : previous_(GetCameraPublished()) {
  GetCameraPublished() = record;
}

ScopedCameraPublished::~ScopedCameraPublished() { GetCameraPublished() = previous_; }

}  // namespace KGAME
