#pragma once
// The resource handler of property databases: a tree of database nodes keyed
// by property path (with a packed index for the lookup of the database that
// holds a path), the databases made from it and their load steps.

#include <cstdint>
#include <memory>

#include "kcore/container/Array.h"
#include "kcore/database/PropertyDatabase.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"

namespace KCORE {

class PropertyPool;
class LoadingLockerBase;

namespace INTERNAL {

class ResourceHandlerDatabaseTreeNode final : public PropertyDatabaseInternal {
 public:
  ResourceHandlerDatabaseTreeNode(const PropertyPath& path, const char* name, ResourceHandlerDatabase* handler);
  ~ResourceHandlerDatabaseTreeNode() override;

  const Array<ResourceHandlerDatabaseTreeNode*>& GetChildren() const { return children_; }

 private:
  friend class KCORE::ResourceHandlerDatabase;
  Array<ResourceHandlerDatabaseTreeNode*> children_;
};

}  // namespace INTERNAL

// A {name, root path} record of ListDatabases.
struct PropertyDatabaseInfo {
  String name;
  PropertyPath path;
};

class ResourceHandlerDatabase final : public ResourceHandler {
 public:
  // Called when a database is made (added = true) or removed.
  using DatabaseListener = void (*)(void* object, PropertyDatabase& database, bool added);

  explicit ResourceHandlerDatabase(PropertyPool* pool);
  ~ResourceHandlerDatabase() override;

  // The factory every handler made from now on starts with (null: sources
  // with nothing to load). The XML database layer installs its own here.
  static void SetDefaultSourceFactory(PropertyDbSourceFactory* factory);
  static PropertyDbSourceFactory* GetDefaultSourceFactory();

  PropertyPool* GetPool() const { return pool_; }
  const String& GetFolder() const { return folder_; }
  void SetFolder(const char* folder) { folder_ = folder; }
  PropertyDbSourceFactory* GetSourceFactory() const { return factory_; }
  void SetSourceFactory(PropertyDbSourceFactory* factory) { factory_ = factory; }
  // For databases the program saves itself (settings the user changes): a
  // damaged file is reported and kept aside under another name, and the
  // database loads empty (the defaults) instead of stopping the program.
  void SetRecoversDamagedFiles(bool recover) { recoversDamagedFiles_ = recover; }
  bool RecoversDamagedFiles() const { return recoversDamagedFiles_; }
  // Start-up's rule for the listed databases: those at or under `path` are
  // the user's own settings (recovered as above, and a missing file gives
  // the defaults); every other one is the program's own data, which must be
  // there and sound: a missing, empty or damaged file is a load problem
  // naming it (the source's GetLoadProblem) and stays where it is.
  void SetUserSettingsPath(const PropertyPath& path) {
    userSettingsPath_ = path;
    checksProgramData_ = true;
  }
  bool ChecksProgramData() const { return checksProgramData_; }
  // Whether a damaged file of the database at `path` is put aside for the
  // defaults.
  bool RecoversDamagedFile(const PropertyPath& path) const {
    return recoversDamagedFiles_ && (!checksProgramData_ || userSettingsPath_.IsPrefixOf(path));
  }
  // The locker through which database loading yields (never null).
  LoadingLockerBase* GetLoadingLocker() const;
  void SetLoadingLocker(LoadingLockerBase* locker);

  // Runs the Lua script `fileName` of the folder and registers, with
  // AddDatabase, every entry of its global table "Databases" (key: the dotted
  // path, value: the file name relative to the folder). False, with a debug
  // message, when the script cannot be read or run, or when an entry names
  // a file outside the folder (that entry is refused; the others stay).
  bool ReadDatabaseList(const char* folder, const char* fileName);

  // Registers a database at a path and loads it at once (load steps until its
  // source is done, waits only for links, or `maxSteps` steps have run).
  ResourceHandle LoadDatabase(const PropertyPath& path, const char* name, PropertyDbSourceFactory* factory = nullptr,
                              int maxSteps = 100000);

  // Registers a database at a path: adds a node or renames the existing one,
  // stores the factory (null keeps the handler's) on it, and makes the
  // database at once when the node has none and a block exists at the path.
  INTERNAL::ResourceHandlerDatabaseTreeNode* AddDatabase(const PropertyPath& path, const char* name,
                                                         PropertyDbSourceFactory* factory = nullptr);
  // A counted handle on the database of the node found for the path, made on
  // demand (source, Begin, listed, listeners told).
  ResourceHandle GetDatabase(const PropertyPath& path);
  // The same without making one (an empty handle when the node has none).
  ResourceHandle FindDatabase(const PropertyPath& path) const;
  // The deepest node whose path is a prefix of the path.
  INTERNAL::ResourceHandlerDatabaseTreeNode* FindNode(const PropertyPath& path) const;
  INTERNAL::ResourceHandlerDatabaseTreeNode* GetRoot() const { return root_.get(); }
  // Appends {name, path} records: from the root when the path is empty, else
  // from the node found for the path with the path as the filter.
  void ListDatabases(const PropertyPath& path, Array<PropertyDatabaseInfo>& list) const;
  // Clears the node's database, unlists it, tells the listeners and deletes it.
  void RemoveDatabase(PropertyDatabase* database, LoadingLockerBase* locker = nullptr);
  // Removes every made database whose node carries the reload mark (a database
  // before any whose path it prefixes); the next need makes them again.
  void ReloadChanged();

  const Array<PropertyDatabase*>& GetDatabases() const { return databases_; }
  void AddDatabaseListener(DatabaseListener listener, void* object);
  void RemoveDatabaseListener(DatabaseListener listener, void* object);

  // Records a block with the database of its path (made on demand).
  void TrackBlock(PropertyBlockBase* block);
  void UntrackBlock(PropertyBlockBase* block);

  // ResourceHandler.
  void Update(LoadingLockerBase* locker) override;
  bool IsDone() const override;
  void Stop() override { stopRequested_ = true; }
  bool IsAllLoaded() const { return allLoaded_; }

  // The packed path index (for inspection).
  const Array<uint32_t>& GetPathIndex() const { return index_; }

 private:
  using Node = INTERNAL::ResourceHandlerDatabaseTreeNode;
  // One entry of the database list; false when its file name is refused.
  bool AddListedDatabase(const char* list, const char* path, const char* name);
  PropertyDatabase* MakeDatabase(Node* node);
  void BuildIndex();
  void DeleteDatabase(PropertyDatabase* database);
  void ReleaseTracked(Node* node);
  static void Track(Node* node, PropertyBlockBase* block);
  bool CheckStalledLinks();

  PropertyPool* pool_;
  String folder_;
  PropertyDbSourceFactory* factory_;
  LoadingLockerBase* locker_ = nullptr;
  std::unique_ptr<Node> root_;
  Array<uint32_t> index_;
  Array<Node*> indexNodes_;  // node references of the index (1-based)
  Array<PropertyDatabase*> databases_;
  struct ListenerEntry {
    DatabaseListener listener;
    void* object;
  };
  Array<ListenerEntry> listeners_;
  uint32_t listChanges_ = 0;
  int stalledPasses_ = 0;
  bool stopRequested_ = false;
  bool allLoaded_ = true;
  bool updating_ = false;
  bool recoversDamagedFiles_ = false;
  bool checksProgramData_ = false;
  PropertyPath userSettingsPath_;
};

}  // namespace KCORE
