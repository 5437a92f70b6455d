/*
 * Moves one city record between memory and a profile save folder, and keeps the folder, name and
 * flags that identify that save. The file reads and writes touch just the parked record and the
 * prepared bytes, both under the mutex; the live city and the folder change in the completions
 * given to the manager. SaveTo serialises before it queues, and LoadFrom clears the parked result
 * before it queues, so a completion judges its own request.
 */
#include "kgame/city/CitySave.h"

#include <utility>

#include "kcore/file/File.h"
#include "kcore/text/Unicode.h"
#include "kgame/city/CityEventRules.h"

namespace KGAME {

LocalCitySave::LocalCitySave() = default;
// A pending save or load of this city fails and its completion is dropped:
// the files on disk stay as the last finished save left them.
LocalCitySave::~LocalCitySave() { EndSaveRequests(); }

bool LocalCitySave::Load(KCORE::File& file) {
  // Runs on the save manager's thread: the bytes are outside input, read
  // whole, checked, and only parked for the completion to take.
  const uint64_t size = file.GetSize();
  std::string error;
  City::CityData read;
  bool ok = false;
  // The size is tested before the vector is made, so an oversized file is refused without
  // allocating for it.
  if (size == 0 || size > kMaximumFileSize) {
    error = "city file size " + std::to_string(size) + " outside 1.." + std::to_string(kMaximumFileSize);
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
      error = "city file could not be read whole";
    } else {
      ok = City::ReadCity(bytes.data(), bytes.size(), &read, &error);
    }
  }
  // Taken after the slow read and parse. The flag, record and error change together under the
  // lock, so the completion cannot pair one load's flag with another's record.
  std::lock_guard<std::mutex> lock(mutex_);
  parkedValid_ = ok;
  parked_ = ok ? std::move(read) : City::CityData();
  parkedError_ = ok ? std::string() : std::string(kFileName) + ": " + error;
  if (ok) GetLoadedEvent().Set();
  return ok;
}

bool LocalCitySave::Save(KCORE::File& file) {
  // Held through the write, so a SaveTo cannot swap the bytes halfway.
  std::lock_guard<std::mutex> lock(mutex_);
  if (saveBytes_.empty()) return false;
  return file.Write(saveBytes_.data(), saveBytes_.size()) == saveBytes_.size();
}

void LocalCitySave::ResetToNew() {
  city_ = City::CityData();
  name_.clear();
  folder_ = KENGINE::ProfileSaveFolderId();
  newSave_ = true;
  loaded_ = false;
}

// The record and name stay, so the next save writes the same city into a new folder.
void LocalCitySave::ForgetFolder() {
  folder_ = KENGINE::ProfileSaveFolderId();
  newSave_ = true;
}

// Takes over the labels of a save without reading it: city_ still holds the earlier record, hence
// loaded_ is cleared.
void LocalCitySave::SetSaveInfo(const KENGINE::ProfileSaveDescription& description) {
  folder_ = description.folder;
  newSave_ = folder_.folderName.IsEmpty();
  const std::string subtitle = KCORE::WideToUtf8(description.subTitle).c_str();
  localFlags_ = City::ReadFlagsSuffix(subtitle);
  // Cut in 16-bit units, as the name is shown, never inside a character.
  KCORE::WString wide = KCORE::Utf8ToWide(City::StripFlagsSuffix(subtitle).c_str());
  std::u16string units(wide.c_str());
  if (units.size() > kMaximumName) units.resize(kMaximumName);
  name_ = KCORE::WideToUtf8(units.c_str()).c_str();
  loaded_ = false;
}

KENGINE::ProfileSaveDescription LocalCitySave::MakeDescription() const {
  KENGINE::ProfileSaveDescription description;
  description.title = title_;
  description.subTitle = KCORE::Utf8ToWide(City::MakeSubtitle(City::StripFlagsSuffix(name_), localFlags_).c_str());
  description.folder = folder_;
  description.folder.namePrefix = kFolderPrefix;
  description.createNewFolder = newSave_;
  return description;
}

KENGINE::ProfileSaveManager::JobHandle LocalCitySave::SaveTo(KENGINE::ProfileSaveManager& manager,
                                                             KENGINE::ProfileSaveManager::Completion completion) {
  City::Bytes bytes;
  // A return of 0 here means nothing was queued and the completion will not run, so the caller
  // must answer for itself.
  if (!City::WriteCity(city_, &bytes)) return 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    saveBytes_ = std::move(bytes);
  }
  KENGINE::ProfileSaveDescription description = MakeDescription();
  // A member, because the manager fills it through a pointer after this call has returned. Emptied
  // first, so a name found in the completion comes from this save.
  written_ = KENGINE::ProfileSaveFolderId();
  description.fillFolder = &written_;
  return manager.Save(description, {this}, [this, completion = std::move(completion)](bool ok) {
    if (ok) {
      if (!written_.folderName.IsEmpty()) folder_ = written_;
      newSave_ = false;
    }
    if (completion) completion(ok);
  });
}

KENGINE::ProfileSaveManager::JobHandle LocalCitySave::LoadFrom(KENGINE::ProfileSaveManager& manager,
                                                               KENGINE::ProfileSaveManager::Completion completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parkedValid_ = false;
    parkedError_.clear();
  }
  GetLoadedEvent().Reset();
  return manager.Load(folder_, {this}, [this, completion = std::move(completion)](bool ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Both are needed: a job reported as good without a record parked since LoadFrom began still
      // counts as failed.
      if (ok && parkedValid_) {
        city_ = std::move(parked_);
        loaded_ = true;
        loadError_.clear();
      } else {
        ok = false;
        loadError_ = parkedError_.empty() ? std::string("the save could not be loaded") : parkedError_;
      }
      parked_ = City::CityData();
      parkedValid_ = false;
    }
    // Called with the lock released, so the completion may start another save or load, which takes
    // the same mutex.
    if (completion) completion(ok);
  });
}

}  // namespace KGAME
