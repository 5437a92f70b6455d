/*
 * Runs effects from a fixed set of definitions and a fixed set of running records, both numbered
 * so that 0 means none. Loading creates definitions by type and registers them by table path; a
 * start takes a free record, fills its context and hands it to the definition. Update then drives
 * the records and frees those whose data handle is no longer valid, so stopping an effect doesn't
 * free its record at once. An owner can follow its record through a slot that is zeroed when the
 * record ends, or through a token that goes stale when the record is reused.
 */
#include "kvisual/effect/EffectManager.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/world/Records.h"
#include "kcore/debug/Debug.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/effect/TriggerEffect.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

thread_local EffectManager* tCurrentEffectManager = nullptr;

// A token holds the record index in its low 12 bits and 20 bits of the record's serial above them.
constexpr uint32_t kEffectTokenIndexBits = 12;
constexpr uint32_t kEffectTokenIndexMask = (1u << kEffectTokenIndexBits) - 1;

// A new or reused record: the context keeps what a start does not write
// (source, argument, contact vector), as the record's previous use left it.
void EffectManagerPrepare(EffectRecord& r, EffectBase* effect, uint32_t* owner) {
  r.handle = EffectDataHandle();
  r.ownerSlot = owner;
  r.effect = effect;
  r.context.effect = effect;
  // The context points into its own record, so a record must stay at its address while in use.
  r.context.transform = &r.transform;
  r.context.extra = 0xFFFFFFFFu;
}

void EffectManagerFromBody(EffectRecord& r, KC::Body* body, const KCORE::Matrix4* local) {
  const KCORE::Matrix4 world = body->GetTransform();
  r.transform = local ? (*local) * world : world;
  r.velocity = body->motion.linearVelocity;
  r.context.velocity = &r.velocity;
  r.context.transform = &r.transform;
}

}  // namespace

EffectManager::EffectManager()
    : definitions_(kCapacity), records_(kCapacity), triggerEffects_(std::make_unique<TriggerEffectStorage>()) {
  definitions_.Acquire();  // id 0: no definition
  definitions_[0] = nullptr;
  records_.Acquire();  // record 0 never runs
}

// Zeroes the owners' slots and frees the data without calling Stop, so the definitions are not
// touched here.
EffectManager::~EffectManager() {
  for (uint32_t i = 1; i < kCapacity; ++i) {
    if (!records_.IsUsed(i)) continue;
    EffectRecord& r = records_[i];
    if (r.ownerSlot) *r.ownerSlot = 0;
    r.handle.Release();
  }
  if (EffectFinder::GetCurrent() == this) EffectFinder::SetCurrent(nullptr);
  if (EffectStarter::GetCurrent() == this) EffectStarter::SetCurrent(nullptr);
  if (tCurrentEffectManager == this) tCurrentEffectManager = nullptr;
}

EffectManager* EffectManager::GetCurrent() { return tCurrentEffectManager; }

EffectManager* EffectManager::SetCurrent(EffectManager* manager) {
  EffectManager* previous = tCurrentEffectManager;
  tCurrentEffectManager = manager;
  EffectFinder::SetCurrent(manager);
  EffectStarter::SetCurrent(manager);
  return previous;
}

bool EffectManager::RegisterFactory(const char* name, Factory factory) {
  if (!name || !factory) return false;
  return factories_.emplace(name, std::move(factory)).second;
}

bool EffectManager::HasFactory(const char* name) const { return name && factories_.count(name) != 0; }

EffectBase* EffectManager::CreateEffect(const KCORE::PropertyTable& table) {
  if (!table.IsBound() || !HasSettingText(table, "Type")) return nullptr;
  const auto found = factories_.find(ReadSettingText(table, "Type"));
  if (found == factories_.end()) return nullptr;
  EffectBase* effect = found->second();
  if (!effect) return nullptr;
  // RemoveEffect derives the name from these properties again, so they must hold the same table
  // that the effect is registered under.
  effect->GetProperties() = table;
  // The effect is returned even when registration is refused, so that its list still owns and
  // deletes it; it just has no entry to be found by.
  RegisterEffect(TablePathText(table), effect);
  return effect;
}

bool EffectManager::RegisterEffect(const std::string& name, EffectBase* effect) {
  if (!effect || names_.count(name)) return false;
  if (!definitions_.HasRoom()) {
    // The table holds 2,047 definitions; the rest are refused, not written past it.
    if (refusedDefinitions_++ == 0)
      KCORE::DebugOut("EffectManager: no room for effect definition \"%s\" (%u at most); later ones refused\n",
                      name.c_str(), kCapacity - 1);
    return false;
  }
  const uint32_t id = definitions_.Acquire();
  definitions_[id] = effect;
  names_.emplace(name, id);
  effect->SetId(id);
  return true;
}

// Unregisters the definition without deleting it or stopping records that run it; EffectList's
// destructor calls Clear before it gets here. The name is erased while the properties can still
// supply it, and the slot is emptied before the others are told to forget the effect.
void EffectManager::RemoveEffect(uint32_t id) {
  if (id == 0 || !definitions_.IsUsed(id)) return;
  EffectBase* effect = definitions_[id];
  if (effect) {
    names_.erase(TablePathText(effect->GetProperties()));
    effect->SetId(0);
  }
  definitions_[id] = nullptr;
  definitions_.Release(id);
  // Definitions of other lists may name it.
  if (effect) {
    for (uint32_t i = 1; i < kCapacity; ++i) {
      if (definitions_.IsUsed(i) && definitions_[i]) definitions_[i]->Forget(effect);
    }
  }
}

void EffectManager::RemoveEffect(EffectBase* effect) {
  if (!effect) return;
  const uint32_t id = effect->GetId();
  // An id alone isn't proof: the slot must hold this very effect. The name lookup below needs the
  // same check, since a definition refused as a duplicate shares its path with the registered one
  // and must not remove it.
  if (id != 0 && definitions_.IsUsed(id) && definitions_[id] == effect) {
    RemoveEffect(id);
    return;
  }
  const auto found = names_.find(TablePathText(effect->GetProperties()));
  if (found != names_.end() && definitions_[found->second] == effect) RemoveEffect(found->second);
}

EffectBase* EffectManager::GetEffect(const char* name) const { return GetDefinition(FindEffect(name)); }

EffectBase* EffectManager::GetDefinition(uint32_t id) const {
  return id != 0 && definitions_.IsUsed(id) ? definitions_[id] : nullptr;
}

uint32_t EffectManager::FindEffect(const char* name) const {
  if (!name) return 0;
  const auto found = names_.find(name);
  return found == names_.end() ? 0 : found->second;
}

// Walks the table tree depth first, a parent before its children. A typed table is tried as an
// effect and, failing that, as a trigger action; a table without a type adds nothing, but its
// children are still visited.
void EffectManager::LoadEffects(const KCORE::PropertyTable& table, EffectList& list, TriggerManager* triggers) {
  if (!table.IsBound()) return;
  if (HasSettingText(table, "Type")) {
    if (EffectBase* effect = CreateEffect(table)) {
      list.AddEffect(effect);
    } else if (triggers) {
      if (TriggerAction* action = triggers->CreateAction(table, 0)) list.AddAction(action);
    }
  }
  // A copy: creating actions may add tables below this one.
  const KCORE::Array<KCORE::PropertyBlockTable*> children = table.GetSubTables();
  for (KCORE::PropertyBlockTable* child : children) LoadEffects(KCORE::PropertyTable(child), list, triggers);
}

// With no list given, a new one is made and the caller owns it. A missing pool or table leaves the
// list as it was.
EffectList* EffectManager::LoadEffectList(const KCORE::PropertyPath& path, EffectList* list, TriggerManager* triggers) {
  if (!list) list = new EffectList(this, triggers);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (KCORE::PropertyBlockTable* table = pool ? pool->FindTable(path) : nullptr)
    LoadEffects(KCORE::PropertyTable(table), *list, triggers);
  return list;
}

void EffectManager::InitEffects() {
  for (uint32_t id = 1; id < kCapacity; ++id) {
    if (definitions_.IsUsed(id) && definitions_[id]) definitions_[id]->Init();
  }
}

// Returns 0, leaving owner alone, when the id has no definition or no record is free. The raised
// serial makes tokens from the record's earlier use stale. owner is filled before the effect
// starts.
uint32_t EffectManager::TakeRecord(uint32_t id, uint32_t* owner, EffectBase** effect) {
  *effect = GetDefinition(id);
  if (!*effect || !records_.HasRoom()) return 0;
  const uint32_t index = records_.Acquire();
  EffectRecord& r = records_[index];
  ++r.serial;
  EffectManagerPrepare(r, *effect, owner);
  if (owner) *owner = index;
  return index;
}

void EffectManager::RunStart(uint32_t index, const KENGINE::FrameRecord& frame) {
  EffectRecord& r = records_[index];
  // The handle is still invalid here; an effect that leaves it so is dropped by the next Update.
  r.effect->Start(&r.handle, frame, &r.context);
}

// Starts an effect at a contact. The vectors are copied into the record because the context keeps
// pointers that may outlive the caller's collision record.
void EffectManager::StartEffect(uint32_t id, const KENGINE::FrameRecord& frame, const KC::CollisionRecord& c,
                                uint32_t* owner) {
  EffectBase* effect = nullptr;
  const uint32_t index = TakeRecord(id, owner, &effect);
  if (!index) return;
  EffectRecord& r = records_[index];
  r.contactVector = KCORE::Vector3(c.reserved[0], c.reserved[1], c.reserved[2]);
  r.velocity = KCORE::Vector3(c.reflectedVelocity[0], c.reflectedVelocity[1], c.reflectedVelocity[2]);
  EffectContext& x = r.context;
  x.object = c.first;
  x.otherObject = c.second;
  x.dynamicObject = DynamicObject::FromBody(c.first);
  x.momentum = c.impulse;
  x.contactValue = c.approachSpeed;
  x.userValue = static_cast<uint32_t>(c.marker);
  x.isContact = 1;
  x.velocity = &r.velocity;
  x.contactVector = &r.contactVector;
  // Axes from the normal; not normalised. A normal along the reference axis
  // shifts the reference by one component.
  const KCORE::Vector3 n(c.normal[0], c.normal[1], c.normal[2]);
  KCORE::Vector4 ref(0.0f, 1.0f, 0.0f, 0.0f);
  if (c.first) ref = c.first->GetTransform().GetRow(1);
  KCORE::Vector3 rv(ref.x, ref.y, ref.z);
  // For n = (0, 1, 0) and no first body, the reference lies along n and shifts to (1, 0, 0); the x
  // axis becomes (0, 0, 1) and the y axis (1, 0, 0). Without the shift both cross products would
  // be zero.
  if (std::fabs(rv.Dot(n)) > 0.99f) rv = KCORE::Vector3(ref.y, ref.z, ref.w);
  const KCORE::Vector3 xAxis = rv.Cross(n);
  const KCORE::Vector3 yAxis = n.Cross(xAxis);
  r.transform = KCORE::Matrix4();
  r.transform.SetRow(0, KCORE::Vector4(xAxis.x, xAxis.y, xAxis.z, 0.0f));
  r.transform.SetRow(1, KCORE::Vector4(yAxis.x, yAxis.y, yAxis.z, 0.0f));
  r.transform.SetRow(2, KCORE::Vector4(n.x, n.y, n.z, 0.0f));
  r.transform.SetRow(3, KCORE::Vector4(c.position[0], c.position[1], c.position[2], 1.0f));
  RunStart(index, frame);
}

void EffectManager::StartEffectAt(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& transform,
                                  uint32_t userValue, uint32_t* owner) {
  EffectBase* effect = nullptr;
  const uint32_t index = TakeRecord(id, owner, &effect);
  if (!index) return;
  EffectRecord& r = records_[index];
  r.transform = transform;
  EffectContext& x = r.context;
  // Fields without a value here are cleared one by one, since a reused record still holds those of
  // its last start.
  x.velocity = nullptr;
  x.dynamicObject = nullptr;
  x.object = nullptr;
  x.otherObject = nullptr;
  x.momentum = 0.0f;
  x.contactValue = 0.0f;
  x.userValue = userValue;
  x.isContact = 0;
  RunStart(index, frame);
}

void EffectManager::StartEffectRelative(uint32_t id, const KENGINE::FrameRecord& frame, const KCORE::Matrix4& parent,
                                        const KCORE::Matrix4& local, uint32_t userValue, uint32_t* owner) {
  StartEffectAt(id, frame, local * parent, userValue, owner);
}

void EffectManager::StartEffectOnObject(uint32_t id, const KENGINE::FrameRecord& frame, KC::Body* body,
                                        const KCORE::Matrix4* local, uint32_t userValue, uint32_t* owner) {
  if (!body) {
    StartEffectAt(id, frame, local ? *local : KCORE::Matrix4(), userValue, owner);
    return;
  }
  EffectBase* effect = nullptr;
  const uint32_t index = TakeRecord(id, owner, &effect);
  if (!index) return;
  EffectRecord& r = records_[index];
  EffectManagerFromBody(r, body, local);
  EffectContext& x = r.context;
  x.object = body;
  x.dynamicObject = DynamicObject::FromBody(body);
  x.otherObject = nullptr;
  x.momentum = 0.0f;
  x.contactValue = 0.0f;
  x.userValue = userValue;
  x.isContact = 0;
  RunStart(index, frame);
}

// Stops the effect but keeps the record, which Update frees once the handle is invalid. ownerSlot
// is cleared separately, because the caller may pass an index of its own, as StopOnBody does.
void EffectManager::StopEffect(uint32_t* index) {
  if (!index) return;
  const uint32_t i = *index;
  *index = 0;
  if (i == 0 || !records_.IsUsed(i)) return;
  EffectRecord& r = records_[i];
  if (r.effect && r.handle.IsValid()) r.effect->Stop(&r.handle);
  if (r.ownerSlot) {
    *r.ownerSlot = 0;
    r.ownerSlot = nullptr;
  }
}

KCORE::Vector3* EffectManager::SetEffectTransform(uint32_t index, const KCORE::Matrix4& transform,
                                                  const KCORE::Vector3& velocity) {
  if (index == 0 || !records_.IsUsed(index)) return nullptr;
  EffectRecord& r = records_[index];
  r.transform = transform;
  r.velocity = velocity;
  r.context.transform = &r.transform;
  r.context.velocity = &r.velocity;
  return &r.velocity;
}

void EffectManager::UpdateEffectFromObject(uint32_t index, KC::Body* body, const KCORE::Matrix4* local) {
  if (index == 0 || !records_.IsUsed(index) || !body) return;
  EffectManagerFromBody(records_[index], body, local);
}

// Does not release the data handle, so the record's handle must already be invalid.
void EffectManager::EndRecord(uint32_t index) {
  EffectRecord& r = records_[index];
  if (r.ownerSlot) {
    *r.ownerSlot = 0;
    r.ownerSlot = nullptr;
  }
  r.effect = nullptr;
  records_.Release(index);
}

void EffectManager::Update(const KENGINE::FrameRecord& frame) {
  blasts_.Update(frame);
  // Records started during the pass at a higher index are updated in it too.
  for (uint32_t i = 1; i < kCapacity; ++i) {
    if (!records_.IsUsed(i)) continue;
    EffectRecord& r = records_[i];
    if (r.handle.IsValid() && r.effect) r.effect->Update(&r.handle, frame, &r.context);
    // An effect that ends during its own Update loses its record in the same pass.
    if (!r.handle.IsValid()) EndRecord(i);
  }
}

void EffectManager::Clear() {
  blasts_.Clear();
  for (uint32_t i = 1; i < kCapacity; ++i) {
    if (!records_.IsUsed(i)) continue;
    EffectRecord& r = records_[i];
    if (r.handle.IsValid() && r.effect) r.effect->Stop(&r.handle);
    // Stop may leave the handle valid, and the record is about to go, so what is left is released
    // here.
    r.handle.Release();
    if (r.ownerSlot) {
      *r.ownerSlot = 0;
      r.ownerSlot = nullptr;
    }
    r.effect = nullptr;
  }
  records_.Clear();
  // Clearing also frees record 0, which is taken again so that no effect gets the index that means
  // none.
  records_.Acquire();
}

bool EffectManager::IsRunning(uint32_t index) const {
  return index != 0 && records_.IsUsed(index) && records_[index].handle.IsValid();
}

void EffectManager::StartEffect(uint32_t effectId, const KENGINE::FrameRecord& frame,
                                const KC::CollisionRecord& placement) {
  StartEffect(effectId, frame, placement, nullptr);
}

// Turns a token back into an index, or 0 if it is stale. Serial 5 and index 3 make token 5 * 4096
// + 3 = 20483; once record 3 is taken again its serial is 6 and that token fails.
uint32_t EffectManager::TokenIndex(uint32_t token) const {
  const uint32_t index = token & kEffectTokenIndexMask;
  if (index == 0 || index >= kCapacity || !records_.IsUsed(index)) return 0;
  return (records_[index].serial & 0xFFFFFu) == (token >> kEffectTokenIndexBits) ? index : 0;
}

uint32_t EffectManager::StartOnBody(uint32_t effectId, const KENGINE::FrameRecord* frame, KC::Body* body,
                                    const KCORE::Matrix4* dummy) {
  static const KENGINE::FrameRecord kNoFrame{};
  uint32_t index = 0;
  // The local index serves as the owner slot, so both ways out with a record must clear ownerSlot
  // before the variable goes out of scope.
  StartEffectOnObject(effectId, frame ? *frame : kNoFrame, body, dummy, 0xFFFFFFFFu, &index);
  if (index == 0) return 0;
  if (!records_[index].handle.IsValid()) {
    // Nothing kept: the record goes at the next update, the owner learns now.
    records_[index].ownerSlot = nullptr;
    return 0;
  }
  records_[index].ownerSlot = nullptr;  // the owner keeps a token instead
  // Keeps the serial part of a token non-zero when its 20 bits wrap.
  if ((records_[index].serial & 0xFFFFFu) == 0) records_[index].serial = 1;
  return ((records_[index].serial & 0xFFFFFu) << kEffectTokenIndexBits) | index;
}

void EffectManager::StopOnBody(uint32_t token) {
  uint32_t index = TokenIndex(token);
  if (index) StopEffect(&index);
}

bool EffectManager::UpdateOnBody(uint32_t token, KC::Body* body, const KCORE::Matrix4* dummy) {
  const uint32_t index = TokenIndex(token);
  // False tells the owner that the effect has ended or its record now serves another.
  if (!index || !records_[index].handle.IsValid()) return false;
  UpdateEffectFromObject(index, body, dummy);
  return true;
}

}  // namespace KVISUAL
