#pragma once
// "<car>.CarEffects": plays the car's effects through the effect manager.
// Each effect state (CarEffectState.h) has a table of effects fixed to
// dummies of the car model while the car is in that state, a one-shot sound
// on entering it, impact effects at the car's strongest contact and the extra
// tire effect it hands to the tire effects. Window and light events of the car
// start glass and lamp effects.
//
// A state change is applied on the next fixed tick; the new state's dummy
// effects start on the following SyncFrame and follow the car every
// SyncFrame until the state is left or the model is released or reloaded.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kgame/carfx/CarEffectOutput.h"
#include "kgame/carfx/CarEffectState.h"

namespace KC {
class Body;
}

namespace KGAME {

class Car;
class CarDamageParts;
class CarSkidMarks;
class TireEffect;

// One contact of the car's body, as the impact effects read it (car space
// point and normal).
struct CarEffectContact {
  KCORE::Vector3 point;
  KCORE::Vector3 normal;
  float impulse = 0.0f;
  float relativeSpeed = 0.0f;
  KC::Body* first = nullptr;
  KC::Body* second = nullptr;
  bool otherIsCar = false;
  uint16_t words[2] = {0, 0};
};

// What the car effects read of their car.
class CarEffectsHost {
 public:
  virtual ~CarEffectsHost() = default;
  // Car space to world space for effects.
  virtual KCORE::Matrix4 GetEffectTransform() const = 0;
  virtual KCORE::Vector3 GetBodyVelocity() const = 0;
  virtual KC::Body* GetBody() = 0;
  virtual uint32_t GetPaintColour() const = 0;
  // The dummy's matrix in car space, or null when the model has none.
  virtual const KCORE::Matrix4* FindDummy(const char* name) const = 0;
  virtual bool IsLocalHuman() const = 0;
  virtual bool IsReloading() const = 0;
  virtual const std::vector<CarEffectContact>& GetContacts() const = 0;
};

// A host over a KGAME::Car: its body matrix as the effect transform, the
// model's dummies (rest matrices), no contacts.
class CarEffectsCarHost final : public CarEffectsHost {
 public:
  explicit CarEffectsCarHost(Car* car) : car_(car) {}
  KCORE::Matrix4 GetEffectTransform() const override;
  KCORE::Vector3 GetBodyVelocity() const override;
  KC::Body* GetBody() override;
  uint32_t GetPaintColour() const override { return 0xFFFFFFFFu; }
  const KCORE::Matrix4* FindDummy(const char* name) const override;
  bool IsLocalHuman() const override;
  bool IsReloading() const override;
  const std::vector<CarEffectContact>& GetContacts() const override { return contacts_; }

 private:
  Car* car_;
  std::vector<CarEffectContact> contacts_;
};

class CarEffects : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "CarEffects";

  struct DummyEffect {
    const KCORE::Matrix4* dummy = nullptr;
    uint32_t effect = 0;
    uint32_t handle = 0;
  };
  struct StateRecord {
    uint32_t carContactEffect = 0;
    uint32_t audioEffect = 0;
    uint32_t contactEffect = 0;
    uint32_t tireEffect = 0;
    std::vector<DummyEffect> dummies;
  };

  CarEffects(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  ~CarEffects() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;

  // Event handlers.
  void OnStateChanged(int state, bool leaveNow);
  void ReleaseStateEffects();
  void OnModelReloaded();
  void OnWindowEvent(KCORE::Vector3 position, KCORE::Vector3 direction, int kind);
  void OnLightEvent(KCORE::Vector3 position, KCORE::Matrix4 transform, KCORE::Vector4 colour, int kind);

  // A host of its own (tests); null goes back to the car's.
  void SetHost(CarEffectsHost* host) { host_ = host; }
  void SetTireEffect(TireEffect* tires) { tires_ = tires; }
  // Panels of their own (tests); null goes back to the car's.
  void SetDamageParts(CarDamageParts* parts) { parts_ = parts; }

  int GetCurrentState() const { return current_; }
  int GetPendingState() const { return pending_; }
  const StateRecord& GetRecord(int state) const { return records_[static_cast<size_t>(state)]; }
  uint32_t GetWindowBreakEffect() const { return windowBreak_; }
  uint32_t GetWindowReleaseEffect() const { return windowRelease_; }
  uint32_t GetWindScreenBreakEffect() const { return windScreenBreak_; }
  uint32_t GetLightEffect(int kind) const { return kind >= 1 && kind <= 3 ? lightEffects_[kind - 1] : 0; }
  size_t GetQueuedWindowEvents() const { return windows_.size(); }
  size_t GetQueuedLightEvents() const { return lights_.size(); }
  const KCORE::PropertyPath& GetEffectDataPath() const { return dataPath_; }
  const KCORE::PropertyPath& GetCommonEffectPath() const { return commonPath_; }
  // A local human's car leaves skid marks (the trails drawn are few).
  const CarSkidMarks* GetSkidMarks() const { return skids_.get(); }

  // Reads every state's table (the car's own, else the common one).
  void LoadStates(bool listen);
  // Reads one state's table; false (record unchanged) when "Dummy" and
  // "DummyEffect" differ in length.
  bool LoadState(int state, const KCORE::PropertyPath& table);

 private:
  struct WindowEvent {
    int kind;
    KCORE::Vector3 position;
    KCORE::Vector3 direction;
  };
  struct LightEvent {
    KCORE::Vector3 position;
    KCORE::Matrix4 transform;
    int kind;
  };

  void StartStateEffects(const KENGINE::FrameRecord& frame);
  // The car's panels' effects: their names resolved once (and with them
  // the sheet of the car's parts, "s.metal100#e.car.part", that their
  // bodies' contacts play, when there is an object property manager), the
  // queued one started (a new one replaces the running one), the running
  // ones moved with their panels, stopped ones stopped.
  void UpdatePanelEffects(const KENGINE::FrameRecord& frame);
  void StartImpact(const KENGINE::FrameRecord& frame, const KCORE::Matrix4& t);
  CarEffectsHost* Host();
  KCORE::PropertyPath FindStateTable(int state) const;

  std::array<StateRecord, kCarEffectStateCount> records_;
  CarEffectsHost* host_ = nullptr;
  std::unique_ptr<CarEffectsCarHost> carHost_;
  std::unique_ptr<CarSkidMarks> skids_;
  bool skidsChecked_ = false;
  TireEffect* tires_ = nullptr;
  CarDamageParts* parts_ = nullptr;
  Car* car_ = nullptr;
  int current_ = 0;
  int pending_ = 0;
  KCORE::PropertyPath dataPath_;
  KCORE::PropertyPath commonPath_;
  std::vector<KCORE::PropertyBlockBase*> listened_;
  uint32_t windowBreak_ = 0;
  uint32_t windowRelease_ = 0;
  uint32_t windScreenBreak_ = 0;
  uint32_t lightEffects_[3] = {0, 0, 0};
  std::vector<WindowEvent> windows_;
  std::vector<LightEvent> lights_;
  bool restart_ = false;
};

}  // namespace KGAME
