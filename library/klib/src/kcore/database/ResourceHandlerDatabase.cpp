/*
 * Keeps the tree of property databases and drives their loading. AddDatabase registers a node by
 * property path; the PropertyDatabase behind it is made at once if the pool already has a block
 * there, otherwise when a block is tracked or someone asks for it. A flat index built from the
 * tree finds the nearest node for a path. Update gives unfinished databases a load step each,
 * starts over when the list changes and leaves stalled links to CheckStalledLinks. RemoveDatabase
 * drops a database but leaves its node, so that it can be made again.
 */
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/runtime/ScriptHooks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/database/DatabaseList.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/resource/ResourceManager.h"

namespace KCORE {

namespace {

// Copied into factory_ when a handler is constructed, so a factory set later does not reach
// handlers that already exist.
PropertyDbSourceFactory* g_defaultFactory = nullptr;

// A restart of the update pass when the list of databases changes under it
// (a load step that makes another database); bounded so that a source which
// keeps adding databases cannot hold the pass for ever.
constexpr int kMaxPassRestarts = 64;

void ReportAbandonedLinks(const INTERNAL::PropertyDatabaseInternal& node, int count) {
  DebugPrint("Default", "PropertyDb: database '%s' (%s) gave up %d link(s) to properties that no database defines",
             node.GetName().c_str(), node.GetPath().ToString().c_str(), count);
}

}  // namespace

namespace INTERNAL {

PropertyDatabaseInternal::PropertyDatabaseInternal(const PropertyPath& path, const char* name,
                                                   ResourceHandlerDatabase* handler)
    : name_(name ? name : ""), path_(path), handler_(handler) {}

PropertyDatabaseInternal::~PropertyDatabaseInternal() = default;

// Null until the pool holds a table at this path. The root node has an empty path and answers with
// the pool's own root table.
PropertyBlockTable* PropertyDatabaseInternal::GetRootTable() const {
  if (!handler_ || !handler_->GetPool()) return nullptr;
  if (path_.IsEmpty()) return handler_->GetPool()->GetRootTable();
  return handler_->GetPool()->FindTable(path_);
}

String PropertyDatabaseInternal::GetFolder() const { return handler_ ? handler_->GetFolder() : String(); }

void PropertyDatabaseInternal::AttachListener(EditorCommunicatorDbListener* listener) {
  if (listener) listeners_.PushBack(listener);
}

void PropertyDatabaseInternal::DetachListener(EditorCommunicatorDbListener* listener) {
  std::size_t i = listeners_.Find(listener);
  if (i < listeners_.Size()) listeners_.EraseAt(i);
}

// The latest listener wins; when it detaches, the one attached before it takes over again.
EditorCommunicatorDbListener* PropertyDatabaseInternal::GetLastListener() const {
  return listeners_.IsEmpty() ? nullptr : listeners_.Back();
}

// Narrower than a pool lookup: a block that lies under this path but is tracked by a deeper node
// gives null.
PropertyBlockBase* PropertyDatabaseInternal::FindTracked(const PropertyPath& path) const {
  PropertyPool* pool = handler_ ? handler_->GetPool() : nullptr;
  PropertyBlockBase* block = pool ? pool->FindBlock(path) : nullptr;
  return block && block->trackedBy_ == this ? block : nullptr;
}

ResourceHandlerDatabaseTreeNode::ResourceHandlerDatabaseTreeNode(const PropertyPath& path, const char* name,
                                                                 ResourceHandlerDatabase* handler)
    : PropertyDatabaseInternal(path, name, handler) {}

// A node owns its children, so deleting a node deletes the whole subtree below it.
ResourceHandlerDatabaseTreeNode::~ResourceHandlerDatabaseTreeNode() {
  for (ResourceHandlerDatabaseTreeNode* child : children_) delete child;
}

}  // namespace INTERNAL

// ---------------------------------------------------------------------------

PropertyDatabase::PropertyDatabase(INTERNAL::PropertyDatabaseInternal* node, void*, PropertyDbSourceFactory* factory)
    : ResourceBase(node ? node->GetName().c_str() : ""), node_(node) {
  // No factory, or a factory that returns null, ends in the empty source, so source_ is set from
  // construction until DeleteDatabase clears it. SetOwner comes after creation, so a source cannot
  // use GetOwner in its own constructor.
  if (factory && node) source_ = factory->CreateSource(*node);
  if (!source_) source_ = new PropertyDbResourceEmpty();
  source_->SetOwner(node);
}

PropertyDatabase::~PropertyDatabase() { delete source_; }

void PropertyDatabase::LoadStep(LoadingLockerBase* locker) {
  if (source_) source_->Load(locker ? locker : &LoadingLockerDummy::Instance());
}

void PropertyDatabase::Save() {
  if (source_) source_->Save();
}

std::size_t PropertyDatabase::SaveToFile(File& file) { return source_ ? source_->SaveToFile(file) : 0; }

namespace {

void CopyTableValues(PropertyPool& pool, PropertyBlockTable* table, const PropertyPath& destination) {
  // Both lists are copied first, because a destination inside the source, such as copying "a" to
  // "a.copy", can add entries to the lists being walked.
  std::vector<PropertyBlockBase*> properties(table->GetProperties().begin(), table->GetProperties().end());
  std::vector<PropertyBlockTable*> tables(table->GetTables().begin(), table->GetTables().end());
  for (PropertyBlockBase* property : properties) {
    PropertyPath target = destination + property->GetPath().GetLast();
    if (PropertyBlockBase* existing = pool.FindBlock(target)) {
      // An existing property takes the value only if type and array form both match; otherwise it
      // keeps its own value and the copy goes on with the next property.
      if (existing != property && existing->GetType() == property->GetType() &&
          existing->IsArray() == property->IsArray()) {
        existing->MarkChanged(0);
        existing->CopyValueFrom(*property);
      }
      continue;
    }
    if (PropertyBlockBase* copy = property->CreateCopy(pool, target, nullptr, PropertyPoolCreation::DatabaseDefinition)) {
      // CreateCopy hands back a reference that this function does not need, so it is returned at
      // once.
      pool.Release(copy);
    }
  }
  for (PropertyBlockTable* child : tables) {
    if (child->GetPath() == destination) continue;  // the copy itself
    // Names are carried over one level at a time: copying "a" to "b" turns "a.x" into "b.x" here
    // and "a.t.y" into "b.t.y" in the nested call.
    CopyTableValues(pool, child, destination + child->GetPath().GetLast());
  }
}

}  // namespace

bool PropertyDatabase::CopySubtree(const PropertyPath& source, const PropertyPath& destination, uint32_t) {
  ResourceHandlerDatabase* handler = node_ ? node_->GetHandler() : nullptr;
  PropertyPool* pool = handler ? handler->GetPool() : nullptr;
  PropertyBlockTable* table = pool ? pool->FindTable(source) : nullptr;
  if (!table) return false;
  // The extra reference keeps the source table alive while properties are created and changed
  // around it.
  table->Acquire();
  CopyTableValues(*pool, table, destination);
  pool->Release(table);
  return true;
}

// ---------------------------------------------------------------------------

ResourceHandlerDatabase::ResourceHandlerDatabase(PropertyPool* pool)
    : pool_(pool),
      folder_("data/database"),
      factory_(g_defaultFactory),
      root_(std::make_unique<Node>(PropertyPath(), "", this)) {}

// Unlike RemoveDatabase, this tells no listener and gives back no block references. It only cuts
// the pointers from blocks to nodes, which would otherwise point into a deleted tree.
ResourceHandlerDatabase::~ResourceHandlerDatabase() {
  // Databases go first, while the tree they point into still exists.
  while (!databases_.IsEmpty()) {
    PropertyDatabase* database = databases_.Back();
    databases_.PopBack();
    database->node_->database_ = nullptr;
    DeleteDatabase(database);
  }
  // Blocks may outlive the handler only while their pool is being destroyed.
  std::vector<Node*> stack{root_.get()};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    for (PropertyBlockBase* block : node->tracked_) {
      block->trackedBy_ = nullptr;
      block->heldByDatabase_ = false;
    }
    node->tracked_.Clear();
    for (Node* child : node->children_) stack.push_back(child);
  }
}

// The handler does not take ownership: the factory has to outlive the handlers that were given it.
void ResourceHandlerDatabase::SetDefaultSourceFactory(PropertyDbSourceFactory* factory) { g_defaultFactory = factory; }

PropertyDbSourceFactory* ResourceHandlerDatabase::GetDefaultSourceFactory() { return g_defaultFactory; }

LoadingLockerBase* ResourceHandlerDatabase::GetLoadingLocker() const {
  return locker_ ? locker_ : &LoadingLockerDummy::Instance();
}

void ResourceHandlerDatabase::SetLoadingLocker(LoadingLockerBase* locker) { locker_ = locker; }

// --- Tree and index ---------------------------------------------------------

ResourceHandlerDatabase::Node* ResourceHandlerDatabase::FindNode(const PropertyPath& path) const {
  // The root stands in when nothing better matches, so the result is not null. Callers that need
  // an exact match compare the node's path with the one they asked for.
  if (path.IsEmpty() || index_.IsEmpty()) return root_.get();
  Node* found = root_.get();
  uint32_t offset = 0;
  uint32_t ids[PropertyPath::kMaxParts];
  const int count = path.GetPartIds(ids);
  for (int part = 0;; ++part) {
    // A reference of 0 marks a path part without a database, and the last node found stays the
    // answer. With a database at "a.b" only, "a.b.c" gives that node, while "a" and "a.c" give the
    // root.
    uint32_t reference = (index_[offset] << 16) | index_[offset + 1];
    if (reference != 0) found = indexNodes_[reference - 1];
    if (part == count) break;
    const uint32_t children = index_[offset + 2];
    const uint32_t id = ids[part];
    // Binary search among the ascending child ids.
    uint32_t lo = 0;
    uint32_t hi = children;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (index_[offset + 3 + mid] < id) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // An unknown part ends the walk, since nothing deeper in the index can match.
    if (lo == children || index_[offset + 3 + lo] != id) break;
    offset = index_[offset + 3 + children + lo];
  }
  return found;
}

// Runs in two phases: the node tree is spread into a trie with one level per path part, then the
// trie is written into index_. It has to run again after each change to the shape of the tree,
// because FindNode reads only the index.
void ResourceHandlerDatabase::BuildIndex() {
  struct Trie {
    Node* node = nullptr;
    std::map<uint32_t, std::unique_ptr<Trie>> children;  // ascending part ids
  };
  Trie root;
  indexNodes_.Clear();
  index_.Clear();

  // A parent before its children, children in child order.
  struct Pending {
    Node* node;
    Trie* parentTrie;
    int parentParts;
  };
  std::vector<Pending> stack{{root_.get(), &root, 0}};
  while (!stack.empty()) {
    Pending item = stack.back();
    stack.pop_back();
    Trie* trie = item.parentTrie;
    const PropertyPath& path = item.node->GetPath();
    // Only the parts beyond the parent's path are added. A child "a.b.c" of a node "a" starts at
    // part 1 and creates the levels "b" and "c"; "b" stays without a node.
    for (int part = item.parentParts; part < path.GetPartCount(); ++part) {
      auto& child = trie->children[path.GetPartId(part)];
      if (!child) child = std::make_unique<Trie>();
      trie = child.get();
    }
    trie->node = item.node;
    const auto& children = item.node->children_;
    // Pushed from last to first, so that the stack hands them out in child order.
    for (std::size_t i = children.Size(); i-- > 0;) {
      stack.push_back({children[i], trie, path.GetPartCount()});
    }
  }

  // Depth first: a record, then its children's subtrees in ascending id order.
  auto serialise = [this](auto&& self, const Trie& trie) -> uint32_t {
    // A record is two halves of the node reference, the child count, the child ids, then the child
    // offsets: 3 + 2 * n entries. With only the root and "a.b" registered, the root's record
    // starts at 0, that of "a" at 5 and that of "b" at 10, and the index has 13 entries.
    const uint32_t offset = static_cast<uint32_t>(index_.Size());
    uint32_t reference = 0;
    if (trie.node) {
      indexNodes_.PushBack(trie.node);
      // Taken after the push, so references count from 1 and 0 stays free for "no node". FindNode
      // subtracts the 1 again.
      reference = static_cast<uint32_t>(indexNodes_.Size());
    }
    index_.PushBack(reference >> 16);
    index_.PushBack(reference & 0xFFFF);
    index_.PushBack(static_cast<uint32_t>(trie.children.size()));
    for (const auto& child : trie.children) index_.PushBack(child.first);
    const uint32_t offsets = static_cast<uint32_t>(index_.Size());
    // Space for the offsets is reserved now, because they are known only once the children's
    // records have been written behind this one.
    for (std::size_t i = 0; i < trie.children.size(); ++i) index_.PushBack(0);
    uint32_t i = 0;
    for (const auto& child : trie.children) {
      // Kept in a variable first: the recursive call grows index_, so an element reference taken
      // before it could be left dangling.
      uint32_t childOffset = self(self, *child.second);
      index_[offsets + i++] = childOffset;
    }
    return offset;
  };
  serialise(serialise, root);
}

INTERNAL::ResourceHandlerDatabaseTreeNode* ResourceHandlerDatabase::AddDatabase(const PropertyPath& path,
                                                                               const char* name,
                                                                               PropertyDbSourceFactory* factory) {
  Node* parent = FindNode(path);
  Node* result;
  // Adding a path twice renames the existing node. A database already made there stays as it is,
  // and the new name and factory count from the next one made.
  if (parent->GetPath() == path) {
    parent->SetName(name);
    result = parent;
  } else {
    auto* node = new Node(path, name, this);
    // Blocks tracked by the parent that lie under the new path move over.
    for (std::size_t i = 0; i < parent->tracked_.Size();) {
      PropertyBlockBase* block = parent->tracked_[i];
      if (path.IsPrefixOf(block->GetPath())) {
        UntrackBlock(block);  // the last one takes its place: look at i again
        Track(node, block);
      } else {
        ++i;
      }
    }
    // Children of the parent that lie under the new path become its children.
    for (std::size_t i = 0; i < parent->children_.Size();) {
      if (path.IsPrefixOf(parent->children_[i]->GetPath())) {
        node->children_.PushBack(parent->children_[i]);
        parent->children_.EraseAt(i);
      } else {
        ++i;
      }
    }
    parent->children_.PushBack(node);
    // Needed before anything looks up the new path; until then FindNode would still return the
    // parent.
    BuildIndex();
    result = node;
  }
  if (factory) result->SetSourceFactory(factory);
  // Blocks at this path came before the registration, so no later TrackBlock call can be relied on
  // to make the database.
  if (!result->database_ && pool_ && pool_->FindBlock(path)) MakeDatabase(result);
  return result;
}

bool ResourceHandlerDatabase::AddListedDatabase(const char* list, const char* path, const char* name) {
  // The list is data: its files stay inside the database folder.
  if (!IsRelativeDataPath(name)) {
    DebugPrint("Default", "PropertyDb: database list '%s': the file '%s' of %s is refused: it must lie inside '%s'\n",
               list, name ? name : "", path ? path : "", folder_.c_str());
    return false;
  }
  AddDatabase(PropertyPath(path), name);
  return true;
}

bool ResourceHandlerDatabase::ReadDatabaseList(const char* folder, const char* fileName) {
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += fileName ? fileName : "";
  struct Reading {
    ResourceHandlerDatabase* handler;
    const char* list;
    // list points into the buffer of path, so path must not change from here until the reading is
    // over.
    bool refused;
  } reading{this, path.c_str(), false};
  // With the script host running, the list runs in the host's state, like
  // every other script-form setting; the core's own reader serves without it.
  if (HasDatabaseListReader()) {
    // The lambda captures nothing and gets its state through the user pointer. A refused entry
    // does not stop the list: the others are still added, and only the result turns false.
    auto add = [](void* user, const char* entryPath, const char* name) {
      auto* r = static_cast<Reading*>(user);
      if (!r->handler->AddListedDatabase(r->list, entryPath, name)) r->refused = true;
    };
    // The qualified name is needed, because the member function of the same name hides the free
    // one.
    const bool ran = KCORE::ReadDatabaseList(path.c_str(), add, &reading);
    if (!ran) DebugPrint("Default", "PropertyDb: database list '%s' not read\n", path.c_str());
    return ran && !reading.refused;
  }
  std::string error;
  bool ok = ReadDatabaseListFile(
      folder, fileName,
      [&reading](const char* entryPath, const char* name) {
        if (!reading.handler->AddListedDatabase(reading.list, entryPath, name)) reading.refused = true;
      },
      &error);
  if (!ok) DebugPrint("Default", "PropertyDb: database list '%s/%s' not read: %s\n", folder, fileName, error.c_str());
  return ok && !reading.refused;
}

ResourceHandle ResourceHandlerDatabase::LoadDatabase(const PropertyPath& path, const char* name,
                                                    PropertyDbSourceFactory* factory, int maxSteps) {
  AddDatabase(path, name, factory);
  // The path now has its own node, so this cannot return the database of an ancestor.
  ResourceHandle handle = GetDatabase(path);
  auto* database = static_cast<PropertyDatabase*>(handle.Get());
  if (database->loaded_) return handle;
  LoadingLockerBase* locker = GetLoadingLocker();
  for (int step = 0; step < maxSteps && !database->IsSourceDone(); ++step) {
    database->LoadStep(locker);
    // More steps here would not help: the missing targets may be defined by databases that only
    // Update loads. The handle is then returned unloaded, and later passes finish the work.
    if (database->source_->IsWaitingForLinks()) break;
  }
  if (database->IsSourceDone()) {
    database->loaded_ = true;
    database->NotifyListeners(ResourceEvent::Loaded);
  } else if (!database->source_->IsWaitingForLinks()) {
    DebugPrint("Default", "PropertyDb: database '%s' is not loaded after %d steps", name ? name : "", maxSteps);
  }
  return handle;
}

void ResourceHandlerDatabase::ListDatabases(const PropertyPath& path, Array<PropertyDatabaseInfo>& list) const {
  auto listNode = [&list](auto&& self, const Node* node, const PropertyPath& filter) -> void {
    // The starting node is listed without a filter. If no database sits exactly at the requested
    // path, the first entry is therefore the nearest ancestor, followed by those of its
    // descendants that lie under the path.
    list.PushBack({node->GetName(), node->GetPath()});
    for (const Node* child : node->children_) {
      if (filter.IsPrefixOf(child->GetPath())) self(self, child, filter);
    }
  };
  if (path.IsEmpty()) {
    listNode(listNode, root_.get(), PropertyPath());
  } else {
    listNode(listNode, FindNode(path), path);
  }
}

// --- Databases ----------------------------------------------------------------

PropertyDatabase* ResourceHandlerDatabase::MakeDatabase(Node* node) {
  // A factory set on the node itself goes before the handler's own.
  PropertyDbSourceFactory* factory = node->GetSourceFactory() ? node->GetSourceFactory() : factory_;
  auto* database = new PropertyDatabase(node, nullptr, factory);
  database->SetHandler(this);
  database->AddRef();  // the handler's list
  // The node and the list know the database before Begin and the listeners run, so a listener that
  // calls GetDatabase gets this object and not a second one.
  node->database_ = database;
  databases_.PushBack(database);
  ++listChanges_;
  allLoaded_ = false;
  database->source_->Begin();
  // Walks a copy, so a listener may add or remove listeners during the call. The flag is true for
  // a database just made and false in RemoveDatabase.
  Array<ListenerEntry> listeners = listeners_;
  for (const ListenerEntry& entry : listeners) entry.listener(entry.object, *database, true);
  return database;
}

ResourceHandle ResourceHandlerDatabase::GetDatabase(const PropertyPath& path) {
  Node* node = FindNode(path);
  PropertyDatabase* database = node->database_ ? node->database_ : MakeDatabase(node);
  return ResourceHandle(database);
}

ResourceHandle ResourceHandlerDatabase::FindDatabase(const PropertyPath& path) const {
  // Unlike GetDatabase, this does not make a database: a node without one gives an empty handle.
  Node* node = FindNode(path);
  return node->database_ ? ResourceHandle(node->database_) : ResourceHandle();
}

void ResourceHandlerDatabase::DeleteDatabase(PropertyDatabase* database) {
  // Detached from the tree: outstanding handles keep the object, not the load.
  delete database->source_;
  // Cleared because ~PropertyDatabase deletes source_ too, and may run much later, when the last
  // outstanding handle is gone.
  database->source_ = nullptr;
  database->loaded_ = false;
  database->SetHandler(nullptr);
  database->SetDestroyWhenUnreferenced(true);
  // Gives back the reference that MakeDatabase took for the list. The flag set just before lets
  // the object go with its last reference.
  database->Release();
}

void ResourceHandlerDatabase::ReleaseTracked(Node* node) {
  // Collected first, so that the second loop does not depend on tracked_ staying unchanged while
  // blocks are released.
  std::vector<PropertyBlockBase*> held;
  for (PropertyBlockBase* block : node->tracked_) {
    if (block->heldByDatabase_) held.push_back(block);
  }
  for (PropertyBlockBase* block : held) {
    // One reference is the database's own. A count of 1 means nobody else holds the block; with a
    // count of 3, two holders remain and the block becomes a placeholder.
    block->heldByDatabase_ = false;
    // A block that someone still holds waits for the next load to define it again.
    if (block->GetRefCount() > 1) block->SetFlags(PropertyFlags::Placeholder);
    pool_->Release(block);
  }
}

void ResourceHandlerDatabase::RemoveDatabase(PropertyDatabase* database, LoadingLockerBase*) {
  if (!database) return;
  std::size_t i = databases_.Find(database);
  // A database that is not in the list, for example one removed before, is left alone.
  if (i >= databases_.Size()) return;
  Node* node = static_cast<Node*>(database->node_);
  node->database_ = nullptr;
  databases_.EraseAt(i);
  ++listChanges_;
  Array<ListenerEntry> listeners = listeners_;
  // Listeners run while the source and the blocks still exist, but after the node has let go of
  // the database, so FindDatabase no longer returns it.
  for (const ListenerEntry& entry : listeners) entry.listener(entry.object, *database, false);
  ReleaseTracked(node);
  DeleteDatabase(database);
}

void ResourceHandlerDatabase::ReloadChanged() {
  // Scans from the start after each removal, because listeners may have changed the list. The mark
  // is cleared before the removal, so each round uses up one mark and the loop comes to an end
  // once no listed database carries one.
  for (;;) {
    PropertyDatabase* deepest = nullptr;
    for (PropertyDatabase* database : databases_) {
      if (!database->node_->HasReloadMark()) continue;
      // The longest path goes first, so a nested database is removed before the one around it; of
      // equal depths, the earlier in the list goes first.
      if (!deepest || database->GetPath().GetPartCount() > deepest->GetPath().GetPartCount()) deepest = database;
    }
    if (!deepest) return;
    deepest->node_->SetReloadMark(false);
    RemoveDatabase(deepest);
  }
}

void ResourceHandlerDatabase::AddDatabaseListener(DatabaseListener listener, void* object) {
  if (listener) listeners_.PushBack({listener, object});
}

// Takes away one matching entry: a pair added twice has to be removed twice.
void ResourceHandlerDatabase::RemoveDatabaseListener(DatabaseListener listener, void* object) {
  for (std::size_t i = 0; i < listeners_.Size(); ++i) {
    if (listeners_[i].listener == listener && listeners_[i].object == object) {
      listeners_.EraseAt(i);
      return;
    }
  }
}

// --- Tracking -------------------------------------------------------------------

void ResourceHandlerDatabase::TrackBlock(PropertyBlockBase* block) {
  Node* node = FindNode(block->GetPath());
  // The node can differ from the recorded one when the tree has changed since the block was last
  // tracked.
  if (block->trackedBy_ != node) {
    if (block->trackedBy_) UntrackBlock(block);
    Track(node, block);
  }
  // A block that belongs to a database lives as long as the database does.
  if (block->HasFlags(PropertyFlags::Persistent) && !block->heldByDatabase_) {
    block->heldByDatabase_ = true;
    // Taken directly on the count. heldByDatabase_ keeps a repeated call from adding a second
    // reference, and ReleaseTracked gives this one back.
    ++block->refCount_;
  }
  if (!node->database_) MakeDatabase(node);
}

void ResourceHandlerDatabase::UntrackBlock(PropertyBlockBase* block) {
  auto* node = static_cast<Node*>(block->trackedBy_);
  if (!node) return;
  const uint32_t index = block->trackedIndex_;
  // Removes in constant time by moving the last block into the gap: taking A from [A, B, C] leaves
  // [C, B], and C's index becomes 0. The order of tracked_ therefore means nothing. The check
  // skips a block whose recorded slot holds something else.
  if (index < node->tracked_.Size() && node->tracked_[index] == block) {
    PropertyBlockBase* last = node->tracked_.Back();
    node->tracked_[index] = last;
    last->trackedIndex_ = index;
    node->tracked_.PopBack();
  }
  block->trackedBy_ = nullptr;
}

void ResourceHandlerDatabase::Track(Node* node, PropertyBlockBase* block) {
  block->trackedIndex_ = static_cast<uint32_t>(node->tracked_.Size());
  node->tracked_.PushBack(block);
  block->trackedBy_ = node;
}

// --- Loading --------------------------------------------------------------------

void ResourceHandlerDatabase::Update(LoadingLockerBase* locker) {
  if (!pool_ || updating_) return;
  if (!locker) locker = GetLoadingLocker();
  PropertyPool* previous = PropertyPool::GetCurrent();
  // When the pool cannot be made current without waiting, this pass is skipped with nothing
  // changed, and the next call tries again.
  if (previous != pool_ && !PropertyPool::TryMakeCurrent(pool_)) return;
  // Turns away a nested Update from a load step or listener, and makes IsDone answer false during
  // the pass.
  updating_ = true;

  bool all = true;
  int restarts = 0;
  std::size_t i = 0;
  uint32_t seen = listChanges_;
  while (i < databases_.Size()) {
    locker->Yield(__LINE__, __FILE__);
    if (stopRequested_) {
      all = false;
      break;
    }
    // Starting over is cheap, since loaded databases are skipped. Once the restarts are used up,
    // the pass simply goes on from i, so databases appended meanwhile are still reached.
    if (listChanges_ != seen && restarts < kMaxPassRestarts) {
      ++restarts;
      seen = listChanges_;
      all = true;
      i = 0;
      continue;
    }
    PropertyDatabase* database = databases_[i];
    if (!database->loaded_) {
      // One step per database and pass, so a slow file does not keep the others from moving on.
      database->LoadStep(locker);
      if (database->IsSourceDone()) {
        database->loaded_ = true;
        database->NotifyListeners(ResourceEvent::Loaded);
      } else {
        all = false;
      }
    }
    ++i;
  }
  // Asked only after a pass that left something unfinished. A true answer means the links were
  // given up and the pass counts as complete.
  if (!all && !stopRequested_) all = CheckStalledLinks();
  allLoaded_ = all;
  updating_ = false;
  // The loading thread holds the resource manager here, which comes after
  // the pools in the lock order; it also holds the loading window, so no
  // other thread holds the pool it left and the try succeeds without
  // waiting. The wait below is only the fallback.
  if (previous != pool_ && !PropertyPool::TryMakeCurrent(previous)) PropertyPool::MakeCurrent(previous);
}

bool ResourceHandlerDatabase::CheckStalledLinks() {
  // Only databases that wait for links are unfinished: nothing that is still
  // loading can define their targets. After two such passes in a row (the
  // second gives every waiting database a resolution pass after the others
  // finished) the links are given up with a report instead of being waited
  // for without end.
  bool anyWaiting = false;
  for (PropertyDatabase* database : databases_) {
    if (database->loaded_) continue;
    // One database that is still loading might define the targets, so the count of stalled passes
    // starts again from 0.
    if (!database->source_ || !database->source_->IsWaitingForLinks()) {
      stalledPasses_ = 0;
      return false;
    }
    anyWaiting = true;
  }
  if (!anyWaiting) return true;
  if (++stalledPasses_ < 2) return false;
  stalledPasses_ = 0;
  bool all = true;
  // Walks a copy, because a Loaded listener may make databases and so grow databases_.
  Array<PropertyDatabase*> waiting = databases_;
  for (PropertyDatabase* database : waiting) {
    if (database->loaded_ || !database->source_) continue;
    int count = database->source_->AbandonPendingLinks();
    ReportAbandonedLinks(*database->node_, count);
    if (database->IsSourceDone()) {
      database->loaded_ = true;
      database->NotifyListeners(ResourceEvent::Loaded);
    } else {
      all = false;
    }
  }
  return all;
}

// Looks at the databases themselves, so one made since the last pass counts as unfinished. An
// empty list is done.
bool ResourceHandlerDatabase::IsDone() const {
  if (updating_) return false;
  for (PropertyDatabase* database : databases_) {
    if (!database->loaded_) return false;
  }
  return true;
}

}  // namespace KCORE
