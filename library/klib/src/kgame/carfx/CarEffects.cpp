/*
 * Turns a car's effect state, contacts, loose panels, window breaks and lights into effects on the
 * current CarEffectOutput. Init resolves names from the property pool into one record of ids per
 * state, with 0 meaning no effect. OnStateChanged only notes the wanted state; Update makes the
 * switch and starts the one-shot effects, and SyncFrame starts the dummy effects and moves them
 * with the car. Running handles live inside the current state's record, so they must be stopped
 * before current_ changes or that record is rebuilt.
 */
#include "kgame/carfx/CarEffects.h"

#include "kgame/damage/CarDamageParts.h"

#include <cmath>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/carfx/CarFxData.h"
#include "kgame/carfx/CarSkidMarks.h"
#include "kgame/carfx/TireEffect.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"

namespace KGAME {

namespace {

// The state a table's name stands for, or -1.
int CarEffectsStateOfName(const char* name) {
  for (int s = 0; s < kCarEffectStateCount; ++s) {
    if (std::string(CarEffectStateName(s)) == name) return s;
  }
  return -1;
}

// The physics sheet of the car's loose parts: their contacts play its effects.
constexpr const char* kCarPartSheet = "s.metal100#e.car.part";

// A property that is missing or not text gives 0, so callers need no separate failure check.
uint32_t CarEffectsIdAt(const KCORE::PropertyPath& path) {
  std::string text;
  if (!CarFxReadText(path, text)) return 0;
  return FindCarEffect(text.c_str());
}

KCORE::Vector3 CarEffectsRotate(const KCORE::Vector3& v, const KCORE::Matrix4& t) { return t.TransformVector(v); }

}  // namespace

// --- the car's host -----------------------------------------------------------

KCORE::Matrix4 CarEffectsCarHost::GetEffectTransform() const { return car_->GetTransform(); }
KCORE::Vector3 CarEffectsCarHost::GetBodyVelocity() const { return car_->GetVelocity(); }
KC::Body* CarEffectsCarHost::GetBody() { return &car_->GetBody(); }
// Hands out the address of the car's own rest matrix, not a copy, so the result depends on the
// car's model staying loaded.
const KCORE::Matrix4* CarEffectsCarHost::FindDummy(const char* name) const {
  const CarModelDummy* dummy = car_->FindDummy(name);
  return dummy ? &dummy->rest : nullptr;
}
bool CarEffectsCarHost::IsLocalHuman() const { return car_->GetPlayerType() == 0; }
bool CarEffectsCarHost::IsReloading() const { return car_->GetReloadState() != kReloadIdle; }

// --- the component ------------------------------------------------------------

CarEffects::CarEffects(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

CarEffects::~CarEffects() {
  // Effects are stopped while their handles still exist in the records.
  ReleaseStateEffects();
  // The pool may already be gone at shutdown. If it is there, it holds a raw pointer to this
  // object, which must be taken out before the object dies.
  if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    for (KCORE::PropertyBlockBase* block : listened_) pool->RemoveListener(block, this);
  }
}

CarEffectsHost* CarEffects::Host() {
  // A host set from outside wins over the one Init builds around the car.
  if (host_) return host_;
  return carHost_.get();
}

void CarEffects::Init() {
  ClientComponent::Init();
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    // The parent may be something other than a Car; car_ is then null and the car-specific steps
    // are skipped.
    car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
    if (!tires_)
      tires_ = dynamic_cast<TireEffect*>(owner->GetComponent(GetParentPath() + KCORE::PropertyPath("TireEffect")));
  }
  if (car_ && !carHost_) carHost_ = std::make_unique<CarEffectsCarHost>(car_);

  std::string text;
  if (CarFxReadText(GetFullPath() + KCORE::PropertyPath("DatabasePath"), text))
    dataPath_ = KCORE::PropertyPath(text.c_str());
  std::string carDatabase;
  if (CarFxReadText(GetParentPath() + KCORE::PropertyPath("DatabasePath"), carDatabase)) {
    // The common effects sit beside the car's group in the database: a car path of A.B.C.D leads
    // to A.B.CarCommon.Effect.
    commonPath_ = KCORE::PropertyPath(carDatabase.c_str()).RemoveLastParts(2) + KCORE::PropertyPath("CarCommon.Effect");
  } else {
    commonPath_ = KCORE::PropertyPath("CarCommon.Effect");
  }

  // Needs both paths and the host from the steps above, because tables are searched by path and
  // dummies are looked up on the host.
  LoadStates(true);

  windowBreak_ = CarEffectsIdAt(commonPath_ + KCORE::PropertyPath("Window.BreakEffect"));
  windowRelease_ = CarEffectsIdAt(commonPath_ + KCORE::PropertyPath("Window.ReleaseEffect"));
  lightEffects_[0] = CarEffectsIdAt(commonPath_ + KCORE::PropertyPath("Lights.DriveLightEffect"));
  lightEffects_[1] = CarEffectsIdAt(commonPath_ + KCORE::PropertyPath("Lights.BrakeLightEffect"));
  lightEffects_[2] = CarEffectsIdAt(commonPath_ + KCORE::PropertyPath("Lights.ReverseLightEffect"));
  // The windscreen's break effect is named by path only; resolved here, when
  // the car loads its effects, or it would never start.
  windScreenBreak_ = CarEffectsIdAt(KCORE::PropertyPath("Data.Effect.CarFX.Damages.WindScreenBreakingFXPath"));

  SetUpdateMask(KENGINE::HookBits::Update | KENGINE::HookBits::SyncFrame);
}

KCORE::PropertyPath CarEffects::FindStateTable(int state) const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return {};
  const KCORE::PropertyPath name(CarEffectStateName(state));
  // The car's own table replaces the common one as a whole. Values it lacks are not filled in from
  // the common table.
  if (!dataPath_.IsEmpty() && pool->FindTable(dataPath_ + name)) return dataPath_ + name;
  if (!commonPath_.IsEmpty() && pool->FindTable(commonPath_ + name)) return commonPath_ + name;
  return {};
}

void CarEffects::LoadStates(bool listen) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // The order of the data: the weakest level first.
  static constexpr int kOrder[kCarEffectStateCount] = {4, 3, 2, 1, 0, 5, 6};
  for (int state : kOrder) {
    const KCORE::PropertyPath table = FindStateTable(state);
    if (table.IsEmpty()) continue;
    // Listening is asked for by Init alone. A model reload passes false, since the blocks are
    // already in listened_ and would otherwise be registered twice.
    if (listen && pool) {
      if (KCORE::PropertyBlockTable* block = pool->FindTable(table)) {
        pool->AddListener(block, this);
        listened_.push_back(block);
      }
    }
    LoadState(state, table);
  }
}

bool CarEffects::LoadState(int state, const KCORE::PropertyPath& table) {
  StateRecord& record = records_[static_cast<size_t>(state)];
  std::vector<std::string> dummies;
  std::vector<std::string> effects;
  CarFxReadTexts(table + KCORE::PropertyPath("Dummy"), dummies);
  CarFxReadTexts(table + KCORE::PropertyPath("DummyEffect"), effects);
  // The two lists are parallel, entry i of one belonging to entry i of the other. Unequal lengths
  // leave the record as it was; two missing lists are both empty and so count as a valid state
  // without dummy effects.
  if (dummies.size() != effects.size()) return false;
  // This also discards the handles, so a caller reloading the current state must stop its effects
  // first.
  record.dummies.clear();
  CarEffectsHost* host = Host();
  for (size_t i = 0; i < dummies.size(); ++i) {
    const KCORE::Matrix4* dummy = host ? host->FindDummy(dummies[i].c_str()) : nullptr;
    // A dummy the model lacks is dropped together with its effect, so the remaining pairs still
    // match.
    if (!dummy) continue;
    // The record keeps the matrix address, which is why the states are loaded again after a model
    // reload.
    record.dummies.push_back({dummy, FindCarEffect(effects[i].c_str()), 0});
  }
  record.carContactEffect = CarEffectsIdAt(table + KCORE::PropertyPath("ExtraCarContactEffect"));
  record.audioEffect = CarEffectsIdAt(table + KCORE::PropertyPath("ExtraAudioEffect"));
  record.contactEffect = CarEffectsIdAt(table + KCORE::PropertyPath("ExtraContactEffect"));
  record.tireEffect = CarEffectsIdAt(table + KCORE::PropertyPath("ExtraTireEffect"));
  windows_.clear();
  return true;
}

void CarEffects::OnStateChanged(int state, bool leaveNow) {
  if (state < 0 || state >= kCarEffectStateCount) return;
  // The switch waits for Update, which has a frame record to start effects with. If several
  // changes arrive before it, the last one wins.
  pending_ = state;
  if (leaveNow) ReleaseStateEffects();
}

void CarEffects::ReleaseStateEffects() {
  CarEffectOutput& out = CarEffectOutput::Current();
  // Works on current_, so it has to run before current_ is given a new value.
  for (DummyEffect& entry : records_[static_cast<size_t>(current_)].dummies) {
    if (entry.handle != 0) out.Stop(&entry.handle);
  }
}

void CarEffects::StartStateEffects(const KENGINE::FrameRecord& frame) {
  CarEffectsHost* host = Host();
  if (!host) return;
  const KCORE::Matrix4 t = host->GetEffectTransform();
  CarEffectOutput& out = CarEffectOutput::Current();
  for (DummyEffect& entry : records_[static_cast<size_t>(current_)].dummies) {
    if (entry.effect == 0) continue;
    // The dummy's rest matrix is relative to the car; multiplying by the car's transform places it
    // where the car is now. The second row of the result serves as the effect's direction.
    const KCORE::Matrix4 m = *entry.dummy * t;
    CarEffectPlacement placement;
    placement.Velocity(host->GetBodyVelocity())
        .Scalar1(1.0f)
        .Position(m.GetTranslation())
        .Scalar2(1.0f)
        .Direction(m.GetRow3(1))
        .Colour(host->GetPaintColour())
        .Owner(host->GetBody());
    // The handle is stored in the record so that SyncFrame can move the effect and
    // ReleaseStateEffects can stop it.
    out.Start(entry.effect, frame, placement, &entry.handle);
  }
}

void CarEffects::StartImpact(const KENGINE::FrameRecord& frame, const KCORE::Matrix4& t) {
  // The host is used without a null check here; Update has already returned if there is none.
  CarEffectsHost* host = Host();
  const StateRecord& record = records_[static_cast<size_t>(current_)];
  if (record.contactEffect == 0 && record.carContactEffect == 0) return;
  const CarEffectContact* best = nullptr;
  float bestImpulse = 0.0f;
  for (const CarEffectContact& contact : host->GetContacts()) {
    // Only the strongest contact of the tick gets an effect. Impulses of 0.5, 3 and 2 choose the
    // 3, while a lone 0.5 fails the threshold below and starts nothing.
    if (contact.impulse > bestImpulse) {
      bestImpulse = contact.impulse;
      best = &contact;
    }
  }
  if (!best || !(bestImpulse > 1.0f)) return;
  uint32_t effect = record.contactEffect;
  // Hitting another car uses the special effect if the state has one, and otherwise falls back to
  // the general contact effect. That one may be 0, hence the test that follows.
  if (record.carContactEffect != 0 && best->second && best->otherIsCar) effect = record.carContactEffect;
  if (effect == 0) return;
  CarEffectPlacement placement;
  placement.Velocity(host->GetBodyVelocity())
      .Scalar1(best->relativeSpeed)
      .Position(t.TransformPoint(best->point))
      .Scalar2(best->impulse)
      .Direction(CarEffectsRotate(best->normal, t))
      .Colour(host->GetPaintColour())
      .Owner(best->first)
      .Second(best->second)
      .Words(best->words[0], best->words[1]);
  // No handle is kept: the effect is left to run out, and this component cannot move or stop it
  // later.
  CarEffectOutput::Current().Start(effect, frame, placement, nullptr);
}

void CarEffects::Update(const KENGINE::FrameRecord& frame) {
  CarEffectsHost* host = Host();
  // When no game time passes or the car is reloading, a pending state and queued window and light
  // events simply wait for the next real tick.
  if (!host || frame.gameTicks.tickStepMs == 0 || host->IsReloading()) return;
  if (car_ && !skidsChecked_) {
    // Drawn trails are few: only the cars the players drive leave marks.
    // Asked on the first tick, when the car knows its driver.
    skidsChecked_ = true;
    if (car_->GetPlayerType() == 0) skids_ = std::make_unique<CarSkidMarks>(true);
  }
  if (skids_) {
    // The car's own surface table gives the skid sets, else the level's.
    const KVISUAL::SurfaceTable* surfaces = car_->GetSuspension().GetTables().surfaces;
    // The table may still be null after this; CarSkidMarks then uses a default skid set.
    if (!surfaces) {
      if (const KVISUAL::ObjectPropertyManager* manager = KVISUAL::ObjectPropertyManager::GetInstance())
        surfaces = &manager->GetSurfaceTable();
    }
    skids_->Update(*car_, surfaces);
  }
  const KCORE::Matrix4 t = host->GetEffectTransform();
  CarEffectOutput& out = CarEffectOutput::Current();

  if (pending_ != current_) {
    const bool wasBoost = current_ == static_cast<int>(CarEffectStateId::kBoost);
    // The old state's handles must be stopped before the assignment below, or they would be lost
    // from view in a record no longer current.
    ReleaseStateEffects();
    current_ = pending_;
    // Leaving the boost for a healthy level leaves the car bare until the
    // next change: the flames stop, no smoke starts.
    restart_ = !(wasBoost && current_ <= 2);
    const StateRecord& record = records_[static_cast<size_t>(current_)];
    // Passed on even when it is 0, so that the new state's value replaces the one set by the
    // previous state.
    if (tires_) tires_->SetExtraEffect(record.tireEffect);
    if (record.audioEffect != 0) {
      CarEffectPlacement placement;
      // The body is given as owner for the local player's car and left null for other cars.
      placement.Owner(host->IsLocalHuman() ? host->GetBody() : nullptr);
      out.Start(record.audioEffect, frame, placement, nullptr);
    }
  }

  // Runs after the state switch, so an impact in the same tick already uses the new state's
  // contact effects.
  StartImpact(frame, t);
  UpdatePanelEffects(frame);

  for (const WindowEvent& event : windows_) {
    // Neither id needs a zero test, because OnWindowEvent queues kinds 1 and 2 alone, and those
    // only when their effect exists.
    const uint32_t effect = event.kind == 1 ? windowBreak_ : windowRelease_;
    CarEffectPlacement placement;
    placement.Velocity(host->GetBodyVelocity())
        .Scalar1(1.0f)
        .Position(t.TransformPoint(event.position))
        .Scalar2(1.0f)
        .Direction(CarEffectsRotate(event.direction, t))
        .Colour(host->GetPaintColour())
        .Owner(host->GetBody());
    out.Start(effect, frame, placement, nullptr);
  }
  windows_.clear();

  for (const LightEvent& event : lights_) {
    const uint32_t effect = GetLightEffect(event.kind);
    if (effect == 0) continue;
    // The direction comes from the event's own transform, whose row may carry scale, so it is
    // brought to unit length.
    KCORE::Vector3 direction = event.transform.GetRow3(2);
    direction.Normalize();
    CarEffectPlacement placement;
    placement.Velocity(host->GetBodyVelocity())
        .Scalar1(1.0f)
        .Position(t.TransformPoint(event.position))
        .Scalar2(1.0f)
        .Direction(direction)
        .Colour(host->GetPaintColour())
        .Owner(host->GetBody());
    out.Start(effect, frame, placement, nullptr);
  }
  lights_.clear();
}

void CarEffects::UpdatePanelEffects(const KENGINE::FrameRecord& frame) {
  // Parts set from outside win over those of the car.
  CarDamageParts* parts = parts_ ? parts_ : (car_ ? car_->GetDamageParts() : nullptr);
  if (!parts) return;
  CarEffectOutput& out = CarEffectOutput::Current();
  KVISUAL::ObjectPropertyManager* sheets = KVISUAL::ObjectPropertyManager::GetInstance();
  for (CarPanel* panel : parts->GetPanels()) {
    // Names are looked up once per panel, on the first pass that sees it, and the ids are kept on
    // the panel.
    if (!panel->effectsResolved) {
      panel->effectsResolved = true;
      if (sheets) {
        // The low 24 bits of the body's material word name its sheet; the
        // top 8 are not the sheet's to change.
        KC::Body& body = panel->GetBody().body;
        const uint32_t index = sheets->GetSheet(KCORE::String(kCarPartSheet))->sheetIndex;
        // With a word of 0x05000012 and a sheet index of 0x34 the result is 0x05000034.
        body.surfaceId = (body.surfaceId & 0xFF000000u) | (index & 0x00FFFFFFu);
      }
      // The slots are unlock, release, healthy and broken, in that order. The last two are used
      // for exhaust pipes alone.
      uint32_t ids[4];
      for (int k = 0; k < 4; ++k) ids[k] = FindCarEffect(panel->effectNames[k].ToString().c_str());
      panel->unlockEffect = static_cast<int>(ids[0]);
      panel->releaseEffect = static_cast<int>(ids[1]);
      if (auto* pipe = dynamic_cast<CarExhaustPipe*>(panel)) {
        pipe->healthyEffect = static_cast<int>(ids[2]);
        pipe->brokenEffect = static_cast<int>(ids[3]);
        // The placement that queued the healthy smoke came before its id.
        if (panel->GetState() != CarPanelState::Released && panel->runningEffect == 0)
          panel->pendingEffect = pipe->healthyEffect;
      }
    }
    // The panel signals the end of its effect by clearing runningEffect; the live handle is
    // stopped here in response.
    if (panel->runningEffect == 0 && panel->effectHandle != 0) out.Stop(&panel->effectHandle);
    if (panel->pendingEffect != 0) {
      panel->StartPendingEffect();
      if (panel->effectStarted) {
        panel->effectStarted = false;
        // The start below writes to the same handle, so the earlier effect must be stopped first
        // or nothing could stop it any more.
        if (panel->effectHandle != 0) out.Stop(&panel->effectHandle);
        CarEffectPlacement placement;
        placement.Velocity(panel->effectVelocity)
            .Scalar1(1.0f)
            .Position(panel->effectMatrix.GetTranslation())
            .Scalar2(1.0f)
            .Direction(KCORE::Vector3(0.0f, 1.0f, 0.0f))
            .Colour(Host() ? Host()->GetPaintColour() : 0xFFFFFFFFu);
        out.Start(static_cast<uint32_t>(panel->runningEffect), frame, placement, &panel->effectHandle);
        // The placement carried just a position and a fixed upward direction. This move supplies
        // the full matrix at once instead of one update later.
        if (panel->effectHandle != 0) out.Move(panel->effectHandle, panel->effectMatrix, panel->effectVelocity);
      }
    } else if (panel->effectHandle != 0) {
      out.Move(panel->effectHandle, panel->effectMatrix, panel->effectVelocity);
    }
  }
}

void CarEffects::SyncFrame(const KENGINE::FrameRecord& frame) {
  CarEffectsHost* host = Host();
  // Returning here leaves restart_ set, so the dummy effects start once the reload has finished.
  if (!host || host->IsReloading()) return;
  // Starting comes before moving, so new effects are brought to the car's latest transform in the
  // same pass.
  if (restart_) {
    StartStateEffects(frame);
    restart_ = false;
  }
  const KCORE::Matrix4 t = host->GetEffectTransform();
  CarEffectOutput& out = CarEffectOutput::Current();
  for (DummyEffect& entry : records_[static_cast<size_t>(current_)].dummies) {
    if (entry.handle != 0) out.Move(entry.handle, *entry.dummy * t, host->GetBodyVelocity());
  }
}

void CarEffects::Reset(const KENGINE::FrameRecord& frame) {
  // Stopping first keeps the restart from overwriting handles of effects that still run.
  ReleaseStateEffects();
  StartStateEffects(frame);
}

void CarEffects::OnModelReloaded() {
  // Must precede the loading, which rebuilds the records and would drop the running handles.
  ReleaseStateEffects();
  LoadStates(false);
  // With current_ and pending_ equal, Update sees no change, and effects start again with the next
  // state change.
  current_ = 0;
  pending_ = 0;
}

void CarEffects::OnWindowEvent(KCORE::Vector3 position, KCORE::Vector3 direction, int kind) {
  // Events without an effect are refused here, which keeps them out of the queue.
  if ((kind == 1 && windowBreak_ != 0) || (kind == 2 && windowRelease_ != 0)) {
    windows_.push_back({kind, position, direction});
  }
}

void CarEffects::OnLightEvent(KCORE::Vector3 position, KCORE::Matrix4 transform, KCORE::Vector4, int kind) {
  // Lights are queued unfiltered; Update looks up the id and skips kinds that have none.
  lights_.push_back({position, transform, kind});
}

void CarEffects::OnPropertyChanged(KCORE::PropertyBlockBase& block, const void*) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  KCORE::PropertyPath table = block.GetPath();
  // The changed block may be a state's table or a value inside it. A change to X.Health2.Dummy
  // steps up to X.Health2, whose name gives state 3.
  if (!pool->FindTable(table)) table = table.GetParent();
  const int state = CarEffectsStateOfName(table.GetLastPartName().c_str());
  if (state < 0) return;
  const bool current = state == current_;
  // Loading replaces the dummy entries, so running effects are stopped while their handles are
  // still known, then started again from the new data.
  if (current) ReleaseStateEffects();
  LoadState(state, table);
  if (current) {
    // A change notification carries no frame record of its own.
    static const KENGINE::FrameRecord kNoFrame{};
    StartStateEffects(kNoFrame);
    if (tires_) tires_->SetExtraEffect(records_[static_cast<size_t>(state)].tireEffect);
  }
}

}  // namespace KGAME
