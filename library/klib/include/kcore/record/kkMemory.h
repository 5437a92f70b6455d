#pragma once
// Named record blocks: each slot holds one record image loaded from (or saved
// to) a file named by the block, with the blocks its references name.

#include <cstddef>
#include <cstdint>

namespace KCORE {
struct RecordType;
struct RecordTypeHandle;
}  // namespace KCORE

namespace kkMemory {

// Zeroed memory aligned to 16 bytes; null for size 0.
void* AllocateZeroed(size_t size);
void Release(void* address);

// Normalises the name (backslashes to slashes, lower case), reuses an open
// block of that name or creates and loads one, and counts one user. Returns 0
// when the file is missing, malformed or of another tag; the reason is in
// KCORE::TaggedTypeRegistry::GetLastError.
uint32_t Open(const char* name, uint32_t tag);
// Drops one user; the last one frees the block and its dependencies.
void Close(uint32_t slot);
void* GetData(uint32_t slot);
const char* GetName(uint32_t slot);
uint32_t GetUsers(uint32_t slot);
uint32_t GetTag(uint32_t slot);
const KCORE::RecordTypeHandle* GetHandle(uint32_t slot);
uint32_t GetDependencyCount(uint32_t slot);
// Dependency i: its block slot and the flag word of its reference.
bool GetDependency(uint32_t slot, uint32_t index, uint32_t* target, uint32_t* flags);
// Slot of the open block of that name, or 0.
uint32_t FindOpen(const char* name);
uint32_t OpenBlockCount();

bool LoadBlock(uint32_t slot, uint32_t tag);
bool SaveBlock(uint32_t slot, uint32_t tag);
void FreeBlockData(uint32_t slot, uint32_t tag);

// Store internals used by the registry.
uint32_t CreateSlot(const char* name, const KCORE::RecordTypeHandle* handle, bool named);
void CloseAll();

}  // namespace kkMemory
