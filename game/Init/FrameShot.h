#pragma once
// A drawn frame written as a PNG: the drive command's screenshot and the
// test run's frames at chosen racing ticks go through the same read-back.

#include <cstdint>
#include <string>
#include <vector>

namespace KGRAPHICS {
class LegacyDevice;
}

// 8-bit BGRA rows, top row first.
struct DrawnFrame {
  std::vector<uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads the frame last drawn on `device` back into `frame` and writes it as
// an opaque PNG at `path` (replaced whole; on failure the old file stays). A frame
// that cannot be read back, or of one flat colour (nothing was drawn), is
// refused and nothing is written: false with the reason in `error`. The
// caller holds the device (its thread draws, or it holds the device lock).
bool WriteDrawnFrame(KGRAPHICS::LegacyDevice& device, const std::string& path, DrawnFrame* frame,
                     std::string* error);
