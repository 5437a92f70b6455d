/*
 * Wraps zlib's streaming deflate and inflate as one-call, memory-to-memory functions that take
 * size_t sizes. zlib's own counts are uInt, so both functions keep the rest of each buffer in
 * inLeft and outLeft and hand it over in slices through Feed until the stream ends, fails or can
 * make no progress. Failure is a false return, and the byte count goes through an optional out
 * parameter that is zeroed first.
 */
#include "kcore/file/Compression.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace KCORE {

namespace {
// zlib counts in uInt; larger buffers are fed in slices of this size.
constexpr size_t kSlice = size_t(UINT_MAX) & ~size_t(0xFFFF);

bool ValidWindowBits(int windowBits) {
  return (windowBits >= 8 && windowBits <= 15) || (windowBits >= -15 && windowBits <= -8);
}

// Overwrites avail, so it may be called only once zlib has used up the old count. The next_in and
// next_out pointers need no change, because zlib advances them and the buffers are contiguous.
void Feed(size_t* remaining, uInt* avail) {
  const size_t take = *remaining < kSlice ? *remaining : kSlice;
  *avail = uInt(take);
  *remaining -= take;
}
}  // namespace

size_t CompressBound(size_t size) {
  // deflateBound's stored-block worst case plus the largest header and trailer.
  return size + size / 1000 + (size >> 12) + (size >> 14) + (size >> 25) + 64;
}

bool CompressBuffer(const void* source, size_t sourceSize, void* destination, size_t capacity, size_t* written,
                    int level, int windowBits) {
  if (written) *written = 0;
  if ((!source && sourceSize) || (!destination && capacity) || !ValidWindowBits(windowBits)) return false;
  if (level < -1 || level > 9) return false;
  // zlib refuses a raw window of 8; 9 is what it would use anyway.
  if (windowBits == -8) windowBits = -9;

  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;

  size_t inLeft = sourceSize;
  size_t outLeft = capacity;
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.next_out = static_cast<Bytef*>(destination);
  Feed(&inLeft, &zs.avail_in);
  Feed(&outLeft, &zs.avail_out);

  int result = Z_OK;
  for (;;) {
    // Z_FINISH is passed only when the last slice is already in avail_in. From then on inLeft
    // stays 0, so later calls pass it too, as deflate requires.
    const int flush = inLeft == 0 ? Z_FINISH : Z_NO_FLUSH;
    result = deflate(&zs, flush);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    bool fed = false;
    if (zs.avail_in == 0 && inLeft > 0) {
      Feed(&inLeft, &zs.avail_in);
      fed = true;
    }
    if (zs.avail_out == 0 && outLeft > 0) {
      Feed(&outLeft, &zs.avail_out);
      fed = true;
    }
    if (result == Z_BUF_ERROR && !fed) break;  // output full
  }
  // Unused output is what was not fed yet plus what zlib has left: capacity 100, outLeft 0 and
  // avail_out 30 give 70.
  const size_t produced = capacity - outLeft - zs.avail_out;
  deflateEnd(&zs);
  if (result != Z_STREAM_END) return false;
  if (written) *written = produced;
  return true;
}

bool DecompressBuffer(const void* source, size_t sourceSize, void* destination, size_t capacity, size_t* written,
                      int windowBits) {
  if (written) *written = 0;
  if ((!source && sourceSize) || (!destination && capacity) || !ValidWindowBits(windowBits)) return false;

  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (inflateInit2(&zs, windowBits) != Z_OK) return false;

  size_t inLeft = sourceSize;
  size_t outLeft = capacity;
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.next_out = static_cast<Bytef*>(destination);
  Feed(&inLeft, &zs.avail_in);
  Feed(&outLeft, &zs.avail_out);

  int result = Z_OK;
  for (;;) {
    result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
    bool fed = false;
    if (zs.avail_in == 0 && inLeft > 0) {
      Feed(&inLeft, &zs.avail_in);
      fed = true;
    }
    if (zs.avail_out == 0 && outLeft > 0) {
      Feed(&outLeft, &zs.avail_out);
      fed = true;
    }
    // No progress possible: the input ended before the stream did
    // (truncated), or the output is full.
    if (result == Z_BUF_ERROR && !fed) break;
  }
  const size_t produced = capacity - outLeft - zs.avail_out;
  inflateEnd(&zs);
  // Unlike CompressBuffer, this reports the count on failure too, so a truncated stream still
  // tells how many bytes came out.
  if (written) *written = produced;
  return result == Z_STREAM_END;
}

}  // namespace KCORE
