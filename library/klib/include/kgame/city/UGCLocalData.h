#pragma once
// The player's local city data as one file of a profile save: the `ulda`
// record (the favourite cities) as "UGCLOCAL.DAT". A save may lack the file
// (a profile from before the player marked anything).
//
// As with the city save, the worker thread only reads or writes bytes taken
// on the owner's thread; a load is taken over when its completion runs.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kengine/profile/ProfileSave.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/city/CityRecords.h"

namespace KGAME {

class UGCLocalData : public KENGINE::ProfileSaveObject {
 public:
  static constexpr const char* kFileName = "UGCLOCAL.DAT";
  static constexpr uint64_t kMaximumFileSize = 64u << 10;

  UGCLocalData();
  ~UGCLocalData() override;

  const char* GetFileName() const override { return kFileName; }
  bool MayBeMissing() const override { return true; }
  bool Load(KCORE::File& file) override;
  bool Save(KCORE::File& file) override;

  const City::LocalData& GetData() const { return data_; }
  bool IsFavorite(int32_t cityId) const;
  // False when the list is full (1,024) or already holds the city.
  bool AddFavorite(int32_t cityId);
  bool RemoveFavorite(int32_t cityId);

  // Takes the bytes a save writes; call on the owner's thread before handing
  // the object to the save manager. False when the data cannot be written.
  bool PrepareSave();
  // After a load's completion (owner's thread): takes over what the load read.
  // False when the load read nothing valid; the data is then unchanged.
  bool CommitLoad();
  const std::string& GetLoadError() const { return loadError_; }

  // Saves or loads this object alone through the manager. A save whose data
  // cannot be written answers 0 without queuing (its completion is not run).
  KENGINE::ProfileSaveManager::JobHandle SaveTo(KENGINE::ProfileSaveManager& manager,
                                                const KENGINE::ProfileSaveDescription& description,
                                                KENGINE::ProfileSaveManager::Completion completion);
  KENGINE::ProfileSaveManager::JobHandle LoadFrom(KENGINE::ProfileSaveManager& manager,
                                                  const KENGINE::ProfileSaveFolderId& folder,
                                                  KENGINE::ProfileSaveManager::Completion completion);

 private:
  City::LocalData data_;
  std::string loadError_;

  std::mutex mutex_;
  std::vector<uint8_t> saveBytes_;
  bool parkedValid_ = false;
  City::LocalData parked_;
  std::string parkedError_;
};

}  // namespace KGAME
