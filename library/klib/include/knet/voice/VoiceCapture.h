#pragma once
// Where the local player's voice comes from: 16 kHz mono samples, read a
// frame at a time as the frames' time passes. A machine without a capture
// device has no source and sends no voice.

#include <cstdint>

namespace NETWORK {

class VoiceCaptureSource {
 public:
  virtual ~VoiceCaptureSource() = default;
  // Fills up to `count` samples; answers how many it had (fewer: the
  // source has run dry for now, and the frame is not sent).
  virtual uint32_t Read(int16_t* samples, uint32_t count) = 0;
};

// A talker made of numbers, for machines without a microphone (headless
// runs): a 140 Hz voice with its harmonics spoken in syllables for
// `talkMs`, then `pauseMs` of silence, over and over. The same samples on
// every machine and every run.
class GeneratedVoiceSource final : public VoiceCaptureSource {
 public:
  static constexpr uint32_t kSampleRate = 16000;

  explicit GeneratedVoiceSource(uint32_t talkMs = 1500, uint32_t pauseMs = 1000);
  uint32_t Read(int16_t* samples, uint32_t count) override;
  uint64_t GetSamplesRead() const { return position_; }

 private:
  int16_t SampleAt(uint64_t index);

  uint64_t talkSamples_;
  uint64_t cycleSamples_;
  uint64_t position_ = 0;
  uint32_t noise_ = 12345;
};

// Silence, for a machine that takes part without speaking.
class SilentVoiceSource final : public VoiceCaptureSource {
 public:
  uint32_t Read(int16_t* samples, uint32_t count) override;
};

}  // namespace NETWORK
