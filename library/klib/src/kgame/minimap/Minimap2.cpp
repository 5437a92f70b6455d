/*
 * Draws the race minimap: an optional background, the track outline and a marker for each car that
 * is shown. Init finds the cars and the track, and the track map turns the route's sectors into
 * bounds, a world-to-map scale and a coloured triangle strip. Each Render collects the car
 * positions, from the environment adapter if one is set and otherwise from the car components, and
 * hands them to Draw. Markers and outline go through the same own-car point and heading, so they
 * stay aligned both in the static view and in the view that turns with the own car.
 */
#include "kgame/minimap/Minimap2.h"

#include <algorithm>
#include <cmath>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/race/state/RaceStatus.h"
#include "kgame/track/RouteSector.h"
#include "kgame/track/TrackGates.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"

namespace KGAME {

namespace {

constexpr float kMinimapPi = 3.14159265358979f;
constexpr float kMinimapDegreesPerRadian = 57.295776f;
constexpr const char* kMinimapBackgroundRecord = "Data/Menu/Textures/Dynamic/map_blank.bmap";
constexpr const char* kMinimapIconsRecord = "Data/Menu/Textures/Dynamic/minimap_icons.bmap";
// Alpha-blended, no depth writes, no shadow; the outline is drawn from both
// sides (its strip turns as the map does).
constexpr uint32_t kMinimapBlend = 1;
constexpr uint32_t kMinimapTexturedFlags = 0x10000002u;
constexpr uint32_t kMinimapOutlineFlags = 0x10000003u;
constexpr uint32_t kMinimapTexturedShader = 15;
constexpr uint32_t kMinimapOutlineShader = 16;
// The device's vertex formats: position and colour (16 bytes), position,
// colour and one texture coordinate (24 bytes).
constexpr uint32_t kMinimapOutlineVertexFormat = 1;
constexpr uint32_t kMinimapTexturedVertexFormat = 4;
// Race statuses without a marker: out of the race and disconnected.
constexpr int kMinimapStatusOut = 3;
constexpr int kMinimapStatusDisconnected = 5;

// Fills the four corners at depth 1 in opaque white, so the texture shows its own colours.
// DrawMarker later replaces only the alpha byte of the marker quads.
void MinimapQuad(MinimapVertex (&quad)[4], float left, float top, float right, float bottom, float u0, float v0,
                 float u1, float v1) {
  // Strip order: top left, top right, bottom left, bottom right.
  quad[0] = {left, top, 1.0f, 0xFFFFFFFFu, u0, v0};
  quad[1] = {right, top, 1.0f, 0xFFFFFFFFu, u1, v0};
  quad[2] = {left, bottom, 1.0f, 0xFFFFFFFFu, u0, v1};
  quad[3] = {right, bottom, 1.0f, 0xFFFFFFFFu, u1, v1};
}

void MinimapSetMaterial(KCORE::Material& material, uint32_t flags, uint32_t shader) {
  material.blendMode = kMinimapBlend;
  material.alphaReference = 1;
  // The flags are added to those the material already has; the other fields here are overwritten.
  material.flags |= flags;
  material.shader = shader;
}

// The fallback covers both a missing property pool and a property that is not in it.
bool MinimapReadBool(const KCORE::PropertyPath& path, bool fallback) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const bool* value = pool ? pool->GetValuePtr<bool>(path) : nullptr;
  return value ? *value : fallback;
}

// Row 2 of the transform is taken as the forward axis. Only x and z are used, so height plays no
// part on the map.
MinimapCar MinimapCarOf(const Car& car) {
  const KCORE::Matrix4 transform = car.GetTransform();
  const KCORE::Vector3 forward = transform.GetRow3(2);
  const KCORE::Vector3 position = transform.GetTranslation();
  return MinimapCar::FromBody(position.x, position.z, forward.x, forward.z);
}

}  // namespace

// --- Geometry ----------------------------------------------------------------

float MinimapHeading(float forwardX, float forwardZ) {
  const float s = forwardX >= 0.0f ? 1.0f : -1.0f;
  // A forward vector a hair longer than 1 must not give NaN.
  return kMinimapPi - s * std::acos(std::clamp(forwardZ, -1.0f, 1.0f));
}

// Takes a world position and a forward direction, and stores the direction as a map heading in
// radians.
MinimapCar MinimapCar::FromBody(float x, float z, float forwardX, float forwardZ) {
  return MinimapCar{x, z, MinimapHeading(forwardX, forwardZ)};
}

MinimapCar MinimapCar::FromMap(const MinimapPoint& map, float headingDegrees) {
  // The map position is (-z, -x); the map heading, s * acos(fz) - 180 in
  // degrees, is -(pi - s * acos(fz)) in radians.
  return MinimapCar{-map.y, -map.x, -headingDegrees / kMinimapDegreesPerRadian};
}

bool MinimapShowsStatus(int status) { return status != kMinimapStatusOut && status != kMinimapStatusDisconnected; }

// Fades linearly with the squared distance: 255 at the centre, 127 at half the squared radius and
// 0 from the radius on. The negated comparison also sends NaN to 0, before the cast to an integer.
uint32_t MinimapOutlineAlpha(float d2) {
  if (!(d2 < MinimapLayout::kFadeRadiusSquared)) return 0;
  return static_cast<uint32_t>(255.0f - d2 * 255.0f / MinimapLayout::kFadeRadiusSquared);
}

// Fades with the cube of the squared-distance ratio, so markers stay strong for longer than the
// outline: at half the squared radius t is 0.5 and the alpha is 223. The result is 0 exactly on
// the radius and -1 beyond it, which PlaceMarker takes as not drawn.
int MinimapMarkerAlpha(float d2) {
  if (!(d2 <= MinimapLayout::kFadeRadiusSquared)) return -1;
  const float t = d2 / MinimapLayout::kFadeRadiusSquared;
  return static_cast<int>(255.0f - 255.0f * t * t * t);
}

// Points are row vectors, so a quarter turn (c = 0, s = 1) takes (1, 0) to (0, 1).
MinimapAffine MinimapAffine::Rotation(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  MinimapAffine r;
  r.a = c;
  r.b = s;
  r.c = -s;
  r.d = c;
  return r;
}

MinimapAffine MinimapAffine::Translation(float x, float y) {
  MinimapAffine t;
  t.tx = x;
  t.ty = y;
  return t;
}

// Applies this transform first and n second. The order matters: translating by (10, 0) and then
// turning a quarter gives (0, 10) for the origin, while the reverse gives (10, 0).
MinimapAffine MinimapAffine::Then(const MinimapAffine& n) const {
  MinimapAffine r;
  r.a = a * n.a + b * n.c;
  r.b = a * n.b + b * n.d;
  r.c = c * n.a + d * n.c;
  r.d = c * n.b + d * n.d;
  r.tx = tx * n.a + ty * n.c + n.tx;
  r.ty = tx * n.b + ty * n.d + n.ty;
  return r;
}

MinimapPoint MinimapAffine::Apply(float x, float y) const { return MinimapPoint{x * a + y * c + tx, x * b + y * d + ty}; }

// The translation goes into elements 12 and 13, matching the row-vector form of Apply. Elements
// not set here keep what the Matrix4 constructor gives them.
KCORE::Matrix4 MinimapAffine::ToMatrix() const {
  KCORE::Matrix4 m;
  m.m[0] = a;
  m.m[1] = b;
  m.m[4] = c;
  m.m[5] = d;
  m.m[12] = tx;
  m.m[13] = ty;
  return m;
}

// --- Track map ---------------------------------------------------------------

namespace {

// The sector's two band points: its start edge P -> Q at the safe band's
// two fractions.
void MinimapBandPoints(const RouteSector& sector, KCORE::Vector3* first, KCORE::Vector3* second) {
  // The edge runs from left to right, so a fraction of 0.25 lies a quarter of the way from the
  // left end.
  const KCORE::Vector3 edge = sector.right - sector.left;
  *first = sector.left + edge * sector.leftSafe;
  *second = sector.left + edge * sector.rightSafe;
}

}  // namespace

// Computes bounds and scale first, because AppendBandPoints converts through ToMap, which reads
// both. A rebuild starts from fresh bounds and an empty outline, so nothing carries over from an
// earlier track.
void MinimapTrackMap::Build(const RouteSectorArray* route, const CheckpointRecord* firstCheckpoint,
                            float viewDistance, bool generateOutline) {
  // The bounds start inside out so that the first point replaces both ends; this relies on
  // coordinates staying within 100000 of the origin.
  minX_ = minZ_ = 100000.0f;
  maxX_ = maxZ_ = -100000.0f;
  outline_.clear();
  const int32_t count = route ? route->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    KCORE::Vector3 points[2];
    MinimapBandPoints(route->sectors[static_cast<size_t>(i)], &points[0], &points[1]);
    for (const KCORE::Vector3& p : points) {
      minX_ = std::min(minX_, p.x);
      minZ_ = std::min(minZ_, p.z);
      maxX_ = std::max(maxX_, p.x);
      maxZ_ = std::max(maxZ_, p.z);
    }
  }
  // No sectors: the margin alone, round the origin.
  if (count == 0) minX_ = minZ_ = maxX_ = maxZ_ = 0.0f;
  minX_ -= MinimapLayout::kBoundsMargin;
  minZ_ -= MinimapLayout::kBoundsMargin;
  maxX_ += MinimapLayout::kBoundsMargin;
  maxZ_ += MinimapLayout::kBoundsMargin;
  if (viewDistance > 0.0f) {
    // One scale for both axes makes the map's width cover twice the view distance: with a width of
    // 160, a distance of 80 gives one map unit per world unit. Without a view distance, the branch
    // below fits each axis to the track separately.
    scaleX_ = scaleZ_ = MinimapLayout::kWidth / (2.0f * viewDistance);
  } else {
    scaleX_ = MinimapLayout::kWidth / (maxX_ - minX_);
    scaleZ_ = MinimapLayout::kHeight / (maxZ_ - minZ_);
  }
  // The white sector is the first checkpoint's: a track without one has no
  // outline rather than a sector read from past the checkpoint list.
  if (!generateOutline || count == 0 || !firstCheckpoint) return;
  const CheckpointRecord& first = *firstCheckpoint;
  // A checkpoint off the main route names no sector of it: no white sector.
  const int32_t white = first.onRoute && first.sectorIndex >= 0 && first.sectorIndex < count ? first.sectorIndex : -1;
  // Two points per sector, two to close the loop and four extra for the white sector: 10 sectors
  // need at most 26.
  outline_.reserve(static_cast<size_t>(2 * count + 6));
  for (int32_t i = 0; i < count; ++i) {
    if (i == white) {
      // The white stretch runs from the previous sector's edge to this one, and the last sector
      // comes before sector 0. Repeating points in the other colour puts zero-area triangles at
      // the change, so white and grey meet sharply instead of blending along a sector.
      AppendBandPoints(*route, i == 0 ? count - 1 : i - 1, MinimapLayout::kOutlineWhite);
      AppendBandPoints(*route, i, MinimapLayout::kOutlineWhite);
    }
    AppendBandPoints(*route, i, MinimapLayout::kOutlineGrey);
  }
  // Repeats the first sector's edge to close the strip into a loop.
  AppendBandPoints(*route, 0, MinimapLayout::kOutlineGrey);
}

// The sector must be a valid index into the route. Vertices are stored relative to the middle of
// the map with x mirrored: with a half size of 80, map point (100, 100) becomes (-20, 20).
// OutlineTransform and PlaceMarker depend on the same mirroring.
void MinimapTrackMap::AppendBandPoints(const RouteSectorArray& route, int32_t sector, uint32_t colour) {
  KCORE::Vector3 points[2];
  MinimapBandPoints(route.sectors[static_cast<size_t>(sector)], &points[0], &points[1]);
  for (const KCORE::Vector3& p : points) {
    const MinimapPoint m = ToMap(p.x, p.z);
    outline_.push_back(MinimapOutlineVertex{MinimapLayout::kHalf - m.x, m.y - MinimapLayout::kHalf, 1.0f, colour});
  }
}

// The corner at the lowest x and z, margin included, maps to (0, 0). Points outside the bounds are
// not clamped.
MinimapPoint MinimapTrackMap::ToMap(float x, float z) const {
  return MinimapPoint{(x - minX_) * scaleX_, (z - minZ_) * scaleZ_};
}

// --- Component ---------------------------------------------------------------

Minimap2::Minimap2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  MinimapQuad(background_, MinimapLayout::kLeft, MinimapLayout::kTop, MinimapLayout::kLeft + MinimapLayout::kWidth, MinimapLayout::kTop + MinimapLayout::kHeight, 0.0f, 0.0f, 1.0f, 1.0f);
  // The marker quads are centred on the origin, so the rotation in PlaceMarker turns them about
  // their own middle.
  MinimapQuad(ownMarker_, -6.0f, -6.0f, 6.0f, 6.0f, 0.5f, 0.0f, 1.0f, 0.5f);
  MinimapQuad(otherMarker_, -3.0f, -5.0f, 3.0f, 5.0f, 0.0f, 0.0f, 0.25f, 0.45f);
  MinimapSetMaterial(backgroundMaterial_, kMinimapTexturedFlags, kMinimapTexturedShader);
  MinimapSetMaterial(outlineMaterial_, kMinimapOutlineFlags, kMinimapOutlineShader);
  MinimapSetMaterial(markerMaterial_, kMinimapTexturedFlags, kMinimapTexturedShader);
  staticView_ = MinimapReadBool(GetFullPath() + KCORE::PropertyPath("StaticView"), false);
  centre_ = MinimapPoint{MinimapLayout::kLeft + MinimapLayout::kHalf, MinimapLayout::kTop + MinimapLayout::kHalf};
  // In the static view the centre moves from the middle of the map square to its top right corner,
  // because mirrored map offsets run from there to the left and down.
  if (staticView_) centre_ = MinimapPoint{centre_.x + MinimapLayout::kHalf, centre_.y - MinimapLayout::kHalf};
}

Minimap2::~Minimap2() {
  // The materials drop their texture pointers before the textures are closed, so neither is left
  // pointing at a closed one.
  backgroundMaterial_.textures[0] = markerMaterial_.textures[0] = nullptr;
  backgroundTexture_.Close();
  markerTexture_.Close();
}

void Minimap2::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (owner) {
    const KCORE::PropertyPath carPath = KCORE::ReadPathOrText(GetFullPath() + KCORE::PropertyPath("CarPath"));
    // Without an own car, frames draw nothing unless an environment is set.
    ownCar_ = carPath.IsEmpty() ? nullptr : dynamic_cast<Car*>(owner->GetComponent(carPath));
    owner->FindComponentsUnder("Cars.Car#", cars_);
    owner->FindComponentsUnder("Cars.Car#.RaceStatus", statuses_);
  }
  // With Background off, the material keeps no texture from here, and Draw skips the background
  // when its texture is null.
  if (MinimapReadBool(GetFullPath() + KCORE::PropertyPath("Background"), false)) {
    backgroundTexture_.Load(kMinimapBackgroundRecord, 0x00000000u);
    backgroundMaterial_.textures[0] = backgroundTexture_.texture;
  }
  markerTexture_.Load(kMinimapIconsRecord, 0xFFFFFFFFu);
  markerMaterial_.textures[0] = markerTexture_.texture;

  Track* track = owner ? dynamic_cast<Track*>(owner->GetComponent(KCORE::PropertyPath("Track"))) : nullptr;
  if (!track) track = Track::GetCurrentTrack();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* viewDistance =
      pool ? pool->GetValuePtr<float>(GetFullPath() + KCORE::PropertyPath("ViewDistance")) : nullptr;
  const SectorManager* sectors = track ? &track->GetSectorManager() : nullptr;
  // Route and checkpoint are passed on as null when the track lacks them; Build then falls back to
  // bounds round the origin or leaves the outline out.
  const RouteSectorArray* route = sectors && sectors->GetRouteCount() > 0 ? &sectors->GetMainRoute() : nullptr;
  const CheckpointManager* checkpoints = track ? &track->GetCheckpoints() : nullptr;
  const int32_t checkpointCount = checkpoints ? checkpoints->GetCount() : 0;
  const bool generate = MinimapReadBool(GetFullPath() + KCORE::PropertyPath("GenerateTrack"), false);
  BuildMap(route, checkpointCount > 0 ? &checkpoints->Get(0) : nullptr, viewDistance ? *viewDistance : 0.0f,
           generate);
  if (generate && map_.GetOutline().empty()) {
    KCORE::DebugPrint("Minimap", "Minimap: %s: no track outline (%s)\n", GetFullPath().ToString().c_str(),
                      !route || route->Count() == 0 ? "the track has no route" : "the track has no checkpoints");
  }
}

void Minimap2::BuildMap(const RouteSectorArray* route, const CheckpointRecord* firstCheckpoint, float viewDistance,
                        bool generateOutline) {
  map_.Build(route, firstCheckpoint, viewDistance, generateOutline);
}

// Hiding stops the updates at once. Showing only records the wish here; Resume is what asks for
// the Render hook.
void Minimap2::SetVisible(bool visible) {
  if (!visible) ClearUpdateFlags();
  visible_ = visible;
}

void Minimap2::Resume() {
  if (visible_) SetUpdateMask(KENGINE::HookBits::Render);
}

// The static view uses the map's origin as its reference point, the rotating view the own car.
// Markers and outline both measure from here.
MinimapPoint Minimap2::OwnMapPoint(const MinimapCar& own) const {
  return staticView_ ? MinimapPoint{} : map_.ToMap(own.x, own.z);
}

float Minimap2::MapHeading(const MinimapCar& own) const {
  return staticView_ ? 0.0f : own.heading;
}

// Returns where and how strongly a car's marker is drawn, or an undrawn placement when it falls
// outside the view. With the own car at map (100, 100) and another at (90, 120), the rotating view
// gives the offset (10, 20), whose squared length 500 decides the alpha.
MinimapMarkerPlacement Minimap2::PlaceMarker(const MinimapCar& own, const MinimapCar& car, bool ownMarker) const {
  MinimapMarkerPlacement placement;
  const MinimapPoint p = ownMarker && !staticView_ ? MinimapPoint{} : OwnMapPoint(own);
  const MinimapPoint s = map_.ToMap(car.x, car.z);
  // The own car's offset is 0 in the rotating view whatever the rounding.
  const float ox = ownMarker && !staticView_ ? 0.0f : p.x - s.x;
  const float oy = ownMarker && !staticView_ ? 0.0f : s.y - p.y;
  if (staticView_) {
    // The map square: x from -160 to 0 (the map spans 100 to 260 about the
    // centre at 260), y from 0 to 160.
    if (!(ox >= -MinimapLayout::kWidth && ox <= 0.0f && oy >= 0.0f && oy <= MinimapLayout::kHeight)) return placement;
    placement.alpha = 255;
  } else {
    const int alpha = MinimapMarkerAlpha(ox * ox + oy * oy);
    if (alpha < 0) return placement;
    placement.alpha = static_cast<uint32_t>(alpha);
  }
  placement.drawn = true;
  // The marker turns about its own middle, moves to its offset, turns with the map and then moves
  // to the map's centre. For the own car in the rotating view the two turns cancel, so its marker
  // stays upright in the centre.
  placement.transform = MinimapAffine::Rotation(-car.heading)
                            .Then(MinimapAffine::Translation(ox, oy))
                            .Then(MinimapAffine::Rotation(MapHeading(own)))
                            .Then(MinimapAffine::Translation(centre_.x, centre_.y));
  return placement;
}

// Besides returning the transform, this rewrites the alpha byte of the stored outline vertices and
// keeps their colour. It therefore has to run before the vertices are drawn, and again each frame
// as the own car moves.
MinimapAffine Minimap2::OutlineTransform(const MinimapCar& own) {
  const MinimapPoint p = OwnMapPoint(own);
  for (MinimapOutlineVertex& v : map_.GetOutline()) {
    // This is the vertex's offset after the first translation below; the later rotation does not
    // change its length, so the fade can be computed before it.
    const float dx = v.x + p.x - MinimapLayout::kHalf, dy = v.y + MinimapLayout::kHalf - p.y;
    v.colour = (v.colour & 0x00FFFFFFu) | (MinimapOutlineAlpha(dx * dx + dy * dy) << 24);
  }
  return MinimapAffine::Translation(p.x - MinimapLayout::kHalf, MinimapLayout::kHalf - p.y)
      .Then(MinimapAffine::Rotation(MapHeading(own)))
      .Then(MinimapAffine::Translation(centre_.x, centre_.y));
}

void Minimap2::SetEnvironment(std::shared_ptr<const HudEnvironmentAdapter> environment) {
  if (environment == environment_) return;
  // GetFrameCars reads the environment during Render, so the wait comes before the pointer is
  // replaced.
  if (KENGINE::GameClientServerBase* owner = GetOwner()) owner->WaitForRender();
  environment_ = std::move(environment);
}

// Returns false when there is no own car to centre on. The list of others is emptied in either
// case, so the caller can reuse one vector between frames. An environment takes precedence over
// the car components.
bool Minimap2::GetFrameCars(MinimapCar* own, std::vector<MinimapCar>* others) const {
  others->clear();
  if (environment_) {
    if (!environment_->GetLocalCar()) return false;
    *own = MinimapCar::FromMap(environment_->GetLocalMapPosition(), environment_->GetLocalHeading());
    // Every other car's entity, not only the racing ones GetEntities gives:
    // a wrecked car (2) keeps its marker.
    for (const auto& entity : environment_->GetEntityAdapters()) {
      if (MinimapShowsStatus(entity->GetRaceStatus()))
        others->push_back(MinimapCar::FromMap(entity->GetMapPosition(), entity->GetHeading()));
    }
    return true;
  }
  if (!ownCar_) return false;
  *own = MinimapCarOf(*ownCar_);
  const int ownIndex = ownCar_->GetId();
  for (std::size_t i = 0; i < cars_.Size(); ++i) {
    const Car* car = cars_[i];
    // The own car's id is compared with the position in the car list, and statuses are matched by
    // that same position, so both rely on the lists being in car order.
    if (!car || static_cast<int>(i) == ownIndex) continue;
    // A car without a status component is taken as racing.
    PlayerRaceStatus* status = i < statuses_.Size() ? statuses_[i] : nullptr;
    const int value = status ? status->GetStatus() : HudStatus::kRacing;
    if (!MinimapShowsStatus(value)) continue;
    others->push_back(MinimapCarOf(*car));
  }
  return true;
}

void Minimap2::Render(const KENGINE::FrameRecord&) {
  MinimapCar own;
  if (GetFrameCars(&own, &othersScratch_)) Draw(own, othersScratch_);
}

// The caller has to begin the material and set the textured vertex format and world matrix first;
// the constants and state are then committed before the draw so that they apply to it. Four strip
// vertices make two triangles.
void Minimap2::DrawQuad(MinimapVertex* quad) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  device->GetRenderContext().UpdateShaderConstants();
  dev.CommitState();
  if (PLATFORM::GfxDevice* gfx = dev.GetFrameDevice())
    gfx->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLESTRIP, 2, quad, sizeof(MinimapVertex));
}

void Minimap2::DrawMarker(const MinimapCar& own, const MinimapCar& car, bool ownMarker) {
  const MinimapMarkerPlacement placement = PlaceMarker(own, car, ownMarker);
  if (!placement.drawn) return;
  MinimapVertex* quad = ownMarker ? ownMarker_ : otherMarker_;
  // The other cars share one quad, so the alpha is set anew for each marker before it is drawn.
  for (int i = 0; i < 4; ++i) quad[i].colour = (quad[i].colour & 0x00FFFFFFu) | (placement.alpha << 24);
  KGRAPHICS::LegacyDevice::Get()->SetWorldMatrix(placement.transform.ToMatrix());
  DrawQuad(quad);
}

// Depth is not written, so the drawing order decides what covers what: background, outline, other
// cars, and the own marker last on top.
void Minimap2::Draw(const MinimapCar& own, const std::vector<MinimapCar>& others) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !device->IsInitialised()) return;
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  device->Begin2D();
  const int width = device->GetBackBufferWidth(), height = device->GetBackBufferHeight();
  // The height follows the back buffer's shape so that units stay square: 1920 by 1080 gives
  // 0.5625 of the virtual width. A zero width must not be divided by.
  const float virtualHeight = width > 0 ? MinimapLayout::kVirtualWidth * static_cast<float>(height) / static_cast<float>(width) : 0.0f;
  device->SetProjection(KCORE::FrustumRecord{0.0f, MinimapLayout::kVirtualWidth, virtualHeight, 0.0f, 0.5f, 10.0f, 1});

  if (backgroundMaterial_.textures[0]) {
    device->BeginMaterial(&backgroundMaterial_);
    dev.SetVertexFormat(kMinimapTexturedVertexFormat);
    device->SetWorldIdentity();
    DrawQuad(background_);
    device->EndMaterial();
  }

  std::vector<MinimapOutlineVertex>& outline = map_.GetOutline();
  // A strip of n vertices has n - 2 triangles, so the check also keeps the unsigned subtraction
  // below from wrapping.
  if (outline.size() >= 3) {
    const MinimapAffine transform = OutlineTransform(own);
    device->BeginMaterial(&outlineMaterial_);
    // Position and colour only: the outline's 16-byte vertices.
    dev.SetVertexFormat(kMinimapOutlineVertexFormat);
    device->SetWorldMatrix(transform.ToMatrix());
    device->GetRenderContext().UpdateShaderConstants();
    dev.CommitState();
    if (PLATFORM::GfxDevice* gfx = dev.GetFrameDevice())
      gfx->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLESTRIP, static_cast<uint32_t>(outline.size() - 2), outline.data(),
                           sizeof(MinimapOutlineVertex));
    device->EndMaterial();
  }

  device->BeginMaterial(&markerMaterial_);
  dev.SetVertexFormat(kMinimapTexturedVertexFormat);
  for (const MinimapCar& car : others) DrawMarker(own, car, false);
  DrawMarker(own, own, true);
  device->EndMaterial();
  dev.SetStreams(nullptr, nullptr, 0, 0);
  device->End2D();
}

}  // namespace KGAME
