/*
 * Supplies voice samples without a microphone: one source computes a repeating pattern of talk and
 * pause, the other gives silence, and both fill the whole request.
 */
#include "knet/voice/VoiceCapture.h"

#include <cmath>
#include <cstring>

namespace NETWORK {

GeneratedVoiceSource::GeneratedVoiceSource(uint32_t talkMs, uint32_t pauseMs)
    : talkSamples_(uint64_t(talkMs) * kSampleRate / 1000),
      cycleSamples_(uint64_t(talkMs + pauseMs) * kSampleRate / 1000) {
  // The cycle length is a divisor in SampleAt and must not be 0.
  if (cycleSamples_ == 0) cycleSamples_ = 1;
}

int16_t GeneratedVoiceSource::SampleAt(uint64_t index) {
  const uint64_t inCycle = index % cycleSamples_;
  if (inCycle >= talkSamples_) return 0;
  constexpr double kPi = 3.14159265358979323846;
  const double t = double(inCycle) / double(kSampleRate);
  const double envelope = 0.55 + 0.45 * std::sin(2.0 * kPi * 4.0 * t);
  double value = 0.0;
  for (int h = 1; h <= 12; ++h) value += std::sin(2.0 * kPi * 140.0 * h * t + h) / h;
  // A breath of noise, from a generator of its own.
  noise_ = noise_ * 1664525u + 1013904223u;
  value += (double(noise_ >> 16) / 65536.0 - 0.5) * 0.2;
  // The twelve harmonics add up to at most about 3.1, the noise to 0.1, and the envelope peaks at
  // 1, so the result stays below 19300 and fits 16 bits.
  return static_cast<int16_t>(std::lround(value * envelope * 6000.0));
}

uint32_t GeneratedVoiceSource::Read(int16_t* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) samples[i] = SampleAt(position_++);
  return count;
}

uint32_t SilentVoiceSource::Read(int16_t* samples, uint32_t count) {
  std::memset(samples, 0, size_t(count) * sizeof(int16_t));
  return count;
}

}  // namespace NETWORK
