#pragma once
// The event camera (a trigger's camera looking at the trigger's target,
// standing at a given spot or following the local car from behind) and the
// wreck camera (a free spot 7 to 15 units from the local car's wreck, else
// a drift away from where the previous camera stood).

#include <cstdint>
#include <memory>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/eventcam/SpecialEventCameraTracker.h"

namespace KGAME {

class EventCameraTracker : public SpecialEventCameraTracker {
 public:
  static constexpr float kFollowDistance = 6.0f;
  static constexpr float kPositionBlend = 0.06f;
  static constexpr float kLookAtBlend = 0.3f;

  EventCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner);
  EventCameraTracker(const EventCameraTracker& other) = default;

  std::unique_ptr<AnimatedCameraTracker> Clone() const override;
  const char* GetTypeName() const override { return "EventCameraTracker"; }
  void Direct(const CameraFrameContext& context, KCORE::Camera* camera) override;
  void OnBegin() override {}

  // The trigger's framing, right after Begin. The vectors are copied (null:
  // zero); positionObject, when set, replaces cameraPosition every frame.
  void Configure(bool fixedPosition, bool warpOffset, const KCORE::Vector3* cameraPosition,
                 const KCORE::Vector3* offset, float tiltDegrees, float fovDegrees,
                 const KC::Body* positionObject);

  bool fixedPosition = false;
  bool warpOffset = false;
  KCORE::Vector3 cameraPosition;
  // x sideways, y up, z along the horizontal look direction.
  KCORE::Vector3 offset;
  float tiltDegrees = 0.0f;
  // 0 or less: framed automatically.
  float fovDegrees = 0.0f;
  const KC::Body* positionObject = nullptr;
};

class WreckCameraTracker : public SpecialEventCameraTracker {
 public:
  static constexpr int kSpotTries = 120;
  static constexpr float kSettleMax = 12.0f;

  WreckCameraTracker(AnimatedCamera* ownerCamera, KENGINE::GameClientServerBase* owner);
  WreckCameraTracker(const WreckCameraTracker& other) = default;

  std::unique_ptr<AnimatedCameraTracker> Clone() const override;
  const char* GetTypeName() const override { return "WreckCameraTracker"; }
  void Direct(const CameraFrameContext& context, KCORE::Camera* camera) override;
  // Searches a free spot around the wreck (only with "SpecialEventUpdate").
  void OnBegin() override;

  KCORE::Vector3 orbitPoint;
  KCORE::Vector3 kickStart, kickEnd;
  KCORE::Vector3 lookVelocity;
  KCORE::Matrix4 startWreckMatrix;
  // The drifting camera lost sight of the wreck: it stays put.
  bool blocked = false;
  bool foundSpot = false;
  int orbitSign = 1;
  // Grows to 12 once the wreck has slowed down; narrows the framing.
  float settle = 0.0f;
};

}  // namespace KGAME
