#include "GameTriggerSystem.h"

#include <cmath>

#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camactions/CameraActions.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/actions/RaceActions.h"
#include "kgame/traffic/TrafficActions.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/TriggerManager.h"

GameCarVelocitySource& GameCarVelocitySource::Instance() {
  // Never destroyed: the process-wide effect managers outlive the statics.
  static GameCarVelocitySource* source = new GameCarVelocitySource;
  return *source;
}

void GameCarVelocitySource::SetGame(const KENGINE::GameClientServerBase* game) { game_ = game; }

void GameCarVelocitySource::ForgetGame(const KENGINE::GameClientServerBase* game) {
  if (game_ == game) game_ = nullptr;
}

const void* GameCarVelocitySource::FindNearest(const KCORE::Vector3& point, float* distance) const {
  if (!game_) return nullptr;
  const KGAME::Car* nearest = nullptr;
  float best = 0.0f;
  // In car order: of equally near cars the first is taken.
  for (KENGINE::GameComponent* component : game_->FindComponentsByIndex("Cars.Car#")) {
    const auto* car = dynamic_cast<const KGAME::Car*>(component);
    if (!car) continue;
    const KCORE::Vector3 d = car->GetPosition() - point;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!nearest || length < best) {
      nearest = car;
      best = length;
    }
  }
  if (nearest && distance) *distance = best;
  return nearest;
}

KCORE::Vector3 GameCarVelocitySource::GetPosition(const void* car) const {
  return car ? static_cast<const KGAME::Car*>(car)->GetPosition() : KCORE::Vector3();
}

KCORE::Vector3 GameCarVelocitySource::GetVelocity(const void* car) const {
  return car ? static_cast<const KGAME::Car*>(car)->GetVelocity() : KCORE::Vector3();
}

GameTriggerSystem::~GameTriggerSystem() { GameCarVelocitySource::Instance().ForgetGame(GetOwner()); }

void GameTriggerSystem::Init() {
  ClientTriggerComponent::Init();
  GameCarVelocitySource& cars = GameCarVelocitySource::Instance();
  cars.SetGame(GetOwner());
  // The first registration stays; a later game of the process is found
  // through the same source.
  if (KVISUAL::EffectManager* effects = KVISUAL::EffectManager::GetCurrent()) {
    KGAME::RegisterCarVelocityEffect(*effects, &cars);
  }
  // The level's trigger tables load with the track, before the race's own
  // trigger components start: an unknown type there is dropped for good.
  if (KVISUAL::TriggerManager* triggers = KVISUAL::TriggerManager::GetCurrent()) {
    KGAME::RegisterTrafficTriggerClasses(*triggers);
    KGAME::RegisterRaceActionClasses(*triggers);
    // The level's camera, event-camera, slow-motion and shake actions too.
    KGAME::RegisterCameraActionClasses(*triggers);
  }
}

void RegisterGameTriggerSystem(KENGINE::ComponentFactory& factory) {
  if (!factory.Find(KVISUAL::ClientTriggerComponent::kClassName))
    factory.Register<GameTriggerSystem>(KVISUAL::ClientTriggerComponent::kClassName);
}
