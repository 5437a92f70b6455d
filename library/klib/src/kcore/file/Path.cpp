/*
 * Brings paths to one comparable spelling and cuts out their folder part. The buffer version of
 * NormalizePath does the work: it builds the text in a temporary String, then copies it out; the
 * other two forms only supply a buffer size. The mode chooses the separator alone, and memory
 * paths keep '/' in either mode.
 */
#include "kcore/file/Path.h"

#include <cctype>
#include <cstring>

namespace KCORE {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

// The tests stop at the first mismatch, so a string shorter than four characters is not read past
// its terminator.
bool IsMemoryPath(const char* path) {
  return path && Lower(path[0]) == 'm' && Lower(path[1]) == 'e' && Lower(path[2]) == 'm' && path[3] == ':';
}

// One extra byte is for the terminator, the other for the slash gained when "mem:" becomes
// "mem:/".
std::size_t NormalizedPathCapacity(const char* path) { return (path ? std::strlen(path) : 0) + 2; }

std::size_t NormalizePath(char* out, std::size_t outSize, const char* path, int mode) {
  if (!out || outSize == 0) return 0;
  if (!path) {
    out[0] = '\0';
    return 0;
  }
  // Build into a copy: out may alias path, and "mem:" may grow by one.
  String result;
  result.Reserve(std::strlen(path) + 1);
  const char* p = path;
  char separator = mode == kPathNative ? '\\' : '/';
  bool hadSeparator = false;
  if (IsMemoryPath(path)) {
    result.Append("mem:/", 5);
    p += 4;
    while (IsSeparator(*p)) ++p;
    separator = '/';
  }
  // Nothing up to prefix is trimmed later, so "MEM:\\Foo//Bar/" gives "mem:/foo/bar" and a bare
  // "mem:" keeps its slash.
  const std::size_t prefix = result.Length();
  for (; *p; ++p) {
    if (IsSeparator(*p)) {
      hadSeparator = true;
      if (result.Length() > prefix && !IsSeparator(result.Back())) result.PushBack(separator);
      if (result.Length() == 0) result.PushBack(separator);  // keeps a leading root
    } else {
      result.PushBack(Lower(*p));
    }
  }
  while (result.Length() > prefix && result.Length() > 1 && IsSeparator(result.Back())) result.PopBack();
  if (result.IsEmpty() && hadSeparator) result.PushBack(separator);

  // A short buffer truncates the result; the returned length is what was really written.
  std::size_t length = result.Length();
  if (length >= outSize) length = outSize - 1;
  std::memcpy(out, result.c_str(), length);
  out[length] = '\0';
  return length;
}

// No size is passed, so out must hold NormalizedPathCapacity(path) bytes.
std::size_t NormalizePath(char* out, const char* path, int mode) {
  return NormalizePath(out, NormalizedPathCapacity(path), path, mode);
}

String NormalizePath(const char* path, int mode) {
  String out;
  out.Resize(NormalizedPathCapacity(path));
  out.Resize(NormalizePath(out.Data(), out.Length() + 1, path, mode));
  return out;
}

// The result keeps its last separator: "a/b.txt" gives "a/", and a bare file name gives an empty
// string.
String GetFolderPart(const char* path, bool lowerCase) {
  if (!path) return String();
  const char* last = nullptr;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) last = p;
  }
  if (!last) return String();
  String out(path, static_cast<std::size_t>(last - path) + 1);
  if (lowerCase) {
    for (char& c : out) c = Lower(c);
  }
  return out;
}

}  // namespace KCORE
