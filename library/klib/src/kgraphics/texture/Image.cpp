/*
 * Loads TGA pictures into a plain pixel buffer and converts that buffer between pixel formats. The
 * path and file loaders read all bytes and pass them to LoadTgaFromMemory, which clears the image
 * first and leaves it empty when it refuses the data. Convert expands each pixel to 32 bits and
 * packs it again in the wanted format. Pixels and palette are owned by the image and belong to
 * malloc and free, so a replacement buffer has to come from there too.
 */
#include "kgraphics/texture/Image.h"

#include "kcore/file/File.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace KCORE {

namespace {

constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxFileBytes = 512ull << 20;

// Reads from a byte range; every read is checked against its end.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool Take(void* out, size_t n) {
    // Compares with what is left instead of adding n to pos, so a huge n cannot overflow; pos
    // never passes size.
    if (n > size - pos) return false;
    std::memcpy(out, data + pos, n);
    pos += n;
    return true;
  }
  bool Skip(size_t n) {
    if (n > size - pos) return false;
    pos += n;
    return true;
  }
  size_t Left() const { return size - pos; }
};

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

// Leaves size and format as they were; Reset clears those too.
void Image::Free() {
  std::free(pixels);
  std::free(palette);
  pixels = nullptr;
  palette = nullptr;
}

void Image::Reset() {
  Free();
  width = height = pitch = bitsPerPixel = bytesPerPixel = reserved = 0;
  format = -1;
}

bool Image::LoadTga(const char* path) {
  File file;
  if (!file.Open(path, FileFlags::Read | FileFlags::MayFail)) return false;
  return LoadTga(file);
}

// Closes the caller's file on each path. If the size is out of range or the read falls short, the
// previous picture stays, since only LoadTgaFromMemory resets it.
bool Image::LoadTga(File& file) {
  uint64_t size = file.GetSize();
  if (size < 18 || size > kMaxFileBytes) {
    file.Close();
    return false;
  }
  std::vector<uint8_t> bytes(size);
  bool ok = file.Read(bytes.data(), size) == size;
  file.Close();
  return ok && LoadTgaFromMemory(bytes.data(), bytes.size());
}

bool Image::LoadTgaFromMemory(const void* data, size_t size) {
  Reset();
  if (!data || size < 18) return false;
  Reader in{static_cast<const uint8_t*>(data), size};
  uint8_t h[18];
  in.Take(h, 18);
  const uint8_t idLength = h[0], mapType = h[1], type = h[2];
  const uint32_t mapFirst = U16(h + 3), mapLength = U16(h + 5), mapEntryBits = h[7];
  const uint32_t w = U16(h + 12), ht = U16(h + 14), depth = h[16];
  const bool topFirst = (h[17] & 0x20) != 0;
  // Types 1 and 9 use a colour map, 2 and 10 hold colours; 9 and 10 are run-length packed.
  if (type != 1 && type != 2 && type != 9 && type != 10) return false;
  if (w == 0 || ht == 0 || w > kMaxSide || ht > kMaxSide) return false;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  if (!in.Skip(idLength)) return false;

  const bool mapped = type == 1 || type == 9;
  // A colour picture may carry a map as well. Its entries are still read, because the pixels begin
  // after them.
  if (mapped || mapType == 1) {
    if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32) return false;
    const uint32_t entryBytes = (mapEntryBits + 7) / 8;
    // Checked once for the whole map, so the reads in the loop cannot fail.
    if (size_t(mapLength) * entryBytes > in.Left()) return false;
    if (mapped) {
      // Zeroed, because the file may define only part of the 256 entries; the others stay black.
      palette = static_cast<uint8_t*>(std::calloc(768, 1));
      if (!palette) return false;
    }
    for (uint32_t i = 0; i < mapLength; ++i) {
      uint8_t entry[4] = {};
      in.Take(entry, entryBytes);
      uint32_t index = mapFirst + i;
      // Entries past the 256 the palette holds are read and dropped.
      if (!mapped || index >= 256) continue;
      uint8_t* out = palette + index * 3;
      // A 15-bit or 16-bit entry has five bits per colour, blue lowest; 31 becomes 248.
      if (entryBytes == 2) {
        uint16_t c = U16(entry);
        out[0] = uint8_t((c & 31) << 3);
        out[1] = uint8_t(((c >> 5) & 31) << 3);
        out[2] = uint8_t(((c >> 10) & 31) << 3);
      } else {
        std::memcpy(out, entry, 3);
      }
    }
  }

  format = depth == 16 || depth == 15 ? 3 : depth == 24 ? 5 : depth == 32 ? 18 : 2;
  bitsPerPixel = depth;
  bytesPerPixel = (depth + 7) / 8;
  width = w;
  height = ht;
  // Rows are packed without padding, here as in the file.
  pitch = bytesPerPixel * w;
  const size_t total = size_t(pitch) * ht;
  // A run-length packet of at most 128 pixels takes at least a header and one
  // pixel: a file too short for the image is refused before its pixels are
  // allocated, so a few bytes cannot ask for gigabytes.
  if (type != 1 && type != 2 &&
      uint64_t(in.Left()) / (1u + bytesPerPixel) * 128u + 128u < uint64_t(w) * ht) {
    // With 40 bytes left at 24 bits, at most 40 / 4 * 128 + 128 = 1408 pixels can follow, so a 64
    // x 64 picture is refused.
    Reset();
    return false;
  }
  pixels = static_cast<uint8_t*>(std::malloc(total));
  if (!pixels) {
    Reset();
    return false;
  }
  // The buffer holds the top row first. Files store the bottom row first unless the header says
  // otherwise, so stored row 0 of 4 then goes to row 3.
  auto rowAt = [&](uint32_t stored) { return pixels + size_t(topFirst ? stored : ht - 1 - stored) * pitch; };

  if (type == 1 || type == 2) {
    if (in.Left() < total) {
      Reset();
      return false;
    }
    for (uint32_t r = 0; r < ht; ++r) in.Take(rowAt(r), pitch);
    return true;
  }

  // Run-length packets; a packet running past the last pixel is cut there.
  const uint32_t bpp = bytesPerPixel;
  const uint64_t count = uint64_t(w) * ht;
  uint64_t done = 0;
  uint8_t pixel[4];
  while (done < count) {
    uint8_t header;
    if (!in.Take(&header, 1)) {
      Reset();
      return false;
    }
    // The low seven bits hold the length minus one: 0x83 repeats one pixel four times, 0x03 is
    // followed by four separate pixels.
    uint32_t n = (header & 0x7F) + 1u;
    bool repeat = (header & 0x80) != 0;
    if (repeat && !in.Take(pixel, bpp)) {
      Reset();
      return false;
    }
    for (uint32_t k = 0; k < n; ++k) {
      if (!repeat && !in.Take(pixel, bpp)) {
        Reset();
        return false;
      }
      // Goes on rather than stopping, so the surplus pixels of a literal packet must still be
      // present in the data.
      if (done >= count) continue;
      // Derived from the running count, so a packet may cross a row end: at width 10, pixel 23 is
      // row 2, column 3.
      uint32_t stored = uint32_t(done / w), x = uint32_t(done % w);
      std::memcpy(rowAt(stored) + size_t(x) * bpp, pixel, bpp);
      ++done;
    }
  }
  return true;
}

namespace {

// Repeating the top bits below makes the full value reach 255: 31 gives 248 | 7. The six-bit and
// four-bit versions do the same.
uint8_t Widen5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
uint8_t Widen6(uint32_t v) { return uint8_t((v << 2) | (v >> 4)); }
uint8_t Widen4(uint32_t v) { return uint8_t((v << 4) | v); }

}  // namespace

// Does nothing when the format already matches or there are no pixels. Fields and buffers change
// only after the new buffer is complete.
void Image::Convert(int32_t code) {
  if (code == format || !pixels) return;
  // Expand to 32-bit ARGB (bytes blue, green, red, alpha).
  std::vector<uint8_t> argb(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * pitch;
    uint8_t* o = argb.data() + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x, o += 4) {
      switch (format) {
        case 2: {
          uint8_t i = row[x];
          if (palette) {
            std::memcpy(o, palette + i * 3, 3);
          } else {
            o[0] = o[1] = o[2] = i;
          }
          o[3] = 255;
          break;
        }
        case 3:
        case 16: {
          uint16_t c = U16(row + x * 2);
          o[0] = Widen5(c & 31);
          o[1] = Widen5((c >> 5) & 31);
          o[2] = Widen5((c >> 10) & 31);
          // Format 3 ignores the top bit and reads as opaque; format 16 takes its alpha from it.
          o[3] = format == 3 ? 255 : ((c & 0x8000) ? 255 : 0);
          break;
        }
        case 4: {
          uint16_t c = U16(row + x * 2);
          o[0] = Widen5(c & 31);
          o[1] = Widen6((c >> 5) & 63);
          o[2] = Widen5((c >> 11) & 31);
          o[3] = 255;
          break;
        }
        case 17: {
          uint16_t c = U16(row + x * 2);
          o[0] = Widen4(c & 15);
          o[1] = Widen4((c >> 4) & 15);
          o[2] = Widen4((c >> 8) & 15);
          o[3] = Widen4((c >> 12) & 15);
          break;
        }
        case 5:
          std::memcpy(o, row + x * 3, 3);
          o[3] = 255;
          break;
        case 6:
          std::memcpy(o, row + x * 4, 3);
          o[3] = 255;
          break;
        case 19:
          o[0] = o[1] = o[2] = 0;
          o[3] = row[x];
          break;
        case 32:
          o[0] = o[1] = o[2] = 255;
          // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
          o[3] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          break;
        default:
          // 32-bit pixels; anything narrower of an unknown kind reads as zero.
          if (bytesPerPixel >= 4)
            std::memcpy(o, row + x * 4, 4);
          else
            std::memset(o, 0, 4);
          break;
      }
    }
  }
  uint32_t bits;
  switch (code) {
    case 3: case 4: case 16: case 17: bits = 16; break;
    case 5: bits = 24; break;
    case 19: case 2: bits = 8; break;
    case 32: bits = 1; break;
    case 18: bits = 32; break;
    // An unknown code is turned into 6, so the format stored at the end matches the bytes written.
    default: code = 6; bits = 32; break;
  }
  // Rounded up to whole bytes: ten 1-bit pixels take 2.
  uint32_t newPitch = (bits * width + 7) / 8;
  // Must start as zeros, because the 1-bit case only sets bits.
  auto* out = static_cast<uint8_t*>(std::calloc(size_t(newPitch) * height, 1));
  if (!out) return;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = argb.data() + size_t(y) * width * 4;
    uint8_t* row = out + size_t(y) * newPitch;
    for (uint32_t x = 0; x < width; ++x, in += 4) {
      uint32_t b = in[0], g = in[1], r = in[2], a = in[3];
      uint16_t c = 0;
      switch (code) {
        case 3: c = uint16_t(0x8000 | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
        // Low bits are cut off, not rounded: red 255, green 128, blue 0 gives 0xFC00.
        case 4: c = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
        case 16: c = uint16_t(((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
        case 17: c = uint16_t(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)); break;
        case 5: std::memcpy(row + x * 3, in, 3); break;
        case 19: row[x] = uint8_t(a); break;
        // The grey level is the green channel alone, not a weighted sum.
        case 2: row[x] = uint8_t(g); break;
        case 32: if (a >= 128) row[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
        case 18: std::memcpy(row + x * 4, in, 4); break;
        default: std::memcpy(row + x * 4, in, 3); row[x * 4 + 3] = 255; break;
      }
      if (bits == 16) {
        row[x * 2] = uint8_t(c);
        row[x * 2 + 1] = uint8_t(c >> 8);
      }
    }
  }
  std::free(pixels);
  pixels = out;
  // The pixels now hold grey levels, so the palette becomes a ramp mapping each index to itself.
  // If its allocation fails, a missing palette reads as the same greys.
  if (code == 2) {
    if (!palette) palette = static_cast<uint8_t*>(std::malloc(768));
    if (palette)
      for (int i = 0; i < 256; ++i) palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = uint8_t(i);
  } else {
    std::free(palette);
    palette = nullptr;
  }
  format = code;
  bitsPerPixel = bits;
  bytesPerPixel = (bits + 7) / 8;
  pitch = newPitch;
}

}  // namespace KCORE
