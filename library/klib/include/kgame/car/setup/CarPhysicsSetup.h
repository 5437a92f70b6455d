#pragma once
// The car's physics description: one flat record of every tuning value the
// car simulation reads, loaded from the car type's tables of the binary
// property database and a few shared tables, then changed by the installed
// upgrade parts.
//
// Car tables are outside input. A missing table or key is reported through
// the database's fatal report; values no car can drive with (zero or
// negative mass, a zero gear ratio, a number that is not finite, more
// tire-dynamics entries than the record holds, a gear count outside 1 to 6)
// are refused with a fatal report naming the car and the key. Load and
// ApplyUpgrades then return false and the record must not be used.

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kgame/car/upgrade/CarUpgradePart.h"

namespace KCORE {
class PropertyDb;
}

namespace KGAME {

struct TireSetup {
  float Radius, Width, Mass, MomentOfInertia, SuspensionLift, RollingResistance, InducedDrag, PneumaticTrail,
      PneumaticOffset, OptimalSlipRatio, OptimalSlipAngle, OptimalSlipLoad, OptimalLoadFactor;
  KCORE::Vector2 XFriction, ZFriction;
};
static_assert(sizeof(TireSetup) == 17 * 4);

struct TireDynamicsEntry {
  float RollingResistance, InducedDragCoeff, PneumaticTrail, PneumaticOffset;
  KCORE::Vector3 ZStiffness, XStiffness;
  KCORE::Vector2 CStiffness, ZFriction, XFriction;
  float SlideControl, SlowDown;
};
static_assert(sizeof(TireDynamicsEntry) == 18 * 4);

struct AxleTireSetup {
  static constexpr int kMaxDynamics = 30;
  TireSetup Tire;
  int32_t DynamicsCount;
  TireDynamicsEntry Dynamics[kMaxDynamics];
};

struct DifferentialSetup {
  float MaxTorque;
  float Inertia;
  float Throttle[11];
  float Brake[11];
  float Speed[21];
};
static_assert(sizeof(DifferentialSetup) == 45 * 4);

struct EngineSetup {
  static constexpr int kTableSize = 128;
  float PeakPowerRpm, PeakPower, PeakTorqueRpm, PeakTorque, RedLineRpm, RpmLimit, ZeroPowerRpm, IdleRpm,
      InertiaEngine, EngineFriction, ClutchSlipRpm, RpmLimiterDelay;
  float TorqueTable[kTableSize];
  float TurboAcceleration, ReverseTurboScale, TorqueScale;
  KCORE::Property<KCORE::HermiteCurve> TurboCurve;
};

// The ten values of one driving aid, in the order the controller copies them.
struct DrivingAidValues {
  float ControlStrength, ActivationSpeed, ActivationSlipRatio, TargetSlipRatio, SlipRatioTolerance, LockSpeed,
      UnlockSpeed;
  KCORE::Vector3 Pid;
};
static_assert(sizeof(DrivingAidValues) == 10 * 4);

struct SuspensionAxleSetup {
  int32_t Independent;
  float MinLength, MaxLength, RestLength, DefaultCompression;
  KCORE::Vector2 DamperLimits, BumpDamp, ReboundDamp;
  float BumperLength, BumperConst, BumperRestitution, ProgressiveRate, ProgressivePower, RollbarStiffness,
      CamberAngle, CamberChangeUp, CamberChangeDown, CamberChangeIn, CamberChangeOut;
};

class CarPhysicsSetup {
 public:
  static constexpr const char* kDefaultTireDynamicsPath = "Data.Physics.TireDynamics";
  static constexpr int kMaxGears = 6;

  KCORE::Vector3 CenterOfMass;
  KCORE::Vector3 CenterOfDownforce;
  KCORE::Vector3 InertiaScale{1.0f, 1.0f, 1.0f};
  float Mass = 0.0f;
  const char* Name = nullptr;      // points into the loaded database
  const char* DataPath = nullptr;  // points into the loaded database
  KCORE::String CarPath;
  KCORE::String CarKey;

  struct ControllerGroup {
    float Sensitivity, AnalogSpeedIn, MinAnalogSpeedIn, MaxAnalogSpeedIn, AnalogSpeedOut, MinAnalogSpeedOut,
        MaxAnalogSpeedOut, DriftLockAngle, DriftLockCurve, CenteringSpeed, DigitalThreshold, MinDigitalSpeed,
        MaxDigitalSpeed, HandBrakeEngageTime, HandBrakeReleaseTime;
    KCORE::Vector4 SteeringLimitRate, SteeringLimitSpeed;
  } Controller{};

  struct SuspensionGroup {
    float CompressionToleranceSpeed, CompressionMaxCorrection, DecompressionSpeed, ForcedPushToGround;
    SuspensionAxleSetup Front, Rear;
  } Suspension{};

  AxleTireSetup FrontTires{}, RearTires{};

  struct BodyGroup {
    float TireLoadEqualizerRoll, TireLoadEqualizerDive, SlideControlMultiplier, SlideControlMaxMultiplier,
        TurboSpinMultiplier, BodyFriction, BodyRestitution, AeroDrag;
    KCORE::Vector2 HelperActivationSpeedKmh;
    KCORE::Vector3 AeroDragLoc;
    float GravityDisplacement, DownforceConst;
    KCORE::Vector3 ChassisTorqueFactors;
  } Body{};

  struct SteeringGroup {
    float TireTurnAngleIn, TireTurnAngleOut;
    float TireTurn[6];  // front 0, rear 0, front 1, rear 1, front 2, rear 2
    KCORE::Vector3 SpeedFactor, TurnRate;
    float Smoothing;
  } Steering{};

  struct BrakesGroup {
    float ArcadeBrakePower, BrakeBalance, BrakeTorque, HandBrakeTorque;
  } Brakes{};

  struct AntiSpinGroup {
    float FadeStartKmh, FadeStartStrength, FadeEndKmh, FadeEndStrength, OffThrottleStrength, VelocityBias,
        LinearTerm, SquareTerm, MaxValue;
    int32_t UseRearGrip;
  } AntiSpin{};

  EngineSetup Engine{};

  struct GearboxGroup {
    KCORE::Vector3 Gears[7];  // reverse, then gears 1 to 6: x ratio, y shift time, z inertia
    int32_t NumGears;
    KCORE::Vector2 EndRatio;  // x final drive ratio, y final drive inertia
    float GearboxPeakTorqueRpm;
    float UpshiftSpeeds[kMaxGears];  // km/h, for gears 1 to NumGears - 1
    float DriveWheelRadius;
    float DownShiftTimeScale;
    float ShiftSuccessChance;
  } Gearbox{};

  struct TransmissionGroup {
    DifferentialSetup Front, Rear;
    int32_t AxleCount;
    float PowerDistributionFR;  // share of the engine's power for the rear axle
    KCORE::Vector2 TransmissionInertiaFR;
  } Transmission{};

  struct AeroHelperGroup {
    KCORE::Vector3 RollPid, PitchPid, HeadingPid;
    float MinCosAngleToActive, MaxAngularVelToBeActive, MinSpeedToActive, MinSpeedForMaxCorrection;
  } AeroHelper{};

  struct EspGroup {
    DrivingAidValues Abs, Tcs;  // activation speeds in m/s
  } Esp{};

  struct CarDriveGroup {
    float CarGravityScale, CarGravityScaleInAir, CarAeroDragScaleInAir;
  } CarDrive{};

  KCORE::String OwnerPath;
  CarPartList Parts;
  float BaseMass = 0.0f;
  float BaseTorqueScale = 0.0f;
  int32_t TotalHeat = 0;
  int32_t TotalPrice = 0;
  KCORE::String TireSkin;

  struct EngineKeys {
    float PeakPowerRpm, PeakPower, PeakTorqueRpm, PeakTorque, RedLineRpm, RedLinePower, AuxLineRpm, AuxLinePower,
        RpmLimit, ZeroPowerRpm, IdleRpm, ClutchSlipRpm, RpmLimiterDelay, InertiaEngine, EngineFriction,
        TurboAcceleration, ReverseTurboScale, TorqueScale;
  } EngineData{};

  CarPhysicsSetup();
  CarPhysicsSetup(const CarPhysicsSetup&) = delete;
  CarPhysicsSetup& operator=(const CarPhysicsSetup&) = delete;

  // Reads the record from the current binary database. Variant 0 is the car
  // itself, 1 its "AI" variant. A non-empty driving-aids path selects the
  // shared driving-aid tables by the Booleans under it in the calling
  // thread's property pool (a missing Boolean counts as false).
  bool Load(const KCORE::String& carPath, int variant, const KCORE::String& ownerPath,
            const KCORE::String& drivingAidsPath);
  bool LoadFrom(KCORE::PropertyDb* root, const KCORE::String& carPath, int variant,
                const KCORE::String& ownerPath, const KCORE::String& drivingAidsPath);

  // Group readers: each overwrites only its own group from the table at the
  // full path; false when the table or a key is missing or a value refused.
  bool ReadBody(const char* table);
  bool ReadBrakes(const char* table);
  bool ReadEngine(const char* table);
  bool ReadGearbox(const char* table);  // also ShiftSuccessChance = 1
  bool ReadSuspension(const char* table);
  bool ReadTransmission(const char* table);
  bool ReadTires(const char* table, TireSetup& out);

  // Upgrades (installed parts change the stock record).
  bool SetParts(const CarPartList& parts);
  bool HasValidParts() const;
  bool ApplyUpgrades();
  bool ApplyPart(const CarUpgradePart& part);
  bool FinalizeEngine();
  // The torque divided by the peak torque at 0, 100, 200 ... rpm. False, with
  // the table zeroed, when two knots coincide or are out of order.
  static bool BuildTorqueTable(float* table, int count, const EngineKeys& keys, float peakPowerWatts,
                               const char** badKey = nullptr);

  // The tire-dynamics path used by a car table without the key.
  static const char* GetDefaultTireDynamicsPath() { return kDefaultTireDynamicsPath; }

  KCORE::PropertyDb* GetDatabase() const { return root_; }

 private:
  friend class SetupReader;
  KCORE::PropertyDb* root_ = nullptr;
  KCORE::PropertyDb* carTable_ = nullptr;  // the variant's table
};

}  // namespace KGAME
