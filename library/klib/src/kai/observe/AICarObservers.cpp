/*
 * Gathers what the AI knows about one car and keeps it ready for others to read. The speed and
 * heading observers sample their getters at the start of each frame and store the results, while
 * health is asked for on demand. AICarObserver collects pointers to all of these components of one
 * car, and PlayerInterface collects that observer along with the track, results, profile and
 * status components of the player. The links are made in Init by sibling name, and a component
 * that is not found stays null, so readers must test for it.
 */
#include "kai/observe/AICarObservers.h"

#include "kai/driver/AIv1Profile.h"
#include "kai/observe/AIRaceObservers.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/reset/CarLife.h"

namespace KAI {

AIObserverCarSpeed::AIObserverCarSpeed(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIObserverCarSpeed::Init() {
  ClientComponent::Init();
  // A getter that has been set beforehand is kept; the lookup only fills the gap.
  if (!velocity_) velocity_ = FindAISiblingAs<AIGetterVelocity>(*this, "AIGetterVelocity");
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

void AIObserverCarSpeed::BeginFrame(const KENGINE::FrameRecord&) { Sample(); }

void AIObserverCarSpeed::Sample() {
  // Without a getter the last values stay as they are rather than dropping to zero.
  if (!velocity_) return;
  const KCORE::Vector3 v = velocity_->GetVelocity();
  speed = v.Length();
  // Converts metres per second into kilometres per hour: 10 becomes 36.
  speedKmh = speed * 3.6f;
  // Leaves out the vertical part, so a falling car does not seem to drive fast: a velocity of (3,
  // 12, 4) has a speed of 13 but a horizontal speed of 5.
  horizontalSpeed = KCORE::Vector3(v.x, 0.0f, v.z).Length();
}

AIObserverCarHeading::AIObserverCarHeading(KENGINE::GameClientServerBase* owner,
                                           const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIObserverCarHeading::Init() {
  ClientComponent::Init();
  if (!headingGetter_) headingGetter_ = FindAISiblingAs<AIGetterCarHeading>(*this, "AIGetterCarHeading");
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

void AIObserverCarHeading::BeginFrame(const KENGINE::FrameRecord&) { Sample(); }

// Takes both headings in the same call, so the full and the flat one come from the same moment.
void AIObserverCarHeading::Sample() {
  if (!headingGetter_) return;
  headingGetter_->GetHeading(&heading);
  headingGetter_->GetHeadingFlat(&flatHeading);
}

AIObserverCarHealth::AIObserverCarHealth(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIObserverCarHealth::Init() {
  ClientComponent::Init();
  health_ = FindAISiblingAs<AIGetterCarHealth>(*this, "AIGetterCarHealth");
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

// Asks the getter anew on each call, so the value does not depend on when this observer last ran.
// A missing getter reads as zero health.
float AIObserverCarHealth::GetHealth() const { return health_ ? health_->GetHealth() : 0.0f; }

AICarObserver::AICarObserver(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AICarObserver::Init() {
  ClientComponent::Init();
  // The car itself is the component at the parent path; the others are looked up as siblings below
  // that same path.
  if (GetOwner()) car = dynamic_cast<KGAME::Car*>(GetOwner()->GetComponent(GetParentPath()));
  health = FindAISiblingAs<KGAME::CarHealth>(*this, "CarHealth");
  position = FindAISiblingAs<AIGetterPosition>(*this, "AIGetterPosition");
  orientation = FindAISiblingAs<AIGetterOrientation>(*this, "AIGetterOrientation");
  mass = FindAISiblingAs<AIGetterMass>(*this, "AIGetterMass");
  velocity = FindAISiblingAs<AIGetterVelocity>(*this, "AIGetterVelocity");
  headingGetter = FindAISiblingAs<AIGetterCarHeading>(*this, "AIGetterCarHeading");
  wrecked = FindAISiblingAs<AIGetterWrecked>(*this, "AIGetterWrecked");
  // These three hold the sampled values of the observers above, whereas the getters before them
  // read the car directly.
  healthObserver = FindAISiblingAs<AIObserverCarHealth>(*this, "AIObservers-CarHealth");
  speed = FindAISiblingAs<AIObserverCarSpeed>(*this, "AIObservers-CarSpeed");
  heading = FindAISiblingAs<AIObserverCarHeading>(*this, "AIObservers-CarHeading");
}

// The override stands in when no car component was found. The distance tables use this id as an
// index, so it must match the player's place in the AI interface's list.
int AICarObserver::GetCarId() const { return car ? car->GetId() : idOverride; }

PlayerInterface::PlayerInterface(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Bound in the constructor, so the flag can already be read before Init has run.
  isHuman_.Bind(GetFullPath() + KCORE::PropertyPath("IsHuman"), false);
}

PlayerInterface::~PlayerInterface() = default;

void PlayerInterface::Init() {
  ClientComponent::Init();
  // AIParentComponent::Init reaches through this pointer for the car's speed and mass, and finds
  // nothing while it is null.
  carObserver = FindAISiblingAs<AICarObserver>(*this, "AIObservers-Car");
  trackObserver = FindAISiblingAs<AITrackObserver>(*this, "AIObservers-Track");
  gameResults = FindAISiblingAs<AIGameResultsObserver>(*this, "AIObservers-GameResults");
  damageTracker = FindAISibling(*this, "DamageTracker");
  profile = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile");
  raceStatus = FindAISiblingAs<KGAME::PlayerRaceStatus>(*this, "RaceStatus");
}

}  // namespace KAI
