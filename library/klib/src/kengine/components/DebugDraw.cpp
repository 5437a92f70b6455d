/*
 * Keeps the debug fonts by name, draws plain rectangles with a dedicated material, and changes a
 * font's settings for the length of a scope. Fonts that name the same file share one object, owned
 * by the first entry added for it.
 */
#include "kengine/components/DebugDraw.h"

#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"

#include <cstring>

namespace KENGINE {

void DebugFontList::Add(const char* name, const char* file, float topPadding) {
  Entry entry;
  entry.name = name ? name : "";
  for (const Entry& e : entries_) {
    // Only an owning entry can match. Adding \"small\" and then \"large\" with the same file gives
    // two names, one font and a loaded count of 1; the second call's topPadding is ignored.
    if (!e.shared && file && e.file == file) {
      entry.font = e.font;
      entry.shared = true;
      // The loop must not go on after this push, which changes the array being walked.
      entries_.PushBack(entry);
      return;
    }
  }
  entry.file = file ? file : "";
  // The glyph pages come with the renderer; the font keeps its settings.
  entry.font = new KCORE::DebugFont();
  entry.font->SetTopPadding(topPadding);
  entries_.PushBack(entry);
}

KCORE::DebugFont* DebugFontList::Find(const char* name) const {
  if (!name) return nullptr;
  for (const Entry& e : entries_)
    if (e.name == name) return e.font;
  return nullptr;
}

// Deleting through owning entries alone frees a shared font once. Pointers obtained from Find are
// invalid afterwards.
void DebugFontList::Clear() {
  for (Entry& e : entries_)
    if (!e.shared) delete e.font;
  entries_.Clear();
}

int DebugFontList::GetLoadedFontCount() const {
  int count = 0;
  for (const Entry& e : entries_)
    if (!e.shared) ++count;
  return count;
}

DebugEmptyMaterialHolder::DebugEmptyMaterialHolder() : material_(new KCORE::Material("DebugEmptyMaterial")) {
  material_->blendMode = 1;
  material_->flags = 14;
  material_->shader = 16;
}

DebugEmptyMaterialHolder::~DebugEmptyMaterialHolder() { delete material_; }

bool DebugEmptyMaterialHolder::DrawRect(float x, float y, float width, float height, const uint32_t* colour) {
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  DebugEmptyMaterialHolder* holder = GetInstance();
  if (!device || !holder) return false;
  device->SetQuadMaterial(holder->material_);
  // AddRect takes corners, not sizes: x 10 with width 30 ends at 40. A null colour sets all four
  // channels to full.
  device->AddRect(x, y, x + width, y + height, 0.0f, 0.0f, 1.0f, 1.0f, colour ? *colour : 0xFFFFFFFFu);
  return true;
}

ScopedDebugFontSettings::ScopedDebugFontSettings(KCORE::DebugFont* font, float scaleX, float scaleY, uint32_t colour,
                                                 int mode)
    : font_(font) {
  scaleX_ = font->GetScaleX();
  scaleY_ = font->GetScaleY();
  colour_ = font->GetColour();
  flags_ = font->GetFlags();
  std::memcpy(clip_, font->GetClipRect(), sizeof clip_);
  // Scale and colour go together: a scaleX of zero or less leaves both alone, whatever scaleY and
  // colour say. A mode of -1 likewise leaves the mode.
  if (scaleX > 0.0f) {
    font->SetScale(scaleX, scaleY);
    font->SetColour(colour);
  }
  if (mode != -1) font->SetMode(static_cast<uint32_t>(mode));
}

// Puts back everything saved, including a clip rectangle changed during the scope, so the font has
// to outlive this object.
ScopedDebugFontSettings::~ScopedDebugFontSettings() {
  font_->SetScale(scaleX_, scaleY_);
  font_->SetColour(colour_);
  font_->SetFlags(flags_);
  font_->SetClipRect(clip_[0], clip_[1], clip_[2], clip_[3]);
}

}  // namespace KENGINE
