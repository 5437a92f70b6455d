/*
 * Turns material records into renderer materials and lets users whose descriptions are equal share
 * one. Build makes a fresh material and its traits, Store writes edited traits back, and Intern
 * then files the material or swaps it for an equal one already held. ReleaseUse gives back one use
 * and deletes the material with the last. Two maps, description to material and material to
 * description, have to change together. Edits must come before Intern: afterwards they reach every
 * sharer, while the description used as the key stays as it was.
 */
#include "kvisual/material/RenderMaterials.h"

#include <memory>

#include "kgraphics/device/Material.h"

namespace KVISUAL {

void ApplyDescription(const MaterialDescription& d, KCORE::Material* material) {
  material->name = KCORE::String(d.name.c_str(), d.name.size());
  for (int i = 0; i < 12; ++i) material->parameters[i] = d.parameters[i];
  for (int i = 0; i < 8; ++i) material->textures[i] = d.textures[i];
  material->blendMode = d.blendMode;
  material->alphaReference = d.alphaReference;
  material->flags = d.flags;
  material->priority = d.priority;
  material->shader = d.shaderId;
  material->bucketOverride = d.renderBucketOverride;
}

MaterialDescription DescribeMaterial(const KCORE::Material& material) {
  MaterialDescription d;
  d.name.assign(material.name.c_str(), material.name.Length());
  for (int i = 0; i < 12; ++i) d.parameters[i] = material.parameters[i];
  for (int i = 0; i < 8; ++i) d.textures[i] = material.textures[i];
  d.blendMode = material.blendMode;
  d.alphaReference = material.alphaReference;
  d.flags = material.flags;
  d.priority = material.priority;
  d.shaderId = material.shader;
  d.renderBucketOverride = material.bucketOverride;
  return d;
}

// Materials still interned are deleted here whatever their use count, so their users must be gone.
// Materials that were built but not interned are not in the map and stay with their holder.
RenderMaterialHooks::~RenderMaterialHooks() {
  for (auto& entry : shared_) delete entry.first;
}

KCORE::Material* RenderMaterialHooks::Build(const MaterialRecord& record, BatchMaterialTraits* traits) {
  const MaterialDescription d = BuildMaterialDescription(record, defaults_);
  auto* material = new KCORE::Material();
  ApplyDescription(d, material);
  if (traits) {
    traits->shaderId = d.shaderId;
    traits->blendMode = d.blendMode;
    traits->alphaReference = d.alphaReference;
    traits->flags = d.flags;
    traits->renderBucketOverride = d.renderBucketOverride;
    // The parameters are copied for reading, but no bit is set, so an untouched traits object
    // makes Store leave the material's parameters alone.
    traits->parameterMask = 0;
    for (int i = 0; i < 12; ++i) traits->parameters[i] = d.parameters[i];
  }
  return material;
}

void RenderMaterialHooks::Store(KCORE::Material* material, const BatchMaterialTraits& traits) {
  if (material == nullptr) return;
  material->shader = traits.shaderId;
  material->blendMode = traits.blendMode;
  material->alphaReference = traits.alphaReference;
  material->flags = traits.flags;
  material->bucketOverride = traits.renderBucketOverride;
  for (int i = 0; i < 12; ++i) {
    // A mask of 0x11 writes parameters 0 and 4 and keeps the other ten.
    if (traits.parameterMask & (1u << i)) material->parameters[i] = traits.parameters[i];
  }
}

KCORE::Material* RenderMaterialHooks::Intern(KCORE::Material* material) {
  // Interning a material that is already shared adds no use, so it needs no extra ReleaseUse.
  if (material == nullptr || shared_.count(material)) return material;
  const MaterialDescription* description =
      interner_.Intern(std::make_unique<MaterialDescription>(DescribeMaterial(*material)));
  auto found = byDescription_.find(description);
  if (found != byDescription_.end()) {
    // An equal material is already held and the interner has counted this use. The caller's copy
    // goes away here, so the caller must continue with the returned pointer.
    delete material;
    return found->second;
  }
  byDescription_[description] = material;
  shared_[material] = description;
  return material;
}

void RenderMaterialHooks::ReleaseUse(KCORE::Material* material) {
  if (material == nullptr) return;
  auto found = shared_.find(material);
  if (found == shared_.end()) {
    delete material;
    return;
  }
  const MaterialDescription* description = found->second;
  // The count is read before the release: 1 means this call gives back the last use. With 3 uses,
  // 2 remain and the material stays.
  const bool last = interner_.GetUseCount(description) <= 1;
  interner_.Release(description);
  if (!last) return;
  byDescription_.erase(description);
  shared_.erase(found);
  delete material;
}

void RenderMaterialHooks::SetPriority(KCORE::Material* material, uint32_t priority) {
  if (material) material->priority = priority;
}

uint32_t RenderMaterialHooks::GetUseCount(const KCORE::Material* material) const {
  auto found = shared_.find(material);
  // A material that was not interned reports 0.
  return found == shared_.end() ? 0 : interner_.GetUseCount(found->second);
}

RenderMaterialHooks& DefaultMaterialHooks() {
  static RenderMaterialHooks hooks;
  return hooks;
}

}  // namespace KVISUAL
