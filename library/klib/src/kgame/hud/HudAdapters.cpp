/*
 * Supplies the HUD with players, race order, minimap entities and car tags, read from game
 * components and properties. The environment adapter builds a player adapter for the local car
 * first, then one player and one entity adapter for each other car. Paths are bound once in the
 * constructors; many getters then pull the server's value before reading the local handle. Where
 * data is absent, getters fall back to values that the HUD can still show. Cars that join the
 * component list after construction are not picked up.
 */
#include "kgame/hud/HudAdapters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kcore/math/Matrix4.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/viewport/Viewport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"

namespace KGAME {

namespace {

// The tag sits this far above the car's body origin.
constexpr float kHudAdapterTagHeight = 1.6f;
// 180 divided by pi, in float precision.
constexpr float kHudAdapterDegreesPerRadian = 57.295776f;

KCORE::PropertyPath HudAdapterJoin(const KCORE::PropertyPath& base, const char* name) {
  return base + KCORE::PropertyPath(name);
}

// The number that ends a car path's last part ("Car3" gives 3), or -1.
int HudAdapterIndexOfPath(const KCORE::PropertyPath& path) {
  const int parts = path.GetPartCount();
  if (parts == 0) return -1;
  const char* last = path.GetPartName(parts - 1);
  if (!last) return -1;
  // Starts at the terminator and steps back over digits, so "Car12" stops at the 1 and gives 12. A
  // name without trailing digits leaves the pointer on the terminator, which gives -1.
  const char* digits = last + std::strlen(last);
  while (digits > last && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  return *digits ? std::atoi(digits) : -1;
}

// The function-local static is built on first use, so a source can be set at any point of
// start-up. The reference is writable, and SetHudDriverNameSource assigns through it.
HudDriverNameSource& HudDriverNames() {
  static HudDriverNameSource source;
  return source;
}

// Tries the car's own tag, then the installed name source, then the AI name list, then a numbered
// fallback. An empty string at one step moves on to the next, so the result is never empty.
std::string HudAdapterReadName(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath, int id) {
  KCORE::Property<KCORE::String> text;
  if (text.BindExisting(HudAdapterJoin(carPath, "CarTag.PlayerName")) && !text.Get().IsEmpty()) {
    return text.Get().c_str();
  }
  if (const HudDriverNameSource& source = HudDriverNames()) {
    std::string name = source(owner, id);
    if (!name.empty()) return name;
  }
  char key[64];
  std::snprintf(key, sizeof key, "Settings.Gameplay.AINames.%i", id);
  if (text.BindExisting(KCORE::PropertyPath(key)) && !text.Get().IsEmpty()) return text.Get().c_str();
  char fallback[32];
  // Ids count from 0 and the shown number from 1: id 0 gives "PLAYER 1".
  std::snprintf(fallback, sizeof fallback, "PLAYER %i", id + 1);
  return fallback;
}

float HudAdapterHeadingOf(const Car& car) {
  const KCORE::Vector3 forward = car.GetTransform().GetRow3(2);
  return HudMapHeadingDegrees(forward.x, forward.z);
}

}  // namespace

// Names are read when a HudPlayerAdapter is constructed, so a new source affects only adapters
// built afterwards.
void SetHudDriverNameSource(HudDriverNameSource source) { HudDriverNames() = std::move(source); }

// World height is dropped and the two ground axes are swapped and negated: a car at x 10, z -30
// lands at map point (30, -10).
MinimapPoint HudMapPosition(const KCORE::Vector3& world) { return MinimapPoint{-world.z, -world.x}; }

// Expects a forward vector of about unit length and returns degrees from -360 to 0. Forward along
// +z gives -180, +x gives 90 - 180 = -90, and -x gives -90 - 180 = -270. A forwardX of zero counts
// as positive, so -z gives 0.
float HudMapHeadingDegrees(float forwardX, float forwardZ) {
  const float s = forwardX >= 0.0f ? 1.0f : -1.0f;
  // A forward vector a hair longer than 1 must not give NaN.
  return s * std::acos(std::clamp(forwardZ, -1.0f, 1.0f)) * kHudAdapterDegreesPerRadian - 180.0f;
}

// Resolves the point along the camera's axes and divides by depth. With a 90 degree field of view
// on a 1000 by 500 screen, halfX is 1 and halfY is 0.5, so a point 1 to the right and 2 ahead
// lands at x = 500 * 1.5 = 750, y = 250.
HudProjection HudProjectToScreen(const KCORE::Camera& camera, const KCORE::Vector3& point, float width, float height) {
  HudProjection out;
  const KCORE::Vector3 right = camera.matrix.GetRow3(0);
  const KCORE::Vector3 up = camera.matrix.GetRow3(1);
  const KCORE::Vector3 forward = camera.matrix.GetRow3(2);
  const KCORE::Vector3 d = point - camera.matrix.GetTranslation();
  out.distance = d.Length();
  const float x = d.Dot(right), y = d.Dot(up), z = d.Dot(forward);
  // Horizontal half-extent tan(fov / 2); the vertical one follows the screen.
  const float halfX = std::tan(camera.fov * 0.5f);
  // A zero width would divide by zero, so the half-extent is then taken as equal both ways.
  const float halfY = width > 0.0f ? halfX * height / width : halfX;
  // Behind the camera the point still lands somewhere, mirrored; the in-view
  // flag hides it.
  const float depth = std::fabs(z) > 1e-4f ? z : 1e-4f;
  out.x = width * 0.5f * (1.0f + x / (depth * halfX));
  // The minus is there because screen y grows downwards while the camera's up axis points up.
  out.y = height * 0.5f * (1.0f - y / (depth * halfY));
  // A point exactly at the camera has no direction, so inView keeps its initial value.
  if (out.distance > 0.0f) {
    const float forwardLength = forward.Length();
    const float cosine = forwardLength > 0.0f ? z / (out.distance * forwardLength) : -1.0f;
    const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
    // A cone around the forward axis, not the screen rectangle: it is as wide to each side as the
    // whole field of view, but always under 90 degrees. At 60 degrees a point 50 degrees aside
    // passes, though the side edge lies at 30.
    out.inView = angle < camera.fov && angle < 1.5707964f;
  }
  return out;
}

// --- HudPlayerAdapter ----------------------------------------------------------

HudPlayerAdapter::HudPlayerAdapter(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& carPath, int laps)
    : owner_(owner), carPath_(carPath), laps_(std::max(laps, 1)) {
  if (owner) carPath_ = owner->MakeFullPath(carPath);
  car_ = owner ? dynamic_cast<Car*>(owner->GetComponent(carPath_)) : nullptr;
  // The car's own full path replaces the requested one, so the environment adapter can compare
  // paths as plain equals.
  if (car_) carPath_ = car_->GetFullPath();
  const KCORE::PropertyPath& p = carPath_;
  boostCharge_.Bind(HudAdapterJoin(p, "Boost.BoostCharge"), 0.0f);
  position_.Bind(HudAdapterJoin(p, "RacePositionTracker.Position"), 0);
  currentLap_.Bind(HudAdapterJoin(p, "RacePositionTracker.CurrentLap"), static_cast<unsigned char>(0));
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // Armour is bound only to an existing array of floats. Otherwise the handle stays unbound and
  // GetPanelHealth reports full panels.
  if (KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(HudAdapterJoin(p, "DamageRules.ArmorPoints")) : nullptr) {
    if (block->IsArray() && block->GetType() == KCORE::PropertyTypeOf<float>::value) armour_.Bind(block->GetPath());
  }
  maxArmour_.BindExisting(KCORE::PropertyPath("Settings.Gameplay.Damage.Sport.Racing.ArmorPoints"));
  healthLevel_.Bind(HudAdapterJoin(p, "DamageRules.HealthLevel"), 1.0f);
  initialHealthLevel_.Bind(HudAdapterJoin(p, "DamageRules.InitialHealthLevel"), 1.0f);
  lapTime_.Bind(HudAdapterJoin(p, "RacePositionTracker.CurrentLapTime"), 0u);
  raceTime_.Bind(HudAdapterJoin(p, "RacePositionTracker.CurrentRaceTime"), 0u);
  respawnsLeft_.Bind(HudAdapterJoin(p, "CarRespawn.RespawnsLeft"), 0);
  frags_.Bind(HudAdapterJoin(p, "FragTracker.Frags"), 0);
  contactTimer_.Bind(HudAdapterJoin(p, "RaceStatus.ContactTimer"), 0);
  score_.Bind(HudAdapterJoin(p, "RaceScore.CombinedScore"), 0);
  raceStatus_.Bind(HudAdapterJoin(p, "RaceStatus.RaceStatus"), 0);
  rpm_.BindExisting(HudAdapterJoin(p, "CarStatus.Engine.Rpm"));
  // Comes after car_ and carPath_ are settled, because GetId uses both. The name is read once and
  // not refreshed.
  name_ = HudAdapterReadName(owner, p, GetId());
}

// The pull comes before the read, so the value returned reflects it. Without an owner the local
// value is used as it stands, and an unbound handle gives the fallback.
template <class T>
T HudPlayerAdapter::Pull(KCORE::Property<T>& handle, T fallback) const {
  if (!handle.IsBound()) return fallback;
  if (owner_) owner_->PullServerProperty(handle.GetBlock());
  return handle.Get();
}

// Keeps the lap within 1 to laps_: in a race of 3 laps, 0 shows as 1 and 4 shows as 3. The
// constructor makes laps_ at least 1.
int HudPlayerAdapter::GetLap() const {
  const int lap = static_cast<int>(Pull(currentLap_, static_cast<unsigned char>(0)));
  return std::min(lap == 0 ? 1 : lap, laps_);
}

int HudPlayerAdapter::GetSpeed() const {
  if (!car_) return 0;
  // Rounds down: a velocity of length 27.7 gives 99.72 and shows as 99.
  return static_cast<int>(std::floor(car_->GetVelocity().Length() * 3.6f));
}

int HudPlayerAdapter::GetGear() const { return car_ ? car_->GetCurrentGear() : 0; }

// An unknown sector, like unbound armour, reads as an undamaged panel. The size is checked after
// the pull, so the index is tested against the array that is then read.
float HudPlayerAdapter::GetPanelHealth(int sector) const {
  if (!armour_.IsBound()) return GetPanelHealthMax();
  if (owner_) owner_->PullServerProperty(armour_.GetBlock());
  if (sector < 0 || static_cast<std::size_t>(sector) >= armour_.Size()) return GetPanelHealthMax();
  return armour_[static_cast<std::size_t>(sector)];
}

// A share of the starting level, so 0.5 of an initial 2.0 gives 0.25; it is not capped at 1. The
// negated comparison also turns away a NaN as divisor.
float HudPlayerAdapter::GetHealth() const {
  if (!healthLevel_.IsBound() || !initialHealthLevel_.IsBound()) return 0.0f;
  const float initial = Pull(initialHealthLevel_, 1.0f);
  if (!(initial > 0.0f)) return 0.0f;
  return Pull(healthLevel_, 0.0f) / initial;
}

// Without a car the id comes from the path's trailing number, and is -1 if there is none.
int HudPlayerAdapter::GetId() const {
  if (car_) return car_->GetId();
  return HudAdapterIndexOfPath(carPath_);
}

// --- HudEntityAdapter ----------------------------------------------------------

MinimapPoint HudEntityAdapter::GetMapPosition() const {
  return car_ ? HudMapPosition(car_->GetPosition()) : MinimapPoint{};
}

// Without a car the heading is that of a car facing +z, which is -180.
float HudEntityAdapter::GetHeading() const { return car_ ? HudAdapterHeadingOf(*car_) : HudMapHeadingDegrees(0, 1); }

// A car without a status component counts as racing, so GetEntities still lists it.
int HudEntityAdapter::GetRaceStatus() const { return status_ ? status_->GetStatus() : HudStatus::kRacing; }

// --- HudEnvironmentAdapter -----------------------------------------------------

HudEnvironmentAdapter::HudEnvironmentAdapter(KENGINE::GameClientServerBase* owner,
                                             const KCORE::PropertyPath& ownCarPath, bool derby, int laps)
    : owner_(owner), laps_(std::max(laps, 1)) {
  // Must exist before the loop below, which uses it to leave the player's own car out.
  local_ = std::make_unique<HudPlayerAdapter>(owner, ownCarPath, laps_);
  const KCORE::PropertyPath base = owner ? owner->GetBasePath() : KCORE::PropertyPath();
  // Every other car of the client, in the order the client lists them.
  if (owner) {
    const KENGINE::ComponentList& components = owner->GetComponents();
    for (std::size_t i = 0; i < components.Size(); ++i) {
      auto* car = dynamic_cast<Car*>(components[i]);
      // The path test also excludes the own car when the local adapter holds no car pointer.
      if (!car || car == local_->GetCar() || car->GetFullPath() == local_->GetCarPath()) continue;
      others_.push_back(std::make_unique<HudPlayerAdapter>(owner, car->GetFullPath(), laps_));
      auto* status =
          dynamic_cast<PlayerRaceStatus*>(owner->GetComponent(HudAdapterJoin(car->GetFullPath(), "RaceStatus")));
      entities_.push_back(std::make_unique<HudEntityAdapter>(car, status));
    }
    viewports_ = dynamic_cast<ViewportManager*>(owner->GetComponent(KCORE::PropertyPath("ViewportManager")));
  }
  // The map spans the track's bounding circle from the origin; 10 units
  // round a track without a route, as the track itself takes.
  Track* track = owner ? dynamic_cast<Track*>(owner->GetComponent(KCORE::PropertyPath("Track"))) : nullptr;
  if (!track) track = Track::GetCurrentTrack();
  const float radius = track ? track->GetRadius() : 10.0f;
  // The upper bounds follow from the lower ones: a radius of 10 puts them 20 further along each
  // axis.
  mapBounds_[2] = mapBounds_[0] + 2.0f * radius;
  mapBounds_[3] = mapBounds_[1] + 2.0f * radius;
  const char* rules = derby ? "DerbyRules" : "RaceRules";
  char path[64];
  std::snprintf(path, sizeof path, "%s.TotalPlayers", rules);
  totalPlayers_.Bind(HudAdapterJoin(base, path), 0);
  std::snprintf(path, sizeof path, "%s.SortedPlayerList", rules);
  sortedList_.Bind(HudAdapterJoin(base, path));
  raceStarted_.Bind(HudAdapterJoin(base, "GameRules.RaceStarted"), false);
  raceFinished_.Bind(HudAdapterJoin(base, "GameRules.RaceFinished"), false);
  tagScale_.BindExisting(KCORE::PropertyPath("Settings.Gameplay.HUD.CarTagScalePerDistance"));
  tagAlpha_.BindExisting(KCORE::PropertyPath("Settings.Gameplay.HUD.CarTagAlpha"));
}

HudEnvironmentAdapter::~HudEnvironmentAdapter() = default;

// An unbound count gives 1, the local player alone.
int HudEnvironmentAdapter::GetTotalPlayers() const {
  if (!totalPlayers_.IsBound()) return 1;
  if (owner_) owner_->PullServerProperty(totalPlayers_.GetBlock());
  const int total = totalPlayers_.Get();
  // Before the rules count, the client's own cars.
  return total > 0 ? total : static_cast<int>(others_.size()) + 1;
}

bool HudEnvironmentAdapter::IsRaceStarted() const {
  if (!raceStarted_.IsBound()) return false;
  if (owner_) owner_->PullServerProperty(raceStarted_.GetBlock());
  return raceStarted_.Get();
}

bool HudEnvironmentAdapter::IsRaceFinished() const {
  if (!raceFinished_.IsBound()) return false;
  if (owner_) owner_->PullServerProperty(raceFinished_.GetBlock());
  return raceFinished_.Get();
}

void HudEnvironmentAdapter::RefreshOrder() const {
  if (sortedList_.IsBound() && owner_) owner_->PullServerProperty(sortedList_.GetBlock());
}

// Maps a place in the race order to a car id; GetSortedIndex goes the other way. The list is
// pulled first, so its size is tested after the update.
int HudEnvironmentAdapter::GetSortedPlayer(int index) const {
  RefreshOrder();
  if (index < 0 || static_cast<std::size_t>(index) >= sortedList_.Size()) {
    // No published order yet: the cars in their own order.
    if (sortedList_.Size() == 0 && index >= 0 && index <= static_cast<int>(others_.size())) {
      std::vector<int> ids{local_->GetId()};
      for (const auto& other : others_) ids.push_back(other->GetId());
      std::sort(ids.begin(), ids.end());
      return ids[static_cast<std::size_t>(index)];
    }
    return 0;
  }
  return sortedList_[static_cast<std::size_t>(index)];
}

int HudEnvironmentAdapter::GetSortedIndex(int id) const {
  RefreshOrder();
  for (std::size_t i = 0; i < sortedList_.Size(); ++i) {
    if (sortedList_[i] == id) return static_cast<int>(i);
  }
  // Counting the smaller ids gives the same place as sorting them in GetSortedPlayer: among ids 0,
  // 1 and 2, id 2 has two before it and gets index 2.
  if (sortedList_.Size() == 0) {
    int before = 0;
    if (local_->GetId() < id) ++before;
    for (const auto& other : others_) before += other->GetId() < id ? 1 : 0;
    return before;
  }
  return 0;
}

// The result points into this adapter, which keeps ownership. An unknown id gives null.
const HudPlayer* HudEnvironmentAdapter::FindPlayer(int id) const {
  if (local_->GetId() == id) return local_.get();
  for (const auto& other : others_) {
    if (other->GetId() == id) return other.get();
  }
  return nullptr;
}

std::string HudEnvironmentAdapter::GetPlayerName(int id) const {
  const HudPlayer* player = FindPlayer(id);
  return player ? player->GetName() : std::string();
}

// An unknown id counts as out. Disconnection counts only for other cars; the local one is out by
// its own kOut state alone.
bool HudEnvironmentAdapter::IsPlayerOut(int id) const {
  const HudPlayer* player = FindPlayer(id);
  if (!player) return true;
  const int state = player->GetState();
  if (player == local_.get()) return state == HudStatus::kOut;
  return state == HudStatus::kOut || state == HudStatus::kDisconnected;
}

// -1 tells an unknown player from one with no frags.
int HudEnvironmentAdapter::GetPlayerFrags(int id) const {
  const HudPlayer* player = FindPlayer(id);
  return player ? player->GetFrags() : -1;
}

MinimapPoint HudEnvironmentAdapter::GetLocalMapPosition() const {
  const Car* car = local_->GetCar();
  return car ? HudMapPosition(car->GetPosition()) : MinimapPoint{};
}

float HudEnvironmentAdapter::GetLocalHeading() const {
  const Car* car = local_->GetCar();
  return car ? HudAdapterHeadingOf(*car) : HudMapHeadingDegrees(0, 1);
}

// Appends to the list without clearing it. The number stored beside each entity is the squared
// length of its map position, so (3, 4) gives 25. The entity pointers stay owned by this adapter.
void HudEnvironmentAdapter::GetEntities(std::vector<MinimapEntityInfo>* out, int layer) const {
  if (layer != kCarLayer) return;
  for (const auto& entity : entities_) {
    if (entity->GetRaceStatus() != HudStatus::kRacing) continue;
    const MinimapPoint p = entity->GetMapPosition();
    out->push_back(MinimapEntityInfo{entity.get(), p.x * p.x + p.y * p.y});
  }
}

// Appends one tag for each other car whose flag matches friendly. Without a camera slot the list
// is left as it was.
void HudEnvironmentAdapter::GetTags(bool friendly, std::vector<HudTagInfo>* out) const {
  Viewport* viewport = viewports_ ? viewports_->GetViewportByIndex(0) : nullptr;
  if (!viewport && viewports_) viewport = viewports_->GetViewport(0);
  ViewportCameraSlot* slot = viewport ? viewport->GetSlot() : nullptr;
  if (!slot) return;
  const KCORE::Camera& camera = slot->GetCurrentCamera();
  // These sizes stand in when there is no device or its back buffer has an empty side.
  float width = 1024.0f, height = 720.0f;
  if (KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get()) {
    if (device->GetBackBufferWidth() > 0 && device->GetBackBufferHeight() > 0) {
      width = static_cast<float>(device->GetBackBufferWidth());
      height = static_cast<float>(device->GetBackBufferHeight());
    }
  }
  for (const auto& other : others_) {
    if (other->GetTagFlag() != friendly || !other->GetCar()) continue;
    KCORE::Vector3 anchor = other->GetCar()->GetPosition();
    anchor.y += kHudAdapterTagHeight;
    const HudProjection p = HudProjectToScreen(camera, anchor, width, height);
    // Without a scale curve the scale is 100 up to a distance of 20, 50 at 40, and stays at 30
    // beyond about 67.
    HudTagInfo info;
    info.player = other.get();
    info.x = p.x;
    info.y = p.y;
    // Without the settings' curves: full size up close, shrinking with distance.
    info.scale = (tagScale_.IsBound() && !tagScale_.Get().keys.IsEmpty()
                      ? tagScale_.Get().Evaluate(p.distance)
                      : std::clamp(20.0f / std::max(p.distance, 1.0f), 0.3f, 1.0f)) *
                 100.0f;
    // Without a curve a tag is opaque up to a distance of 100, half faded at 200 and gone from 300
    // on.
    info.alpha = tagAlpha_.IsBound() && !tagAlpha_.Get().keys.IsEmpty()
                     ? tagAlpha_.Get().Evaluate(p.distance)
                     : std::clamp(1.5f - p.distance / 200.0f, 0.0f, 1.0f);
    info.valid = true;
    // Tags outside the view are still added, so the reader of the list must test this flag before
    // drawing.
    info.inView = p.inView;
    out->push_back(info);
  }
}

}  // namespace KGAME
