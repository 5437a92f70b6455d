/*
 * Keeps a process-wide table of reference-counted record blocks, each reached by a slot number
 * and, if it is named, by its normalized name. Open shares a block that is already there or
 * creates one and has LoadBlock read its file; LoadBlock in turn calls Open for the records the
 * file refers to, so one call can bring in a whole tree. Close counts users down, and the last one
 * frees the data, closes the referenced blocks and gives the slot back for reuse. The public calls
 * that touch the table hold one recursive lock, which stays held through file reading and
 * callbacks.
 */
#include "kcore/record/kkMemory.h"

#include "kmemory/heap/MemoryManager.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/container/HashMap.h"
#include "kcore/file/File.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"

using namespace KCORE;

namespace kkMemory {
namespace {

// One successful Open made on behalf of a block, to be matched by one Close. Two references to the
// same record give two entries and two users on the target.
struct Dependency {
  uint32_t slot;
  uint32_t flags;
};

struct Block {
  std::string name;
  const RecordTypeHandle* handle = nullptr;
  // Freed through TypeRegistry::ReleaseRecordData, not by the destructor of Block, so that call
  // must come before the block is dropped.
  void* image = nullptr;
  uint32_t users = 0;
  std::vector<Dependency> dependencies;
  bool named = false;
  // Set while the file is read, references are opened and postLoad callbacks run. Open refuses a
  // block in this state.
  bool loading = false;
  // Set once the postLoad callbacks have run; the destroy callbacks run only for a block that has
  // it set.
  bool loaded = false;
};

// The store lives for the whole process and is never destroyed, so blocks
// closed from static destructors still find it.
struct Store {
  // One lock for the whole store: loads open their references recursively.
  std::recursive_mutex mutex;
  // Blocks are held by pointer so that a Block keeps its address when a nested Open grows the
  // vector. LoadBlock relies on this, as it keeps its pointer across such calls.
  std::vector<std::unique_ptr<Block>> blocks;  // slot i is blocks[i - 1]
  std::vector<uint32_t> freeSlots;
  HashMap<uint32_t> names{256};
  int openDepth = 0;  // opens in progress
};

// Loads through chains of references nest this deep at most.
constexpr int kMaxReferenceDepth = 64;

Store& TheStore() {
  static Store* store = new Store();
  return *store;
}


// Gives null for slot 0, for a slot past the end and for a slot that was freed. It takes no lock,
// so the caller must hold it.
Block* Get(uint32_t slot) {
  if (slot == 0 || slot > TheStore().blocks.size()) return nullptr;
  return TheStore().blocks[slot - 1].get();
}

// Makes spellings of one path compare equal: "Maps\A.REC" becomes "maps/a.rec". A null name
// becomes the empty string.
std::string Normalize(const char* name) {
  std::string text = name ? name : "";
  for (char& c : text) {
    if (c == '\\') c = '/';
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Returns false so that a bool function can record the error and leave in one statement.
bool Fail(const std::string& text) {
  TaggedTypeRegistry::SetLastError(text.c_str());
  return false;
}

// Names read from record files must stay inside the data tree.
bool IsSafeReferenceName(const char* name, uint32_t length) {
  return std::strlen(name) == length && IsRelativeDataPath(name);  // no embedded NUL
}

// Walks the fields in order, adding up their sizes to find each value: after fields of 4 and 8
// bytes the third starts at 12. It stops at the first failure and leaves the references opened so
// far in block.dependencies, for the caller to release.
bool ResolveReferences(Block& block, uint8_t* image, const RecordType& type) {
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    uint8_t* value = image + offset;
    offset += TypeRegistry::GetFieldSize(*f);
    if (f->kind == RecordFieldType::Reference) {
      auto* reference = reinterpret_cast<RecordReference*>(value);
      const auto* descriptor = static_cast<const RecordReferenceDescriptor*>(f->extra);
      if (reference->name == nullptr || reference->length == 0) continue;  // nothing named
      const uint32_t tag = descriptor->target->tag;
      if (reference->tag != tag) {
        return Fail("'" + block.name + "': reference to '" + TagToString(reference->tag) + "' where '" +
                    TagToString(tag) + "' was expected");
      }
      if (!IsSafeReferenceName(reference->name, reference->length)) {
        return Fail("'" + block.name + "': reference name '" + std::string(reference->name) +
                    "' leaves the data tree");
      }
      const uint32_t target = Open(reference->name, tag);
      if (target == 0) {
        return Fail("'" + block.name + "': reference '" + std::string(reference->name) +
                    "' failed: " + TaggedTypeRegistry::GetLastError());
      }
      reference->slot = target;
      block.dependencies.push_back({target, descriptor->flags});
    } else if (f->kind == RecordFieldType::Array) {
      auto* array = reinterpret_cast<RecordArray*>(value);
      const RecordType& element = *array->handle->type;
      // Elements of a plain type are taken to hold no references, so the whole array is passed
      // over.
      if (element.plain) continue;
      auto* data = static_cast<uint8_t*>(array->data);
      for (uint32_t i = 0; i < array->count; ++i) {
        if (!ResolveReferences(block, data + static_cast<size_t>(i) * element.size, element)) return false;
      }
    }
  }
  return true;
}

// Calls the callback (postLoad or destroy) of every element whose type needs
// it, innermost first, then the record's own.
void WalkCallbacks(uint8_t* image, const RecordType& type, bool postLoad) {
  uint32_t offset = 0;
  for (const RecordField* f = type.fields; f->kind != RecordFieldType::End; ++f) {
    uint8_t* value = image + offset;
    offset += TypeRegistry::GetFieldSize(*f);
    if (f->kind != RecordFieldType::Array) continue;
    auto* array = reinterpret_cast<RecordArray*>(value);
    const RecordType& element = *array->handle->type;
    const RecordCallback callback = postLoad ? element.postLoad : element.destroy;
    // An array can be skipped only if its elements are plain as well: an element with a no-op
    // callback may still contain arrays whose elements need theirs.
    if (element.plain && callback == &TypeRegistry::NoOpCallback) continue;
    auto* data = static_cast<uint8_t*>(array->data);
    for (uint32_t i = 0; i < array->count; ++i) {
      WalkCallbacks(data + static_cast<size_t>(i) * element.size, element, postLoad);
    }
  }
  const RecordCallback callback = postLoad ? type.postLoad : type.destroy;
  if (callback && callback != &TypeRegistry::NoOpCallback) callback(image);
}

// Empties the image in place. Its address does not change, so a pointer from GetData survives a
// reload, though the contents do not.
void ResetImage(Block& block) {
  const RecordType& type = *block.handle->type;
  TypeRegistry::DestroyFields(block.image, type);
  std::memset(block.image, 0, type.size);
  TypeRegistry::ConstructFields(block.image, type);
}

void ReleaseDependencies(Block& block) {
  std::vector<Dependency> dependencies;
  // The list is taken out of the block before the first Close, because Close can run callbacks and
  // cascade into further blocks. Whatever reaches this block meanwhile finds an empty list and
  // cannot close an entry twice.
  dependencies.swap(block.dependencies);
  for (const Dependency& d : dependencies) Close(d.slot);
}

// Only removes the block; the slot must be in use. Destroy callbacks and dependencies have to be
// dealt with by the caller first.
void DestroySlot(uint32_t slot) {
  Block* block = Get(slot);
  const RecordType& type = *block->handle->type;
  TypeRegistry::ReleaseRecordData(block->image, type);
  // The key is read from the block, so the name has to go before the block does.
  if (block->named) TheStore().names.Erase(block->name.c_str());
  TheStore().blocks[slot - 1].reset();
  TheStore().freeSlots.push_back(slot);
}

}  // namespace

void* AllocateZeroed(size_t size) {
  if (size == 0) return nullptr;
  // Never null: a request that cannot be met is fatal in the memory manager.
  void* address = MemoryManager::AllocateAligned(16, size, "src\\kcore\\kkMemory", 21);
  std::memset(address, 0, size);
  return address;
}

void Release(void* address) {
  if (address) MemoryManager::Free(address, "src\\kcore\\kkMemory", 32);
}

// Starts the block with one user, the caller, and an image with no file data yet. The handle must
// not be null. An unnamed block is not entered in the name map, so Open and FindOpen do not see
// it.
uint32_t CreateSlot(const char* name, const RecordTypeHandle* handle, bool named) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  auto block = std::make_unique<Block>();
  block->name = Normalize(name);
  block->handle = handle;
  block->image = TypeRegistry::CreateRecordData(*handle->type);
  block->users = 1;
  block->named = named;
  uint32_t slot;
  // Freed slots are reused, latest first: with slots 1 to 3 in use, closing 2 makes the next block
  // slot 2, not 4. A slot number kept after its last Close may therefore come to mean another
  // block.
  if (!TheStore().freeSlots.empty()) {
    slot = TheStore().freeSlots.back();
    TheStore().freeSlots.pop_back();
    TheStore().blocks[slot - 1] = std::move(block);
  } else {
    TheStore().blocks.push_back(std::move(block));
    slot = static_cast<uint32_t>(TheStore().blocks.size());
  }
  // The name is fetched through Get because the local pointer has been moved from.
  if (named) TheStore().names.FindOrInsert(Get(slot)->name.c_str(), slot) = slot;
  return slot;
}

// Returns a slot holding one more user, which the caller must give back with Close, or 0 with the
// last error set.
uint32_t Open(const char* name, uint32_t tag) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  const RecordTypeHandle* root = TypeRegistry::FindLatest(tag);
  if (root == nullptr) {
    Fail("unknown record tag '" + TagToString(tag) + "'");
    return 0;
  }
  const std::string normalized = Normalize(name);
  if (const uint32_t* found = TheStore().names.Find(normalized.c_str())) {
    const uint32_t existing = *found;
    Block& block = *Get(existing);
    // If A refers to B and B back to A, the inner Open of A ends up here. Sharing the block
    // instead would hand out a half-loaded record.
    if (block.loading) {
      Fail("'" + normalized + "' is referenced while it loads (a reference cycle)");
      return 0;
    }
    if (block.handle->type->tag != tag) {
      Fail("'" + normalized + "' is open as '" + TagToString(block.handle->type->tag) + "', not '" +
           TagToString(tag) + "'");
      return 0;
    }
    ++block.users;
    return existing;
  }
  // The outermost open runs at depth 0, so a chain of 64 nested opens passes and the 65th is
  // refused.
  if (TheStore().openDepth >= kMaxReferenceDepth) {
    Fail("'" + normalized + "': references nested more than " + std::to_string(kMaxReferenceDepth) + " deep");
    return 0;
  }
  // The name is registered before loading starts, which is what lets a nested Open recognise a
  // cycle.
  const uint32_t slot = CreateSlot(normalized.c_str(), root, true);
  ++TheStore().openDepth;
  const bool loaded = LoadBlock(slot, tag);
  --TheStore().openDepth;
  if (!loaded) {
    // A failed LoadBlock leaves no dependencies and no loaded data behind, so removing the slot is
    // enough.
    DestroySlot(slot);
    // Once per refused open, not once per level of references.
    if (TheStore().openDepth == 0) DebugOut("Record file refused: %s\n", TaggedTypeRegistry::GetLastError());
    return 0;
  }
  return slot;
}

void Close(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  // The count is already 0 while a block is being torn down, so a Close of the same slot from one
  // of its destroy callbacks does nothing.
  if (block == nullptr || block->users == 0) return;
  if (--block->users > 0) return;
  if (block->loaded) FreeBlockData(slot, block->handle->type->tag);
  // FreeBlockData skips the dependencies when reference resolving is off, and is not called at all
  // for a block without loaded data, so they are released here in either case.
  ReleaseDependencies(*block);
  DestroySlot(slot);
}

// The lock ends with the call. The pointer stays usable only as long as the block is open, so the
// caller should hold a user on it.
void* GetData(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  return block ? block->image : nullptr;
}

const char* GetName(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  return block ? block->name.c_str() : nullptr;
}

uint32_t GetUsers(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  return block ? block->users : 0;
}

uint32_t GetTag(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  return block ? block->handle->type->tag : 0;
}

const RecordTypeHandle* GetHandle(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  return block ? block->handle : nullptr;
}

uint32_t GetDependencyCount(uint32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  return block ? static_cast<uint32_t>(block->dependencies.size()) : 0;
}

// Either output may be null. Both are left untouched when the slot or index is out of range.
bool GetDependency(uint32_t slot, uint32_t index, uint32_t* target, uint32_t* flags) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  if (block == nullptr || index >= block->dependencies.size()) return false;
  if (target) *target = block->dependencies[index].slot;
  if (flags) *flags = block->dependencies[index].flags;
  return true;
}

// Adds no user, so the slot found is good only while someone else keeps the block open.
uint32_t FindOpen(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  const uint32_t* found = TheStore().names.Find(Normalize(name).c_str());
  return found ? *found : 0;
}

uint32_t OpenBlockCount() {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  // Freed slots stay in the vector as null entries: 3 entries with 1 free slot means 2 open
  // blocks.
  return static_cast<uint32_t>(TheStore().blocks.size() - TheStore().freeSlots.size());
}

// Also serves to reload an open block. The old data is dropped before the new file is opened, so a
// failure leaves the block open with its users but without loaded data.
bool LoadBlock(uint32_t slot, uint32_t tag) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  if (block == nullptr) return Fail("no record block in slot " + std::to_string(slot));
  const RecordTypeHandle& root = *block->handle;
  const RecordType& type = *root.type;
  if (type.tag != tag) {
    return Fail("'" + block->name + "' is a '" + TagToString(type.tag) + "' block, not '" + TagToString(tag) + "'");
  }
  if (block->loaded) FreeBlockData(slot, tag);
  ReleaseDependencies(*block);
  ResetImage(*block);

  const RecordStreamCallbacks* callbacks = TaggedTypeRegistry::GetStreamCallbacks();
  std::string fileName = block->name;
  // Falls back to the type's default file when the named one does not exist. The block keeps its
  // own name, so SaveBlock later writes to that name and not over the default file.
  if (!callbacks->exists(fileName.c_str(), 1) && root.defaultName && *root.defaultName) {
    fileName = root.defaultName;
  }
  void* stream = callbacks->open(fileName.c_str(), 1);
  if (stream == nullptr) return Fail("cannot open record file '" + fileName + "'");

  block->loading = true;
  RecordIo io(callbacks, stream);
  const bool read = TaggedTypeRegistry::ReadRecord(block->image, root, io);
  // Closed before references are resolved, so a deep chain of loads does not hold a stream open at
  // each level.
  callbacks->close(stream);
  if (!read) {
    block->loading = false;
    return Fail("'" + fileName + "': " + io.error);
  }
  if (TaggedTypeRegistry::IsResolvingReferences() &&
      !ResolveReferences(*block, static_cast<uint8_t*>(block->image), type)) {
    // Copied first, because closing the dependencies can run callbacks that replace the last
    // error.
    const std::string why = TaggedTypeRegistry::GetLastError();
    block->loading = false;
    ReleaseDependencies(*block);
    ResetImage(*block);
    return Fail(why);
  }
  // Runs after the references are resolved, so when resolving is on a postLoad callback finds
  // their slots filled in.
  WalkCallbacks(static_cast<uint8_t*>(block->image), type, true);
  block->loading = false;
  block->loaded = true;
  // Hooks see a finished block and may open it again. The next pointer is read after the call, so
  // a hook must not free its own node.
  for (RecordLoadHook* hook = type.loadHooks; hook; hook = hook->next) hook->function(slot, hook->context);
  return true;
}

bool SaveBlock(uint32_t slot, uint32_t tag) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  if (block == nullptr) return Fail("no record block in slot " + std::to_string(slot));
  const RecordTypeHandle* root = TypeRegistry::FindLatest(tag);
  // The block must have the type now registered as latest for the tag; a block made with a
  // different type is refused rather than written in the wrong layout.
  if (root == nullptr || root->type != block->handle->type) {
    return Fail("'" + block->name + "' cannot be saved as '" + TagToString(tag) + "'");
  }
  const RecordStreamCallbacks* callbacks = TaggedTypeRegistry::GetStreamCallbacks();
  void* stream = callbacks->open(block->name.c_str(), 2);
  if (stream == nullptr) return Fail("cannot create record file '" + block->name + "'");
  RecordIo io(callbacks, stream);
  const bool written = TaggedTypeRegistry::WriteRecord(block->image, *root, io);
  callbacks->close(stream);
  if (!written) return Fail("'" + block->name + "': " + io.error);
  return true;
}

// Drops the contents but keeps the slot, name and users; the image is left constructed and empty.
// An unknown slot or a different tag is ignored without an error.
void FreeBlockData(uint32_t slot, uint32_t tag) {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  Block* block = Get(slot);
  if (block == nullptr || block->handle->type->tag != tag) return;
  if (TaggedTypeRegistry::IsResolvingReferences()) ReleaseDependencies(*block);
  if (block->loaded) WalkCallbacks(static_cast<uint8_t*>(block->image), *block->handle->type, false);
  block->loaded = false;
  ResetImage(*block);
}

// Removes blocks whatever their user counts. Slot numbers handed out earlier become invalid, and
// numbering starts again at 1.
void CloseAll() {
  std::lock_guard<std::recursive_mutex> lock(TheStore().mutex);
  for (uint32_t slot = 1; slot <= TheStore().blocks.size(); ++slot) {
    Block* block = Get(slot);
    if (block == nullptr) continue;
    if (block->loaded) WalkCallbacks(static_cast<uint8_t*>(block->image), *block->handle->type, false);
    // Forgotten rather than closed: the targets are in this same table and are torn down by this
    // loop, so closing them here would release them twice.
    block->dependencies.clear();
    TypeRegistry::ReleaseRecordData(block->image, *block->handle->type);
  }
  TheStore().blocks.clear();
  TheStore().freeSlots.clear();
  TheStore().names.Clear();
}

}  // namespace kkMemory
