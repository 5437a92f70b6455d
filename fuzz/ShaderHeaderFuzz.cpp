// Reads damaged shader files. The input is XORed over a valid header (stage,
// constants with and without defaults, a bool, an int and a sampler) and a
// short body, so the search starts in the "//!" lines; a header that parses
// is also turned into the GLSL the device would compile.
#include "platform/graphics/GfxShaderSource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string& BaseShader() {
  static const std::string text =
      "//! pixel\n"
      "//! const g_PS_colour 0 1 = 1 0.5 -2 1e3\n"
      "//! const g_PS_world 4 4\n"
      "//! bool g_PS_flags 1 2\n"
      "//! int g_PS_count 2 1\n"
      "//! sampler g_Diffuse 3\n"
      "out vec4 outColour;\n"
      "void main() { AlphaTest(1.0); outColour = g_PS_colour; }\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(BaseShader().begin(), BaseShader().end());
  if (size > bytes.size()) bytes.resize(size, ' ');
  for (size_t i = 0; i < size; ++i) bytes[i] ^= data[i];
  PLATFORM::GfxShaderSource source;
  std::string error;
  if (PLATFORM::ParseShaderSource(bytes.data(), bytes.size(), &source, &error)) {
    std::string glsl = PLATFORM::BuildGlsl(source);
    (void)glsl;
  }
  return 0;
}
