#pragma once
// The car's loose parts: one panel (or exhaust pipe) per panel of the car
// model, set up from the car description's "Panels.<node>" tables over the
// shared "CarCommon.PanelDefaults", parents resolved and posed relative to
// them. The car owns it; the client's hit points release its panels by sector.
//
// Each tick the car hands it the contacts its body met and its motion: the
// wall helper bounces a fast car off a wall it scrapes, the contacts become
// dents on the deformable body and hits on the panels, the points riding on
// the dents (panel hinges and centres, exhaust outlets, wheel anchors) follow
// them, the panels swing and break off and the wheels wobble and come off.

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPath.h"
#include "kgame/damage/CarPanel.h"
#include "kgame/damage/DeformAttachments.h"
#include "kgame/damage/CollisionHelper.h"
#include "kgame/damage/PartBody.h"
#include "kgame/damage/VisualDamage.h"
#include "kgame/damage/WheelDamage.h"
#include "kgame/deform/DeformCar.h"

#include <memory>
#include <string>
#include <vector>

namespace KC {
struct Contact;
class World;
}

namespace KGAME {

class CarModel;
class SoftBodyDeformManager;

// The hardest hit another car dealt this car in the tick: the car's client
// reports it to the server's momentum tracker.
struct CarDamageHit {
  int otherCar = -1;
  KCORE::Vector3 velocity;  // car space, towards the place hit
  float approach = 0.0f;    // closing speed along the normal (m/s)
};

// The hardest hit of the tick by anything but another car, each in car space
// towards the place hit (zero for none): the static world (and bodies that
// do not move), loose objects, and the shock waves that threw the car.
struct CarObjectHits {
  KCORE::Vector3 staticObject;
  KCORE::Vector3 dynamicObject;
  KCORE::Vector3 shockwave;
  bool Any() const {
    return staticObject.LengthSquared() > 0.0f || dynamicObject.LengthSquared() > 0.0f ||
           shockwave.LengthSquared() > 0.0f;
  }
};

// A dent of the deformable body as the car's visual draws it: a node's rest
// place (model space), how far the node moved and how far round it the
// body's surface follows (the distance to its nearest neighbour node).
struct CarDent {
  KCORE::Vector3 centre;
  KCORE::Vector3 offset;
  float radius = 0.0f;
};

// What one tick of the car's damage did (the car acts on it).
struct CarDamageTickResult {
  uint32_t wheelsOff = 0;  // slots (bits) whose wheel came off this tick
  int dents = 0;           // collision requests posted
  int panelsReleased = 0;  // panels that came off this tick
  int windowEvents = 0;    // windows that cracked or shattered this tick (GetTickWindowEvents)
  int lampsBroken = 0;     // lamps that broke this tick (GetTickLampEvents)
};

// A lamp of the car that broke: where (car space), its dummy's pose in the
// world, its colour and its kind (1 head, 2 brake, 3 reverse light), as the
// car's placed-effect event carries them to its effects.
struct LampEvent {
  KCORE::Vector3 position;
  KCORE::Matrix4 transform;
  KCORE::Vector4 colour;
  int kind = 1;
};

class CarDamageParts {
 public:
  // One part to build: its node name, car-space rest matrix and box.
  struct PartSource {
    std::string name;
    KCORE::Matrix4 node;
    float box[6] = {};
    bool exhaust = false;
  };

  // The parts of the model; description: the car description's path (the
  // panel tables and the defaults are found from it). A table the panel
  // refuses, or a parent that is not there, leaves that panel out and adds
  // the reason to `errors`. Returns how many parts were built.
  int Build(const CarModel& model, const KCORE::PropertyPath& description, float carMass,
            std::vector<std::string>* errors);
  int Build(const std::vector<PartSource>& parts, const std::vector<PanelDummy>& dummies,
            const KCORE::PropertyPath& description, float carMass, std::vector<std::string>* errors);
  void Clear();
  void Repair();
  void Reset();

  const std::vector<CarPanel*>& GetPanels() const { return panels_; }

  // The four windows, front, rear, left and right: each has two anchor
  // points on its glass that ride on the dents; a window cracks when one
  // moved more than 0.06 m and shatters past 0.1 m. Built with the model
  // from its glass pieces "window_front_1", "window_front_2", ...,
  // "window_right_2" (dummies or nodes); a model without them gets anchors
  // on its body's box, where its windows sit (front and rear high on the
  // box's ends, left and right on its sides). Parts-list builds have none
  // until SetWindowAnchors.
  static constexpr int kWindows = 4;
  void SetWindowAnchors(const KCORE::Vector3 (&anchors)[kWindows][2]);
  int GetWindowCount() const { return windowCount_; }
  const CarWindow& GetWindow(int i) const { return windows_[i]; }
  // The windows that cracked (kind 1) or shattered (2) in the last Step: the
  // midpoint of the moved anchors (car space) and the window's direction.
  const std::vector<WindowEvent>& GetTickWindowEvents() const { return windowEvents_; }
  void RepairWindows();

  // The car's lamps: the model's dummies named "light_..." ("light_brake_..."
  // brake lights, "light_reverse..." reversing lights, the others
  // headlights). Each rides on the dents and breaks, once, when it moved
  // more than 0.03 m; the repair mends it.
  int GetLampCount() const { return static_cast<int>(lamps_.size()); }
  bool IsLampIntact(int i) const { return lamps_[static_cast<size_t>(i)].intact; }
  // The lamp's dummy, as the model names it.
  const std::string& GetLampName(int i) const { return lamps_[static_cast<size_t>(i)].name; }
  const std::vector<LampEvent>& GetTickLampEvents() const { return lampEvents_; }

  // The physics world that the panels and wheels coming off enter as rigid
  // bodies (null: they stay where they came off). A new world takes every
  // part's body out of the old one first; the parts still on the car stay.
  void SetWorld(KC::World* world);
  KC::World* GetWorld() const { return car_.world; }
  // The car leaves the world and takes all of itself along until the
  // repair: the bodies of the parts that came off leave it, every panel
  // still on the car is hidden (released without a body) and every wheel
  // still on its hub is dropped.
  void LeaveWorld();
  PanelCar& GetPanelCar() { return car_; }
  // The panels' vertices as handed to the deformation manager.
  const std::vector<DeformPanel>& GetDeformPanels() const { return deformPanels_; }
  uint64_t Hash(uint64_t h) const;

  CarDamageParts();
  ~CarDamageParts();
  CarDamageParts(const CarDamageParts&) = delete;
  CarDamageParts& operator=(const CarDamageParts&) = delete;

  // --- the car's tick ---------------------------------------------------------
  // The wheels of the model's tire slots, their bends drawn from the race's
  // seed and the car's id, their thresholds from the description's
  // "TireDamageSettings" (a refused table leaves the defaults).
  void SetupWheels(const CarModel& model, uint32_t raceSeed, int carId);
  // Registers the deformable body built from the model's deformation arrays
  // with the manager, in matrix slot `slot` (0 to 23), and attaches the
  // points that ride on the dents. The body's rigid collision shape stays the
  // car's: the deformation follows a shadow of the car's body. The body
  // binds the description's ".SbDeform" table, and the model's proxy boxes
  // become its stiffness groups ("<description>.SbDeform.<box name>"); an
  // edit of those tables reaches the body at the next Step. False (no
  // dents) without deformation arrays or for a slot the manager refuses.
  bool AttachDeform(SoftBodyDeformManager* manager, uint32_t slot, const CarModel& model, const KC::Body& carBody);
  void DetachDeform();
  bool HasDeform() const { return deformCar_.deformable != nullptr; }

  // The tick's contacts are gathered from the car body's contact callback
  // (self is the car's body; other null for the static world).
  void BeginTick() {
    contacts_.clear();
    wallContacts_.clear();
    hits_.clear();
    objectHits_ = CarObjectHits();
    staticApproach_ = dynamicApproach_ = 0.0f;
    meetingApproach_ = 0.0f;
  }
  // otherCar: the other body's car id, -1 for anything but a car.
  void AddContact(const KC::Body& self, const KC::Body* other, const KC::Contact& contact, int otherCar = -1);
  const std::vector<CarDamageHit>& GetTickHits() const { return hits_; }
  const CarObjectHits& GetTickObjectHits() const { return objectHits_; }
  // A shock wave's push on the car (world space, m/s): the strongest since
  // the last step is that step's shock-wave hit.
  void AddShockwave(const KCORE::Vector3& push);
  // The car's visual damage scale: how deep its contacts dent it.
  void SetVisualScale(float scale) { visualScale_ = scale; }
  // A boosting car whose profile protects it: its contacts make no dents.
  void SetBoostProtection(bool on) { boostProtects_ = on; }
  // Before the car's sub-steps: the wall helper over the tick's contacts may
  // rewrite the body's velocities and heading.
  void StepWallHelper(KC::Body& body);
  // After them: dents posted, attachments moved, panels fed and swung, wheels
  // updated. dt in seconds.
  CarDamageTickResult Step(const KC::Body& body, float dt);

  // The offset from the car body's frame (its centre of mass) to the model's.
  void SetModelOffset(const KCORE::Vector3& offset) { modelOffset_ = offset; }
  // The wheels and the dents back (Repair calls it); wheels in wreck mode
  // take back the thresholds they had before.
  void RepairTick();
  // A wrecked car's wheels take the description's
  // "TireDamageSettingsWreckMode" thresholds; without that table they keep
  // theirs.
  void EnterWreckMode();
  bool IsInWreckMode() const { return wreckMode_; }
  // The wheel's mass and radius (the car's tire set-up) shape the body a
  // wheel that comes off flies as: a box 0.2 m along the axle and twice the
  // radius across, with the inertia per unit mass of a wheel of that radius.
  // A mass or radius that is not a positive number keeps the last ones.
  void SetWheelMassAndRadius(int slot, float mass, float radius);
  const PartBody* GetWheelBody(int slot) const {
    return slot >= 0 && slot < kWheelSlots ? &wheelBodies_[slot] : nullptr;
  }
  // The tire-damage record's "ReleasedRadiusScale" of a slot: how much of its
  // radius a wheel that has come off keeps for the ground probe.
  static constexpr float kDefaultReleasedRadiusScale = 0.5f;
  float GetReleasedRadiusScale(int slot) const {
    return slot >= 0 && slot < kWheelSlots ? releasedRadiusScale_[slot] : kDefaultReleasedRadiusScale;
  }
  uint64_t TickHash(uint64_t h) const;

  WallCollisionHelper& GetWallHelper() { return wall_; }
  WheelDamage* GetWheel(int slot) { return slot >= 0 && slot < kWheelSlots && wheelUsed_[slot] ? &wheels_[slot] : nullptr; }
  const WheelDamage* GetWheel(int slot) const {
    return slot >= 0 && slot < kWheelSlots && wheelUsed_[slot] ? &wheels_[slot] : nullptr;
  }
  const CarVisualDamage& GetVisualDamage() const { return visual_; }
  // How far the dents moved the attached points at most (m), for tests.
  float GetLargestDent() const;
  uint32_t GetDentCount() const { return dentsPosted_; }
  // The dents of the last hand-over that moved their node more than 5 mm,
  // deepest first (ties in node order), at most `max`; returns how many.
  int GetDents(CarDent* out, int max) const;

  // "<description>.Panels" and "<description minus its last two parts>.CarCommon.PanelDefaults".
  static KCORE::PropertyPath PanelTablesOf(const KCORE::PropertyPath& description);
  static KCORE::PropertyPath DefaultsOf(const KCORE::PropertyPath& description);

 private:
  static constexpr int kWheelSlots = 12;
  static constexpr int kSettleTicks = 45;  // simulation steps after the last dent
  void AttachPoints();
  // The bodies of the parts that came off out of the world.
  void TakeBodiesOut();
  void SetupWindows(const CarModel& model);
  void FollowDents(const std::vector<KCORE::Vector3>& nodes, const std::vector<KCORE::Matrix4>& transforms);
  // "<description>.<table>": the Front values for slots 0, 1, 4, 5, 8 and 9,
  // the Back values for the others.
  void ApplyTireDamageSettings(int slot, const char* table = "TireDamageSettings");

  PanelCar car_;
  std::vector<std::unique_ptr<CarPanel>> owned_;
  std::vector<CarPanel*> panels_;

  // The tick.
  WallCollisionHelper wall_;
  CarVisualDamage visual_;
  VisualDamageScales scales_;
  std::vector<VisualContact> contacts_;
  std::vector<CollisionHelperContact> wallContacts_;
  std::vector<CollisionHelperOther> wallOthers_;
  std::vector<bool> wallHasOther_;
  std::vector<CarDamageHit> hits_;
  CarObjectHits objectHits_;
  float staticApproach_ = 0.0f, dynamicApproach_ = 0.0f;
  // The body's velocity as it met the static world in its hardest contact
  // of the tick: the collision response has turned it by the time the
  // deformation sweeps the body against the scene.
  KCORE::Vector3 meetingVelocity_;
  float meetingApproach_ = 0.0f;
  KCORE::Vector3 pendingShockwave_;  // world space
  KCORE::Vector3 modelOffset_;
  float visualScale_ = 1.0f;
  bool boostProtects_ = false;
  KCORE::PropertyPath description_;
  VisualFrameOutput frameOut_;
  std::vector<PanelImpact> impacts_;

  struct Lamp {
    std::string name;
    KCORE::Matrix4 rest;  // the dummy's, car space
    KCORE::Vector3 anchor;
    int kind = 1;
    bool intact = true;
  };
  void SetupLamps(const CarModel& model);
  std::vector<Lamp> lamps_;
  std::vector<LampEvent> lampEvents_;
  CarWindow windows_[kWindows];
  int windowCount_ = 0;
  std::vector<WindowEvent> windowEvents_;

  // Wheels: rest anchors are the model's tire mounts. A wheel that came off
  // flies as its slot's body.
  WheelDamage wheels_[kWheelSlots];
  PartBody wheelBodies_[kWheelSlots];
  bool wheelUsed_[kWheelSlots] = {};
  bool wreckMode_ = false;
  WheelDamage::Thresholds normalThresholds_[kWheelSlots] = {};  // kept while in wreck mode
  // The radius factor of a wheel that has come off, from the record in use
  // (the record's default where the table lacks it).
  float releasedRadiusScale_[kWheelSlots] = {kDefaultReleasedRadiusScale, kDefaultReleasedRadiusScale,
                                             kDefaultReleasedRadiusScale, kDefaultReleasedRadiusScale,
                                             kDefaultReleasedRadiusScale, kDefaultReleasedRadiusScale,
                                             kDefaultReleasedRadiusScale, kDefaultReleasedRadiusScale,
                                             kDefaultReleasedRadiusScale, kDefaultReleasedRadiusScale,
                                             kDefaultReleasedRadiusScale, kDefaultReleasedRadiusScale};
  float normalReleasedRadiusScale_[kWheelSlots] = {};  // kept while in wreck mode

  // The deformable body and the points riding on it.
  SoftBodyDeformManager* deform_ = nullptr;
  DeformCar deformCar_;
  // Each panel's vertices, as the deformation manager remaps them (fixed
  // addresses while the car is registered).
  std::vector<DeformPanel> deformPanels_;
  KC::Body shadow_;
  // The points riding on the dents: each follows the frame of the body's
  // altitude constraint it sits in (or is nearest to).
  DeformAttachments attachments_;
  std::vector<KCORE::Vector3> restNodes_;
  std::vector<KCORE::Vector3> dentOffsets_;  // per node, the last hand-over's
  std::vector<float> nodeReach_;             // per node, its nearest neighbour's distance
  uint32_t takenSerial_ = 0;
  int settle_ = 0;
  uint32_t dentsPosted_ = 0;
};

}  // namespace KGAME
