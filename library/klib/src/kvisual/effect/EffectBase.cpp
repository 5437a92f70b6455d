/*
 * Reloads an effect definition's settings when its properties change, tears down lists of loaded
 * definitions and turns random bits into floats.
 */
#include "kvisual/effect/EffectBase.h"

#include <cstring>

#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

void EffectBase::Init() {
  if (properties_.IsBound() && KCORE::PropertyPool::GetCurrent()) Listen(properties_.GetBlock());
  LoadProperties();
}

void EffectBase::OnPropertyChanged(KCORE::PropertyBlockBase&, const void*) { LoadProperties(); }

EffectList::~EffectList() {
  // Running records point at the definitions deleted below, so they are stopped first.
  if (effects_) effects_->Clear();
  for (EffectBase* effect : definitions_) {
    if (effects_) effects_->RemoveEffect(effect);
    delete effect;
  }
  for (TriggerAction* action : actions_) {
    if (triggers_) triggers_->RemoveAction(action);
    delete action;
  }
}

float EffectRandomSigned(uint32_t value) {
  // These exponent bits give a float in [2, 4), so subtracting 3 yields [-1, 1).
  const uint32_t bits = (value & 0x7FFFFFu) | 0x40000000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 3.0f;
}

float EffectRandomUnit(uint32_t value) {
  // Here the float lies in [1, 2): a value of 0x400000 makes 1.5 and returns 0.5.
  const uint32_t bits = (value & 0x7FFFFFu) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

uint32_t& EffectThreadRandomState() {
  thread_local uint32_t state = 0x60B7A437u;
  return state;
}

}  // namespace KVISUAL
