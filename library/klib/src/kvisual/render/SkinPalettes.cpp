/*
 * Keeps the bone palettes of skinned instances in one mutex-guarded table and hands them out by
 * number. A number is the table position plus one, so 0 stands for no skin. An upload turns
 * matrices into registers stored beside the palette that points at them, so a palette pointer
 * fetched once shows later uploads too.
 */
#include "kvisual/render/SkinPalettes.h"

#include <memory>
#include <mutex>
#include <vector>

#include "kvisual/render/BatchRenderer.h"

namespace KVISUAL {

namespace {

struct Skin {
  BonePalette palette;
  float registers[kMaxSkinBones * kSkinRegistersPerBone][4] = {};
  bool used = false;
};

// Skins are allocated one by one so that a palette keeps its address for the
// instances pointing at it while the table grows.
struct SkinTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<Skin>> skins;
};

SkinTable& Table() {
  static SkinTable table;
  return table;
}

Skin* Find(SkinTable& table, uint32_t skin) {
  if (skin == 0 || skin > table.skins.size()) return nullptr;
  return table.skins[skin - 1].get();
}

}  // namespace

uint32_t CreateSkin() {
  SkinTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (std::size_t i = 0; i < table.skins.size(); ++i) {
    if (table.skins[i]->used) continue;
    table.skins[i]->used = true;
    return uint32_t(i + 1);
  }
  auto skin = std::make_unique<Skin>();
  // Set once: the registers share the skin's heap block, so the pointer still holds when a
  // released entry is handed out again.
  skin->palette.data = &skin->registers[0][0];
  skin->used = true;
  table.skins.push_back(std::move(skin));
  return uint32_t(table.skins.size());
}

void ReleaseSkin(uint32_t skin) {
  SkinTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (Skin* s = Find(table, skin)) {
    // The entry stays allocated, so palette pointers already handed out remain valid and now show
    // no registers.
    s->palette.count = 0;
    s->used = false;
  }
}

const BonePalette* GetSkinPalette(uint32_t skin) {
  SkinTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  Skin* s = Find(table, skin);
  return s ? &s->palette : nullptr;
}

void UploadSkinBones(uint32_t skin, const KCORE::Matrix4* palette, uint32_t count) {
  SkinTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  Skin* s = Find(table, skin);
  if (!s || !s->used || !palette) return;
  if (count > kMaxSkinBones) count = kMaxSkinBones;
  for (uint32_t j = 0; j < count; ++j) {
    const KCORE::Matrix4& m = palette[j];
    for (uint32_t c = 0; c < kSkinRegistersPerBone; ++c) {
      // Register c of a bone takes column c of its matrix; columns from kSkinRegistersPerBone on
      // are dropped.
      float* r = s->registers[j * kSkinRegistersPerBone + c];
      for (int row = 0; row < 4; ++row) r[row] = m(row, int(c));
    }
  }
  // Counted in registers, not bones.
  s->palette.count = count * kSkinRegistersPerBone;
}

}  // namespace KVISUAL
