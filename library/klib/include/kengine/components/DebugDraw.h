#pragma once
// Debug drawing helpers of the application: the fonts named by the debug
// font script and the plain material of debug rectangles.

#include "kcore/container/Array.h"
#include "kcore/debug/DebugFont.h"
#include "kcore/runtime/Singleton.h"
#include "kcore/text/String.h"

#include <cstdint>

namespace KCORE {
class Material;
}

namespace KENGINE {

class DebugFontList : public KCORE::Singleton<DebugFontList> {
 public:
  struct Entry {
    KCORE::String name;
    KCORE::String file;
    KCORE::DebugFont* font = nullptr;
    bool shared = false;
  };

  DebugFontList() = default;
  ~DebugFontList() { Clear(); }

  // A second entry for a file already loaded borrows that entry's font.
  void Add(const char* name, const char* file, float topPadding);
  KCORE::DebugFont* Find(const char* name) const;
  // Deletes the fonts that are not borrowed and empties the list.
  void Clear();
  const KCORE::Array<Entry>& GetEntries() const { return entries_; }
  int GetLoadedFontCount() const;

 private:
  KCORE::Array<Entry> entries_;
};

// The material of debug rectangles: "DebugEmptyMaterial".
class DebugEmptyMaterialHolder : public KCORE::Singleton<DebugEmptyMaterialHolder> {
 public:
  DebugEmptyMaterialHolder();
  ~DebugEmptyMaterialHolder();
  KCORE::Material* GetMaterial() const { return material_; }

  // A filled rectangle through the process's device; false without one.
  static bool DrawRect(float x, float y, float width, float height, const uint32_t* colour);

 private:
  KCORE::Material* material_;
};

// Saves a font's drawing settings and puts them back on destruction.
class ScopedDebugFontSettings {
 public:
  ScopedDebugFontSettings(KCORE::DebugFont* font, float scaleX, float scaleY, uint32_t colour, int mode);
  ~ScopedDebugFontSettings();

 private:
  KCORE::DebugFont* font_;
  float scaleX_, scaleY_;
  uint32_t colour_;
  uint32_t flags_;
  uint32_t clip_[4];
};

}  // namespace KENGINE
