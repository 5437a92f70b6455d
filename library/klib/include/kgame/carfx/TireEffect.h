#pragma once
// "<car>.TireEffect": smoke, dust, gravel and sparks from the wheels on the
// ground. Per surface (64) it holds a slip, a slide and a friction effect with
// curves that turn the tire's slip values into an emission probability per
// frame, speed windows and the rules of the emitted velocity; human-driven
// cars and the others ("Ai" keys) read separate settings. The car's effect
// state adds one extra tire effect.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/CubicCurve.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kgame/carfx/CarEffectOutput.h"

namespace KGAME {

class Car;

// min and 1 / (max - min) of an input range.
struct TireEffectRange {
  float min = 0.0f;
  float inverseWidth = 0.0f;
  // x = (input - min) / width, kept in [0, 0.99999].
  float Normalise(float input) const;
};

struct TireSurfaceEffect {
  KCORE::CubicCurve slipPower;
  KCORE::CubicCurve slidePower;
  KCORE::CubicCurve frictionPower;
  TireEffectRange slipRange;
  TireEffectRange slideRange;
  TireEffectRange frictionRange;
  float inheritVelocity = 0.0f;
  float inheritRotationVelocity = 0.0f;
  float outwardsVelocity = 0.0f;
  float backwardsVelocity = 0.0f;
  uint32_t frictionEffect = 0;
  uint32_t slideEffect = 0;
  uint32_t slipEffect = 0;
  KCORE::Vector2 frictionWindow;
  KCORE::Vector2 slideWindow;
  KCORE::Vector2 slipWindow;
  int32_t soundSurfaceIndex = 0;

  bool HasEffects() const { return frictionEffect != 0 || slideEffect != 0 || slipEffect != 0; }
};

// The emission draws: one 32-bit state per thread, 0x60B7A437 at first use;
// each draw multiplies it by 16807 (mod 2^32) and returns the float of bits
// 0x3F800000 | (low 23 bits) minus 1, in [0, 1).
class TireEmissionRandom {
 public:
  static float Draw();
  static void Seed(uint32_t state);
  static uint32_t GetState();
  static constexpr uint32_t kFirstState = 0x60B7A437u;
};

// One wheel as the emission reads it.
struct TireEffectWheel {
  bool onGround = false;
  uint32_t surface = 0;
  uint16_t surfaceWord = 0;    // the surface's 16-bit value for the placement
  float slipSpeedCopy = 0.0f;  // published by the tire
  float lateralSpeedCopy = 0.0f;
  float combinedSlip = 0.0f;
  float slipSpeed = 0.0f;  // the live value: its sign picks the direction
  float slipAngle = 0.0f;
  KCORE::Vector3 anchor;   // car space
  KCORE::Vector3 visualZ;  // third row of the tire's visual transform
};

struct TireEffectCarState {
  KCORE::Matrix4 effectTransform;
  KCORE::Vector3 velocity;
  KCORE::Vector3 angularVelocity;
  KCORE::Vector3 position;
  KCORE::Vector3 bodyZ;
  KC::Body* body = nullptr;
  bool usesAiTable = false;  // not the local human's car, or a network body
  bool reloading = false;
  TireEffectWheel wheels[12];
};

class TireEffect : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "TireEffect";
  static constexpr int kSurfaces = 64;

  // The surface index of a surface name (lower case); -1 when unknown.
  using SurfaceResolver = std::function<int(const std::string& name)>;
  // The wheels and body of the car, read each frame.
  using StateSource = std::function<bool(TireEffectCarState& state)>;

  TireEffect(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  ~TireEffect() override;

  void Init() override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;

  void SetExtraEffect(uint32_t id) { extra_ = id; }
  uint32_t GetExtraEffect() const { return extra_; }

  // Reads one surface's table into both entries of its surface. A table that
  // names an unknown surface, lacks a key or gives a range of no width
  // (max <= min) is refused whole: false, a report, both entries unchanged.
  bool LoadSurface(const KCORE::PropertyPath& table);
  const std::string& GetLastError() const { return lastError_; }

  const TireSurfaceEffect& GetHuman(int surface) const { return human_[static_cast<size_t>(surface % kSurfaces)]; }
  const TireSurfaceEffect& GetOther(int surface) const { return other_[static_cast<size_t>(surface % kSurfaces)]; }
  // The entry a car of this kind reads (the surface sounds too).
  const TireSurfaceEffect& GetEntry(int surface, bool usesAiTable) const {
    return usesAiTable ? GetOther(surface) : GetHuman(surface);
  }
  int GetSurfaceTableCount() const { return surfaceTables_; }

  void SetSurfaceResolver(SurfaceResolver resolver) { resolver_ = std::move(resolver); }
  void SetStateSource(StateSource source) { source_ = std::move(source); }

  // The emission of one frame for a car's state.
  void Emit(const KENGINE::FrameRecord& frame, const TireEffectCarState& state);

 private:
  int ResolveSurface(const std::string& name) const;

  Car* car_ = nullptr;
  std::array<TireSurfaceEffect, kSurfaces> human_{};
  std::array<TireSurfaceEffect, kSurfaces> other_{};
  KCORE::PropertyPath dataPath_;
  std::vector<KCORE::PropertyBlockBase*> listened_;
  uint32_t extra_ = 0;
  int surfaceTables_ = 0;
  SurfaceResolver resolver_;
  StateSource source_;
  std::string lastError_;
};

}  // namespace KGAME
