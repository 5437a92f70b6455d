#pragma once
// The in-race minimap of one player ("HUD.Minimap" under the car's path),
// drawn straight through the graphics device beneath the HUD movie: a square
// map texture, the track's outline as a triangle strip built once from the
// main route's sectors, a marker for every other car and one for the
// player's own. The map turns with the own car and is centred on it (the
// rotating view) or shows the whole track fixed (the static view). Layout
// is in units of a 1,024-wide virtual screen.
//
// The HUD view shows and hides it: SetVisible(false) stops rendering,
// SetVisible(true) only records the wish and Resume() brings the render
// hook back while the wish stands. The HUD view also hands it the HUD's
// environment adapter, through which it then reads the cars.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kengine/component/GameComponent.h"
#include "kgame/hud/HudAdapters.h"
#include "kgraphics/device/Material.h"
#include "kvisual/environment/TextureRecords.h"

namespace KGAME {

class Car;
struct CheckpointRecord;
class PlayerRaceStatus;
class RouteSectorArray;

// A textured vertex: position, ARGB colour (alpha in the top byte), u, v.
struct MinimapVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(MinimapVertex) == 24, "textured minimap vertices are 24 bytes");

// An outline vertex: position and ARGB colour.
struct MinimapOutlineVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(MinimapOutlineVertex) == 16, "outline vertices are 16 bytes");

namespace MinimapLayout {
constexpr float kLeft = 100.0f;
constexpr float kTop = 350.0f;
constexpr float kWidth = 160.0f;
constexpr float kHeight = 160.0f;
constexpr float kHalf = 80.0f;  // half the width and the height
constexpr float kBoundsMargin = 20.0f;  // world units around the track
constexpr float kFadeRadiusSquared = 6400.0f;  // (0.5 x min(width, height))^2
constexpr float kVirtualWidth = 1024.0f;
constexpr uint32_t kOutlineGrey = 0xFF808080u;
constexpr uint32_t kOutlineWhite = 0xFFFFFFFFu;
}  // namespace MinimapLayout

// The minimap's own heading in radians: pi - s * acos(fz), s the sign of
// the forward x (+1 at 0). It is minus the HUD's map heading
// (HudMapHeadingDegrees) in radians.
float MinimapHeading(float forwardX, float forwardZ);

// Whether a car of that race status has a marker: not when out of the race
// (3) or disconnected (5).
bool MinimapShowsStatus(int status);

// Alpha byte of an outline vertex at squared map distance d2 from the map
// centre: linear, 0 from the fade radius on.
uint32_t MinimapOutlineAlpha(float d2);
// Alpha byte of a marker in the rotating view (cubic fade); -1 when the
// marker lies beyond the fade radius and is not drawn.
int MinimapMarkerAlpha(float d2);

// A 2D affine transform for row vectors: x' = x a + y c + tx, y' = x b + y d + ty.
struct MinimapAffine {
  float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, tx = 0.0f, ty = 0.0f;

  static MinimapAffine Rotation(float angle);
  static MinimapAffine Translation(float x, float y);
  // This transform, then the other.
  MinimapAffine Then(const MinimapAffine& next) const;
  MinimapPoint Apply(float x, float y) const;
  KCORE::Matrix4 ToMatrix() const;
};

// The track's map: world bounds, the scale to map units and the outline.
class MinimapTrackMap {
 public:
  // The bounds over both band points of every sector of the route (plus
  // the margin); the scale from the view distance when it is above 0 (a
  // square of twice that many world units), else from the bounds; the
  // outline strip when asked for. The white sector is where the track's
  // first checkpoint lies: a route without sectors, or a track without
  // checkpoints (null), gets no outline; a checkpoint off the route no
  // white sector.
  void Build(const RouteSectorArray* route, const CheckpointRecord* firstCheckpoint, float viewDistance,
             bool generateOutline);

  // Map units (sx, sz) of a world point.
  MinimapPoint ToMap(float x, float z) const;

  float GetMinX() const { return minX_; }
  float GetMinZ() const { return minZ_; }
  float GetMaxX() const { return maxX_; }
  float GetMaxZ() const { return maxZ_; }
  float GetScaleX() const { return scaleX_; }
  float GetScaleZ() const { return scaleZ_; }
  std::vector<MinimapOutlineVertex>& GetOutline() { return outline_; }
  const std::vector<MinimapOutlineVertex>& GetOutline() const { return outline_; }

 private:
  void AppendBandPoints(const RouteSectorArray& route, int32_t sector, uint32_t colour);

  float minX_ = 100000.0f, minZ_ = 100000.0f, maxX_ = -100000.0f, maxZ_ = -100000.0f;
  float scaleX_ = 1.0f, scaleZ_ = 1.0f;
  std::vector<MinimapOutlineVertex> outline_;
};

// One car as a frame draws it.
struct MinimapCar {
  float x = 0.0f, z = 0.0f;  // world position
  float heading = 0.0f;      // the minimap's, radians

  // From the car body's position and forward vector.
  static MinimapCar FromBody(float x, float z, float forwardX, float forwardZ);
  // From the HUD adapters' map position (-z, -x) and heading in degrees.
  static MinimapCar FromMap(const MinimapPoint& map, float headingDegrees);
};

// Where one marker goes: drawn or not, its alpha and its transform from
// the marker quad to the virtual screen.
struct MinimapMarkerPlacement {
  bool drawn = false;
  uint32_t alpha = 0;
  MinimapAffine transform;
};

class Minimap2 : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Minimap2";

  // Builds the quads and materials and reads "StaticView".
  Minimap2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
           const KCORE::PropertyPath& name);
  ~Minimap2() override;

  // Finds the own car ("CarPath"), the cars and their race statuses, opens
  // the textures ("Background" for the map's) and builds the map of the
  // current track from "ViewDistance" and "GenerateTrack".
  void Init() override;
  // Draws the map on the render thread.
  void Render(const KENGINE::FrameRecord& frame) override;

  // False stops rendering; the flag is kept either way.
  void SetVisible(bool visible);
  // Renders again (render hook only) when the flag is set.
  void Resume();
  // The HUD's adapters to read the own car and the other cars through
  // (their local car and their entities, each entity's race status deciding
  // its marker); null reads the cars found at Init. Waits for the frame
  // being drawn, which may be reading the ones before.
  void SetEnvironment(std::shared_ptr<const HudEnvironmentAdapter> environment);
  const HudEnvironmentAdapter* GetEnvironment() const { return environment_.get(); }
  // What a frame draws: the own car and the other cars that have a marker
  // (race status neither 3 nor 5); false when there is no own car.
  bool GetFrameCars(MinimapCar* own, std::vector<MinimapCar>* others) const;
  bool IsVisible() const { return visible_; }
  bool IsStaticView() const { return staticView_; }

  // The map centre on the virtual screen: (180, 430), or (260, 350) in the
  // static view.
  MinimapPoint GetMapCentre() const { return centre_; }
  const MinimapTrackMap& GetTrackMap() const { return map_; }
  MinimapTrackMap& GetTrackMap() { return map_; }
  // Builds the map from a route (what Init does with the current track).
  void BuildMap(const RouteSectorArray* route, const CheckpointRecord* firstCheckpoint, float viewDistance,
                bool generateOutline);

  // The own car's map point (px, pz): its (sx, sz) in the rotating view,
  // (0, 0) in the static view; and the map's heading (0 when static).
  MinimapPoint OwnMapPoint(const MinimapCar& own) const;
  float MapHeading(const MinimapCar& own) const;
  // Where a car's marker goes this frame, the own car's or another's.
  MinimapMarkerPlacement PlaceMarker(const MinimapCar& own, const MinimapCar& car, bool ownMarker) const;
  // The outline's transform and its vertices' alpha bytes for this frame.
  MinimapAffine OutlineTransform(const MinimapCar& own);

  // Draws one frame: the background, the outline, the markers of the other
  // cars given (those whose status shows one), then the own car's.
  // Needs the graphics device; nothing without one.
  void Draw(const MinimapCar& own, const std::vector<MinimapCar>& others);

  const MinimapVertex* GetBackgroundQuad() const { return background_; }
  const MinimapVertex* GetOwnMarkerQuad() const { return ownMarker_; }
  const MinimapVertex* GetOtherMarkerQuad() const { return otherMarker_; }
  const KCORE::Material& GetBackgroundMaterial() const { return backgroundMaterial_; }
  const KCORE::Material& GetOutlineMaterial() const { return outlineMaterial_; }
  const KCORE::Material& GetMarkerMaterial() const { return markerMaterial_; }
  bool HasBackground() const { return backgroundTexture_.texture != nullptr; }

 private:
  void DrawMarker(const MinimapCar& own, const MinimapCar& car, bool ownMarker);
  void DrawQuad(MinimapVertex* quad);

  std::shared_ptr<const HudEnvironmentAdapter> environment_;
  Car* ownCar_ = nullptr;
  KCORE::Array<Car*> cars_;
  KCORE::Array<PlayerRaceStatus*> statuses_;
  KVISUAL::RecordTexture backgroundTexture_;
  KVISUAL::RecordTexture markerTexture_;
  KCORE::Material backgroundMaterial_{"MinimapBackground"};
  KCORE::Material outlineMaterial_{"MinimapOutline"};
  KCORE::Material markerMaterial_{"MinimapMarkers"};
  MinimapVertex background_[4];
  MinimapVertex ownMarker_[4];
  MinimapVertex otherMarker_[4];
  MinimapTrackMap map_;
  bool visible_ = false;
  bool staticView_ = false;
  MinimapPoint centre_;
  std::vector<MinimapCar> othersScratch_;
};

}  // namespace KGAME
