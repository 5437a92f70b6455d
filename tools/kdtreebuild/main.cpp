// kdtreebuild [--grid N] [--leaf N] [--encoding N] <triangles.txt> <mesh.kdt>:
// builds a collision-mesh blob (a kd-tree) from a text list of triangles, one
// per line:
//
//   # comment
//   x0 y0 z0  x1 y1 z1  x2 y2 z2  [material [edgeMask [flags]]]
//
// --grid is grid units per world unit (default 64; every coordinate must fit
// 16 bits after scaling), --leaf the most triangles per leaf (1 to 127,
// default 8), --encoding the wanted leaf encoding (0 to 5, default 0).

#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcore/file/File.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A whole number in [low, high]; anything else (a sign, a fraction, trailing
// text, out of range) is refused.
bool ParseCount(const char* text, unsigned long low, unsigned long high, uint32_t* value) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// Grid units per world unit: positive and finite, with a finite reciprocal
// (the blob stores both and the loader refuses either when not finite).
bool ParseGrid(const char* text, float* value) {
  errno = 0;
  char* end = nullptr;
  const float parsed = std::strtof(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  if (!(parsed > 0.0f) || !std::isfinite(parsed) || !std::isfinite(1.0f / parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KC::KdBuildOptions options;
  int arg = 1;
  while (arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0) {
    const char* name = argv[arg];
    const char* value = argv[arg + 1];
    bool valid = true;
    const char* expected = "";
    if (std::strcmp(name, "--grid") == 0) {
      valid = ParseGrid(value, &options.gridUnitsPerWorldUnit);
      expected = "a positive number with a finite reciprocal";
    } else if (std::strcmp(name, "--leaf") == 0) {
      valid = ParseCount(value, 1, 127, &options.maxLeafTriangles);
      expected = "a whole number from 1 to 127";
    } else if (std::strcmp(name, "--encoding") == 0) {
      valid = ParseCount(value, 0, 5, &options.encoding);
      expected = "a whole number from 0 to 5";
    } else {
      std::fprintf(stderr, "kdtreebuild: unknown option %s\n", name);
      return 2;
    }
    if (!valid) {
      std::fprintf(stderr, "kdtreebuild: %s '%s': expected %s\n", name, value, expected);
      return 2;
    }
    arg += 2;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: kdtreebuild [--grid N] [--leaf N] [--encoding N] <triangles.txt> <mesh.kdt>\n");
    return 2;
  }
  std::ifstream in(argv[arg]);
  if (!in) {
    std::fprintf(stderr, "kdtreebuild: cannot read %s\n", argv[arg]);
    return 1;
  }
  std::vector<KC::KdBuildTriangle> triangles;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    KC::KdBuildTriangle t;
    for (auto& p : t.p) fields >> p.x >> p.y >> p.z;
    if (!fields) {
      std::fprintf(stderr, "kdtreebuild: %s:%d: expected nine coordinates\n", argv[arg], lineNumber);
      return 1;
    }
    fields >> t.material;
    if (fields) fields >> t.edgeMask;
    if (fields) fields >> t.triangleFlags;
    triangles.push_back(t);
  }
  std::vector<uint8_t> blob;
  KCORE::String error;
  if (!KC::BuildKdTreeBlob(triangles, options, &blob, &error)) {
    std::fprintf(stderr, "kdtreebuild: %s\n", error.c_str());
    return 1;
  }
  // Replaced whole, so a failed write leaves the old blob in place.
  std::string writeError;
  if (!KCORE::SaveWholeFile(argv[arg + 1], 0, blob.data(), blob.size(), &writeError)) {
    std::fprintf(stderr, "kdtreebuild: cannot write %s: %s\n", argv[arg + 1], writeError.c_str());
    return 1;
  }
  std::printf("kdtreebuild: wrote %s (%zu triangles, %zu bytes)\n", argv[arg + 1], triangles.size(), blob.size());
  return 0;
}
