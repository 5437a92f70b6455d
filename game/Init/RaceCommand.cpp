/*
 * Runs a complete race from command line options and returns an exit code: 0 when it ran, 1 when
 * something could not be read, built or run, 2 for a bad option. Options are checked first, then
 * the database and the scene file, and only then are the property pool, models, world and track
 * set up. These live in nested scopes, so they are taken down in reverse order on success and
 * failure alike. Results go to the standard output, complaints to the error output.
 */
#include "RaceCommand.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "DriveCommand.h"
#include "DriveScene.h"
#include "kcollide/world/World.h"
#include "kcore/database/LiteDb.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/record/RecordFolder.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/text/CommandLine.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "platform/graphics/RecordingDevice.h"

namespace {

// Every object of the sample level is a static, unbreakable body.
KVISUAL::ObjectPropertySheet* RaceCommandSheet(const KCORE::String& name) {
  // Sheets are made on first request, one per name, and kept until the program ends. A returned
  // pointer therefore stays valid after the models are gone, and the caller must not delete it.
  static std::map<std::string, std::unique_ptr<KVISUAL::ObjectPropertySheet>> sheets;
  auto& slot = sheets[name.c_str()];
  if (!slot) {
    slot = std::make_unique<KVISUAL::ObjectPropertySheet>();
    MakeSolidLevelSheet(*slot);
  }
  return slot.get();
}

// The level's models set up on the recording device: geometry in memory,
// collision shapes from each model's own record.
class RaceCommandModels {
 public:
  // The device in use is remembered before it is replaced, so that the destructor can put it back.
  RaceCommandModels() : previous_(KGRAPHICS::Dev::Instance().GetGfx()) {
    device_.SetLogging(false);
    KGRAPHICS::Dev::Instance().SetDevice(&device_);
    KCORE::TaggedTypeRegistry::Initialize(true);
    KVISUAL::BagModelSetup::CreateMaps();
    // If the vertex pool fails, the index pool is not tried. The constructor still runs to its
    // end, so the caller has to ask IsOk before loading anything.
    ok_ = KVISUAL::BagModelSetup::CreateVertexPool(2 << 20) && KVISUAL::BagModelSetup::CreateIndexPool(512 << 10);
    KVISUAL::BagModelSetup::InstallRecordHooks();
    KVISUAL::BagModelSetup::InstallSceneHooks();
    KVISUAL::DynamicObject::SetSheetSource(&RaceCommandSheet);
  }
  // Takes down in roughly the reverse order of the setup. The device goes back last: the deferred
  // releases run while the recording device is still set, and that device is a member, destroyed
  // right after this body, so Dev must not be left pointing at it.
  ~RaceCommandModels() {
    KVISUAL::DynamicObject::SetSheetSource(nullptr);
    KVISUAL::BagModelSetup::RemoveSceneHooks();
    KVISUAL::BagModelSetup::RemoveRecordHooks();
    KVISUAL::BagModelSetup::ReleaseIndexPool();
    KVISUAL::BagModelSetup::ReleaseVertexPool();
    KVISUAL::BagModelSetup::ReleaseMaps();
    KCORE::TaggedTypeRegistry::Shutdown();
    KGRAPHICS::Dev::Instance().ReleaseDeferred();
    KGRAPHICS::Dev::Instance().SetDevice(previous_);
  }
  // Dev holds the address of this object's own device, and the destructor undoes global setup, so
  // a copy would undo it twice.
  RaceCommandModels(const RaceCommandModels&) = delete;
  RaceCommandModels& operator=(const RaceCommandModels&) = delete;
  bool IsOk() const { return ok_; }

 private:
  PLATFORM::GfxDevice* previous_;
  PLATFORM::RecordingDevice device_;
  bool ok_ = false;
};

// Returns -1 for a bad value after printing why. That works as an error mark only while low is 0
// or more. The fallback is returned without a range check.
int RaceCommandNumber(const KCORE::CommandLine& commandLine, const char* option, int fallback, int low, int high) {
  const char* text = commandLine.GetOptionValue(option);
  if (!text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text must be a number, so "12x" is refused. A number too large for long comes back
  // from strtol as its limit and fails the range check, which also makes the cast to int lossless.
  if (!end || *end != '\0' || value < low || value > high) {
    std::fprintf(stderr, "race: %s wants a number from %d to %d, not \"%s\"\n", option, low, high, text);
    return -1;
  }
  return static_cast<int>(value);
}

}  // namespace

bool IsRaceCommand(const KCORE::CommandLine& commandLine) { return commandLine.HasOption("-race"); }

int RunRaceCommand(const KCORE::CommandLine& commandLine) {
  KGAME::HeadlessRaceOptions options;
  if (const char* mode = commandLine.GetOptionValue("-race_mode")) {
    if (strcasecmp(mode, "race") == 0 || strcasecmp(mode, "racing") == 0) {
      options.gameMode = 1;
    } else if (strcasecmp(mode, "derby") == 0) {
      options.gameMode = 4;
      options.cars = 4;
      options.derbyTimerMs = 20000;
      options.derbyKills = {{4000, 2}, {9000, 1}};
    } else if (strcasecmp(mode, "demo") == 0) {
      options.gameMode = 6;
      options.cars = 4;
      options.demoMs = 20000;
    } else {
      std::fprintf(stderr, "race: -race_mode is race, derby or demo, not \"%s\"\n", mode);
      return 2;
    }
  }
  // Read after the mode, whose car count serves as the fallback: a derby has 4 cars, but 6 with
  // "-race_cars 6".
  options.cars = RaceCommandNumber(commandLine, "-race_cars", options.cars, 1, 8);
  options.laps = RaceCommandNumber(commandLine, "-race_laps", options.laps, 1, 50);
  // Checked only after both were read, so two bad options are both reported in one run.
  if (options.cars < 0 || options.laps < 0) return 2;

  const DriveOptions paths = DefaultDriveOptions(KLIB_GAME_DATABASE);
  std::string why;
  // Kept outside the scopes below, because the race reads from the database's root while it runs.
  std::unique_ptr<KCORE::LiteDbImage> database = KCORE::LiteDbImage::FromFile(paths.databaseFile.c_str(), &why);
  if (!database) {
    std::fprintf(stderr, "race: cannot read %s: %s\n", paths.databaseFile.c_str(), why.c_str());
    return 1;
  }
  const char* scene = "data/levels/sample/sample.scne";
  // Opened only to see that it is there, so a missing level is reported before any global state is
  // changed.
  if (FILE* probe = std::fopen((paths.recordsRoot + "/" + scene).c_str(), "rb")) {
    std::fclose(probe);
  } else {
    std::fprintf(stderr, "race: no sample level at %s/%s (build the sample_records target)\n",
                 paths.recordsRoot.c_str(), scene);
    return 1;
  }

  // From here on failures set the code instead of returning, so that the property pool is always
  // unset at the end.
  int exitCode = 0;
  {
    KCORE::PropertyPool pool("race");
    KCORE::PropertyPool::MakeCurrent(&pool);
    {
      RaceCommandModels models;
      KCORE::RecordFolder files(paths.recordsRoot);
      KC::World world;
      // The same step told three ways: 0.016 s, 1 / 0.016 = 62.5 steps a second, and 16 ms. They
      // have to change together, as do the 0.016 factors in the printout below.
      world.SetStepLength(0.016f);
      world.SetStepRate(62.5f);
      world.SetStepLengthMs(16);
      KGAME::Track track(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
      // Declared after the world it points to, so it is destroyed first.
      track.SetWorld(&world);
      KVISUAL::SceneEntry entry;
      entry.scene = scene;
      // Stops at the first step that fails: no scene is loaded without the pools, and no course is
      // built without the scenes.
      if (!models.IsOk() || !track.LoadScenes(&entry, 1) || !track.BuildCourse()) {
        std::fprintf(stderr, "race: the sample course could not be built: %s\n", track.GetCourseError().c_str());
        exitCode = 1;
      } else {
        const char* kind = options.gameMode == 1 ? "race" : options.gameMode == 4 ? "derby" : "demo";
        std::printf("race: %s of %d cars on the sample track (%.0f m a lap)", kind, options.cars,
                    static_cast<double>(track.GetTrackLength()));
        if (options.gameMode == 1) std::printf(", %d laps", options.laps);
        std::printf("\n");
        // Brings the heading out before the race runs, even when the output is buffered into a
        // pipe.
        std::fflush(stdout);
        const KGAME::HeadlessRaceResult result = KGAME::RunHeadlessRace(options, database->GetRoot(), &world, &track);
        if (!result.ok) {
          std::fprintf(stderr, "race: %s\n", result.error.c_str());
          exitCode = 1;
        } else {
          // Ticks become seconds at 0.016 s each: 250 countdown ticks print as 4.00 s.
          std::printf("race: countdown %.2f s, %s after %.3f s of race\n", result.countdownTicks * 0.016,
                      result.raceFinished ? "finished" : "watched (it never ends by itself)",
                      result.raceTicks * 0.016);
          // Printed through "%s", so a percent sign in the table is not read as a format.
          if (!result.results.empty()) std::printf("%s", KGAME::FormatResultsTable(result).c_str());
          if (!result.deathOrder.empty()) {
            std::printf("drop-out order (9999 = still in):");
            for (int order : result.deathOrder) std::printf(" %d", order);
            std::printf("\n");
          }
        }
      }
    }
    // Only after the inner scope has destroyed the track and models, and before the pool itself
    // goes, so the current pool never dangles.
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  return exitCode;
}
