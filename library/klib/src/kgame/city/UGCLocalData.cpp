/*
 * Keeps the player's favourite cities and moves them to and from a save file across two threads.
 * PrepareSave turns data_ into saveBytes_, which Save then writes; Load parses a file into
 * parked_, which CommitLoad moves into data_. mutex_ guards the bytes and the parked members,
 * while the favourite methods use data_ without it and so must stay on the owner's thread. SaveTo
 * and LoadFrom run these steps in the order they need.
 */
#include "kgame/city/UGCLocalData.h"

#include <algorithm>
#include <utility>

#include "kcore/file/File.h"

namespace KGAME {

UGCLocalData::UGCLocalData() = default;
// A pending save or load of this object fails and its completion is dropped.
UGCLocalData::~UGCLocalData() { EndSaveRequests(); }

bool UGCLocalData::Load(KCORE::File& file) {
  // On the save manager's thread: outside bytes, read whole and checked,
  // then parked for the owner's thread.
  const uint64_t size = file.GetSize();
  std::string error;
  City::LocalData read;
  bool ok = false;
  // Tested before the buffer is allocated, so a wrong size from outside cannot ask for a huge
  // block of memory.
  if (size == 0 || size > kMaximumFileSize) {
    error = "local data size " + std::to_string(size) + " outside 1.." + std::to_string(kMaximumFileSize);
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
      error = "local data could not be read whole";
    } else {
      ok = City::ReadLocalData(bytes.data(), bytes.size(), &read, &error);
    }
  }
  // Reading and parsing are over by now, so a slow file does not hold up the owner's thread on the
  // lock.
  std::lock_guard<std::mutex> lock(mutex_);
  parkedValid_ = ok;
  parked_ = ok ? std::move(read) : City::LocalData();
  parkedError_ = ok ? std::string() : std::string(kFileName) + ": " + error;
  // Set only once the parked members are complete; after a failed load the event stays unset.
  if (ok) GetLoadedEvent().Set();
  return ok;
}

bool UGCLocalData::Save(KCORE::File& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty bytes mean no PrepareSave has succeeded yet, so nothing is written.
  if (saveBytes_.empty()) return false;
  return file.Write(saveBytes_.data(), saveBytes_.size()) == saveBytes_.size();
}

bool UGCLocalData::IsFavorite(int32_t cityId) const {
  const auto& list = data_.favoriteCities;
  return std::find(list.begin(), list.end(), cityId) != list.end();
}

bool UGCLocalData::AddFavorite(int32_t cityId) {
  if (IsFavorite(cityId) || data_.favoriteCities.size() >= City::kMaxFavorites) return false;
  data_.favoriteCities.push_back(cityId);
  return true;
}

bool UGCLocalData::RemoveFavorite(int32_t cityId) {
  auto& list = data_.favoriteCities;
  const auto found = std::find(list.begin(), list.end(), cityId);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

bool UGCLocalData::PrepareSave() {
  City::Bytes bytes;
  // Written into a local first, so a failure leaves the last good saveBytes_ in place.
  if (!City::WriteLocalData(data_, &bytes)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  saveBytes_ = std::move(bytes);
  return true;
}

bool UGCLocalData::CommitLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool ok = parkedValid_;
  if (ok) {
    data_ = std::move(parked_);
    loadError_.clear();
  } else {
    // data_ keeps its old favourites on failure. A second commit without a new load also lands
    // here, since the first one cleared parkedValid_.
    loadError_ = parkedError_.empty() ? std::string("the local data could not be loaded") : parkedError_;
  }
  parked_ = City::LocalData();
  parkedValid_ = false;
  return ok;
}

KENGINE::ProfileSaveManager::JobHandle UGCLocalData::SaveTo(KENGINE::ProfileSaveManager& manager,
                                                            const KENGINE::ProfileSaveDescription& description,
                                                            KENGINE::ProfileSaveManager::Completion completion) {
  // The handle 0 means nothing was queued, and the completion is not called.
  if (!PrepareSave()) return 0;
  return manager.Save(description, {this}, std::move(completion));
}

KENGINE::ProfileSaveManager::JobHandle UGCLocalData::LoadFrom(KENGINE::ProfileSaveManager& manager,
                                                              const KENGINE::ProfileSaveFolderId& folder,
                                                              KENGINE::ProfileSaveManager::Completion completion) {
  {
    // A save without the file loads as no favourites.
    std::lock_guard<std::mutex> lock(mutex_);
    parkedValid_ = true;
    parked_ = City::LocalData();
    parkedError_.clear();
  }
  // Reset has to come before the request, or it could wipe out the signal of a load that finishes
  // quickly.
  GetLoadedEvent().Reset();
  return manager.Load(folder, {this}, [this, completion = std::move(completion)](bool ok) {
    if (ok) {
      ok = CommitLoad();
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      loadError_ = parkedError_.empty() ? std::string("the save could not be loaded") : parkedError_;
      parked_ = City::LocalData();
      parkedValid_ = false;
    }
    if (completion) completion(ok);
  });
}

}  // namespace KGAME
