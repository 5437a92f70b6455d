#pragma once
// Material hooks for levels whose bitmaps are not device textures (the sample
// level, drawn by the drive command and the render tests): a material without
// a diffuse texture gets a small one in its surface's colour, picked by its
// name (ground, road, building, crate, meadow, grass; grey otherwise), with
// some grain so the texturing shows.

#include "kvisual/geometry/RenderBucket.h"

#include <map>
#include <string>

namespace KGRAPHICS {
class LegacyDevice;
}

namespace KGAME {

class SurfaceColourMaterials : public KVISUAL::MaterialHooks {
 public:
  explicit SurfaceColourMaterials(KGRAPHICS::LegacyDevice& device) : device_(device) {}
  ~SurfaceColourMaterials() override;
  SurfaceColourMaterials(const SurfaceColourMaterials&) = delete;
  SurfaceColourMaterials& operator=(const SurfaceColourMaterials&) = delete;

  KCORE::Material* Build(const KVISUAL::MaterialRecord& record, KVISUAL::BatchMaterialTraits* traits) override;
  void Store(KCORE::Material* material, const KVISUAL::BatchMaterialTraits& traits) override;
  KCORE::Material* Intern(KCORE::Material* material) override;
  void ReleaseUse(KCORE::Material* material) override;
  void SetPriority(KCORE::Material* material, uint32_t priority) override;

 private:
  KCORE::Texture* TextureFor(const std::string& name);

  KGRAPHICS::LegacyDevice& device_;
  std::map<std::string, KCORE::Texture*> textures_;
};

}  // namespace KGAME
