#pragma once
// What the visualiser draws of a car: one model instance per drawn part of
// its assembled model (body, rigid parts, panels, exhaust pipes, hubs and
// tires), placed at the car's current transform with each tire and hub at
// its wheel frame, and submitted to a batch renderer with the model's own
// materials at the level of detail its distance picks. Also the window part
// records the visualiser refreshes before it draws.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kvisual/light/Light.h"
#include "kvisual/render/BatchRenderer.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KCORE {
class Camera;
class Material;
class Texture;
struct ModelPartParams;
}
namespace KVISUAL {
class BatchRenderer;
class InstanceBatches;
class VisibilitySet;
}  // namespace KVISUAL

namespace KGAME {

class Car;
class CarDamageParts;
class CarModel;

struct CarPartRecord {
  uint32_t drawValues[2] = {0, 0};
  int32_t counter = 0;
};

// A wheel's pose in the body frame: rotation rows of the steering geometry,
// the position of the wheel's centre, and the angle it has rolled through.
struct CarWheelPose {
  KCORE::Matrix4 frame;
  float rollingAngle = 0.0f;
};

class CarVisual {
 public:
  static constexpr int kWindowParts = 4;
  static constexpr int kWheelSlots = 12;
  // The bone registers of a part's deformation palette.
  static constexpr int kDeformRegisters = 9;

  CarVisual();
  ~CarVisual();
  CarVisual(const CarVisual&) = delete;
  CarVisual& operator=(const CarVisual&) = delete;

  // Each present window part draws with 9 and, while its counter is
  // positive, 32, else 6.
  void RefreshWindowParts();
  CarPartRecord* windowParts[kWindowParts] = {};

  // One instance per part of the model with a set-up mesh; the solid body
  // (the collision model) is not drawn. The model must outlive the visual or
  // the next Build / Clear.
  void Build(const CarModel& model);
  void Clear();
  size_t GetPartCount() const { return parts_.size(); }
  const KVISUAL::ModelInstance& GetInstance(size_t i) const { return parts_[i].instance; }
  // The instance of a record model, or null when it is not drawn.
  const KVISUAL::ModelInstance* FindInstance(int modelIndex) const;

  // Places every part: body space to world space by `body`; a wheel part of
  // slot s at wheels[s] (its mount moved to the wheel's centre; a tire also
  // turned by the rolling angle about its axle). Without wheel poses the
  // wheels stand at their mounts.
  void Place(const KCORE::Matrix4& body, const CarWheelPose* wheels);

  // A hidden part is not drawn (a panel that came off); a part rigid with
  // the body can be posed in car space (a panel swung about its hinge) or
  // put back at its rest pose. False for a model index that is not drawn
  // (and, for a pose, a wheel part).
  bool SetPartHidden(int modelIndex, bool hidden);
  bool IsPartHidden(int modelIndex) const;
  bool PosePart(int modelIndex, const KCORE::Matrix4& carSpace);
  bool RestPart(int modelIndex);

  // The palette part i is submitted with, for the car shaders' body
  // deformation: register 0 x is 1 for a part rigid with the body (0 for a
  // wheel's) and y the car's matrix slot (its index); registers 1 to 4 the
  // rows of its rest pose (mesh to car space, where the body's deformation
  // matrices act) and 5 to 8 of its inverse. The matrices themselves come
  // from the deformation texture.
  const KVISUAL::BonePalette& GetDeformPalette(size_t i) const { return parts_[i].palette; }

  // The car's damage as it stands: a wheel that came off where it flies or
  // lies (its tire and hub), a released panel where it flew or lies
  // (hidden once it is out of the world), the others posed as they swing,
  // and the glass of shattered windows gone: a glass batch named after its
  // window ("window_front", "window_rear", "window_left",
  // "window_right") goes with that window, one shared by all the windows
  // with the first that shatters. `carBody` is the car body's transform the
  // released panels' world poses are taken relative to (they are drawn at
  // those poses whatever the car's placement); identity places them as
  // they are.
  void ApplyDamage(const CarDamageParts& damage, const KCORE::Matrix4& carBody = KCORE::Matrix4());
  // The windows' stages as drawn (0 intact, 1 cracked, 2 shattered; front,
  // rear, left, right): a shattered window's glass is not drawn.
  void SetWindowStages(const int (&stages)[kWindowParts]);
  // The glass batches of window w (0 front, 1 rear, 2 left, 3 right, -1 a
  // batch all share) drawn (false once it shattered), for tests.
  bool IsWindowGlassDrawn(int window) const;

  // The car's paint skin: every batch whose material is the body paint (its
  // name holds "car_body") draws with a copy of that material whose colour
  // texture is `skin`; null draws the model's own paint. The texture must
  // outlive the visual or the next SetBodySkin, Build or Clear.
  void SetBodySkin(KCORE::Texture* skin);
  KCORE::Texture* GetBodySkin() const { return skin_; }
  // The look of a cracked window: its glass draws with a copy of its
  // material whose colour texture is `cracked` (the damaged-window texture,
  // pale cracks across the tint) while the window is cracked; null keeps
  // cracked glass as it was. The texture must outlive the visual or the next
  // SetCrackedGlass, Build or Clear.
  void SetCrackedGlass(KCORE::Texture* cracked);
  // The material a part's batch draws with: its own, the skinned paint, or
  // null for glass that shattered. Null for a record the part does not have.
  const KCORE::Material* GetDrawnMaterial(int modelIndex, const KCORE::ModelPartParams* record) const;
  // The body paint batches of a drawn part (all its levels of detail).
  std::vector<const KCORE::ModelPartParams*> GetPaintBatches(int modelIndex) const;

  // The car the visual follows. Capture, at the frame's hand-over (the car's
  // SyncFrame on the main thread, while the render thread is idle), copies
  // what is drawn of it: in the scene and visible, its transform and wheels,
  // its panels (the dents reach the shaders in the deformation texture).
  // Prepare, on the render thread, places the parts from that copy alone
  // (the next frame's simulation rewrites the car meanwhile); a car out of
  // the scene or hidden is not drawn, nor one not captured since its model
  // was built. Null: Capture copies nothing and Prepare keeps the last
  // placement.
  void SetSource(const Car* car) { source_ = car; }
  void Capture();
  void Prepare();
  bool IsDrawn() const { return drawn_ && !parts_.empty(); }
  void SetDrawn(bool drawn) { drawn_ = drawn; }

  // The level's visibility set the parts are culled through, as its moving
  // objects are: each call files every drawn part in the set's quad tree at
  // its current placement (run it after Prepare or Place), and takes the
  // parts out while the car is not drawn, when the set changes, for null
  // and on Clear. A set destroyed first has let go of the parts already.
  void SyncVisibility(KVISUAL::VisibilitySet* set);
  bool IsInVisibilityTree() const { return visibility_ != nullptr; }

  // The car's lamps as scene lights: one per "light_..." dummy of the
  // model ("light_brake_..." brake lights, "light_reverse..." reversing
  // lights, the others head lamps). A shining head lamp is a spot light
  // along the car's heading, tipped down onto the road, with a small bright
  // light just ahead of its lens; a brake light a small red light behind
  // it, a reversing light a small white one. Capture takes which lamps
  // shine from the source car's drive lights (matched by dummy name);
  // without a source SetLampsShining says it. Place works the lights out.
  int GetLampCount() const { return static_cast<int>(lamps_.size()); }
  void SetLampsShining(bool headLamps, bool brakeLights, bool reversingLights = false);
  bool IsLampShining(int i) const { return lamps_[static_cast<size_t>(i)].shining; }
  // Appends the lights of the shining lamps of a drawn car, as last placed;
  // they stay valid until the next Place, Build or Clear.
  void AppendLampLights(std::vector<KCORE::Light*>& out);

  // Submits every part to the renderer at the level of detail the camera's
  // distance picks (scaled by its zoom); returns the records added.
  uint32_t Submit(KVISUAL::InstanceBatches& batches, KVISUAL::BatchRenderer& renderer, const KCORE::Camera& camera,
                  uint32_t passFlags) const;

 private:
  struct Part {
    KVISUAL::ModelInstance instance;
    KCORE::Matrix4 local;  // car space; a wheel part's relative to its mount
    KCORE::Matrix4 rest;   // the model's pose of `local`
    std::string name;      // the model node's
    int modelIndex = 0;
    int wheelSlot = -1;    // -1: rigid with the body
    bool spins = false;    // a tire turns with the rolling angle
    bool hidden = false;
    bool free = false;     // a released panel: drawn at `world`, not with the car
    KCORE::Matrix4 world;  // relative to the car body's transform
    float deform[kDeformRegisters * 4] = {};  // the palette's registers
    KVISUAL::BonePalette palette;
    // The part's window glass batches and the window each belongs to (-1
    // shared); swaps hold the ones not drawn.
    std::vector<std::pair<const KCORE::ModelPartParams*, int>> glass;
    // The part's body paint batches and the skinned material each draws
    // with (null: the model's own).
    std::vector<std::pair<const KCORE::ModelPartParams*, KCORE::Material*>> paint;
    std::vector<KVISUAL::MaterialSwap> swaps;
  };

  struct Lamp {
    std::string name;  // the dummy's
    KCORE::Vector3 at;  // model space
    int kind = 1;       // 1 head lamp, 2 brake light, 3 reversing light
    bool shining = false;
  };

  // A panel as the hand-over found it.
  struct PanelPose {
    std::string name;
    bool released = false;
    bool free = false;       // released and flying or lying in the world
    KCORE::Matrix4 carSpace;  // relative to the car body when free
  };
  // The hand-over copy of the source car (see Capture).
  struct Frame {
    bool captured = false;  // since the last Build or Clear
    bool drawn = false;
    bool damaged = false;   // the car has loose parts: panels below
    KCORE::Matrix4 body;
    CarWheelPose wheels[kWheelSlots];
    std::vector<PanelPose> panels;
    int windowStages[kWindowParts] = {0, 0, 0, 0};
    // Wheels that came off: flying or lying (their pose relative to the car
    // body), or gone.
    bool wheelFree[kWheelSlots] = {};
    bool wheelGone[kWheelSlots] = {};
    KCORE::Matrix4 wheelFreeFrame[kWheelSlots];
    std::vector<uint8_t> lampsShining;  // by lamp
  };

  Part* FindPart(int modelIndex);
  void LeaveVisibility();
  static void CopyDamage(const CarDamageParts& damage, const KCORE::Matrix4& carBody, Frame& to);

  void ApplyDamage(const Frame& from);
  void PlaceLamps(const KCORE::Matrix4& body);
  // Each part's material swaps: the broken windows' glass, the paint.
  void RebuildSwaps();
  // The cracked copy of a glass batch's material (made on first use).
  KCORE::Material* CrackedGlassOf(const KCORE::ModelPartParams* record);

  std::vector<Part> parts_;
  std::vector<Lamp> lamps_;
  KCORE::Texture* skin_ = nullptr;
  // The skinned copies of the model's paint materials (one per material).
  std::vector<std::pair<const KCORE::Material*, std::unique_ptr<KCORE::Material>>> skinned_;
  KCORE::Texture* cracked_ = nullptr;
  // The cracked copies of the model's glass materials.
  std::vector<std::pair<const KCORE::Material*, std::unique_ptr<KCORE::Material>>> crackedGlass_;
  int windowStages_[kWindowParts] = {0, 0, 0, 0};
  std::vector<KCORE::Light> lampLights_;  // the shining lamps' as placed
  KCORE::Vector3 mounts_[kWheelSlots];
  bool wheelFree_[kWheelSlots] = {};
  KCORE::Matrix4 wheelFreeFrame_[kWheelSlots];
  const Car* source_ = nullptr;
  Frame frame_;
  KVISUAL::VisibilitySet* visibility_ = nullptr;
  bool drawn_ = true;
};

}  // namespace KGAME
