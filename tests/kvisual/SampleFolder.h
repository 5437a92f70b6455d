#pragma once
// Runs a test in the folder the sample data was rebuilt into (where the
// program's relative "data/..." paths resolve), and returns afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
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

#ifdef KLIB_SAMPLE_RECORDS_DIR
// The build rebuilds the sample art from its sources: the file at `name`
// (under data/) comes out byte for byte as the one kept.
inline void ExpectRebuiltAsKept(const std::string& name) {
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(bytes(std::string(KLIB_SAMPLE_RECORDS_DIR) + "/data" + name), bytes(KLIB_TEST_DATA_DIR + name)) << name;
}
#endif

}  // namespace kvisualtest
