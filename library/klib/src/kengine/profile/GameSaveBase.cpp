/*
 * Holds a private property pool and the save objects that work on it, and passes those objects to
 * the save manager to write or read. Reset rebuilds the objects. WriteSave and ReadSave refuse to
 * start without a manager, a pool and at least one object, so after Release both fail.
 */
#include "kengine/profile/GameSaveBase.h"

#include <utility>

#include "kcore/property/PropertyPool.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace KENGINE {

GameSaveBase::GameSaveBase() : pool_(std::make_unique<KCORE::PropertyPool>(kPoolName)) {}

GameSaveBase::~GameSaveBase() {
  *self_ = nullptr;
  DestroySaveObjects();
  pool_.reset();
}

void GameSaveBase::DestroySaveObjects() {
  // Last made, first gone: an object may refer to one made before it.
  while (!objects_.empty()) objects_.pop_back();
}

void GameSaveBase::Reset() {
  loaded_ = false;
  DestroySaveObjects();
  // The objects address the save pool directly; it is not made current,
  // which would let the game's pool go to whichever thread waits for it.
  if (pool_) CreateSaveObjects();
}

void GameSaveBase::Release() {
  loaded_ = false;
  DestroySaveObjects();
  pool_.reset();
}

// Pairs with LeaveSavePool and does not nest: previous_ remembers one pool, and a second entry
// would overwrite it.
void GameSaveBase::EnterSavePool() {
  previous_ = KCORE::PropertyPool::GetCurrent();
  if (pool_ && previous_ != pool_.get()) KCORE::PropertyPool::MakeCurrent(pool_.get());
}

void GameSaveBase::LeaveSavePool() {
  if (KCORE::PropertyPool::GetCurrent() != previous_) KCORE::PropertyPool::MakeCurrent(previous_);
  previous_ = nullptr;
}

std::vector<ProfileSaveObject*> GameSaveBase::GetSaveObjects() const {
  std::vector<ProfileSaveObject*> objects;
  objects.reserve(objects_.size());
  for (const std::unique_ptr<ProfileSaveObject>& object : objects_) objects.push_back(object.get());
  return objects;
}

void GameSaveBase::AddSaveObject(std::unique_ptr<ProfileSaveObject> object) {
  if (object) objects_.push_back(std::move(object));
}

// After Release there is no pool and none is made. Otherwise the old pool is freed, so objects
// that address it must not be used afterwards.
void GameSaveBase::RemakeSavePool() {
  if (pool_) pool_ = std::make_unique<KCORE::PropertyPool>(kPoolName);
}

// False means nothing was started and completion, if given, has already run with false; true means
// only that the request went to the manager.
bool GameSaveBase::WriteSave(Completion completion) {
  if (!saves_ || !pool_ || objects_.empty()) {
    if (completion) completion(false);
    return false;
  }
  PrepareSave(description_);
  saves_->Save(description_, GetSaveObjects(), std::move(completion));
  return true;
}

bool GameSaveBase::ReadSave(const char* folderName, Completion completion) {
  if (!saves_ || !pool_ || objects_.empty() || !folderName) {
    if (completion) completion(false);
    return false;
  }
  ProfileSaveFolderId folder;
  folder.folderName = folderName;
  // The load may end after this object is gone. The callback then finds no object and returns
  // without running completion.
  std::weak_ptr<GameSaveBase*> self = self_;
  saves_->Load(folder, GetSaveObjects(), [self, completion = std::move(completion)](bool read) {
    const std::shared_ptr<GameSaveBase*> alive = self.lock();
    GameSaveBase* save = alive ? *alive : nullptr;
    if (!save) return;
    // Values are applied before loaded_ is set and completion runs, so completion already sees the
    // loaded state.
    if (read) save->ApplyLoadedValues();
    save->loaded_ = read;
    if (completion) completion(read);
  });
  return true;
}

}  // namespace KENGINE
