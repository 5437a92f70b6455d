#pragma once
// The process's debug sources by name: one per component path, created on
// first use and kept until the program ends.

#include <memory>

#include "kcore/container/Array.h"
#include "kcore/container/HashMap.h"
#include "kcore/debug/Debug.h"
#include "kcore/text/String.h"
#include "kcore/thread/Thread.h"

namespace KCORE {

class DebugSourceRegistry {
 public:
  static DebugSourceRegistry& Get();

  // The source registered under the text, added when absent.
  ScopedDebugSource* Add(const char* name);
  // The source under the text, or null.
  ScopedDebugSource* Find(const char* name);
  std::size_t Size();

 private:
  DebugSourceRegistry() = default;
  struct Entry {
    std::shared_ptr<ScopedDebugSource> source;
    String name;
  };
  ThreadSafeObject lock_;
  Array<Entry> entries_;
  // Name to index in entries_, so adding stays constant-time per name.
  HashMap<std::size_t> index_;
};

}  // namespace KCORE
