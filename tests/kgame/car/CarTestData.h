#pragma once
// Helpers of the car tests: binary databases built from listing text (the
// sample listing, edited line by line), a captured fatal report, and a
// property pool with the sample XML databases loaded.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/debug/Fatal.h"
#include "kcore/property/PropertyPool.h"

namespace cartest {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string SampleListing() { return ReadText(KLIB_TEST_DATA_DIR "/database/Game.listing"); }

// Replaces the line of the entry at `path` (its first word) by `line`, or
// drops it when `line` is empty; a path with no line gets `line` appended.
inline std::string WithLine(const std::string& listing, const std::string& path, const std::string& line) {
  std::istringstream in(listing);
  std::string out, current;
  bool found = false;
  while (std::getline(in, current)) {
    const std::string first = current.substr(0, current.find(' '));
    if (first == path) {
      found = true;
      if (!line.empty()) out += line + "\n";
      continue;
    }
    out += current + "\n";
  }
  if (!found && !line.empty()) out += line + "\n";
  return out;
}

// Drops every entry at or below the path.
inline std::string WithoutTable(const std::string& listing, const std::string& path) {
  std::istringstream in(listing);
  std::string out, current;
  while (std::getline(in, current)) {
    const std::string first = current.substr(0, current.find(' '));
    if (first == path || first.rfind(path + ".", 0) == 0) continue;
    out += current + "\n";
  }
  return out;
}

inline std::unique_ptr<KCORE::LiteDbImage> BuildDb(const std::string& listing) {
  KCORE::LiteDbWriter writer;
  std::string error;
  EXPECT_TRUE(KCORE::ReadLiteDbListing(listing, writer, &error)) << error;
  std::vector<uint8_t> bytes = writer.Build(&error);
  EXPECT_FALSE(bytes.empty()) << error;
  auto image = KCORE::LiteDbImage::FromBytes(std::move(bytes), &error);
  EXPECT_TRUE(image) << error;
  return image;
}

// Records fatal reports instead of ending the process.
class FatalCapture {
 public:
  FatalCapture() : previous_(KCORE::SetFatalErrorHandler(&Record)) { Messages().clear(); }
  ~FatalCapture() { KCORE::SetFatalErrorHandler(previous_); }
  FatalCapture(const FatalCapture&) = delete;
  FatalCapture& operator=(const FatalCapture&) = delete;

  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  bool Said(const std::string& text) const {
    for (const std::string& m : Messages()) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& m : Messages()) all += m + "\n";
    return all;
  }

 private:
  static bool Record(const char*, int, const char* message) {
    Messages().push_back(message);
    return false;
  }
  KCORE::FatalErrorCallback previous_;
};

// A property pool made current, with the sample XML databases of the car
// catalogue loaded into it.
class PoolFixture : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override {
    handles_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  void LoadSampleXml(const char* path, const char* file) {
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder(KLIB_TEST_DATA_DIR "/database");
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handles_.push_back(handler->LoadDatabase(KCORE::PropertyPath(path), file));
    // The file is read in the background: step until every database is in.
    for (long pass = 0; pass < 10000000 && !handler->IsAllLoaded(); ++pass) {
      handler->Update(handler->GetLoadingLocker());
      std::this_thread::yield();
    }
    ASSERT_TRUE(handler->IsAllLoaded()) << file;
  }
  void LoadCatalogue() {
    LoadSampleXml("Data.UpgradeParts", "Data/UpgradeParts.xml");
    LoadSampleXml("Data.UpgradeBundles", "Data/UpgradeBundles.xml");
    LoadSampleXml("Data.Career", "Data/Career.xml");
  }

  KCORE::PropertyPool pool_;
  std::vector<KCORE::ResourceHandle> handles_;
};

}  // namespace cartest
