// The program's entry: start-up settings, options, the application, the
// outer loop and the tear-down.

#include "Application.h"
#include "DriveCommand.h"
#include "RaceCommand.h"
#include "TestRun.h"
#include "kengine/components/Audio.h"
#include "kcore/thread/Thread.h"
#include "platform/system/Entry.h"
#include "platform/window/Window.h"

#include <cstdio>

int WinMain(PLATFORM::HINSTANCE instance, PLATFORM::HINSTANCE, char*, int) {
  KCORE::SetThreadFloatingPointControl();

  KCORE::CommandLine commandLine(PLATFORM::GetArgumentCount(), PLATFORM::GetArguments());
  // A whole race through the game flow, AI at every wheel; then the program ends.
  if (IsTestRunCommand(commandLine)) return RunTestRunCommand(commandLine, instance);
  // The sample car on the sample level, outside the game flow.
  if (IsDriveCommand(commandLine)) return RunDriveCommand(commandLine);
  // The sample race without a window, its results table printed.
  if (IsRaceCommand(commandLine)) return RunRaceCommand(commandLine);
  KCORE::StartupSettings settings;
  ApplicationOptions options;
  options.instance = instance;
  InitStartupSettings(options, settings, commandLine);
  if (!options.commandLineNotes.empty()) std::fputs(options.commandLineNotes.c_str(), stderr);
  // The default sound device, or a discarding mix without one; "-nosound"
  // starts no sound engine.
  KENGINE::Audio::SetSoundStart(commandLine.HasOption("-nosound") ? KENGINE::SoundStart::Off
                                                                  : KENGINE::SoundStart::Device);

  Application* application = Application::Acquire(&options, &settings);
  application->SetDebugEcho(true);
  PLATFORM::InstallQuitSignals();

  int exitCode = 0;
  if (application->InitApplication()) {
    RunMainLoop(application);
  } else if (!application->IsStartupStopped()) {
    exitCode = 1;  // a stop on purpose ("-setup", a quit signal) is a success
  }
  // A failed start-up is torn down too, so that nothing it made outlives the
  // application (locks, threads, the user-folder lock file's hold).
  application->Shutdown();
  PLATFORM::RestoreQuitSignals();
  Application::Release();
  return exitCode;
}
