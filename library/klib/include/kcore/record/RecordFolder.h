#pragma once
// Record streams over a folder of the disk: record names are read (and
// written) under one root folder, for the calling thread, while the object
// lives; the previous stream callbacks come back when it ends. Tools, tests
// and the drive command read converted records this way, outside the
// program's mounted data tree.

#include "kcore/record/TaggedTypeRegistry.h"

#include <string>

namespace KCORE {

class RecordFolder {
 public:
  explicit RecordFolder(std::string root);
  ~RecordFolder();
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;

  const std::string& GetRoot() const { return root_; }

 private:
  std::string root_;
  const RecordStreamCallbacks* previous_ = nullptr;
  RecordFolder* outer_ = nullptr;
};

}  // namespace KCORE
