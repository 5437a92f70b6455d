#include "kgame/car/component/Car.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <string>

#include "kcollide/math/KcMath.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/Property.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/database/PropertyDb.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/RecordTypes.h"
#include "kcore/record/TypeRegistry.h"
#include "kcore/record/kkMemory.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/components/Integrator.h"
#include "kgame/car/component/CarCollisionHelper.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"
#include "kgame/damage/CarDamageParts.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kgame/render/Visualizer.h"
#include "kgame/damage/CarMaterials.h"
#include "kgame/skins/CarReloader.h"
#include "kvisual/environment/Environment.h"
#include "kvisual/environment/TextureRecords.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

// Body behaviour of a car: sub-stepped by the world, full-speed and unscaled
// hits, counts reset per step.
constexpr uint32_t kCarBodyFlags = 0x350020u | 8u;

}  // namespace

Car::Car(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), collisionHelper_(std::make_unique<CarCollisionHelper>()) {
  drivetrain_.SetHost(this);
  for (int i = 0; i < kTireSlots; ++i) tires_[i].Bind(&driveLine_[i], i);
  ClearStepState();
  ReadProperties();
  // Read once: the model is built without its driver when asked.
  if (const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
    if (const bool* hide = pool->GetValuePtr<bool>(GetFullPath() + KCORE::PropertyPath("HideDriver"))) hideDriver_ = *hide;
  }
  body_.contactCallback = nullptr;
  body_.userData = 0;
  body_.friction = 0.0f;
  const bool ai = GetPlayerType() == 1;
  body_.collisionCategory = ai ? 0x104u : 0x84u;
  body_.collisionMask = 0x1Du;
}

Car::~Car() {
  if (vehicleHook_) KCORE::TypeRegistry::RemoveLoadHook(vehicleHook_, KCORE::RecordTags::kVehicle);
  if (visualizer_) {
    auto& cars = visualizer_->GetCars();
    cars.erase(std::remove(cars.begin(), cars.end(), &visual_), cars.end());
    visualizer_->Release();
    visualizer_ = nullptr;
  }
  DetachFromWorld(false);
  visual_.Clear();
  // The bodies of the parts that came off leave the world while it is
  // surely there: the car may hold the last use of it.
  damageParts_.reset();
  skinTexture_.Close();
  crackTexture_.Close();
  model_.reset();
  delete body_.shape;
  body_.shape = nullptr;
  if (worldOwner_) {
    worldOwner_->Release();
    worldOwner_ = nullptr;
  }
}

void Car::ReadProperties() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  // Absent values read 0: a property bound here holds 0 until the load rules
  // or databases write it.
  const KCORE::PropertyPath base = GetFullPath();
  playerType_.Bind(base + KCORE::PropertyPath("PlayerType"), 0);
  defaultSetting_.Bind(base + KCORE::PropertyPath("DefaultSetting"), 0);
  idProperty_.Bind(base + KCORE::PropertyPath("Id"), 0);
  carTypePath_.Bind(base + KCORE::PropertyPath("CarTypePath"), KCORE::String());
  databasePath_.Bind(base + KCORE::PropertyPath("DatabasePath"), KCORE::String());
  capsProfile_.Bind(base + KCORE::PropertyPath("CapsProfile"), KCORE::String());
  id_ = idProperty_.Get();
  playerFlags_ = GetPlayerType() == 0 ? 0xC1u : 0xC0u;
  ReadCapabilities();
}

void Car::ReadCapabilities() {
  // A car moved to another profile lets go of the old one's values.
  boostGrenade_.Release();
  boostProtects_.Release();
  const KCORE::String profile = capsProfile_.GetOr(KCORE::String());
  capsPath_ = profile.IsEmpty() ? KCORE::PropertyPath() : KCORE::PropertyPath(profile.c_str());
  if (profile.IsEmpty()) return;
  boostGrenade_.Bind(capsPath_ + KCORE::PropertyPath("BoostGrenade"), false);
  boostProtects_.Bind(capsPath_ + KCORE::PropertyPath("BoostProtectsFromVisualDamage"), false);
}

KCORE::String Car::DefaultEnginePartName(const KCORE::String& carTypePath) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || carTypePath.IsEmpty()) return KCORE::String();
  const KCORE::PropertyPath engine = KCORE::PropertyPath(carTypePath.c_str()) + KCORE::PropertyPath("Engine");
  const KCORE::String audio = pool->GetString(engine + KCORE::PropertyPath("DefaultAudio"), KCORE::String());
  if (!audio.IsEmpty()) return audio;
  const KCORE::String name(engine.GetLastPartName());
  const KCORE::PropertyPath sounds = KCORE::PropertyPath("Data.UpgradeParts.Engine") + KCORE::PropertyPath(name.c_str()) +
                                     KCORE::PropertyPath("Audio.EngineSounds");
  return pool->Exists(sounds) ? KCORE::String() : name;
}

void Car::BuildPartList() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  // The car's own "Upgrades" replace the list; names the catalogue does not
  // know are passed over.
  const KCORE::PropertyPath base = GetFullPath();
  const KCORE::PropertyPath upgrades = base + KCORE::PropertyPath("Upgrades");
  auto* catalogue = GetOwner() ? dynamic_cast<CarUpgradeDatabaseComponent*>(
                                     GetOwner()->GetComponent(KCORE::PropertyPath("Game.UpgradeDatabase")))
                               : nullptr;
  if (const KCORE::PropertyBlockBase* names = pool->FindBlock(upgrades)) {
    parts_.Clear();
    const KCORE::PropertyPath durabilities = base + KCORE::PropertyPath("UpgradeDurabilities");
    for (int i = 0; catalogue && i < names->GetElementCount(); ++i) {
      const CarUpgradePart* known = catalogue->GetDatabase().FindPart(pool->GetString(upgrades, KCORE::String(), i));
      if (!known) continue;
      CarUpgradePart part = *known;
      if (const float* durability = pool->GetValuePtr<float>(durabilities, i)) part.Durability = *durability;
      parts_.Add(part);
    }
  }
  if (!parts_.FindBySecondName(KCORE::String("Engine"))) {
    CarUpgradePart engine;
    engine.Slot = KCORE::String("Engine");
    engine.Name = DefaultEnginePartName(carTypePath_.GetOr(KCORE::String()));
    parts_.Add(engine);
  }
}

void Car::Init() {
  ClientComponent::Init();
  ReadProperties();
  BuildPartList();
  if (!world_ && GetOwner()) {
    auto* integrator =
        dynamic_cast<KENGINE::Integrator*>(GetOwner()->GetComponent(KCORE::PropertyPath("Engine.Physics.Integrator")));
    if (integrator) {
      if (auto* rigid = dynamic_cast<KENGINE::RigidBodyWorld*>(integrator->GetWorld())) {
        world_ = &rigid->World();
        integrator->AddRef();  // held until the car goes
        worldOwner_ = integrator;
      }
    }
  }
  // A car with no setups yet is built from its car type's tables and the
  // vehicle record in its model folder; without the record it takes the
  // default four-wheeled shape. A car type the loaded records lack (or no
  // records at all) would stop the program in the setup reader: such a car
  // stays out of the world, saying why.
  const KCORE::String carType = carTypePath_.Get();
  KCORE::PropertyDb* database = KCORE::PropertyDb::GetCurrent();
  if (setups_[0]) {
    // Assembled in code already.
  } else if (carType.IsEmpty()) {
    KCORE::DebugOut("Car %s: no car type; the car stays out of the world\n", GetFullPath().ToString().c_str());
  } else if (!database || !database->HasTable(carType.c_str())) {
    KCORE::DebugOut("Car %s: no car type \"%s\" in the loaded records; the car stays out of the world\n",
                    GetFullPath().ToString().c_str(), carType.c_str());
  } else {
    auto first = std::make_unique<CarPhysicsSetup>();
    auto second = std::make_unique<CarPhysicsSetup>();
    const KCORE::String owner = GetFullPath().ToString();
    if (first->Load(carType, 0, owner, KCORE::String()) && first->ApplyUpgrades() &&
        second->Load(carType, 1, owner, KCORE::String()) && second->ApplyUpgrades()) {
      CarShape shape;
      std::unique_ptr<CarModel> model;
      if (first->DataPath) {
        recordName_ = KCORE::String(first->DataPath) + KCORE::String("body.vhcl");
        model = std::make_unique<CarModel>();
        CarModelOptions options;
        options.carIndex = id_;
        options.hideDriver = hideDriver_;
        options.originOffset = first->CenterOfMass;
        std::string why;
        if (model->Assemble(recordName_.c_str(), options, &why)) {
          shape = ShapeFromModel(*model, *first);
        } else {
          model.reset();
        }
      }
      // The model goes in once the car has its mass: its panels and wheels
      // are built with it.
      if (Assemble(std::move(first), std::move(second), shape, world_) && model) SetModel(std::move(model));
    } else {
      KCORE::DebugOut("Car %s: the car type \"%s\" gives no setups; the car stays out of the world\n",
                      owner.c_str(), carType.c_str());
    }
  }
  // The visualiser draws the car's model where the car stands.
  if (GetReloadState() == kReloadIdle && GetOwner() && !visualizer_) {
    visualizer_ = dynamic_cast<Visualizer*>(GetOwner()->GetComponent(KCORE::PropertyPath("Visualizer")));
    if (visualizer_) {
      visualizer_->AddRef();  // held until the car goes
      visual_.SetSource(this);
      visualizer_->GetCars().push_back(&visual_);
    }
  }
  // With the health-to-visual scale on, an undamaged car starts from the
  // curve's value at no damage.
  const KCORE::Property<bool> scaleEnabled(GetFullPath() + KCORE::PropertyPath("DamageToVisualScaleEnabled"), false);
  const KCORE::Property<KCORE::HermiteCurve> curve(KCORE::PropertyPath("Settings.VisualDamageRules.HealthToVisualCurve"),
                                                   KCORE::HermiteCurve());
  if (scaleEnabled.IsBound() && !scaleEnabled.IsPlaceholder() && scaleEnabled.Get() && curve.IsBound() &&
      !curve.IsPlaceholder()) {
    SetVisualDamageScale(curve.Get().Evaluate(0.0f));
  }
  SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame |
                KENGINE::HookBits::SyncFrame);
}

void Car::Activate(const KENGINE::FrameRecord&) { ListenForRecordLoads(); }

// SyncFrame runs while the render thread is idle, after the frame's ticks.
void Car::SyncFrame(const KENGINE::FrameRecord&) { visual_.Capture(); }

void Car::ListenForRecordLoads() {
  if (!vehicleHook_) vehicleHook_ = KCORE::TypeRegistry::AddLoadHook(&Car::OnVehicleLoaded, this, KCORE::RecordTags::kVehicle);
}

void Car::OnVehicleLoaded(uint32_t slot, void* context) {
  static_cast<Car*>(context)->OnRecordLoaded(kkMemory::GetName(slot));
}

void Car::Reset(const KENGINE::FrameRecord&) { Restart(); }

bool Car::Assemble(std::unique_ptr<CarPhysicsSetup> first, std::unique_ptr<CarPhysicsSetup> second,
                   const CarShape& shape, KC::World* world) {
  if (!first) return false;
  setups_[0] = std::move(first);
  setups_[1] = std::move(second);
  shape_ = shape;
  world_ = world;
  if (damageParts_) damageParts_->SetWorld(world_);
  bool any = false;
  for (bool used : shape_.used) any = any || used;
  if (!any) shape_ = DefaultShape(*setups_[0]);

  // Unit inertia and projected areas of the body box.
  const Vector3 e = shape_.boxMax - shape_.boxMin;
  unitInertia_ = Vector3((e.y * e.y + e.z * e.z) / 12.0f, (e.x * e.x + e.z * e.z) / 12.0f,
                         (e.x * e.x + e.y * e.y) / 12.0f);
  areas_ = Vector3(e.y * e.z, e.x * e.z, e.x * e.y);
  if (shape_.unitInertia != Vector3()) unitInertia_ = shape_.unitInertia;
  if (shape_.areas != Vector3()) areas_ = shape_.areas;
  boxCentre_ = (shape_.boxMin + shape_.boxMax) * 0.5f;
  for (int i = 0; i < kTireSlots; ++i) tires_[i].inUse = shape_.used[i] ? 1 : 0;

  currentSetup_ = GetDefaultSetting();
  ApplySetup(2, true);
  if (!setups_[currentSetup_ == 1 ? 1 : 0]) return false;

  // The body's collision box around its centre of mass.
  delete body_.shape;
  const Vector3 c = boxCentre_ - centerOfMass_;
  const float box[6] = {c.x, c.y, c.z, e.x * 0.5f, e.y * 0.5f, e.z * 0.5f};
  body_.shape = new KC::kpShapeBox(box);
  body_.behaviourFlags |= kCarBodyFlags;
  body_.contactCallback = &Car::OnBodyContact;
  body_.impactTarget = this;
  body_.motion.inverseMass = mass_ > 0.0f ? 1.0f / mass_ : 0.0f;
  body_.mass = mass_;
  body_.unitInertia = unitInertia_;
  ApplyInertia();
  Restart();
  return true;
}

float Car::StaticSuspensionLength(const CarPhysicsSetup& setup, int slot) {
  // The length the spring settles at under the car's static load: the rest
  // length and lift, less the compression the spring rate is made for.
  const bool front = (slot / 2) % 2 == 0;
  const SuspensionAxleSetup& axle = front ? setup.Suspension.Front : setup.Suspension.Rear;
  const float lift = front ? setup.FrontTires.Tire.SuspensionLift : setup.RearTires.Tire.SuspensionLift;
  return axle.RestLength + lift - axle.DefaultCompression;
}

CarShape Car::DefaultShape(const CarPhysicsSetup& setup) {
  // A four-wheeled coupe box: wheels 1.3 m off the centre line forwards and
  // backwards, mounted at the top of their travel.
  CarShape s;
  const float rf = setup.FrontTires.Tire.Radius > 0.0f ? setup.FrontTires.Tire.Radius : 0.33f;
  const float rr = setup.RearTires.Tire.Radius > 0.0f ? setup.RearTires.Tire.Radius : rf;
  const float height[2] = {rf + StaticSuspensionLength(setup, 0), rr + StaticSuspensionLength(setup, 2)};
  const float track = 0.78f;
  const float base[2] = {1.3f, -1.25f};
  for (int slot = 0; slot < 4; ++slot) {
    const int axle = slot / 2;
    s.mounts[slot] = Vector3((slot & 1) ? track : -track, height[axle], base[axle]);
    s.used[slot] = true;
  }
  s.boxMin = Vector3(-0.9f, 0.25f, -2.2f);
  s.boxMax = Vector3(0.9f, 1.35f, 2.2f);
  return s;
}

CarShape Car::ShapeFromModel(const CarModel& model, const CarPhysicsSetup& setup) {
  CarShape s;
  // The model's nodes sit relative to its origin, which is the centre of
  // mass; the mounts are kept in the car's frame (ground at y = 0), from
  // which the suspension set-up subtracts the centre of mass once.
  const Vector3 origin = model.GetOriginInCarFrame();
  for (int slot = 0; slot < kTireSlots; ++slot) {
    const CarTireModel& tire = model.GetTire(slot);
    if (!tire.present) continue;
    s.mounts[slot] = tire.mount + origin + Vector3(0.0f, StaticSuspensionLength(setup, slot), 0.0f);
    s.used[slot] = true;
  }
  s.unitInertia = model.GetBoxInertia();
  s.areas = model.GetProjectedAreas();
  // Box extents e from the inertia per unit mass: I_x = (e_y^2 + e_z^2) / 12.
  const Vector3 i = s.unitInertia;
  const float sum = 6.0f * (i.x + i.y + i.z);
  auto extent = [sum](float own) {
    const float e2 = sum - 12.0f * own;
    return e2 > 0.0f ? std::sqrt(e2) : 0.1f;
  };
  const Vector3 e(extent(i.x), extent(i.y), extent(i.z));
  s.boxMin = Vector3(-0.5f * e.x, 0.25f, -0.5f * e.z);
  s.boxMax = Vector3(0.5f * e.x, 0.25f + e.y, 0.5f * e.z);
  return s;
}

namespace {

// The car's tables the lamps and the skins read from the pool ("Lights",
// "Visual"), copied from the game's binary database when only that holds them (its text and whole-number
// values, sub-tables included); a table the pool has is left as it is.
void CarMirrorTable(KCORE::PropertyDb* from, const KCORE::PropertyPath& to, KCORE::PropertyPool& pool) {
  for (int i = 0; i < from->GetNumProperties(); ++i) {
    const char* name = from->GetPropertyNameByIndex(i);
    if (!name || from->GetPropertyArraySize(name) > 1) continue;
    const KCORE::PropertyPath path = to + KCORE::PropertyPath(name);
    switch (from->GetPropertyType(name)) {
      case KCORE::PROPTYPE_STRING:
      case KCORE::PROPTYPE_POOLSTRING:
        pool.Create<KCORE::String>(path, KCORE::String(from->GetString(name)));
        break;
      case KCORE::PROPTYPE_INT:
        pool.Create<int32_t>(path, from->GetInt(name));
        break;
      default:
        break;
    }
  }
  for (int i = 0; i < from->GetNumChildren(); ++i)
    if (KCORE::PropertyDb* child = from->GetChildByIndex(i))
      CarMirrorTable(child, to + KCORE::PropertyPath(child->GetName()), pool);
}

// The car's table of the game's binary database, or null.
KCORE::PropertyDb* CarDatabaseTable(const KCORE::PropertyPath& description, const char* name) {
  KCORE::PropertyDb* table = KCORE::PropertyDb::HasCurrent() ? KCORE::PropertyDb::GetCurrent() : nullptr;
  for (int part = 0; part < description.GetPartCount() && table; ++part) {
    const char* step = description.GetPartName(part);
    table = table->HasTable(step) ? table->GetTable(step) : nullptr;
  }
  return table && table->HasTable(name) ? table->GetTable(name) : nullptr;
}

void CarMirrorTables(const KCORE::PropertyPath& description) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  for (const char* name : {"Lights", "Visual"}) {
    const KCORE::PropertyPath path = description + KCORE::PropertyPath(name);
    if (pool->FindTable(path)) continue;
    if (KCORE::PropertyDb* from = CarDatabaseTable(description, name)) CarMirrorTable(from, path, *pool);
  }
}

}  // namespace

void Car::SetModel(std::unique_ptr<CarModel> model) {
  const bool replacing = model_ != nullptr;
  if (replacing) modelReleased.Fire();
  SetUpModel(std::move(model));
  if (replacing && model_) modelReloaded.Fire();
}

void Car::SetUpModel(std::unique_ptr<CarModel> model) {
  visual_.Clear();
  skinTexture_.Close();
  crackTexture_.Close();
  skinFile_.clear();
  lights_ = DriveLightSet();
  damageParts_.reset();
  model_ = std::move(model);
  if (!model_) return;
  visual_.Build(*model_);
  damageParts_ = std::make_unique<CarDamageParts>();
  std::vector<std::string> refused;
  KCORE::String description = databasePath_.GetOr(KCORE::String());
  if (description.IsEmpty()) description = carTypePath_.GetOr(KCORE::String());
  damageParts_->Build(*model_, KCORE::PropertyPath(description.c_str()), mass_, &refused);
  for (const std::string& why : refused) KCORE::DebugOut("Car: panel left fixed: %s\n", why.c_str());
  // The wheels' bend signs follow the race's generator (seeded with the
  // race) and the car's id. The seed is read from a copy of the generator:
  // the race's own draws stay as they were, whatever the cars' order.
  KCORE::RandomMT raceRandom = KCORE::GetThreadRandomMT();
  damageParts_->SetupWheels(*model_, raceRandom.Next(), id_);
  for (int i = 0; i < kTireSlots; ++i)
    if (tires_[i].inUse) damageParts_->SetWheelMassAndRadius(i, tires_[i].wheelMass, tires_[i].radius);
  // The body's frame sits at the centre of mass; the model's at its origin.
  damageParts_->SetModelOffset(centerOfMass_ - model_->GetOrigin());
  damageParts_->SetWorld(world_);
  damageParts_->SetVisualScale(visualDamageScale_);
  CarMirrorTables(KCORE::PropertyPath(description.c_str()));
  LoadSkin(KCORE::PropertyPath(description.c_str()));
  // The lamps on the model's dummies; the car's materials are drawn by
  // their own shaders, so the lights drive no material here.
  std::vector<DriveLightDummy> dummies;
  dummies.reserve(model_->GetDummies().size());
  for (const CarModelDummy& d : model_->GetDummies()) dummies.push_back(DriveLightDummy{d.name.c_str(), d.rest});
  lightMaterials_.clear();
  lights_.Create(KCORE::PropertyPath(description.c_str()), dummies, lightMaterials_, DriveLightTextures());
  if (GetOwner() && id_ >= 0)
    if (auto* deform = dynamic_cast<SoftBodyDeformManager*>(
            GetOwner()->GetComponent(KCORE::PropertyPath("SoftBodyDeformManager"))))
      AttachDeform(deform);
}

bool Car::AttachDeform(SoftBodyDeformManager* manager) {
  if (!damageParts_ || !model_ || id_ < 0) return false;
  return damageParts_->AttachDeform(manager, static_cast<uint32_t>(id_), *model_, body_);
}


void Car::LoadSkin(const KCORE::PropertyPath& description) {
  const int parts = description.GetPartCount();
  if (parts == 0) return;
  std::string folder = "data/cars/" + std::string(description.GetPartName(parts - 1)) + "/";
  for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The cracked windows' look, from the car's folder; without the record
  // cracked glass stays as it was.
  crackTexture_.Load((folder + "windows_damaged_c5.bmap").c_str(), 0);
  if (crackTexture_.record == 0) crackTexture_.Close();
  visual_.SetCrackedGlass(crackTexture_.texture);
  // The skin number of the car's player, clamped to the skins the car has.
  CarSkins skins(GetFullPath(), description);
  skins.Update();
  if (skins.GetBodySkin() < 1) return;
  char key[48];
  std::snprintf(key, sizeof key, "Visual.Skin%dTexture", skins.GetBodySkin());
  KCORE::Property<KCORE::String> name(description + KCORE::PropertyPath(key), KCORE::String(),
                                      KCORE::PropertyPoolCreation::Reader);
  const std::string texture = name.GetOr(KCORE::String()).c_str();
  if (texture.empty()) return;
  // The skins lie in the car's folder, named in lower case.
  std::string file = folder + CarMaterialNames::TextureFile(texture);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  skinFile_ = file;
  skinTexture_.Load(file.c_str(), 0);
  // A skin whose record is missing (reported by the load) leaves the
  // model's own paint rather than the plain fallback texture.
  if (skinTexture_.record == 0) skinTexture_.Close();
  visual_.SetBodySkin(skinTexture_.texture);
}

bool Car::SunCallsForLamps(const Vector3& sunPosition) {
  const float length = sunPosition.Length();
  // sin 15 degrees; a weather without a sun keeps the lamps off.
  return length > 0.0f && sunPosition.y < 0.2588f * length;
}

void Car::UpdateLamps(int32_t frameMs) {
  bool on = lampsMode_ == LampsMode::kOn;
  if (lampsMode_ == LampsMode::kWeather)
    if (const KVISUAL::Environment* environment = KVISUAL::g_CurrentEnvironment)
      on = environment->IsSettingsMapped() && SunCallsForLamps(environment->GetSettings().sunPosition);
  displayFlags_ = on ? displayFlags_ | kDisplayLampsOn : displayFlags_ & ~kDisplayLampsOn;
  // A lamp the dents moved off its dummy broke.
  if (damageParts_)
    for (int i = 0; i < damageParts_->GetLampCount(); ++i) {
      if (damageParts_->IsLampIntact(i)) continue;
      const std::string& name = damageParts_->GetLampName(i);
      for (size_t k = 0; k < lights_.Size(); ++k) {
        DriveLight& light = lights_[k];
        if (!light.IsIntact() || light.GetAttachTo().size() != name.size()) continue;
        if (std::equal(name.begin(), name.end(), light.GetAttachTo().begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
          light.Break();
      }
    }
  lights_.Update(frameMs, (displayFlags_ & kDisplayLampsOn) != 0, brake_, GetCurrentGear(), DriveLightTextures());
}

const std::vector<CarPanel*>* Car::GetPanels() const { return damageParts_ ? &damageParts_->GetPanels() : nullptr; }

const CarModelDummy* Car::FindDummy(const char* name) const {
  return model_ && name ? model_->FindDummy(name) : nullptr;
}

CarPhysicsSetup* Car::GetSetup(int index) {
  if (index == 2) index = GetDefaultSetting();
  if (index < 0 || index > 1) return nullptr;
  return setups_[index] ? setups_[index].get() : setups_[0].get();
}

float Car::GetMass(int index) {
  const CarPhysicsSetup* s = GetSetup(index);
  return s ? s->Mass : 0.0f;
}

void Car::ApplyInertia() {
  const CarPhysicsSetup* s = GetSetup(currentSetup_);
  const Vector3 scale = s ? s->InertiaScale : Vector3(1.0f, 1.0f, 1.0f);
  const Vector3 inertia(unitInertia_.x * scale.x, unitInertia_.y * scale.y, unitInertia_.z * scale.z);
  body_.unitInertia = inertia;
  body_.motion.inverseInertia = Vector3(inertia.x > 0.0f ? 1.0f / inertia.x : 0.0f,
                                        inertia.y > 0.0f ? 1.0f / inertia.y : 0.0f,
                                        inertia.z > 0.0f ? 1.0f / inertia.z : 0.0f);
}

void Car::ApplySetup(int index, bool resetMass) {
  CarPhysicsSetup* s = GetSetup(index);
  if (!s) return;
  currentSetup_ = index == 2 ? GetDefaultSetting() : index;
  drivetrain_.ConfigureWhole(*s);
  tables_.ApplyTireSetup(*s);
  tables_.BuildAxleSuspension(*s);
  if (resetMass || !(mass_ > 0.0f)) mass_ = s->Mass;
  helperSettings_.FromSetup(*s);
  driftSettings_.Read(databasePath_.Get());
  BuildWheelSuspension();
}

void Car::BuildWheelSuspension() {
  const CarPhysicsSetup* s = GetSetup(currentSetup_);
  if (!s) return;
  // Mounts in the body frame: the body sits at the centre of mass.
  tables_.centerOfMassShift = shape_.origin;
  Tire* slots[kTireSlots] = {};
  float attach[kTireSlots] = {};
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    slots[i] = &driveLine_[i];
    attach[i] = shape_.mounts[i].y;
  }
  tables_.UpdateMassDependentValues(*s, mass_, slots, attach);
  centerOfMass_ = tables_.centerOfMass;
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    tables_.blocks[i][0] = shape_.mounts[i].x - centerOfMass_.x;
    tables_.blocks[i][2] = shape_.mounts[i].z - centerOfMass_.z;
    const WheelDimensions& d = tables_.axles[i / 2];
    tires_[i].SetParameters(d.Mass, d.MomentOfInertia, d.Radius);
    if (damageParts_) damageParts_->SetWheelMassAndRadius(i, d.Mass, d.Radius);
  }
  suspension_.Configure(tables_, *s, nullptr, tires_);
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    WheelSuspension& w = suspension_.wheels[i];
    // Damper limits given as a speed range (a negative lower limit) would
    // make the damper push at rest: the range's size is the knee then.
    if (w.damperKnee < 0.0f) {
      w.damperKnee = -w.damperKnee;
      if (w.damperLargest < w.damperKnee) w.damperLargest = w.damperKnee;
    }
    if (w.length == 0.0f) w.length = w.rideLength;
    Vector3 p = tires_[i].wheelFrame.GetTranslation();
    p.y = w.mount.y - w.length;
    tires_[i].wheelFrame.SetTranslation(p);
  }
  body_.mass = mass_;
  body_.motion.inverseMass = mass_ > 0.0f ? 1.0f / mass_ : 0.0f;
  body_.friction = s->Body.BodyFriction;
  body_.restitution = s->Body.BodyRestitution;
}

void Car::OnWrecked(int) {
  boostPending_ = false;
  if (damageParts_) damageParts_->EnterWreckMode();
}

void Car::Repair(bool) {
  if (damageParts_) damageParts_->Repair();
  lights_.Repair();
  for (int i = 0; i < kTireSlots; ++i) {
    if (tires_[i].inUse) tires_[i].released = 0;
  }
  if (const CarPhysicsSetup* s = GetSetup(currentSetup_)) mass_ = s->Mass;
  BuildWheelSuspension();
}

void Car::SetInWorld(bool in, bool notify) {
  (void)notify;
  if (in && !inWorld_) {
    inWorld_ = true;
    if (world_) {
      world_->AddBody(&body_);
      world_->WakeBody(&body_);
      world_->UpdateBody(&body_);
    }
    body_.stateFlags |= 0x14u;
  } else if (!in && inWorld_) {
    inWorld_ = false;
    if (world_) world_->RemoveBody(&body_);
    // The panels and wheels go with the car (Restart's repair brings them
    // back): the tires still on their hubs are dropped as well.
    if (damageParts_) damageParts_->LeaveWorld();
    for (TireModel& tire : tires_)
      if (tire.inUse) tire.released = 1;
  }
}

void Car::SetWorld(KC::World* world) {
  world_ = world;
  if (damageParts_) damageParts_->SetWorld(world_);
}

void Car::AttachToWorld(bool notify) {
  SetInWorld(true, notify);
  attached_ = true;
  if (!visible_) SetVisible(true);
}

void Car::DetachFromWorld(bool notify) {
  SetInWorld(false, notify);
  attached_ = false;
}

void Car::AddToScene(bool immediate) {
  if (!inScene_) {
    SetInWorld(true, immediate);
    inScene_ = true;
  }
  if (!visible_) SetVisible(true);
}

void Car::RemoveFromScene(bool immediate) {
  if (!inScene_) return;
  SetInWorld(false, immediate);
  inScene_ = false;
}

void Car::Restart() {
  AddToScene(true);
  Repair();
  ApplySetup(currentSetup_, false);
}

void Car::SetVisible(bool visible) { visible_ = visible; }

float Car::GetSpeed() const { return body_.motion.linearVelocity.Length(); }

float Car::GetForwardSpeed() const {
  const Vector3 z(body_.motion.rotation[2][0], body_.motion.rotation[2][1], body_.motion.rotation[2][2]);
  return z.Dot(body_.motion.linearVelocity);
}

int Car::CountWheelsOnGround() const {
  int n = 0;
  for (const TireModel& t : tires_) n += t.inUse && t.contact ? 1 : 0;
  return n;
}

bool Car::RequestReload() {
  int32_t idle = kReloadIdle;
  return reloadState_.compare_exchange_strong(idle, kReloadRequested, std::memory_order_acq_rel);
}

bool Car::OnRecordLoaded(const char* name) {
  // Only this car's own record concerns it; a reload already under way is
  // left to finish.
  if (!name || recordName_.IsEmpty()) return false;
  // Record names differ in case and separators between their users.
  const char* own = recordName_.c_str();
  for (; *name && *own; ++name, ++own) {
    const char a = *name == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*name)));
    const char b = *own == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*own)));
    if (a != b) return false;
  }
  if (*name || *own) return false;
  return RequestReload();
}

Car* Car::OfBody(const KC::Body* body) {
  // Only a car's body reports its contacts to the car.
  if (!body || body->contactCallback != &Car::OnBodyContact) return nullptr;
  return static_cast<Car*>(body->impactTarget);
}

void Car::SetVisualDamageScale(float scale) {
  // A curve gives any value; a dent of a negative or undefined depth is none.
  visualDamageScale_ = std::isfinite(scale) && scale > 0.0f ? scale : 0.0f;
  if (damageParts_) damageParts_->SetVisualScale(visualDamageScale_);
}

void Car::OnBodyContact(KC::Body* self, KC::Body* other, const KC::Contact& contact, uint32_t) {
  Car* car = self ? static_cast<Car*>(self->impactTarget) : nullptr;
  if (!car) return;
  ++car->tickContacts_;
  car->RecordCameraImpact(other, contact);
  car->contact.Fire(car, other, contact);
  if (!car->damageParts_) return;
  const Car* otherCar = OfBody(other);
  const int otherId = otherCar ? otherCar->id_ : -1;
  car->damageParts_->AddContact(*self, other, contact, otherId);
}

void Car::RecordCameraImpact(const KC::Body* other, const KC::Contact& contact) {
  const Vector3 relative = contact.velocity1 - contact.velocity2;
  const float closing = relative.Dot(contact.normal);
  const float value = mass_ * (closing < 0.0f ? -closing : closing);
  if (!(value > 0.0f)) return;
  const Matrix4 transform = body_.GetTransform();
  // The push opposes the motion into the surface.
  const Vector3 push = contact.normal * (closing > 0.0f ? -1.0f : 1.0f);
  const Vector3 localPush(push.Dot(transform.GetRow3(0)), push.Dot(transform.GetRow3(1)), push.Dot(transform.GetRow3(2)));
  int channel = 3;
  if (!other) channel = 0;
  if (OfBody(other)) channel = 1;
  if (localPush.y > 0.7f) channel = 2;
  if (value > cameraImpacts_.values[channel]) {
    cameraImpacts_.values[channel] = value;
    cameraImpacts_.vectors[channel] = localPush * value;
  }
  if (value > cameraImpacts_.strongest) {
    cameraImpacts_.strongest = value;
    const Vector3 d = contact.position - transform.GetTranslation();
    cameraImpacts_.reference =
        Vector3(d.Dot(transform.GetRow3(0)), d.Dot(transform.GetRow3(1)), d.Dot(transform.GetRow3(2)));
  }
}

void Car::OnDrivetrainEvent(int kind) {
  if (!shiftListener_) return;
  if (kind == 0) {
    const int from = drivetrain_.currentGear, to = drivetrain_.targetGear;
    shiftListener_->OnGearShift(to, from == 0 ? 0 : (to > from ? 1 : -1), drivetrain_.shiftDuration);
  } else {
    shiftListener_->OnShiftDone();
  }
}

void Car::AddBodyTorque(float torque) {
  // The engine's reaction about the body's forward axis.
  const Vector3 z(body_.motion.rotation[2][0], body_.motion.rotation[2][1], body_.motion.rotation[2][2]);
  body_.motion.torque += z * torque;
}

float Car::GetStepTime() const {
  return (world_ ? world_->stepLength : 0.016f) / static_cast<float>(kSubStepsPerTick);
}

uint64_t Car::StateHash() const {
  // FNV-1a over the bits of the state.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  };
  mix(body_.motion.rotation, sizeof body_.motion.rotation);
  mix(body_.motion.position, sizeof body_.motion.position);
  mix(&body_.motion.linearVelocity, sizeof(Vector3));
  mix(&body_.motion.angularVelocity, sizeof(Vector3));
  for (int i = 0; i < kTireSlots; ++i) {
    if (!tires_[i].inUse) continue;
    mix(&driveLine_[i].angularVelocity, sizeof(float));
  }
  mix(&drivetrain_.engine.rpm, sizeof(float));
  mix(&drivetrain_.engine.angularVelocity, sizeof(float));
  mix(&drivetrain_.currentGear, sizeof(int32_t));
  mix(&drivetrain_.targetGear, sizeof(int32_t));
  return h;
}

}  // namespace KGAME
