#pragma once
// Holding the save manager's worker: a save object whose Save and Load wait
// until the test lets them go, so a test can act while a request is known to
// be queued behind it (or, for objects built on it, inside its call).

#include <string>

#include "kcore/file/File.h"
#include "kengine/profile/ProfileSave.h"
#include "platform/thread/Sync.h"

namespace profile_test {

// Shared by a held object and the test; kept outside the object so that
// signalling one never races with the object's end.
struct ProfileSaveHolds {
  PLATFORM::Event entered{true, false};
  PLATFORM::Event release{true, false};
  PLATFORM::Event destroying{true, false};
};

// Occupies the worker: its Save or Load signals `entered` and waits for
// `release`; it writes one byte and reads anything.
class ProfileSaveBlocker : public KENGINE::ProfileSaveObject {
 public:
  ProfileSaveBlocker(std::string fileName, ProfileSaveHolds* holds) : fileName_(std::move(fileName)), holds_(holds) {}
  ~ProfileSaveBlocker() override { EndSaveRequests(); }

  const char* GetFileName() const override { return fileName_.c_str(); }
  bool Load(KCORE::File&) override {
    Hold();
    return true;
  }
  bool Save(KCORE::File& file) override {
    Hold();
    return file.Write("B", 1) == 1;
  }

 private:
  void Hold() {
    holds_->entered.Set();
    holds_->release.Wait();
  }
  std::string fileName_;
  ProfileSaveHolds* holds_;
};

}  // namespace profile_test
