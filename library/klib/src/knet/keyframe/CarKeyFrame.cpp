/*
 * Packs a car's motion state into 35 small integers and sends them whole or as differences from a
 * prediction. The prediction comes from an earlier frame's integers: they are decoded, moved
 * forward by the elapsed time and quantised again. Writer and reader both do this from the same
 * baseline, so only the error of the prediction has to travel. Each field also has an adaptive
 * coder whose state is copied from the baseline frame, which means both ends must hold that
 * baseline with identical coder states. The time wrapper sends the time first, since the elapsed
 * time is needed before any field can be predicted.
 */
#include "knet/keyframe/CarKeyFrame.h"

#include <cmath>

namespace NETWORK {

namespace {

using Kind = DeltaCarKeyFrame::Kind;
using FieldFormat = DeltaCarKeyFrame::FieldFormat;

constexpr float kTwoPi = 6.2831855f;

// Transmission order; the wheels interleaved (A, B, C of wheel 0, then 1, ...).
constexpr FieldFormat kFields[DeltaCarKeyFrame::kFieldCount] = {
    {Kind::kFloat, 0.0f, 1.0f, 7, true},  // control3
    {Kind::kFloat, -200.0f, 200.0f, 16, true},
    {Kind::kFloat, -200.0f, 200.0f, 16, true},
    {Kind::kFloat, -200.0f, 200.0f, 16, true},  // velocity
    {Kind::kFloat, -20.0f, 20.0f, 12, true},
    {Kind::kFloat, -20.0f, 20.0f, 12, true},
    {Kind::kFloat, -20.0f, 20.0f, 12, true},  // angular velocity
    {Kind::kFloat, -2112.0f, 2112.0f, 23, true},
    {Kind::kFloat, -75.0f, 250.0f, 19, true},
    {Kind::kFloat, -2112.0f, 2112.0f, 23, true},  // position
    {Kind::kAxis, 0.0f, 1023.0f, 10, true},
    {Kind::kAxis, 0.0f, 1023.0f, 10, true},
    {Kind::kAxisSigns, 0.0f, 7.0f, 3, false},
    {Kind::kFloat, -1.0f, 1.0f, 24, true},  // orientation
    {Kind::kFloat, 0.0f, 1.0f, 7, true},    // control0
    {Kind::kFloat, 0.0f, 1.0f, 7, true},    // control1
    {Kind::kFloat, -1.0f, 1.0f, 8, true},   // control2
    {Kind::kInteger, 0.0f, 8.0f, 4, true},  // gear
    {Kind::kInteger, 0.0f, 8.0f, 4, true},  // target gear
    {Kind::kFloat, 0.0f, 10000.0f, 13, true},
    {Kind::kFloat, 0.0f, 1.0f, 4, true},  // shift progress
    {Kind::kFloat, 0.0f, 1.0f, 8, true},
    {Kind::kFloat, -128.0f, 350.0f, 13, true},
    {Kind::kFloat, -10.0f, 10.0f, 9, true},
    {Kind::kFloat, 0.0f, 1.0f, 8, true},
    {Kind::kFloat, -128.0f, 350.0f, 13, true},
    {Kind::kFloat, -10.0f, 10.0f, 9, true},
    {Kind::kFloat, 0.0f, 1.0f, 8, true},
    {Kind::kFloat, -128.0f, 350.0f, 13, true},
    {Kind::kFloat, -10.0f, 10.0f, 9, true},
    {Kind::kFloat, 0.0f, 1.0f, 8, true},
    {Kind::kFloat, -128.0f, 350.0f, 13, true},
    {Kind::kFloat, -10.0f, 10.0f, 9, true},  // wheels
    {Kind::kFloat, -kTwoPi, kTwoPi, 11, true},
    {Kind::kFloat, -kTwoPi, kTwoPi, 11, true},  // angles
};

// Each wheel takes three fields, so four wheels fill 21 to 32 and the two angles follow at 33 and
// 34. These must be kept in step with the table above.
constexpr uint32_t kFirstWheel = 21;
constexpr uint32_t kFirstAngle = 33;

uint32_t Mask(uint32_t bits) { return (1u << bits) - 1; }

// trunc((x - min) / (max - min) × (2^w - 1)) in double precision, limited
// to the field; NaN counts as below the range.
uint32_t QuantiseFloat(float x, const FieldFormat& f) {
  const uint32_t mask = Mask(f.bits);
  const double scaled = (double(x) - double(f.minimum)) / (double(f.maximum) - double(f.minimum)) * double(mask);
  // Written as a negated test so that NaN, which fails every comparison, also ends here and does
  // not reach the integer conversion.
  if (!(scaled > 0.0)) return 0;
  if (scaled >= double(mask)) return mask;
  // Truncation loses up to one step: 0.5 in a 7-bit field from 0 to 1 scales to 63.5, is stored as
  // 63 and decodes to about 0.496.
  return uint32_t(scaled);
}

// Code 0 gives the minimum and the all-ones code the maximum, so both ends of a range survive the
// trip. A position field of 23 bits over 4224 units has steps of about 0.0005.
float DequantiseFloat(uint32_t q, const FieldFormat& f) {
  return float(double(f.minimum) + double(q) / double(Mask(f.bits)) * (double(f.maximum) - double(f.minimum)));
}

// Works in 64 bits so that subtracting the minimum cannot overflow for extreme inputs. With a
// range of 0 to 8, -3 becomes 0 and 12 becomes 8.
uint32_t QuantiseInteger(int32_t v, const FieldFormat& f) {
  const int64_t q = int64_t(v) - int64_t(f.minimum);
  const int64_t top = int64_t(f.maximum) - int64_t(f.minimum);
  return uint32_t(q < 0 ? 0 : (q > top ? top : q));
}

// A value in [0, limit] from a non-negative product; NaN gives 0.
uint32_t TruncateTo(float v, uint32_t limit) {
  if (!(v > 0.0f)) return 0;
  if (v >= float(limit)) return limit;
  return uint32_t(v);
}

// Stores the direction of the quaternion's vector part as two integers and three sign bits, and w
// separately. The absolute components are scaled so that their sum is n - 1, which lets the reader
// work out the third from the other two.
void QuantiseOrientation(const float* q, uint32_t* values) {
  constexpr uint32_t n = DeltaCarKeyFrame::kAxisScale;
  const float s = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
  // With no usable direction the axis fields keep what the caller put there, which is why Quantise
  // fills them beforehand.
  if (s > 0.0f && std::isfinite(s)) {
    const float length = std::sqrt(s);
    float u[3] = {q[0] / length, q[1] / length, q[2] / length};
    uint32_t signs = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      if (u[k] < 0.0f) {
        signs |= 1u << k;
        u[k] = -u[k];
      }
    }
    const float f = float(n - 1) / (u[0] + u[1] + u[2]);
    const uint32_t i = TruncateTo(u[0] * f, n - 1);
    const uint32_t j = TruncateTo(u[1] * f, n - 1);
    // Large j values are folded. Unfolded pairs sum to at most n - 1 and folded ones to more than
    // n, so the reader can tell them apart without an extra bit. If n is 1023, i = 100 and j = 600
    // are stored as 923 and 423, whose sum of 1346 reveals the fold.
    if (j < (n + 1) / 2) {
      values[DeltaCarKeyFrame::kAxisA] = i;
      values[DeltaCarKeyFrame::kAxisB] = j;
    } else {
      values[DeltaCarKeyFrame::kAxisA] = n - i;
      values[DeltaCarKeyFrame::kAxisB] = n - j;
    }
    values[DeltaCarKeyFrame::kAxisSigns] = signs;
  }
  values[DeltaCarKeyFrame::kOrientationW] = QuantiseFloat(q[3], kFields[DeltaCarKeyFrame::kOrientationW]);
}

void DequantiseOrientation(const uint32_t* values, float* q) {
  constexpr int32_t n = int32_t(DeltaCarKeyFrame::kAxisScale);
  int32_t i = int32_t(values[DeltaCarKeyFrame::kAxisA]);
  int32_t j = int32_t(values[DeltaCarKeyFrame::kAxisB]);
  // Undoes the fold made in QuantiseOrientation; subtracting from n a second time restores the
  // original pair.
  if (i + j >= n) {
    i = n - i;
    j = n - j;
  }
  // Never all zero: i + j + k = n - 1 before the fold, and n after it.
  float axis[3] = {float(i), float(j), float(n - i - j - 1)};
  const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const uint32_t signs = values[DeltaCarKeyFrame::kAxisSigns];
  for (uint32_t k = 0; k < 3; ++k) {
    axis[k] /= length;
    if (signs & (1u << k)) axis[k] = -axis[k];
  }
  const float w = DequantiseFloat(values[DeltaCarKeyFrame::kOrientationW], kFields[DeltaCarKeyFrame::kOrientationW]);
  // Close to w = 1 there is practically no rotation, so the result is set to the exact identity
  // and the stored axis is ignored.
  if (std::fabs(w - 1.0f) <= 0.000001f) {
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
    return;
  }
  // Decoding keeps w within -1 to 1, so the root is of a non-negative number. The scale gives the
  // vector part the length that makes the whole quaternion a unit one.
  const float scale = std::sqrt(1.0f - w * w);
  for (uint32_t k = 0; k < 3; ++k) q[k] = axis[k] * scale;
  q[3] = w;
}

// A value read for a field is usable when it lies in the field: integer
// fields hold at most maximum - minimum, the others any w-bit value.
bool InField(uint32_t value, const FieldFormat& f) {
  if (value > Mask(f.bits)) return false;
  // A gear has 4 bits but a range of only 0 to 8, so the codes 9 to 15 are refused here.
  if (f.kind == Kind::kInteger) return value <= uint32_t(int32_t(f.maximum) - int32_t(f.minimum));
  return true;
}

}  // namespace

const DeltaCarKeyFrame::FieldFormat& DeltaCarKeyFrame::Field(uint32_t index) { return kFields[index]; }

// Gives the width needed to count the whole steps in a range: 0 to 10 at a resolution of 1 is 10
// steps, which takes 4 bits. The resolution must be positive and the range ascending, because the
// quotient is converted to an unsigned integer.
uint32_t DeltaCarKeyFrame::BitsForResolution(float minimum, float maximum, float resolution) {
  const double steps = std::trunc((double(maximum) - double(minimum)) / double(resolution));
  return KCORE::BitLength(uint64_t(steps));
}

// Moves the frame forward at constant velocity; 50 ms at a velocity of 20 adds 1 to the position.
// The velocities themselves, the controls and the frame's time stay as they were. Both prediction
// and drawing use this, and changing the arithmetic on one end of a connection would make the
// predictions differ.
void ExtrapolateKeyFrame(uint32_t elapsedMs, CarKeyFrame& frame) {
  const float t = float(elapsedMs) * 0.001f;
  for (uint32_t k = 0; k < 3; ++k) frame.position[k] += frame.velocity[k] * t;
  // The derivative of a unit quaternion is half the product of angular velocity and orientation,
  // hence half the time step.
  const float h = t * 0.5f;
  const float* w = frame.angularVelocity;
  const float x = frame.orientation[0], y = frame.orientation[1], z = frame.orientation[2], s = frame.orientation[3];
  float q[4] = {x + h * (w[1] * z + w[0] * s - w[2] * y), y + h * (w[1] * s - w[0] * z + w[2] * x),
                z + h * (w[0] * y - w[1] * x + w[2] * s), s + h * (-w[0] * x - w[1] * y - w[2] * z)};
  // One linear step lengthens the quaternion, so it is brought back to unit length; a zero or
  // non-finite result becomes the identity.
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length > 0.0f && std::isfinite(length)) {
    for (float& c : q) c /= length;
  } else {
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
  }
  for (uint32_t k = 0; k < 4; ++k) frame.orientation[k] = q[k];
}

DeltaCarKeyFrame::DeltaCarKeyFrame() {
  // Quantise copies the axis fields out of values_ itself, so they need a defined value before the
  // first call.
  for (uint32_t& v : values_) v = 0;
  SetFromKeyFrame(CarKeyFrame());
}

// Marks the fields to be sent or read whole next time, with their coders starting afresh.
void DeltaCarKeyFrame::ResetCoders() {
  for (uint32_t i = 0; i < kFieldCount; ++i) {
    coding_[i].coder.Reset(kFields[i].bits);
    coding_[i].pending = 0;
    coding_[i].reset = true;
  }
}

void DeltaCarKeyFrame::Quantise(const CarKeyFrame& frame, const uint32_t* axisFrom, uint32_t* values) {
  values[0] = QuantiseFloat(frame.control3, kFields[0]);
  for (uint32_t k = 0; k < 3; ++k) {
    values[1 + k] = QuantiseFloat(frame.velocity[k], kFields[1 + k]);
    values[4 + k] = QuantiseFloat(frame.angularVelocity[k], kFields[4 + k]);
    values[7 + k] = QuantiseFloat(frame.position[k], kFields[7 + k]);
  }
  // Copied before QuantiseOrientation, which leaves them alone when the frame has no rotation
  // axis. The axis then stays as it was in the source and costs little as a difference.
  values[kAxisA] = axisFrom[kAxisA];
  values[kAxisB] = axisFrom[kAxisB];
  values[kAxisSigns] = axisFrom[kAxisSigns];
  QuantiseOrientation(frame.orientation, values);
  values[14] = QuantiseFloat(frame.control0, kFields[14]);
  values[15] = QuantiseFloat(frame.control1, kFields[15]);
  values[16] = QuantiseFloat(frame.control2, kFields[16]);
  values[17] = QuantiseInteger(frame.gear, kFields[17]);
  values[18] = QuantiseInteger(frame.targetGear, kFields[18]);
  values[19] = QuantiseFloat(frame.engineValue, kFields[19]);
  values[20] = QuantiseFloat(frame.shiftProgress, kFields[20]);
  for (uint32_t w = 0; w < 4; ++w) {
    const uint32_t at = kFirstWheel + 3 * w;
    values[at] = QuantiseFloat(frame.wheelA[w], kFields[at]);
    values[at + 1] = QuantiseFloat(frame.wheelB[w], kFields[at + 1]);
    values[at + 2] = QuantiseFloat(frame.wheelC[w], kFields[at + 2]);
  }
  values[kFirstAngle] = QuantiseFloat(frame.angles[0], kFields[kFirstAngle]);
  values[kFirstAngle + 1] = QuantiseFloat(frame.angles[1], kFields[kFirstAngle + 1]);
}

void DeltaCarKeyFrame::SetFromKeyFrame(const CarKeyFrame& frame) {
  Quantise(frame, values_, values_);
  ResetCoders();
}

// Fills in all that was quantised but not the time, which DeltaCarKeyFrameWithTime adds.
void DeltaCarKeyFrame::Decode(CarKeyFrame& frame) const {
  frame.control3 = DequantiseFloat(values_[0], kFields[0]);
  for (uint32_t k = 0; k < 3; ++k) {
    frame.velocity[k] = DequantiseFloat(values_[1 + k], kFields[1 + k]);
    frame.angularVelocity[k] = DequantiseFloat(values_[4 + k], kFields[4 + k]);
    frame.position[k] = DequantiseFloat(values_[7 + k], kFields[7 + k]);
  }
  DequantiseOrientation(values_, frame.orientation);
  frame.control0 = DequantiseFloat(values_[14], kFields[14]);
  frame.control1 = DequantiseFloat(values_[15], kFields[15]);
  frame.control2 = DequantiseFloat(values_[16], kFields[16]);
  frame.gear = int32_t(values_[17]) + int32_t(kFields[17].minimum);
  frame.targetGear = int32_t(values_[18]) + int32_t(kFields[18].minimum);
  frame.engineValue = DequantiseFloat(values_[19], kFields[19]);
  frame.shiftProgress = DequantiseFloat(values_[20], kFields[20]);
  for (uint32_t w = 0; w < 4; ++w) {
    const uint32_t at = kFirstWheel + 3 * w;
    frame.wheelA[w] = DequantiseFloat(values_[at], kFields[at]);
    frame.wheelB[w] = DequantiseFloat(values_[at + 1], kFields[at + 1]);
    frame.wheelC[w] = DequantiseFloat(values_[at + 2], kFields[at + 2]);
  }
  frame.angles[0] = DequantiseFloat(values_[kFirstAngle], kFields[kFirstAngle]);
  frame.angles[1] = DequantiseFloat(values_[kFirstAngle + 1], kFields[kFirstAngle + 1]);
}

// Starts from the quantised values, not from the sender's exact frame, because those integers are
// all the reader has. Any difference between the two ends here would decode to wrong values.
void DeltaCarKeyFrame::Predict(const DeltaCarKeyFrame& previous, uint32_t elapsedMs, uint32_t* values) {
  CarKeyFrame frame;
  previous.Decode(frame);
  ExtrapolateKeyFrame(elapsedMs, frame);
  Quantise(frame, previous.values_, values);
}

void DeltaCarKeyFrame::WriteFrame(KCORE::BitStream& stream) {
  for (uint32_t i = 0; i < kFieldCount; ++i) {
    Coding& c = coding_[i];
    // A field goes whole when its coder is fresh or when the table bars differences, as for the
    // axis signs. ReadFields makes the same choice from the same flags, so the two must change
    // together.
    if (c.reset || !kFields[i].delta) {
      c.coder.Reset(kFields[i].bits);
      c.reset = false;
      stream.WriteBits(values_[i], kFields[i].bits);
    } else {
      c.coder.WriteSigned(stream, c.pending);
    }
  }
}

void DeltaCarKeyFrame::WriteDeltaFrame(const DeltaCarKeyFrame& previous, KCORE::BitStream& stream,
                                       uint32_t elapsedMs) {
  uint32_t prediction[kFieldCount];
  Predict(previous, elapsedMs, prediction);
  for (uint32_t i = 0; i < kFieldCount; ++i) {
    // Coder states continue from the baseline, not from this object's last use, because the reader
    // will do the same. For a value of 1003 and a prediction of 1000, the pending difference is 3.
    coding_[i] = previous.coding_[i];
    coding_[i].pending = int64_t(values_[i]) - int64_t(prediction[i]);
  }
  WriteFrame(stream);
}

// Fields are stored as they are read, so after a failure the object holds a mixture and must be
// discarded.
bool DeltaCarKeyFrame::ReadFields(KCORE::BitStream& stream, const uint32_t* prediction) {
  for (uint32_t i = 0; i < kFieldCount; ++i) {
    Coding& c = coding_[i];
    uint32_t value;
    if (c.reset || !kFields[i].delta) {
      c.coder.Reset(kFields[i].bits);
      c.reset = false;
      value = stream.ReadBits(kFields[i].bits);
    } else {
      c.pending = c.coder.ReadSigned(stream);
      // Any 64-bit difference may arrive; only one landing in the field is
      // a value.
      const int64_t sum = int64_t(prediction[i]) + c.pending;
      // The widest field has 24 bits, so no valid difference falls outside these bounds. They also
      // keep the sum small enough to fit in 32 bits; a sum above the field's own range is caught
      // by InField below.
      if (c.pending < -int64_t(Mask(24)) - 1 || c.pending > int64_t(Mask(24)) + 1 || sum < 0) return false;
      value = uint32_t(sum);
    }
    if (stream.HasOverflowed() || !InField(value, kFields[i])) return false;
    values_[i] = value;
  }
  return true;
}

bool DeltaCarKeyFrame::ReadFullFrame(KCORE::BitStream& stream) {
  ResetCoders();
  // The prediction argument is not used on this path, because the reset just made causes each
  // field to be read whole.
  return ReadFields(stream, values_);
}

bool DeltaCarKeyFrame::ReadDeltaFrame(const DeltaCarKeyFrame& previous, KCORE::BitStream& stream,
                                      uint32_t elapsedMs) {
  uint32_t prediction[kFieldCount];
  Predict(previous, elapsedMs, prediction);
  for (uint32_t i = 0; i < kFieldCount; ++i) {
    // Must mirror WriteDeltaFrame: the same baseline states, copied before the first field is
    // read.
    coding_[i] = previous.coding_[i];
    values_[i] = prediction[i];
  }
  return ReadFields(stream, prediction);
}

void DeltaCarKeyFrameWithTime::SetFrom(const CarKeyFrame& frame) {
  frame_.SetFromKeyFrame(frame);
  time_ = frame.time;
  timeCoder_.Reset(31);
  set_ = true;
}

void DeltaCarKeyFrameWithTime::ToKeyFrame(CarKeyFrame& frame) const {
  frame_.Decode(frame);
  frame.time = time_;
}

void DeltaCarKeyFrameWithTime::WriteFull(KCORE::BitStream& stream) {
  stream.WriteBits(time_, 32);
  // Both ends reset their coders at a full frame, so the states they later continue from are
  // equal.
  timeCoder_.Reset(31);
  frame_.ResetCoders();
  frame_.WriteFrame(stream);
}

bool DeltaCarKeyFrameWithTime::ReadFull(KCORE::BitStream& stream) {
  time_ = stream.ReadBits(32);
  timeCoder_.Reset(31);
  set_ = frame_.ReadFullFrame(stream);
  return set_;
}

void DeltaCarKeyFrameWithTime::WriteDelta(const DeltaCarKeyFrameWithTime& baseline, KCORE::BitStream& stream) {
  timeCoder_ = baseline.timeCoder_;
  // Unsigned subtraction keeps the difference right when the clock wraps: from 0xFFFFFFF0 to 0x10
  // is 32.
  const int32_t elapsed = int32_t(time_ - baseline.time_);
  timeCoder_.WriteSigned(stream, elapsed);
  frame_.WriteDeltaFrame(baseline.frame_, stream, uint32_t(elapsed));
}

bool DeltaCarKeyFrameWithTime::ReadDelta(const DeltaCarKeyFrameWithTime& baseline, KCORE::BitStream& stream) {
  timeCoder_ = baseline.timeCoder_;
  const int64_t elapsed = timeCoder_.ReadSigned(stream);
  // Cleared before anything can fail, so a failed read leaves the object marked as not set.
  set_ = false;
  if (stream.HasOverflowed() || elapsed < INT32_MIN || elapsed > INT32_MAX) return false;
  time_ = baseline.time_ + uint32_t(int32_t(elapsed));
  set_ = frame_.ReadDeltaFrame(baseline.frame_, stream, uint32_t(int32_t(elapsed)));
  return set_;
}

}  // namespace NETWORK
