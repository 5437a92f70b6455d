/*
 * Makes the AI components known to the component factory, so that they can be created from a class
 * name. One function does all the work: it registers the classes of this module directly and
 * leaves the AIv1 driver and derby groups to two helpers. It keeps no state of its own; all
 * registrations go into the factory that the caller passes in.
 */
#include "kai/game/AIRegistration.h"

#include "kai/behaviour/AIBehaviours.h"
#include "kai/derby/AIv1DerbyComponents.h"
#include "kai/driver/AIControlsHuman.h"
#include "kai/driver/AIController.h"
#include "kai/driver/AIv1Components.h"
#include "kai/driver/AIv1Profile.h"
#include "kai/game/AIAltRoute.h"
#include "kai/game/AIInterface.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/AIParentChild.h"
#include "kai/game/IndividualAI.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIRaceObservers.h"

namespace KAI {

void RegisterAIComponents(KENGINE::ComponentFactory& factory) {
  RegisterAIv1Components(factory);
  factory.Register<PlayerInterface>(PlayerInterface::kClassName);
  factory.Register<AICarObserver>(AICarObserver::kClassName);
  // The AIGetterCar classes supply the car's data, while their users mostly hold them by a base
  // type such as AIGetterPosition or AIGetterVelocity.
  factory.Register<AIGetterCarPosition>(AIGetterCarPosition::kClassName);
  factory.Register<AIGetterCarOrientation>(AIGetterCarOrientation::kClassName);
  factory.Register<AIGetterCarVelocity>(AIGetterCarVelocity::kClassName);
  factory.Register<AIGetterCarBodyVolume>(AIGetterCarBodyVolume::kClassName);
  factory.Register<AIGetterCarMass>(AIGetterCarMass::kClassName);
  factory.Register<AIGetterCarHeading>(AIGetterCarHeading::kClassName);
  factory.Register<AIGetterWrecked>(AIGetterWrecked::kClassName);
  factory.Register<AIGetterCarHealth>(AIGetterCarHealth::kClassName);
  factory.Register<AIObserverCarSpeed>(AIObserverCarSpeed::kClassName);
  factory.Register<AIObserverCarHeading>(AIObserverCarHeading::kClassName);
  factory.Register<AIObserverCarHealth>(AIObserverCarHealth::kClassName);
  // This class works on its own and is also the type through which AIParentComponent holds the
  // race and track tables. Those two differ from it in how they compute a pair, so each needs its
  // own registration.
  factory.Register<AIObserverDistance>(AIObserverDistance::kClassName);
  factory.Register<AIObserverRaceDistance>(AIObserverRaceDistance::kClassName);
  factory.Register<AIObserverTrackDistance>(AIObserverTrackDistance::kClassName);
  factory.Register<AIObserverTime>(AIObserverTime::kClassName);
  factory.Register<AIObserverPlayerRaceResults>(AIObserverPlayerRaceResults::kClassName);
  factory.Register<AITrackObserver>(AITrackObserver::kClassName);
  factory.Register<AIGameResultsObserver>(AIGameResultsObserver::kClassName);
  factory.Register<AIDynamicObjectObserver>(AIDynamicObjectObserver::kClassName);
  factory.Register<AIInterface>(AIInterface::kClassName);
  // The client and server forms go into the same factory under separate names.
  factory.Register<AIPropertyOverrider>(AIPropertyOverrider::kClassName);
  factory.Register<ServerAIPropertyOverrider>(ServerAIPropertyOverrider::kClassName);
  factory.Register<AIHandicapCollector>(AIHandicapCollector::kClassName);
  factory.Register<AIHandicapApplier>(AIHandicapApplier::kClassName);
  factory.Register<IndividualAICombatRacingV2>(IndividualAICombatRacingV2::kClassName);
  factory.Register<IndividualAIDerbyV2>(IndividualAIDerbyV2::kClassName);
  factory.Register<AIAltRouteChooser>(AIAltRouteChooser::kClassName);
  factory.Register<AIAltRouteUsageGlobalManager>(AIAltRouteUsageGlobalManager::kClassName);
  factory.Register<AIv1Profile>(AIv1Profile::kClassName);
  factory.Register<AIController>(AIController::kClassName);
  // These two work as a pair: the server one publishes the AIRoles mask and the client one applies
  // it to the cars, so registering only one would leave speed matching without effect.
  factory.Register<MasterAICombatRacingV2>(MasterAICombatRacingV2::kClassName);
  factory.Register<ServerMasterAICombatRacingV2>(ServerMasterAICombatRacingV2::kClassName);
  RegisterAIv1DerbyComponents(factory);
  factory.Register<AIChill>(AIChill::kClassName);
  factory.Register<AIAggressivityNearPlayer>(AIAggressivityNearPlayer::kClassName);
  factory.Register<AIBoostUsage>(AIBoostUsage::kClassName);
  factory.Register<AISpeedMatching>(AISpeedMatching::kClassName);
  factory.Register<AIControlsHuman>(AIControlsHuman::kClassName);
}

}  // namespace KAI
