// A device's action-map file ("Savegame/am<identity>.dat" in the user folder):
// any bytes are either refused with the controller unchanged, or read whole and
// written back to the same bytes.
#include "FuzzSupport.h"
#include "kcore/file/File.h"
#include "kcore/input/InputController.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// The least that makes the abstract controller usable: the device functions are stubs, and the
// action-map code under test is inherited.
class Controller : public KCORE::InputController {
 public:
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
};

using Image = std::vector<uint8_t>;

// The written map stands for the controller's state, so comparing two images shows whether the
// bindings changed.
Image Written(const Controller& controller) {
  Image out(KCORE::InputController::kActionMapSize);
  controller.WriteActionMap(out.data());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, on the first input. The pattern is a writable array because mkdtemp
  // fills in the X's in place.
  static const std::string folder = [] {
    fuzz::IgnoreFatalReports();
    char pattern[] = "/tmp/action_map_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::filesystem::create_directories(std::string(pattern) + "/Savegame");
    KCORE::SetUserFolder(pattern);
    std::atexit([] { std::filesystem::remove_all(KCORE::GetUserFolder()); });
    return std::string(pattern);
  }();
  (void)folder;
  Controller controller;
  controller.SetDefaultBindings(0);
  const Image sample = Written(controller);
  const Image bytes = fuzz::OverSample(sample, data, size);
  // The stream closes at the end of the statement, so the file is complete before it is loaded.
  std::ofstream(controller.GetActionMapPath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!controller.LoadActionMap()) {
    // A refused file must leave the default bindings as they were.
    if (Written(controller) != sample) std::abort();
    return 0;
  }
  // Compares sizes too, so an accepted file must be exactly kActionMapSize bytes long.
  if (Written(controller) != bytes) std::abort();
  for (uint32_t c = 0; c < KCORE::kControlCount; ++c) {
    if (std::strlen(controller.GetBindingName(c)) >= 64) std::abort();
  }
  return 0;
}
