#pragma once
// The car component: one car in a race. It owns its rigid body in the physics
// world, twelve wheel slots on six axles, the drivetrain, two physics setups
// and the four driver inputs the controllers write. Per tick the physics
// world integrates one sub-step of the body with collisions (its forces come
// from the car's Forces component) and the car integrates the other five in
// its Update.
//
// Axes of the body: x to the car's right side, y up, z forward.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kcollide/body/Body.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/car/component/CarVisual.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/drivetrain/GearShiftListener.h"
#include "kgame/car/helpers/DrivingHelpers.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/setup/CarTireTables.h"
#include "kgame/car/wheel/Suspension.h"
#include "kgame/car/wheel/TireModel.h"
#include "kgame/lights/DriveLight.h"
#include "kvisual/environment/TextureRecords.h"

namespace KC {
class World;
}

namespace KCORE {
struct RecordLoadHook;
}

namespace KGAME {

class CarCollisionHelper;
class CarDamageParts;
class CarPanel;
class CarModel;
class SoftBodyDeformManager;
class Visualizer;
struct CarModelDummy;

// The sub-steps of one tick: the world integrates one, the car the others.
inline constexpr int kSubStepsPerTick = 6;

// Reload states of the car's model (0 idle; 2 a reload was asked for).
enum CarReloadState : int32_t { kReloadIdle = 0, kReloadRequested = 2, kReloadLoaded = 6 };

// The shape of a car built without its vehicle record: the body box and the
// wheel mounts, slot by slot (in use when the radius is positive).
struct CarShape {
  KCORE::Vector3 boxMin{-0.9f, 0.0f, -2.2f};
  KCORE::Vector3 boxMax{0.9f, 1.3f, 2.2f};
  KCORE::Vector3 origin;  // offset of the model's origin from the body position
  KCORE::Vector3 mounts[12];
  bool used[12] = {};
  // Inertia per unit mass and projected areas (x, y, z); zero: from the box.
  KCORE::Vector3 unitInertia;
  KCORE::Vector3 areas;
};

class Car : public KENGINE::ClientComponent, public DrivetrainHost {
 public:
  static constexpr const char* kClassName = "Car";
  static constexpr int kTireSlots = 12;
  static constexpr int kAxles = 6;

  Car(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name);
  ~Car() override;

  // Component slots.
  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  // The frame's hand-over to the render thread: the visual copies what it
  // draws of the car (CarVisual::Capture).
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // The capability profile ("CapsProfile"): a car with "BoostGrenade" throws
  // a car it rams while boosting clear; "BoostProtectsFromVisualDamage",
  // when the profile defines it at all, keeps a boosting car undented.
  const KCORE::PropertyPath& GetCapabilityPath() const { return capsPath_; }
  bool HasBoostGrenade() const { return boostGrenade_.GetOr(false); }
  bool ProfileDefinesBoostProtection() const { return boostProtects_.IsBound() && !boostProtects_.IsPlaceholder(); }
  // "HideDriver" as read at construction: the model leaves out its driver.
  bool HidesDriver() const { return hideDriver_; }
  // The fitted parts: the known names of "Upgrades" (with their
  // "UpgradeDurabilities") and, when none of them is an engine, a default
  // engine part (DefaultEnginePartName).
  const CarPartList& GetParts() const { return parts_; }
  // The default engine part's name for a car type: the engine table's
  // "DefaultAudio"; else, when the upgrade catalogue has no engine sounds
  // under the engine table's name, that name; else empty.
  static KCORE::String DefaultEnginePartName(const KCORE::String& carTypePath);

  // Builds the car from its two setups (player and AI variant; the second
  // may be null, then the first serves both) and a shape, without records,
  // into a world (null: out of any world), and puts it into the scene. A
  // shape with no mounts takes a four-wheeled default from the setup.
  bool Assemble(std::unique_ptr<CarPhysicsSetup> first, std::unique_ptr<CarPhysicsSetup> second,
                const CarShape& shape, KC::World* world);
  static CarShape DefaultShape(const CarPhysicsSetup& setup);
  // The shape of an assembled vehicle model: its tires' slots and mounts
  // in the car's frame (the model's wheel centres, lifted by the length the
  // suspension settles at, so that the car stands as the model is drawn),
  // its box inertia and projected areas, and a body box of the same inertia
  // standing 0.25 m above the model's ground.
  static CarShape ShapeFromModel(const CarModel& model, const CarPhysicsSetup& setup);
  // The suspension's length under the static load of the setup's mass.
  static float StaticSuspensionLength(const CarPhysicsSetup& setup, int slot);
  // Keeps the model the car was built from (FindDummy reads it). Replacing
  // a model fires modelReleased before the old one goes and modelReloaded
  // once the new one is set up.
  void SetModel(std::unique_ptr<CarModel> model);
  const CarModel* GetModel() const { return model_.get(); }
  // The loose panels built with the model (null before it): the client's
  // hit points release them by damage sector.
  const std::vector<CarPanel*>* GetPanels() const;
  CarDamageParts* GetDamageParts() { return damageParts_.get(); }
  const CarDamageParts* GetDamageParts() const { return damageParts_.get(); }
  // Gives the car's body its dents: registers the model's deformable body
  // with the manager in the car's matrix slot (its id). False without a
  // model, deformation data or a slot for the id.
  bool AttachDeform(SoftBodyDeformManager* manager);
  // The first dummy of the model with exactly this name, or null.
  const CarModelDummy* FindDummy(const char* name) const;

  // Driver inputs; BeginFrame clamps them (steering to [-1, 1], the rest to
  // [0, 1]). Positive steering turns the front wheels towards +x.
  void SetThrottle(float value) { throttle_ = value; }
  void SetBrake(float value) { brake_ = value; }
  void SetHandBrake(float value) { handBrake_ = value; }
  void SetSteering(float value) { steering_ = value; }
  float GetThrottle() const override { return throttle_; }
  float GetBrake() const override { return brake_; }
  float GetHandBrake() const override { return handBrake_; }
  float GetSteering() const { return steering_; }
  float GetHandBrakeTime() const { return handBrakeTime_; }
  void SetHandBrakeTime(float seconds) { handBrakeTime_ = seconds; }

  // Drivetrain: gears -1 reverse, 0 neutral, 1.. forward.
  Drivetrain& GetDrivetrain() { return drivetrain_; }
  const Drivetrain& GetDrivetrain() const { return drivetrain_; }
  Gearbox& GetGearbox() { return drivetrain_.gearbox; }
  Engine& GetEngine() { return drivetrain_.engine; }
  int GetCurrentGear() const { return drivetrain_.GetCurrentGear(); }
  float GetRpm() const { return drivetrain_.engine.effectiveRpm; }

  // Setups: index 0 or 1; index 2 means slot DefaultSetting.
  CarPhysicsSetup* GetSetup(int index);
  float GetMass(int index);
  int GetDefaultSetting() const { return defaultSetting_.IsBound() ? defaultSetting_.Get() : 0; }
  int GetCurrentSetupIndex() const { return currentSetup_; }
  // Configures the drivetrain, tire tables and wheel records from a setup;
  // with resetMass the body's mass becomes the setup's.
  void ApplySetup(int index, bool resetMass);
  const CarTireTables& GetTireTables() const { return tables_; }
  // The current mass the forces use.
  float GetCarMass() const { return mass_; }

  // Repairs the car and rebuilds the wheel records.
  void Repair(bool unused = false);
  // Linked handlers. A wreck drops the boost waiting to be used and puts
  // the wheels in wreck mode until the repair.
  void OnWrecked(int carIndex);
  void OnBoostStateChanged(bool boosting) { boosting_ = boosting; }
  void OnBoostRecharged() { boostPending_ = true; }
  bool IsBoosting() const { return boosting_; }
  bool IsBoostPending() const { return boostPending_; }
  // Places the car: pose from M's rows (its position row ignored), dropped on
  // the ground, settled for twenty ticks, then given the forward speed.
  void ResetAt(const KCORE::Vector3& position, const KCORE::Matrix4& orientation, float speed);
  // Puts the car back on its wheels where it is, at rest, facing its heading
  // on the level (its nose's; its roof's, turned as it fell, when the nose
  // points straight up or down).
  void ResetInPlace();

  // World and scene. Leaving the world takes the car's parts along: the
  // loose ones' bodies leave it, the panels still on the car are hidden and
  // the tires still on their hubs dropped, until the repair (Restart's).
  void AttachToWorld(bool notify);
  void DetachFromWorld(bool notify);
  void SetInWorld(bool in, bool notify);
  bool IsInWorld() const { return inWorld_; }
  void AddToScene(bool immediate);
  void RemoveFromScene(bool immediate);
  void Restart();
  bool IsInScene() const { return inScene_; }
  void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  KC::World* GetWorld() const { return world_; }
  // The parts that came off the car follow it into the new world (their
  // bodies leave the old one).
  void SetWorld(KC::World* world);

  // Body state.
  KC::Body& GetBody() { return body_; }
  const KC::Body& GetBody() const { return body_; }
  KCORE::Matrix4 GetTransform() const { return body_.GetTransform(); }
  KCORE::Vector3 GetPosition() const { return body_.GetPosition(); }
  KCORE::Vector3 GetVelocity() const { return body_.motion.linearVelocity; }
  KCORE::Vector3 GetAngularVelocity() const { return body_.motion.angularVelocity; }
  float GetSpeed() const override;
  float GetForwardSpeed() const override;
  // The centre of mass in the body frame.
  const KCORE::Vector3& GetCenterOfMass() const { return centerOfMass_; }

  // Wheels: the contact model of a slot and its drive-line member (spin,
  // brakes); GetTire is null for a slot not in use.
  TireModel& GetTireModel(int slot) { return tires_[slot]; }
  const TireModel& GetTireModel(int slot) const { return tires_[slot]; }
  Tire* GetTire(int slot) override {
    return slot >= 0 && slot < kTireSlots && tires_[slot].inUse ? &driveLine_[slot] : nullptr;
  }
  CarSuspension& GetSuspension() { return suspension_; }
  DrivingHelperState& GetHelperState() { return helperState_; }
  const DrivingHelperSettings& GetHelperSettings() const { return helperSettings_; }
  int CountWheelsOnGround() const;

  // The visual damage scale (1 after a reset): the health's damage through
  // the visual damage rules' curve, set by "VisualDamageScale".
  void SetVisualDamageScale(float scale);
  float GetVisualDamageScale() const { return visualDamageScale_; }

  // Identity.
  int GetPlayerType() const { return playerType_.IsBound() ? playerType_.Get() : 0; }
  uint32_t GetPlayerFlags() const { return playerFlags_; }
  int GetId() const { return id_; }
  // The car whose body this is, or null for any other body (or none).
  static Car* OfBody(const KC::Body* body);
  // Events: the car's model let go and set up again (no arguments); each
  // contact of its body (Car*, KC::Body* other or null for the static world,
  // const KC::Contact&); an effect asked for at a point (const Vector3&
  // position, const Vector3& direction, int kind) and one placed by a
  // transform (const Vector3&, const Matrix4&, const Vector4& colour, int).
  KENGINE::Event modelReleased;
  KENGINE::Event modelReloaded;
  KENGINE::Event contact;
  KENGINE::Event pointEffectRequested;
  KENGINE::Event placedEffectRequested;

  // The car's hits since the cameras last took them: per channel (0 the
  // static world, 1 other cars, 2 hits from below, 3 other bodies) the
  // strongest impulse estimate (mass times closing speed) and its push on
  // the car in the car's frame, and the car-frame point of the strongest.
  struct CameraImpacts {
    KCORE::Vector3 reference;
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    KCORE::Vector3 vectors[4];
    float strongest = 0.0f;
  };
  const CameraImpacts& GetCameraImpacts() const { return cameraImpacts_; }
  // A copy, and the record starts again.
  CameraImpacts TakeCameraImpacts() {
    const CameraImpacts taken = cameraImpacts_;
    cameraImpacts_ = CameraImpacts();
    return taken;
  }
  void RecordCameraImpact(const KC::Body* other, const KC::Contact& contact);

  // The car's lamps: the "Lights" table of its description on its model's
  // dummies, made with the model. Each frame they are on while bit 6 of the
  // display flags is: set as the lamps mode says, which by default follows
  // the weather (on while the current environment's sun stands less than
  // about 15 degrees above the horizon); a brake light shines while the car
  // brakes, a reversing light in reverse. A lamp the dents broke stays dark
  // until the car is repaired.
  enum class LampsMode { kWeather, kOn, kOff };
  static constexpr uint32_t kDisplayLampsOn = 1u << 6;
  void SetLampsMode(LampsMode mode) { lampsMode_ = mode; }
  LampsMode GetLampsMode() const { return lampsMode_; }
  uint32_t GetDisplayFlags() const { return displayFlags_; }
  const DriveLightSet& GetLights() const { return lights_; }
  // Whether a sun at this position (the weather's "SunPosition") is low
  // enough for the lamps.
  static bool SunCallsForLamps(const KCORE::Vector3& sunPosition);
  // The frame's lamps (UpdateFrame runs it): frameMs the frame's time.
  void UpdateLamps(int32_t frameMs);

  // The paint skin the car's body draws with, set up with its model: the
  // "Visual.Skin<n>Texture" of its description, n its player's "CarSkin" of
  // the event settings (clamped to the skins there are; 1 when unset), the
  // record of that name in the car's folder ("data/cars/<car>/"). Empty:
  // the car has no skins and draws the model's own paint. Its cracked
  // windows draw with "windows_damaged_c5" of the same folder.
  const std::string& GetSkinFile() const { return skinFile_; }

  // What the visualiser draws of the car (its model, once assembled).
  const CarVisual& GetVisual() const { return visual_; }
  CarVisual& GetVisual() { return visual_; }

  // Reload: a vehicle record load of this car's own record moves an idle car
  // to state 2 (compare-and-set; any thread).
  int32_t GetReloadState() const { return reloadState_.load(std::memory_order_acquire); }
  bool RequestReload();
  // The record hook: a loaded vehicle record named like this car's own asks
  // for a reload; any other record leaves the car alone. True when it did.
  bool OnRecordLoaded(const char* name);
  void SetRecordName(const KCORE::String& name) { recordName_ = name; }
  // Registers the vehicle-record load hook (Activate does).
  void ListenForRecordLoads();
  void SetReloadState(int32_t state) { reloadState_.store(state, std::memory_order_release); }
  // The name of the vehicle record the car reads ("<model folder>body.vhcl").
  const KCORE::String& GetRecordName() const { return recordName_; }

  CarCollisionHelper& GetCollisionHelper() { return *collisionHelper_; }

  // The physics step's pieces (also called by the Forces component, the
  // reset and the network keyframer).
  void ApplyForces(KC::World* world, float h, bool flag);
  void ApplyBrakes();
  void UpdateSteeringGeometry();
  void Settle(KC::World* world, float h, bool skipPanels);
  void StepDrivetrainForces(KC::World* world, float h, int unused = 0);
  // One step of this car alone, as a reset's settling and a remote car's
  // catching up run it: forces and drive torque, the body's integration
  // (no other body, no contacts), then the wheels and the drive line.
  void StepAlone(float h);
  // The body, controls, wheels and drive line were written from outside (a
  // peer's key frame): the world hears of the move, the node and the
  // steering geometry follow.
  void TakeWrittenState();
  void PrepareFrame(uint32_t timeMs, uint32_t third);
  void UpdateFrame(const KENGINE::FrameRecord& frame);
  void OnDrivetrainEvent(int kind) override;
  // The engine sound hears shift starts and ends (null: nobody); not owned.
  void SetGearShiftListener(GearShiftSoundsInterface* listener) { shiftListener_ = listener; }
  GearShiftSoundsInterface* GetGearShiftListener() const { return shiftListener_; }
  void AddBodyTorque(float torque) override;
  float GetStepTime() const override;

  // Counters of the step's calls since construction (tests read them).
  struct StepCounters {
    uint64_t suspensionUpdates = 0;
    uint64_t tireIntegrations = 0;
    uint64_t forcePasses = 0;
  };
  const StepCounters& GetCounters() const { return counters_; }

  // The last tick with contacts (ms), the frame's peak speed.
  int32_t GetLastContactTime() const { return lastContactTime_; }
  float GetPeakSpeed() const { return peakSpeed_; }

  // A hash of the simulation state: body transform and velocities, wheel
  // spins, engine rpm and gears.
  uint64_t StateHash() const;

  // The ground-gap factor of the downforce for a summed gap of slots 0 to 3.
  static float DownforceGroundFactor(float gapSum);

 private:
  void SetUpModel(std::unique_ptr<CarModel> model);
  // The paint skin and the cracked windows' texture from the car's folder.
  void LoadSkin(const KCORE::PropertyPath& description);
  void IntegrateTires(float h);
  void IntegrateBody(float h);
  void ApplyInertia();
  void CopyBodyToNode();
  static void OnVehicleLoaded(uint32_t slot, void* context);
  static void OnBodyContact(KC::Body* self, KC::Body* other, const KC::Contact& contact, uint32_t userData);
  void BuildWheelSuspension();
  void ClearStepState();
  void ReadProperties();
  void ReadCapabilities();
  void BuildPartList();

  // Properties.
  KCORE::Property<int32_t> playerType_;
  KCORE::Property<int32_t> defaultSetting_;
  KCORE::Property<int32_t> idProperty_;
  KCORE::Property<KCORE::String> carTypePath_;
  KCORE::Property<KCORE::String> databasePath_;
  KCORE::Property<KCORE::String> capsProfile_;
  // Under the profile "CapsProfile" names.
  KCORE::PropertyPath capsPath_;
  KCORE::Property<bool> boostGrenade_;
  KCORE::Property<bool> boostProtects_;
  bool hideDriver_ = false;
  CarPartList parts_;

  bool visible_ = true;
  bool inWorld_ = false;
  bool boosting_ = false;
  bool boostPending_ = false;
  bool inScene_ = false;
  bool attached_ = false;
  int32_t currentSetup_ = 0;
  std::atomic<int32_t> reloadState_{kReloadIdle};
  float throttle_ = 0.0f;
  float brake_ = 0.0f;
  float handBrake_ = 0.0f;
  float steering_ = 0.0f;
  float handBrakeTime_ = 0.0f;
  int32_t id_ = 0;
  uint32_t playerFlags_ = 0xC0;
  KCORE::String recordName_;

  KC::Body body_;
  KC::World* world_ = nullptr;
  Drivetrain drivetrain_;
  GearShiftSoundsInterface* shiftListener_ = nullptr;
  std::unique_ptr<CarPhysicsSetup> setups_[2];
  CarTireTables tables_;
  Tire driveLine_[kTireSlots];
  TireModel tires_[kTireSlots];
  CameraImpacts cameraImpacts_;
  CarSuspension suspension_;
  DrivingHelperSettings helperSettings_;
  DriftHelperSettings driftSettings_;
  DrivingHelperState helperState_;
  std::unique_ptr<CarCollisionHelper> collisionHelper_;
  std::unique_ptr<CarModel> model_;
  std::unique_ptr<CarDamageParts> damageParts_;  // built from model_, cleared with it
  CarVisual visual_;  // after the model: cleared before it goes
  DriveLightSet lights_;
  KVISUAL::RecordTexture skinTexture_;   // closed before the model goes
  KVISUAL::RecordTexture crackTexture_;  // the cracked windows' look, likewise
  std::string skinFile_;
  std::vector<DriveLightMaterial> lightMaterials_;  // the lights point into it
  LampsMode lampsMode_ = LampsMode::kWeather;
  uint32_t displayFlags_ = 0;
  Visualizer* visualizer_ = nullptr;
  // The component owning the world the car found at Init, held so that the
  // world outlives the car's body in it whatever order a load lets go in.
  KENGINE::GameComponent* worldOwner_ = nullptr;
  KCORE::RecordLoadHook* vehicleHook_ = nullptr;

  // Mass and shape.
  CarShape shape_;
  float mass_ = 1000.0f;
  KCORE::Vector3 centerOfMass_;
  KCORE::Vector3 unitInertia_{1.0f, 1.0f, 1.0f};
  KCORE::Vector3 areas_{1.0f, 1.0f, 1.0f};
  KCORE::Vector3 boxCentre_;
  KCORE::Matrix4 nodeLocal_;
  KCORE::Matrix4 nodeWorld_;

  // Per tick and per frame.
  int32_t lastContactTime_ = -99999;
  float visualDamageScale_ = 1.0f;
  float peakSpeed_ = 0.0f;
  KCORE::Vector3 peakVelocity_;
  uint32_t frameThird_ = 0;
  uint32_t tickContacts_ = 0;
  StepCounters counters_;
};

}  // namespace KGAME
