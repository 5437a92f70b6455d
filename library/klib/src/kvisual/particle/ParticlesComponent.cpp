/*
 * Connects the particle manager to the game's component life cycle and loads the settings it
 * needs. Init passes on the fill limit, the mesh scene, the mesh groups and the viewport count;
 * afterwards Update advances the manager and SyncFrame prepares it for drawing. The manager is
 * looked up at each use, so these calls do nothing with it when there is none. The file also holds
 * a list of texture animations updated together, and the registration of the component.
 */
#include "kvisual/particle/ParticlesComponent.h"

#include <algorithm>
#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/Property.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/particle/ParticleManager.h"
#include "kvisual/particle/ParticleMeshScene.h"

namespace KVISUAL {

namespace {

// On failure out is left untouched, so callers put the default there first.
template <typename T>
bool ParticlesComponentRead(const KCORE::PropertyPath& path, T* out) {
  KCORE::Property<T> value;
  if (!value.BindExisting(path)) return false;
  *out = value.Get();
  return true;
}

}  // namespace

// Pairs names with values by index and ignores the surplus of the longer list. In each value x is
// the weight, y scales gravity and z is the restitution, so a y of 0.5 gives a gravity of -4.905.
void LoadParticleMeshGroup(ParticleMeshPipe& pipe, ParticleMeshGroup& group, const KCORE::PropertyTable& table) {
  const std::vector<std::string> names = ReadSettingTexts(table, "Object");
  std::vector<KCORE::Vector3> values;
  // The setting may be an array or a single vector; the array is tried first.
  if (KCORE::PropertyBlockBase* block = FindSetting(table, "ProbabilityMassRestitution", KCORE::PROPERTY_VECTOR3, true)) {
    const auto& array = static_cast<KCORE::PropertyArrayBlock<KCORE::Vector3>*>(block)->GetValue();
    values.assign(array.begin(), array.end());
  } else if (KCORE::PropertyBlockBase* one =
                 FindSetting(table, "ProbabilityMassRestitution", KCORE::PROPERTY_VECTOR3, false)) {
    values.push_back(*static_cast<const KCORE::Vector3*>(one->GetValueAddress(0)));
  }
  size_t n = std::min(names.size(), values.size());
  if (n > ParticleMeshGroup::kMaxVariants) {
    KCORE::DebugOut("Mesh group \"%s\": %zu variants, the first %u kept\n", TablePathText(table).c_str(), n,
                    ParticleMeshGroup::kMaxVariants);
    n = ParticleMeshGroup::kMaxVariants;
  }
  group.variants.clear();
  group.totalWeight = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t shape = pipe.FindShape(names[i]);
    const float weight = values[i].x;
    // Weights are truncated and summed: 2.5, 0 and 3 give cumulative weights 2, 2 and 5. A weight
    // of zero or less, or of 65536 and up, adds nothing, but its variant stays in the list.
    if (weight > 0.0f && weight < 65536.0f) group.totalWeight += static_cast<uint32_t>(weight);
    // The sum stops at 65535 because each variant stores it in 16 bits.
    group.totalWeight = std::min(group.totalWeight, 0xFFFFu);
    ParticleMeshVariant variant;
    // A name that finds no shape falls back to shape 0.
    variant.shape = static_cast<uint16_t>(shape > 0 ? shape : 0);
    variant.cumulativeWeight = static_cast<uint16_t>(group.totalWeight);
    variant.restitution = values[i].z;
    variant.gravity = values[i].y * -9.81f;
    group.variants.push_back(variant);
  }
}

// Returns the number of groups filled. The old groups are cleared before the path is checked, so a
// bad path leaves the pipe with none.
uint32_t LoadParticleMeshGeometry(ParticleMeshPipe& pipe, const KCORE::PropertyPath& path) {
  pipe.ClearGroups();
  if (path.IsEmpty() || !KCORE::PropertyPool::GetCurrent() || !KCORE::PropertyPool::GetCurrent()->Exists(path))
    return 0;
  KCORE::PropertyTable table(path);
  uint32_t loaded = 0;
  for (KCORE::PropertyBlockTable* sub : table.GetSubTables()) {
    KCORE::PropertyTable group(sub);
    ParticleMeshGroup* target = pipe.AddGroup(TablePathText(group));
    // A group the pipe does not accept is skipped and not counted.
    if (!target) continue;
    LoadParticleMeshGroup(pipe, *target, group);
    ++loaded;
  }
  return loaded;
}

Particles::Particles(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  ParticlesComponentRead(GetFullPath() + KCORE::PropertyPath("SettingsPath"), &settingsPath_);
  ParticlesComponentRead(GetFullPath() + KCORE::PropertyPath("GeometryPath"), &geometryPath_);
}

// The manager is not owned here, so it is handed null for the three materials and keeps none of
// them once this component is gone.
Particles::~Particles() {
  if (ParticleManager* manager = ParticleManager::GetInstance()) {
    manager->Reset();
    manager->SetBillboardMaterial(nullptr);
    manager->SetScreenMaterial(nullptr);
    manager->SetMeshMaterial(nullptr);
  }
}

void Particles::Init() {
  ClientComponent::Init();
  // The mask is set before the manager is checked, so the hooks can run without one; that is why
  // Update and SyncFrame test for it themselves.
  SetUpdateMask(KENGINE::HookBits::BeginFrame | KENGINE::HookBits::Update | KENGINE::HookBits::EndFrame |
                KENGINE::HookBits::SyncFrame);
  ParticleManager* manager = ParticleManager::GetInstance();
  if (!manager) {
    KCORE::DebugOut("Particles: no particle manager; particles stay off\n");
    return;
  }
  // The members serve as defaults: they are copied out, overwritten only if the setting exists,
  // and copied back. An empty settings path keeps them without a message.
  KCORE::Vector4 limit(fillLimit_[0], fillLimit_[1], fillLimit_[2], fillLimit_[3]);
  if (!settingsPath_.IsEmpty() &&
      !ParticlesComponentRead(settingsPath_ + KCORE::PropertyPath("BillboardFillLimit"), &limit))
    KCORE::DebugOut("Particles: no \"BillboardFillLimit\" under \"%s\"; the defaults are used\n",
                    settingsPath_.ToString().c_str());
  fillLimit_[0] = limit.x;
  fillLimit_[1] = limit.y;
  fillLimit_[2] = limit.z;
  fillLimit_[3] = limit.w;
  manager->SetBillboardFillLimit(fillLimit_);
  // The groups name their shapes: the scene comes first.
  KCORE::String meshScene;
  if (!settingsPath_.IsEmpty() &&
      !ParticlesComponentRead(settingsPath_ + KCORE::PropertyPath("MeshScene"), &meshScene))
    KCORE::DebugOut("Particles: no \"MeshScene\" under \"%s\"; debris draws as cubes\n",
                    settingsPath_.ToString().c_str());
  // The mesh pipe is rebuilt in place below, so jobs have to finish before their data changes
  // under them.
  manager->WaitForJobs();
  LoadParticleMeshScene(manager->GetMeshPipe(), meshScene.c_str());
  LoadParticleMeshGeometry(manager->GetMeshPipe(), geometryPath_);
  int32_t viewports = 1;
  if (!ParticlesComponentRead(GetFullPath() + KCORE::PropertyPath("NumViewports"), &viewports))
    KCORE::DebugOut("Particles: no \"NumViewports\"; one viewport\n");
  // Values outside the range are pulled in: 0 becomes 1 and 4 becomes 2.
  viewports_ = uint32_t(std::clamp(viewports, 1, 2));
  manager->SetViewportCount(viewports_);
  manager->Reset();
}

void Particles::Reset(const KENGINE::FrameRecord& frame) {
  ClientComponent::Reset(frame);
  if (ParticleManager* manager = ParticleManager::GetInstance()) manager->ClearPipes();
}

void Particles::Update(const KENGINE::FrameRecord& frame) {
  if (ParticleManager* manager = ParticleManager::GetInstance())
    manager->Update(static_cast<int32_t>(frame.gameTime.tickStepMs));
}

void Particles::SyncFrame(const KENGINE::FrameRecord& frame) {
  if (ParticleManager* manager = ParticleManager::GetInstance()) {
    // Instance transforms are refreshed first so that Sync works with those of this frame.
    manager->UpdateInstanceTransforms();
    manager->Sync(std::clamp(frame.gamePhaseFraction, 0.0f, 1.0f));
  }
}

// Keeps a bare pointer without owning it, so an animation has to be removed before it is
// destroyed. Adding one twice returns true but keeps a single entry. Null, or a full list, returns
// false.
bool TextureAnimationManager::Add(TextureAnimation* animation) {
  if (!animation || animations_.size() >= kCapacity) return false;
  if (std::find(animations_.begin(), animations_.end(), animation) == animations_.end())
    animations_.push_back(animation);
  return true;
}

// The remaining animations keep their order; a pointer that is not listed changes nothing.
void TextureAnimationManager::Remove(TextureAnimation* animation) {
  animations_.erase(std::remove(animations_.begin(), animations_.end(), animation), animations_.end());
}

void TextureAnimationManager::Update(const KENGINE::FrameRecord& frame) {
  // The loop walks the vector directly, so an animation must not add or remove entries from within
  // its Update.
  for (TextureAnimation* animation : animations_) animation->Update(frame);
}

void RegisterParticleComponents(KENGINE::ComponentFactory& factory) {
  // The lookup makes a repeated call register nothing new.
  if (!factory.Find(Particles::kClassName)) factory.Register<Particles>(Particles::kClassName);
}

}  // namespace KVISUAL
