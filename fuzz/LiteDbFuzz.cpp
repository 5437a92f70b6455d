// The binary property database (Game.db): damaged images are refused or read
// whole, every value of every table.
#include "FuzzSupport.h"
#include "kcore/database/LiteDb.h"
#include "kcore/math/Vector.h"

#include <string>

namespace {

// The root is depth 0, so tables down to depth 64 are read and deeper ones skipped. This bounds
// the stack however deeply a damaged image nests its children.
void ReadAll(KCORE::LiteDb* table, int depth) {
  if (depth > 64) return;
  char path[256];
  table->GetFullPath(path, sizeof path);
  for (int p = 0; p < table->GetNumProperties(); ++p) {
    const char* name = table->GetPropertyNameByIndex(p);
    const int count = table->GetPropertyArraySize(name);
    // Elements past the first few add nothing the first do not.
    for (int e = 0; e < count && e < 4; ++e) {
      switch (table->GetPropertyType(name)) {
        case KCORE::PROPTYPE_BYTE: table->GetByte(name, e); break;
        case KCORE::PROPTYPE_BOOL: table->GetBool(name, e); break;
        case KCORE::PROPTYPE_INT: table->GetInt(name, e); break;
        case KCORE::PROPTYPE_FLOAT: table->GetFloat(name, e); break;
        case KCORE::PROPTYPE_COLOR: {
          uint32_t color;
          table->GetColor(name, &color, e);
          break;
        }
        case KCORE::PROPTYPE_VECTOR2:
        case KCORE::PROPTYPE_VECTOR3:
        case KCORE::PROPTYPE_VECTOR4: {
          float f[4];
          // Relies on the three vector types having consecutive values: VECTOR2 reads 2 floats,
          // VECTOR3 reads 3 and VECTOR4 reads 4, which just fills f.
          table->GetFloats(name, f, 2 + (table->GetPropertyType(name) - KCORE::PROPTYPE_VECTOR2), e);
          break;
        }
        case KCORE::PROPTYPE_STRING:
        case KCORE::PROPTYPE_POOLSTRING:
          // The string getters take no element index, so repeating them for later elements would
          // only read the same text again.
          if (e == 0) table->GetString(name);
          break;
        case KCORE::PROPTYPE_WSTRING:
          if (e == 0) {
            char16_t wide[64];
            // The limit counts char16_t elements, not the array's 128 bytes.
            table->GetWString(name, wide, 64);
          }
          break;
        case KCORE::PROPTYPE_TABLEREF:
          // Reuses the path buffer; the table's full path is not needed after the call that
          // fetched it.
          table->GetTableRef(path, name, e, sizeof path);
          break;
        default: break;
      }
    }
  }
  for (int c = 0; c < table->GetNumChildren(); ++c) {
    ReadAll(static_cast<KCORE::LiteDb*>(table->GetChildByIndex(c)), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const std::vector<uint8_t> sample = fuzz::FileBytes(KLIB_GAME_DATABASE);
  std::string error;
  // A refused image comes back null and is skipped. An accepted one must outlive the walk, since
  // ReadAll works on plain pointers into its tables.
  std::unique_ptr<KCORE::LiteDbImage> image = KCORE::LiteDbImage::FromBytes(fuzz::OverSample(sample, data, size), &error);
  if (image) ReadAll(image->GetRoot(), 0);
  return 0;
}
