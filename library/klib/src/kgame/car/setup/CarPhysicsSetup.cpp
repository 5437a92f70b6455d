/*
 * Loads one car's physics record from the property database. LoadFrom finds the car's table, reads
 * its direct keys and hands the larger sections to the Read methods, which find their tables by
 * full path so that an installed part can later supply another table. Reads go through
 * SetupReader, whose ok flag stays false after the first failure while reading continues, so one
 * load can report several bad keys. The section results and the reader's own flag are joined at
 * the end. SetParts and ApplyUpgrades work on the record this leaves behind.
 */
#include "kgame/car/setup/CarPhysicsSetup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kcore/database/PropertyDb.h"
#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "SetupReader.h"

namespace KGAME {

namespace {

// Multiplies km/h into m/s: 36 becomes 10.
constexpr float kKmhToMps = 0.2777778f;

// A Boolean of the calling thread's pool; a missing or mistyped one is false.
bool PoolBool(const KCORE::String& base, const char* key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return false;
  KCORE::String path = base;
  path += key;
  const KCORE::PropertyBlockBase* block = pool->FindBlock(KCORE::PropertyPath(path));
  // The type and array tests must come before the static_cast, which does not check what kind of
  // block it is given.
  if (!block || block->GetType() != KCORE::PROPERTY_BOOL || block->IsArray()) return false;
  return static_cast<const KCORE::PropertyBlock<bool>*>(block)->GetValue();
}

void ReadAid(SetupReader& r, KCORE::PropertyDb* t, const char* prefix, DrivingAidValues& out) {
  char key[64];
  // Each call overwrites the same buffer, so a returned key is good only until the next call.
  // Prefix "Abs" with suffix "PID" gives "AbsPID". Two calls within one argument list would both
  // end up as the same key.
  auto name = [&](const char* suffix) {
    std::snprintf(key, sizeof(key), "%s%s", prefix, suffix);
    return key;
  };
  out.ControlStrength = r.Float(t, name("ControlStrength"));
  // The key is in km/h while the field holds m/s. The other fields here are stored as read.
  out.ActivationSpeed = r.Float(t, name("ActivationSpeedKmh")) * kKmhToMps;
  out.ActivationSlipRatio = r.Float(t, name("ActivationSlipRatio"));
  out.TargetSlipRatio = r.Float(t, name("TargetSlipRatio"));
  out.SlipRatioTolerance = r.Float(t, name("SlipRatioTolerance"));
  out.LockSpeed = r.Float(t, name("LockSpeed"));
  out.UnlockSpeed = r.Float(t, name("UnlockSpeed"));
  out.Pid = r.Vec3(t, name("PID"));
}

void ReadDifferential(SetupReader& r, KCORE::PropertyDb* t, DifferentialSetup& out) {
  out.MaxTorque = r.Float(t, "MaxTorque");
  out.Inertia = r.Float(t, "Inertia");
  KCORE::PropertyDb* throttle = r.Sub(t, "Throttle");
  // The eleven values are elements of one array key. A shorter array fails the index test in Check
  // and so fails the load. If the sub-table is absent, its null pointer makes each read return
  // zero.
  for (int i = 0; i < 11; ++i) out.Throttle[i] = r.Float(throttle, "Value", i);
  KCORE::PropertyDb* brake = r.Sub(t, "Brake");
  for (int i = 0; i < 11; ++i) out.Brake[i] = r.Float(brake, "Value", i);
  KCORE::PropertyDb* speed = r.Sub(t, "Speed");
  for (int i = 0; i < 21; ++i) out.Speed[i] = r.Float(speed, "Value", i);
}

void ReadSuspensionAxle(SetupReader& r, KCORE::PropertyDb* t, const char* prefix, SuspensionAxleSetup& out) {
  char key[64];
  auto name = [&](const char* suffix) {
    std::snprintf(key, sizeof(key), "%s%s", prefix, suffix);
    return key;
  };
  out.Independent = r.Bool(t, name("Independent")) ? 1 : 0;
  out.MinLength = r.Float(t, name("MinLength"));
  out.MaxLength = r.Float(t, name("MaxLength"));
  out.RestLength = r.Float(t, name("RestLength"));
  // Keep this read directly before the zero test: the refusal names whatever the shared key buffer
  // holds, and another name() call in between would put the wrong key in the message.
  out.DefaultCompression = r.Float(t, name("DefaultCompression"));
  // The spring stiffness is the static load over this compression.
  if (out.DefaultCompression == 0.0f) r.Refuse(t, key, "is zero");
  out.DamperLimits = r.Vec2(t, name("DamperLimits"));
  out.BumpDamp = r.Vec2(t, name("BumpDamp"));
  out.ReboundDamp = r.Vec2(t, name("ReboundDamp"));
  out.BumperLength = r.Float(t, name("BumperLength"));
  out.BumperConst = r.Float(t, name("BumperConst"));
  out.BumperRestitution = r.Float(t, name("BumperRestitution"));
  out.ProgressiveRate = r.Float(t, name("ProgressiveRate"));
  out.ProgressivePower = r.Float(t, name("ProgressivePower"));
  out.RollbarStiffness = r.Float(t, name("RollbarStiffness"));
  out.CamberAngle = r.Float(t, name("CamberAngle"));
  out.CamberChangeUp = r.Float(t, name("CamberChangeUp"));
  out.CamberChangeDown = r.Float(t, name("CamberChangeDown"));
  out.CamberChangeIn = r.Float(t, name("CamberChangeIn"));
  out.CamberChangeOut = r.Float(t, name("CamberChangeOut"));
}

}  // namespace

// ------------------------------------------------------------------ reader

SetupReader::SetupReader(KCORE::PropertyDb* root, const char* car) : root_(root), car_(car ? car : "") {}

KCORE::PropertyDb* SetupReader::Table(const char* path) {
  if (!root_) {
    // The flag is still cleared after the fatal report, so the caller sees the failure if the
    // report returns.
    K_FATAL("Car '%s': no property database to read table '%s' from", car_, path);
    ok_ = false;
    return nullptr;
  }
  if (!root_->HasTable(path)) {
    // Called for its side effect; the result is dropped because the table is already known to be
    // missing.
    root_->GetTable(path);  // the database's report
    ok_ = false;
    return nullptr;
  }
  return root_->GetTable(path);
}

KCORE::PropertyDb* SetupReader::Sub(KCORE::PropertyDb* table, const char* name) {
  // A null parent passes through quietly, because the lookup that found no table has already
  // cleared the flag. One missing table therefore does not set off a report for everything beneath
  // it.
  if (!table) return nullptr;
  if (!table->HasTable(name)) {
    table->GetTable(name);
    ok_ = false;
    return nullptr;
  }
  return table->GetTable(name);
}

// Tests presence, exact type and array length without reporting anything. A caller that gets false
// with a non-null table calls the database getter anyway, so that the database reports the key.
// The type must match exactly: an integer stored under a key read as a float fails.
bool SetupReader::Check(KCORE::PropertyDb* t, const char* key, KCORE::PropertyDbType type, int index) {
  if (!t) return false;
  // Presence is tested first so that type and size are asked only of a key that exists.
  if (!t->HasProperty(key) || t->GetPropertyType(key) != type || index >= t->GetPropertyArraySize(key)) {
    ok_ = false;
    return false;
  }
  return true;
}

// Reports a value that could be read but cannot be used, such as a zero ratio, and fails the load.
// The path starts as an empty string, so a null table still gives a printable message.
void SetupReader::Refuse(KCORE::PropertyDb* t, const char* key, const char* what) {
  char path[KCORE::kPropertyDbPathSize] = "";
  if (t) t->GetFullPath(path, sizeof(path));
  K_FATAL("Car '%s': key '%s' in table '%s' %s", car_, key, path, what);
  ok_ = false;
}

// Turns NaN and infinity into zero after reporting them, so that they do not spread through later
// arithmetic.
float SetupReader::Finite(KCORE::PropertyDb* t, const char* key, float value) {
  if (!std::isfinite(value)) {
    Refuse(t, key, "is not a finite number");
    return 0.0f;
  }
  return value;
}

float SetupReader::Float(KCORE::PropertyDb* t, const char* key, int index) {
  if (!t) return 0.0f;
  // The flag is already false here; the getter's return value is passed on without the finite
  // test.
  if (!Check(t, key, KCORE::PROPTYPE_FLOAT, index)) return t->GetFloat(key, index);  // reports
  return Finite(t, key, t->GetFloat(key, index));
}

int32_t SetupReader::Int(KCORE::PropertyDb* t, const char* key) {
  if (!t) return 0;
  // Both paths return the same getter's value; Check is called for its effect on the flag.
  if (!Check(t, key, KCORE::PROPTYPE_INT, 0)) return t->GetInt(key);
  return t->GetInt(key);
}

bool SetupReader::Bool(KCORE::PropertyDb* t, const char* key) {
  if (!t) return false;
  if (!Check(t, key, KCORE::PROPTYPE_BOOL, 0)) return t->GetBool(key);
  return t->GetBool(key);
}

const char* SetupReader::Text(KCORE::PropertyDb* t, const char* key) {
  if (!t) return "";
  // Check accepts a single type, but text may be stored as either of two string types, so presence
  // and type are tested here instead.
  if (!t->HasProperty(key)) ok_ = false;
  const KCORE::PropertyDbType type = t->HasProperty(key) ? t->GetPropertyType(key) : KCORE::PROPTYPE_NONE;
  if (type != KCORE::PROPTYPE_STRING && type != KCORE::PROPTYPE_POOLSTRING) ok_ = false;
  return t->GetString(key);
}

// Reads a vector of N floats, where N must be 2, 3 or 4. Vec2, Vec3 and Vec4 are thin wrappers
// that turn the array back into a vector.
template <int N>
void SetupReader::Floats(KCORE::PropertyDb* t, const char* key, float* out) {
  // Cleared first, so a null table or a failed check leaves zeros and not uninitialized floats.
  for (int k = 0; k < N; ++k) out[k] = 0.0f;
  if (!t) return;
  // Relies on the three vector types having consecutive enum values: N = 4 gives PROPTYPE_VECTOR2
  // + 2.
  const auto type = static_cast<KCORE::PropertyDbType>(KCORE::PROPTYPE_VECTOR2 + (N - 2));
  KCORE::Vector4 v;
  if (!Check(t, key, type, 0)) {
    // These calls exist for the database's report; what they put in v is discarded and the output
    // stays zero.
    if (N == 2) t->GetVector2(key, reinterpret_cast<KCORE::Vector2*>(&v));
    if (N == 3) t->GetVector3(key, reinterpret_cast<KCORE::Vector3*>(&v));
    if (N == 4) t->GetVector4(key, &v);
    return;
  }
  // The four-float vector serves as storage for the shorter ones, which relies on their components
  // lying in the same order from its start.
  if (N == 2) t->GetVector2(key, reinterpret_cast<KCORE::Vector2*>(&v));
  if (N == 3) t->GetVector3(key, reinterpret_cast<KCORE::Vector3*>(&v));
  if (N == 4) t->GetVector4(key, &v);
  const float all[4] = {v.x, v.y, v.z, v.w};
  // Each component is tested by itself, so one bad component becomes zero while the others keep
  // their values.
  for (int k = 0; k < N; ++k) out[k] = Finite(t, key, all[k]);
}

KCORE::Vector2 SetupReader::Vec2(KCORE::PropertyDb* t, const char* key) {
  float f[2];
  Floats<2>(t, key, f);
  return {f[0], f[1]};
}

KCORE::Vector3 SetupReader::Vec3(KCORE::PropertyDb* t, const char* key) {
  float f[3];
  Floats<3>(t, key, f);
  return {f[0], f[1], f[2]};
}

KCORE::Vector4 SetupReader::Vec4(KCORE::PropertyDb* t, const char* key) {
  float f[4];
  Floats<4>(t, key, f);
  return {f[0], f[1], f[2], f[3]};
}

// ------------------------------------------------------------------- setup

CarPhysicsSetup::CarPhysicsSetup() = default;

bool CarPhysicsSetup::Load(const KCORE::String& carPath, int variant, const KCORE::String& ownerPath,
                           const KCORE::String& drivingAidsPath) {
  return LoadFrom(KCORE::PropertyDb::GetCurrent(), carPath, variant, ownerPath, drivingAidsPath);
}

bool CarPhysicsSetup::LoadFrom(KCORE::PropertyDb* root, const KCORE::String& carPath, int variant,
                               const KCORE::String& ownerPath, const KCORE::String& drivingAidsPath) {
  // The root and car path are stored before any section is read, because every Read method builds
  // its own SetupReader from them.
  root_ = root;
  CarPath = carPath;
  // The key is what follows the last dot: "Data.Cars.Foo" gives "Foo". A path without a dot is
  // used whole.
  const std::size_t dot = carPath.RFind('.');
  CarKey = dot == KCORE::String::npos ? carPath : carPath.SubString(dot + 1);
  OwnerPath = ownerPath;
  // A non-empty path means the driving aids are chosen by switches in the property pool; otherwise
  // the car's own tables decide.
  const bool aids = !drivingAidsPath.IsEmpty();

  SetupReader r(root, carPath.c_str());
  KCORE::PropertyDb* car = r.Table(carPath.c_str());
  carTable_ = car;
  // Without the car's table there is nothing to read, so the load stops. Later failures only mark
  // the result and let the reading go on.
  if (!car) return false;

  // Variant 1 prefers a table of the same name under the "AI" sibling: for "Data.Cars.Foo" that is
  // "Data.Cars.AI.Foo". If it does not exist, the normal car table stays in use without an error.
  if (variant == 1) {
    KCORE::PropertyDb* parent = car->GetParent();
    if (parent && parent->HasTable("AI")) {
      KCORE::PropertyDb* ai = parent->GetTable("AI");
      if (ai && ai->HasTable(car->GetName())) car = ai->GetTable(car->GetName());
    }
    carTable_ = car;
  }

  // This key is optional. Reading it unconditionally would fail the load of a car that lacks it;
  // skipping it keeps the member's present value.
  if (car->HasProperty("InertiaScale")) InertiaScale = r.Vec3(car, "InertiaScale");
  // Each car reads its own set: a car without the key takes the shared one,
  // whatever other cars named before it.
  KCORE::String dynamicsPath = kDefaultTireDynamicsPath;
  if (car->HasProperty("TireDynamics")) dynamicsPath = r.Text(car, "TireDynamics");

  CenterOfMass = r.Vec3(car, "CenterOfMass");
  CenterOfDownforce = r.Vec3(car, "CenterOfDownforce");
  Mass = r.Float(car, "Mass");
  // Tested only while all reads so far succeeded, so that a missing key is not reported a second
  // time as a bad value. The launch estimate divides by the mass.
  if (r.Ok() && !(Mass > 0.0f)) r.Refuse(car, "Mass", "is not above zero");
  Name = r.Text(car, "Name");
  DataPath = r.Text(car, "DataPath");

  // A missing sub-table leaves these fields untouched, and Sub has already failed the load.
  if (KCORE::PropertyDb* c = r.Sub(car, "Controller")) {
    Controller.Sensitivity = r.Float(c, "Sensitivity");
    Controller.AnalogSpeedIn = r.Float(c, "AnalogSpeedIn");
    Controller.MinAnalogSpeedIn = r.Float(c, "MinAnalogSpeedIn");
    Controller.MaxAnalogSpeedIn = r.Float(c, "MaxAnalogSpeedIn");
    Controller.AnalogSpeedOut = r.Float(c, "AnalogSpeedOut");
    Controller.MinAnalogSpeedOut = r.Float(c, "MinAnalogSpeedOut");
    Controller.MaxAnalogSpeedOut = r.Float(c, "MaxAnalogSpeedOut");
    // Degrees become radians: 30 gives about 0.5236.
    Controller.DriftLockAngle = r.Float(c, "DriftLockAngle") * 3.1415927f * 0.0055555557f;
    Controller.DriftLockCurve = r.Float(c, "DriftLockCurve");
    Controller.CenteringSpeed = r.Float(c, "CenteringSpeed");
    Controller.DigitalThreshold = r.Float(c, "DigitalThreshold");
    Controller.MinDigitalSpeed = r.Float(c, "MinDigitalSpeed");
    Controller.MaxDigitalSpeed = r.Float(c, "MaxDigitalSpeed");
    Controller.HandBrakeEngageTime = r.Float(c, "HandBrakeEngageTime");
    Controller.HandBrakeReleaseTime = r.Float(c, "HandBrakeReleaseTime");
    Controller.SteeringLimitRate = r.Vec4(c, "SteeringLimitRate");
    Controller.SteeringLimitSpeed = r.Vec4(c, "SteeringLimitSpeed");
  }

  // Section paths are built from carPath and not from the table chosen above, so with variant 1
  // these sections still come from the normal car. The tires further down follow the chosen table.
  const KCORE::String prefix = carPath + ".";
  bool ok = ReadBody((prefix + "Body").c_str());

  if (KCORE::PropertyDb* s = r.Sub(car, "Steering")) {
    Steering.TireTurnAngleIn = r.Float(s, "TireTurnAngleIn");
    Steering.TireTurnAngleOut = r.Float(s, "TireTurnAngleOut");
    for (int i = 0; i < 6; ++i) {
      char key[32];
      // Even indices are front keys and odd ones rear, with i / 2 as the number inside the name: i
      // = 3 reads "TireTurnRear[1]". The brackets are part of the key and not an array index.
      std::snprintf(key, sizeof(key), i % 2 == 0 ? "TireTurnFront[%i]" : "TireTurnRear[%i]", i / 2);
      Steering.TireTurn[i] = r.Float(s, key);
    }
  }

  // The reader stands left of the && so that it runs even after an earlier failure. With the
  // operands swapped, one bad section would leave the following ones unread.
  ok = ReadBrakes((prefix + "Brakes").c_str()) && ok;

  KCORE::PropertyDb* esp = nullptr;
  if (aids) {
    const bool abs = PoolBool(drivingAidsPath, ".ABS");
    const bool tcs = PoolBool(drivingAidsPath, ".TCS");
    // The two switches select one of four shared tables: ABS on with TCS off picks "AbsOnly". With
    // both off, "Disabled" is read and the car's own Esp table is not used.
    esp = r.Table(abs && tcs ? "Data.Parts.Esp.AbsTcs"
                  : abs      ? "Data.Parts.Esp.AbsOnly"
                  : tcs      ? "Data.Parts.Esp.TcsOnly"
                             : "Data.Parts.Esp.Disabled");
  } else {
    esp = r.Sub(car, "Esp");
  }
  if (esp) {
    ReadAid(r, esp, "Abs", Esp.Abs);
    ReadAid(r, esp, "Tcs", Esp.Tcs);
  }

  // Unlike the Esp choice, a switched-off aid falls back to the car's own table.
  KCORE::PropertyDb* helper = aids && PoolBool(drivingAidsPath, ".SteeringAid")
                                  ? r.Table("Data.Parts.SteeringHelper.enabled")
                                  : r.Sub(car, "SteeringHelper");
  if (helper) {
    // These go into the same Steering record as the turn angles above but fill other fields, so
    // neither read undoes the other.
    Steering.TurnRate = r.Vec3(helper, "TurnRate");
    Steering.SpeedFactor = r.Vec3(helper, "SpeedFactor");
    Steering.Smoothing = r.Float(helper, "Smoothing");
  }

  KCORE::PropertyDb* spin = aids && PoolBool(drivingAidsPath, ".AntiSpin") ? r.Table("Data.Parts.AntiSpin.enabled")
                                                                            : r.Sub(car, "AntiSpin");
  if (spin) {
    AntiSpin.FadeStartKmh = r.Float(spin, "FadeStartKmh");
    AntiSpin.FadeStartStrength = r.Float(spin, "FadeStartStrength");
    AntiSpin.FadeEndKmh = r.Float(spin, "FadeEndKmh");
    AntiSpin.FadeEndStrength = r.Float(spin, "FadeEndStrength");
    AntiSpin.OffThrottleStrength = r.Float(spin, "OffThrottleStrength");
    AntiSpin.VelocityBias = r.Float(spin, "VelocityBias");
    AntiSpin.LinearTerm = r.Float(spin, "LinearTerm");
    AntiSpin.SquareTerm = r.Float(spin, "SquareTerm");
    AntiSpin.MaxValue = r.Float(spin, "MaxValue");
    AntiSpin.UseRearGrip = r.Bool(spin, "UseRearGrip") ? 1 : 0;
  }

  ok = ReadGearbox((prefix + "Gearbox").c_str()) && ok;
  ok = ReadSuspension((prefix + "Suspension").c_str()) && ok;

  char path[KCORE::kPropertyDbPathSize];
  if (KCORE::PropertyDb* front = r.Sub(car, "FrontTires")) {
    // ReadTires takes a path because installed parts name their tables that way, so the sub-table
    // is turned back into its full path. The buffer can be shared because each call finishes
    // before the next one fills it.
    ok = ReadTires(front->GetFullPath(path, sizeof(path)), FrontTires.Tire) && ok;
  }
  if (KCORE::PropertyDb* rear = r.Sub(car, "RearTires")) {
    ok = ReadTires(rear->GetFullPath(path, sizeof(path)), RearTires.Tire) && ok;
  }

  if (KCORE::PropertyDb* dynamics = r.Table(dynamicsPath.c_str())) {
    const int n = dynamics->GetNumChildren();
    // The limit is checked before any entry is written, since the loop would otherwise run past
    // the fixed arrays. A table that is too long is refused whole and not cut short.
    if (n > AxleTireSetup::kMaxDynamics) {
      K_FATAL("Car '%s': tire-dynamics table '%s' has %d entries, more than %d", carPath.c_str(),
              dynamicsPath.c_str(), n, AxleTireSetup::kMaxDynamics);
      ok = false;
    } else {
      FrontTires.DynamicsCount = n;
      RearTires.DynamicsCount = n;
      for (int i = 0; i < n; ++i) {
        KCORE::PropertyDb* e = dynamics->GetChildByIndex(i);
        TireDynamicsEntry& d = FrontTires.Dynamics[i];
        d.RollingResistance = r.Float(e, "RollingResistance");
        d.InducedDragCoeff = r.Float(e, "InducedDragCoeff");
        d.PneumaticTrail = r.Float(e, "PneumaticTrail");
        d.PneumaticOffset = r.Float(e, "PneumaticOffset");
        d.ZStiffness = r.Vec3(e, "ZStiffness");
        d.XStiffness = r.Vec3(e, "XStiffness");
        d.CStiffness = r.Vec2(e, "CStiffness");
        d.ZFriction = r.Vec2(e, "ZFriction");
        d.XFriction = r.Vec2(e, "XFriction");
        d.SlideControl = r.Float(e, "SlideControl");
        d.SlowDown = r.Float(e, "SlowDown");
        // Both axles get the same entries; each value is read from the database once and then
        // copied.
        RearTires.Dynamics[i] = d;
      }
      // Called after every entry has been copied out; nothing below uses this table.
      dynamics->Remove();
    }
  }

  ok = ReadEngine((prefix + "Engine").c_str()) && ok;
  ok = ReadTransmission((prefix + "Transmission").c_str()) && ok;

  if (KCORE::PropertyDb* a = r.Sub(car, "AeroHelper")) {
    AeroHelper.RollPid = r.Vec3(a, "RollPid");
    AeroHelper.PitchPid = r.Vec3(a, "PitchPid");
    AeroHelper.HeadingPid = r.Vec3(a, "HeadingPid");
    AeroHelper.MinCosAngleToActive = r.Float(a, "MinCosAngleToActive");
    // The unit in parentheses is part of the key's name and has to match the database exactly.
    AeroHelper.MaxAngularVelToBeActive = r.Float(a, "MaxAngularVelToBeActive(rads)");
    AeroHelper.MinSpeedToActive = r.Float(a, "MinSpeedToActive(kmh)");
    AeroHelper.MinSpeedForMaxCorrection = r.Float(a, "MinSpeedForMaxCorrection(kmh)");
  }

  if (KCORE::PropertyDb* d = r.Table("Data.Physics.CarDrive")) {
    CarDrive.CarGravityScale = r.Float(d, "CarGravityScale");
    CarDrive.CarGravityScaleInAir = r.Float(d, "CarGravityScaleInAir");
    CarDrive.CarAeroDragScaleInAir = r.Float(d, "CarAeroDragScaleInAir");
  }

  // Saved after the engine section is read, since that sets TorqueScale. ApplyUpgrades starts
  // again from these two values, so applying parts repeatedly does not add them up.
  BaseMass = Mass;
  BaseTorqueScale = EngineData.TorqueScale;
  // The first operand covers the section readers, the second the keys read directly in this
  // method.
  return ok && r.Ok();
}

// Like the other section readers, this uses a reader of its own, so its result speaks for this
// table alone. LoadFrom passes the car's section, ApplyPart the table of a part.
bool CarPhysicsSetup::ReadBody(const char* table) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  Body.TireLoadEqualizerRoll = r.Float(t, "TireLoadEqualizerRoll");
  Body.TireLoadEqualizerDive = r.Float(t, "TireLoadEqualizerDive");
  Body.SlideControlMultiplier = r.Float(t, "SlideControlMultiplier");
  Body.SlideControlMaxMultiplier = r.Float(t, "SlideControlMaxMultiplier");
  Body.TurboSpinMultiplier = r.Float(t, "TurboSpinMultiplier");
  Body.BodyFriction = r.Float(t, "BodyFriction");
  Body.BodyRestitution = r.Float(t, "BodyRestitution");
  Body.AeroDrag = r.Float(t, "AeroDrag");
  Body.HelperActivationSpeedKmh = r.Vec2(t, "HelperActivationSpeedKmh");
  Body.AeroDragLoc = r.Vec3(t, "AeroDragLoc");
  Body.GravityDisplacement = r.Float(t, "GravityDisplacement");
  Body.DownforceConst = r.Float(t, "DownforceConst");
  Body.ChassisTorqueFactors = r.Vec3(t, "ChassisTorqueFactors");
  return r.Ok();
}

bool CarPhysicsSetup::ReadBrakes(const char* table) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  Brakes.ArcadeBrakePower = r.Float(t, "ArcadeBrakePower");
  Brakes.BrakeBalance = r.Float(t, "BrakeBalance");
  Brakes.BrakeTorque = r.Float(t, "BrakeTorque");
  Brakes.HandBrakeTorque = r.Float(t, "HandBrakeTorque");
  return r.Ok();
}

bool CarPhysicsSetup::ReadEngine(const char* table) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  // These are the keys as stored. FinalizeEngine derives the working engine setup from them, so a
  // change here has no effect there until it runs.
  EngineKeys& e = EngineData;
  e.PeakPowerRpm = r.Float(t, "PeakPowerRpm");
  e.PeakPower = r.Float(t, "PeakPower");
  e.PeakTorqueRpm = r.Float(t, "PeakTorqueRpm");
  e.PeakTorque = r.Float(t, "PeakTorque");
  e.RedLineRpm = r.Float(t, "RedLineRpm");
  e.RedLinePower = r.Float(t, "RedLinePower");
  e.AuxLineRpm = r.Float(t, "AuxLineRpm");
  e.AuxLinePower = r.Float(t, "AuxLinePower");
  e.RpmLimit = r.Float(t, "RpmLimit");
  e.ZeroPowerRpm = r.Float(t, "ZeroPowerRpm");
  e.IdleRpm = r.Float(t, "IdleRpm");
  e.ClutchSlipRpm = r.Float(t, "ClutchSlipRpm");
  e.RpmLimiterDelay = r.Float(t, "RpmLimiterDelay");
  e.InertiaEngine = r.Float(t, "InertiaEngine");
  e.EngineFriction = r.Float(t, "EngineFriction");
  e.TurboAcceleration = r.Float(t, "TurboAcceleration");
  e.ReverseTurboScale = r.Float(t, "ReverseTurboScale");
  e.TorqueScale = r.Float(t, "TorqueScale");
  // The torque table is divided by this value.
  if (r.Ok() && !(e.PeakTorque > 0.0f)) r.Refuse(t, "PeakTorque", "is not above zero");
  if (r.Ok() && !(e.InertiaEngine > 0.0f)) r.Refuse(t, "InertiaEngine", "is not above zero");
  return r.Ok();
}

bool CarPhysicsSetup::ReadGearbox(const char* table) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  // Index 0 is reverse and 1 to 6 are the forward gears; the same index picks the name for an
  // error message.
  static const char* const kGearKeys[7] = {"GearR", "Gear1", "Gear2", "Gear3", "Gear4", "Gear5", "Gear6"};
  // All seven keys must be present, even if NumGears is lower.
  for (int g = 0; g < 7; ++g) Gearbox.Gears[g] = r.Vec3(t, kGearKeys[g]);
  Gearbox.NumGears = r.Int(t, "NumGears");
  Gearbox.EndRatio = r.Vec2(t, "EndRatio");
  Gearbox.DownShiftTimeScale = r.Float(t, "DownShiftTimeScale");
  // Reset on every read, so a gearbox part's factor multiplies 1 and not the result of an earlier
  // part.
  Gearbox.ShiftSuccessChance = 1.0f;
  // This has to come before the loop below, which uses NumGears as its bound into the gear array.
  if (r.Ok() && (Gearbox.NumGears < 1 || Gearbox.NumGears > kMaxGears)) {
    r.Refuse(t, "NumGears", "is outside 1 to 6");
  }
  if (r.Ok() && Gearbox.EndRatio.x == 0.0f) r.Refuse(t, "EndRatio", "has a zero ratio");
  if (r.Ok() && Gearbox.Gears[0].x == 0.0f) r.Refuse(t, "GearR", "has a zero ratio");
  // Only gears in use need a ratio: with NumGears at 5, Gear6 may be zero. The loop ends at the
  // first refusal.
  for (int g = 1; r.Ok() && g <= Gearbox.NumGears; ++g) {
    if (Gearbox.Gears[g].x == 0.0f) r.Refuse(t, kGearKeys[g], "has a zero ratio");
  }
  return r.Ok();
}

bool CarPhysicsSetup::ReadSuspension(const char* table) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  Suspension.CompressionToleranceSpeed = r.Float(t, "CompressionToleranceSpeed");
  Suspension.CompressionMaxCorrection = r.Float(t, "CompressionMaxCorrection");
  Suspension.DecompressionSpeed = r.Float(t, "DecompressionSpeed");
  Suspension.ForcedPushToGround = r.Float(t, "ForcedPushToGround");
  // The prefix selects the axle's keys within one table, as in "FrontMinLength" and
  // "RearMinLength".
  ReadSuspensionAxle(r, t, "Front", Suspension.Front);
  ReadSuspensionAxle(r, t, "Rear", Suspension.Rear);
  return r.Ok();
}

bool CarPhysicsSetup::ReadTransmission(const char* table) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  Transmission.AxleCount = r.Int(t, "AxleCount");
  Transmission.PowerDistributionFR = r.Float(t, "PowerDistributionFR");
  Transmission.TransmissionInertiaFR = r.Vec2(t, "TransmissionInertiaFR");
  if (r.Ok() && (Transmission.AxleCount < 1 || Transmission.AxleCount > 6)) {
    r.Refuse(t, "AxleCount", "is outside 1 to 6");
  }
  // The differentials share this method's reader, so a failure inside them shows up in the result
  // below.
  if (KCORE::PropertyDb* f = r.Sub(t, "FrontDifferential")) ReadDifferential(r, f, Transmission.Front);
  if (KCORE::PropertyDb* b = r.Sub(t, "RearDifferential")) ReadDifferential(r, b, Transmission.Rear);
  return r.Ok();
}

bool CarPhysicsSetup::ReadTires(const char* table, TireSetup& out) {
  SetupReader r(root_, CarPath.c_str());
  KCORE::PropertyDb* t = r.Table(table);
  if (!t) return false;
  out.Radius = r.Float(t, "Radius");
  out.Width = r.Float(t, "Width");
  out.Mass = r.Float(t, "Mass");
  out.MomentOfInertia = r.Float(t, "MomentOfInertia");
  out.SuspensionLift = r.Float(t, "SuspensionLift");
  out.RollingResistance = r.Float(t, "RollingResistance");
  out.InducedDrag = r.Float(t, "InducedDrag");
  out.PneumaticTrail = r.Float(t, "PneumaticTrail");
  out.PneumaticOffset = r.Float(t, "PneumaticOffset");
  out.OptimalSlipRatio = r.Float(t, "OptimalSlipRatio");
  out.OptimalSlipAngle = r.Float(t, "OptimalSlipAngle");
  out.OptimalSlipLoad = r.Float(t, "OptimalSlipLoad");
  out.OptimalLoadFactor = r.Float(t, "OptimalLoadFactor");
  out.XFriction = r.Vec2(t, "XFriction");
  out.ZFriction = r.Vec2(t, "ZFriction");
  // These checks protect later divisions: wheel inertia and optimal slip both end up in divisors.
  // The slip values are refused only at exactly zero.
  if (r.Ok() && !(out.Radius > 0.0f)) r.Refuse(t, "Radius", "is not above zero");
  if (r.Ok() && !(out.MomentOfInertia > 0.0f)) r.Refuse(t, "MomentOfInertia", "is not above zero");
  if (r.Ok() && out.OptimalSlipRatio == 0.0f) r.Refuse(t, "OptimalSlipRatio", "is zero");
  if (r.Ok() && out.OptimalSlipAngle == 0.0f) r.Refuse(t, "OptimalSlipAngle", "is zero");
  return r.Ok();
}

}  // namespace KGAME
