// The game's own loading of game-flow files: the chunk file or the XML
// model written where the game reads it, the game's state and choice
// classes created by name, the privilege choice bound, then a few frames of
// the machine from "Initial".
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "Game.h"
#include "global/InitialLoadingState.h"
#include "kcore/property/PropertyPool.h"

namespace {

// A folder of its own, the working folder from the first input on.
void GameFlowLoadFuzzEnterFolder() {
  static const bool entered = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("game-flow-load-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "data" / "gameflow");
    std::filesystem::current_path(dir);
    return true;
  }();
  (void)entered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IgnoreFatalReports();
  if (size < 1) return 0;
  GameFlowLoadFuzzEnterFolder();
  static const std::vector<uint8_t> chunks = fuzz::SourceFile("data/gameflow/gameflow.bsm");
  static const std::vector<uint8_t> xml = fuzz::SourceFile("data/gameflow/gameflow.xml");
  const bool asXml = data[0] & 2;
  const std::vector<uint8_t> bytes = fuzz::OverSample(asXml ? xml : chunks, data, size);
  std::remove("data/gameflow/gameflow.bsm");
  std::remove("data/gameflow/gameflow.xml");
  {
    std::ofstream out(asXml ? "data/gameflow/gameflow.xml" : "data/gameflow/gameflow.bsm", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    Game game(nullptr, KCORE::PropertyPath("Client"), nullptr);
    game.InitStateMachine();
    KCORE::StateMachine& machine = game.GetStateMachine();
    if (KCORE::StateBase* initial = machine.FindState("Initial")) {
      if (!initial->GetTransitions().IsEmpty()) {
        machine.QueueTransition(initial->GetTransitions().begin()->value);
        KENGINE::FrameRecord frame{};
        frame.realTime.frameSpanMs = 16;
        for (int i = 0; i < 3; ++i) machine.Update(frame);
      }
    }
    machine.Stop();
    InitialLoadingState::ReleaseLoaders(machine);
    game.Shutdown();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  return 0;
}
