// Saving and loading a full career (five cars, a hundred parts in the
// inventory, the generated events) as the game does: through the profile's
// save manager into "autosave.bin" (the description and "SAVEPOOL.XML", each
// file replaced whole on the "SaveManager" thread), the completion pumped on
// this thread. Beside it, the peer writes (or reads) the same bytes with
// plain C file calls into a file of its own: the ratio is what the save's
// document, checks and safe replacement cost over the bare disk work. The
// 20 ms budget of one save or load is reported as a share too.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "SideBySide.h"
#include "kengine/engine/GameClient.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/career/Career.h"
#include "kgame/career/ProfileSave.h"

namespace {

// Divisor for the budget shares and the limit for a mean: a mean of 5 ms gives a share of 0.25,
// and exactly 20 ms no longer counts as within budget.
constexpr double kCareerBudgetMs = 20.0;

// Owns everything a career needs to run without the game: a property pool made current for its
// lifetime, the loaded databases, a scratch user folder and the save manager. Since the current
// pool and the user folder are global, two of these must not be alive at once.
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
    // Loading advances only as Update is called here; the yield gives other threads a turn, and
    // the pass limit keeps a database that never loads from hanging the benchmark.
    for (long pass = 0; pass < 10000000 && !handler->IsAllLoaded(); ++pass) {
      handler->Update(handler->GetLoadingLocker());
      std::this_thread::yield();
    }
    database_.Init();
    database_.Rebuild();
    // The process id in the name keeps benchmarks running side by side out of each other's saves.
    folder_ = std::filesystem::temp_directory_path() / ("career_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // Kept as a string of its own so the destructor can put the folder back after SetUserFolder
    // has replaced it.
    previousFolder_ = KCORE::GetUserFolder();
    KCORE::SetUserFolder((folder_.string() + "/").c_str());
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
    career_ = new KGAME::Career(client_.get(), KCORE::PropertyPath("Game"), KCORE::PropertyPath("Career"));
    career_->SetUpgradeDatabase(&database_);
    // A clock that stands still: whatever the career takes from it is the same in every run.
    career_->SetClock([] { return int64_t{1700000000}; });
    career_->Init();
    career_->StartNewCareer();
    saves_ = std::make_unique<KENGINE::ProfileSaveManagerPC>();
    career_->SetSaveManager(saves_.get());
    KGAME::CareerWrapper& w = *career_->GetCurrentWrapper();
    // Needs at least two early access cars. The same car is added until five are owned, counting
    // those the new career already has: starting with one, four are added.
    const KGAME::CareerCarInfo& car = career_->GetEarlyAccessCars()[1];
    while (w.GetOwnedCars().size() < 5) w.AddCar(car);
    w.inventory.Clear();
    // The index wraps when there are fewer than a hundred parts: with 30, i = 30 takes part 0
    // again. The parts list must not be empty, or the remainder would divide by zero.
    for (int i = 0; i < 100; ++i) w.inventory.Add(database_.GetParts()[static_cast<std::size_t>(i) % database_.GetParts().Size()]);
  }
  // Order matters: the career lets go of the save manager before that is destroyed, and is
  // released before the client it was created under. The pool stays current until the handles are
  // gone. The error code overload keeps a failed removal from throwing out of the destructor.
  ~CareerBenchWorld() {
    career_->SetSaveManager(nullptr);
    saves_.reset();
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
  const std::filesystem::path& Folder() const { return folder_; }

  // A save or load request run to its completion, as frames would.
  bool Save() {
    // Stays -1 if the completion never runs, so a request that does not finish counts as a
    // failure, just like one that reports false.
    int result = -1;
    career_->RequestProfileSave([&result](bool ok) { result = ok ? 1 : 0; });
    // Wait first, then pump: pumping before the thread is done could find no completion to run and
    // leave the result at -1.
    saves_->WaitIdle(60000);
    saves_->Pump();
    return result == 1;
  }
  // Works like Save, but needs a save already in the user folder, so the load benchmark makes one
  // first.
  bool Load() {
    int result = -1;
    career_->RequestProfileLoad([&result](bool ok) { result = ok ? 1 : 0; });
    saves_->WaitIdle(60000);
    saves_->Pump();
    return result == 1;
  }

 private:
  KCORE::PropertyPool pool_;
  std::vector<KCORE::ResourceHandle> handles_;
  KGAME::CarUpgradeDatabase database_;
  std::filesystem::path folder_;
  std::string previousFolder_;
  std::unique_ptr<KENGINE::GameClient> client_;
  // Not a smart pointer because the career is given up through Release, not deleted.
  KGAME::Career* career_ = nullptr;
  std::unique_ptr<KENGINE::ProfileSaveManagerPC> saves_;
};

// The peer: the same bytes through plain C file calls.
std::string CareerBenchReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file. 150000 bytes
  // arrive as 65536, 65536 and 18928; the next read returns 0 and ends the loop.
  std::string bytes;
  if (std::FILE* file = std::fopen(path.string().c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
  }
  return bytes;
}

bool CareerBenchWriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered bytes may only reach the file there.
  return std::fclose(file) == 0 && ok;
}

// Times each step by its own clock and judges the mean, not the worst: steps of 3, 4 and 8 ms give
// a mean of 5, a worst of 8 and a share of 0.25. Without iterations the mean is 0.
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
  // This untimed save supplies the bytes the peer will write, and means the timed saves replace
  // existing files instead of creating them.
  if (!world.Save()) {
    state.SkipWithError("the career was not saved");
    return;
  }
  const std::filesystem::path saved = world.Folder() / "autosave.bin";
  const std::string pool = CareerBenchReadFile(saved / "SAVEPOOL.XML");
  const std::string metadata = CareerBenchReadFile(saved / "metadata.smta");
  const std::filesystem::path plain = world.Folder() / "plain";
  std::filesystem::create_directories(plain);
  BENCH::SideBySide sides(state);
  double totalMs = 0.0;
  for (auto _ : state) {
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    sides.Run([&] { ok = world.Save() && ok; },
              [&] {
                // The call stands before "&& ok" so that each write is done even when an earlier
                // one failed; the other order would skip work and shorten the peer's time.
                ok = CareerBenchWriteFile(plain / "metadata.smta", metadata) && ok;
                ok = CareerBenchWriteFile(plain / "SAVEPOOL.XML", pool) && ok;
              });
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("the career was not saved");
  }
  // Dividing nanoseconds by 1e6 reports milliseconds.
  sides.Report(1e6, "ms", "save", "plain_write");
  const double runs = state.iterations() ? static_cast<double>(state.iterations()) : 1.0;
  state.counters["bytes"] = static_cast<double>(pool.size() + metadata.size());
  state.counters["budget_share"] = totalMs / runs / kCareerBudgetMs;
}
BENCHMARK(BM_CareerSave)->Unit(benchmark::kMillisecond);

// The save's own work, without the disk: the career into its save values and
// the document built from them.
void BM_CareerSaveDocument(benchmark::State& state) {
  CareerBenchWorld world;
  std::size_t bytes = 0;
  CareerBenchRun(state, [&] {
    // Must precede Write, which builds the document from the values this call stores.
    world.Career().WriteToSave();
    bytes = KGAME::ProfileSave::Write().size();
    return bytes > 0;
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CareerSaveDocument)->Unit(benchmark::kMillisecond);

void BM_CareerLoad(benchmark::State& state) {
  CareerBenchWorld world;
  if (!world.Save()) {
    state.SkipWithError("the career was not saved");
    return;
  }
  const std::filesystem::path pool = world.Folder() / "autosave.bin" / "SAVEPOOL.XML";
  BENCH::SideBySide sides(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bool ok = true;
    // The peer reads only the pool file, not the metadata. The size is kept both for the report
    // and as a check, since zero means the file was unreadable or empty.
    sides.Run([&] { ok = world.Load() && ok; }, [&] { bytes = CareerBenchReadFile(pool).size(); });
    if (!ok || bytes == 0) state.SkipWithError("the career was not loaded");
  }
  sides.Report(1e6, "ms", "load", "plain_read");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CareerLoad)->Unit(benchmark::kMillisecond);

}  // namespace
