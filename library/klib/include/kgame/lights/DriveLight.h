#pragma once
// A car's lights: head, brake, reverse and flashing lamps listed as data in
// the "Lights" table of the car's description, one sub-table per light
// ("AttachTo" dummy, "Material", "Toggle"). Each light sits on a dummy of the
// car model and drives the textures of one car material so that the lamp
// looks lit, unlit or broken; the two headlights also give scene light.
//
// Toggle: 0 never lit, 1 lit with the car's lights, 2 brake light, 3 reverse
// light, 4 to 10 flashing patterns.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"

namespace KGAME {

// The part of a car material a light drives. Textures are record ids.
struct DriveLightMaterial {
  std::string name;
  uint32_t diffuse = 0;
  uint32_t normal = 0;
  uint32_t glow[2] = {0, 0};  // the damage-texture and noise-texture slots
  uint32_t layer = 0;
  uint32_t flags = 0;
  uint32_t blendMode = 0;
  float brakeLightTime = 0.0f;  // the parameter block's lit time stamp
};

struct DriveLightDummy {
  std::string name;
  KCORE::Matrix4 rest;
};

// The textures the car loads for its lights.
struct DriveLightTextures {
  uint32_t glow = 0;
  uint32_t glowLit = 0;
  uint32_t damagedDiffuse = 0;
  uint32_t damagedNormal = 0;
  uint32_t unlit = 0;
};

class DriveLight {
 public:
  static constexpr float kHeadlightRange = 14.0f;
  static constexpr float kHeadlightConeDegrees = 70.0f;
  static constexpr float kHeadlightColour = 20.0f;
  // Squared distance an anchor may move before the lamp breaks (0.03 units).
  static constexpr float kDisplacedSquared = 0.0009f;

  DriveLight() = default;

  // The light's sub-table: "AttachTo" and "Material" (text), "Toggle" (int,
  // 0 when absent).
  void BindProperties(const KCORE::PropertyPath& table);
  void SetSettings(std::string attachTo, std::string material, int toggle, const KCORE::PropertyPath& table);

  // Finds the dummy and the material. A missing dummy is reported ("Cannot
  // find required dummy object<name>") and leaves the light off for good;
  // false then.
  bool Attach(const std::vector<DriveLightDummy>& dummies, std::vector<DriveLightMaterial>& materials,
              const DriveLightTextures& textures);

  // One frame: on, the frame time in seconds, brake and reverse.
  void Update(bool on, float frameSeconds, bool brake, bool reverse, const DriveLightTextures& textures);

  // Damage: breaks when the anchor moved too far (one way).
  KCORE::Vector3* InitAnchor();
  bool IsDisplaced() const;
  void Break();
  // A repaired car gets its lamps back whole, headlights with their range.
  void Repair();

  bool IsAttached() const { return attached_; }
  // The last attach's report ("" when it found its dummy).
  const std::string& GetReport() const { return report_; }
  bool IsIntact() const { return intact_; }
  // Whether the lamp gave light in its last Update: intact and on, a brake
  // light only while braking, a reversing light only in reverse; a lamp
  // never lit (Toggle 0) or left dark gives none.
  bool IsShining() const { return shining_; }
  bool IsHeadlight() const { return headlight_; }
  float GetRange() const { return range_; }
  float GetConeCosine() const { return coneCosine_; }
  const KCORE::Vector4& GetColour() const { return colour_; }
  float GetLastLitTime() const { return lastLitTime_; }
  int GetToggle() const { return toggle_; }
  const std::string& GetAttachTo() const { return attachTo_; }
  const KCORE::Vector3& GetPosition() const { return position_; }
  const KCORE::Matrix4& GetLightMatrix() const { return lightMatrix_; }
  DriveLightMaterial* GetMaterial() const { return material_; }

  static const DriveLightDummy* FindDummy(const std::vector<DriveLightDummy>& dummies, const std::string& name);
  // The first material named exactly `wanted`, or `wanted` followed by '#'.
  static DriveLightMaterial* FindMaterial(std::vector<DriveLightMaterial>& materials, const std::string& wanted);
  // Whether the pattern of a flashing toggle is lit at t = 2 x frame ms.
  static bool PatternLit(int toggle, int32_t t);

 private:
  std::string attachTo_;
  std::string materialName_;
  std::string report_;
  KCORE::PropertyPath table_;
  int toggle_ = 0;
  bool attached_ = false;
  bool intact_ = true;
  bool shining_ = false;
  bool headlight_ = false;
  KCORE::Vector3 position_;
  DriveLightMaterial* material_ = nullptr;
  uint32_t intactDiffuse_ = 0;
  uint32_t intactNormal_ = 0;
  uint32_t damagedDiffuse_ = 0;
  uint32_t damagedNormal_ = 0;
  KCORE::Matrix4 lightMatrix_;
  KCORE::Vector4 colour_{0.0f, 0.0f, 0.0f, 0.0f};
  float range_ = 0.0f;
  float coneCosine_ = 1.0f;
  KCORE::Vector3 restAnchor_;
  KCORE::Vector3 anchor_;
  float lastLitTime_ = -100.0f;
};

// The car's lights in the order of the "Lights" sub-tables.
class DriveLightSet {
 public:
  // Builds a light per sub-table of "<database>.Lights".
  void Create(const KCORE::PropertyPath& database, const std::vector<DriveLightDummy>& dummies,
              std::vector<DriveLightMaterial>& materials, const DriveLightTextures& textures);
  // A changed count of sub-tables recreates every light; the same count
  // only attaches them again.
  void Reload(const KCORE::PropertyPath& database, const std::vector<DriveLightDummy>& dummies,
              std::vector<DriveLightMaterial>& materials, const DriveLightTextures& textures);
  // One frame: frameMs is the frame's time (ms), lightsOn bit 6 of the
  // car's display flags, brake the brake input, gear the current gear.
  void Update(int32_t frameMs, bool lightsOn, float brake, int gear, const DriveLightTextures& textures);
  // Breaks the displaced intact lights; returns how many broke.
  int BreakDisplaced();
  void Repair();

  size_t Size() const { return lights_.size(); }
  DriveLight& operator[](size_t i) { return lights_[i]; }
  const DriveLight& operator[](size_t i) const { return lights_[i]; }

 private:
  std::vector<DriveLight> lights_;
  int recreated_ = 0;
};

}  // namespace KGAME
