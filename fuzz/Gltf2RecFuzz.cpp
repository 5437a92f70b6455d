// The glTF converter over a parsed model: accessors, buffer views, nodes and
// their extras as the converter reads them, over the sample clutter file.
#include "FuzzSupport.h"

#include <unistd.h>

// The converter itself, without its command line.
#define main gltf2rec_main
#include "../tools/gltf2rec/main.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  static const bool registered = [] {
    KCORE::TaggedTypeRegistry::Initialize(false);
    return true;
  }();
  (void)registered;
  static const std::vector<uint8_t> sample = fuzz::SourceFile("data/levels/sample/clutter.gltf");
  // Bit 1 of the first byte converts into a vehicle record, over the sample car.
  static const std::vector<uint8_t> car = fuzz::SourceFile("data/cars/coupe/body.gltf");
  const bool vehicle = size > 0 && (data[0] & 2);
  const std::vector<uint8_t> text = fuzz::OverSample(vehicle ? car : sample, data, size);
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepImageBytes, nullptr);
  tinygltf::Model model;
  std::string error, warning;
  if (!loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(text.data()),
                                  static_cast<unsigned int>(text.size()), "")) {
    return 0;
  }
  // Converted records go to a folder of this process, removed at exit.
  static const std::string root = [] {
    const std::string folder = (fs::temp_directory_path() / ("gltf2rec_fuzz_" + std::to_string(getpid()))).string();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("gltf2rec_fuzz_" + std::to_string(getpid())), ignored);
    });
    return folder;
  }();
  try {
    Converter converter(model, root, vehicle ? "cars/fuzz/body.vhcl" : "levels/fuzz/fuzz.scne");
    converter.Run();
  } catch (const Failure&) {
  } catch (const std::exception&) {
  }
  return 0;
}
