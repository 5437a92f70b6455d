#pragma once
// The post-process chain: tone mapping, antialiasing, the half-size copy,
// bloom with streaks, motion blur, depth of field, the final composite with
// colour look-up tables, exposure from a 16-bin luminance histogram measured
// with occlusion queries, and the copy to the display size. Also a small
// toolkit of image-shader draws other passes use.
//
// A split screen runs the chain once per viewport over the viewport's part of
// the frame: each viewport keeps its own exposure and luminance histogram, and
// its bloom, streaks, antialiasing and depth of field read nothing of another
// viewport's part.

#include "kgraphics/state/TransformState.h"

#include <cstdint>

namespace KCORE {
class Image;
class MappedTable;
}

namespace KGRAPHICS {

class DevContext;
class DevQuery;
class DevSurface;
class DevTexture;
class DevVertexBuffer;
class Shader;

// Kernels written into the locals block (one register = four floats).
void BuildGaussianKernel5x5(float out[13][4], float width, float height, float scale);
void BuildGaussianKernel1D(float out[13][4], float width, float height, float scale, float sigma, float dx, float dy);
// `rings` rings of `points` points and their in-between points; returns the
// number of offsets written (two floats each) into `out`.
uint32_t BuildDiscPattern(float* out, uint32_t capacity, uint32_t points, uint32_t rings, float scaleX, float scaleY);

// The part of the frame one viewport's post chain draws: left, top, width
// and height as fractions of the render and display sizes.
struct PostRegion {
  float x = 0.0f, y = 0.0f, width = 1.0f, height = 1.0f;
};

class PostProcess {
 public:
  enum ShaderId {
    Copy, BlurDepthDependant, FinalComposeShader, Streak, CubeMip, CubeBlur, Downsample2x, Downsample4x, BloomPassFilter,
    BloomPassFilterHdr, BloomSum, Gaussian5x1, Gaussian1x5, Filter13Shader, DownsampleDepth, DownsampleDepthMinMax,
    InvPrjDepth, ParticleCombine, DofCombine, DofDownsample, DofNearDownsample, DofNearBlur, MotionBlurShader,
    Downsample2xMb, LuminancePredicate, Tonemap, AntialiasingPrefilter, Antialiasing, AntialiasingFxaa,
    BrightnessShader, ShaderCount
  };
  enum TargetId {
    Tonemapped, AntialiasScratch, Antialiased, HalfColour, BloomInput, ParticleBuffer, DepthPyramid0, DepthPyramid1,
    DepthPyramid2, DofResult, DofHalf, DofNear, DofNearBlur_, MotionBlurResult, Streak0, Streak1, Streak2, Streak3,
    StreakScratch, Glow1, Glow2, BrightPass, GlowBlur, BloomSum_, Composite, TargetCount
  };

  static PostProcess* GetInstance();

  PostProcess(DevContext& context, uint32_t width, uint32_t height, uint32_t displayWidth, uint32_t displayHeight,
              const char* shaderFolder);
  ~PostProcess();
  PostProcess(const PostProcess&) = delete;
  PostProcess& operator=(const PostProcess&) = delete;

  // Toolkit.
  void Begin();
  void End();
  bool IsActive() const { return active_; }
  void ApplyShader(Shader* shader, DevTexture* source, DevTexture* target, uint32_t sourceWidth,
                   uint32_t sourceHeight, uint32_t targetWidth, uint32_t targetHeight);
  void ApplyShader(ShaderId id, DevTexture* source, DevTexture* target, uint32_t sourceWidth, uint32_t sourceHeight,
                   uint32_t targetWidth, uint32_t targetHeight) {
    ApplyShader(shaders_[id], source, target, sourceWidth, sourceHeight, targetWidth, targetHeight);
  }
  // The chain's image shader loaded from that file name (no folder, no
  // extension); null for another name.
  Shader* FindImageShader(const char* name) const;
  void DrawQuad(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t textureWidth, uint32_t textureHeight);
  void ClearTarget(uint32_t colour, DevTexture* target, uint32_t width, uint32_t height);
  void DownsampleDepthPyramid(DevTexture* depth);
  void LinearizeDepth(DevTexture* depth, DevTexture* target);
  void BindDepthLevel(uint32_t level);
  void BeginParticleTarget(DevTexture* texture, DevSurface* depth);
  void PopTarget();
  void CombineParticles(uint32_t n, DevTexture* const* first, DevTexture* const* second, DevTexture* const* third);
  void ClearParticleBuffer();

  using Region = PostRegion;
  static constexpr uint32_t kMaxViews = 4;

  // The chain, for one viewport (view 0 and the whole frame: the single
  // view). Views past the last are run as the last.
  void Run(DevTexture* sceneColour, DevTexture* motionSource, const TransformState& transforms, bool hdr,
           bool fullChain, bool bloom, uint32_t view = 0, const Region& region = Region());
  // The linear depth (view-space metres) the depth of field compares with
  // its focus; null: the depth of field blurs nothing.
  void SetLinearDepth(DevTexture* depth) { linearDepth_ = depth; }

  // Setters read by the next frame.
  void SetGamma(float offset) { gamma_ = offset; }
  float GetGamma() const { return gamma_; }
  void SetDesaturation(float amount) { desaturation_ = amount; }
  void SetVignette(const float colour[3], float intensity);
  void SetExposureControl(float minimum, float maximum, float target, float rate);
  void SetBloomParameters(float value1, float value2, float value3, const float colour[3], float scale);
  void SetGradingValues(const float values[8]);
  // An image strip of n slices of n x n pixels, 4 bytes a pixel; null or
  // another shape: the identity table.
  void LoadPrimaryLut(const KCORE::Image* image);
  void LoadColorLut(const KCORE::Image* image);
  // The same from a TGA strip of the engine's file system. A file that
  // cannot be read or is no such strip is reported and gives the identity:
  // false.
  bool LoadPrimaryLut(const char* path);
  bool LoadColorLut(const char* path);
  void ReadDepthOfFieldSettings();
  void SetDepthOfField(float focus, float nearPoint, float farPoint, float nearPower, float farPower);
  void RestoreDepthOfField();
  void SetDepthOfFieldEnabled(bool on) { dofEnabled_ = on; }
  bool IsDepthOfFieldEnabled() const { return dofEnabled_; }
  void SetMotionBlurEnabled(bool on) { motionBlurEnabled_ = on; }
  void SetAntialiasingEnabled(bool on) { antialiasEnabled_ = on; }

  // Exposure, each viewport's own (the chain's view; 0 unless given).
  float GetExposure(uint32_t view = 0) const { return View(view).exposure; }
  void SetExposure(float exposure, uint32_t view = 0) { View(view).exposure = exposure; }
  // The view's exposure back to 1 and its histogram emptied (a measurement
  // in flight is not read): its adaptation starts again from the next frame.
  void RestartAdaptation(uint32_t view);
  float HistogramMean(uint32_t view = 0) const;
  void AdaptExposure(float minimum, float maximum, float target, float rate, uint32_t view = 0);
  const uint32_t* GetHistogram(uint32_t view = 0) const { return View(view).bins; }
  uint32_t GetHistogramIndex(uint32_t view = 0) const { return View(view).binIndex; }
  bool IsQueryPending(uint32_t view = 0) const { return View(view).pending; }

  DevTexture* GetTarget(TargetId id) const { return targets_[id]; }
  Shader* GetShader(ShaderId id) const { return shaders_[id]; }
  DevTexture* GetPrimaryLut() const { return lut_[0]; }
  DevTexture* GetColorLut() const { return lut_[1]; }
  const float* GetDepthOfField() const { return dof_; }
  const float* GetBloomGroup(int i) const { return bloom_[i]; }
  // Minimum, maximum, target and rate of the exposure adaptation.
  const float* GetExposureControl() const { return exposureControl_; }
  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }

 private:
  // What one viewport's chain carries from frame to frame.
  struct ViewState {
    float exposure = 1.0f;
    uint32_t bins[16] = {};
    uint32_t binIndex = 0;
    bool pending = false;
    DevQuery* query = nullptr;
  };
  ViewState& View(uint32_t view) { return views_[view < kMaxViews ? view : kMaxViews - 1]; }
  const ViewState& View(uint32_t view) const { return views_[view < kMaxViews ? view : kMaxViews - 1]; }
  // Clears the chain's targets a viewport's blur, streak and antialiasing
  // kernels reach across its edge from.
  void ClearNeighbourTargets();

  KCORE::MappedTable* dofSettings_ = nullptr;
  void CreateTargets();
  void LoadShaders(const char* folder);
  void Antialias(DevTexture* source, DevTexture* target);
  void Bloom(DevTexture* scene);
  void Filter13(DevTexture* source, DevTexture* target, uint32_t width, uint32_t height);
  void MotionBlur(const TransformState& transforms, DevTexture* motionSource);
  void DepthOfField(const float values[5]);
  void FinalCompose(DevTexture* source);
  void MeasureLuminance();
  // The copy to the display at the renderer's brightness (its locals written).
  Shader* DisplayCopyShader();
  // True when the image gave the table (false: the identity).
  bool FillLut(uint32_t which, const KCORE::Image* image, const char* name = nullptr);
  bool LoadLutFile(uint32_t which, const char* path);
  void SetResolution(float w, float h);

  DevContext& context_;
  uint32_t width_, height_, displayWidth_, displayHeight_;
  bool active_ = false;
  TransformState saved_;
  uint32_t savedDepthFunction_ = 4;
  bool savedDepthWrite_ = true;
  DevVertexBuffer* quads_ = nullptr;
  DevTexture* targets_[TargetCount] = {};
  Shader* shaders_[ShaderCount] = {};
  DevTexture* lut_[2] = {};

  float exposureControl_[4] = {0.05f, 8.0f, 0.5f, 0.95f};
  float bloom_[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  float grading_[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  float gamma_ = 0.0f, desaturation_ = 0.0f;
  float vignette_[4] = {0, 0, 0, 0};
  float dof_[5] = {};
  float dofDefaults_[5] = {};
  bool dofEnabled_ = true, motionBlurEnabled_ = true, antialiasEnabled_ = true;

  ViewState views_[kMaxViews];
  uint32_t view_ = 0;
  // The region of the chain being run; none outside Run (the toolkit's
  // draws cover their whole targets).
  bool regionActive_ = false;
  Region region_;
  DevTexture* linearDepth_ = nullptr;
};

}  // namespace KGRAPHICS
