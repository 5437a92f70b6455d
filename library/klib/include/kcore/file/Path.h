#pragma once
// Path texts: normalised forms and parts.

#include "kcore/text/String.h"

#include <cstddef>

namespace KCORE {

enum NormalizePathMode {
  kPathPortable = 0,  // forward slashes everywhere
  kPathNative = 1,    // "mem:/" paths with forward slashes, others with backslashes
};

// Writes a normalised copy of path: letters lower-cased, runs of '/' and '\'
// become one separator, trailing separators are removed (a path of only
// separators keeps one). A "mem:" path (any case) becomes "mem:/" followed by
// the rest with forward slashes. `out` must hold NormalizedPathCapacity(path)
// characters; it may be the same buffer as path. Returns the length.
std::size_t NormalizePath(char* out, const char* path, int mode);
// As above, cutting the result to outSize - 1 characters.
std::size_t NormalizePath(char* out, std::size_t outSize, const char* path, int mode);
String NormalizePath(const char* path, int mode);
// Room the normalised copy of path needs, terminator included.
std::size_t NormalizedPathCapacity(const char* path);

// The path up to and including its last '/' or '\', lower-cased when asked;
// empty when there is no separator.
String GetFolderPart(const char* path, bool lowerCase);

// True for a "mem:" path (any case).
bool IsMemoryPath(const char* path);

}  // namespace KCORE
