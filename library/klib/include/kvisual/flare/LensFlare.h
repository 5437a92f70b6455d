#pragma once
// The level's lens flare: a glow sprite around the flare source (a direction,
// so the source sits at infinity like the sun), an occlusion query of the
// source per view and frame, and up to sixteen rings along the line from the
// source through the screen centre whose brightness follows the measured
// visibility.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kcore/property/MappedTable.h"
#include "kcore/text/String.h"
#include "kgraphics/device/Material.h"

namespace KCORE {
class Texture;
}
namespace KGRAPHICS {
class DevQuery;
class LegacyDevice;
}  // namespace KGRAPHICS

namespace KENGINE {
struct FrameRecord;
}
namespace KVISUAL {
class EffectManager;

struct FlareRing {
  KCORE::Vector4 mapping;  // s0, t0, s1, t1 in the flare map
  float intensity = 0.0f;
  float size = 0.0f;  // degrees
  float sharpness = 0.0f;
  float location = 0.0f;
  float angleScale = 0.0f;
  float angleRotation = 0.0f;
};

struct LensFlareSettings {
  KCORE::MappedBool enabled = 0;
  FlareRing rings[16];
  const char* glowMap = nullptr;
  const char* flareMap = nullptr;
  float glowSize = 0.0f;
  float glowIntensity = 0.0f;
};

// The source projected for one camera.
struct FlareProjection {
  KCORE::Vector4 clip;  // x, y, z, w
  bool inFront = false;
  float screenX = 0.0f, screenY = 0.0f;
  float pixelsPerRadianX = 0.0f, pixelsPerRadianY = 0.0f;
  int viewportX = 0, viewportY = 0, width = 0, height = 0;
};

class LensFlare {
 public:
  static constexpr int kViews = 4;
  static constexpr int kSlots = 4;
  static constexpr int kRings = 16;
  static constexpr float kQueryPixels = 256.0f;

  // Maps the sub-table of the weather table and loads the two textures.
  LensFlare(const KCORE::MappedTable* weather, const char* subTable);
  ~LensFlare();
  LensFlare(const LensFlare&) = delete;
  LensFlare& operator=(const LensFlare&) = delete;

  void ReadSettings(const KCORE::MappedTable* weather, const char* subTable);
  void LoadTextures();
  void ResetQueries();
  float GetVisibility(int view) const;
  void IssueOcclusionQuery(const KCORE::Camera& camera, int view);
  void DrawRings(const KCORE::Camera& camera, int view);
  void DrawGlow(const KCORE::Camera& camera);
  void SetDirection(const KCORE::Vector3& direction) { direction_ = direction; }
  // Once for the life of the flare: starts the effect manager's lens
  // effect with an identity placement. Without a manager it waits for one.
  void StartLensEffect(EffectManager* owner, const KENGINE::FrameRecord& frame);
  static constexpr const char* kLensEffectName = "Data.Effect.Event.Active.LensEffect";
  bool IsLensEffectStarted() const { return lensEffectStarted_ != 0; }
  uint32_t GetLensEffectId() const { return lensEffectId_; }
  uint32_t GetLensEffectRecord() const { return lensEffectRecord_; }

  // Where the source lands for the camera on the current device.
  FlareProjection Project(const KCORE::Camera& camera) const;
  // The glow rectangle, or false when it lies wholly beyond the screen's
  // 10-pixel margin.
  bool GetGlowRect(const FlareProjection& p, float* left, float* top, float* right, float* bottom) const;
  // The byte brightness of a ring for the cosine of the source's angle from
  // the view axis and the visibility; 1 or less is not drawn.
  uint32_t RingBrightness(const FlareRing& ring, float cosine, float visibility) const;

  const LensFlareSettings& GetSettings() const { return settings_; }
  const KCORE::Material& GetGlowMaterial() const { return glowMaterial_; }
  const KCORE::Material& GetRingMaterial() const { return ringMaterial_; }
  uint32_t GetSlotResult(int view, int slot) const { return results_[view][slot]; }
  bool IsSlotIssued(int view, int slot) const { return issued_[view][slot] != 0; }
  int GetNextSlot(int view) const { return nextSlot_[view]; }
  uint32_t GetRingsDrawn() const { return ringsDrawn_; }

  // Reads a query's result: 1 and the value once known, else 0. Replaced by
  // tests to stand in for the device's answers.
  using QueryReader = int (*)(KGRAPHICS::DevQuery* query, uint32_t* value);
  static void SetQueryReader(QueryReader reader);

 private:
  void UnmapSettings();
  void ReleaseTextures();

  KCORE::Material glowMaterial_;
  KCORE::Material ringMaterial_;
  KCORE::Material queryMaterial_;
  KCORE::MappedTable* table_ = nullptr;
  LensFlareSettings settings_;
  KCORE::Vector3 direction_;
  KGRAPHICS::DevQuery* queries_[kViews][kSlots] = {};
  int nextSlot_[kViews] = {};
  uint32_t results_[kViews][kSlots] = {};
  int32_t issued_[kViews][kSlots] = {};
  KCORE::Texture* glowTexture_ = nullptr;
  KCORE::Texture* flareTexture_ = nullptr;
  uint32_t ringsDrawn_ = 0;
  uint32_t lensEffectId_ = 0;
  uint32_t lensEffectRecord_ = 0;  // the running record's index (0: none)
  int lensEffectStarted_ = 0;
};

}  // namespace KVISUAL
