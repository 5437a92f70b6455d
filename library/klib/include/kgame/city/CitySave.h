#pragma once
// A player's own city as one file of a profile save: the city's `ucty` record
// as "CITY.UCY" in a save folder named from the prefix "MyCity".
//
// Each object owns its record; nothing is shared between cities, so loading
// one city never touches another. The save manager calls Load and Save on its
// worker thread: Save writes bytes taken when the save was asked for, and
// Load only parks what it read. The city changes when the completion runs on
// the pumping thread, so the owner's thread never sees a record half swapped.
// The object may be destroyed with a save or load pending: the manager then
// leaves it alone and drops the completion.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kengine/profile/ProfileSave.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/CityRecords.h"

namespace KGAME {

class LocalCitySave : public KENGINE::ProfileSaveObject {
 public:
  static constexpr const char* kFileName = "CITY.UCY";
  static constexpr const char* kFolderPrefix = "MyCity";
  // Names longer than this are cut when read from a save's subtitle.
  static constexpr size_t kMaximumName = 12;
  // Largest file accepted: five events whose tracks carry every object list
  // full stay far below it.
  static constexpr uint64_t kMaximumFileSize = 4u << 20;

  LocalCitySave();
  ~LocalCitySave() override;

  const char* GetFileName() const override { return kFileName; }
  bool Load(KCORE::File& file) override;
  bool Save(KCORE::File& file) override;

  // The city's record; edit it only on the owner's thread.
  const City::CityData& GetCity() const { return city_; }
  City::CityData& EditCity() { return city_; }
  // A fresh city with no events and no save folder yet.
  void ResetToNew();
  // Keeps the city but drops its folder: the next save makes a new one (after
  // the save was deleted, or for a downloaded city).
  void ForgetFolder();

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  uint8_t GetLocalFlags() const { return localFlags_; }
  void SetLocalFlags(uint8_t flags) { localFlags_ = flags; }
  // The title written into the save's description (the caller localises it).
  void SetTitle(const KCORE::WString& title) { title_ = title; }
  bool IsNewSave() const { return newSave_; }
  const KENGINE::ProfileSaveFolderId& GetFolder() const { return folder_; }

  // Takes a listed save's identity: folder, name (subtitle without its flags
  // suffix, cut to kMaximumName bytes) and the suffix's flags.
  void SetSaveInfo(const KENGINE::ProfileSaveDescription& description);
  // The description a save writes: the subtitle is the name with exactly one
  // flags suffix; a city without a folder asks for a new "MyCity" folder.
  KENGINE::ProfileSaveDescription MakeDescription() const;

  // Saves the city through the manager. The record's bytes are taken now; a
  // city the writer refuses is refused here (handle 0, completion not called).
  KENGINE::ProfileSaveManager::JobHandle SaveTo(KENGINE::ProfileSaveManager& manager,
                                                KENGINE::ProfileSaveManager::Completion completion);
  // Loads the city of the folder given by SetSaveInfo. On success the record
  // is replaced when the completion runs; on failure the city is unchanged
  // and GetLoadError names the reason.
  KENGINE::ProfileSaveManager::JobHandle LoadFrom(KENGINE::ProfileSaveManager& manager,
                                                  KENGINE::ProfileSaveManager::Completion completion);
  bool IsLoaded() const { return loaded_; }
  const std::string& GetLoadError() const { return loadError_; }

 private:
  City::CityData city_;
  std::string name_;
  uint8_t localFlags_ = 0;
  KCORE::WString title_;
  KENGINE::ProfileSaveFolderId folder_;
  // Filled by the manager when a new folder was written; taken over when the
  // save completes.
  KENGINE::ProfileSaveFolderId written_;
  bool newSave_ = true;
  bool loaded_ = false;
  std::string loadError_;

  // Shared with the worker thread.
  std::mutex mutex_;
  std::vector<uint8_t> saveBytes_;
  bool parkedValid_ = false;
  City::CityData parked_;
  std::string parkedError_;
};

}  // namespace KGAME
