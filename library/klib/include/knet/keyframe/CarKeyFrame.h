#pragma once
// A car's key frame as it travels from the peer that drives the car to the
// others: the plain form, the extrapolation both sides make, and the
// quantised record with its full and delta codings (docs/car-key-frames.md).
//
// Every field is quantised to a fixed range and width. A delta frame codes
// each field as the difference between its new quantised value and the
// quantised prediction made from the previous record (moved forward by the
// elapsed time), through one adaptive integer coder per field whose state
// carries from record to record. Both peers compute the prediction with the
// same IEEE operations in the same order (no contraction, no estimates), so
// the quantised prediction, and with it every decoded value, is bit-exact
// between them.

#include <cstdint>

#include "kcore/net/AdaptiveIntCoder.h"
#include "kcore/net/BitStream.h"

namespace NETWORK {

// The plain key frame. The meaning of the control, engine and wheel values
// belongs to the car; the record fixes only their order, ranges and widths.
struct CarKeyFrame {
  float control3 = 0.0f;  // 0 to 1
  float velocity[3] = {0.0f, 0.0f, 0.0f};
  float angularVelocity[3] = {0.0f, 0.0f, 0.0f};  // radians per second
  float position[3] = {0.0f, 0.0f, 0.0f};
  float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
  float control0 = 0.0f;                            // throttle, 0 to 1
  float control1 = 0.0f;                            // 0 to 1
  float control2 = 0.0f;                            // -1 to 1
  int32_t gear = 0;                                 // engaged gear + 1
  int32_t targetGear = 0;                           // gear being engaged + 1, else equal to gear
  float engineValue = 0.0f;                         // 0 to 10,000
  float shiftProgress = 0.0f;                       // 0 to 1
  float wheelA[4] = {0.0f, 0.0f, 0.0f, 0.0f};       // 0 to 1
  float wheelB[4] = {0.0f, 0.0f, 0.0f, 0.0f};       // -128 to 350
  float wheelC[4] = {0.0f, 0.0f, 0.0f, 0.0f};       // -10 to 10
  float angles[2] = {0.0f, 0.0f};                   // radians, -2π to 2π
  uint32_t time = 0;                                // milliseconds
};

// Moves position by velocity and orientation by angular velocity over
// elapsedMs (taken as unsigned); the orientation is renormalised.
void ExtrapolateKeyFrame(uint32_t elapsedMs, CarKeyFrame& frame);

// The quantised key frame: 35 fields in transmission order, 392 bits whole.
class DeltaCarKeyFrame {
 public:
  static constexpr uint32_t kFieldCount = 35;
  static constexpr uint32_t kFullBits = 392;
  // Field indices of the orientation's parts.
  static constexpr uint32_t kAxisA = 10, kAxisB = 11, kAxisSigns = 12, kOrientationW = 13;
  static constexpr uint32_t kAxisScale = 1023;  // 2^10 - 1

  enum class Kind : uint8_t { kFloat, kInteger, kAxis, kAxisSigns };
  struct FieldFormat {
    Kind kind;
    float minimum;  // integer ranges hold whole numbers
    float maximum;
    uint8_t bits;
    bool delta;
  };
  static const FieldFormat& Field(uint32_t index);
  // The bit count of a range given by its resolution: the significant bits
  // of trunc((maximum - minimum) / resolution).
  static uint32_t BitsForResolution(float minimum, float maximum, float resolution);

  // Empty: the quantised empty key frame, every coder in reset state.
  DeltaCarKeyFrame();

  // Quantises every field (out-of-range values, NaN included, go to the
  // range's ends) and puts every coder into reset state. A quaternion
  // without axis keeps the axis fields as they were.
  void SetFromKeyFrame(const CarKeyFrame& frame);
  // Dequantises into `frame`; its time is left alone.
  void Decode(CarKeyFrame& frame) const;

  // Writes every field: raw while its coder is in reset state (which takes
  // it out), else its pending difference through its coder.
  void WriteFrame(KCORE::BitStream& stream);
  // Takes over `previous`'s coder contexts, sets every pending difference
  // from the prediction, and writes.
  void WriteDeltaFrame(const DeltaCarKeyFrame& previous, KCORE::BitStream& stream, uint32_t elapsedMs);
  // Every coder into reset state, every field read raw. False on a short
  // stream or a value outside its field (the record is then unspecified).
  bool ReadFullFrame(KCORE::BitStream& stream);
  // The prediction from `previous` plus the received differences. False as
  // for ReadFullFrame.
  bool ReadDeltaFrame(const DeltaCarKeyFrame& previous, KCORE::BitStream& stream, uint32_t elapsedMs);

  uint32_t GetValue(uint32_t field) const { return values_[field]; }
  int64_t GetPendingDifference(uint32_t field) const { return coding_[field].pending; }
  bool IsInReset(uint32_t field) const { return coding_[field].reset; }
  const KCORE::AdaptiveIntCoder& GetCoder(uint32_t field) const { return coding_[field].coder; }

  // The quantised values of `frame`, with the axis fields of `axisFrom`
  // where the quaternion has no axis.
  static void Quantise(const CarKeyFrame& frame, const uint32_t* axisFrom, uint32_t* values);
  // The prediction's quantised values: `previous` decoded, extrapolated by
  // elapsedMs and quantised again.
  static void Predict(const DeltaCarKeyFrame& previous, uint32_t elapsedMs, uint32_t* values);

  // Every coder into reset state: the next write is whole.
  void ResetCoders();

 private:
  struct Coding {
    KCORE::AdaptiveIntCoder coder;
    int64_t pending = 0;
    bool reset = true;
  };

  bool ReadFields(KCORE::BitStream& stream, const uint32_t* prediction);

  uint32_t values_[kFieldCount];
  Coding coding_[kFieldCount];
};

// The record that travels on a car's delta channel: the quantised key frame
// and its time stamp. A whole state carries the stamp in 32 raw bits; a
// delta carries its difference from the baseline's stamp through the time
// coder, which carries its state from record to record as the fields' do.
class DeltaCarKeyFrameWithTime {
 public:
  void SetFrom(const CarKeyFrame& frame);
  void ToKeyFrame(CarKeyFrame& frame) const;

  void WriteFull(KCORE::BitStream& stream);
  bool ReadFull(KCORE::BitStream& stream);
  void WriteDelta(const DeltaCarKeyFrameWithTime& baseline, KCORE::BitStream& stream);
  bool ReadDelta(const DeltaCarKeyFrameWithTime& baseline, KCORE::BitStream& stream);

  uint32_t GetTime() const { return time_; }
  bool IsSet() const { return set_; }
  const DeltaCarKeyFrame& GetFrame() const { return frame_; }

 private:
  DeltaCarKeyFrame frame_;
  uint32_t time_ = 0;
  KCORE::AdaptiveIntCoder timeCoder_;
  bool set_ = false;
};

}  // namespace NETWORK
