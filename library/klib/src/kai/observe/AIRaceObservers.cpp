/*
 * Watches the race as a whole for the AI: the distances between all pairs of players, the race
 * clock, the human's progress, each car's place and the traffic ahead of it. The pair tables are
 * filled at the start of each frame and serve the AI parents and the per-car results, which look
 * cars up by id. The two derived tables change only how one pair is computed. The traffic
 * observers share a global turn counter, so that their costly world queries are spread over many
 * calls and each one lives on its last result in between.
 */
#include "kai/observe/AIRaceObservers.h"

#include "kai/game/AIInterface.h"
#include "kai/observe/AICarObservers.h"
#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/level/Track.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/traffic/TrafficVehicle.h"
#include "kvisual/object/DynamicObject.h"

namespace KAI {

namespace {

constexpr uint8_t kAIRaceZeroLap = 0;

AIInterface* AIObserversInterface() { return AIInterface::GetInstance(); }

// Goes through the singleton on each call, so a missing interface yields null or a count of zero
// instead of a crash.
PlayerInterface* AIObserversPlayer(int index) {
  AIInterface* list = AIObserversInterface();
  return list ? list->GetPlayerInterface(index) : nullptr;
}

int AIObserversPlayerCount() {
  AIInterface* list = AIObserversInterface();
  return list ? list->GetNumPlayers() : 0;
}

// Live dynamic-object observers and the turn counter they share.
int gAIDynamicObjectLive = 0;
// The live count sets how long a round of turns lasts, so the two numbers belong together.
int gAIDynamicObjectTurn = 0;

}  // namespace

// ---- Pair tables ------------------------------------------------------

AIObserverDistance::AIObserverDistance(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  // Races of up to 25 cars never reallocate.
  values_.reserve(25 * 24 / 2);
}

void AIObserverDistance::Init() {
  ClientComponent::Init();
  // The table is sized for the players known at this moment; those added later lie outside it and
  // read as distance zero until Resize is called.
  Resize(AIObserversPlayerCount());
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
}

// Makes room for each unordered pair once: 4 players need 4 * 3 / 2 = 6 values. A negative count
// is treated as zero, and one player gives an empty table.
void AIObserverDistance::Resize(int players) {
  players_ = players < 0 ? 0 : players;
  values_.assign(static_cast<size_t>(players_) * static_cast<size_t>(players_ > 0 ? players_ - 1 : 0) / 2, 0.0f);
}

void AIObserverDistance::BeginFrame(const KENGINE::FrameRecord&) { Fill(); }

// Stores only the pairs with i greater than j, row after row. Row i starts at i * (i - 1) / 2, so
// the pair (3, 1) lands at 3 + 1 = 4.
void AIObserverDistance::Fill() {
  if (players_ < 2) return;
  for (int i = 1; i < players_; ++i) {
    const PlayerInterface* pi = AIObserversPlayer(i);
    float* row = values_.data() + static_cast<size_t>(i) * static_cast<size_t>(i - 1) / 2;
    for (int j = 0; j < i; ++j) row[j] = Compute(pi, AIObserversPlayer(j));
  }
}

// Reads the half of the table that is stored and gets the other half by changing the sign: (3, 1)
// is value 4, and (1, 3) is the same value negated. A car's distance to itself and any index out
// of range give zero.
float AIObserverDistance::GetDistance(int i, int j) const {
  if (i == j || i < 0 || j < 0 || i >= players_ || j >= players_) return 0.0f;
  if (i > j) return values_[static_cast<size_t>(i) * static_cast<size_t>(i - 1) / 2 + static_cast<size_t>(j)];
  return -values_[static_cast<size_t>(j) * static_cast<size_t>(j - 1) / 2 + static_cast<size_t>(i)];
}

float AIObserverDistance::GetDistanceBetween(const PlayerInterface* first, const PlayerInterface* second) const {
  if (!first || !second || !first->GetCarObserver() || !second->GetCarObserver()) return 0.0f;
  // Car ids serve as the indices here, while Fill goes by position in the player list, so the two
  // must agree for the right pair to be read.
  return GetDistance(first->GetCarObserver()->GetCarId(), second->GetCarObserver()->GetCarId());
}

// Returns the straight-line distance between two cars with a sign added from a direction. The
// derived tables replace this method and leave the storage alone.
float AIObserverDistance::Compute(const PlayerInterface* pi, const PlayerInterface* pj) const {
  const AICarObserver* ci = pi ? pi->GetCarObserver() : nullptr;
  const AICarObserver* cj = pj ? pj->GetCarObserver() : nullptr;
  // Without both positions there is no distance, so the pair reads as zero.
  if (!ci || !cj || !ci->position || !cj->position) return 0.0f;
  const KCORE::Vector3 d = ci->position->GetPosition() - cj->position->GetPosition();
  const float length = d.Length();
  float s = 0.0f;
  const AITrackObserver* track = pi->GetTrackObserver();
  const KGAME::SectorStatus* status = track ? track->sectorStatus : nullptr;
  // The raceline direction of the first car's sector is preferred, and the car's own forward axis
  // is used only when no sector is known.
  if (status && status->currentSector) {
    s = -status->currentSector->racelineDirection.Dot(d);
  } else if (ci->orientation) {
    s = ci->orientation->GetForward().Dot(d);
  }
  // When neither direction is available, s is still zero and the length keeps its positive sign.
  return s > 0.0f ? -length : length;
}

// Positive when the first car has covered more of the race: 1200 against 1150 gives 50. A player
// without results counts as zero, so the other's full distance remains.
float AIObserverRaceDistance::Compute(const PlayerInterface* pi, const PlayerInterface* pj) const {
  const AIGameResultsObserver* ri = pi ? pi->gameResults : nullptr;
  const AIGameResultsObserver* rj = pj ? pj->gameResults : nullptr;
  return (ri ? ri->GetRaceDistance() : 0.0f) - (rj ? rj->GetRaceDistance() : 0.0f);
}

// Works as the race distance does, but from the position on the track.
float AIObserverTrackDistance::Compute(const PlayerInterface* pi, const PlayerInterface* pj) const {
  const AIGameResultsObserver* ri = pi ? pi->gameResults : nullptr;
  const AIGameResultsObserver* rj = pj ? pj->gameResults : nullptr;
  return (ri ? ri->GetTrackPosition() : 0.0f) - (rj ? rj->GetTrackPosition() : 0.0f);
}

// ---- Time -------------------------------------------------------------

AIObserverTime::AIObserverTime(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// Shared by Init and Reset, so a restarted race begins with the same values as a new one.
void AIObserverTime::Clear() {
  stepSeconds = 0.0f;
  stepMs = 0;
  clockSeconds = 0.0f;
  zeroStep = false;
  raceTime = 0.0f;
}

void AIObserverTime::Init() {
  ClientComponent::Init();
  raceStarted_.Bind(AIOwnerPath(*this, "GameRules.RaceStarted"), false);
  Clear();
  SetUpdateMask(KENGINE::HookBits::Update);
}

void AIObserverTime::Reset(const KENGINE::FrameRecord&) { Clear(); }

void AIObserverTime::Update(const KENGINE::FrameRecord& frame) {
  stepMs = frame.gameTicks.tickStepMs;
  stepSeconds = frame.gameTicks.tickStepSeconds;
  clockSeconds = static_cast<float>(frame.gameTicks.tickTimeSeconds);
  // Lets readers tell a frame without any game time from a normal one before they divide by the
  // step.
  zeroStep = stepMs == 0;
  // The clock above follows game time throughout, while the race time grows only once the rules
  // report the race as started.
  if (raceStarted_.GetOr(false)) raceTime += stepSeconds;
}

// ---- Player race results ----------------------------------------------

AIObserverPlayerRaceResults::AIObserverPlayerRaceResults(KENGINE::GameClientServerBase* owner,
                                                         const KCORE::PropertyPath& parentPath,
                                                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIObserverPlayerRaceResults::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  // Player 0 supplies the speed and distance, while the place comes from the human player's path
  // that the interface names.
  player = AIObserversPlayer(0);
  KCORE::Property<int> lapsProperty(GetParentPath() + KCORE::PropertyPath("numLapsRaceRule"), 0);
  laps = lapsProperty.GetOr(0);
  AIInterface* list = AIObserversInterface();
  const KCORE::PropertyPath human = list ? list->GetHumanPlayerPath() : KCORE::PropertyPath();
  humanPosition_.Bind(human + KCORE::PropertyPath("RacePositionTracker.Position"), 0);
  percentHistory.clear();
  positionHistory.clear();
  // Both histories start with one entry, zero percent and a place equal to the number of players,
  // which is last place. They are cleared first, so a second Init does not carry on the old race.
  percentHistory.push_back(0.0f);
  positionHistory.push_back(AIObserversPlayerCount());
}

// Without a current track the lap length is zero, and Sample then reports no progress.
void AIObserverPlayerRaceResults::BeginFrame(const KENGINE::FrameRecord&) {
  const KGAME::Track* track = KGAME::Track::GetCurrentTrack();
  Sample(track ? track->GetTrackLength() : 0.0f);
}

void AIObserverPlayerRaceResults::Sample(float lapLength) {
  const AICarObserver* car = player ? player->GetCarObserver() : nullptr;
  speed = car ? GetVectorLength(car->velocity) : 0.0f;
  speedKmh = speed * 3.6f;
  // Three laps of 1000 make a total of 3000, so a race distance of 1500 is 50 percent.
  const float total = static_cast<float>(laps) * lapLength;
  raceDistance = player && player->gameResults ? player->gameResults->GetRaceDistance() : 0.0f;
  // A race without laps (a derby) or without a length has no progress.
  racePercent = total > 0.0f ? 100.0f * raceDistance / total : 0.0f;
  position = humanPosition_.GetOr(0);
  // Adds an entry only when the place changes, not on each frame. The two lists grow together, so
  // equal indices tell which place was taken at which progress.
  if (positionHistory.empty() || position != positionHistory.back()) {
    positionHistory.push_back(position);
    percentHistory.push_back(racePercent);
  }
}

// ---- Per-car observers ------------------------------------------------

AITrackObserver::AITrackObserver(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AITrackObserver::Init() {
  ClientComponent::Init();
  // Finds the car's sector status once; the distance table reads the raceline direction through
  // it.
  if (!sectorStatus) sectorStatus = FindAISiblingAs<KGAME::SectorStatus>(*this, "SectorStatus");
}

AIGameResultsObserver::AIGameResultsObserver(KENGINE::GameClientServerBase* owner,
                                             const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void AIGameResultsObserver::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  if (GetOwner()) {
    raceTable = dynamic_cast<AIObserverRaceDistance*>(GetOwner()->GetComponent("AI.AIObserverRaceDistance"));
  }
  // The results observer sits below its car, so the car's id and tracker properties are all found
  // from the parent path.
  const KCORE::PropertyPath car = GetParentPath();
  KCORE::Property<int> id(car + KCORE::PropertyPath("Id"), 0);
  // This id and the human's index are what the race table is asked for, so both have to follow the
  // order of the player list.
  ownId = id.GetOr(0);
  AIInterface* list = AIObserversInterface();
  humanIndex = list ? list->GetHumanPlayerIndex() : 0;
  trackPosition_.Bind(car + KCORE::PropertyPath("RacePositionTracker.TrackPosition"), 0.0f);
  racePosition_.Bind(car + KCORE::PropertyPath("RacePositionTracker.RacePosition"), 0.0f);
  currentLap_.Bind(car + KCORE::PropertyPath("RacePositionTracker.CurrentLap"), kAIRaceZeroLap,
                   KCORE::PropertyPoolCreation::Reader);
  position_.Bind(car + KCORE::PropertyPath("RacePositionTracker.Position"), 0);
  playerPlace_.Bind(GetFullPath() + KCORE::PropertyPath("PlayerPlace"), 0, 0u);
  distanceToHuman_.Bind(GetFullPath() + KCORE::PropertyPath("DistanceToHuman"), 0.0f, 0);
}

// Republishes the place and the distance to the human as properties of this component, so others
// can read them without knowing the tracker or the table. The distance is positive when this car
// is ahead, and zero for the human's own car.
void AIGameResultsObserver::Update(const KENGINE::FrameRecord&) {
  playerPlace_.Set(position_.GetOr(0));
  distanceToHuman_.Set(raceTable ? raceTable->GetDistance(ownId, humanIndex) : 0.0f);
}

// ---- Dynamic objects ahead ----------------------------------------------

AIDynamicObjectObserver::AIDynamicObjectObserver(KENGINE::GameClientServerBase* owner,
                                                 const KCORE::PropertyPath& parentPath,
                                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), found(new KC::Body*[kMaxFound]) {
  // The first observer of a race starts the turns afresh: a second race in
  // the same process takes its turns as the first did.
  if (gAIDynamicObjectLive++ == 0) gAIDynamicObjectTurn = 0;
}

AIDynamicObjectObserver::~AIDynamicObjectObserver() {
  // The last observer to go leaves the counter at zero, so no half-finished round is carried over.
  if (--gAIDynamicObjectLive == 0) gAIDynamicObjectTurn = 0;
}

int AIDynamicObjectObserver::GetLiveCount() { return gAIDynamicObjectLive; }
void AIDynamicObjectObserver::ResetTurnsForTests() { gAIDynamicObjectTurn = 0; }

// A position, velocity or world that was set beforehand is kept; only what is missing is looked
// up.
void AIDynamicObjectObserver::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::BeginFrame);
  secondsInAdvance_.Bind(KCORE::PropertyPath("Data.CurrentAI.DynamicObjectSecondsInAdvance"), 1.0f);
  if (!position_) position_ = FindAISiblingAs<AIGetterPosition>(*this, "AIGetterPosition");
  if (!velocity_) velocity_ = FindAISiblingAs<AIGetterVelocity>(*this, "AIGetterVelocity");
  if (!world_) {
    if (KGAME::Level* level = KGAME::Level::GetCurrent()) world_ = level->GetWorld();
  }
}

void AIDynamicObjectObserver::BeginFrame(const KENGINE::FrameRecord&) { Sample(); }

// Finds the traffic in the stretch the car will cover in the next moments. The result stays in
// found and sightings until a later call replaces it, so it can be several frames old.
void AIDynamicObjectObserver::Sample() {
  const KCORE::Vector3 v = velocity_ ? velocity_->GetVelocity() : KCORE::Vector3();
  // A car that barely moves drops its sightings and leaves before the counter, so it neither takes
  // nor uses up a turn.
  if (v.Length() < kMinimumSpeed) {
    foundCount = 0;
    sightings.clear();
    return;
  }
  // Turn taking: one query in (live observers + 1) calls in all.
  ++gAIDynamicObjectTurn;
  // Those whose turn it is not keep their old result. With 3 moving observers called in the same
  // order, calls 4, 8 and 12 query, which are observers 1, 2 and 3: the extra one in the round
  // length passes the turn along instead of giving it to the same observer each time.
  if (gAIDynamicObjectTurn < gAIDynamicObjectLive + 1) return;
  gAIDynamicObjectTurn = 0;
  // The turn is already spent here, so an observer without a world or position does not block the
  // others.
  if (!world_ || !position_) {
    foundCount = 0;
    sightings.clear();
    return;
  }
  // A missing setting reads as the data's one second.
  const float seconds = secondsInAdvance_.IsBound() && !secondsInAdvance_.IsPlaceholder()
                            ? secondsInAdvance_.Get()
                            : 1.0f;
  // Half the way ahead: at 20 along Z and one second this is 10, so the box is centred 10 in front
  // of the car, and the same 10 is passed as its size. Looking further ahead therefore widens the
  // search too.
  const KCORE::Vector3 a = v * (seconds * 0.5f);
  const KCORE::Vector3 centre = position_->GetPosition() + a;
  const int32_t count = world_->QueryBox(found.get(), kMaxFound, centre.x, centre.y, centre.z, a.Length());
  int kept = 0;
  sightings.clear();
  for (int32_t i = 0; i < count; ++i) {
    KC::Body* body = found[i];
    // The moving objects with a behaviour are the traffic vehicles; their
    // bodies switch between kinematic and simulated, so the owner, not a
    // body flag, tells them.
    if (body == nullptr) continue;
    if (dynamic_cast<KGAME::TrafficVehicle*>(KVISUAL::DynamicObject::FromHandle(body->userData)) == nullptr) continue;
    // Packs the traffic bodies at the front of the same array. The write index never passes the
    // read index, so no body is overwritten before it has been looked at.
    found[kept++] = body;
    // Row 2 of the rotation is the forward axis, the same convention as in GetForward.
    const KCORE::Vector3 forward(body->motion.rotation[2][0], body->motion.rotation[2][1], body->motion.rotation[2][2]);
    // The sighting keeps the motion as it was at the query, while found holds only a pointer to
    // the body. Both are filled in the same order, so one index fits both.
    sightings.push_back({body->GetPosition(), body->motion.linearVelocity, forward});
  }
  // Entries from here on are left over from the query and must not be read.
  foundCount = kept;
}

}  // namespace KAI
