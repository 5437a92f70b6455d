#pragma once
// "Particles" (at "Engine.Particles"): connects the particle manager to the
// engine's frame. Init reads the settings, loads the mesh groups and divides
// the pipes among the viewports; Update runs the 16 ms particle tick and
// SyncFrame waits for the particle jobs and publishes what they read.
// The texture animation manager is the list of texture animations the
// client trigger update advances once a frame.

#include <cstdint>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {
class ComponentFactory;
}

namespace KVISUAL {

class ParticleMeshPipe;
struct ParticleMeshGroup;

// Fills a group from the table's "Object" names and its
// "ProbabilityMassRestitution" weights (x), masses (y) and restitutions (z).
// At most eight variants; a name the scene lacks uses shape 0.
void LoadParticleMeshGroup(ParticleMeshPipe& pipe, ParticleMeshGroup& group, const KCORE::PropertyTable& table);
// Every sub-table of the path becomes a group keyed by its dotted path.
uint32_t LoadParticleMeshGeometry(ParticleMeshPipe& pipe, const KCORE::PropertyPath& path);

class Particles final : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Particles";

  Particles(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);
  ~Particles() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  const KCORE::PropertyPath& GetSettingsPath() const { return settingsPath_; }
  const KCORE::PropertyPath& GetGeometryPath() const { return geometryPath_; }
  uint32_t GetViewports() const { return viewports_; }

 private:
  KCORE::PropertyPath settingsPath_;
  KCORE::PropertyPath geometryPath_;
  uint32_t viewports_ = 1;
  float fillLimit_[4] = {4.0f, 20.0f, 40.0f, 100000000.0f};
};

class TextureAnimation {
 public:
  virtual ~TextureAnimation() = default;
  virtual void Update(const KENGINE::FrameRecord& frame) = 0;
};

class TextureAnimationManager {
 public:
  static constexpr uint32_t kCapacity = 128;
  // False when the list is full.
  bool Add(TextureAnimation* animation);
  void Remove(TextureAnimation* animation);
  void Update(const KENGINE::FrameRecord& frame);
  uint32_t GetCount() const { return static_cast<uint32_t>(animations_.size()); }

 private:
  std::vector<TextureAnimation*> animations_;
};

void RegisterParticleComponents(KENGINE::ComponentFactory& factory);

}  // namespace KVISUAL
