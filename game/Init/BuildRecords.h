#pragma once
// The build's converted data: the sample level and cars as records and the
// compiled sound banks, which the build writes beside the binary database
// (<build>/sample-records/...) rather than below the working folder the
// program reads "data/" from. The program and its test runs mount them as
// one archive in memory, so every thread's record reads and the sound
// engine's bank reads find them.

#include <cstdint>
#include <string>
#include <vector>

// The archive name the normal program mounts the records under.
constexpr const char* kBuildRecordsArchiveName = "build-sample-records";

// Packs the converted records that sit beside `databaseFile` (which must end
// in "/data/database/Game.db"; the levels, the cars, the sounds and the
// menus' drawn pictures) into `image` and mounts it under `archiveName`. Each converted level's scene is also found as
// "Data/Art/Levels/TestRun/<level>/<level>.scne", where the race set-up looks
// tracks up. False, with the reason, when there is nothing to mount or it
// cannot be built; the image must outlive the mount (UnmountArchive).
// `mountFlags` go to KCORE::MountMemoryFileImage: the program mounts them
// beside its data tree (KCORE::kArchiveBesideDataTree), so that it still reads
// its XML databases and the user's developer settings as from disk; a test
// run mounts them as its memory image.
bool MountBuildRecords(const std::string& databaseFile, const char* archiveName, uint32_t mountFlags,
                       std::vector<uint8_t>* image, std::string* why);

// The sound banks the sample data loads, in the order they are reported.
constexpr const char* kSampleSoundBanks[] = {"Init.bnk", "Menu.bnk", "Race.bnk"};
// A bit per kSampleSoundBanks entry the running sound engine holds loaded
// (0 without a sound engine).
uint32_t LoadedSampleSoundBanks();
// " Init.bnk Menu.bnk ..." for the bits set, or " none".
std::string SampleSoundBankList(uint32_t bits);
