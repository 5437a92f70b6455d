#pragma once
// The first state of the game flow: it loads the application-global
// components on a loader of its own (first stage, then, once everything is
// idle, the second) while it shows the legal disclaimer for at least four
// seconds, then fires "Continue". Leaving activates the components and sets
// up the race description; the loader and its components live until the
// application's shutdown releases them.

#include <cstdint>
#include <memory>

#include "flow/GameStateBase.h"
#include "global/ApplicationGlobalRules.h"
#include "kvisual/environment/TextureRecords.h"

namespace KCORE {
class DebugFontDevice;
class Material;
}  // namespace KCORE
namespace KENGINE {
class ComponentLoader;
}

class InitialLoadingState : public GameStateBase {
 public:
  static constexpr const char* kDisclaimerRecord = "Data/Menu/Textures/Main/Legal/disclaimer0_pc.bmap";
  static constexpr int32_t kMinimumMs = 4000;
  static constexpr int kStepsPerFrame = 16;
  // The two state names the shutdown looks for.
  static constexpr const char* kStateNames[2] = {"TestLegalScreenState", "LegalScreenState"};

  struct Quad {
    float left, top, right, bottom;
  };
  // The disclaimer's material: blend mode 1, flags 14, shader 15.
  static constexpr uint32_t kDisclaimerBlend = 1;
  static constexpr uint32_t kDisclaimerFlags = 14;
  static constexpr uint32_t kDisclaimerShader = 15;

  InitialLoadingState() = default;
  ~InitialLoadingState() override;

  const char* GetTypeName() const override { return "InitialLoadingState"; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  void Render(const KENGINE::FrameRecord& frame) override;

  // Deletes the loader (and with it the application-global components).
  void ReleaseLoader();
  // Releases the loaders of the states named as above in the machine.
  static void ReleaseLoaders(KCORE::StateMachine& machine);

  KENGINE::ComponentLoader* GetLoader() const { return loader_; }
  bool IsSecondStageStarted() const { return secondStage_; }
  bool IsLoadingDone() const { return done_; }
  int32_t GetRemainingMs() const { return static_cast<int32_t>(remainingUs_ / 1000); }
  uint32_t GetDisclaimerRecord() const { return disclaimer_.record; }
  // The material of a visit; null outside one.
  const KCORE::Material* GetDisclaimerMaterial() const { return material_.get(); }
  // Draws the disclaimer on the device's 2D quads over a back buffer of
  // that size; false (nothing drawn) outside a visit.
  bool DrawDisclaimer(KCORE::DebugFontDevice& device, float width, float height) const;
  int GetStageQueueCount() const { return stagesQueued_; }
  // The most loader steps one frame of this visit took.
  int GetMostStepsInAFrame() const { return mostSteps_; }
  // The disclaimer's quad on a back buffer: full width, 2:1, centred.
  static Quad DisclaimerQuad(float width, float height);

 private:
  // A missing picture shows black.
  static constexpr uint32_t kMissingDisclaimerColour = 0xFF000000u;

  void QueueStage(uint32_t stage);
  void OpenDisclaimer();
  void CloseDisclaimer();

  KVISUAL::RecordTexture disclaimer_;
  std::unique_ptr<KCORE::Material> material_;
  bool secondStage_ = false;
  KENGINE::ComponentLoader* loader_ = nullptr;
  ApplicationLoadRuleParam param_;
  bool done_ = false;
  int64_t remainingUs_ = 0;
  int stagesQueued_ = 0;
  int mostSteps_ = 0;
};
