// Mounts damaged archive images and reads whatever they still list. The input
// is XORed over a valid image (and may run past its end), so the search
// starts from the interesting part of the format instead of the header id.
#include "kcore/file/Archive.h"
#include "kcore/file/File.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t>& BaseImage() {
  static const std::vector<uint8_t> image = [] {
    const std::string text = "return { speed = 1, speed = 2, speed = 3, speed = 4 }";
    std::vector<KCORE::ArchiveBuildEntry> entries = {
        {"a.txt", {'h', 'i'}, false},
        {"data/a.txt", {text.begin(), text.end()}, true},
        {"x/y/z", {}, false},
    };
    std::vector<uint8_t> out;
    KCORE::BuildArchive(entries, &out, nullptr);
    return out;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t>& base = BaseImage();
  // An exact-size copy, so reads past the image are caught.
  std::vector<uint8_t> image(std::max(base.size(), size), 0);
  for (size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>((i < base.size() ? base[i] : 0) ^ (i < size ? data[i] : 0));
  }
  if (size > 0 && (data[0] & 1)) image.resize(image.size() - data[0] % image.size());
  if (!KCORE::MountMemoryFileImage(image.data(), image.size(), "fuzz", KCORE::FileFlags::MayFail)) return 0;
  for (const char* name : {"a.txt", "data/a.txt", "x/y/z", "data", "x/y"}) {
    KCORE::File file;
    if (file.Open(name, KCORE::FileFlags::Read | KCORE::FileFlags::MayFail)) {
      char buffer[256];
      while (file.Read(buffer, sizeof buffer) == sizeof buffer) {
      }
    }
    KCORE::FileExists(name, 0);
  }
  KCORE::UnmountArchive("fuzz");
  return 0;
}
