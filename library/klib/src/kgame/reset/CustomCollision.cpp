/*
 * Sets up collision response by class of car. Init marks the level's cars for custom collision,
 * gives each its matrix index, and builds a table of factors for pairs of classes that it hands to
 * the collision world. Friction and restitution are applied separately and follow later changes of
 * their properties, whereas the table is built only in Init.
 */
#include "kgame/reset/CustomCollision.h"

#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

// The order is fixed: entry a fills the class kPlayerSlow + a in BuildMatrix.
const char* const kCustomCollisionClassPaths[5] = {
    "Settings.CollisionMatrix.PlayerSlow", "Settings.CollisionMatrix.PlayerFast", "Settings.CollisionMatrix.PlayerBoost",
    "Settings.CollisionMatrix.AiFast", "Settings.CollisionMatrix.AiBoost"};

}  // namespace

CustomCollision::CustomCollision(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                 const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  friction_.Bind(KCORE::PropertyPath("Settings.CollisionMatrix.Friction"), 0.0f);
  restitution_.Bind(KCORE::PropertyPath("Settings.CollisionMatrix.Restitution"), 0.0f);
  for (int i = 0; i < 5; ++i) classes_[i].Bind(KCORE::PropertyPath(kCustomCollisionClassPaths[i]));
}

CustomCollision::~CustomCollision() { StopListeningAll(); }

void CustomCollision::StopListeningAll() {
  // The flag pairs each Listen with one StopListening, so a second Init does not listen twice and
  // the destructor does nothing if Init never ran.
  if (!listening_) return;
  if (friction_.GetBlock()) StopListening(friction_.GetBlock());
  if (restitution_.GetBlock()) StopListening(restitution_.GetBlock());
  listening_ = false;
}

void CustomCollision::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!world_ && owner) {
    auto* integrator =
        dynamic_cast<KENGINE::Integrator*>(owner->GetComponent(KCORE::PropertyPath("Engine.Physics.Integrator")));
    if (auto* rigid = integrator ? dynamic_cast<KENGINE::RigidBodyWorld*>(integrator->GetWorld()) : nullptr) {
      world_ = &rigid->World();
    }
  }
  markedCars_ = 0;
  if (owner) {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    for (KENGINE::GameComponent* component : owner->FindComponentsByIndex("Cars.Car#")) {
      Car* car = dynamic_cast<Car*>(component);
      if (!car) continue;
      const int* index =
          pool ? pool->GetValuePtr<int>(car->GetFullPath() + KCORE::PropertyPath("CollisionMatrixIndex")) : nullptr;
      KC::Body& body = car->GetBody();
      body.behaviourFlags |= KC::kBehaviourCustomCollision;
      // A car without the property falls into class 0.
      body.collisionMatrixIndex = index ? static_cast<uint32_t>(*index) : 0u;
      // When the integrator gave no world, the first car that has one supplies it.
      if (!world_) world_ = car->GetWorld();
      ++markedCars_;
    }
  }
  ApplyParameters();
  const KCORE::PropertyPath self = GetFullPath();
  useMassKludge_ = MakePropertyBool("UsePlayerMassKludge").Get();
  KCORE::Property<float> power(self + KCORE::PropertyPath("MassKludgePower"), 0.0f);
  // BuildMatrix reads this factor, so it is set first. A power of 0.25 gives 0.75, and the default
  // of 0 gives 1, which changes nothing.
  massKludgeFactor_ = 1.0f - power.Get();
  BuildMatrix(matrix_);
  if (world_) world_->SetCollisionMatrix(&matrix_[0][0][0], kClasses);
  if (!listening_) {
    if (friction_.GetBlock()) Listen(friction_.GetBlock());
    if (restitution_.GetBlock()) Listen(restitution_.GetBlock());
    listening_ = true;
  }
}

void CustomCollision::ApplyParameters() {
  appliedFriction_ = friction_.GetOr(0.0f);
  appliedRestitution_ = restitution_.GetOr(0.0f);
  KC::SetCustomCollisionParameters(appliedFriction_, appliedRestitution_);
}

void CustomCollision::OnPropertyChanged(KCORE::PropertyBlockBase&, const void*) { ApplyParameters(); }
void CustomCollision::OnPropertyCreated(KCORE::PropertyBlockBase&, const void*) { ApplyParameters(); }

// Fills the table in layers, each overriding the one before: 1 everywhere, then the configured
// pairs, then the fixed zeros of classes 3 and 4, then the mass factor. Changing this order
// changes the result.
void CustomCollision::BuildMatrix(Matrix& out) const {
  for (auto& row : out) {
    for (Entry& entry : row) entry[0] = entry[1] = entry[2] = entry[3] = 1.0f;
  }
  for (int a = 0; a < 5; ++a) {
    const int c = kPlayerSlow + a;
    const KCORE::PropertyArray<KCORE::Vector2>& pairs = classes_[a];
    const std::size_t count = pairs.Size();
    for (int k = 0; k < kClasses; ++k) {
      // A short array leaves its missing pairs at the default factor.
      const KCORE::Vector2 pair = static_cast<std::size_t>(k) < count ? pairs[k] : KCORE::Vector2(1.0f, 1.0f);
      // Slots 0 and 2 belong to the row's class, 1 and 3 to the column's, so each pair is also
      // written mirrored. A pair (0.5, 0.2) of class c against k puts 0.5 in [c][k][0] and
      // [k][c][1], and 0.2 in [c][k][2] and [k][c][3].
      out[c][k][0] = pair.x;
      out[c][k][2] = pair.y;
      out[k][c][1] = pair.x;
      out[k][c][3] = pair.y;
    }
  }
  for (int k = 0; k < kClasses; ++k) {
    // Class 3 gets zero factors on its own side against all classes but 3 and 4. Class 4 below
    // also keeps its factors against the two boost classes.
    if (k != 3 && k != 4) {
      out[3][k][0] = out[3][k][2] = 0.0f;
      out[k][3][1] = out[k][3][3] = 0.0f;
    }
    if (k != 3 && k != 4 && k != kPlayerBoost && k != kAiBoost) {
      out[4][k][0] = out[4][k][2] = 0.0f;
      out[k][4][1] = out[k][4][3] = 0.0f;
    }
  }
  if (useMassKludge_) {
    out[kPlayerFast][kAiFast][0] = massKludgeFactor_;
    out[kPlayerFast][kAiFast][2] = 0.0f;
  }
}

}  // namespace KGAME
