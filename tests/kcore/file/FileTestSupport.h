#pragma once
// Fixtures shared by the file, archive and localization tests.

#include "kcore/file/File.h"
#include "support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kcore_test {

// A fresh temporary folder, removed afterwards, and a clean file system.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kcore_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    KCORE::ShutdownFileSystem();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void WriteDiskFile(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string ReadDiskFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string root_;
};

// Reads a whole open file from its current position.
inline std::string ReadRest(KCORE::File& file) {
  std::string text(static_cast<size_t>(file.GetSize() - file.Tell()), '\0');
  text.resize(static_cast<size_t>(file.Read(text.data(), text.size())));
  return text;
}

}  // namespace kcore_test
