/*
 * Takes a rendered scene through the post-process chain on targets this class owns and copies the
 * result to the display. Run fixes the order: tone mapping, antialiasing, half-size colour, bloom,
 * motion blur, depth of field, the final composition, then a luminance measurement that sets the
 * exposure for later frames. Nearly every step is a textured quad drawn by ApplyShader, with its
 * other samplers and its locals set beforehand. Run does not call Begin and End itself, so the
 * caller has to bracket it. Exposure and histogram are kept per view, while the targets are shared
 * between views.
 */
#include "kgraphics/renderer/PostProcess.h"

#include "kcore/debug/Debug.h"
#include "kgraphics/renderer/RenderCommon.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace KGRAPHICS {

namespace {

// The instance constructed last; the destructor clears it only if it still points to the object
// being destroyed.
PostProcess* g_instance = nullptr;

struct ShaderRow {
  const char* name;
  int32_t filter;  // -1: the shader's default
};
// LoadShaders stores row i in shaders_[i], and the steps pick shaders by enumerator, so the rows
// have to stay in the order of the enumeration in PostProcess.
const ShaderRow kShaders[PostProcess::ShaderCount] = {
    {"image_copy", 6},
    {"image_blur_depth_dependant", 6},
    {"image_finalcompose", 6},
    {"image_streak", 7},
    {"image_cubemip", 1},
    {"image_cubeblur", 1},
    {"image_downsample2x", 7},
    {"image_downsample4x", 7},
    {"image_bloompassfilter", -1},
    {"image_bloompassfilter_hdr", -1},
    {"image_bloomsum", -1},
    {"image_gaussian5x1", -1},
    {"image_gaussian1x5", -1},
    {"image_filter_13", 7},
    {"image_downsampledepth", 6},
    {"image_downsampledepthminmax", 6},
    {"image_inv_prj_depth", 6},
    {"image_particlecombine", 7},
    {"image_dofcombine", 7},
    {"image_dofdownsample", 6},
    {"image_dofneardownsample", 6},
    {"image_dofnearblur", 7},
    {"image_motionblur", 7},
    {"image_downsample2x_mb", 7},
    {"image_luminance_predicate", 7},
    {"image_tonemap", 6},
    {"image_antialiasing_prefilter", -1},
    {"image_antialiasing", -1},
    {"image_antialiasing_fxaa", -1},
    {"image_brightness", 6},
};

// Five floats make 20 bytes, the stride set in the constructor and the divisor DrawQuad uses to
// turn a byte offset into a vertex index.
struct QuadVertex20 {
  float x, y, z, u, v;
};

}  // namespace

PostProcess* PostProcess::GetInstance() { return g_instance; }

PostProcess::PostProcess(DevContext& context, uint32_t width, uint32_t height, uint32_t displayWidth,
                         uint32_t displayHeight, const char* shaderFolder)
    : context_(context), width_(width), height_(height), displayWidth_(displayWidth), displayHeight_(displayHeight) {
  g_instance = this;
  // 81920 bytes hold 1024 quads of 4 * 20 bytes; DrawQuad starts over when they are used up.
  quads_ = DevVertexBuffer::Create(81920, 0x200 | 0x8);
  if (quads_) quads_->stride = 20;
  ReadDepthOfFieldSettings();
  CreateTargets();
  LoadShaders(shaderFolder);
}

PostProcess::~PostProcess() {
  // Comes first because the table's entries point into dof_, which goes away with this object.
  KCORE::UnmapTable(dofSettings_);
  for (DevTexture*& t : targets_)
    if (t) DevTexture::Release(t, true);
  for (DevTexture*& t : lut_)
    if (t) DevTexture::Release(t, true);
  if (quads_) quads_->Release();
  for (ViewState& v : views_)
    if (v.query) DevQuery::Destroy(v.query);
  if (g_instance == this) g_instance = nullptr;
}

void PostProcess::CreateTargets() {
  const uint32_t W = width_, H = height_;
  struct Row {
    TargetId id;
    uint32_t w, h, code;
  };
  auto at1 = [](uint32_t v) { return std::max(1u, v); };
  const Row rows[] = {
      {Tonemapped, W, H, 18},          {AntialiasScratch, W, H, 18},     {Antialiased, W, H, 18},
      {HalfColour, W / 2, H / 2, 18},  {BloomInput, W / 4, H / 4, 70},   {ParticleBuffer, W / 2, H / 2, 70},
      {DepthPyramid0, W / 2, H / 2, 18}, {DepthPyramid1, W / 4, H / 4, 18}, {DepthPyramid2, W / 8, H / 8, 18},
      {DofResult, W / 2, H / 2, 18},   {DofHalf, W / 2, H / 2, 18},      {DofNear, W / 8, H / 8, 67},
      {DofNearBlur_, W / 8, H / 8, 67}, {MotionBlurResult, W / 2, H / 2, 18}, {Streak0, W / 4, H / 4, 18},
      {Streak1, W / 4, H / 4, 18},     {Streak2, W / 4, H / 4, 18},      {Streak3, W / 4, H / 4, 18},
      {StreakScratch, W / 4, H / 4, 18}, {Glow1, at1(W / 4), at1(H / 4), 18}, {Glow2, at1(W / 8), at1(H / 8), 18},
      {BrightPass, W / 4, H / 4, 18},  {GlowBlur, at1(W / 8), at1(H / 8), 18}, {BloomSum_, W / 4, H / 4, 18},
      {Composite, W, H, 18},
  };
  // Rows are stored by id, so their order in the table is free. The clamp to 1 matters for tiny
  // frames: a width of 6 gives 6 / 8 = 0, which would be no texture size.
  for (const Row& r : rows) targets_[r.id] = DevTexture::Create2D(at1(r.w), at1(r.h), 1, r.code, 0x800);
}

void PostProcess::LoadShaders(const char* folder) {
  // The name is appended as it stands, so a folder has to end in its own separator. Null means the
  // bare names.
  const std::string base = folder ? folder : "";
  for (uint32_t i = 0; i < ShaderCount; ++i) {
    Shader* s = FindOrLoadShader((base + kShaders[i].name).c_str(), nullptr);
    s->SetVertexFormat(VertexFormat::PosTex1);
    if (kShaders[i].filter >= 0) s->SetFilter(0, uint32_t(kShaders[i].filter));
    shaders_[i] = s;
  }
}

// Looks up the bare name from the table, without the folder, and gives null for a null or unknown
// name.
Shader* PostProcess::FindImageShader(const char* name) const {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < ShaderCount; ++i)
    if (std::strcmp(kShaders[i].name, name) == 0) return shaders_[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// Toolkit.

void PostProcess::Begin() {
  Dev* dev = context_.GetDev();
  if (!dev) return;
  // There is one set of saved values, so Begin and End must not be nested: a second Begin would
  // save the image state over the scene's. CombineParticles and ClearParticleBuffer bracket
  // themselves and belong outside another pair.
  savedDepthFunction_ = dev->GetDepthFunction();
  savedDepthWrite_ = (dev->GetStateFlags() & 2) != 0;
  dev->SetDepth(false, 8);
  dev->SetBlendMode(0);
  dev->SetAlphaTest(false, 0);
  TransformState& t = context_.GetTransform();
  saved_ = t;
  // With identity world and view and an orthographic range of 0 to 1, DrawQuad's unit square
  // covers the whole viewport.
  t.SetWorld(KCORE::Matrix4());
  t.SetView(*dev, KCORE::Matrix4());
  t.SetOrtho(0, 1, 0, 1, -1, 1);
  active_ = true;
}

void PostProcess::End() {
  Dev* dev = context_.GetDev();
  if (!dev) return;
  dev->SetDepth(savedDepthWrite_, savedDepthFunction_);
  TransformState& t = context_.GetTransform();
  t = saved_;
  t.SetView(*dev, saved_.camera);
  // The copy above also brings back the dirty flags as they were at Begin. Raising both makes the
  // next draw compute its constants from the restored matrices and not keep those of the quad.
  t.worldDirty = t.viewDirty = 1;
  active_ = false;
}

// Holds the size and its reciprocal; a size of 0 gives 0 and not infinity.
void PostProcess::SetResolution(float w, float h) {
  const float r[4] = {w, h, w > 0 ? 1.0f / w : 0.0f, h > 0 ? 1.0f / h : 0.0f};
  GetConstantTable(ConstantTable::Transform).Write(Dev::Instance(), TransformSlot::ViewportResolution, r);
}

void PostProcess::DrawQuad(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t textureWidth, uint32_t textureHeight) {
  Dev* dev = context_.GetDev();
  if (!dev || !quads_) return;
  // The share of the texture that the source image fills, for images smaller than their texture.
  // An unknown texture size counts as fully used.
  const float u = textureWidth ? float(sourceWidth) / float(textureWidth) : 1.0f;
  const float v = textureHeight ? float(sourceHeight) / float(textureHeight) : 1.0f;
  // Inside a viewport's chain the quad covers the viewport's part of the
  // source (and ApplyShader's viewport its part of the target).
  float u0 = 0.0f, v0 = 0.0f, u1 = u, v1 = v;
  // For the right half of a split screen, x = 0.5 and width = 0.5, so u runs from 0.5 to 1 when
  // the image fills its texture.
  if (regionActive_) {
    u0 = region_.x * u;
    v0 = region_.y * v;
    u1 = (region_.x + region_.width) * u;
    v1 = (region_.y + region_.height) * v;
  }
  const QuadVertex20 corners[4] = {{0, 0, 0, u0, v0}, {1, 0, 0, u1, v0}, {1, 1, 0, u1, v1}, {0, 1, 0, u0, v1}};
  // A frame with more image draws than the buffer holds starts it again
  // (discarding what the device keeps) instead of locking past its end.
  if (quads_->GetWriteOffset() + sizeof corners > quads_->GetSize()) quads_->Rewind();
  // Read before the append, so that it names the first of the four vertices about to be written.
  const uint32_t first = quads_->GetWriteOffset() / 20;
  if (uint8_t* data = quads_->LockAppend(sizeof corners)) {
    std::memcpy(data, corners, sizeof corners);
    quads_->Unlock();
  }
  context_.UpdateShaderConstants();
  dev->SetStreams(quads_, nullptr, 1, 0);
  dev->DrawQuads(first, 4);
  if (context_.GetShader()) context_.GetShader()->End(*dev);
}

// Draws source through shader into target, or into whatever is bound when target is null, which is
// how the chain reaches the display. Samplers above 0 and the shader's locals have to be set
// before the call. The viewport is put back afterwards.
void PostProcess::ApplyShader(Shader* shader, DevTexture* source, DevTexture* target, uint32_t sourceWidth,
                              uint32_t sourceHeight, uint32_t targetWidth, uint32_t targetHeight) {
  Dev* dev = context_.GetDev();
  if (!dev || !shader) return;
  int32_t vx, vy, vw, vh;
  dev->GetViewport(&vx, &vy, &vw, &vh);
  const PLATFORM::GfxViewport saved = dev->GetViewport();
  if (target) {
    PushColorTarget(*dev, target, targetWidth, targetHeight, false);
  }
  if (regionActive_) {
    // Both edges are rounded and then subtracted, so neighbouring parts meet without gap or
    // overlap. At a width of 101 two halves become 0 to 51 and 51 to 101; rounding the widths
    // alone would give 51 twice.
    const auto at = [](float f, uint32_t size) { return int32_t(std::lround(f * float(size))); };
    const int32_t x = at(region_.x, targetWidth), y = at(region_.y, targetHeight);
    dev->SetViewport(x, y, at(region_.x + region_.width, targetWidth) - x,
                     at(region_.y + region_.height, targetHeight) - y, 0.0f, 1.0f);
  } else {
    dev->SetViewport(0, 0, int32_t(targetWidth), int32_t(targetHeight), 0.0f, 1.0f);
  }
  // The shader gets the texture's real size, which may differ from the source size passed in;
  // without a source the target's size stands in.
  const float w = source ? float(source->width) : float(targetWidth);
  const float h = source ? float(source->height) : float(targetHeight);
  SetResolution(w, h);
  shader->Bind(*dev);
  dev->SetSampler(0, source, shader->filters[0], 3, 3, 3);
  DrawQuad(sourceWidth, sourceHeight, uint32_t(w), uint32_t(h));
  shader->End(*dev);
  if (target) dev->PopRenderTarget();
  dev->SetViewport(vx, vy, vw, vh, saved.minZ, saved.maxZ);
  // The resolution is derived anew from the restored viewport; the earlier constant is not saved.
  SetResolution(float(vw), float(vh));
}

// Clears the given size from the corner and pays no heed to the current region, unlike
// ApplyShader. A null target clears what is bound.
void PostProcess::ClearTarget(uint32_t colour, DevTexture* target, uint32_t width, uint32_t height) {
  Dev* dev = context_.GetDev();
  if (!dev) return;
  int32_t vx, vy, vw, vh;
  dev->GetViewport(&vx, &vy, &vw, &vh);
  if (target) {
    PushColorTarget(*dev, target, width, height, false);
  }
  dev->SetViewport(0, 0, int32_t(width), int32_t(height), 0.0f, 1.0f);
  dev->Clear(colour, 1.0f, 1);
  if (target) dev->PopRenderTarget();
  dev->SetViewport(vx, vy, vw, vh, 0.0f, 1.0f);
}

// Each level is made from the one before it, at a half, a quarter and an eighth of the frame, so
// the order is fixed. Level 0 stays bound on sampler 12 afterwards.
void PostProcess::DownsampleDepthPyramid(DevTexture* depth) {
  const uint32_t W = width_, H = height_;
  ApplyShader(DownsampleDepth, depth, targets_[DepthPyramid0], W, H, W / 2, H / 2);
  ApplyShader(DownsampleDepthMinMax, targets_[DepthPyramid0], targets_[DepthPyramid1], W / 2, H / 2, W / 4, H / 4);
  ApplyShader(DownsampleDepthMinMax, targets_[DepthPyramid1], targets_[DepthPyramid2], W / 4, H / 4, W / 8, H / 8);
  BindDepthLevel(0);
}

void PostProcess::LinearizeDepth(DevTexture* depth, DevTexture* target) {
  ApplyShader(InvPrjDepth, depth, target, width_, height_, width_, height_);
}

void PostProcess::BindDepthLevel(uint32_t level) {
  // Levels above 2 fall back to the smallest. The sum relies on the three pyramid ids following
  // one another in the enumeration, as Bloom does with the streak ids.
  if (Dev* dev = context_.GetDev()) dev->SetSampler(12, targets_[DepthPyramid0 + std::min(level, 2u)], 6, 3, 3, 3);
}

// Pushes a target and leaves it bound for the particle draws; each call needs a PopTarget after
// it.
void PostProcess::BeginParticleTarget(DevTexture* texture, DevSurface* depth) {
  Dev* dev = context_.GetDev();
  if (!dev) return;
  RenderTargetEntry entry;
  entry.targets[0].texture = texture;
  entry.depth = depth;
  dev->PushRenderTarget(entry, 0);
  dev->Clear(0, 1.0f, 1);
}

void PostProcess::PopTarget() {
  if (Dev* dev = context_.GetDev()) dev->PopRenderTarget();
}

void PostProcess::CombineParticles(uint32_t n, DevTexture* const* first, DevTexture* const* second,
                                   DevTexture* const* third) {
  Dev* dev = context_.GetDev();
  // The three lists take samplers 0 to 3n - 1. With n = 5 that ends at 14; n = 6 would need 18 and
  // is refused, which leaves the particle buffer as it was.
  if (!dev || n == 0 || 3 * n > 16) return;
  Begin();
  // Starts at 1 because ApplyShader binds first[0] to sampler 0 as its source.
  for (uint32_t i = 1; i < n; ++i) dev->SetSampler(i, first[i], 7, 3, 3, 3);
  for (uint32_t i = 0; i < n; ++i) dev->SetSampler(n + i, second[i], 7, 3, 3, 3);
  for (uint32_t i = 0; i < n; ++i) dev->SetSampler(2 * n + i, third[i], 7, 3, 3, 3);
  const uint32_t w = width_ / 2, h = height_ / 2;
  ApplyShader(ParticleCombine, first[0], targets_[ParticleBuffer], w, h, w, h);
  End();
}

// For frames without particles: Bloom and FinalCompose sample this buffer regardless and would
// otherwise pick up an earlier frame's.
void PostProcess::ClearParticleBuffer() {
  Begin();
  ClearTarget(0, targets_[ParticleBuffer], width_ / 2, height_ / 2);
  End();
}

// ---------------------------------------------------------------------------
// The chain.

void PostProcess::Run(DevTexture* scene, DevTexture* motionSource, const TransformState& transforms, bool hdr,
                      bool fullChain, bool bloom, uint32_t view, const Region& region) {
  Dev* dev = context_.GetDev();
  if (!dev) return;
  // Ends the region on every way out, including the early return below, so that later image draws
  // cover the whole target again.
  struct RegionScope {
    PostProcess& post;
    ~RegionScope() { post.regionActive_ = false; }
  } scope{*this};
  view_ = std::min(view, kMaxViews - 1);
  region_ = region;
  regionActive_ = true;
  if (region.x != 0.0f || region.y != 0.0f || region.width != 1.0f || region.height != 1.0f) ClearNeighbourTargets();
  const uint32_t W = width_, H = height_;
  DevTexture* source = scene;
  if (hdr) {
    // This is the exposure from earlier frames' measurements; the current frame is measured only
    // at the end of the chain.
    const float exposure[4] = {View(view_).exposure, 0, 0, 0};
    SetGlobalConstant(GlobalSlot::PostExposure0, exposure);
    ApplyShader(Tonemap, scene, targets_[Tonemapped], W, H, W, H);
    source = targets_[Tonemapped];
  }
  Antialias(source, targets_[Antialiased]);
  // The short chain ends at the display copy. It never reaches MeasureLuminance, so the exposure
  // does not adapt in such frames.
  if (!fullChain) {
    ApplyShader(DisplayCopyShader(), targets_[Antialiased], nullptr, W, H, displayWidth_, displayHeight_);
    return;
  }
  dev->SetSampler(1, motionSource, 7, 3, 3, 3);
  ApplyShader(Downsample2xMb, targets_[Antialiased], targets_[HalfColour], W, H, W / 2, H / 2);
  if (!bloom)
    ClearTarget(0, targets_[GlowBlur], std::max(1u, W / 8), std::max(1u, H / 8));
  else if (hdr)
    Bloom(scene);
  // The order matters: depth of field takes the motion blur's result as its source, and the
  // composition takes that of depth of field.
  MotionBlur(transforms, motionSource);
  DepthOfField(dof_);
  FinalCompose(targets_[Antialiased]);
}

void PostProcess::ClearNeighbourTargets() {
  // Outside its part a viewport's targets hold black, not the last viewport's
  // image: the kernels reaching across the edge find nothing to spread.
  const bool active = regionActive_;
  regionActive_ = false;
  // The particle buffer and the depth pyramid are not in this list because Run only reads them;
  // clearing them here would lose what was drawn before it.
  for (const TargetId id : {AntialiasScratch, HalfColour, BloomInput, BrightPass, Streak0, Streak1, Streak2, Streak3,
                            StreakScratch, Glow1, Glow2, GlowBlur, BloomSum_, DofHalf, DofNear, DofNearBlur_,
                            DofResult, MotionBlurResult})
    if (DevTexture* t = targets_[id]) ClearTarget(0, t, t->width, t->height);
  regionActive_ = active;
}

void PostProcess::Antialias(DevTexture* source, DevTexture* target) {
  const uint32_t w = source ? source->width : width_, h = source ? source->height : height_;
  // The prefilter encodes the linear scene for the display: every frame
  // passes it, antialiased or not.
  if (antialiasEnabled_) {
    // Goes through the scratch target because the second pass cannot read the target it writes.
    ApplyShader(AntialiasingPrefilter, source, targets_[AntialiasScratch], w, h, w, h);
    ApplyShader(Antialiasing, targets_[AntialiasScratch], target, w, h, w, h);
  } else {
    ApplyShader(AntialiasingPrefilter, source, target, w, h, w, h);
  }
}

void PostProcess::FinalCompose(DevTexture* source) {
  Dev& dev = *context_.GetDev();
  // Slots without a colour table get the identity on first use, so the shader has both volumes to
  // sample.
  for (uint32_t i = 0; i < 2; ++i)
    if (!lut_[i]) FillLut(i, nullptr);
  dev.SetSampler(1, targets_[DofResult], 7, 3, 3, 3);
  dev.SetSampler(2, targets_[ParticleBuffer], 7, 3, 3, 3);
  dev.SetSampler(3, lut_[0], 7, 3, 3, 3);
  dev.SetSampler(5, targets_[BloomSum_], 7, 3, 3, 3);
  dev.SetSampler(6, lut_[1], 7, 3, 3, 3);
  float locals[24] = {};
  std::memcpy(locals, bloom_[0], 16);
  std::memcpy(locals + 4, vignette_, 16);
  // The sum is the display gamma: gamma_ = 0 gives 1 / 2.2, about 0.4545, and larger values give a
  // smaller exponent.
  locals[8] = 1.0f / (gamma_ + 2.2f);
  locals[9] = desaturation_;
  locals[10] = 0.0f;
  locals[11] = 0.0f;
  // The fifth grading value multiplies the first four, and is then sent itself at the head of the
  // second group, locals 16 to 19.
  for (int i = 0; i < 4; ++i) locals[12 + i] = grading_[i] * grading_[4];
  std::memcpy(locals + 16, grading_ + 4, 16);
  // The viewport's part of the frame, for the vignette round its own centre.
  const PostRegion r = regionActive_ ? region_ : PostRegion();
  locals[20] = r.x;
  locals[21] = r.y;
  // Sent as reciprocals, so half a frame's width gives 2; an empty region falls back to 1.
  locals[22] = r.width > 0.0f ? 1.0f / r.width : 1.0f;
  locals[23] = r.height > 0.0f ? 1.0f / r.height : 1.0f;
  WriteLocals(dev, locals, 6);
  ApplyShader(FinalComposeShader, source, targets_[Composite], width_, height_, width_, height_);
  MeasureLuminance();
}

// Builds a 16-bin histogram of the composite, one bin per query, and then copies the composite to
// the display. Results are polled without waiting, so a full histogram takes at least 16
// measurements, and older bins keep their counts until their turn comes round again.
void PostProcess::MeasureLuminance() {
  Dev& dev = *context_.GetDev();
  ViewState& v = View(view_);
  if (!v.query) {
    v.query = DevQuery::Create();
    std::memset(v.bins, 0, sizeof v.bins);
  }
  bool issue = true;
  if (v.pending) {
    uint32_t count = 0;
    if (v.query->GetResult(&count)) {
      // The count belongs to the bin that was being measured when the query was issued, so it is
      // stored before the index moves on. The exposure adapts only here, once per new count.
      v.bins[v.binIndex] = count;
      v.pending = false;
      v.binIndex = (v.binIndex + 1) % 16;
      AdaptExposure(exposureControl_[0], exposureControl_[1], exposureControl_[2], exposureControl_[3], view_);
    } else {
      issue = false;  // not ready: keep last frame's value, measure nothing new
    }
  }
  // Without a device query nothing is measured and the exposure keeps its value; the display copy
  // below still runs.
  if (issue && v.query->query) {
    // Bin 0 asks for 0 to 1/17, bin 15 for 15/17 to 16/17.
    const float range[4] = {float(v.binIndex) / 17.0f, float(v.binIndex + 1) / 17.0f, 0, 0};
    WriteLocals(dev, range, 1);
    // Counted, not shown: the whole frame's display copy covers it, but a
    // viewport's part of the display may hold another viewport's image, so
    // a split screen counts into the half-size colour, which is done with.
    const bool whole = region_.x == 0.0f && region_.y == 0.0f && region_.width == 1.0f && region_.height == 1.0f;
    v.query->query->Begin();
    ApplyShader(LuminancePredicate, targets_[Composite], whole ? nullptr : targets_[HalfColour], width_, height_,
                width_ / 2, height_ / 2);
    v.query->query->End();
    v.pending = true;
  }
  // Fetched only after the luminance pass, because it may write the brightness into the same local
  // register that held the range.
  Shader* copy = DisplayCopyShader();
  const uint32_t filter = copy->filters[0];
  // The shader object is shared with other steps, so its own filter is put back after this one
  // draw.
  copy->SetFilter(0, 7);
  ApplyShader(copy, targets_[Composite], nullptr, width_, height_, displayWidth_, displayHeight_);
  copy->SetFilter(0, filter);
}

Shader* PostProcess::DisplayCopyShader() {
  // The player's brightness shapes the copy to the display only, after the
  // exposure's measurement, which would otherwise adapt it away; the middle
  // value keeps the plain copy, bit for bit.
  float brightness = GetBrightness();
  // A NaN would pass through the clamp and fail the comparison with 0.5, and so reach the shader.
  if (std::isnan(brightness)) brightness = 0.5f;
  brightness = std::clamp(brightness, 0.0f, 1.0f);
  if (brightness == 0.5f || !shaders_[BrightnessShader]) return shaders_[Copy];
  // Gives 2 at brightness 0, just under or over 1 near the middle, and 0.5 at brightness 1. The
  // local has to stay untouched until the caller draws, so call this right before ApplyShader.
  const float locals[4] = {std::exp2(1.0f - 2.0f * brightness), 0.0f, 0.0f, 0.0f};
  WriteLocals(*context_.GetDev(), locals, 1);
  return shaders_[BrightnessShader];
}

// Dropping the pending flag discards a count still under way; it would otherwise be stored in bin
// 0 of the new histogram.
void PostProcess::RestartAdaptation(uint32_t view) {
  ViewState& v = View(view);
  v.exposure = 1.0f;
  std::memset(v.bins, 0, sizeof v.bins);
  v.binIndex = 0;
  v.pending = false;
}

// Weighs each bin by its centre: with all pixels in bin 7 the mean is 7.5 / 16, about 0.47. An
// empty histogram gives 0 / 0, a NaN, which AdaptExposure copes with.
float PostProcess::HistogramMean(uint32_t view) const {
  const uint32_t* bins = View(view).bins;
  double sum = 0, count = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    sum += (i + 0.5) * bins[i];
    count += bins[i];
  }
  return float(sum / count / 16.0);
}

void PostProcess::AdaptExposure(float minimum, float maximum, float target, float rate, uint32_t view) {
  const float m = HistogramMean(view);
  float& exposure_ = View(view).exposure;
  // Stays 1 when the mean meets the target, and also when it is NaN, since both comparisons then
  // fail; the exposure is then only clamped.
  float factor = 1.0f;
  if (target > m)
    factor = 1.0f + 0.2f * (target - m) / target;
  else if (target < m)
    factor = 1.0f - 0.2f * (m - target) / (1.0f - target);
  // The rate is the share of the old exposure that is kept, so a higher rate adapts more slowly.
  // Target 0.5 and mean 0.25 give a factor of 1.1; at rate 0.9 the exposure grows by 1 percent.
  exposure_ = exposure_ * (rate + (1.0f - rate) * factor);
  exposure_ = std::min(exposure_, maximum);
  // Applied last, so the minimum wins if it is above the maximum.
  exposure_ = std::max(exposure_, minimum);
}

// ---------------------------------------------------------------------------
// Setters.

void PostProcess::SetVignette(const float colour[3], float intensity) {
  vignette_[0] = colour[0];
  vignette_[1] = colour[1];
  vignette_[2] = colour[2];
  vignette_[3] = intensity;
}

// Stored in the order AdaptExposure takes them; they take effect when the next luminance count
// arrives.
void PostProcess::SetExposureControl(float minimum, float maximum, float target, float rate) {
  exposureControl_[0] = minimum;
  exposureControl_[1] = maximum;
  exposureControl_[2] = target;
  exposureControl_[3] = rate;
}

void PostProcess::SetGradingValues(const float values[8]) { std::memcpy(grading_, values, sizeof grading_); }

// Resamples a strip into a 32 x 32 x 32 volume, or writes the identity when there is no usable
// one. Returns true only if the image was used, so a null image gives false although the table is
// valid.
bool PostProcess::FillLut(uint32_t which, const KCORE::Image* image, const char* name) {
  // Strips of another size than 32 are sampled at the nearest slice and
  // pixel; anything but a strip of 4-byte pixels gives the identity.
  const bool usable = image && image->pixels && image->width > 0 && image->bytesPerPixel == 4 &&
                      image->pitch >= image->width * 4 && image->height >= image->width * image->width;
  if (image && !usable)
    KCORE::DebugPrint("Graphics", "Colour table \"%s\" (%ux%u, %u bytes a pixel) is no strip of n slices of n x n "
                      "pixels of 4 bytes: the identity is used\n", name ? name : "", image->width, image->height,
                      image->bytesPerPixel);
  // The volume is created once and refilled by later calls.
  if (!lut_[which]) lut_[which] = DevTexture::CreateVolume(32, 32, 32, 1, 18, 0);
  if (!lut_[which]) return false;
  std::vector<uint8_t> texels(32 * 32 * 32 * 4);
  for (uint32_t z = 0; z < 32; ++z)
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        uint8_t* t = &texels[((z * 32 + y) * 32 + x) * 4];
        if (usable) {
          const uint32_t n = image->width;
          // Scales each index to the strip's size, rounding down. With n = 16, x = 31 reads pixel
          // 15 and every source pixel serves two texels; with n = 64 every second one is skipped.
          const uint32_t sx = x * n / 32, sy = y * n / 32, sz = z * n / 32;
          const uint8_t* p = image->pixels + size_t(sz * n + sy) * image->pitch + sx * 4;
          std::memcpy(t, p, 4);
        } else {
          // Steps of 8 take index 31 to 248. Red follows x although it is the third byte in
          // memory.
          t[0] = uint8_t(8 * z);  // blue
          t[1] = uint8_t(8 * y);  // green
          t[2] = uint8_t(8 * x);  // red
          t[3] = 255;
        }
      }
  lut_[which]->FillVolume(texels.data(), 32, 32, 32, 4, 32 * 4, 32 * 32 * 4);
  return usable;
}

// A file that cannot be read also replaces the table loaded before it with the identity.
bool PostProcess::LoadLutFile(uint32_t which, const char* path) {
  KCORE::Image image;
  if (!path || !image.LoadTga(path)) {
    KCORE::DebugPrint("Graphics", "Cannot read the colour table \"%s\": the identity is used\n", path ? path : "");
    FillLut(which, nullptr);
    return false;
  }
  return FillLut(which, &image, path);
}

bool PostProcess::LoadPrimaryLut(const char* path) { return LoadLutFile(0, path); }
bool PostProcess::LoadColorLut(const char* path) { return LoadLutFile(1, path); }

// The image overloads drop FillLut's result; passing null resets the table to the identity.
void PostProcess::LoadPrimaryLut(const KCORE::Image* image) { FillLut(0, image); }
void PostProcess::LoadColorLut(const KCORE::Image* image) { FillLut(1, image); }

}  // namespace KGRAPHICS
