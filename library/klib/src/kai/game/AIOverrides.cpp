/*
 * Builds the AI property set in use at kCurrentPath, and applies a per-frame handicap to a car.
 * The first overrider to initialise copies the defaults and binds the event's overrides on top;
 * later ones only raise a user count, and the last one destroyed drops the shared record.
 * Separately, a collector is cleared every frame, and the applier turns its values into the car's
 * two handicap accelerations and a speed limit.
 */
#include "kai/game/AIOverrides.h"

#include <memory>

#include "kai/driver/AIv1Profile.h"
#include "kai/observe/AICarObservers.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyList.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KAI {

namespace {

// One record per process, shared by the client's and the server's overrider.
struct AIOverrideRecord {
  int users = 0;
  KCORE::PropertyList copies;  // keeps the copied blocks referenced
};

std::unique_ptr<AIOverrideRecord> gAIOverrideRecord;

void AIOverridesYield(void* component) {
  // The pointer arrives as void*, so it must have been stored as a GameComponent* and not as a
  // derived type; null means no yielding.
  if (component) static_cast<KENGINE::GameComponent*>(component)->GetLoadingLocker().Yield(__LINE__, __FILE__);
}

// Walks the table and its children and returns how many entries were bound. tablePath stays the
// top table throughout the recursion, so an entry tablePath.A.B lands at kCurrentPath.A.B with its
// middle names kept.
int AIOverridesApply(KCORE::PropertyPool& pool, const KCORE::PropertyBlockTable& table,
                     const KCORE::PropertyPath& tablePath, KENGINE::GameComponent* yieldTo) {
  AIOverridesYield(yieldTo);
  const KCORE::PropertyPath current(AIPropertyOverrider::kCurrentPath);
  int bound = 0;
  for (KCORE::PropertyBlockBase* entry : table.GetProperties()) {
    if (!entry || entry->IsPlaceholder()) continue;
    const KCORE::PropertyPath target = current + entry->GetPath().RemovePrefix(tablePath);
    KCORE::PropertyBlockBase* counterpart = pool.FindBlock(target);
    if (!counterpart) {
      // An entry "Data.AI" lacks is created, so the override still lands.
      counterpart = entry->CreateCopy(pool, target, nullptr, 0);
      // The list must take its reference before Release gives up the one from CreateCopy, since
      // the block is still used below.
      if (counterpart && gAIOverrideRecord) gAIOverrideRecord->copies.Add(counterpart);
      if (counterpart) pool.Release(counterpart);
    }
    // An override whose type or array form differs from the existing entry is skipped, and the
    // value already there stays.
    if (!counterpart || counterpart->GetType() != entry->GetType() || counterpart->IsArray() != entry->IsArray()) {
      continue;
    }
    if (pool.BindDatabaseBlock(counterpart, entry, -1, false)) ++bound;
  }
  for (const KCORE::PropertyBlockTable* child : table.GetTables()) {
    if (child) bound += AIOverridesApply(pool, *child, tablePath, yieldTo);
  }
  return bound;
}

}  // namespace

namespace AIOverrides {

int ApplyTable(const KCORE::PropertyPath& tablePath, KENGINE::GameComponent* yieldTo) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyBlockTable* table = pool ? pool->FindTable(tablePath) : nullptr;
  if (!table) return 0;
  return AIOverridesApply(*pool, *table, tablePath, yieldTo);
}

// Only the first caller's eventPath is used; later callers share what it built.
void Acquire(const KCORE::PropertyPath& eventPath, KENGINE::GameComponent* yieldTo) {
  if (gAIOverrideRecord) {
    ++gAIOverrideRecord->users;
    return;
  }
  // The record has to exist before ApplyTable runs, as AIOverridesApply adds the blocks it creates
  // to the record's list.
  gAIOverrideRecord = std::make_unique<AIOverrideRecord>();
  gAIOverrideRecord->users = 1;
  gAIOverrideRecord->copies.CopySubtree(
      KCORE::PropertyPath(AIPropertyOverrider::kDefaultsPath), KCORE::PropertyPath(AIPropertyOverrider::kCurrentPath),
      KCORE::PropertyList::kCreateMissing | KCORE::PropertyList::kOverwriteExisting,
      KCORE::PropertyList::Callback{yieldTo, &AIOverridesYield});
  // Without an event the copied defaults stand as they are.
  if (eventPath.IsEmpty()) return;
  const KCORE::PropertyPath ai("AI");
  // The event's group first, then the event itself, which wins.
  ApplyTable(eventPath.GetParent() + ai, yieldTo);
  ApplyTable(eventPath + ai, yieldTo);
}

void Release() {
  if (!gAIOverrideRecord) return;
  // With one client and one server user the count goes from 2 to 1, and the second Release frees
  // the record with the references it holds.
  if (gAIOverrideRecord->users <= 1) {
    gAIOverrideRecord.reset();
    return;
  }
  --gAIOverrideRecord->users;
}

bool IsBuilt() { return gAIOverrideRecord != nullptr; }
int GetUserCount() { return gAIOverrideRecord ? gAIOverrideRecord->users : 0; }

}  // namespace AIOverrides

namespace {
KCORE::PropertyPath AIOverridesEventPath(const KENGINE::GameComponent& component) {
  KCORE::Property<KCORE::PropertyPath> path(component.GetFullPath() + KCORE::PropertyPath("EventPath"),
                                            KCORE::PropertyPath());
  return path.GetOr(KCORE::PropertyPath());
}
}  // namespace

AIPropertyOverrider::AIPropertyOverrider(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

AIPropertyOverrider::~AIPropertyOverrider() {
  if (acquired_) AIOverrides::Release();
}

void AIPropertyOverrider::Init() {
  SetUpdateMask(0);
  ClientComponent::Init();
  // A repeated Init must not count twice, because the destructor releases only once.
  if (acquired_) return;
  AIOverrides::Acquire(AIOverridesEventPath(*this), this);
  acquired_ = true;
}

ServerAIPropertyOverrider::ServerAIPropertyOverrider(KENGINE::GameClientServerBase* owner,
                                                     const KCORE::PropertyPath& parentPath,
                                                     const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerAIPropertyOverrider::~ServerAIPropertyOverrider() {
  if (acquired_) AIOverrides::Release();
}

// Works on the same record as the client class, so whichever of the two initialises first decides
// the event path.
void ServerAIPropertyOverrider::Init() {
  SetUpdateMask(0);
  ServerComponent::Init();
  if (acquired_) return;
  AIOverrides::Acquire(AIOverridesEventPath(*this), this);
  acquired_ = true;
}

// ---- Handicap -----------------------------------------------------------

AIHandicapCollector::AIHandicapCollector(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIHandicapCollector::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  Clear();
}

void AIHandicapCollector::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  Clear();
}

// Contributions must be written after this clear and before the applier's BeginFrame reads them,
// or they are lost.
void AIHandicapCollector::BeginFrame(const KENGINE::FrameRecord&) { Clear(); }

AIHandicapApplier::AIHandicapApplier(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIHandicapApplier::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  if (!car && GetOwner()) car = dynamic_cast<KGAME::Car*>(GetOwner()->GetComponent(GetParentPath()));
  if (!collector) collector = FindAISiblingAs<AIHandicapCollector>(*this, "AIHandicapCollector");
  if (!speed) speed = FindAISiblingAs<AIObserverCarSpeed>(*this, "AIObservers-CarSpeed");
  if (!profile) profile = FindAISiblingAs<AIv1Profile>(*this, "AIv1Profile");
}

// Passes both accelerations through and derives the limit from the base and the offset. Above the
// limit h2 is lowered to kOverLimitDeceleration unless it is already lower; h1 is not affected by
// the limit.
void AIHandicapApplier::Apply(float accelA, float accelB, float speedLimitOffset, float observedSpeed, float* h1,
                              float* h2, float* limit) {
  *h1 = accelA;
  *h2 = accelB;
  *limit = kBaseSpeedLimit + speedLimitOffset;
  if (observedSpeed > *limit && *h2 > kOverLimitDeceleration) *h2 = kOverLimitDeceleration;
}

void AIHandicapApplier::BeginFrame(const KENGINE::FrameRecord&) {
  if (!car || !collector) return;
  float* handicap = car->GetHelperState().handicapAcceleration;
  handicap[0] = 0.0f;
  handicap[1] = 0.0f;
  // Without a speed observer the speed counts as 0, so a limit of zero or more is never exceeded.
  Apply(collector->accelA, collector->accelB, collector->speedLimitOffset, speed ? speed->speed : 0.0f, &handicap[0],
        &handicap[1], &speedLimit_);
}

}  // namespace KAI
