#pragma once
// Reflection cube maps: the main probe's cube map is rendered around the
// viewer every frame (six faces of the low-detail scene and the sky) and
// filtered (a half-size mip, then eight randomly rotated blur passes), and
// every owner's probe shares it; a static probe is rendered on request.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgraphics/device/Material.h"

namespace KCORE {
class Texture;
}
namespace KGRAPHICS {
class LegacyDevice;
}

namespace KVISUAL {

class Environment;
struct ModelInstance;

struct CubeMapProbe {
  KCORE::Vector3 position;
  KCORE::Texture* cubeMap = nullptr;  // one reference held by the probe
  uint32_t nearFlag = 1;              // faces reach 50 units and show no movable instances
  int32_t mode = 1;                   // 0 every frame, -1 on request only
  uint32_t faceStep = 0;
  uint32_t counter = 0;
};

// Draws the collected instances of a face at their lowest level of detail
// (the batch renderer's buckets 16, 0, 13, 14 and 1).
class CubeMapSceneDrawer {
 public:
  virtual ~CubeMapSceneDrawer() = default;
  virtual void DrawLastLevels(const std::vector<ModelInstance*>& instances, const KCORE::Camera& faceCamera) = 0;
};

// Binds an image shader by name in place of the post-processing chain's own
// of that name, which the passes bind when none is installed.
using ImageShaderBinder = void (*)(const char* name);
void SetImageShaderBinder(ImageShaderBinder binder);

// The cube size of new cube maps: 1 -> 128, 2 -> 256, else 512.
void SetCubeMapQuality(int quality);
uint32_t GetCubeMapSize();

// The face camera basis (D3D face order +X, -X, +Y, -Y, +Z, -Z).
KCORE::Matrix4 CubeFaceMatrix(int face, const KCORE::Vector3& position);

class CubeMapSet {
 public:
  static constexpr int kBlurIterations = 8;
  static constexpr uint32_t kLevels = 2;

  explicit CubeMapSet(KGRAPHICS::LegacyDevice* device);
  ~CubeMapSet();
  CubeMapSet(const CubeMapSet&) = delete;
  CubeMapSet& operator=(const CubeMapSet&) = delete;

  bool AddProbe(CubeMapProbe* probe);
  bool RemoveProbe(CubeMapProbe* probe);
  void SelectProbes();
  // The per-frame update around the viewing camera.
  void RenderProbes(const KCORE::Camera& viewer, Environment* environment, std::vector<ModelInstance*>& out,
                    CubeMapSceneDrawer* drawer);
  void RenderStaticCubeMap(const KCORE::Vector3& position, Environment* environment,
                           std::vector<ModelInstance*>& out, CubeMapSceneDrawer* drawer);
  // One face's scene: the low-detail instances, then the sky.
  void DrawScenePass(const KCORE::Camera& faceCamera, Environment* environment, std::vector<ModelInstance*>& out,
                     CubeMapSceneDrawer* drawer, uint32_t nearFlag);
  void FilterCubeMap(KCORE::Texture* cubeMap);

  const std::vector<CubeMapProbe*>& GetProbes() const { return probes_; }
  const std::vector<KCORE::Texture*>& GetTextures() const { return textures_; }
  CubeMapProbe& GetMainProbe() { return main_; }
  CubeMapProbe& GetStaticProbe() { return static_; }
  KCORE::Texture* GetScratchCube() const { return scratch_; }
  // The rotations of the blur passes of the last filtering.
  const std::vector<KCORE::Matrix4>& GetBlurRotations() const { return blurRotations_; }

 private:
  void RenderFaces(CubeMapProbe& probe, const KCORE::Vector3& position, const KCORE::FrustumRecord& frustum,
                   Environment* environment, std::vector<ModelInstance*>& out, CubeMapSceneDrawer* drawer);
  KCORE::Texture* CreateCube() const;

  KGRAPHICS::LegacyDevice* device_;
  std::vector<CubeMapProbe*> probes_;
  std::vector<KCORE::Texture*> textures_;
  KCORE::Texture* scratch_ = nullptr;
  CubeMapProbe main_;
  CubeMapProbe static_;
  std::vector<KCORE::Matrix4> blurRotations_;
};

// One pass of an image shader from a source texture into a target face and
// mip level (or the current target with none).
void DrawImagePass(const char* shader, KCORE::Texture* source, KCORE::Texture* target, uint32_t sourceWidth,
                   uint32_t sourceHeight, uint32_t viewportWidth, uint32_t viewportHeight, uint32_t mipLevel,
                   uint32_t face, const float* constants, uint32_t constantCount);

}  // namespace KVISUAL
