/*
 * Keeps the score between cars on the server: who hit whom last, who gets the frag when a car
 * wrecks, and which car is a player's current rival. A hit marks a suspect on the victim's record,
 * a wreck turns that suspect into a frag, and a repair opens the record for new hits. Shockwave
 * frags are credited as soon as they are reported, so the record also remembers that credit until
 * the wreck arrives. The helper checks a client's shockwave report before passing it on as an
 * event, and the rival tracker runs its own countdown.
 */
#include "kgame/damage/ServerFrags.h"

#include "DamageCalls.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace KGAME {

using DamageCalls::Word;

// --- frag tracker ---------------------------------------------------------------

ServerFragTracker::ServerFragTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                     const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerFragTracker::~ServerFragTracker() = default;

// Builds one record for each car id found under Cars. Without a property pool or an owner it stops
// early, which leaves no records and no Update hook.
void ServerFragTracker::Init() {
  ServerComponent::Init();
  tagTimeMs_ = DamageCalls::IntAt(KCORE::PropertyPath(kTagTimePath), kDefaultTagTimeMs);
  // Update casts this to unsigned, where a negative value would become a huge one and suspects
  // would practically not expire.
  if (tagTimeMs_ < 0) tagTimeMs_ = 0;
  records_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!pool || !owner) return;
  KCORE::PropertyTable cars(owner->GetBasePath() + KCORE::PropertyPath("Cars"));
  for (KCORE::PropertyBlockTable* table : cars.GetSubTables()) {
    const KCORE::PropertyPath player = table->GetPath();
    const int carId = DamageCalls::IntAt(player + KCORE::PropertyPath("CarId"), -1);
    // A car id the arrays cannot hold, or one taken twice, gets no record.
    if (carId < 0 || carId >= kMaxCars) continue;
    // The vector is indexed by car id, so ids with gaps leave null slots: a first car with id 5
    // makes slots 0 to 4 empty. Loops over records_ must test for null.
    if (static_cast<std::size_t>(carId) >= records_.size()) records_.resize(static_cast<std::size_t>(carId) + 1);
    auto& slot = records_[static_cast<std::size_t>(carId)];
    if (slot) continue;
    slot = std::make_unique<Record>();
    Record& r = *slot;
    r.carId = carId;
    const KCORE::PropertyPath base = player + KCORE::PropertyPath("FragTracker");
    r.frags.Bind(base + KCORE::PropertyPath("Frags"), 0);
    r.deaths.Bind(base + KCORE::PropertyPath("Deaths"), 0);
    r.fragTarget.Bind(base + KCORE::PropertyPath("FragTarget"), -1);
    r.wreckSuspect.Bind(base + KCORE::PropertyPath("WreckSuspect"), -1);
    DamageCalls::ToClients(this, r.addFrag, base + KCORE::PropertyPath("AddFrag"),
                           {KCORE::PROPERTY_INT, KCORE::PROPERTY_BOOL, KCORE::PROPERTY_BOOL});
    DamageCalls::ToClients(this, r.addShockwaveFrag, base + KCORE::PropertyPath("AddShockwaveFrag"),
                           {KCORE::PROPERTY_INT, KCORE::PROPERTY_BOOL, KCORE::PROPERTY_BOOL, KCORE::PROPERTY_INT});
    r.boosting.Bind(player + KCORE::PropertyPath("Boost.IsBoosting"), false);
    DamageCalls::ToClients(this, r.addWreck, base + KCORE::PropertyPath("AddWreck"), {KCORE::PROPERTY_INT});
    DamageCalls::ToClients(this, r.addTakenDown, base + KCORE::PropertyPath("AddTakenDown"), {KCORE::PROPERTY_INT});
    r.boostFrags.Bind(base + KCORE::PropertyPath("BoostFrags"), 0);
    DamageCalls::ToClients(this, r.playerFragged, base + KCORE::PropertyPath("PlayerFragged"),
                           {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT});
  }
  SetUpdateMask(KENGINE::HookBits::Update);
}

// Accepts any int, so callers can pass a suspect of -1 straight in and test the result for null.
ServerFragTracker::Record* ServerFragTracker::At(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= records_.size()) return nullptr;
  return records_[static_cast<std::size_t>(carId)].get();
}

void ServerFragTracker::Reset(const KENGINE::FrameRecord&) {
  for (auto& r : records_) {
    if (!r) continue;
    r->frags.Set(0);
    r->boostFrags.Set(0);
    r->wreckSuspect.Set(-1);
    r->deaths.Set(0);
    r->wrecked = false;
    r->shockwaveCredited = -1;
  }
}

// Drops a suspect whose tag has run out. With a tag time of 5000, a hit at 10000 still counts at
// 15000 and is gone at 15001. The subtraction is unsigned, so hit times must come from the same
// clock and not lie ahead of it; a later time would wrap and end the tag at once. Wrecked cars are
// skipped and keep their suspect.
void ServerFragTracker::Update(const KENGINE::FrameRecord& frame) {
  const uint32_t now = frame.gameTicks.tickTimeMs;
  clockMs_ = now;
  for (auto& r : records_) {
    if (!r || r->wrecked || r->wreckSuspect.Get() < 0) continue;
    if (now - r->suspectTime > static_cast<uint32_t>(tagTimeMs_)) {
      r->wreckSuspect.Set(-1);
      r->shockwaveCredited = -1;
    }
  }
}

void ServerFragTracker::RegisterHit(int victim, int attacker, uint32_t timeMs) {
  Record* r = At(victim);
  if (!r || r->wrecked) return;
  // A hit by someone else ends the shockwave credit, so the coming wreck can be awarded to the new
  // attacker. A hit by the credited car leaves it in place, which prevents a second frag.
  if (attacker != r->shockwaveCredited) r->shockwaveCredited = -1;
  r->wreckSuspect.Set(attacker);
  r->suspectTime = timeMs;
}

int ServerFragTracker::GetWreckSuspect(int carId) const {
  const Record* r = At(carId);
  return r ? r->wreckSuspect.Get() : -1;
}

int ServerFragTracker::GetFrags(int carId) const {
  const Record* r = At(carId);
  return r ? r->frags.Get() : 0;
}
int ServerFragTracker::GetBoostFrags(int carId) const {
  const Record* r = At(carId);
  return r ? r->boostFrags.Get() : 0;
}
int ServerFragTracker::GetDeaths(int carId) const {
  const Record* r = At(carId);
  return r ? r->deaths.Get() : 0;
}

// Counts the death and awards the frag unless a shockwave report already did. If car 3 was
// credited by shockwave and is still the suspect, only the death is counted; if car 5 hit
// afterwards, car 5 gets a frag too.
void ServerFragTracker::OnWrecked(int carId, uint32_t) {
  Record* r = At(carId);
  if (!r) return;
  r->wrecked = true;
  r->deaths.Set(r->deaths.Get() + 1);
  const int suspect = r->wreckSuspect.Get();
  // The test for suspect >= 0 matters because -1 stands for none in both fields, and two empty
  // fields would otherwise look like a match.
  const bool alreadyCredited = suspect >= 0 && suspect == r->shockwaveCredited;
  r->shockwaveCredited = -1;
  // The shockwave report already credited this wreck to the same attacker.
  if (alreadyCredited) return;
  // With no suspect this passes -1, for which At finds no record, so nobody scores.
  AwardFrag(carId, suspect);
}

void ServerFragTracker::OnRepaired(int carId) {
  Record* r = At(carId);
  if (!r) return;
  r->wrecked = false;
  r->wreckSuspect.Set(-1);
  r->shockwaveCredited = -1;
}

// Counts a wreck without awarding a frag: the suspect and the victim are told, but frags stays as
// it is. It raises deaths just as OnWrecked does, so one wreck must go to one of the two, not
// both.
void ServerFragTracker::OnCarWreckCounted(int carId, uint32_t) {
  Record* r = At(carId);
  if (!r) return;
  r->wrecked = true;
  r->deaths.Set(r->deaths.Get() + 1);
  Record* s = At(r->wreckSuspect.Get());
  if (!s) return;
  DamageCalls::Call(s->addWreck, Word(carId));
  DamageCalls::Call(r->addTakenDown, Word(s->carId));
}

// Shared by normal and shockwave frags. The frag event fires before the counters rise, so a
// listener that reads them during the event gets the old totals.
void ServerFragTracker::Credit(Record& a, int victim, bool boosting) {
  frag.Fire(a.carId, victim, boosting);
  if (boosting) {
    a.boostFrags.Set(a.boostFrags.Get() + 1);
    boostFrag.Fire(a.carId);
  }
  a.frags.Set(a.frags.Get() + 1);
  a.fragTarget.Set(victim);
}

void ServerFragTracker::Fragged(int attacker, int victim) {
  for (auto& r : records_) {
    if (r) DamageCalls::Call(r->playerFragged, Word(attacker), Word(victim));
  }
}

void ServerFragTracker::AwardFrag(int victim, int attacker) {
  Record* a = At(attacker);
  Record* v = At(victim);
  if (!a || !v) return;
  // Boost is sampled when the frag is awarded, not when the hit was registered.
  const bool boosting = a->boosting.IsBound() && a->boosting.Get();
  Credit(*a, victim, boosting);
  DamageCalls::Call(a->addFrag, Word(victim), Word(boosting), Word(false));
  DamageCalls::Call(v->addTakenDown, Word(attacker));
  Fragged(attacker, victim);
}

void ServerFragTracker::OnShockwaveFrag(int attacker, int victim, int count) {
  Record* a = At(attacker);
  Record* v = At(victim);
  if (!a || !v || attacker == victim) return;
  const bool boosting = a->boosting.IsBound() && a->boosting.Get();
  Credit(*a, victim, boosting);
  DamageCalls::Call(a->addShockwaveFrag, Word(victim), Word(boosting), Word(true), Word(count));
  DamageCalls::Call(v->addTakenDown, Word(attacker));
  // The wreck may still be on its way, so the attacker becomes the suspect and is marked as paid
  // for OnWrecked. The report carries no time, so the tag starts at the clock of the last Update.
  if (!v->wrecked) {
    v->wreckSuspect.Set(attacker);
    v->suspectTime = clockMs_;
    v->shockwaveCredited = attacker;
  }
  Fragged(attacker, victim);
}

// --- frag helper ---------------------------------------------------------------

ServerPlayerFragHelper::ServerPlayerFragHelper(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerPlayerFragHelper::~ServerPlayerFragHelper() { report_.Release(); }

void ServerPlayerFragHelper::Init() {
  ServerComponent::Init();
  carId_ = DamageCalls::IntAt(GetParentPath() + KCORE::PropertyPath("CarId"), -1);
  DamageCalls::FromClients(
      this, report_, GetFullPath() + KCORE::PropertyPath("RpcAddShockwaveFrag"),
      KCORE::PropertyDelegate::Make<ServerPlayerFragHelper, &ServerPlayerFragHelper::OnCall>(this),
      {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT, KCORE::PROPERTY_INT});
}

void ServerPlayerFragHelper::OnCall(const KCORE::PropertyFunctionValue& call) {
  OnReport(static_cast<int>(call.arguments[0]), static_cast<int>(call.arguments[1]),
           static_cast<int>(call.arguments[2]));
}

// Drops a client's report unless it names this car as attacker, another car in range as victim and
// a count from 1 to kMaxCars. A missing CarId leaves carId_ at -1, which refuses all reports.
void ServerPlayerFragHelper::OnReport(int attacker, int victim, int count) {
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_)) return;
  if (attacker != carId_ || victim < 0 || victim >= ServerFragTracker::kMaxCars || victim == attacker) return;
  if (count < 1 || count > ServerFragTracker::kMaxCars) return;
  shockwaveFragReported.Fire(attacker, victim, count);
}

// --- rivals ----------------------------------------------------------------------

ServerPlayerRivalTracker::ServerPlayerRivalTracker(KENGINE::GameClientServerBase* owner,
                                                   const KCORE::PropertyPath& parentPath,
                                                   const KCORE::PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerPlayerRivalTracker::~ServerPlayerRivalTracker() { setRival_.Release(); }

void ServerPlayerRivalTracker::Init() {
  ServerComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  rivalTimeMs_ = 0;  // no setting: no rivals
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    // The load rules write a path value; a string naming the path serves too.
    const KCORE::PropertyPath key = GetFullPath() + KCORE::PropertyPath("TimePath");
    if (const KCORE::PropertyPath* timePath = pool->GetValuePtr<KCORE::PropertyPath>(key)) {
      if (!timePath->IsEmpty()) rivalTimeMs_ = DamageCalls::IntAt(*timePath, 0);
    } else {
      const KCORE::String text = pool->GetString(key, KCORE::String());
      if (!text.IsEmpty()) rivalTimeMs_ = DamageCalls::IntAt(KCORE::PropertyPath(text.c_str()), 0);
    }
  }
  // -1 means a rival without a set limit and 0 means no rivals; anything lower is treated as 0.
  if (rivalTimeMs_ < -1) rivalTimeMs_ = 0;
  timer_.Bind(GetFullPath() + KCORE::PropertyPath("RivalTimer"), -1);
  DamageCalls::ToClients(this, setRival_, GetFullPath() + KCORE::PropertyPath("RpcSetRival"), {KCORE::PROPERTY_INT});
  ClearRival();
}

void ServerPlayerRivalTracker::Reset(const KENGINE::FrameRecord&) { ClearRival(); }

// Leaves the timer at 0 rather than below it so that the next Update tells the client. With a step
// of 16 the timer goes from 0 to -16, the call with -1 is sent, and later updates return early.
void ServerPlayerRivalTracker::ClearRival() {
  if (timer_.IsBound()) timer_.Set(0);
  rival_ = -1;
}

void ServerPlayerRivalTracker::Update(const KENGINE::FrameRecord& frame) {
  // Done ahead of the countdown, so the client hears of the clear in this same frame.
  if (clearPending_) {
    ClearRival();
    clearPending_ = false;
  }
  if (!timer_.IsBound() || timer_.Get() < 0) return;
  const int left = timer_.Get() - static_cast<int>(frame.gameTicks.tickStepMs);
  timer_.Set(left);
  if (left > 0) return;
  rival_ = -1;
  DamageCalls::Call(setRival_, Word(-1));
}

// A repeated hit by the current rival does not restart the timer. Another car replaces the rival
// at once and starts a full period.
void ServerPlayerRivalTracker::SetRival(int carId) {
  if (carId == rival_ || carId < 0) return;
  if (rivalTimeMs_ == 0) return;
  rival_ = carId;
  DamageCalls::Call(setRival_, Word(carId));
  if (timer_.IsBound()) timer_.Set(rivalTimeMs_ == -1 ? kForever : rivalTimeMs_);
}

}  // namespace KGAME
