/*
 * Draws the glow of a distant light and a line of lens rings across the screen, with the rings
 * dimmed by how much of the light is hidden. IssueOcclusionQuery draws an invisible quad at the
 * light, counts the pixels that pass the depth test and gathers earlier counts, which
 * GetVisibility turns into the 0 to 1 factor DrawRings uses. Project gives each of these steps the
 * same screen position and scale. Settings must be read before textures are loaded, since the
 * texture names come from them.
 */
#include "kvisual/flare/LensFlare.h"

#include "kvisual/effect/EffectManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/debug/DebugFont.h"
#include "kcore/file/File.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/Texture.h"

namespace KVISUAL {

using KCORE::Vector3;
using KCORE::Vector4;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegrees = kPi / 180.0f;
constexpr float kGlowMargin = 10.0f;
constexpr uint32_t kDepthLessEqual = 4;
constexpr uint32_t kDepthAlways = 8;

int DefaultReader(KGRAPHICS::DevQuery* query, uint32_t* value) { return query->GetResult(value); }
// Atomic, so that SetQueryReader can swap the reader while another thread loads it for a poll.
std::atomic<LensFlare::QueryReader> g_reader{&DefaultReader};

void SetMaterial(KCORE::Material& material, uint32_t shader, uint32_t blend, uint32_t alphaReference) {
  material.shader = shader;
  material.blendMode = blend;
  material.alphaReference = alphaReference;
  material.flags = 2;  // no depth writes
}

// Gives null without a device, for an empty name, or for one that IsRelativeDataPath rejects; the
// materials then carry a null texture.
KCORE::Texture* LoadFlareTexture(const char* name) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device || !name || !*name) return nullptr;
  // The name comes from the weather table, which the editor link and scripts may set.
  if (!KCORE::IsRelativeDataPath(name)) {
    KCORE::DebugOut("LensFlare: texture name \"%s\" leaves the flares folder\n", name);
    return nullptr;
  }
  char path[260];
  std::snprintf(path, sizeof path, "data/art/effects/flares/%s", name);
  return device->CreateTextureFromFile(nullptr, path, 0);
}

}  // namespace

void LensFlare::SetQueryReader(QueryReader reader) { g_reader = reader ? reader : &DefaultReader; }

// A query that could not be created leaves a null in its slot, which IssueOcclusionQuery checks
// for before it draws.
LensFlare::LensFlare(const KCORE::MappedTable* weather, const char* subTable) {
  for (auto& view : queries_)
    for (KGRAPHICS::DevQuery*& query : view) query = KGRAPHICS::DevQuery::Create();
  ReadSettings(weather, subTable);
  // Textures too: a flare made by the first settings read draws textured.
  LoadTextures();
}

LensFlare::~LensFlare() {
  ReleaseTextures();
  UnmapSettings();
  for (auto& view : queries_)
    for (KGRAPHICS::DevQuery*& query : view) {
      if (query) KGRAPHICS::DevQuery::Destroy(query);
      query = nullptr;
    }
}

void LensFlare::UnmapSettings() {
  KCORE::UnmapTable(table_);
  table_ = nullptr;
}

// The entries hold addresses of fields inside settings_, so the old mapping goes first and the new
// handle is kept for the next read or the destructor to unmap.
void LensFlare::ReadSettings(const KCORE::MappedTable* weather, const char* subTable) {
  UnmapSettings();
  LensFlareSettings& s = settings_;
  std::vector<std::string> names;
  // Each entry keeps a pointer to the characters of a string in this vector. Growth would move the
  // strings and leave those pointers dangling, so room for all seven keys of each ring is reserved
  // up front; a new key needs a larger count here.
  names.reserve(kRings * 7);
  std::vector<KCORE::MappedEntry> entries = {{"Enabled", KCORE::kMappedBool, &s.enabled},
                                             {"GlowMap", KCORE::kMappedStringPointer, &s.glowMap},
                                             {"GlowSize", KCORE::kMappedFloat, &s.glowSize},
                                             {"GlowIntensity", KCORE::kMappedFloat, &s.glowIntensity},
                                             {"FlareMap", KCORE::kMappedStringPointer, &s.flareMap}};
  for (int i = 0; i < kRings; ++i) {
    FlareRing& ring = s.rings[i];
    const struct {
      const char* key;
      uint32_t type;
      void* field;
    } keys[] = {{"Mapping", KCORE::kMappedVector4, &ring.mapping},   {"Intensity", KCORE::kMappedFloat, &ring.intensity},
                {"Size", KCORE::kMappedFloat, &ring.size},            {"Sharpness", KCORE::kMappedFloat, &ring.sharpness},
                {"Location", KCORE::kMappedFloat, &ring.location},    {"AngleScale", KCORE::kMappedFloat, &ring.angleScale},
                {"AngleRotation", KCORE::kMappedFloat, &ring.angleRotation}};
    for (const auto& key : keys) {
      char name[40];
      // Ring 3 and key "Size" give "Ring03Size".
      std::snprintf(name, sizeof name, "Ring%02d%s", i, key.key);
      names.emplace_back(name);
      entries.push_back({names.back().c_str(), key.type, key.field});
    }
  }
  // The list is passed as a bare pointer, so an entry with a null name closes it.
  entries.push_back({nullptr, 0, nullptr});
  table_ = KCORE::AddMappedTable(weather, subTable, entries.data(), 1);
}

void LensFlare::ReleaseTextures() {
  for (KCORE::Texture** texture : {&glowTexture_, &flareTexture_}) {
    if (*texture) (*texture)->Release();
    *texture = nullptr;
  }
}

void LensFlare::LoadTextures() {
  // The materials drop their pointers before the textures are released, so they do not point at a
  // released texture while the new ones load.
  glowMaterial_.textures[0] = ringMaterial_.textures[0] = queryMaterial_.textures[0] = nullptr;
  ReleaseTextures();
  glowTexture_ = LoadFlareTexture(settings_.glowMap);
  flareTexture_ = LoadFlareTexture(settings_.flareMap);
  glowMaterial_.textures[0] = glowTexture_;
  ringMaterial_.textures[0] = queryMaterial_.textures[0] = flareTexture_;
  SetMaterial(glowMaterial_, 51, 2, 1);
  SetMaterial(ringMaterial_, 23, 2, 1);
  // The query quad borrows the ring texture, but its colour does not show because
  // IssueOcclusionQuery turns colour writes off.
  SetMaterial(queryMaterial_, 23, 0, 0);
}

// Visibility reads 0 after this until new counts arrive. The query objects stay, and one still in
// flight is treated as never issued, so its count is dropped.
void LensFlare::ResetQueries() {
  for (int v = 0; v < kViews; ++v) {
    nextSlot_[v] = 0;
    for (int k = 0; k < kSlots; ++k) results_[v][k] = issued_[v][k] = 0;
  }
}

// The sum of the slots is divided by 4 and then by 256, the pixel count of the 16 by 16 query
// quad. A sum of 512 gives 128, then 0.5. The cap holds the result at 1 when the counts add up to
// more than 1024.
float LensFlare::GetVisibility(int view) const {
  if (!settings_.enabled || view < 0 || view >= kViews) return 0.0f;
  uint32_t sum = 0;
  for (uint32_t result : results_[view]) sum += result;
  return std::min(float(sum >> 2) * (1.0f / 256.0f), 1.0f);
}

FlareProjection LensFlare::Project(const KCORE::Camera& camera) const {
  FlareProjection p;
  KCORE::Matrix4 projection, view;
  KCORE::Matrix4::FromFrustum(projection, camera.frustum);
  KCORE::Matrix4::InverseRigid(view, camera.matrix);
  // The light is placed relative to the camera, so it follows camera movement and only turning the
  // camera shifts it on screen.
  const Vector3 source = camera.matrix.GetTranslation() + direction_;
  p.clip = (view * projection).Transform(Vector4(source.x, source.y, source.z, 1.0f));
  p.inFront = p.clip.z > 0.0f;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  int vw = 0, vh = 0;
  float aspectX = 1.0f, aspectY = 1.0f;
  if (device) {
    // Only the origin is taken from the viewport; the size used below is that of the back buffer.
    device->GetViewport(&p.viewportX, &p.viewportY, &vw, &vh);
    p.width = device->GetBackBufferWidth();
    p.height = device->GetBackBufferHeight();
    device->GetAspectRatio(&aspectX, &aspectY);
  }
  const float halfW = float(p.width >> 1), halfH = float(p.height >> 1);
  // Clip x and y run from -1 to 1 after the divide, and y is flipped because screen y grows
  // downwards. With a width of 1280 and origin 0, an x of 0.5 gives 1.5 * 640 = 960. A w of 0
  // skips the divide and leaves the position as FlareProjection set it.
  if (p.clip.w != 0.0f) {
    p.screenX = (p.clip.x / p.clip.w + 1.0f) * halfW + float(p.viewportX);
    p.screenY = (1.0f - p.clip.y / p.clip.w) * halfH + float(p.viewportY);
  }
  // A linear scale for turning angular sizes into pixels: at width 1280, a fov of pi/2 gives 1280
  // pixels per radian and pi/4 gives 2560. The vertical scale follows from the height and the
  // aspect ratio.
  if (camera.fov > 0.0f) p.pixelsPerRadianX = (kPi * 0.5f / camera.fov) * float(p.width);
  if (p.width > 0 && aspectY != 0.0f)
    p.pixelsPerRadianY = p.pixelsPerRadianX * (float(p.height) / float(p.width)) * (aspectX / aspectY);
  return p;
}

// Writes the rectangle in every case and returns false when it lies more than kGlowMargin pixels
// outside the screen. A glowSize of 10 degrees at 1280 pixels per radian reaches about 112 pixels
// to each side.
bool LensFlare::GetGlowRect(const FlareProjection& p, float* left, float* top, float* right, float* bottom) const {
  const float gw = settings_.glowSize * kDegrees * p.pixelsPerRadianX * 0.5f;
  const float gh = settings_.glowSize * kDegrees * p.pixelsPerRadianY * 0.5f;
  *left = p.screenX - gw;
  *right = p.screenX + gw;
  *top = p.screenY - gh;
  *bottom = p.screenY + gh;
  const float vx = float(p.viewportX), vy = float(p.viewportY);
  return !(*right < vx - kGlowMargin || *left > vx + float(p.width) + kGlowMargin ||
           *bottom < vy - kGlowMargin || *top > vy + float(p.height) + kGlowMargin);
}

uint32_t LensFlare::RingBrightness(const FlareRing& ring, float cosine, float visibility) const {
  // A cosine of 0.9, sharpness 2, visibility 0.5 and intensity 1 give 0.81 * 0.5 * 255 = 103.3, so
  // 103. The cap comes before the conversion to keep the value within one byte, and a NaN fails
  // the test below and gives 0.
  const float value = std::pow(cosine, ring.sharpness) * visibility * ring.intensity * 255.0f;
  return value > 0.0f ? uint32_t(std::min(value, 255.0f)) : 0u;
}

// Visibility plays no part here: the glow is drawn whenever the light is in front and its
// rectangle is near the screen.
void LensFlare::DrawGlow(const KCORE::Camera& camera) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!settings_.enabled || !device) return;
  const FlareProjection p = Project(camera);
  float l, t, r, b;
  if (!p.inFront || !GetGlowRect(p, &l, &t, &r, &b)) return;
  const float c = settings_.glowIntensity;
  // Nine floats a vertex: position, colour with alpha 1, texture coordinates. The corners run in
  // strip order, so two triangles cover the rectangle.
  const float vertices[4][9] = {{l, t, 10.0f, c, c, c, 1.0f, 0, 0},
                                {r, t, 10.0f, c, c, c, 1.0f, 1, 0},
                                {l, b, 10.0f, c, c, c, 1.0f, 0, 1},
                                {r, b, 10.0f, c, c, c, 1.0f, 1, 1}};
  device->Begin2D();
  device->BeginMaterial(&glowMaterial_);
  // The draw below goes straight to the graphics device, so constants and pending state have to be
  // pushed first.
  device->GetRenderContext().UpdateShaderConstants();
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  dev.CommitState();
  if (PLATFORM::GfxDevice* gfx = dev.GetGfx())
    gfx->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLESTRIP, 2, vertices, sizeof vertices[0]);
  dev.SetStreams(nullptr, nullptr, 0, 0);
  device->EndMaterial();
  device->End2D();
}

// Each view cycles through its own slots. A call first collects the count waiting in the current
// slot, then reuses that slot for a new query and moves on.
void LensFlare::IssueOcclusionQuery(const KCORE::Camera& camera, int view) {
  if (view < 0 || view >= kViews) return;
  const FlareProjection p = Project(camera);
  int& k = nextSlot_[view];
  if (issued_[view][k] && queries_[view][k]) {
    uint32_t value = 0;
    // A zero return means the count is not ready. The slot stays marked, no new query is started
    // below, and the next call polls it again, so the caller does not wait.
    if (g_reader.load()(queries_[view][k], &value)) {
      results_[view][k] = value;
      issued_[view][k] = 0;
    }
  }
  // A light behind the camera clears one slot a call, so visibility falls to 0 over a full cycle
  // rather than at once.
  if (!p.inFront) {
    results_[view][k] = 0;
    k = (k + 1) % kSlots;
    return;
  }
  KGRAPHICS::DevQuery* query = queries_[view][k];
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!query || issued_[view][k] || !device || !query->query) return;
  device->Begin2D();
  // With this depth test, pixels behind nearer scenery are not counted.
  device->SetRenderState(3, kDepthLessEqual);
  device->SetQuadMaterial(&queryMaterial_);
  KGRAPHICS::Dev::Instance().SetLayerRenderState(PLATFORM::GRS_COLORWRITEENABLE, 0);
  query->query->Begin();
  const float x = p.screenX, y = p.screenY;
  const KCORE::DebugFontVertex quad[4] = {{x - 8, y - 8, 9.999f, 0xFF000000u, 0.01f, 0.01f},
                                          {x + 8, y - 8, 9.999f, 0xFF000000u, 0.01f, 0.01f},
                                          {x + 8, y + 8, 9.999f, 0xFF000000u, 0.01f, 0.01f},
                                          {x - 8, y + 8, 9.999f, 0xFF000000u, 0.01f, 0.01f}};
  device->AddQuad(quad);
  // The flush has to come before End, so that the quad is drawn inside the query.
  device->FlushQuads();
  query->query->End();
  issued_[view][k] = 1;
  k = (k + 1) % kSlots;
  KGRAPHICS::Dev::Instance().SetLayerRenderState(PLATFORM::GRS_COLORWRITEENABLE, 0xF);
  device->SetRenderState(3, kDepthAlways);
  device->End2D();
}

void LensFlare::DrawRings(const KCORE::Camera& camera, int view) {
  ringsDrawn_ = 0;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!settings_.enabled || !device) return;
  const FlareProjection p = Project(camera);
  const float visibility = GetVisibility(view);
  if (!p.inFront || visibility <= 0.0f) return;
  const Vector4& clip = p.clip;
  // Measures how far the light is from the view axis: a centred light gives a cosine of 1, and x
  // equal to w with y at 0 gives about 0.71.
  const float length = std::sqrt(clip.x * clip.x + clip.y * clip.y + clip.w * clip.w);
  const float cosine = length > 0.0f ? std::fabs(clip.w) / length : 1.0f;
  const float offAxis = 1.0f - cosine;
  const float halfW = float(p.width >> 1), halfH = float(p.height >> 1);
  const float cx = float(p.viewportX) + halfW, cy = float(p.viewportY) + halfH;
  // Runs from the light to the screen centre. Location -1 puts a ring on the light, 0 at the
  // centre and 1 at the mirrored point. With the centre at 640 and the light at 800, a location of
  // 0.5 gives 640 - 80 = 560.
  const float dx = cx - p.screenX, dy = cy - p.screenY;
  const float beta = p.width > 0 && p.height > 0
                         ? ((p.screenY - float(p.viewportY)) / float(p.height) +
                            (p.screenX - float(p.viewportX)) / float(p.width)) * kPi
                         : 0.0f;
  device->Begin2D();
  device->SetQuadMaterial(&ringMaterial_);
  for (const FlareRing& ring : settings_.rings) {
    const uint32_t brightness = RingBrightness(ring, cosine, visibility);
    if (brightness <= 1) continue;
    // Copies the brightness into all four bytes: 128 becomes 0x80808080.
    const uint32_t colour = brightness * 0x01010101u;
    const float h = ring.size * kDegrees * 0.5f * (ring.angleScale * offAxis + 1.0f);
    const float hx = h * p.pixelsPerRadianX, hy = h * p.pixelsPerRadianY;
    const float X = cx + ring.location * dx, Y = cy + ring.location * dy;
    const float theta = ring.angleRotation * beta;
    // The two half-axes of the rotated quad. Horizontal parts use hx and vertical parts hy, so a
    // ring keeps its shape when the two pixel scales differ.
    const float ux = std::cos(theta) * hx, uy = std::sin(theta) * hy;
    const float wx = -std::sin(theta) * hx, wy = std::cos(theta) * hy;
    const Vector4& m = ring.mapping;
    const KCORE::DebugFontVertex quad[4] = {{X - ux - wx, Y - uy - wy, 1.0f, colour, m.x, m.y},
                                            {X + ux - wx, Y + uy - wy, 1.0f, colour, m.z, m.y},
                                            {X + ux + wx, Y + uy + wy, 1.0f, colour, m.z, m.w},
                                            {X - ux + wx, Y - uy + wy, 1.0f, colour, m.x, m.w}};
    device->AddQuad(quad);
    ++ringsDrawn_;
  }
  device->FlushQuads();
  device->End2D();
}

void LensFlare::StartLensEffect(EffectManager* owner, const KENGINE::FrameRecord& frame) {
  // The flag is set before the lookup, so a missing effect is not searched for again; a null owner
  // leaves the flag clear and a later call can still start it.
  if (lensEffectStarted_ || !owner) return;
  lensEffectStarted_ = 1;
  lensEffectId_ = owner->FindEffect(kLensEffectName);
  // Id 0 (no such effect in the loaded data) starts nothing.
  owner->StartEffectAt(lensEffectId_, frame, KCORE::Matrix4::Identity(), 0, &lensEffectRecord_);
}

}  // namespace KVISUAL
