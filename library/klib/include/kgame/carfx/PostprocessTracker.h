#pragma once
// "<player>.PostprocessTracker": the screen look that follows the player's
// boost. While the boost ignition is on the look blends towards the
// "RageIgnition" set (vignette, desaturation, contrast, exposure, bloom) and
// back towards "Normal" when it ends or after the ignition's timeout.
//
// The blend advances at a rate per second: "TransitionSpeed" s gives the rate
// 60 x s^60, the progress the look made per second at 60 frames a second,
// so every frame rate blends alike.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

struct PostprocessLook {
  float transitionSpeed = 0.92f;
  KCORE::Vector3 vignetteColour{0.06f, 0.07f, 0.1f};
  float vignetteIntensity = 18.0f;
  float desaturation = 0.0f;
  float contrast = 0.0f;
  float exposureLuminance = 0.0f;  // 0 or less: the level's own
  float bloomTolerance = 0.0f;     // 0 or less: the level's own
  float timeout = 0.0f;            // seconds

  static PostprocessLook Normal();
  static PostprocessLook RageIgnition();
  // Reads the keys present under the set's table over the values held.
  void Read(const KCORE::PropertyPath& table);
};

class PostprocessBlend {
 public:
  // The per-second rate of a transition speed.
  static float RatePerSecond(float transitionSpeed);

  void SetLooks(const PostprocessLook& normal, const PostprocessLook& ignition) {
    normal_ = normal;
    ignition_ = ignition;
  }
  void SetEnvironment(float luminance, float bloomTolerance) {
    environmentLuminance_ = luminance;
    environmentBloom_ = bloomTolerance;
  }
  void OnBoostChanged(bool on);
  void Step(float dt, bool immediate);

  const PostprocessLook& GetApplied() const { return applied_; }
  bool IsIgnition() const { return ignition_on_; }
  float GetProgress() const { return progress_; }
  float GetStateTime() const { return stateTime_; }

 private:
  PostprocessLook normal_ = PostprocessLook::Normal();
  PostprocessLook ignition_ = PostprocessLook::RageIgnition();
  PostprocessLook applied_ = PostprocessLook::Normal();
  bool ignition_on_ = false;
  float environmentLuminance_ = 0.0f;
  float environmentBloom_ = 0.0f;
  float progress_ = 0.0f;
  float stateTime_ = 0.0f;
};

class PostprocessTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PostprocessTracker";

  PostprocessTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  void OnBoostChanged(bool on) { blend_.OnBoostChanged(on); }
  // Re-reads the level's values and snaps to the target.
  void ResetLook();

  const PostprocessBlend& GetBlend() const { return blend_; }
  PostprocessBlend& GetBlend() { return blend_; }

 private:
  void ReadEnvironment();

  KCORE::PropertyPath carPath_;
  PostprocessBlend blend_;
};

}  // namespace KGAME
