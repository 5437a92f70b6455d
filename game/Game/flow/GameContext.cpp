#include "flow/GameContext.h"

#include "EventSettings.h"
#include "Game.h"
#include "kengine/engine/ApplicationTimer.h"

GameContext::GameContext(KENGINE::GameEngine* engine, Game* game, KCORE::ApplicationTimer* timer)
    : KENGINE::GameEngineContext(game), engine_(engine), game_(game), timer_(timer), lockStep_(new LockStepCalls()) {
  (void)engineTable_;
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
  if (settings == eventSettings_) return;
  if (game_ && game_->GetEventSettings() == eventSettings_) game_->SetEventSettings(settings);
  delete eventSettings_;
  eventSettings_ = settings;
}

void GameContext::SetLockStep(LockStepCalls* calls) {
  if (calls == lockStep_) return;
  delete lockStep_;
  lockStep_ = calls ? calls : new LockStepCalls();
}

void GameContext::HoldTimer() {
  ++timerHolds_;
  if (timer_ && !timer_->IsSynchronized()) timer_->StartSync();
}

void GameContext::RestartTimer() {
  ++timerRestarts_;
  if (timer_) timer_->StopSync();
}
