/*
 * Checks CompressBuffer and DecompressBuffer in the zlib and raw deflate formats. SampleData makes
 * repeatable input and Compress packs it for the tests, which then unpack it whole, cut short,
 * damaged or into too little room. Buffers are often larger than the capacity passed to the call,
 * and the spare bytes hold 0xCC, so a write past the capacity shows up.
 */
#include "kcore/file/Compression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using KCORE::CompressBuffer;
using KCORE::DecompressBuffer;
namespace Format = KCORE::CompressionFormat;

// The same size and seed give the same bytes on every run. The literal has seven characters before
// its terminator, so % 7 reaches the \0 and \1 but not the terminator; a and b each fill two of
// the seven places.
std::vector<uint8_t> SampleData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  // Compressible: short random runs of a few symbols.
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t("abcab\0\1"[rng() % 7]);
  return data;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& src, int windowBits) {
  // CompressBound gives the room for the worst case; the vector is cut to the bytes really written
  // afterwards.
  std::vector<uint8_t> out(KCORE::CompressBound(src.size()));
  size_t written = 0;
  EXPECT_TRUE(CompressBuffer(src.data(), src.size(), out.data(), out.size(), &written, -1, windowBits));
  out.resize(written);
  return out;
}

TEST(Compression, RoundTripsInBothFormats) {
  for (int windowBits : {Format::kZlib, Format::kRawDeflate13}) {
    for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(200000)}) {
      SCOPED_TRACE(testing::Message() << "window " << windowBits << " size " << size);
      const std::vector<uint8_t> src = SampleData(size, uint32_t(size));
      const std::vector<uint8_t> packed = Compress(src, windowBits);
      ASSERT_FALSE(packed.empty());
      std::vector<uint8_t> back(size + 1, 0xCC);
      size_t written = 0;
      ASSERT_TRUE(DecompressBuffer(packed.data(), packed.size(), back.data(), size, &written, windowBits));
      EXPECT_EQ(written, size);
      // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
      if (size > 0) {
        EXPECT_EQ(std::memcmp(back.data(), src.data(), size), 0);
      }
      EXPECT_EQ(back[size], 0xCC);  // exact fit, nothing written beyond
    }
  }
}

TEST(Compression, ZlibFormatCarriesHeaderRawFormatDoesNot) {
  const std::vector<uint8_t> src = SampleData(500, 7);
  const std::vector<uint8_t> zlib = Compress(src, Format::kZlib);
  const std::vector<uint8_t> raw = Compress(src, Format::kRawDeflate13);
  EXPECT_EQ(zlib[0] & 0x0F, 8);  // deflate method in the zlib header
  // The first two zlib bytes, read as one big-endian number, must divide by 31: 0x789C is 30876,
  // or 31 * 996.
  EXPECT_EQ(((zlib[0] << 8) | zlib[1]) % 31, 0);
  std::vector<uint8_t> back(500);
  size_t written = 0;
  EXPECT_FALSE(DecompressBuffer(raw.data(), raw.size(), back.data(), back.size(), &written, Format::kZlib));
}

TEST(Compression, FailsWhenOutputDoesNotFit) {
  const std::vector<uint8_t> src = SampleData(10000, 3);
  const std::vector<uint8_t> packed = Compress(src, Format::kZlib);

  std::vector<uint8_t> small(9999 + 16, 0xCC);
  size_t written = 0;
  EXPECT_FALSE(DecompressBuffer(packed.data(), packed.size(), small.data(), 9999, &written));
  EXPECT_EQ(written, 9999u);
  for (size_t i = 9999; i < small.size(); ++i) ASSERT_EQ(small[i], 0xCC);

  std::vector<uint8_t> tiny(8, 0xCC);
  // written still holds 9999 from the call above, so the zero below shows that a failed
  // compression resets it.
  EXPECT_FALSE(CompressBuffer(src.data(), src.size(), tiny.data(), 4, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(tiny[4], 0xCC);
}

TEST(Compression, CorruptOrTruncatedInputFails) {
  const std::vector<uint8_t> src = SampleData(5000, 11);
  const std::vector<uint8_t> packed = Compress(src, Format::kZlib);
  std::vector<uint8_t> out(6000);
  size_t written = 0;

  // Truncated at several points.
  for (size_t cut : {size_t(0), size_t(1), size_t(2), packed.size() / 2, packed.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(DecompressBuffer(packed.data(), cut, out.data(), out.size(), &written));
  }
  // Damaged checksum.
  std::vector<uint8_t> bad = packed;
  // A zlib stream ends with its checksum, so this flip leaves the compressed data itself intact.
  bad.back() ^= 0x01;
  EXPECT_FALSE(DecompressBuffer(bad.data(), bad.size(), out.data(), out.size(), &written));
  // Garbage of every kind never overruns the output.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> junk = packed;
    for (int k = 0; k < 4; ++k) junk[rng() % junk.size()] = uint8_t(rng());
    std::vector<uint8_t> guard(64 + 16, 0xCC);
    // The result is ignored on purpose: what counts is the limit of 64 bytes.
    DecompressBuffer(junk.data(), junk.size(), guard.data(), 64, &written);
    ASSERT_LE(written, 64u);
    for (size_t g = 64; g < guard.size(); ++g) ASSERT_EQ(guard[g], 0xCC);
  }
}

TEST(Compression, RejectsBadParameters) {
  uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[64];
  size_t written = 0;
  // Level 10 is one above zlib's highest.
  EXPECT_FALSE(CompressBuffer(in, sizeof(in), out, sizeof(out), &written, 10));
  EXPECT_FALSE(CompressBuffer(in, sizeof(in), out, sizeof(out), &written, -1, 16));
  EXPECT_FALSE(CompressBuffer(nullptr, 4, out, sizeof(out), &written));
  EXPECT_FALSE(DecompressBuffer(in, sizeof(in), nullptr, 10, &written));
}

}  // namespace
