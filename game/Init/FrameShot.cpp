#include "FrameShot.h"

#include "kgraphics/device/LegacyDevice.h"
#include "platform/graphics/Gfx.h"

namespace {

bool FrameShotIsOneColour(const std::vector<uint8_t>& bgra) {
  for (std::size_t i = 4; i + 3 < bgra.size(); i += 4)
    if (bgra[i] != bgra[0] || bgra[i + 1] != bgra[1] || bgra[i + 2] != bgra[2]) return false;
  return true;
}

}  // namespace

bool WriteDrawnFrame(KGRAPHICS::LegacyDevice& device, const std::string& path, DrawnFrame* frame,
                     std::string* error) {
  DrawnFrame own;
  DrawnFrame& shot = frame ? *frame : own;
  if (!device.ReadBackBuffer(&shot.bgra, &shot.width, &shot.height) ||
      shot.bgra.size() != std::size_t(shot.width) * shot.height * 4 || FrameShotIsOneColour(shot.bgra)) {
    if (error) *error = "the frame could not be read back, or it is one flat colour";
    return false;
  }
  // The screen shows no alpha: a frame whose 3D image is still held back
  // (cleared to colour 0 until the ambient map is done) is black on screen,
  // not transparent as the target's alpha would make the picture.
  for (std::size_t i = 3; i < shot.bgra.size(); i += 4) shot.bgra[i] = 0xFF;
  if (!PLATFORM::WritePng(path.c_str(), shot.bgra.data(), shot.width, shot.height)) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}
