// The drive command without a display: the scripted drive of the sample
// coupe on the sample level, and its refusals.

#include "DriveCommand.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DriveScene.h"
#include "Launcher.h"
#include "kgraphics/state/Dev.h"
#include "platform/graphics/Gfx.h"
#include "platform/window/SdlWindow.h"
#include "platform/window/Window.h"

namespace {

using KCORE::Vector3;

class DriveTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drive-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    options_ = DefaultDriveOptions(KLIB_GAME_DATABASE);
    options_.dataRoot = std::string(KLIB_TEST_DATA_DIR) + "/..";
    // The level names its textures from the data root, as the program sees
    // them from the repository's root.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(options_.dataRoot.c_str()), 0);
    options_.screenshot = folder_ + "/drive.png";
    options_.scripted = true;
    // A small frame: the software rasteriser draws it in a quarter of the time.
    options_.width = 640;
    options_.height = 360;
  }
  void TearDown() override {
    if (cwd_[0]) {
      EXPECT_EQ(chdir(cwd_), 0);
    }
    std::remove(options_.screenshot.c_str());
    rmdir(folder_.c_str());
  }

  std::string folder_;
  DriveOptions options_;
  char cwd_[4096] = {};
};

// The script accelerates north along the road's straight (x = 75, 10 m wide),
// moves left and back, and brakes: the car ends on the road, well up the
// straight, on its four wheels, and the screenshot shows more than one
// colour, with the car's model (not lines) drawn where the follow camera
// looks: ahead of it, in the middle of the frame's lower part.
TEST_F(DriveTest, ScriptedDriveGoesUpTheRoadAndWritesAScreenshot) {
  const DriveResult result = RunDrive(options_);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.ticks, 625);
  EXPECT_EQ(result.screenshot, options_.screenshot);
  EXPECT_GT(result.end.z - result.start.z, 40.0f) << "from z " << result.start.z << " to " << result.end.z;
  EXPECT_LT(std::fabs(result.end.x - 75.0f), 4.0f) << "left the road at x " << result.end.x;
  EXPECT_EQ(result.wheelsOnGround, 4);

  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(PLATFORM::ReadPng(result.screenshot.c_str(), &pixels, &width, &height)) << result.screenshot;
  EXPECT_EQ(width, uint32_t(options_.width));
  EXPECT_EQ(height, uint32_t(options_.height));
  // Not one flat colour: many distinct grey levels.
  std::vector<bool> seen(256);
  int levels = 0;
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const int grey = (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3;
    if (!seen[grey]) seen[grey] = true, ++levels;
  }
  EXPECT_GT(levels, 16);

  const int frame = options_.width * options_.height;
  EXPECT_GT(result.carPixels, frame / 100) << "the car's model covers too little of the frame";
  EXPECT_LT(result.carPixels, frame / 4);
  const int middle = (result.carLeft + result.carRight) / 2;
  EXPECT_GT(middle, options_.width / 3) << result.carLeft << " to " << result.carRight;
  EXPECT_LT(middle, options_.width * 2 / 3) << result.carLeft << " to " << result.carRight;
  EXPECT_GT(result.carBottom, options_.height / 2) << result.carTop << " to " << result.carBottom;
  EXPECT_GT(result.carRight - result.carLeft, options_.width / 10);
  // The screenshot is what a window shows of the view: the exposure has
  // settled, the next frame is the same picture.
  EXPECT_LT(result.nextFrameDrift, 1.0f);
}

// The race's reset key pressed at speed up the straight: the car stands again
// at its place on its wheels, at rest, facing the way it went, and drives on.
TEST_F(DriveTest, TheResetKeyPutsTheCarBackOnItsWheelsWhereItIs) {
  options_.scriptedResetTick = 200;
  const DriveResult result = RunDrive(options_);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.resets, 1);
  const KCORE::Vector3 moved = result.afterReset - result.beforeReset;
  EXPECT_LT(std::sqrt(moved.x * moved.x + moved.z * moved.z), 1.0f)
      << "from (" << result.beforeReset.x << ", " << result.beforeReset.z << ") to (" << result.afterReset.x << ", "
      << result.afterReset.z << ")";
  EXPECT_NEAR(result.headingAfterReset, result.headingBeforeReset, 0.02f);
  EXPECT_LT(result.speedAfterReset, 0.1f);
  EXPECT_GT(result.end.z - result.afterReset.z, 5.0f);  // and it drove on
  EXPECT_EQ(result.wheelsOnGround, 4);
}

// The sample level's buildings stand 20 m square: building_0 (a mesh) round
// (-45, -45), building_1 (a box) round (45, -45). The wall script drives at
// 50 km/h into a face of each, square on; the car stops at the face (the
// front of its body at most one tick's travel, 22 cm, into it: the step
// finds the contact after the move), its damage takes the hit, and it
// reverses away from the wall and stops on its wheels.
TEST_F(DriveTest, ACarDrivenIntoAWallStopsThereTakesTheHitAndReversesAway) {
  const struct {
    const char* what;
    Vector3 start;
    float heading;
    float wall;  // the face's distance ahead of the start, m
  } cases[] = {
      {"building_0's south face (its mesh)", {-45.0f, 0.0f, -90.0f}, 0.0f, 35.0f},
      {"building_1's west face (its box)", {0.0f, 0.0f, -45.0f}, 90.0f, 35.0f},
  };
  for (const auto& c : cases) {
    DriveOptions options = options_;
    options.startAt = c.start;
    options.startHeadingDegrees = c.heading;
    options.wallSpeedKmh = 50.0f;
    options.wallReverseSeconds = 2.0f;
    const DriveResult result = RunDrive(options);
    ASSERT_TRUE(result.ok) << c.what << ": " << result.error;
    EXPECT_NEAR(result.wallSpeed * 3.6f, 50.0f, 5.0f) << c.what;
    EXPECT_GT(result.wallHit, 8.0f) << c.what << ": the hit the car's damage took (m/s)";
    EXPECT_GT(result.farthestReach, c.wall - 0.05f) << c.what << ": stopped short of the wall";
    EXPECT_LT(result.farthestReach, c.wall + 50.0f / 3.6f * 0.016f) << c.what << ": went into the wall";
    // Reversed away: the car's centre at least 2 m back from where it was
    // at the wall.
    const Vector3 back = result.farthestAt - result.end;
    EXPECT_GT(back.Length(), 2.0f) << c.what;
    EXPECT_EQ(result.wheelsOnGround, 4) << c.what;
  }
}

// The car standing against a building's wall, seen from its side: it drove
// slowly up to building_0's south face and stands touching it, and the
// screenshot shows it there. DRIVE_TEST_SIDE_SCREENSHOT names a file to keep
// the picture in (docs/images/car-beside-building.png is made so).
TEST_F(DriveTest, TheCarStandingAgainstAWallIsPhotographedFromTheSide) {
  DriveOptions options = options_;
  options.startAt = Vector3(-45.0f, 0.0f, -62.0f);
  options.wallSpeedKmh = 8.0f;
  options.scriptedTicks = 300;
  const char* keep = std::getenv("DRIVE_TEST_SIDE_SCREENSHOT");
  options.screenshot = keep ? keep : folder_ + "/side.png";
  const DriveResult result = RunDrive(options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_GT(result.wallHit, 0.5f);
  // The front of the body at the face (z = -55): touching, not inside.
  EXPECT_GT(result.bodyMax.z, -55.0f - 0.05f) << "not touching";
  EXPECT_LT(result.bodyMax.z, -55.0f + 0.05f) << "inside the wall";
  EXPECT_EQ(result.wheelsOnGround, 4);
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(PLATFORM::ReadPng(result.screenshot.c_str(), &pixels, &width, &height)) << result.screenshot;
  EXPECT_EQ(width, uint32_t(options.width));
  EXPECT_GT(result.carPixels, options.width * options.height / 100) << "the car is not in the picture";
  if (!keep) std::remove(options.screenshot.c_str());
}

// The window's loop (here on the offscreen driver, no key pressed): it reads
// the devices, paces the ticks by the clock, ends when the time is up, and
// the car has stood (next to) still.
TEST_F(DriveTest, InAWindowWithoutInputTheCarStandsUntilTheTimeIsUp) {
  options_.scripted = false;
  options_.cheapFiltering = true;
  options_.quitAfterSeconds = 1.5;
  const DriveResult result = RunDrive(options_);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_GT(result.ticks, 0);
  // Standing, not parked: the tires' low-speed relaxation lets a free car
  // creep a few centimetres a second, so the bound is a speed, whatever
  // number of ticks the clock allowed.
  const float moved = (result.end - result.start).Length();
  EXPECT_LT(moved / (result.ticks * 0.016f), 0.1f) << moved << " m in " << result.ticks << " ticks";
  EXPECT_TRUE(result.screenshot.empty());
  EXPECT_NE(access(options_.screenshot.c_str(), F_OK), 0);
}

// Missing inputs are named, and nothing is written.
TEST_F(DriveTest, MissingLevelOrDatabaseIsNamed) {
  struct Case {
    const char* what;
    std::string DriveOptions::*field;
    const char* expected;
  };
  const Case cases[] = {
      {"no level records", &DriveOptions::recordsRoot, "no sample level"},
      {"no database", &DriveOptions::databaseFile, "cannot read"},
  };
  for (const Case& c : cases) {
    DriveOptions options = options_;
    options.*c.field = folder_ + "/missing";
    const DriveResult result = RunDrive(options);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << c.what << ": " << result.error;
    EXPECT_NE(access(options.screenshot.c_str(), F_OK), 0) << c.what;
  }
}

PLATFORM::LRESULT DriveTestWindowProc(PLATFORM::HWND, uint32_t, PLATFORM::WPARAM, PLATFORM::LPARAM) { return 0; }

// The scene as a window on a desktop opens it (no software rasteriser asked
// for): the window is titled with the program's name, as the game's is, and
// the rasteriser the context reports (the tests' Mesa draws on the CPU)
// samples without anisotropy, whose software path held the first frame for
// minutes; the user's choice is back when the scene closes.
TEST_F(DriveTest, AWindowedSceneCarriesTheProgramsNameAndSuitsTheRasteriser) {
  KGRAPHICS::Dev::Instance().SetMaxAnisotropy(16);
  {
    DriveScene scene;
    std::string error;
    ASSERT_TRUE(scene.Open(options_.dataRoot, options_.recordsRoot, 320, 180, false, &DriveTestWindowProc, &error))
        << error;
    PLATFORM::HWND window = PLATFORM::FindWindowA(nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    SDL_Window* sdl = PLATFORM::GetSdlWindow(window);
    ASSERT_NE(sdl, nullptr);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl)), LauncherWindowTitle());
    ASSERT_TRUE(PLATFORM::IsGlSoftwareRasterizer()) << "the test expects Mesa's software rasteriser";
    EXPECT_EQ(KGRAPHICS::Dev::Instance().GetMaxAnisotropy(), 1u);
  }
  EXPECT_EQ(KGRAPHICS::Dev::Instance().GetMaxAnisotropy(), 16u);
}

// In a window, a quit asked for before the drive has loaded (Ctrl+C, or a
// quit message as closing the last window gives) is seen while it loads:
// the drive ends well, with nothing driven.
TEST_F(DriveTest, AQuitWhileLoadingEndsTheDriveBeforeItStarts) {
  const struct {
    const char* what;
    void (*ask)();
  } cases[] = {
      {"Ctrl+C", [] { PLATFORM::RaiseQuitSignal(); }},
      {"a quit message", [] { PLATFORM::PostQuitMessage(0); }},
  };
  for (const auto& c : cases) {
    DriveOptions options = options_;
    options.scripted = false;
    options.cheapFiltering = true;
    options.quitAfterSeconds = 600.0;
    c.ask();
    const DriveResult result = RunDrive(options);
    EXPECT_TRUE(result.ok) << c.what << ": " << result.error;
    EXPECT_TRUE(result.quitWhileLoading) << c.what;
    EXPECT_EQ(result.ticks, 0) << c.what;
    EXPECT_FALSE(PLATFORM::IsQuitSignalPending()) << c.what;
    PLATFORM::ResetWindowSystem();
  }
}

}  // namespace
