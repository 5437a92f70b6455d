#pragma once
// The first state of the game flow: it loads the application-global
// components on a loader of its own (first stage, then, once everything is
// idle, the second) while it shows the legal disclaimer for at least four
// seconds, then fires "Continue". Leaving activates the components and sets
// up the race description; the loader and its components live until the
// application's shutdown releases them.

#include <cstdint>

#include "flow/GameStateBase.h"
#include "global/ApplicationGlobalRules.h"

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
  int32_t GetRemainingMs() const { return remainingMs_; }
  uint32_t GetDisclaimerRecord() const { return disclaimer_; }
  int GetStageQueueCount() const { return stagesQueued_; }
  // The disclaimer's quad on a back buffer: full width, 2:1, centred.
  static Quad DisclaimerQuad(float width, float height);

 private:
  void QueueStage(uint32_t stage);
  void CloseDisclaimer();

  uint32_t disclaimer_ = 0;
  bool secondStage_ = false;
  KENGINE::ComponentLoader* loader_ = nullptr;
  ApplicationLoadRuleParam param_;
  bool done_ = false;
  int32_t remainingMs_ = 0;
  int stagesQueued_ = 0;
};
