#include "kgame/career/GameSave.h"

#include "kengine/components/StatisticValueSynchronizer.h"

#include "kcore/file/File.h"

namespace KGAME {

GameSave::~GameSave() { EndSaveRequests(); }

void GameSave::Prepare() {
  // The synchronised statistics travel in their save properties.
  if (KENGINE::StatisticValueSynchronizer* statistics = KENGINE::StatisticValueSynchronizer::Get())
    statistics->CopyValuesToProperties();
  std::string document = ProfileSave::Write();
  std::lock_guard<std::mutex> lock(mutex_);
  document_ = std::move(document);
}

KENGINE::ProfileSaveDescription GameSave::MakeDescription() {
  KENGINE::ProfileSaveDescription description;
  description.title = u"Game";
  description.subTitle = u"Autosave";
  description.folder.folderName = KENGINE::ProfileSaveNames::kGameSaveFolder;
  return description;
}

bool GameSave::Save(KCORE::File& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing prepared on the main thread: refuse rather than write an empty
  // save over a good one.
  if (document_.empty()) return false;
  return file.Write(document_.data(), document_.size()) == document_.size();
}

bool GameSave::Load(KCORE::File& file) {
  std::string text;
  std::string error;
  std::vector<ProfileRecord> records;
  const uint64_t size = file.GetSize();
  bool ok = false;
  if (size > ProfileSave::kMostBytes) {
    error = "the file is larger than a profile can be";
  } else {
    text.assign(static_cast<std::size_t>(size), '\0');
    if (file.Read(text.data(), size) != size)
      error = "the file cannot be read whole";
    else
      ok = ProfileSave::Parse(text, &records, &error);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  parkedValid_ = ok;
  parkedError_ = ok ? std::string() : error;
  parked_ = ok ? std::move(records) : std::vector<ProfileRecord>();
  return ok;
}

bool GameSave::TakeLoaded(std::vector<ProfileRecord>* records, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool ok = parkedValid_;
  if (ok) *records = std::move(parked_);
  // No Load ran: the manager refused the file before (missing, empty or
  // not a file).
  if (error) *error = parkedError_.empty() ? std::string("its file is missing, empty or unreadable") : parkedError_;
  parked_.clear();
  parkedValid_ = false;
  parkedError_.clear();
  return ok;
}

void GameSave::ClearLoaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  parked_.clear();
  parkedValid_ = false;
  parkedError_.clear();
}

}  // namespace KGAME
