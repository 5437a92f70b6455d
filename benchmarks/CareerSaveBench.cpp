// Saving and loading a full career (five cars, a hundred parts in the
// inventory, the generated events) through the profile file: each must stay
// under 20 ms. No peer applies: the budget is the reference, reported as
// the share of it that one save or load takes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/career/Career.h"
#include "kgame/career/ProfileSave.h"

namespace {

constexpr double kCareerBudgetMs = 20.0;

class CareerBenchWorld {
 public:
  CareerBenchWorld() {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder(KLIB_DATA_DIR "/database");
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const char* name : {"UpgradeParts", "UpgradeBundles", "Career"}) {
      handles_.push_back(handler->LoadDatabase(KCORE::PropertyPath((std::string("Data.") + name).c_str()),
                                               (std::string("Data/") + name + ".xml").c_str()));
    }
    for (long pass = 0; pass < 10000000 && !handler->IsAllLoaded(); ++pass) {
      handler->Update(handler->GetLoadingLocker());
      std::this_thread::yield();
    }
    database_.Init();
    database_.Rebuild();
    folder_ = std::filesystem::temp_directory_path() / ("career_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    previousFolder_ = KCORE::GetUserFolder();
    KCORE::SetUserFolder((folder_.string() + "/").c_str());
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
    career_ = new KGAME::Career(client_.get(), KCORE::PropertyPath("Game"), KCORE::PropertyPath("Career"));
    career_->SetUpgradeDatabase(&database_);
    career_->SetClock([] { return int64_t{1700000000}; });
    career_->Init();
    career_->SetProfileFile("profile.xml");
    career_->StartNewCareer();
    KGAME::CareerWrapper& w = *career_->GetCurrentWrapper();
    const KGAME::CareerCarInfo& car = career_->GetEarlyAccessCars()[1];
    while (w.GetOwnedCars().size() < 5) w.AddCar(car);
    w.inventory.Clear();
    for (int i = 0; i < 100; ++i) w.inventory.Add(database_.GetParts()[static_cast<std::size_t>(i) % database_.GetParts().Size()]);
  }
  ~CareerBenchWorld() {
    career_->Release();
    client_.reset();
    KGAME::CarUpgradeDatabase::ClearGlobalSlots();
    KCORE::SetUserFolder(previousFolder_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    handles_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  KGAME::Career& Career() { return *career_; }

 private:
  KCORE::PropertyPool pool_;
  std::vector<KCORE::ResourceHandle> handles_;
  KGAME::CarUpgradeDatabase database_;
  std::filesystem::path folder_;
  std::string previousFolder_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::Career* career_ = nullptr;
};

template <class Step>
void CareerBenchRun(benchmark::State& state, Step step) {
  double totalMs = 0.0;
  double worstMs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = step();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("the career was not saved or loaded");
    totalMs += ms;
    if (ms > worstMs) worstMs = ms;
  }
  const double meanMs = state.iterations() ? totalMs / static_cast<double>(state.iterations()) : 0.0;
  state.counters["ms"] = meanMs;
  state.counters["worst_ms"] = worstMs;
  state.counters["budget_share"] = meanMs / kCareerBudgetMs;
  state.counters["within_budget"] = meanMs < kCareerBudgetMs ? 1.0 : 0.0;
}

void BM_CareerSave(benchmark::State& state) {
  CareerBenchWorld world;
  CareerBenchRun(state, [&] {
    std::string error;
    return world.Career().SaveProfile(&error);
  });
}
BENCHMARK(BM_CareerSave)->Unit(benchmark::kMillisecond);

// The save's own work, without the disk: the career into its save values and
// the document built from them.
void BM_CareerSaveDocument(benchmark::State& state) {
  CareerBenchWorld world;
  std::size_t bytes = 0;
  CareerBenchRun(state, [&] {
    world.Career().WriteToSave();
    bytes = KGAME::ProfileSave::Write().size();
    return bytes > 0;
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CareerSaveDocument)->Unit(benchmark::kMillisecond);

void BM_CareerLoad(benchmark::State& state) {
  CareerBenchWorld world;
  std::string error;
  if (!world.Career().SaveProfile(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  CareerBenchRun(state, [&] { return world.Career().LoadProfile(); });
}
BENCHMARK(BM_CareerLoad)->Unit(benchmark::kMillisecond);

}  // namespace
