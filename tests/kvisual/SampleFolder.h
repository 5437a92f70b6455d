#pragma once
// Runs a test in the folder the sample data was rebuilt into (where the
// program's relative "data/..." paths resolve), and returns afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kvisualtest {

class InFolder {
 public:
  explicit InFolder(const char* folder) {
    char buffer[4096];
    previous_ = getcwd(buffer, sizeof buffer) ? buffer : ".";
    ok_ = chdir(folder) == 0;
  }
  ~InFolder() {
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

}  // namespace kvisualtest
