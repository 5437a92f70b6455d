/*
 * Runs each car's AI as a parent component that drives its child components, and lets a
 * server-side master pick which cars match the human's speed. A parent resolves its siblings, the
 * shared distance tables and its children in Init; each frame it then refreshes its distances to
 * player 0, runs its own UpdateAI and after that the UpdateAI of its enabled children. The server
 * master feeds race distances to the role matcher and publishes the resulting bit mask in the
 * AIRoles property. The client master pulls that mask every frame and turns each bit into the
 * enabled flag of one car's speed-matching child.
 */
#include "kai/game/AIParentChild.h"

#include "kai/game/AIInterface.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/IndividualAI.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/race/standing/RacePositionTracker.h"

namespace KAI {

namespace {

// Hands the path to the owner as it stands, unlike FindAISibling, which puts the caller's parent
// path in front.
KENGINE::GameComponent* AIParentFind(const KENGINE::GameComponent& self, const char* path) {
  return self.GetOwner() ? self.GetOwner()->GetComponent(KCORE::PropertyPath(path)) : nullptr;
}

// The string array at a path (created empty when missing).
std::vector<KCORE::String> AIParentReadStrings(const KCORE::PropertyPath& path) {
  std::vector<KCORE::String> out;
  KCORE::PropertyArray<KCORE::String> list;
  list.Bind(path, KCORE::Array<KCORE::String>());
  for (std::size_t i = 0; i < list.Size(); ++i) out.push_back(list[i]);
  return out;
}

}  // namespace

AIParentComponent::AIParentComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Read in the constructor rather than in Init, because a derived constructor already builds its
  // own property paths from databasePath.
  KCORE::Property<KCORE::PropertyPath> path(GetFullPath() + KCORE::PropertyPath("DatabasePath"),
                                            KCORE::PropertyPath());
  databasePath = path.GetOr(KCORE::PropertyPath());
}

AIParentComponent::~AIParentComponent() = default;

void AIParentComponent::Init() {
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  ClientComponent::Init();
  // A table that is missing or of another type ends up null here, and BeginFrame then reports that
  // distance as zero.
  raceTable = dynamic_cast<AIObserverDistance*>(AIParentFind(*this, "AI.AIObserverRaceDistance"));
  trackTable = dynamic_cast<AIObserverDistance*>(AIParentFind(*this, "AI.AIObserverTrackDistance"));
  lineTable = dynamic_cast<AIObserverDistance*>(AIParentFind(*this, "AI.AIObserverDistance"));
  self = FindAISiblingAs<PlayerInterface>(*this, "PlayerInterface");
  // Player 0 is the reference car for all three distances. It may be this very car, in which case
  // the distances come out as zero.
  AIInterface* list = AIInterface::GetInstance();
  first = list ? list->GetPlayerInterface(0) : nullptr;
  const AICarObserver* ownCar = self ? self->GetCarObserver() : nullptr;
  const AICarObserver* firstCar = first ? first->GetCarObserver() : nullptr;
  // These pointers are copied once, so a car observer that finds its speed or mass component only
  // after this point leaves them null here for good, until Init runs again.
  ownSpeed = ownCar ? ownCar->speed : nullptr;
  firstSpeed = firstCar ? firstCar->speed : nullptr;
  ownMass = ownCar ? ownCar->mass : nullptr;
  handicapCollector = FindAISiblingAs<AIHandicapCollector>(*this, "AIHandicapCollector");
  fullController = FindAISibling(*this, "AIControllers-AIv1FullController");
  baseController = FindAISiblingAs<KGAME::BaseController>(*this, "BaseController");
  sensor = FindAISibling(*this, "AIObservers-AIv1Sensor");
  state = FindAISibling(*this, "AIv1State");
  navigation = FindAISibling(*this, "AIv1Navigation");
  // The children: every component one level below this one, in the order
  // the property table yields them.
  children.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* table = pool ? pool->FindTable(GetFullPath()) : nullptr;
  // Without a property table or an owner the list stays empty, and BeginFrame runs only the
  // parent's own UpdateAI.
  if (!table || !GetOwner()) return;
  const KCORE::PropertyPath instance(KENGINE::kComponentInstanceName);
  for (const KCORE::PropertyBlockTable* child : table->GetTables()) {
    // A subtable counts as a component only if it holds the instance-name property; a table of
    // plain settings is passed over and takes no slot.
    const KCORE::PropertyBlockBase* entry = child->FindProperty(child->GetPath() + instance);
    if (!entry) continue;
    // A placeholder instance takes a slot as null, so the component tables keep their order in the
    // list. Code that walks the children has to test for null, which also appears when the
    // component is not an AIChildComponent.
    if (entry->IsPlaceholder()) {
      children.push_back(nullptr);
      continue;
    }
    children.push_back(dynamic_cast<AIChildComponent*>(GetOwner()->GetComponent(child->GetPath())));
  }
}

void AIParentComponent::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  active = true;
}

// Refreshes the distances first, so that the parent's UpdateAI and the children after it all work
// with this frame's values. The parent runs before its children, which lets them build on what it
// has just set.
void AIParentComponent::BeginFrame(const KENGINE::FrameRecord& frame) {
  if (!IsActive()) return;
  // A zero step means that game time has not moved, so the AI stands still and the distances keep
  // their last values.
  if (frame.gameTicks.tickStepMs == 0) return;
  raceDistanceToFirst = raceTable ? raceTable->GetDistanceBetween(self, first) : 0.0f;
  trackDistanceToFirst = trackTable ? trackTable->GetDistanceBetween(self, first) : 0.0f;
  distanceToFirst = lineTable ? lineTable->GetDistanceBetween(self, first) : 0.0f;
  UpdateAI(frame);
  for (AIChildComponent* child : children) {
    // The flag is tested on each frame, so a role change made by the master takes effect without
    // any rebuild of the list.
    if (child && child->enabled) child->UpdateAI(frame);
  }
}

AIChildComponent::AIChildComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIChildComponent::Init() {
  // A child asks for no frame hooks of its own: its parent calls UpdateAI, which keeps the order
  // and the active test in one place.
  SetUpdateMask(0);
  ClientComponent::Init();
  // A parent that was set beforehand is kept; otherwise it is the component at this one's parent
  // path.
  if (!parent && GetOwner()) parent = dynamic_cast<AIParentComponent*>(GetOwner()->GetComponent(GetParentPath()));
}

MasterAIParentComponent::MasterAIParentComponent(KENGINE::GameClientServerBase* owner,
                                                 const KCORE::PropertyPath& parentPath,
                                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// Hands each path of the IndividualAIs list to AddIndividualAI, which stores it. The count is that
// of the paths, not of components found, so a lookup by index may still yield null.
void MasterAIParentComponent::Init() {
  ClientComponent::Init();
  const std::vector<KCORE::String> paths = AIParentReadStrings(GetFullPath() + KCORE::PropertyPath("IndividualAIs"));
  for (const KCORE::String& path : paths) AddIndividualAI(path.c_str());
  individualCount = static_cast<int>(paths.size());
}

MasterAICombatRacingV2::MasterAICombatRacingV2(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : MasterAIParentComponent(owner, parentPath, name) {}

void MasterAICombatRacingV2::Init() {
  // Cleared before the base Init appends the paths again; otherwise a second Init would list each
  // car twice and shift the bits against the cars.
  individualPaths.clear();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  MasterAIParentComponent::Init();
  // The server's word, mirrored.
  roles_.Bind(GetFullPath() + KCORE::PropertyPath("AIRoles"), 0, 2u);
  // Switches all speed matching off until BeginFrame has read a mask.
  ApplyRoles(0);
}

void MasterAICombatRacingV2::Reset(const KENGINE::FrameRecord& frame) {
  MasterAIParentComponent::Reset(frame);
  ApplyRoles(0);
}

// Pulls the property block from the server before reading it, so the mask is as fresh as the
// server's copy. Unbound, it reads as no roles.
uint32_t MasterAICombatRacingV2::GetRoles() const {
  if (GetOwner() && roles_.IsBound()) GetOwner()->PullServerProperty(roles_.GetBlock());
  // The mask travels as an int, but only its low sixteen bits carry roles.
  return static_cast<uint32_t>(roles_.GetOr(0)) & 0xFFFFu;
}

void MasterAICombatRacingV2::BeginFrame(const KENGINE::FrameRecord&) { ApplyRoles(GetRoles()); }

// Bit k belongs to entry k of IndividualAIs, while the server sets it for entry k of
// AIRacePositionTrackers, so both lists must name the cars in the same order. A mask of 5 enables
// cars 0 and 2 and disables the others. The bound on k is tested first, so a long list never
// shifts by more than the mask has bits.
void MasterAICombatRacingV2::ApplyRoles(uint32_t roles) {
  for (int k = 0; k < individualCount; ++k) {
    auto* individual = dynamic_cast<IndividualAICombatRacingV2*>(GetIndividual(static_cast<std::size_t>(k)));
    AIChildComponent* matching = individual ? individual->GetSpeedMatching() : nullptr;
    if (matching) matching->enabled = k < AISpeedMatcherRoles::kMaxRoles && ((roles >> k) & 1u) != 0;
  }
}

void MasterAICombatRacingV2::AddIndividualAI(const char* path) {
  // A null path is stored as an empty one, so the entries after it keep their index.
  individualPaths.emplace_back(path ? path : "");
}

// Resolves the path on each call instead of caching the component, so no stale pointer is held
// when a component comes or goes.
AIParentComponent* MasterAICombatRacingV2::GetIndividual(std::size_t i) const {
  if (i >= individualPaths.size() || !GetOwner()) return nullptr;
  return dynamic_cast<AIParentComponent*>(GetOwner()->GetComponent(individualPaths[i]));
}

ServerMasterAICombatRacingV2::ServerMasterAICombatRacingV2(KENGINE::GameClientServerBase* owner,
                                                           const KCORE::PropertyPath& parentPath,
                                                           const KCORE::PropertyPath& name)
    : ServerMasterAIParentComponent(owner, parentPath, name) {}

void ServerMasterAICombatRacingV2::Init() {
  SetUpdateMask(KENGINE::HookBits::Update);
  ServerMasterAIParentComponent::Init();
  KCORE::Property<KCORE::PropertyPath> pathValue(GetFullPath() + KCORE::PropertyPath("DatabasePath"),
                                                 KCORE::PropertyPath());
  // The settings do not sit under this component but in the SpeedMatching block below the path
  // that DatabasePath names. A missing value reads as zero, and with MaxSpeedMatchers at zero no
  // role is ever given.
  const KCORE::PropertyPath base = pathValue.GetOr(KCORE::PropertyPath()) + KCORE::PropertyPath("SpeedMatching");
  auto readFloat = [&base](const char* name) {
    KCORE::Property<float> p(base + KCORE::PropertyPath(name), 0.0f, 2u);
    return p.GetOr(0.0f);
  };
  auto readInt = [&base](const char* name) {
    KCORE::Property<int> p(base + KCORE::PropertyPath(name), 0, 2u);
    return p.GetOr(0);
  };
  AISpeedMatcherSettings& s = matchers.settings;
  s.aloneFront = readFloat("PlayerAloneAreaFront");
  s.aloneBack = readFloat("PlayerAloneAreaBack");
  s.aloneMaxTimeMs = readInt("PlayerAloneMaxTimeMs");
  s.maxMatchers = readInt("MaxSpeedMatchers");
  s.disableBackDistance = readFloat("DisableBackDistanceFromPlayer");
  s.noMatchersPosition = readInt("NoSpeedMatchersPosition");
  // Has to come before Publish, which does nothing while the property is unbound.
  roles_.Bind(GetFullPath() + KCORE::PropertyPath("AIRoles"), 0);
  matchers.Reset();
  Publish();
}

void ServerMasterAICombatRacingV2::Publish() {
  if (!roles_.IsBound()) return;
  roles_.Set(static_cast<int>(matchers.roles));
  roles_.GetBlock()->MarkChanged();
}

void ServerMasterAICombatRacingV2::Reset(const KENGINE::FrameRecord& frame) {
  ServerMasterAIParentComponent::Reset(frame);
  matchers.Reset();
  Publish();
}

void ServerMasterAICombatRacingV2::Step(int32_t tickMs, float human, int place, const std::vector<float>& ai) {
  // Publishes only when the mask has changed, which spares the clients an update on each tick.
  if (matchers.Step(tickMs, human, place, ai)) Publish();
}

void ServerMasterAICombatRacingV2::Update(const KENGINE::FrameRecord& frame) {
  // A combat race always has a human; without one there is nobody to pace.
  if (humanTrackers.empty() || humanTrackers[0] == nullptr) return;
  // A missing tracker, or one of another type, counts as distance zero instead of being dropped,
  // so entry k of the distances still matches role bit k.
  auto distanceOf = [](KENGINE::GameComponent* c) {
    const auto* tracker = dynamic_cast<const KGAME::ServerRacePositionTracker*>(c);
    return tracker ? tracker->GetRaceDistance() : 0.0f;
  };
  std::vector<float> ai;
  ai.reserve(aiTrackers.size());
  for (KENGINE::GameComponent* c : aiTrackers) ai.push_back(distanceOf(c));
  // Without a position property the place is zero. Only the first human's place and distance take
  // part in the decision.
  const int place = humanPositions.empty() ? 0 : humanPositions[0].GetOr(0);
  Step(static_cast<int32_t>(frame.gameTicks.tickStepMs), distanceOf(humanTrackers[0]), place, ai);
}

ServerMasterAIParentComponent::ServerMasterAIParentComponent(KENGINE::GameClientServerBase* owner,
                                                             const KCORE::PropertyPath& parentPath,
                                                             const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerMasterAIParentComponent::~ServerMasterAIParentComponent() = default;

void ServerMasterAIParentComponent::Init() {
  ServerComponent::Init();
  for (const KCORE::String& path : AIParentReadStrings(GetFullPath() + KCORE::PropertyPath("AIRacePositionTrackers"))) {
    // A component that is not found is stored as null to keep the indices in step with the role
    // bits.
    aiTrackers.push_back(GetOwner() ? GetOwner()->GetComponent(KCORE::PropertyPath(path)) : nullptr);
  }
  for (const KCORE::String& path :
       AIParentReadStrings(GetFullPath() + KCORE::PropertyPath("HumanRacePositionTrackers"))) {
    const KCORE::PropertyPath tracker(path);
    humanTrackers.push_back(GetOwner() ? GetOwner()->GetComponent(tracker) : nullptr);
    // Grows together with humanTrackers, so that one index serves both. The place is read from the
    // RacePositionTracker below the tracker's parent path.
    humanPositions.emplace_back();
    humanPositions.back().Bind(tracker.GetParent() + KCORE::PropertyPath("RacePositionTracker.Position"), 0);
  }
}

}  // namespace KAI
