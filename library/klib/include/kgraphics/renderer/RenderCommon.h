#pragma once
// Pieces shared by the deferred frame's passes: the light data the light
// list points at, the corner boxes of the shadow cascades, the stencil and
// colour-write states the passes set directly on the layer, and the settings
// tables mapped from the current property pool.

#include "kcore/math/Matrix4.h"
#include "kcore/property/MappedTable.h"

#include <cstdint>

namespace KGRAPHICS {

class Dev;
class DevTexture;

// The light data at the head of a scene light: world matrix (rows X, Y, Z,
// position), colour, a float, radius, falloff, a float, spot cone cosine,
// type (0 omni, else spot along local -Y) and light group.
struct LightData {
  KCORE::Matrix4 world;
  float colour[3];
  float reserved0;
  float radius;
  float falloff;
  float reserved1;
  float cosHalfAngle;
  int16_t type;
  int16_t group;
};
static_assert(sizeof(LightData) == 100, "light data is 100 bytes");

// A cascade's volume in world space: its box as six quads of four corners,
// each wound clockwise as seen from inside the box. Drawn with back faces
// culled, only the far side of the box remains, so the depth test passes
// exactly where the scene lies beyond the volume.
struct CascadeVolume {
  KCORE::Vector3 corners[24];
};

// The light-group scales the environment publishes: generic, fill, route,
// target, car, particles. The table is read in place (a live edit of the
// weather shows at the next light pass); null gives every group scale 1.
constexpr uint32_t kLightGroupCount = 6;
void SetLightGroupScales(const float* scales);
const float* GetLightGroupScales();
float GetLightGroupScale(int32_t group);

// The player's brightness (0 to 1, 0.5 at start): set on the main thread by
// the saved options, read by the post chain on the render thread.
void SetBrightness(float brightness);
float GetBrightness();

// Stencil states written straight to the layer (the cache does not hold them).
struct StencilState {
  bool enable = false;
  uint32_t function = 8;  // compare function
  uint32_t reference = 0;
  uint32_t mask = 0xFF;
  uint32_t writeMask = 0xFF;
  uint32_t fail = 1, depthFail = 1, pass = 1;  // stencil operations
};
// Stencil on with the function and reference, full read mask, the write
// mask, keep on fail and depth-fail, `pass` on pass.
StencilState MakeStencil(uint32_t function, uint32_t reference, uint32_t writeMask, uint32_t pass);
void ApplyStencil(const StencilState& state);
void SetStencilWriteMask(uint32_t mask);
void SetStencilEnable(bool enable);
void SetColorWrite(uint32_t mask);

// Maps a settings table of the calling thread's current property pool onto
// the entries' fields, so later edits reach them (a missing table is the
// mapping's fatal error). Without a current pool nothing is mapped and the
// fields keep their defaults: null.
KCORE::MappedTable* MapSettingsTable(const char* table, const KCORE::MappedEntry* entries);

// Pushes a texture (a cube face) as the only colour target of w x h,
// keeping the depth-stencil surface below when `keepDepth`, else none.
void PushColorTarget(Dev& dev, DevTexture* texture, uint32_t width, uint32_t height, bool keepDepth,
                     uint32_t face = 0);

// The register-rows of a matrix, transposed (register k = column k).
void TransposeInto(float out[16], const KCORE::Matrix4& m);

}  // namespace KGRAPHICS
