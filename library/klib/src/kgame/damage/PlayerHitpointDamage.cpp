/*
 * Carries out remote orders to destroy a sector of the player's car and sends requests to switch
 * damage on or off. Init finds the car and binds the health value and the DestroySector receiver;
 * with a frame journal it also registers the outgoing request. An accepted sector is recorded in a
 * bit mask, then the matching panels are released.
 */
#include "kgame/damage/PlayerHitpointDamage.h"

#include "kengine/component/Event.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/damage/CarDamageDesc.h"
#include "kgame/damage/CarPanel.h"

namespace KGAME {

namespace {

const uint8_t kPlayerHitpointIntArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT};
const uint8_t kPlayerHitpointBoolArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_BOOL};

}  // namespace

PlayerHitpointDamage::PlayerHitpointDamage(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                           const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

// The delegate holds this object's address, so it is released before the object goes.
PlayerHitpointDamage::~PlayerHitpointDamage() { destroySector_.Release(); }

void PlayerHitpointDamage::Init() {
  ClientComponent::Init();
  // EndFrame without work of its own: the component only answers calls.
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  const KCORE::PropertyPath& own = GetFullPath();
  if (KENGINE::GameClientServerBase* owner = GetOwner())
    car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
  health_.Bind(GetParentPath() + KCORE::PropertyPath("DamageRules.HealthLevel"), 1.0f);
  destroySector_.Release();
  if (destroySector_.Bind(own + KCORE::PropertyPath("DestroySector"),
                          KENGINE::RpcDelegate1<PlayerHitpointDamage, int, &PlayerHitpointDamage::ReceiveDestroySector>(
                              this),
                          kPlayerHitpointIntArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
    if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->RegisterRemoteReceiver(&destroySector_);
  }
  // The slot test keeps a repeated Init from registering the request again.
  if (GetFrameJournal() && setDamageEnabled_.slot < 0) {
    KCORE::PropertyFunctionHandle request;
    if (request.Bind(own + KCORE::PropertyPath("SetDamageEnabled"),
                     KENGINE::RpcDelegate1<PlayerHitpointDamage, bool, &PlayerHitpointDamage::IgnoreRequest>(this),
                     kPlayerHitpointBoolArgument, KCORE::PropertyFunctionValue::kMaxArguments)) {
      RegisterRpc1(setDamageEnabled_, request, KCORE::PROPERTY_BOOL);
    }
  }
}

int PlayerHitpointDamage::OnDestroySector(int sector) {
  // The sector arrives from the wire: only the description's sectors count.
  if (sector < 0 || sector >= DamagePointEncoding::kSectorCount) return 0;
  // Sector 3 sets bit 0x8. The bit is set even when no panels exist yet; a repeated sector leaves
  // the mask alone but runs the release again.
  destroyedSectors_ |= 1u << sector;
  // The car builds its panels with its model, after this component's Init.
  const std::vector<CarPanel*>* panels = panels_ ? panels_ : car_ ? car_->GetPanels() : nullptr;
  // Returns the release's result, or 0 without panels. An explicitly set panels_ wins over the
  // car's own list.
  return panels ? CarPanel::ReleaseSector(*panels, sector) : 0;
}

void PlayerHitpointDamage::RequestDamageEnabled(bool enabled) {
  // Dropped without notice if Init did not register the request.
  if (setDamageEnabled_.slot >= 0) CallRpc(setDamageEnabled_, enabled ? 1u : 0u);
}

}  // namespace KGAME
