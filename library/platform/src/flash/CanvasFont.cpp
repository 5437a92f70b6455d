// Fonts through FreeType: faces by file (each file opened once, kept for the
// library's life so ids stay valid), the font map from movie names to faces,
// glyph metrics cached per face, size and glyph.

#include "platform/flash/CanvasFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace PLATFORM::FLASH {

namespace {

// A face record: a file's face, drawn slanted when the map had no italic
// file for an italic request.
struct CanvasFontRecord {
  std::string file;
  // Borrowed from Impl::faces, which closes it; records that differ just in the two flags share
  // one face.
  FT_Face face = nullptr;
  bool fauxItalic = false;
  // Set when a bold request has no bold file: Advance then widens the glyph and RenderGlyph
  // thickens its outline, both by 4.5 percent of the size.
  bool fauxBold = false;
};

// tolower is undefined for negative values, which bytes from 0x80 up are where char is signed,
// hence the cast. Map keys and lookups both pass through here, so ASCII letters match in either
// case.
std::string CanvasFontLower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Text made of blanks gives an empty string, which LoadFontMap reads as a line to skip or a
// missing file name. Stripping '\r' lets a map with CR LF line ends load, as it is read in binary
// mode.
std::string CanvasFontTrim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// Bold is bit 0 and italic bit 1: 0 regular, 1 bold, 2 italic, 3 both. Complete addresses the
// styles by these numbers.
int CanvasFontStyleIndex(CanvasFontStyle style) { return (style.bold ? 1 : 0) | (style.italic ? 2 : 0); }

// Sizes in 26.6 fixed point, clamped to the documented range.
FT_F26Dot6 CanvasFontSize26(float size) {
  // Written as a negated comparison so that NaN also ends up as 1.0.
  if (!(size >= 1.0f)) size = 1.0f;
  if (size > 512.0f) size = 512.0f;
  // Rounds to the nearest 1/64 pixel: 12.3 * 64 = 787.2 becomes 787. Sizes that round alike share
  // cached advances.
  return FT_F26Dot6(std::lround(size * 64.0f));
}

}  // namespace

struct CanvasFontLibrary::Impl {
  // A FreeType face carries its current size, transform and loaded glyph, so two calls on one face
  // must not overlap. The public methods take this lock and Impl's methods expect it held; locking
  // again inside them would deadlock, as std::mutex is not recursive.
  mutable std::mutex mutex;
  FT_Library library = nullptr;
  std::vector<std::string> folders{"/usr/share/fonts/truetype/dejavu"};
  std::map<std::string, FT_Face> faces;  // by resolved path
  // Grows but never shrinks or reorders, which keeps an id pointing at the same record after the
  // font map is replaced.
  std::vector<CanvasFontRecord> records;  // id - 1
  // Lower-case name -> face ids by style index (0 when that style has no entry).
  std::map<std::string, std::array<CanvasFontId, 4>> map;
  // Same keys as `map`, with the spelling that was given when the name was mapped.
  std::map<std::string, std::string> displayNames;
  // Current char size of each face, to skip FT_Set_Char_Size.
  std::unordered_map<FT_Face, FT_F26Dot6> faceSizes;
  // (id, size26, glyph) -> advance; (id, character) -> glyph index.
  std::unordered_map<uint64_t, float> advances;
  // A character the face lacks is stored too, as glyph 0.
  std::unordered_map<uint64_t, uint32_t> glyphIndices;

  // Faces go before the library, since FT_Done_FreeType destroys the faces that are still open and
  // closing them afterwards would touch freed memory.
  ~Impl() {
    for (auto& [path, face] : faces) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Null for id 0, the "no font" value, and for ids not handed out. GlyphIndex and Advance index
  // `records` directly, so their callers check here first.
  const CanvasFontRecord* Record(CanvasFontId id) const {
    return id >= 1 && id <= records.size() ? &records[id - 1] : nullptr;
  }

  // The size belongs to the face and not to the record, so a regular font and its slanted twin
  // keep changing the same one. At 72 dpi a point is a pixel, and the width of 0 means "same as
  // the height".
  bool SetSize(FT_Face face, FT_F26Dot6 size26) {
    auto it = faceSizes.find(face);
    if (it != faceSizes.end() && it->second == size26) return true;
    if (FT_Set_Char_Size(face, 0, size26, 72, 72) != 0) return false;
    faceSizes[face] = size26;
    return true;
  }

  // Opens a font file (once); null with a reason.
  FT_Face Open(const std::string& file, const std::string& mapFolder, std::string* error) {
    std::vector<std::string> tried;
    std::filesystem::path given(file);
    if (given.is_absolute()) {
      tried.push_back(file);
    } else {
      // The map's own folder comes before the library's folders, so a file next to the map wins
      // over one of the same name elsewhere.
      if (!mapFolder.empty()) tried.push_back((std::filesystem::path(mapFolder) / given).string());
      for (const std::string& folder : folders) tried.push_back((std::filesystem::path(folder) / given).string());
    }
    // The first path that is a regular file decides: if it cannot be used the call fails, and
    // later folders are not tried.
    for (const std::string& path : tried) {
      std::error_code ec;
      // The error_code form does not throw, so a folder that cannot be examined counts as not
      // having the file.
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      auto found = faces.find(path);
      if (found != faces.end()) return found->second;
      FT_Face face = nullptr;
      if (FT_New_Face(library, path.c_str(), 0, &face) != 0 || !face) {
        if (error) *error = "font file " + path + " is not a font FreeType reads";
        return nullptr;
      }
      // Sizes are free and the fake styles work on outlines, so a face with bitmaps alone is
      // closed again before it gets into `faces`.
      if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        if (error) *error = "font file " + path + " has no outlines";
        return nullptr;
      }
      // GlyphIndex looks characters up by Unicode code point, so the Unicode table has to be the
      // active one.
      FT_Select_Charmap(face, FT_ENCODING_UNICODE);
      faces[path] = face;
      return face;
    }
    if (error) *error = "font file " + file + " not found";
    return nullptr;
  }

  // Returns the existing id when the face and both flags match, so mapping one file under several
  // names gives one id and one set of cached metrics.
  CanvasFontId RecordFor(FT_Face face, bool fauxItalic, bool fauxBold) {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].face == face && records[i].fauxItalic == fauxItalic && records[i].fauxBold == fauxBold)
        return CanvasFontId(i + 1);
    CanvasFontRecord record;
    for (auto& [path, f] : faces)
      if (f == face) record.file = path;
    record.face = face;
    record.fauxItalic = fauxItalic;
    record.fauxBold = fauxBold;
    records.push_back(record);
    return CanvasFontId(records.size());
  }

  // A name that is not mapped falls back to the entry called "default", and without that to 0.
  // Entries have been through Complete, so a name that is found has an id for each style.
  CanvasFontId Find(const std::string& name, CanvasFontStyle style) const {
    auto it = map.find(CanvasFontLower(name));
    if (it == map.end()) it = map.find("default");
    if (it == map.end()) return 0;
    return it->second[size_t(CanvasFontStyleIndex(style))];
  }

  // Fills the styles a name lacks: bold italic from bold, else italic, else
  // regular; italic from regular slanted; bold from regular emboldened.
  void Complete(std::array<CanvasFontId, 4>* ids) {
    auto& s = *ids;
    // The base is the first style present in index order, so a name mapped just as bold uses its
    // bold face for regular as well.
    CanvasFontId regular = s[0] ? s[0] : (s[1] ? s[1] : (s[2] ? s[2] : s[3]));
    if (!regular) return;
    // A copy, because RecordFor may grow `records` and move its elements while the base is still
    // needed.
    const CanvasFontRecord base = records[regular - 1];
    if (!s[0]) s[0] = regular;
    // With one regular file and no records before it, {1, 0, 0, 0} becomes {1, 2, 3, 4}: 2 is
    // emboldened, 3 slanted, and 4 takes its face from 2 and is both.
    if (!s[1]) s[1] = RecordFor(base.face, base.fauxItalic, true);
    if (!s[2]) s[2] = RecordFor(base.face, true, base.fauxBold);
    if (!s[3]) {
      const CanvasFontRecord& bold = records[s[1] - 1];
      s[3] = RecordFor(bold.face, true, bold.fauxBold);
    }
  }

  // Writes to the tables it is given and not to the live map, so callers can drop a failed
  // attempt. The face and record it made stay for reuse.
  bool Map(std::map<std::string, std::array<CanvasFontId, 4>>* into, std::map<std::string, std::string>* names,
           const std::string& name, CanvasFontStyle style, const std::string& file, const std::string& mapFolder,
           std::string* error) {
    FT_Face face = Open(file, mapFolder, error);
    if (!face) return false;
    std::string key = CanvasFontLower(name);
    auto& ids = (*into)[key];
    (*names)[key] = name;
    ids[size_t(CanvasFontStyleIndex(style))] = RecordFor(face, false, false);
    return true;
  }

  uint32_t GlyphIndex(CanvasFontId id, char32_t character) {
    // The id fills the upper 32 bits and the character the lower 32, so two pairs cannot share a
    // key.
    uint64_t key = (uint64_t(id) << 32) | uint64_t(character);
    auto it = glyphIndices.find(key);
    if (it != glyphIndices.end()) return it->second;
    uint32_t index = FT_Get_Char_Index(records[id - 1].face, FT_ULong(character));
    glyphIndices[key] = index;
    return index;
  }

  float Advance(CanvasFontId id, FT_F26Dot6 size26, uint32_t glyph) {
    // The size is at most 512 * 64 = 32768, so it takes bits 22 to 37 and stays clear of the id at
    // bit 44. Glyph numbers below 2^22 stay clear of the size.
    uint64_t key = (uint64_t(id) << 44) ^ (uint64_t(size26) << 22) ^ uint64_t(glyph);
    auto it = advances.find(key);
    if (it != advances.end()) return it->second;
    const CanvasFontRecord& record = records[id - 1];
    float advance = 0.0f;
    if (SetSize(record.face, size26) && FT_Load_Glyph(record.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      // The linear advance is 16.16 fixed point and free of hinting, so text width scales evenly
      // with the size.
      advance = float(record.face->glyph->linearHoriAdvance) / 65536.0f;
      // Makes room for the thicker strokes: 0.9 pixels at size 20.
      if (record.fauxBold) advance += float(size26) / 64.0f * 0.045f;
    }
    // A glyph that failed to load is remembered with advance 0, so it is not tried again.
    advances[key] = advance;
    return advance;
  }
};

// A failed start leaves the object usable but empty: LoadFontMap and MapFont refuse, no id exists,
// and lookups give 0.
CanvasFontLibrary::CanvasFontLibrary() : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library) != 0) impl_->library = nullptr;
}

CanvasFontLibrary::~CanvasFontLibrary() = default;

// Needs no lock, as the pointer is set in the constructor and not changed afterwards.
bool CanvasFontLibrary::IsReady() const { return impl_->library != nullptr; }

// Affects files opened from now on; fonts already mapped keep their faces.
void CanvasFontLibrary::SetFontFolders(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->folders = std::move(folders);
}

bool CanvasFontLibrary::LoadFontMap(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->library) {
    if (error) *error = "FreeType did not start";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "font map " + path + " cannot be read";
    return false;
  }
  std::string mapFolder = std::filesystem::path(path).parent_path().string();
  // Collected in local tables, so an error on some line leaves the current font map as it was.
  std::map<std::string, std::array<CanvasFontId, 4>> map;
  std::map<std::string, std::string> names;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string text = CanvasFontTrim(line);
    if (text.empty() || text[0] == '#') continue;
    // Adds path and line number to the reason and returns false, so an error can be reported and
    // returned in one statement.
    auto fail = [&](const std::string& why) {
      if (error) *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    // The first '=' splits the line, so a file name may itself contain one.
    size_t eq = text.find('=');
    if (eq == std::string::npos) return fail("expected \"<font name> [bold] [italic] = <file>\"");
    std::string file = CanvasFontTrim(text.substr(eq + 1));
    std::istringstream left(text.substr(0, eq));
    std::vector<std::string> words;
    for (std::string word; left >> word;) words.push_back(word);
    CanvasFontStyle style;
    // Style words are taken from the end until another word turns up, in either order. "Title Sans
    // Bold = t.ttf" gives the name "Title Sans" with bold set.
    while (!words.empty()) {
      std::string last = CanvasFontLower(words.back());
      if (last == "bold") style.bold = true;
      else if (last == "italic") style.italic = true;
      else break;
      words.pop_back();
    }
    if (words.empty()) return fail("the entry names no font");
    if (file.empty()) return fail("the entry names no file");
    // Joining with single spaces makes "Title   Sans" and "Title Sans" the same name.
    std::string name = words[0];
    for (size_t i = 1; i < words.size(); ++i) name += " " + words[i];
    std::string why;
    if (!impl_->Map(&map, &names, name, style, file, mapFolder, &why)) return fail(why);
  }
  // Runs after the last line, so a style with its own file gets that file wherever its line stands
  // in the map.
  for (auto& [key, ids] : map) impl_->Complete(&ids);
  // Replaces the former map as a whole; names missing from the new file are gone, while ids
  // already handed out go on working.
  impl_->map = std::move(map);
  impl_->displayNames = std::move(names);
  return true;
}

bool CanvasFontLibrary::MapFont(const std::string& name, CanvasFontStyle style, const std::string& file,
                                std::string* error) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->library) {
    if (error) *error = "FreeType did not start";
    return false;
  }
  // Styles filled in by an earlier completion give way to a real entry.
  std::map<std::string, std::array<CanvasFontId, 4>> one;
  // Scratch tables, so that a file that cannot be opened does not leave an empty entry for the
  // name in the live map.
  std::map<std::string, std::string> names;
  if (!impl_->Map(&one, &names, name, style, file, "", error)) return false;
  std::string key = CanvasFontLower(name);
  // A new name starts with four zeros, which Complete below fills from the style just mapped.
  auto& ids = impl_->map[key];
  ids[size_t(CanvasFontStyleIndex(style))] = one[key][size_t(CanvasFontStyleIndex(style))];
  impl_->displayNames[key] = name;
  impl_->Complete(&ids);
  return true;
}

std::vector<std::string> CanvasFontLibrary::GetMappedNames() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto& [key, name] : impl_->displayNames) names.push_back(name);
  // The map is ordered by lower-case key, so the given spellings are sorted once more, by byte
  // value: capitals come before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

CanvasFontId CanvasFontLibrary::FindFont(const std::string& name, CanvasFontStyle style) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->Find(name, style);
}

std::string CanvasFontLibrary::GetFontFile(CanvasFontId font) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const CanvasFontRecord* record = impl_->Record(font);
  return record ? record->file : std::string();
}

// Scales the face's design units to pixels, leaving the face's current size alone. With 1000 units
// per em, ascender 800, descender -200 and height 1200, size 20 gives ascent 16, descent 4 and
// line gap 24 - 16 - 4 = 4. An unknown id gives default metrics.
CanvasLineMetrics CanvasFontLibrary::GetLineMetrics(CanvasFontId font, float size) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  CanvasLineMetrics metrics;
  const CanvasFontRecord* record = impl_->Record(font);
  if (!record) return metrics;
  FT_Face face = record->face;
  // Uses the clamped and rounded size, so lines agree with the glyphs set at that size.
  const float em = float(CanvasFontSize26(size)) / 64.0f;
  const float units = float(face->units_per_EM);
  metrics.ascent = float(face->ascender) * em / units;
  metrics.descent = -float(face->descender) * em / units;
  // Some faces state a height below ascent plus descent; the gap is then 0 and not negative.
  metrics.lineGap = std::max(0.0f, float(face->height) * em / units - metrics.ascent - metrics.descent);
  return metrics;
}

CanvasGlyphMetrics CanvasFontLibrary::GetGlyph(CanvasFontId font, float size, char32_t character) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  CanvasGlyphMetrics metrics;
  if (!impl_->Record(font)) return metrics;
  metrics.glyphIndex = impl_->GlyphIndex(font, character);
  metrics.advance = impl_->Advance(font, CanvasFontSize26(size), metrics.glyphIndex);
  return metrics;
}

// Takes glyph indices as returned by GetGlyph, not characters. The result is in pixels, negative
// when the pair moves closer, and 0 for an unknown font, a face without kerning or a failed call.
float CanvasFontLibrary::GetKerning(CanvasFontId font, float size, uint32_t leftGlyph, uint32_t rightGlyph) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const CanvasFontRecord* record = impl_->Record(font);
  if (!record || !FT_HAS_KERNING(record->face)) return 0.0f;
  if (!impl_->SetSize(record->face, CanvasFontSize26(size))) return 0.0f;
  FT_Vector delta{0, 0};
  // Unfitted values are not rounded to whole pixels, in line with the unhinted advances; they come
  // in 1/64 pixel.
  if (FT_Get_Kerning(record->face, leftGlyph, rightGlyph, FT_KERNING_UNFITTED, &delta) != 0) return 0.0f;
  return float(delta.x) / 64.0f;
}

// `out` is written after the last step that can fail, so on false it keeps its contents. A glyph
// without ink, such as a space, succeeds with an empty bitmap.
bool CanvasFontLibrary::RenderGlyph(CanvasFontId font, float size, uint32_t glyphIndex, CanvasGlyphBitmap* out) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const CanvasFontRecord* record = impl_->Record(font);
  if (!record || !out) return false;
  FT_Face face = record->face;
  if (glyphIndex >= uint32_t(face->num_glyphs)) return false;
  if (!impl_->SetSize(face, CanvasFontSize26(size))) return false;
  // 16.16 fixed point: 0x10000 is 1 and 0x3AE1 is 15073 / 65536, about 0.23.
  FT_Matrix shear{0x10000, 0x3AE1, 0, 0x10000};  // x += 0.23 y: a slant like an oblique cut
  FT_Set_Transform(face, record->fauxItalic ? &shear : nullptr, nullptr);
  FT_Error failed = FT_Load_Glyph(face, glyphIndex, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP);
  // Reset before the error check, because upright records share this face and would otherwise load
  // slanted glyphs.
  FT_Set_Transform(face, nullptr, nullptr);
  if (failed) return false;
  FT_GlyphSlot slot = face->glyph;
  if (record->fauxBold && slot->format == FT_GLYPH_FORMAT_OUTLINE)
    FT_Outline_Embolden(&slot->outline, FT_Pos(float(CanvasFontSize26(size)) * 0.045f));
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  out->width = bitmap.width;
  out->height = bitmap.rows;
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  out->coverage.assign(size_t(bitmap.width) * bitmap.rows, 0);
  for (uint32_t y = 0; y < bitmap.rows; ++y) {
    // Rows are found by pitch, which may exceed the width through padding, and are packed tightly
    // in the output.
    const unsigned char* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
      std::copy(row, row + bitmap.width, out->coverage.begin() + ptrdiff_t(y) * bitmap.width);
  }
  return true;
}

}  // namespace PLATFORM::FLASH
