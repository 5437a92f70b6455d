#include "kgame/traffic/TrafficActions.h"

#include <atomic>

#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/traffic/TrafficManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KGAME {
namespace {

std::atomic<KENGINE::GameClientServerBase*> g_trafficActionGame{nullptr};

}  // namespace

void RaceInitTrigger::LoadActions() {
  KVISUAL::Trigger::LoadActions();
  Enable();
}

void TrafficAnimationAction::Load() {
  loaded_ = true;
  // A level loads its trigger tables before the game's trigger components
  // start, so an action made then knows no game: it takes the traffic
  // manager of the race being loaded.
  manager_ = owner_ ? TrafficManager::Find(owner_) : TrafficManager::GetCurrent();
  // Without a traffic manager there is no traffic: the action does nothing.
  if (manager_) manager_->AddGroup(GetProperties().GetPath(), GetPrefabInstance());
}

void TrafficAnimationAction::Link() {
  if (manager_) manager_->RequestPlacement();
}

void TrafficAnimationAction::Execute(const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
  if (manager_) manager_->RequestPlacement();
}

KENGINE::GameClientServerBase* GetTrafficActionGame() { return g_trafficActionGame.load(); }

void RegisterTrafficTriggerClasses(KVISUAL::TriggerManager& triggers) {
  triggers.RegisterTriggerClass<RaceInitTrigger>("RaceInitTrigger");
  triggers.RegisterActionFactory("TrafficAnimationAction",
                                 [] { return new TrafficAnimationAction(g_trafficActionGame.load()); });
}

TrafficTriggerActions::~TrafficTriggerActions() {
  KENGINE::GameClientServerBase* mine = published_;
  if (mine) g_trafficActionGame.compare_exchange_strong(mine, nullptr);
}

void TrafficTriggerActions::Init() {
  ClientComponent::Init();
  SetUpdateMask(0);
  published_ = GetOwner();
  g_trafficActionGame.store(published_);
  if (!KVISUAL::TriggerManager::GetCurrent()) KVISUAL::ClientTriggerComponent::BindClientManagers();
  if (KVISUAL::TriggerManager* triggers = KVISUAL::TriggerManager::GetCurrent()) RegisterTrafficTriggerClasses(*triggers);
}

}  // namespace KGAME
