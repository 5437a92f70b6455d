/*
 * Sends random symbols through an encoder and a decoder that were given the same frequencies in
 * the same order. Raw bits surround the coded run, which shows that decoding starts and stops at
 * the right bit. The random seed is fixed, so a failure repeats.
 */
#include "kcore/net/SymbolCompressor.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kcore/serializer/SerializerTestUtil.h"

namespace {

using namespace KCORE;
using namespace serializer_test;

TEST(SymbolCompressor, RoundTripsAndEndsWhereTheEncoderStopped) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 50; ++trial) {
    SymbolCompressor encoder, decoder;
    const uint32_t symbols = 1 + rng() % 40;
    encoder.BeginFrequencies();
    decoder.BeginFrequencies();
    for (uint32_t i = 0; i < symbols; ++i) {
      // Trial 0 gives all symbols the weight 1; later trials draw from 1 to 255.
      const uint32_t w = trial == 0 ? 1u : 1 + rng() % 255;
      encoder.AddFrequency(w);
      decoder.AddFrequency(w);
    }
    ASSERT_TRUE(encoder.EndFrequencies());
    ASSERT_TRUE(decoder.EndFrequencies());
    std::vector<uint32_t> sent;
    for (uint32_t i = 0, n = rng() % 30; i < n; ++i) sent.push_back(rng() % symbols);
    Out out(0);
    PutBits(out, "101");
    encoder.BeginEncode(out);
    for (uint32_t s : sent) encoder.EncodeSymbol(out, s);
    encoder.EmitBitWithPending(out);
    // Taken before the trailing ones, so a decoder that has read ahead into them must still finish
    // here.
    const uint32_t end = out.GetMessageBits();
    PutBits(out, "1111");
    In in;
    Deliver(out, in);
    in.ReadBits(3);
    decoder.BeginDecode(in);
    for (uint32_t s : sent) ASSERT_EQ(decoder.DecodeSymbol(in), s);
    decoder.EndDecode(in);
    EXPECT_EQ(in.GetReadPosition(), end);
  }
  SymbolCompressor none;
  none.BeginFrequencies();
  none.AddFrequency(0);
  EXPECT_FALSE(none.EndFrequencies());
}

}  // namespace
