#include "kgame/career/GameSave.h"

#include "kengine/components/StatisticValueSynchronizer.h"

#include "kcore/file/File.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

void GameSaveForget(const KCORE::PropertyBlockTable& table) {
  for (KCORE::PropertyBlockBase* property : table.GetProperties())
    property->ClearFlags(KCORE::PropertyFlags::Persistent);
  for (const KCORE::PropertyBlockTable* child : table.GetTables()) GameSaveForget(*child);
}

// Copies every value of the table and its children into the save pool, at
// `target` and below; false at the first copy whose target has another kind.
// Target paths are made from their table's and the last part's name, so only
// names are interned, never whole paths again.
bool GameSaveCopyTable(const KCORE::PropertyBlockTable& table, KCORE::PropertyPool& to,
                       const KCORE::PropertyPath& target) {
  for (const KCORE::PropertyBlockBase* property : table.GetProperties()) {
    if (property->IsPlaceholder()) continue;
    const KCORE::String name = property->GetPath().GetLastPartName();
    const KCORE::PropertyPath path(target, name.c_str(), name.Size());
    if (KCORE::PropertyBlockBase* copy = to.FindBlock(path)) {
      // Saved before: the copy made then takes the new value.
      if (copy->GetType() != property->GetType() || copy->IsArray() != property->IsArray()) return false;
      copy->CopyValueFrom(*property);
      copy->SetFlags(KCORE::PropertyFlags::Persistent);
      continue;
    }
    // The pool keeps the copy (and its one reference) until it goes.
    bool existed = false;
    KCORE::PropertyBlockBase* copy =
        property->CreateCopy(to, path, &existed, KCORE::PropertyPoolCreation::DatabaseDefinition);
    if (!copy) return false;
    if (existed) copy->CopyValueFrom(*property);
    copy->SetFlags(KCORE::PropertyFlags::Persistent);
  }
  for (const KCORE::PropertyBlockTable* child : table.GetTables()) {
    const KCORE::String name = child->GetPath().GetLastPartName();
    if (!GameSaveCopyTable(*child, to, KCORE::PropertyPath(target, name.c_str(), name.Size()))) return false;
  }
  return true;
}

}  // namespace

GameSave::GameSave() { Reset(); }

GameSave::~GameSave() = default;

void GameSave::CreateSaveObjects() {
  auto file = std::make_unique<GameSaveFile>();
  file_ = file.get();
  AddSaveObject(std::move(file));
}

bool GameSave::CopySections(KCORE::PropertyPool& from) {
  KCORE::PropertyPool* pool = GetSavePool();
  if (!pool) return false;
  // The save pool is only ever touched here on the main thread (the worker
  // writes the document taken from it), so it is addressed directly rather
  // than made current.
  // A value gone from the game since the last save is not saved again: every
  // copy is unmarked first and marked again when it is copied.
  if (const KCORE::PropertyBlockTable* root = pool->FindTable(KCORE::PropertyPath(ProfileSave::kSavedRoot)))
    GameSaveForget(*root);
  for (const char* section : ProfileSave::kSections) {
    if (const KCORE::PropertyBlockTable* table = from.FindTable(KCORE::PropertyPath(section))) {
      const std::string target = std::string(ProfileSave::kSavedRoot) + "." + section;
      if (!GameSaveCopyTable(*table, *pool, KCORE::PropertyPath(target.c_str(), target.size()))) return false;
    }
  }
  return true;
}

void GameSave::Prepare() {
  // The synchronised statistics travel in their save properties.
  if (KENGINE::StatisticValueSynchronizer* statistics = KENGINE::StatisticValueSynchronizer::Get())
    statistics->CopyValuesToProperties();
  std::string document;
  KCORE::PropertyPool* from = KCORE::PropertyPool::GetCurrent();
  if (from && GetSavePool()) {
    if (!CopySections(*from)) {
      // A value changed its type or form since the last save: the copies
      // are made again from nothing.
      RemakeSavePool();
      CopySections(*from);
    }
    document = ProfileSave::WriteSaved(*GetSavePool());
  }
  if (file_) file_->SetDocument(std::move(document));
}

void GameSave::PrepareSave(KENGINE::ProfileSaveDescription& description) {
  if (description.subTitle.IsEmpty()) description = MakeDescription();
  Prepare();
}

std::string GameSave::GetDocument() { return file_ ? file_->GetDocument() : std::string(); }

bool GameSave::TakeLoaded(std::vector<ProfileRecord>* records, std::string* error, std::string* bytes) {
  if (file_) return file_->TakeLoaded(records, error, bytes);
  if (error) *error = "the game save has no save object";
  return false;
}

void GameSave::ClearLoaded() {
  if (file_) file_->ClearLoaded();
}

KENGINE::ProfileSaveDescription GameSave::MakeDescription() {
  KENGINE::ProfileSaveDescription description;
  description.title = u"Game";
  description.subTitle = u"Autosave";
  description.folder.folderName = KENGINE::ProfileSaveNames::kGameSaveFolder;
  return description;
}

GameSaveFile::~GameSaveFile() { EndSaveRequests(); }

const char* GameSaveFile::GetFileName() const { return GameSave::kFileName; }

void GameSaveFile::SetDocument(std::string document) {
  std::lock_guard<std::mutex> lock(mutex_);
  document_ = std::move(document);
}

std::string GameSaveFile::GetDocument() {
  std::lock_guard<std::mutex> lock(mutex_);
  return document_;
}

bool GameSaveFile::Save(KCORE::File& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing prepared on the main thread: refuse rather than write an empty
  // save over a good one.
  if (document_.empty()) return false;
  return file.Write(document_.data(), document_.size()) == document_.size();
}

bool GameSaveFile::Load(KCORE::File& file) {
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
  parkedBytes_ = ok ? std::move(text) : std::string();
  return ok;
}

bool GameSaveFile::TakeLoaded(std::vector<ProfileRecord>* records, std::string* error, std::string* bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool ok = parkedValid_;
  if (ok) *records = std::move(parked_);
  if (ok && bytes) *bytes = std::move(parkedBytes_);
  // No Load ran: the manager refused the file before (missing, empty or
  // not a file).
  if (error) *error = parkedError_.empty() ? std::string("its file is missing, empty or unreadable") : parkedError_;
  parked_.clear();
  parkedBytes_.clear();
  parkedValid_ = false;
  parkedError_.clear();
  return ok;
}

void GameSaveFile::ClearLoaded() {
  std::lock_guard<std::mutex> lock(mutex_);
  parked_.clear();
  parkedBytes_.clear();
  parkedValid_ = false;
  parkedError_.clear();
}

KeptSaveFile::~KeptSaveFile() { EndSaveRequests(); }

bool KeptSaveFile::Save(KCORE::File& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_.empty()) return false;
  return file.Write(bytes_.data(), bytes_.size()) == bytes_.size();
}

bool KeptSaveFile::SetBytes(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes == bytes_) return false;
  bytes_ = std::move(bytes);
  return true;
}

}  // namespace KGAME
