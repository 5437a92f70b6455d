/*
 * Blends the screen between a normal look and a short ignition look, then passes the result to the
 * environment and the post-processing. The constructor loads both looks, boost changes choose the
 * target, and SyncFrame advances the blend and applies it. Exposure and bloom values that a look
 * leaves at zero follow the current environment.
 */
#include "kgame/carfx/PostprocessTracker.h"

#include <cmath>

#include "kcore/math/DetMath.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/carfx/CarFxData.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kvisual/environment/Environment.h"

namespace KGAME {

namespace {
constexpr float kPostprocessReferenceFps = 60.0f;

float PostprocessMix(float from, float to, float t) { return from * (1.0f - t) + to * t; }
}  // namespace

PostprocessLook PostprocessLook::Normal() { return PostprocessLook(); }

PostprocessLook PostprocessLook::RageIgnition() {
  PostprocessLook look;
  look.exposureLuminance = 20.0f;
  look.bloomTolerance = 3.0f;
  look.timeout = 1.0f;
  return look;
}

void PostprocessLook::Read(const KCORE::PropertyPath& table) {
  auto key = [&](const char* name) { return table + KCORE::PropertyPath(name); };
  CarFxRead(key("TransitionSpeed"), transitionSpeed);
  CarFxRead(key("VignetteColor"), vignetteColour);
  CarFxRead(key("VignetteIntensity"), vignetteIntensity);
  CarFxRead(key("Desaturation"), desaturation);
  CarFxRead(key("Contrast"), contrast);
  CarFxRead(key("ExpLuminance"), exposureLuminance);
  CarFxRead(key("BloomTolerance"), bloomTolerance);
  CarFxRead(key("Timeout"), timeout);
}

float PostprocessBlend::RatePerSecond(float transitionSpeed) {
  // The speed is raised to the 60th power, so small differences count a lot: 1.0 gives 60 per
  // second, a full blend in one frame at 60 fps, while 0.95 gives about 2.8 per second, or roughly
  // a third of a second.
  return kPostprocessReferenceFps * KCORE::DetMath::Pow(transitionSpeed, kPostprocessReferenceFps);
}

void PostprocessBlend::OnBoostChanged(bool on) {
  ignition_on_ = on;
  // Just the progress restarts. The applied look is kept, so the new blend sets out from what is
  // on screen.
  progress_ = 0.0f;
  stateTime_ = 0.0f;
}

void PostprocessBlend::Step(float dt, bool immediate) {
  // A copy, because the environment values may be filled in below without altering the stored
  // look.
  PostprocessLook target = ignition_on_ ? ignition_ : normal_;
  stateTime_ += dt;
  // The comparison is strict: with a timeout of 1.0 and steps of 0.25, the ignition ends on the
  // fifth step, at 1.25. The target was chosen above, so the normal look takes over from the
  // following step.
  if (ignition_on_ && target.timeout < stateTime_) {
    progress_ = 0.0f;
    ignition_on_ = false;
    stateTime_ = 0.0f;
  }
  // Zero, negative and NaN values all mean that the look sets nothing of its own.
  if (!(target.exposureLuminance > 0.0f)) target.exposureLuminance = environmentLuminance_;
  if (!(target.bloomTolerance > 0.0f)) target.bloomTolerance = environmentBloom_;
  if (immediate) {
    applied_ = target;
    return;
  }
  // A negative time step counts as zero, so progress cannot run backwards.
  const float step = RatePerSecond(target.transitionSpeed) * (dt > 0.0f ? dt : 0.0f);
  progress_ = std::fmin(std::fmax(progress_ + step, 0.0f), 1.0f);
  const float p = progress_;
  // Mixing starts from the last applied value, not from a saved beginning, so the approach is
  // faster than linear. Going from 0 to 1 with progress 0.25, 0.5, 0.75 and 1 gives 0.25, 0.625,
  // about 0.91 and exactly 1.
  applied_.vignetteColour = KCORE::Vector3(PostprocessMix(applied_.vignetteColour.x, target.vignetteColour.x, p),
                                           PostprocessMix(applied_.vignetteColour.y, target.vignetteColour.y, p),
                                           PostprocessMix(applied_.vignetteColour.z, target.vignetteColour.z, p));
  applied_.vignetteIntensity = PostprocessMix(applied_.vignetteIntensity, target.vignetteIntensity, p);
  applied_.desaturation = PostprocessMix(applied_.desaturation, target.desaturation, p);
  applied_.contrast = PostprocessMix(applied_.contrast, target.contrast, p);
  applied_.exposureLuminance = PostprocessMix(applied_.exposureLuminance, target.exposureLuminance, p);
  applied_.bloomTolerance = PostprocessMix(applied_.bloomTolerance, target.bloomTolerance, p);
}

PostprocessTracker::PostprocessTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  std::string car;
  if (CarFxReadText(GetFullPath() + KCORE::PropertyPath("CarPath"), car)) carPath_ = KCORE::PropertyPath(car.c_str());
  PostprocessLook normal = PostprocessLook::Normal();
  PostprocessLook ignition = PostprocessLook::RageIgnition();
  // The built-in looks are set up first and the data tables are read over them.
  normal.Read(KCORE::PropertyPath("Data.Effect.PostprocessTracker.Normal"));
  ignition.Read(KCORE::PropertyPath("Data.Effect.PostprocessTracker.RageIgnition"));
  blend_.SetLooks(normal, ignition);
}

void PostprocessTracker::ReadEnvironment() {
  // Without an environment, the values set earlier stay in use.
  if (const KVISUAL::Environment* environment = KVISUAL::g_CurrentEnvironment) {
    blend_.SetEnvironment(environment->GetExposureLuminance(), environment->GetBloomTolerance());
  }
}

void PostprocessTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
  ResetLook();
}

void PostprocessTracker::Reset(const KENGINE::FrameRecord&) { ResetLook(); }

void PostprocessTracker::ResetLook() {
  // The environment must be read before the immediate step, which may copy its values straight
  // into the applied look.
  ReadEnvironment();
  blend_.Step(0.0f, true);
}

void PostprocessTracker::SyncFrame(const KENGINE::FrameRecord& frame) {
  blend_.Step(frame.gameTime.frameSpanSeconds, false);
  const PostprocessLook& look = blend_.GetApplied();
  if (KVISUAL::Environment* environment = KVISUAL::g_CurrentEnvironment) {
    // These values arrive after this frame's step, so the blend uses them from the next frame on.
    blend_.SetEnvironment(environment->GetExposureLuminance(), environment->GetBloomTolerance());
    environment->SetExposureOverrides(look.exposureLuminance, look.bloomTolerance);
  }
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) {
    const float colour[3] = {look.vignetteColour.x, look.vignetteColour.y, look.vignetteColour.z};
    post->SetVignette(colour, look.vignetteIntensity);
    post->SetDesaturation(look.desaturation);
  }
}

}  // namespace KGAME
