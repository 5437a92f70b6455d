#pragma once
// "-drive": the sample coupe on the sample level, outside the game flow. In a
// window the keyboard (arrows or WASD, space for the hand brake, the race's
// reset key to put the car back on its wheels) or a pad drives it behind a
// follow camera; without a display a scripted drive of a fixed simulated
// time runs instead and ends with a screenshot. The wall script
// (-drive_wall) drives straight ahead into what stands there instead of up
// the road, and the screenshot looks at the car from its side.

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
  // Where the car is placed (its height is the ground's) and its heading in
  // degrees: 0 faces +z, 90 faces +x. The default is the road's straight.
  KCORE::Vector3 startAt{75.0f, 0.0f, -70.0f};
  float startHeadingDegrees = 0.0f;
  // Above 0: the wall script at this speed (km/h) instead of the road's;
  // after the stop at the wall it reverses for wallReverseSeconds.
  float wallSpeedKmh = 0.0f;
  float wallReverseSeconds = 0.0f;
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
  // The wall script: the car's speed (m/s) on the tick before it first hit
  // the static world, the hardest hit the car's damage took from it (the
  // closing speed, m/s, that the hit points are dealt from; 0: no hit), how
  // far the front of the car's body reached along its start heading at most
  // (m, on that line from the start), where it was then, and the body's
  // box in the world at the end.
  float wallSpeed = 0.0f;
  float wallHit = 0.0f;
  float farthestReach = 0.0f;
  KCORE::Vector3 farthestAt;
  KCORE::Vector3 bodyMin, bodyMax;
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

// Reads the drive's own options (-drive_at, -drive_wall, -drive_reverse)
// into `options`; false with the reason in `error` for a value out of range
// or not a number.
bool ReadDriveOptions(const KCORE::CommandLine& commandLine, DriveOptions* options, std::string* error);

DriveResult RunDrive(const DriveOptions& options);

// The program's entry for "-drive": true when the command line asks for it.
bool IsDriveCommand(const KCORE::CommandLine& commandLine);
int RunDriveCommand(const KCORE::CommandLine& commandLine);
