#include "global/InitialLoadingState.h"

#include "Game.h"
#include "flow/LoadingStates.h"
#include "kcore/debug/DebugFont.h"
#include "kcore/record/kkMemory.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/resource/ResourceManager.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/Replication.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "knet/time/NetworkTime.h"

namespace {

// A graphics device that draws, or null (headless runs).
KGRAPHICS::LegacyDevice* InitialLoadingDevice() {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  return device && device->IsInitialised() ? device : nullptr;
}

}  // namespace

InitialLoadingState::~InitialLoadingState() {
  // Destroyed during a visit: the picture goes, the loader stays (the
  // application's shutdown releases it).
  CloseDisclaimer();
}

void InitialLoadingState::QueueStage(uint32_t stage) {
  KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this);
  if (!client || !loader_) return;
  const ApplicationLoadRuleSet prototype(loader_);
  param_.stage = stage;
  KENGINE::AddRuleSet<ApplicationLoadRuleRelations>(*loader_, prototype, client->GetBasePath(), param_);
  loader_->Start(client, client->GetBasePath());
  ++stagesQueued_;
}

void InitialLoadingState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  secondStage_ = false;
  stagesQueued_ = 0;
  mostSteps_ = 0;
  KENGINE::GameClientServerBase* client = FlowLoaders::ClientOf(*this);
  // A second visit keeps the first visit's loader and its components: they
  // are the application's, loaded once, and only the shutdown deletes them.
  if (!loader_ && client) {
    loader_ = new KENGINE::ComponentLoader(61);
    loader_->GetComponentFactory() = client->GetComponentLoader().GetComponentFactory();
    param_ = ApplicationLoadRuleParam();
    // The matchmaking's sessions run on the application timer's network time.
    if (Game* game = GetGame()) {
      if (auto* timer = dynamic_cast<NETWORK::NetworkApplicationTimer*>(game->GetTimer())) param_.timer = timer->GetHandle();
    }
    QueueStage(ApplicationLoadRuleParam::Stage1);
    done_ = false;
  } else {
    // Nothing left to load on a later visit.
    secondStage_ = true;
    done_ = loader_ != nullptr || !client;
  }
  OpenDisclaimer();
  remainingUs_ = int64_t(kMinimumMs) * 1000;
}

void InitialLoadingState::Update(const KENGINE::FrameRecord& frame) {
  // Counted in microseconds: frames shorter than a millisecond (a headless
  // run's own clock) would each count as none and the screen never leave.
  remainingUs_ -= static_cast<int64_t>(frame.realTime.frameSpanUs);
  if (done_) {
    if (remainingUs_ < 0) FireTransition("Continue");
    return;
  }
  // SyncFrame holds the device lock: the resource manager comes before it.
  const KENGINE::ResourceLockInOrder held;
  KCORE::ResourceManager* resources = KCORE::ResourceManager::Get();
  int steps = 0;
  while (steps < kStepsPerFrame && loader_) {
    ++steps;
    if (!loader_->Step()) break;
  }
  if (steps > mostSteps_) mostSteps_ = steps;
  const bool ownIdle = !loader_ || !loader_->IsBusy();
  if ((!resources || resources->AreHandlersIdle()) && ownIdle && FlowLoaders::AreLoadersIdle(*this)) {
    if (!secondStage_) {
      secondStage_ = true;
      QueueStage(ApplicationLoadRuleParam::Stage2);
    } else {
      done_ = true;
    }
  }
}

void InitialLoadingState::OnExit(const KENGINE::FrameRecord& frame) {
  if (loader_) {
    loader_->EnableActivation();
    loader_->ActivateAll(frame);
  }
  CloseDisclaimer();
  if (GameContext* context = GetGameContext()) {
    if (FindClientComponent("Network.MatchMaking")) context->SetupEventSettings();
  }
}

void InitialLoadingState::Render(const KENGINE::FrameRecord&) {
  // Between the engine's begin and end of 2D drawing; headless runs draw nothing.
  const KGRAPHICS::LegacyDevice* device = InitialLoadingDevice();
  if (!device) return;
  DrawDisclaimer(*KCORE::GetDebugFontDevice(), static_cast<float>(device->GetBackBufferWidth()),
                 static_cast<float>(device->GetBackBufferHeight()));
}

bool InitialLoadingState::DrawDisclaimer(KCORE::DebugFontDevice& device, float width, float height) const {
  if (!material_) return false;
  const Quad quad = DisclaimerQuad(width, height);
  device.SetQuadMaterial(material_.get());
  device.AddRect(quad.left, quad.top, quad.right, quad.bottom, 0.0f, 0.0f, 1.0f, 1.0f, 0xFFFFFFFFu);
  return true;
}

InitialLoadingState::Quad InitialLoadingState::DisclaimerQuad(float width, float height) {
  const float half = height / 2.0f;
  const float quarter = width / 4.0f;
  return Quad{0.0f, half - quarter, width, half + quarter};
}

void InitialLoadingState::OpenDisclaimer() {
  CloseDisclaimer();
  // The texture is made only where a device draws; headless runs keep the
  // record open alone. The legal text is read at full size whatever the
  // texture-quality setting.
  {
    const KGRAPHICS::FullSizeTextures fullSize;
    if (InitialLoadingDevice()) {
      disclaimer_.Load(kDisclaimerRecord, kMissingDisclaimerColour);
    } else {
      disclaimer_.record = kkMemory::Open(kDisclaimerRecord, KCORE::RecordTags::kBitmap);
    }
  }
  material_ = std::make_unique<KCORE::Material>("DisclaimerMaterial");
  material_->blendMode = kDisclaimerBlend;
  material_->flags = kDisclaimerFlags;
  material_->shader = kDisclaimerShader;
  material_->textures[0] = disclaimer_.texture;
}

void InitialLoadingState::CloseDisclaimer() {
  material_.reset();
  disclaimer_.Close();
}

void InitialLoadingState::ReleaseLoader() {
  delete loader_;
  loader_ = nullptr;
}

void InitialLoadingState::ReleaseLoaders(KCORE::StateMachine& machine) {
  for (const char* name : kStateNames) {
    if (auto* state = dynamic_cast<InitialLoadingState*>(machine.FindState(name))) state->ReleaseLoader();
  }
}
