// Movie names and movie files through the Flash loader: a name made from
// the input (any length, "game:" prefixes, "\" separators, the twin-name
// extensions) and a movie file of the input's bytes, loaded by the loader's
// kit through the engine's file opener, shown and let go. A movie is shown
// or refused with a message; it is loaded at most once, the loader settles
// within a few updates, and nothing crashes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"

namespace {

using namespace KFLASH;

struct FlashLoaderFuzzWorld {
  FlashLoaderFuzzWorld() {
    fuzz::IgnoreFatalReports();
    char pattern[] = "flash_loader_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    loader = std::make_unique<FlashLoader>(std::make_unique<KCORE::LoadingLockerDummy>(), 0, false);
    // A master menu whose script never answers must not hold a run.
    loader->SetWarmUpLimitMs(100);
    loader->AddMemoryPool("Menu", 1u << 20, false);
    loader->ProcessRenderCommands();
  }
  ~FlashLoaderFuzzWorld() {
    loader.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  std::unique_ptr<FlashLoader> loader;
};

std::string FlashLoaderFuzzName(fuzz::ByteReader& in, const std::string& folder) {
  static const char* const kPrefixes[] = {"", "game:", "game:\\", "/", "game:/"};
  static const char* const kExtensions[] = {".swf", ".gfx", ".tga", ".dds", ".swd", "", ".gfx.swf"};
  std::string name = kPrefixes[in.Byte() % 5];
  name += folder;
  name += (in.Byte() & 1) ? "\\" : "/";
  const size_t length = in.Byte() % 4 == 0 ? 200u + in.Byte() * 2u : in.Byte() % 24u;
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(in.Byte());
    // Names are text: no zeros, no folder changes.
    name += (c == '\0' || c == '/' || c == '\\' || c == '.') ? 'm' : c;
  }
  name += kExtensions[in.Byte() % 7];
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FlashLoaderFuzzWorld world;
  fuzz::ByteReader in{data, size};
  const std::string name = FlashLoaderFuzzName(in, world.folder);
  const std::string movie = in.at < size ? std::string(reinterpret_cast<const char*>(data) + in.at, size - in.at)
                                         : std::string();
  // The movie on disk under the name's own file name, resolved as the kit
  // would, and as the ".gfx" twin.
  KitFileTarget target;
  std::string error;
  if (ResolveKitFile(name.c_str(), &target, &error)) {
    if (target.path.size() >= kKitPathBytes) std::abort();
    std::ofstream(target.path, std::ios::binary) << movie;
  } else if (error.empty()) {
    std::abort();  // a refusal always says why
  }
  std::ofstream(world.folder + "/twin.gfx", std::ios::binary) << movie;

  FlashLoader& loader = *world.loader;
  const uint32_t tasksBefore = loader.GetLoadTaskCount();
  KCORE::ResourceHandle handle = loader.CreateMovieInstance(name.c_str(), (in.Byte() & 1) ? "Menu" : "", {});
  auto* instance = static_cast<FlashMovieInstance*>(handle.Get());
  for (int update = 0; update < 6 && !instance->IsSettled(); ++update) {
    loader.Update(nullptr);
    if (!loader.GetTaskManager().WaitIdle(5000)) std::abort();
  }
  if (!instance->IsSettled()) std::abort();
  if (loader.GetLoadTaskCount() - tasksBefore > 1) std::abort();
  if (instance->IsLoaded() && instance->GetMovie()->GetMovie()) {
    FlashKitMovie* kitMovie = instance->GetMovie()->GetMovie();
    kitMovie->Advance(0.033f, 2);
    kitMovie->Capture();
  }
  handle.Reset();
  if (!loader.GetTaskManager().WaitIdle(5000)) std::abort();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(world.folder, ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
  return 0;
}
