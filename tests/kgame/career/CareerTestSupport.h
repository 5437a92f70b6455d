#pragma once
// A career over the sample data: the part catalogue and the career database
// loaded into a pool of the test's own, a client with the career at
// "Game.Career" and its clock fixed, so that generated events repeat.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../car/CarTestData.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/career/Career.h"
#include "kgame/career/UpgradeStore.h"

namespace careertest {

class CareerFixture : public cartest::PoolFixture {
 protected:
  void SetUp() override {
    PoolFixture::SetUp();
    LoadCatalogue();
    database_.Init();
    database_.Rebuild();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
    KCORE::GetThreadRandomMT().Seed(7);
  }
  void TearDown() override {
    // A test may have made another pool current (a car world's).
    KCORE::PropertyPool::MakeCurrent(&pool_);
    if (store_) store_->Release();
    if (career_) career_->Release();
    store_ = nullptr;
    career_ = nullptr;
    client_.reset();
    KGAME::CarUpgradeDatabase::ClearGlobalSlots();
    KGAME::CareerCarInfo::ResetUniqueCounterForTests();
    PoolFixture::TearDown();
  }

  // The career, built from the data (the pool may be edited before).
  KGAME::Career& MakeCareer(int64_t seconds = 1700000000) {
    career_ = new KGAME::Career(client_.get(), KCORE::PropertyPath("Game"), KCORE::PropertyPath("Career"));
    career_->SetUpgradeDatabase(&database_);
    career_->SetClock([seconds] { return seconds; });
    career_->Init();
    return *career_;
  }
  KGAME::LocalCarUpgradeStore& MakeStore() {
    store_ = new KGAME::LocalCarUpgradeStore(client_.get(), KCORE::PropertyPath("Game"),
                                             KCORE::PropertyPath("UpgradeStore"));
    store_->SetCareer(career_);
    store_->SetUpgradeDatabase(&database_);
    store_->Init();
    return *store_;
  }
  template <class T>
  void Set(const char* path, const T& value) {
    pool_.SetValue(KCORE::PropertyPath(path), value);
  }
  template <class T>
  T Get(const std::string& path) {
    const T* value = pool_.GetValuePtr<T>(KCORE::PropertyPath(path.c_str()));
    return value ? *value : T();
  }
  bool Has(const std::string& path) { return pool_.Exists(KCORE::PropertyPath(path.c_str())); }

  KGAME::CarUpgradeDatabase database_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::Career* career_ = nullptr;
  KGAME::LocalCarUpgradeStore* store_ = nullptr;
};

// A user folder of the test's own for the time of the test.
class UserFolderScope {
 public:
  explicit UserFolderScope(const std::string& name) : previous_(KCORE::GetUserFolder()) {
    folder_ = std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    KCORE::SetUserFolder((folder_.string() + "/").c_str());
  }
  ~UserFolderScope() {
    KCORE::SetUserFolder(previous_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string File(const char* name) const { return (folder_ / name).string(); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::string previous_;
  std::filesystem::path folder_;
};

}  // namespace careertest
