#pragma once
// Our shader file format: GLSL (330 core, without a #version line) after a
// header of lines beginning "//!", which carry what a compiled shader's
// constant table would:
//
//   //! vertex | pixel                      the stage (first header line)
//   //! const NAME REGISTER COUNT [= x y z w]   a float4 constant and its default
//   //! bool NAME REGISTER COUNT                a bool constant
//   //! int NAME REGISTER COUNT                 an int4 constant
//   //! sampler NAME REGISTER                   a sampler uniform on that register
//
// The layer declares the register files ("vc" for the vertex stage, "pc"
// for the pixel stage, 256 float4 each, one uniform block per stage) and
// defines each constant name as its register: NAME is vc[REGISTER] (or
// pc[...]) for a count of 1 and NAME(i) is register REGISTER + i for larger
// counts; NAME_MATRIX is the 4x4 matrix of four registers (columns). Vertex
// attributes use the locations LOC_POSITION, LOC_NORMAL, LOC_TANGENT,
// LOC_BINORMAL, LOC_COLOR0-2, LOC_TEXCOORD0-8. A vertex shader writes
// gl_Position through OutputPosition(p), which applies the pixel-centre
// convention; a pixel shader calls AlphaTest(alpha) before it writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PLATFORM {

enum GfxRegisterSet : uint32_t { GRS_SET_FLOAT4 = 0, GRS_SET_BOOL = 1, GRS_SET_INT4 = 2, GRS_SET_SAMPLER = 3 };

struct GfxShaderConstant {
  std::string name;
  uint32_t registerSet = GRS_SET_FLOAT4;
  uint32_t registerIndex = 0;
  uint32_t registerCount = 1;
  uint32_t bytes = 16;
  float defaultValue[4] = {0, 0, 0, 0};
  bool hasDefault = false;
};

struct GfxShaderSource {
  bool pixel = false;
  std::vector<GfxShaderConstant> constants;  // samplers included, in file order
  std::string body;                          // the GLSL after the header
};

// Parses the header; false with a reason for a file that is not ours or
// whose header is malformed (registers beyond 255, counts of 0, unknown
// directives, a body missing).
bool ParseShaderSource(const void* bytes, size_t size, GfxShaderSource* source, std::string* error);

// The complete GLSL text the OpenGL device compiles for a parsed shader.
std::string BuildGlsl(const GfxShaderSource& source);

}  // namespace PLATFORM
