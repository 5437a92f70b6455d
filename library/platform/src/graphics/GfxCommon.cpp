/*
 * Holds the parts of the graphics layer that need no graphics API: size arithmetic for pixel
 * formats, the shader source format, pixel conversion and PNG files. ParseShaderSource reads the
 * header lines of a shader into a GfxShaderSource, and BuildGlsl turns that into complete GLSL
 * whose macros map names to constant registers. Pixel conversion goes through 32-bit BGRA:
 * DecodeToBgra unpacks a format, EncodeFromBgra packs one, and ConvertPixels joins the two or
 * copies rows when the formats agree. The row and level helpers are the common measure for buffer
 * sizes, so a format added here must have the same layout in each of these steps.
 */
#include "platform/graphics/Gfx.h"
#include "platform/file/File.h"
#include "platform/graphics/GfxPixels.h"
#include "platform/graphics/GfxShaderSource.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace PLATFORM {

bool GfxIsCompressed(uint32_t format) {
  return format == GFMT_DXT1 || format == GFMT_DXT2 || format == GFMT_DXT3 || format == GFMT_DXT4 ||
         format == GFMT_DXT5;
}

// Gives bytes per pixel for plain formats but bytes per 4x4 block for the DXT ones, so callers
// multiply by pixels or by blocks accordingly. An unknown format gives 0, which ConvertPixels
// takes as a refusal.
uint32_t GfxFormatBytes(uint32_t format) {
  switch (format) {
    case GFMT_DXT1:
      return 8;
    case GFMT_DXT2:
    case GFMT_DXT3:
    case GFMT_DXT4:
    case GFMT_DXT5:
      return 16;
    case GFMT_A8:
    case GFMT_L8:
    case GFMT_R3G3B2:
      return 1;
    case GFMT_R5G6B5:
    case GFMT_X1R5G5B5:
    case GFMT_A1R5G5B5:
    case GFMT_A4R4G4B4:
    case GFMT_A8L8:
    case GFMT_L16:
    case GFMT_V8U8:
    case GFMT_L6V5U5:
    case GFMT_D16:
      return 2;
    case GFMT_R8G8B8:
      return 3;
    case GFMT_A8R8G8B8:
    case GFMT_X8R8G8B8:
    case GFMT_A2B10G10R10:
    case GFMT_G16R16:
    case GFMT_G16R16F:
    case GFMT_R32F:
    case GFMT_D24S8:
    case GFMT_X8L8V8U8:
    case GFMT_Q8W8V8U8:
      return 4;
    case GFMT_A16B16G16R16:
    case GFMT_A16B16G16R16F:
    case GFMT_G32R32F:
      return 8;
    case GFMT_A32B32G32R32F:
      return 16;
    default:
      return 0;
  }
}

// Bytes in one tightly packed row, where a row of a compressed format is a row of blocks. A DXT1
// image 10 pixels wide needs (10 + 3) / 4 = 3 blocks of 8 bytes, so 24; at 4 bytes a pixel the
// same width needs 40. A width of 0 counts as 1, as a mip level never gets smaller than one pixel.
uint32_t GfxRowPitch(uint32_t format, uint32_t width) {
  if (width == 0) width = 1;
  if (GfxIsCompressed(format)) return ((width + 3) / 4) * GfxFormatBytes(format);
  return width * GfxFormatBytes(format);
}

// The number of rows that go with GfxRowPitch: a DXT image 10 pixels high has 3 block rows, a
// plain one has 10. Pitch times this count is the size of a packed level.
uint32_t GfxRowCount(uint32_t format, uint32_t height) {
  if (height == 0) height = 1;
  return GfxIsCompressed(format) ? (height + 3) / 4 : height;
}

// Counts halvings of the largest side down to 1, plus the top level. For 256 x 64 x 1 that is 8
// halvings and so 9 levels; the shorter sides simply stay at 1.
uint32_t GfxFullLevelCount(uint32_t width, uint32_t height, uint32_t depth) {
  uint32_t largest = width > height ? width : height;
  if (depth > largest) largest = depth;
  uint32_t levels = 1;
  for (; largest > 1; largest >>= 1) ++levels;
  return levels;
}

// Returns string literals, so the result needs no freeing; a state without an entry gives "?" and
// not null.
const char* GfxRenderStateName(uint32_t state) {
  switch (state) {
    case GRS_ZENABLE: return "ZENABLE";
    case GRS_ZWRITEENABLE: return "ZWRITEENABLE";
    case GRS_ALPHATESTENABLE: return "ALPHATESTENABLE";
    case GRS_SRCBLEND: return "SRCBLEND";
    case GRS_DESTBLEND: return "DESTBLEND";
    case GRS_CULLMODE: return "CULLMODE";
    case GRS_ZFUNC: return "ZFUNC";
    case GRS_ALPHAREF: return "ALPHAREF";
    case GRS_ALPHAFUNC: return "ALPHAFUNC";
    case GRS_ALPHABLENDENABLE: return "ALPHABLENDENABLE";
    case GRS_STENCILENABLE: return "STENCILENABLE";
    case GRS_STENCILFAIL: return "STENCILFAIL";
    case GRS_STENCILZFAIL: return "STENCILZFAIL";
    case GRS_STENCILPASS: return "STENCILPASS";
    case GRS_STENCILFUNC: return "STENCILFUNC";
    case GRS_STENCILREF: return "STENCILREF";
    case GRS_STENCILMASK: return "STENCILMASK";
    case GRS_STENCILWRITEMASK: return "STENCILWRITEMASK";
    case GRS_COLORWRITEENABLE: return "COLORWRITEENABLE";
    case GRS_BLENDOP: return "BLENDOP";
    case GRS_SLOPESCALEDEPTHBIAS: return "SLOPESCALEDEPTHBIAS";
    case GRS_COLORWRITEENABLE1: return "COLORWRITEENABLE1";
    case GRS_COLORWRITEENABLE2: return "COLORWRITEENABLE2";
    case GRS_COLORWRITEENABLE3: return "COLORWRITEENABLE3";
    case GRS_DEPTHBIAS: return "DEPTHBIAS";
    case GRS_SEPARATEALPHABLENDENABLE: return "SEPARATEALPHABLENDENABLE";
    case GRS_SRCBLENDALPHA: return "SRCBLENDALPHA";
    case GRS_DESTBLENDALPHA: return "DESTBLENDALPHA";
    case GRS_BLENDOPALPHA: return "BLENDOPALPHA";
    default: return "?";
  }
}

const char* GfxSamplerStateName(uint32_t state) {
  switch (state) {
    case GSAMP_ADDRESSU: return "ADDRESSU";
    case GSAMP_ADDRESSV: return "ADDRESSV";
    case GSAMP_ADDRESSW: return "ADDRESSW";
    case GSAMP_MAGFILTER: return "MAGFILTER";
    case GSAMP_MINFILTER: return "MINFILTER";
    case GSAMP_MIPFILTER: return "MIPFILTER";
    case GSAMP_MAXANISOTROPY: return "MAXANISOTROPY";
    default: return "?";
  }
}

// Fixes the vertex attribute slot for each usage, or -1 when there is none. The numbers must agree
// with the LOC_ macros that BuildGlsl writes: texture coordinate 0 is at 7 and 8 is at 15, which
// fills the 16 slots that GL guarantees.
int GfxAttributeLocation(uint8_t usage, uint8_t usageIndex) {
  switch (usage) {
    case GUSAGE_POSITION: return usageIndex == 0 ? 0 : -1;
    case GUSAGE_NORMAL: return usageIndex == 0 ? 1 : -1;
    case GUSAGE_TANGENT: return usageIndex == 0 ? 2 : -1;
    case GUSAGE_BINORMAL: return usageIndex == 0 ? 3 : -1;
    case GUSAGE_COLOR: return usageIndex < 3 ? 4 + usageIndex : -1;
    case GUSAGE_TEXCOORD: return usageIndex < 9 ? 7 + usageIndex : -1;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------
// Shader source.

namespace {

// Nine digits are the limit because 999999999 still fits 32 bits, so the sum cannot overflow. The
// output is written only on success, and signs, spaces and hex are refused.
bool ParseUnsigned(const std::string& word, uint32_t* value) {
  if (word.empty() || word.size() > 9) return false;
  uint32_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  *value = v;
  return true;
}

// Names end up as GLSL macro names, so only letters, digits and underscores pass, with no digit in
// front. The limit of 64 characters also keeps the lines that BuildGlsl formats well within its
// 256-byte buffer.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Reads leading lines that start with "//!" as the header and takes the rest as the GLSL body. The
// first header line with words must name the stage, and later ones declare samplers or constants.
// On failure the reason goes to error if that is given, and source may already hold part of the
// result, so it must not be used.
bool ParseShaderSource(const void* bytes, size_t size, GfxShaderSource* source, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!bytes || size == 0) return fail("empty shader");
  if (size > (4u << 20)) return fail("shader larger than 4 MB");
  const char* text = static_cast<const char*>(bytes);
  // The finished text is later handed to GL as a zero-terminated string, so a zero byte would
  // silently cut the shader short.
  if (std::memchr(text, 0, size)) return fail("shader holds a zero byte");
  *source = GfxShaderSource();
  size_t pos = 0;
  bool stageSeen = false;
  while (pos < size) {
    size_t end = pos;
    while (end < size && text[end] != '\n') ++end;
    std::string line(text + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line without the marker ends the header. pos has not moved past it yet, so this
    // line becomes the start of the body.
    if (line.rfind("//!", 0) != 0) break;
    std::istringstream words(line.substr(3));
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Steps over the newline; a last line without one leaves pos at size, which ends the loop and
    // later fails as a missing body.
    pos = end < size ? end + 1 : end;
    if (w.empty()) continue;
    if (!stageSeen) {
      if (w[0] != "vertex" && w[0] != "pixel") return fail("first header line names no stage");
      source->pixel = w[0] == "pixel";
      stageSeen = true;
      continue;
    }
    GfxShaderConstant c;
    if (w[0] == "sampler") {
      // A sampler line has exactly three words, such as "//! sampler name 3", with a register from
      // 0 to 15.
      if (w.size() != 3 || !ValidName(w[1]) || !ParseUnsigned(w[2], &c.registerIndex) || c.registerIndex >= 16)
        return fail("bad sampler line: " + line);
      c.name = w[1];
      c.registerSet = GRS_SET_SAMPLER;
      c.registerCount = 1;
      c.bytes = 4;
    } else if (w[0] == "const" || w[0] == "bool" || w[0] == "int") {
      // The parses run before the range tests in the same condition, so both numbers are set when
      // compared. The range must lie within 256 registers: index 252 with count 4 just fits, index
      // 253 with count 4 is refused. Neither number exceeds nine digits, so the sum cannot wrap.
      if (w.size() < 4 || !ValidName(w[1]) || !ParseUnsigned(w[2], &c.registerIndex) ||
          !ParseUnsigned(w[3], &c.registerCount) || c.registerCount == 0 || c.registerIndex > 255 ||
          c.registerIndex + c.registerCount > 256)
        return fail("bad constant line: " + line);
      c.name = w[1];
      c.registerSet = w[0] == "const" ? GRS_SET_FLOAT4 : w[0] == "bool" ? GRS_SET_BOOL : GRS_SET_INT4;
      // A bool register takes 4 bytes and the others four components of 4 bytes, so three float
      // registers make 48.
      c.bytes = c.registerSet == GRS_SET_BOOL ? 4 * c.registerCount : 16 * c.registerCount;
      if (w.size() > 4) {
        // A default is "=" and exactly four numbers after the four leading words, hence nine
        // words. Only these four values are stored, whatever the register count.
        if (w[4] != "=" || w.size() != 9) return fail("bad default: " + line);
        for (int i = 0; i < 4; ++i) {
          char* stop = nullptr;
          c.defaultValue[i] = std::strtof(w[5 + i].c_str(), &stop);
          // strtof stops at the first character it cannot use, so a word such as "1.0x" leaves
          // stop on the x and is refused.
          if (!stop || *stop) return fail("bad default: " + line);
        }
        c.hasDefault = true;
      }
    } else {
      return fail("unknown header directive: " + w[0]);
    }
    // Each name becomes a macro in BuildGlsl or a uniform looked up by name, so a second use would
    // be ambiguous.
    for (const GfxShaderConstant& other : source->constants)
      if (other.name == c.name) return fail("constant declared twice: " + c.name);
    source->constants.push_back(c);
  }
  if (!stageSeen) return fail("no shader header");
  source->body.assign(text + pos, size - pos);
  if (source->body.find_first_not_of(" \t\r\n") == std::string::npos) return fail("shader has no body");
  return true;
}

// Puts the generated prologue ahead of the body. A constant with index 4 and count 4 in a vertex
// shader becomes name(i) for vc[4 + (i)] and name_MATRIX for a mat4 of vc[4] to vc[7]. The version
// line has to come first, as GLSL allows only comments and blanks before it.
std::string BuildGlsl(const GfxShaderSource& source) {
  std::string out = "#version 330 core\n";
  const char* file = source.pixel ? "pc" : "vc";
  out += source.pixel ? "layout(std140) uniform PixelConstants { vec4 pc[256]; };\n"
                      : "layout(std140) uniform VertexConstants { vec4 vc[256]; };\n";
  for (const GfxShaderConstant& c : source.constants) {
    // Samplers get no macro: the body declares the uniform itself, and the device finds it by this
    // name after linking.
    if (c.registerSet == GRS_SET_SAMPLER) continue;
    char line[256];
    // A single register reads as a plain name, while a range needs an index argument, so changing
    // a count from 1 to 2 changes how the body must write it.
    if (c.registerCount == 1) {
      std::snprintf(line, sizeof line, "#define %s %s[%u]\n", c.name.c_str(), file, c.registerIndex);
    } else {
      std::snprintf(line, sizeof line, "#define %s(i) %s[%u + (i)]\n", c.name.c_str(), file, c.registerIndex);
    }
    out += line;
    if (c.registerCount >= 4) {
      unsigned r = c.registerIndex;
      std::snprintf(line, sizeof line, "#define %s_MATRIX mat4(%s[%u], %s[%u], %s[%u], %s[%u])\n", c.name.c_str(),
                    file, r, file, r + 1, file, r + 2, file, r + 3);
      out += line;
    }
  }
  if (source.pixel) {
    // Core GL has no alpha test, so a pixel shader calls AlphaTest itself. kAlphaTest holds the
    // enable flag, the reference and the compare code; codes 1 to 7 match the order of
    // CompareFunction's table, and any other code lets the pixel pass.
    out +=
        "uniform vec4 kAlphaTest;\n"
        "void AlphaTest(float a) {\n"
        "  if (kAlphaTest.x > 0.5) {\n"
        "    float r = kAlphaTest.y; int f = int(kAlphaTest.z + 0.5); bool pass = true;\n"
        "    if (f == 1) pass = false; else if (f == 2) pass = a < r; else if (f == 3) pass = a == r;\n"
        "    else if (f == 4) pass = a <= r; else if (f == 5) pass = a > r; else if (f == 6) pass = a != r;\n"
        "    else if (f == 7) pass = a >= r;\n"
        "    if (!pass) discard;\n"
        "  }\n"
        "}\n";
  } else {
    // The shift is multiplied by w so that it is still the same screen distance after the divide
    // by w. A vertex shader has to pass its position through OutputPosition to get it.
    out +=
        "#define LOC_POSITION 0\n#define LOC_NORMAL 1\n#define LOC_TANGENT 2\n#define LOC_BINORMAL 3\n"
        "#define LOC_COLOR0 4\n#define LOC_COLOR1 5\n#define LOC_COLOR2 6\n"
        "#define LOC_TEXCOORD0 7\n#define LOC_TEXCOORD1 8\n#define LOC_TEXCOORD2 9\n#define LOC_TEXCOORD3 10\n"
        "#define LOC_TEXCOORD4 11\n#define LOC_TEXCOORD5 12\n#define LOC_TEXCOORD6 13\n#define LOC_TEXCOORD7 14\n"
        "#define LOC_TEXCOORD8 15\n"
        "uniform vec2 kHalfPixel;\n"
        "vec4 OutputPosition(vec4 p) { return vec4(p.xy + kHalfPixel * p.w, p.zw); }\n";
  }
  // Restarts line numbering, so compile messages count from the first line of the body and not
  // from the generated text.
  out += "#line 1\n";
  out += source.body;
  return out;
}

// ---------------------------------------------------------------------------
// Pixels.

namespace {

// The Expand functions copy the top bits into the empty low ones, so the full range is reached: 31
// gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. A plain shift would leave white at 248.
uint8_t Expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }
uint8_t Expand4(uint32_t v) { return uint8_t((v << 4) | v); }

// Unpacks into BGRA order, so the low five bits, blue, go first: 0xF800 becomes 0, 0, 255, 255.
void Colour565(uint16_t c, uint8_t out[4]) {
  out[0] = Expand5(c & 31);
  out[1] = Expand6((c >> 5) & 63);
  out[2] = Expand5((c >> 11) & 31);
  out[3] = 255;
}

// Decodes one 4x4 colour block into 16 BGRA pixels.
void DecodeColourBlock(const uint8_t* block, bool dxt1, uint8_t pixels[16][4]) {
  uint16_t c0 = uint16_t(block[0] | (block[1] << 8));
  uint16_t c1 = uint16_t(block[2] | (block[3] << 8));
  uint8_t palette[4][4];
  Colour565(c0, palette[0]);
  Colour565(c1, palette[1]);
  // The order of the two end colours selects the mode in DXT1: a larger first one means two blends
  // between them, otherwise there is one midpoint and a transparent black. The colour half of the
  // other DXT formats uses the four-colour mode whatever the order.
  if (!dxt1 || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      // Blends at one third and two thirds: ends of 255 and 0 give 170 and 85.
      palette[2][k] = uint8_t((2 * palette[0][k] + palette[1][k]) / 3);
      palette[3][k] = uint8_t((palette[0][k] + 2 * palette[1][k]) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) {
      palette[2][k] = uint8_t((palette[0][k] + palette[1][k]) / 2);
      palette[3][k] = 0;
    }
    palette[2][3] = 255;
    palette[3][3] = 0;
  }
  uint32_t bits = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
                  (uint32_t(block[7]) << 24);
  // Each pixel takes two bits, lowest first, row by row: pixel 5 uses bits 10 and 11.
  for (int i = 0; i < 16; ++i) std::memcpy(pixels[i], palette[(bits >> (2 * i)) & 3], 4);
}

}  // namespace

// Writes width * height * 4 bytes of tightly packed BGRA, which the caller must provide; pitch
// applies to the source only and counts bytes per block row for DXT formats. A format with no case
// returns false.
bool DecodeToBgra(const void* source, uint32_t format, uint32_t pitch, uint32_t width, uint32_t height,
                  uint8_t* out) {
  const uint8_t* src = static_cast<const uint8_t*>(source);
  if (GfxIsCompressed(format)) {
    uint32_t blockBytes = GfxFormatBytes(format);
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
      for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
        const uint8_t* block = src + by * pitch + bx * blockBytes;
        uint8_t pixels[16][4];
        if (format == GFMT_DXT1) {
          DecodeColourBlock(block, true, pixels);
        } else {
          DecodeColourBlock(block + 8, false, pixels);
          // These formats store four bits of alpha per pixel in the first eight bytes: pixel 5 is
          // the high half of byte 2, and a value of 8 expands to 0x88.
          if (format == GFMT_DXT2 || format == GFMT_DXT3) {
            for (int i = 0; i < 16; ++i) pixels[i][3] = Expand4((block[i / 2] >> ((i & 1) * 4)) & 15);
          } else {
            // The other formats store two end alphas and a 3-bit index per pixel. With the first
            // larger, six blends lie between them, so 255 and 0 give 6 * 255 / 7 = 218 for the
            // first; otherwise there are four blends plus plain 0 and 255.
            uint8_t a[8] = {block[0], block[1]};
            if (a[0] > a[1]) {
              for (int k = 1; k < 7; ++k) a[k + 1] = uint8_t(((7 - k) * a[0] + k * a[1]) / 7);
            } else {
              for (int k = 1; k < 5; ++k) a[k + 1] = uint8_t(((5 - k) * a[0] + k * a[1]) / 5);
              a[6] = 0;
              a[7] = 255;
            }
            uint64_t bits = 0;
            // Six bytes make 48 bits, three for each of the 16 pixels, which is why a 64-bit value
            // is used.
            for (int k = 0; k < 6; ++k) bits |= uint64_t(block[2 + k]) << (8 * k);
            for (int i = 0; i < 16; ++i) pixels[i][3] = a[(bits >> (3 * i)) & 7];
          }
        }
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x) {
            uint32_t px = bx * 4 + x, py = by * 4 + y;
            // Blocks at the right and bottom edges may reach past the image. At a width of 5 the
            // second block supplies only column 4, and the rest is dropped.
            if (px < width && py < height) std::memcpy(out + (py * width + px) * 4, pixels[y * 4 + x], 4);
          }
      }
    }
    return true;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + size_t(y) * pitch;
    uint8_t* o = out + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x, o += 4) {
      switch (format) {
        case GFMT_A8R8G8B8:
          std::memcpy(o, row + x * 4, 4);
          break;
        case GFMT_X8R8G8B8:
          std::memcpy(o, row + x * 4, 3);
          o[3] = 255;
          break;
        case GFMT_R8G8B8:
          std::memcpy(o, row + x * 3, 3);
          o[3] = 255;
          break;
        case GFMT_R5G6B5: {
          uint16_t c = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
          Colour565(c, o);
          break;
        }
        case GFMT_X1R5G5B5:
        case GFMT_A1R5G5B5: {
          uint16_t c = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
          o[0] = Expand5(c & 31);
          o[1] = Expand5((c >> 5) & 31);
          o[2] = Expand5((c >> 10) & 31);
          o[3] = format == GFMT_X1R5G5B5 ? 255 : ((c & 0x8000) ? 255 : 0);
          break;
        }
        case GFMT_A4R4G4B4: {
          uint16_t c = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
          o[0] = Expand4(c & 15);
          o[1] = Expand4((c >> 4) & 15);
          o[2] = Expand4((c >> 8) & 15);
          o[3] = Expand4((c >> 12) & 15);
          break;
        }
        case GFMT_A8:
          o[0] = o[1] = o[2] = 0;
          o[3] = row[x];
          break;
        case GFMT_L8:
          o[0] = o[1] = o[2] = row[x];
          o[3] = 255;
          break;
        case GFMT_A8L8:
          o[0] = o[1] = o[2] = row[x * 2];
          o[3] = row[x * 2 + 1];
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

// Packs tightly laid BGRA rows into the target format by dropping low bits, without dithering. It
// covers fewer formats than DecodeToBgra, with no A8L8 and nothing compressed, and returns false
// for the rest. Bytes between the row's end and pitch are left alone.
bool EncodeFromBgra(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t format, uint32_t pitch,
                    void* destination) {
  uint8_t* dst = static_cast<uint8_t*>(destination);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = bgra + size_t(y) * width * 4;
    uint8_t* row = dst + size_t(y) * pitch;
    for (uint32_t x = 0; x < width; ++x, in += 4) {
      uint32_t b = in[0], g = in[1], r = in[2], a = in[3];
      switch (format) {
        case GFMT_A8R8G8B8:
        case GFMT_X8R8G8B8:
          std::memcpy(row + x * 4, in, 4);
          if (format == GFMT_X8R8G8B8) row[x * 4 + 3] = 255;
          break;
        case GFMT_R8G8B8:
          std::memcpy(row + x * 3, in, 3);
          break;
        case GFMT_R5G6B5: {
          uint16_t c = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
          row[x * 2] = uint8_t(c);
          row[x * 2 + 1] = uint8_t(c >> 8);
          break;
        }
        case GFMT_X1R5G5B5:
        case GFMT_A1R5G5B5: {
          // One bit of alpha is set from 128 upwards: 127 becomes transparent, 128 opaque. The X
          // format sets the bit regardless.
          uint16_t c = uint16_t(((a >= 128 || format == GFMT_X1R5G5B5) ? 0x8000 : 0) | ((r >> 3) << 10) |
                                ((g >> 3) << 5) | (b >> 3));
          row[x * 2] = uint8_t(c);
          row[x * 2 + 1] = uint8_t(c >> 8);
          break;
        }
        case GFMT_A4R4G4B4: {
          uint16_t c = uint16_t(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
          row[x * 2] = uint8_t(c);
          row[x * 2 + 1] = uint8_t(c >> 8);
          break;
        }
        case GFMT_A8:
          row[x] = uint8_t(a);
          break;
        case GFMT_L8:
          // The weights add up to 256, so the shift by 8 keeps white at 255 and a grey at its own
          // value.
          row[x] = uint8_t((r * 77 + g * 150 + b * 29) >> 8);
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

// Equal formats are copied row by row, compressed ones included, with only the packed row length
// moved so that either side may have padding. Different formats go through a temporary BGRA image.
bool ConvertPixels(const void* source, uint32_t sourceFormat, uint32_t sourcePitch, void* destination,
                   uint32_t destinationFormat, uint32_t destinationPitch, uint32_t width, uint32_t height) {
  if (sourceFormat == destinationFormat) {
    uint32_t rowBytes = GfxRowPitch(sourceFormat, width);
    uint32_t rows = GfxRowCount(sourceFormat, height);
    if (rowBytes == 0) return false;
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(static_cast<uint8_t*>(destination) + size_t(y) * destinationPitch,
                  static_cast<const uint8_t*>(source) + size_t(y) * sourcePitch, rowBytes);
    return true;
  }
  // There is no block encoder, so a compressed target can only be reached by the copy above.
  if (GfxIsCompressed(destinationFormat)) return false;
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  if (!DecodeToBgra(source, sourceFormat, sourcePitch, width, height, bgra.data())) return false;
  return EncodeFromBgra(bgra.data(), width, height, destinationFormat, destinationPitch, destination);
}

// Takes tightly packed BGRA rows. False covers null arguments, an empty image, a failed encoding
// and a failed file write alike.
bool WritePng(const char* path, const uint8_t* bgra, uint32_t width, uint32_t height) {
  if (!path || !bgra || width == 0 || height == 0) return false;
  // Encoded in memory first, so the file is replaced whole: a failed or
  // interrupted write leaves the old file, never part of a new one.
  png_image image;
  // libpng's simplified interface wants the struct zeroed and the version set before any call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;
  // Fast compression, encoded once into a buffer of the largest size the
  // image can take: frames are written by tests and screenshots, where the
  // encoding's time counts and a few per cent of file size does not.
  image.flags = PNG_IMAGE_FLAG_FAST;
  // The call below replaces this upper bound with the number of bytes really produced, and only
  // those go to the file.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> bytes(size);
  const bool encoded = png_image_write_to_memory(&image, bytes.data(), &size, 0, bgra, 0, nullptr) != 0;
  png_image_free(&image);
  return encoded && ReplaceFileContents(path, bytes.data(), size, nullptr);
}

// On success fills bgra with packed rows. Unlike bgra and path, width and height are not tested
// for null, so the caller must pass both.
bool ReadPng(const char* path, std::vector<uint8_t>* bgra, uint32_t* width, uint32_t* height) {
  if (!path || !bgra) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Refuse sizes whose pixels would not fit comfortably in memory.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return false;
  }
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it; libpng
  // then converts whatever the file holds to BGRA.
  image.format = PNG_FORMAT_BGRA;
  bgra->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, bgra->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = image.width;
  *height = image.height;
  return true;
}

}  // namespace PLATFORM
