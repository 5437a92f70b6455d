#pragma once
// Property databases: subtrees of the property tree that one resource loads
// and saves, each from a source (XML file, editor link...).

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"

namespace KCORE {

class File;
class LoadingLockerBase;
class PropertyBlockBase;
class PropertyBlockTable;
class PropertyDatabase;
class ResourceHandlerDatabase;
class EditorCommunicatorDbListener;

namespace INTERNAL {
class PropertyDatabaseInternal;
}

// The source interface of a database.
class PropertyDbResource {
 public:
  virtual ~PropertyDbResource() = default;
  // Starts the load (called once, where the database is made).
  virtual void Begin() = 0;
  // Writes the database back to its own place.
  virtual void Save() = 0;
  virtual void SaveToMemory(void* /*buffer*/, std::size_t /*size*/) {}
  // Returns the number of bytes written.
  virtual std::size_t SaveToFile(File& /*file*/) { return 0; }
  // True when the load has finished.
  virtual bool IsDone() const = 0;
  // Runs the next load steps.
  virtual void Load(LoadingLockerBase* /*locker*/) {}

  // True while the load has nothing left to do but wait for links to
  // properties that no database has defined yet.
  virtual bool IsWaitingForLinks() const { return false; }
  // Called when no loading database can define those properties any more:
  // reports the links that stay unresolved, gives them up and finishes the
  // load. Returns the number given up.
  virtual int AbandonPendingLinks() { return 0; }

  INTERNAL::PropertyDatabaseInternal* GetOwner() const { return owner_; }
  void SetOwner(INTERNAL::PropertyDatabaseInternal* owner) { owner_ = owner; }

 private:
  INTERNAL::PropertyDatabaseInternal* owner_ = nullptr;
};

// Makes the source of a database node.
class PropertyDbSourceFactory {
 public:
  virtual ~PropertyDbSourceFactory() = default;
  virtual PropertyDbResource* CreateSource(INTERNAL::PropertyDatabaseInternal& node) = 0;
};

// A source with nothing to load: done at once.
class PropertyDbResourceEmpty final : public PropertyDbResource {
 public:
  void Begin() override {}
  void Save() override {}
  bool IsDone() const override { return true; }
};

namespace INTERNAL {

// The per-database part of a node of the handler's database tree.
class PropertyDatabaseInternal {
 public:
  PropertyDatabaseInternal(const PropertyPath& path, const char* name, ResourceHandlerDatabase* handler);
  PropertyDatabaseInternal(const PropertyDatabaseInternal&) = delete;
  PropertyDatabaseInternal& operator=(const PropertyDatabaseInternal&) = delete;
  virtual ~PropertyDatabaseInternal();

  // The database's file path relative to the database folder; empty for the root.
  const String& GetName() const { return name_; }
  void SetName(const char* name) { name_ = name; }
  const PropertyPath& GetPath() const { return path_; }
  ResourceHandlerDatabase* GetHandler() const { return handler_; }
  PropertyDatabase* GetDatabase() const { return database_; }
  // The node's own source factory, or null to use the handler's.
  PropertyDbSourceFactory* GetSourceFactory() const { return factory_; }
  void SetSourceFactory(PropertyDbSourceFactory* factory) { factory_ = factory; }
  bool HasReloadMark() const { return reloadMark_; }
  void SetReloadMark(bool mark) { reloadMark_ = mark; }

  // The database's root table block (at the node's path), or null.
  PropertyBlockTable* GetRootTable() const;
  // A copy of the handler's database folder.
  String GetFolder() const;

  // Editor-link listeners; the last attached one is used.
  void AttachListener(EditorCommunicatorDbListener* listener);
  void DetachListener(EditorCommunicatorDbListener* listener);
  EditorCommunicatorDbListener* GetLastListener() const;
  std::size_t GetListenerCount() const { return listeners_.Size(); }

  // Blocks tracked for the database, by path.
  std::size_t GetTrackedCount() const { return tracked_.Size(); }
  PropertyBlockBase* FindTracked(const PropertyPath& path) const;

 private:
  friend class KCORE::ResourceHandlerDatabase;
  friend class KCORE::PropertyDatabase;

  String name_;
  PropertyPath path_;
  ResourceHandlerDatabase* handler_;
  PropertyDatabase* database_ = nullptr;
  PropertyDbSourceFactory* factory_ = nullptr;
  // In the order tracked; each block knows its place, so tracking appends
  // and untracking moves the last one into the gap.
  Array<PropertyBlockBase*> tracked_;
  Array<EditorCommunicatorDbListener*> listeners_;
  bool reloadMark_ = false;
};

}  // namespace INTERNAL

// A resource over one database node.
class PropertyDatabase final : public ResourceBase {
 public:
  // Makes the source through the factory and sets its owner to the node.
  PropertyDatabase(INTERNAL::PropertyDatabaseInternal* node, void* argument, PropertyDbSourceFactory* factory);
  ~PropertyDatabase() override;

  bool IsLoaded() const override { return loaded_; }
  // The source's IsDone.
  bool IsSourceDone() const { return source_ && source_->IsDone(); }
  // One load step: the source's Load.
  void LoadStep(LoadingLockerBase* locker);
  void Save();
  std::size_t SaveToFile(File& file);

  const PropertyPath& GetPath() const { return node_->GetPath(); }
  INTERNAL::PropertyDatabaseInternal* GetNode() const { return node_; }

  // Copies the values under the source path onto the destination path in the
  // handler's pool: existing blocks of the same type take the value, missing
  // ones are created as database values (kept by their database). False when
  // the source holds no table.
  bool CopySubtree(const PropertyPath& source, const PropertyPath& destination, uint32_t flags = 16);
  PropertyDbResource* GetSource() const { return source_; }

 private:
  friend class ResourceHandlerDatabase;
  INTERNAL::PropertyDatabaseInternal* node_;
  PropertyDbResource* source_ = nullptr;
  bool loaded_ = false;
};

}  // namespace KCORE
