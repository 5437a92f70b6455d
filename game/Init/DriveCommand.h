#pragma once
// "-drive": the sample coupe on the sample level, outside the game flow. In a
// window the keyboard (arrows or WASD, space for the hand brake, the race's
// reset key to put the car back on its wheels) or a pad drives it behind a
// follow camera; without a display a scripted drive of a
// fixed simulated time runs instead and ends with a screenshot.

#include <string>

#include "kcore/math/Vector.h"

namespace KCORE {
class CommandLine;
}

struct DriveOptions {
  std::string dataRoot = ".";  // the folder holding data/ (shaders, weather)
  std::string recordsRoot;     // the converted level records
  std::string databaseFile;    // the binary property database with the cars
  std::string screenshot;      // where the scripted drive writes its PNG
  bool scripted = false;       // play the script instead of reading devices
  bool cheapFiltering = false;  // no anisotropic filtering (software rasterisers)
  int scriptedTicks = 625;     // 10 s of 16 ms ticks
  int scriptedResetTick = -1;  // the script presses the reset key at this tick (none: -1)
  double quitAfterSeconds = 0.0;  // window: end after this long (0: never)
  int width = 1280;
  int height = 720;
};

struct DriveResult {
  bool ok = false;
  std::string error;
  std::string screenshot;  // written, when ok and scripted
  KCORE::Vector3 start;    // the car's position after placement
  KCORE::Vector3 end;      // and at the end
  int ticks = 0;
  int wheelsOnGround = 0;
  // The reset key's resets: how many, and the car's position and heading
  // (radians about +y, 0 along +z) just before and just after the last.
  int resets = 0;
  KCORE::Vector3 beforeReset, afterReset;
  float headingBeforeReset = 0.0f, headingAfterReset = 0.0f;
  float speedAfterReset = 0.0f;
  // Scripted: the screenshot's pixels that the car's model changes (against
  // the same view drawn without it) and their bounds, in pixels.
  int carPixels = 0;
  int carLeft = 0, carTop = 0, carRight = 0, carBottom = 0;
  // Scripted: how far the next frame of the same view strays from the
  // screenshot (mean level of a channel, 0 to 255); a window keeps showing
  // what the screenshot shows once the exposure has settled.
  float nextFrameDrift = 0.0f;
  // In a window: the user quit (Esc, closing the window, Ctrl+C) before the
  // drive had loaded; ok, and nothing was driven.
  bool quitWhileLoading = false;
};

// The drive's defaults from the built database's place in the build tree.
DriveOptions DefaultDriveOptions(const char* databaseFile);

DriveResult RunDrive(const DriveOptions& options);

// The program's entry for "-drive": true when the command line asks for it.
bool IsDriveCommand(const KCORE::CommandLine& commandLine);
int RunDriveCommand(const KCORE::CommandLine& commandLine);
