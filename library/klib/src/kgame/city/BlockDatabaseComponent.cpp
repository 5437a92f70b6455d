#include "kgame/city/BlockDatabaseComponent.h"

#include <string>

namespace KGAME {

BlockDatabaseComponent::BlockDatabaseComponent(KENGINE::GameClientServerBase* owner,
                                               const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  const KCORE::PropertyPath& path = GetFullPath();
  tablePath_.Bind(path + KCORE::PropertyPath("TablePath"), KCORE::String(kDefaultTablePath));
  loadError_.Bind(path + KCORE::PropertyPath("LoadError"), KCORE::String());
}

BlockDatabaseComponent::~BlockDatabaseComponent() = default;

void BlockDatabaseComponent::Init() {
  ClientComponent::Init();
  Reload();
}

bool BlockDatabaseComponent::Reload() {
  const KCORE::String path = tablePath_.GetOr(KCORE::String(kDefaultTablePath));
  std::string error;
  BlockDatabase fresh;
  const bool loaded = fresh.LoadFile(path.c_str(), &error);
  // A refused table empties the database rather than keeping blocks of a
  // table that is no longer the named one.
  database_ = BlockDatabase();
  if (loaded) std::swap(database_, fresh);
  loadError_.Set(KCORE::String(loaded ? "" : error.c_str()));
  return loaded;
}

}  // namespace KGAME
