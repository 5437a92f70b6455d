/*
 * Holds what the game's states share and owns two of those objects, the event settings and the
 * lockstep calls, deleting each when it is replaced and in the destructor. The lockstep calls are
 * made at construction only if the engine's link is a local one. The game is handed the same
 * settings pointer, so it is repointed or cleared before the settings go.
 */
#include "flow/GameContext.h"

#include "EventSettings.h"
#include "Game.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/sync/LocalLockStepLink.h"

GameContext::GameContext(KENGINE::GameEngine* engine, Game* game, KCORE::ApplicationTimer* timer)
    : KENGINE::GameEngineContext(game), engine_(engine), game_(game), timer_(timer) {
  (void)engineTable_;
  if (auto* link = dynamic_cast<KENGINE::LocalLockStepLink*>(engine ? engine->GetLockStepLink() : nullptr))
    lockStep_ = new EngineLockStepCalls(link);
}

GameContext::~GameContext() {
  if (game_ && game_->GetEventSettings() == eventSettings_) game_->SetEventSettings(nullptr);
  delete eventSettings_;
  delete lockStep_;
}

EventSettings* GameContext::SetupEventSettings() {
  if (!eventSettings_) eventSettings_ = new EventSettings(KCORE::PropertyPath("EventSettings"));
  if (game_) {
    game_->SetEventSettings(eventSettings_);
    matchMaking_ = game_->GetComponent(KCORE::PropertyPath("Network.MatchMaking"));
  }
  return eventSettings_;
}

void GameContext::AdoptEventSettings(EventSettings* settings) {
  // Adopting the pointer already held must stop here, or it would be deleted and then kept.
  if (settings == eventSettings_) return;
  if (game_ && game_->GetEventSettings() == eventSettings_) game_->SetEventSettings(settings);
  delete eventSettings_;
  eventSettings_ = settings;
}

void GameContext::SetLockStep(LockStepCalls* calls) {
  if (calls == lockStep_) return;
  delete lockStep_;
  lockStep_ = calls;
}

void EngineLockStepCalls::Reset() {
  if (link_) link_->ResetProtocol();
}

void EngineLockStepCalls::SetInputDelay(int ticks) {
  // A negative delay becomes 0: -3 passes 0u, 4 passes 4u.
  if (link_) link_->SetInputDelayTicks(ticks > 0 ? static_cast<uint32_t>(ticks) : 0u);
}

void GameContext::HoldTimer() {
  ++timerHolds_;
  if (timer_ && !timer_->IsSynchronized()) timer_->StartSync();
}

void GameContext::RestartTimer() {
  ++timerRestarts_;
  if (timer_) timer_->StopSync();
}
