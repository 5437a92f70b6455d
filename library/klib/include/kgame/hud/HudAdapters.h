#pragma once
// What the HUD reads of the race: one player's panel values (`HudPlayer`),
// the race as a whole (`HudEnvironment`) and, for the minimap, the map and a
// marker per other car (`MinimapEnvironment`, `MinimapEntity`), as
// interfaces so the HUD's code depends on nothing else. The adapters read
// the replicated values the race components publish under the client's car
// paths (pulled from the server side where the client mirrors them), never
// the server's state.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPath.h"

namespace KCORE {
class Camera;
}  // namespace KCORE

namespace KENGINE {
class GameClientServerBase;
}

namespace KGAME {

class Car;
class PlayerRaceStatus;
class ViewportManager;

struct MinimapPoint {
  float x = 0.0f;
  float y = 0.0f;
};

// The game's driver names: the driver name of the race's player whose car
// has this index (empty when the game knows none). A player's HUD name is
// its car's "CarTag.PlayerName" where there is one, else this name; the
// game sets the source once (none: the AI name table, then "PLAYER n").
using HudDriverNameSource = std::function<std::string(KENGINE::GameClientServerBase* owner, int carIndex)>;
void SetHudDriverNameSource(HudDriverNameSource source);

// The HUD's map geometry: world x and z are the ground plane; a world point
// has the map position (-z, -x); its heading in degrees is
// s * acos(fz) * 57.295776 - 180, s the sign of the forward x (+1 at 0).
MinimapPoint HudMapPosition(const KCORE::Vector3& world);
float HudMapHeadingDegrees(float forwardX, float forwardZ);

// Race status values as the HUD shows them.
namespace HudStatus {
constexpr int kRacing = 1;
constexpr int kWreckedA = 2;
constexpr int kOut = 3;
constexpr int kDisconnected = 5;
}  // namespace HudStatus

class HudPlayer {
 public:
  virtual ~HudPlayer() = default;
  virtual int GetLap() const = 0;  // 1..laps
  virtual float GetBoostLevel() const = 0;
  virtual int GetRacePosition() const = 0;
  virtual int GetRpm() const = 0;
  virtual int GetSpeed() const = 0;  // km/h
  virtual int GetGear() const = 0;
  virtual uint32_t GetRaceTime() const = 0;
  virtual uint32_t GetLapTime() const = 0;
  virtual float GetPanelHealth(int sector) const = 0;
  virtual float GetPanelHealthMax() const = 0;
  virtual float GetHealth() const = 0;  // 0..1
  virtual int GetLives() const = 0;
  virtual int GetFrags() const = 0;
  virtual int GetContactTime() const = 0;
  virtual bool GetTagFlag() const = 0;
  virtual int GetScore() const = 0;
  virtual int GetState() const = 0;  // race status value
  virtual int GetId() const = 0;     // the car's player index
  virtual const std::string& GetName() const = 0;
};

// One tag placement: the player, where on screen, how large and opaque.
struct HudTagInfo {
  const HudPlayer* player = nullptr;
  float x = 0.0f, y = 0.0f;
  float alpha = 1.0f;
  float scale = 100.0f;  // percent
  bool valid = true;
  bool inView = false;
};

// A marker of the map.
class MinimapEntity {
 public:
  virtual ~MinimapEntity() = default;
  virtual MinimapPoint GetMapPosition() const = 0;
  virtual float GetHeading() const = 0;  // degrees
};

// An entity of a map layer and the squared length of its map position.
struct MinimapEntityInfo {
  MinimapEntity* entity = nullptr;
  float lengthSquared = 0.0f;
};

// The map as a whole.
class MinimapEnvironment {
 public:
  // The layer of the other cars' markers, the only one with entities.
  static constexpr int kCarLayer = 2;

  virtual ~MinimapEnvironment() = default;
  // Min x, min y, max x, max y.
  virtual const float* GetMapBounds() const = 0;
  virtual MinimapPoint GetLocalMapPosition() const = 0;
  virtual float GetLocalHeading() const = 0;  // degrees
  // Appends the layer's entities; only the car layer has any.
  virtual void GetEntities(std::vector<MinimapEntityInfo>* out, int layer) const = 0;
};

class HudEnvironment : public MinimapEnvironment {
 public:
  virtual const HudPlayer* GetLocalPlayer() const = 0;
  virtual int GetTotalPlayers() const = 0;
  virtual int GetTotalLaps() const = 0;
  virtual bool IsRaceStarted() const = 0;
  virtual bool IsRaceFinished() const = 0;
  virtual int GetSortedPlayer(int index) const = 0;
  virtual int GetSortedIndex(int id) const = 0;
  virtual std::string GetPlayerName(int id) const = 0;
  virtual bool IsPlayerOut(int id) const = 0;
  virtual int GetPlayerFrags(int id) const = 0;
  virtual void GetFriendlyTags(std::vector<HudTagInfo>* out) const = 0;
  virtual void GetEnemyTags(std::vector<HudTagInfo>* out) const = 0;
};

// Where a world point lands on a screen of w x h through a camera (its world
// matrix: rows right, up, forward, position), and whether it lies within the
// camera's view cone and in front of it.
struct HudProjection {
  float x = 0.0f, y = 0.0f;
  float distance = 0.0f;
  bool inView = false;
};
HudProjection HudProjectToScreen(const KCORE::Camera& camera, const KCORE::Vector3& point, float width, float height);

// One player of the client's race: its car's published values.
class HudPlayerAdapter : public HudPlayer {
 public:
  // carPath: the car's full path in the client ("Client.Cars.Car0").
  HudPlayerAdapter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath, int laps);

  int GetLap() const override;
  float GetBoostLevel() const override { return Pull(boostCharge_, 0.0f); }
  int GetRacePosition() const override { return Pull(position_, 0); }
  int GetRpm() const override { return rpm_.GetOr(0); }
  int GetSpeed() const override;
  int GetGear() const override;
  uint32_t GetRaceTime() const override { return Pull(raceTime_, 0u); }
  uint32_t GetLapTime() const override { return Pull(lapTime_, 0u); }
  float GetPanelHealth(int sector) const override;
  float GetPanelHealthMax() const override { return maxArmour_.GetOr(1.0f); }
  float GetHealth() const override;
  int GetLives() const override { return Pull(respawnsLeft_, 0); }
  int GetFrags() const override { return Pull(frags_, 0); }
  int GetContactTime() const override { return Pull(contactTimer_, 0); }
  bool GetTagFlag() const override { return tagFlag_; }
  int GetScore() const override { return Pull(score_, 0); }
  int GetState() const override { return Pull(raceStatus_, 0); }
  int GetId() const override;
  const std::string& GetName() const override { return name_; }

  Car* GetCar() const { return car_; }
  const KCORE::PropertyPath& GetCarPath() const { return carPath_; }
  void SetTagFlag(bool friendly) { tagFlag_ = friendly; }

 private:
  template <class T>
  T Pull(KCORE::Property<T>& handle, T fallback) const;

  KENGINE::GameClientServerBase* owner_ = nullptr;
  KCORE::PropertyPath carPath_;
  Car* car_ = nullptr;
  int laps_ = 1;
  mutable KCORE::Property<float> boostCharge_;
  mutable KCORE::Property<int> position_;
  mutable KCORE::Property<unsigned char> currentLap_;
  mutable KCORE::PropertyArray<float> armour_;
  KCORE::Property<float> maxArmour_;
  mutable KCORE::Property<float> healthLevel_;
  mutable KCORE::Property<float> initialHealthLevel_;
  mutable KCORE::Property<uint32_t> lapTime_;
  mutable KCORE::Property<uint32_t> raceTime_;
  mutable KCORE::Property<int> respawnsLeft_;
  mutable KCORE::Property<int> frags_;
  mutable KCORE::Property<int> contactTimer_;
  mutable KCORE::Property<int> score_;
  mutable KCORE::Property<int> raceStatus_;
  KCORE::Property<int> rpm_;
  std::string name_;
  bool tagFlag_ = false;
};

// The map marker of one other car: its body's map position and heading and
// its race status.
class HudEntityAdapter : public MinimapEntity {
 public:
  // status: the car's "RaceStatus" component; a car without one counts as
  // racing.
  HudEntityAdapter(const Car* car, PlayerRaceStatus* status) : car_(car), status_(status) {}

  MinimapPoint GetMapPosition() const override;
  float GetHeading() const override;
  int GetRaceStatus() const;

 private:
  const Car* car_ = nullptr;
  PlayerRaceStatus* status_ = nullptr;
};

// The race of one HUD: its player and every other car of the client, each
// with its map marker (same order).
class HudEnvironmentAdapter : public HudEnvironment {
 public:
  // ownCarPath: the HUD's car below the owner's base path ("Cars.Car0").
  // derby: read the derby rules' totals and order instead of the race's.
  HudEnvironmentAdapter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& ownCarPath, bool derby,
                        int laps);
  ~HudEnvironmentAdapter() override;

  const HudPlayer* GetLocalPlayer() const override { return local_.get(); }
  int GetTotalPlayers() const override;
  int GetTotalLaps() const override { return laps_; }
  bool IsRaceStarted() const override;
  bool IsRaceFinished() const override;
  int GetSortedPlayer(int index) const override;
  int GetSortedIndex(int id) const override;
  std::string GetPlayerName(int id) const override;
  bool IsPlayerOut(int id) const override;
  int GetPlayerFrags(int id) const override;
  void GetFriendlyTags(std::vector<HudTagInfo>* out) const override { GetTags(true, out); }
  void GetEnemyTags(std::vector<HudTagInfo>* out) const override { GetTags(false, out); }

  // The map from (0, 0) to twice the track's bounding radius on both axes.
  const float* GetMapBounds() const override { return mapBounds_; }
  // (0, 0) and -180 degrees (facing +z) without a local car.
  MinimapPoint GetLocalMapPosition() const override;
  float GetLocalHeading() const override;
  // The car layer: every other car still racing (status 1), in order.
  void GetEntities(std::vector<MinimapEntityInfo>* out, int layer) const override;

  Car* GetLocalCar() const { return local_->GetCar(); }
  const std::vector<std::unique_ptr<HudPlayerAdapter>>& GetOthers() const { return others_; }
  // Every other car's marker, whatever its status (the minimap draws some
  // that GetEntities leaves out).
  const std::vector<std::unique_ptr<HudEntityAdapter>>& GetEntityAdapters() const { return entities_; }
  ViewportManager* GetViewportManager() const { return viewports_; }

 private:
  void GetTags(bool friendly, std::vector<HudTagInfo>* out) const;
  const HudPlayer* FindPlayer(int id) const;
  void RefreshOrder() const;

  KENGINE::GameClientServerBase* owner_ = nullptr;
  std::unique_ptr<HudPlayerAdapter> local_;
  std::vector<std::unique_ptr<HudPlayerAdapter>> others_;
  std::vector<std::unique_ptr<HudEntityAdapter>> entities_;
  ViewportManager* viewports_ = nullptr;
  int laps_ = 1;
  mutable KCORE::Property<int> totalPlayers_;
  mutable KCORE::PropertyArray<int> sortedList_;
  mutable KCORE::Property<bool> raceStarted_;
  mutable KCORE::Property<bool> raceFinished_;
  KCORE::Property<KCORE::HermiteCurve> tagScale_;
  KCORE::Property<KCORE::HermiteCurve> tagAlpha_;
  float mapBounds_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace KGAME
