/*
 * Checks how a car's state is packed into fixed-width integer fields and carried through a bit
 * stream. A CarKeyFrame is quantised into a record, written whole or as differences from a
 * previous record, read into a second record and decoded back to floats. Delta reading works only
 * if both sides hold the same previous record, including the adaptive coder state of its fields,
 * so baselines here are first written or read whole and then advance in step. The remaining tests
 * cover range ends, extrapolation, which supplies the prediction for deltas, and refusal of
 * damaged input.
 */
#include "knet/keyframe/CarKeyFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "knet/keyframe/KeyFrameTestSupport.h"

namespace {

using namespace NETWORK;
using knet_test::DrivenCar;
using knet_test::Random;

// Measures the size by really writing the record to a fresh stream, so the kFullBits constant is
// compared with actual output.
uint32_t FullBits(DeltaCarKeyFrame& record) {
  KCORE::BitStream stream;
  record.WriteFrame(stream);
  return stream.GetWritePosition();
}

TEST(CarKeyFrameTest, AFullEmptyKeyFrameIs392BitsAndTheWidthsFollowTheRanges) {
  DeltaCarKeyFrame record;
  EXPECT_EQ(FullBits(record), DeltaCarKeyFrame::kFullBits);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < DeltaCarKeyFrame::kFieldCount; ++i) sum += DeltaCarKeyFrame::Field(i).bits;
  // The field table must add up to the same 392 bits, which is exactly 49 bytes. Changing one
  // field's width changes the size of a whole frame and the byte counts used further down.
  EXPECT_EQ(sum, 392u);
  // The widths given by resolution: positions x and z, the third wheel
  // value, the angles.
  EXPECT_EQ(DeltaCarKeyFrame::BitsForResolution(-2112.0f, 2112.0f, 0.001f), 23u);
  // The width is the smallest that can count the steps: 20 / 0.04 is 500 steps, which fit in 9
  // bits (512). For x and z, 4224 / 0.001 is 4224000 steps, just over 2^22, hence 23 bits; the
  // angles need about 1257 steps, hence 11.
  EXPECT_EQ(DeltaCarKeyFrame::BitsForResolution(-10.0f, 10.0f, 0.04f), 9u);
  EXPECT_EQ(DeltaCarKeyFrame::BitsForResolution(-6.2831855f, 6.2831855f, 0.01f), 11u);
  EXPECT_EQ(DeltaCarKeyFrame::Field(7).bits, 23u);
  EXPECT_EQ(DeltaCarKeyFrame::Field(23).bits, 9u);
  EXPECT_EQ(DeltaCarKeyFrame::Field(33).bits, 11u);
  // The signs are separate bits packed into one number, so an arithmetic difference between two of
  // them would say nothing useful.
  EXPECT_FALSE(DeltaCarKeyFrame::Field(DeltaCarKeyFrame::kAxisSigns).delta);
}

TEST(CarKeyFrameTest, EdgeValuesQuantiseToTheRangesEnds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*set)(CarKeyFrame&, float);
    float value;
    uint32_t field;
    // Expected values follow from scaling the range to the field's largest integer and cutting off
    // the fraction. For x at 0, 2112 / 4224 * 8388607 is 4194303.5, stored as 4194303. Values
    // outside the range clamp to its ends, and NaN becomes 0. A gear stops at 8 although its four
    // bits could hold 15.
    uint32_t expected;
  } const cases[] = {
      {"x at the top", [](CarKeyFrame& f, float v) { f.position[0] = v; }, 2112.0f, 7, 8388607},
      {"x at 0", [](CarKeyFrame& f, float v) { f.position[0] = v; }, 0.0f, 7, 4194303},
      {"x below", [](CarKeyFrame& f, float v) { f.position[0] = v; }, -2200.0f, 7, 0},
      {"x above", [](CarKeyFrame& f, float v) { f.position[0] = v; }, 2500.0f, 7, 8388607},
      {"x NaN", [](CarKeyFrame& f, float v) { f.position[0] = v; }, nan, 7, 0},
      {"x infinite", [](CarKeyFrame& f, float v) { f.position[0] = v; }, inf, 7, 8388607},
      {"y at the bottom", [](CarKeyFrame& f, float v) { f.position[1] = v; }, -75.0f, 8, 0},
      {"y at the top", [](CarKeyFrame& f, float v) { f.position[1] = v; }, 250.0f, 8, 524287},
      {"velocity -inf", [](CarKeyFrame& f, float v) { f.velocity[2] = v; }, -inf, 3, 0},
      {"throttle full", [](CarKeyFrame& f, float v) { f.control0 = v; }, 1.0f, 14, 127},
      {"steering half", [](CarKeyFrame& f, float v) { f.control2 = v; }, 0.0f, 16, 127},
      {"gear below", [](CarKeyFrame& f, float v) { f.gear = int32_t(v); }, -3.0f, 17, 0},
      {"gear above", [](CarKeyFrame& f, float v) { f.gear = int32_t(v); }, 12.0f, 17, 8},
      {"gear 5", [](CarKeyFrame& f, float v) { f.targetGear = int32_t(v); }, 5.0f, 18, 5},
      {"engine top", [](CarKeyFrame& f, float v) { f.engineValue = v; }, 10000.0f, 19, 8191},
      {"wheel B bottom", [](CarKeyFrame& f, float v) { f.wheelB[3] = v; }, -128.0f, 31, 0},
      {"angle -2π", [](CarKeyFrame& f, float v) { f.angles[1] = v; }, -6.2831855f, 34, 0},
  };
  for (const Case& c : cases) {
    CarKeyFrame frame;
    c.set(frame, c.value);
    DeltaCarKeyFrame record;
    record.SetFromKeyFrame(frame);
    EXPECT_EQ(record.GetValue(c.field), c.expected) << c.name;
    CarKeyFrame back;
    // Even NaN and infinite input must come back as finite positions, because only the clamped
    // integer reaches Decode.
    record.Decode(back);
    for (float v : back.position) EXPECT_TRUE(std::isfinite(v)) << c.name;
  }
}

TEST(CarKeyFrameTest, OrientationAxesAndSigns) {
  struct Case {
    const char* name;
    float q[4];
    // A negative y sets 2 in signs and a negative z sets 4; a and b then describe the axis without
    // its signs. The folded case fits a pair of 0 and 1022 with each number subtracted from 1023,
    // giving 1023 and 1.
    uint32_t signs, a, b;
  } const cases[] = {
      {"about -z", {0.0f, 0.0f, -1.0f, 0.0f}, 4, 0, 0},
      {"about +x", {1.0f, 0.0f, 0.0f, 0.0f}, 0, 1022, 0},
      {"about -y, folded", {0.0f, -1.0f, 0.0f, 0.0f}, 2, 1023, 1},
  };
  for (const Case& c : cases) {
    CarKeyFrame frame;
    std::memcpy(frame.orientation, c.q, sizeof(c.q));
    DeltaCarKeyFrame record;
    record.SetFromKeyFrame(frame);
    EXPECT_EQ(record.GetValue(DeltaCarKeyFrame::kAxisSigns), c.signs) << c.name;
    EXPECT_EQ(record.GetValue(DeltaCarKeyFrame::kAxisA), c.a) << c.name;
    EXPECT_EQ(record.GetValue(DeltaCarKeyFrame::kAxisB), c.b) << c.name;
    CarKeyFrame back;
    record.Decode(back);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back.orientation[k], c.q[k], 1e-6) << c.name << " " << k;
  }
  // The identity has no axis: the axis fields keep what they held.
  CarKeyFrame turned;
  // 0.6 and 0.8 make a unit quaternion, since 0.36 + 0.64 = 1, with a clear axis along x.
  turned.orientation[0] = 0.6f;
  turned.orientation[3] = 0.8f;
  DeltaCarKeyFrame record;
  record.SetFromKeyFrame(turned);
  const uint32_t a = record.GetValue(DeltaCarKeyFrame::kAxisA);
  // The same record is reused on purpose: a fresh one could not show that the earlier axis stays
  // in place.
  record.SetFromKeyFrame(CarKeyFrame());
  EXPECT_EQ(record.GetValue(DeltaCarKeyFrame::kAxisA), a);
  CarKeyFrame back;
  record.Decode(back);
  // The comparison is exact because the axis left over from the turned frame must not leak into a
  // decoded identity.
  EXPECT_EQ(back.orientation[0], 0.0f);
  EXPECT_EQ(back.orientation[1], 0.0f);
  EXPECT_EQ(back.orientation[2], 0.0f);
  EXPECT_EQ(back.orientation[3], 1.0f);
}

// Whole frames of random states in range come back within one step of
// every field (the orientation within a small angle), in 392 bits.
TEST(CarKeyFrameTest, FullFramesRoundTrip) {
  // A fixed seed makes a failing round repeatable.
  Random random(7);
  for (int n = 0; n < 500; ++n) {
    const CarKeyFrame frame = knet_test::RandomKeyFrame(random);
    DeltaCarKeyFrame sent;
    sent.SetFromKeyFrame(frame);
    KCORE::BitStream stream;
    sent.WriteFrame(stream);
    ASSERT_EQ(stream.GetWritePosition(), 392u);
    KCORE::BitStream in;
    // Bits are rounded up to whole bytes, so a partly filled last byte is still handed to the
    // reader; here 392 bits give 49.
    in.AttachForReading(stream.GetData(), (stream.GetWritePosition() + 7) / 8);
    DeltaCarKeyFrame got;
    ASSERT_TRUE(got.ReadFullFrame(in));
    // Comparing the raw integers first separates a transport error from the quantising loss that
    // the float checks below allow.
    for (uint32_t i = 0; i < DeltaCarKeyFrame::kFieldCount; ++i) ASSERT_EQ(got.GetValue(i), sent.GetValue(i));
    CarKeyFrame back;
    got.Decode(back);
    // Cutting off the fraction can lose up to one whole step, about 0.0005 for x, so the bound is
    // a full step and not half. The extra one percent leaves room for float rounding.
    EXPECT_LE(std::fabs(back.position[0] - frame.position[0]), 4224.0f / 8388607.0f * 1.01f);
    EXPECT_LE(std::fabs(back.position[1] - frame.position[1]), 325.0f / 524287.0f * 1.01f);
    EXPECT_LE(std::fabs(back.velocity[2] - frame.velocity[2]), 400.0f / 65535.0f * 1.01f);
    EXPECT_LE(std::fabs(back.wheelB[1] - frame.wheelB[1]), 478.0f / 8191.0f * 1.01f);
    // Gears are whole numbers inside their range, so no loss is allowed.
    EXPECT_EQ(back.gear, frame.gear);
    EXPECT_LT(knet_test::AngleBetween(back.orientation, frame.orientation), 0.01f) << n;
  }
}

TEST(CarKeyFrameTest, ExtrapolatingByNothingKeepsPositionAndOrientation) {
  Random random(3);
  for (int n = 0; n < 50; ++n) {
    CarKeyFrame frame = knet_test::RandomKeyFrame(random);
    const CarKeyFrame before = frame;
    ExtrapolateKeyFrame(0, frame);
    // Position must stay bit for bit the same over zero time, while the orientation below may
    // differ by rounding.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(frame.position[k], before.position[k]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(frame.orientation[k], before.orientation[k], 1e-6);
  }
  // One second at 10 m/s along x and a quarter turn a second about y.
  CarKeyFrame moving;
  moving.velocity[0] = 10.0f;
  moving.angularVelocity[1] = 0.5f;
  ExtrapolateKeyFrame(1000, moving);
  EXPECT_FLOAT_EQ(moving.position[0], 10.0f);
  // A turn by an angle t about y gives a y component of sin(t / 2), so 0.2 only demands a turn of
  // more than about 23 degrees in the positive sense.
  EXPECT_GT(moving.orientation[1], 0.2f);
}

// The sender writes each frame as a delta from the one before; the reader,
// holding the same previous record, ends with the same values and the same
// coder states, frame after frame.
TEST(CarKeyFrameTest, DeltaFramesKeepBothSidesBitExact) {
  DrivenCar car(11);
  DeltaCarKeyFrameWithTime sentPrevious, readPrevious;
  sentPrevious.SetFrom(car.KeyFrame());
  {
    KCORE::BitStream stream;
    // Both sides start from one whole frame, which gives the first delta a common baseline.
    sentPrevious.WriteFull(stream);
    KCORE::BitStream in;
    in.AttachForReading(stream.GetData(), (stream.GetWritePosition() + 7) / 8);
    ASSERT_TRUE(readPrevious.ReadFull(in));
  }
  uint64_t deltaBits = 0;
  const int frames = 600;
  for (int n = 0; n < frames; ++n) {
    car.Step(16);
    DeltaCarKeyFrameWithTime sent;
    sent.SetFrom(car.KeyFrame());
    KCORE::BitStream stream;
    sent.WriteDelta(sentPrevious, stream);
    // Adds up everything WriteDelta puts in the stream, for the average compared with half a whole
    // frame (196 bits) after the loop.
    deltaBits += stream.GetWritePosition();
    KCORE::BitStream in;
    in.AttachForReading(stream.GetData(), (stream.GetWritePosition() + 7) / 8);
    DeltaCarKeyFrameWithTime read;
    ASSERT_TRUE(read.ReadDelta(readPrevious, in)) << n;
    // The reader must stop exactly where the writer did, or whatever followed in the same stream
    // would be read from the wrong bit.
    ASSERT_EQ(in.GetReadPosition(), stream.GetWritePosition()) << n;
    ASSERT_EQ(read.GetTime(), sent.GetTime());
    for (uint32_t i = 0; i < DeltaCarKeyFrame::kFieldCount; ++i) {
      ASSERT_EQ(read.GetFrame().GetValue(i), sent.GetFrame().GetValue(i)) << n << " field " << i;
      // Equal values are not enough: the coders adapt as they go, so a differing state would make
      // a later delta decode wrongly even though this one was right.
      ASSERT_TRUE(read.GetFrame().GetCoder(i) == sent.GetFrame().GetCoder(i)) << n << " field " << i;
    }
    // Each side moves on to its own new record together; advancing only one would leave the next
    // delta with mismatched baselines.
    sentPrevious = sent;
    readPrevious = read;
  }
  // A driven car's delta frame costs a fraction of a whole one.
  EXPECT_LT(deltaBits / frames, 392u / 2);
}

TEST(CarKeyFrameTest, ADeltaFrameEqualToThePredictionSendsZeroDifferences) {
  DrivenCar car(5);
  car.Step(500);
  DeltaCarKeyFrame previous;
  previous.SetFromKeyFrame(car.KeyFrame());
  KCORE::BitStream first;
  // The bits are never read. The call brings previous into the state of a record already sent
  // whole, as a baseline should be.
  previous.WriteFrame(first);
  // The new frame is the prediction itself.
  CarKeyFrame predicted;
  // The prediction starts from the decoded record, not from the car's exact state, because a
  // receiver knows only the quantised values.
  previous.Decode(predicted);
  ExtrapolateKeyFrame(48, predicted);
  DeltaCarKeyFrame next;
  next.SetFromKeyFrame(predicted);
  KCORE::BitStream stream;
  // The elapsed time must be the 48 used for the extrapolation above; another value would predict
  // a different frame and leave nonzero differences.
  next.WriteDeltaFrame(previous, stream, 48);
  for (uint32_t i = 0; i < DeltaCarKeyFrame::kFieldCount; ++i) {
    if (DeltaCarKeyFrame::Field(i).delta) EXPECT_EQ(next.GetPendingDifference(i), 0) << i;
  }
}

// Hostile or damaged input: short streams, values outside their fields and
// wild differences are refused; random bytes never crash a reader.
TEST(CarKeyFrameTest, DamagedFramesAreRefused) {
  DeltaCarKeyFrame sent;
  KCORE::BitStream full;
  sent.WriteFrame(full);
  const std::vector<uint8_t> bytes(full.GetData(), full.GetData() + 49);
  // Each length from 0 to 48 bytes is too short, down to a single missing byte, and must be
  // refused.
  for (uint32_t length = 0; length < 49; ++length) {
    KCORE::BitStream in;
    in.AttachForReading(bytes.data(), length);
    DeltaCarKeyFrame got;
    EXPECT_FALSE(got.ReadFullFrame(in)) << length;
  }
  // Gear 9 to 15 in the raw four bits.
  KCORE::BitStream bad;
  for (uint32_t i = 0; i < DeltaCarKeyFrame::kFieldCount; ++i) {
    // Only the gear is out of range: 12 fits in four bits but exceeds the top gear of 8, so the
    // reader has to check the value and not just the width.
    bad.WriteBits(i == 17 ? 12u : 0u, DeltaCarKeyFrame::Field(i).bits);
  }
  KCORE::BitStream in;
  in.AttachForReading(bad.GetData(), 49);
  DeltaCarKeyFrame got;
  EXPECT_FALSE(got.ReadFullFrame(in));

  // A difference that leaves the field.
  DeltaCarKeyFrame base;
  KCORE::BitStream baseStream;
  base.WriteFrame(baseStream);
  KCORE::BitStream wild;
  KCORE::AdaptiveIntCoder coder;
  coder.Reset(7);
  // With the field at 0, adding this difference would give -5, which an unsigned field cannot
  // hold.
  coder.WriteSigned(wild, -5);  // control3 below 0
  KCORE::BitStream wildIn;
  wildIn.AttachForReading(wild.GetData(), (wild.GetWritePosition() + 7) / 8);
  DeltaCarKeyFrame next;
  EXPECT_FALSE(next.ReadDeltaFrame(base, wildIn, 16));

  Random random(99);
  // Odd rounds feed the junk to the whole-frame reader, even rounds to the delta reader with a
  // valid random baseline.
  for (int n = 0; n < 2000; ++n) {
    std::vector<uint8_t> junk(random.Below(80));
    for (uint8_t& b : junk) b = uint8_t(random.Below(256));
    KCORE::BitStream junkIn;
    junkIn.AttachForReading(junk.data(), uint32_t(junk.size()));
    DeltaCarKeyFrameWithTime record;
    if (n % 2) {
      (void)record.ReadFull(junkIn);
    } else {
      DeltaCarKeyFrameWithTime baseline;
      baseline.SetFrom(knet_test::RandomKeyFrame(random));
      KCORE::BitStream sink;
      baseline.WriteFull(sink);
      // Random bytes may happen to form a valid delta, so acceptance is no failure, but whatever
      // is accepted must decode to finite numbers.
      if (record.ReadDelta(baseline, junkIn)) {
        CarKeyFrame decoded;
        record.ToKeyFrame(decoded);
        for (float v : decoded.position) EXPECT_TRUE(std::isfinite(v));
        for (float v : decoded.orientation) EXPECT_TRUE(std::isfinite(v));
      }
    }
  }
}

}  // namespace
