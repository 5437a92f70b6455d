// The program's entry: start-up settings, options, the application, the
// outer loop and the tear-down.

#include "Application.h"
#include "BuildRecords.h"
#include "DriveCommand.h"
#include "TestRun.h"
#include "kengine/components/Audio.h"
#include "kcore/file/Archive.h"
#include "kcore/thread/Thread.h"
#include "platform/system/Entry.h"
#include "platform/window/Window.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int WinMain(PLATFORM::HINSTANCE instance, PLATFORM::HINSTANCE, char*, int) {
  KCORE::SetThreadFloatingPointControl();

  KCORE::CommandLine commandLine(PLATFORM::GetArgumentCount(), PLATFORM::GetArguments());
  // A whole race through the game flow, the AI driving every car; then the program ends.
  if (IsTestRunCommand(commandLine)) return RunTestRunCommand(commandLine, instance);
  // The editor on a level, for a player at the keyboard.
  if (IsEditorCommand(commandLine)) return RunEditorCommand(commandLine, instance);
  // The sample car on the sample level, outside the game flow.
  if (IsDriveCommand(commandLine)) return RunDriveCommand(commandLine);
  // A database that is no regular file would fail the start-up or block it.
  std::string databaseProblem;
  if (!CheckDatabaseOption(commandLine, &databaseProblem)) {
    std::fprintf(stderr, "%s\n", databaseProblem.c_str());
    return 2;
  }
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

  // The build's level, cars and sound banks, mounted before start-up (the
  // audio component loads the initial bank as it starts) and until the
  // application is gone (its shutdown may still read). Without them the
  // program reads what it finds below its working folder.
  std::vector<uint8_t> recordsImage;
  std::string why;
  const bool recordsMounted =
      MountBuildRecords(settings.databaseFile.c_str(), kBuildRecordsArchiveName, KCORE::kArchiveBesideDataTree,
                        &recordsImage, &why);
  if (!recordsMounted) std::fprintf(stderr, "records: %s; the program reads data/ only\n", why.c_str());

  int exitCode = 0;
  if (application->InitApplication()) {
    RunMainLoop(application);
    std::printf("sound banks loaded:%s\n", SampleSoundBankList(LoadedSampleSoundBanks()).c_str());
  } else if (!application->IsStartupStopped()) {
    exitCode = 1;  // a stop on purpose ("-setup", a quit signal) is a success
  }
  // A failed start-up is torn down too, so that nothing it made outlives the
  // application (locks, threads, the user-folder lock file's hold).
  application->Shutdown();
  if (recordsMounted) KCORE::UnmountArchive(kBuildRecordsArchiveName);
  PLATFORM::RestoreQuitSignals();
  Application::Release();
  return exitCode;
}
