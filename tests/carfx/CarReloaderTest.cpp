/*
 * Drives KGAME::CarSkins and KGAME::CarReloader with a host that writes down the steps it is asked
 * for. The tests call SyncFrame by hand, as a main loop would, and compare the noted steps in
 * order with the ones expected. A full reload spreads over several frames and loads its files on a
 * worker thread, which the host holds until go is set; a tire skin change runs in one frame
 * without a worker. The chosen skins are kept as EventSettings properties in the pool.
 */
#include "kgame/skins/CarReloader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CarFxTestSupport.h"

namespace {

using carfxtest::PoolScope;

// Notes every step; its worker load waits for the test's go.
class SkinReloadHost final : public KGAME::CarReloadHost {
 public:
  void FinishDeformation() override { Note("deform"); }
  void RefreshSetups() override { Note("setups"); }
  void ResetFromSetup() override { Note("reset"); }
  void LoadFiles(const std::vector<std::string>& textures, const std::string& record) override {
    // On Linux a thread name has at most 15 characters plus the terminator, which CarReloadWorker
    // fills exactly.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    workerName = name;
    files = textures;
    vehicleRecord = record;
    // Set after the plain fields above are written on the worker. The test reads those fields only
    // once the load has finished, so they need no lock.
    loading = true;
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void BuildVisual() override { Note("visual"); }
  void Reinit(int32_t state) override { Note("init " + std::to_string(state)); }
  void CompleteReload() override { Note("complete"); }
  void PostDeformRebuild() override { Note("rebuild"); }
  void Reloaded() override { Note("reloaded"); }
  void VisualUpdate() override { Note("frame"); }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

  std::atomic<bool> go{false};
  std::atomic<bool> loading{false};
  std::string workerName;
  std::vector<std::string> files;
  std::string vehicleRecord;

 private:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class CarReloaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 3; ++i) {
      carfxtest::WriteText("Data.Cars.Sample.Visual.Skin" + std::to_string(i) + "Texture", "skin.bmap");
    }
  }
  PoolScope pool_;
};

int SkinSetting(const char* key) {
  const int32_t* value = KCORE::PropertyPool::GetCurrent()->GetValuePtr<int32_t>(
      KCORE::PropertyPath((std::string("EventSettings.Player2.") + key).c_str()));
  // -99 marks a setting that was never written; -1 can't serve, as it is the stored value for a
  // car with no tire skins.
  return value ? *value : -99;
}

TEST_F(CarReloaderFixture, SkinsCycleThroughTheCarsCount) {
  KGAME::CarSkins skins(KCORE::PropertyPath("Cars.Car2"), KCORE::PropertyPath("Data.Cars.Sample"));
  EXPECT_EQ(skins.GetPlayer(), 2);
  EXPECT_EQ(skins.CountBodySkins(), 3);
  EXPECT_EQ(skins.CountTireSkins(), 0);
  skins.Update();
  EXPECT_EQ(skins.GetBodySkin(), 1);
  EXPECT_EQ(skins.GetTireSkin(), -1);
  std::vector<int> bodies;
  for (int i = 0; i < 4; ++i) {
    skins.Cycle();
    bodies.push_back(skins.GetBodySkin());
    EXPECT_EQ(skins.GetTireSkin(), -1) << "no tire skins: stays -1";
  }
  // Starting at 1 with three skins, the cycle goes 2, 3 and then wraps to 1, not 0.
  EXPECT_EQ(bodies, (std::vector<int>{2, 3, 1, 2}));
  EXPECT_EQ(SkinSetting("CarSkin"), 2);
  EXPECT_EQ(SkinSetting("CarTireSkin"), -1);

  carfxtest::WriteText("Data.Cars.Sample.Visual.TireSkin1Texture", "a.bmap");
  carfxtest::WriteText("Data.Cars.Sample.Visual.TireSkin2Texture", "b.bmap");
  carfxtest::Write<int32_t>("EventSettings.Player2.CarSkin", 9);
  skins.Update();
  EXPECT_EQ(skins.GetBodySkin(), 3) << "at most the count";
  std::vector<int> tires;
  for (int i = 0; i < 3; ++i) {
    skins.Cycle();
    tires.push_back(skins.GetTireSkin());
  }
  // The tire setting was -1 until the two textures were added; the first cycle then gives 1, and
  // the third wraps back to it.
  EXPECT_EQ(tires, (std::vector<int>{1, 2, 1}));
}

TEST_F(CarReloaderFixture, AFullReloadLoadsOnItsWorkerWhileFramesGoOn) {
  SkinReloadHost host;
  KGAME::CarSkins skins(KCORE::PropertyPath("Cars.Car2"), KCORE::PropertyPath("Data.Cars.Sample"));
  KGAME::CarReloader reloader(host, skins);
  reloader.SetModelFolder("data/art/vehicles/sample/", "sample_skin1_C5.bmap");

  reloader.SyncFrame();
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"frame"}));
  ASSERT_TRUE(reloader.RequestReload());
  EXPECT_FALSE(reloader.RequestReload()) << "one reload at a time";
  // The first frame after the request does the main-thread preparation and moves on to the next
  // skin; the worker starts only in the following frame.
  reloader.SyncFrame();
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"deform", "setups", "reset"}));
  EXPECT_EQ(SkinSetting("CarSkin"), 2);
  EXPECT_EQ(reloader.GetState(), KGAME::kCarReloadStartWorker);
  reloader.SyncFrame();
  EXPECT_TRUE(reloader.HasWorker());
  EXPECT_EQ(reloader.GetWorkersStarted(), 1u);

  // The worker is held in its load: frames keep coming and return at once.
  while (!host.loading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // While the worker loads, a frame skips even the visual update, so the host's list stays empty.
  for (int i = 0; i < 5; ++i) reloader.SyncFrame();
  EXPECT_EQ(reloader.GetState(), KGAME::kCarReloadWorking);
  EXPECT_FALSE(reloader.RequestReload());
  EXPECT_EQ(reloader.GetWorkersStarted(), 1u) << "a texture reload during the load starts no second worker";
  EXPECT_TRUE(host.Take().empty());

  host.go = true;
  while (reloader.GetState() != KGAME::kCarReloadLoaded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One frame finishes everything once the load is done: the worker is let go, and the ordinary
  // visual update follows in that same frame.
  reloader.SyncFrame();
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"visual", "init 6", "complete", "rebuild", "reloaded", "frame"}));
  EXPECT_FALSE(reloader.HasWorker());
  EXPECT_EQ(host.workerName, "CarReloadWorker");
  EXPECT_EQ(host.vehicleRecord, "data/art/vehicles/sample/body.vhcl");
  ASSERT_EQ(host.files.size(), 12u);
  EXPECT_EQ(host.files[0], "data/art/vehicles/shared/noisemap_ns.bmap");
  // Made from the skin name given to SetModelFolder: sample_skin1_C5.bmap gets _damaged before its
  // _C5 ending, and the next entry has _NS in place of _C5.
  EXPECT_EQ(host.files[4], "data/art/vehicles/sample/sample_skin1_damaged_C5.bmap");
  EXPECT_EQ(host.files[5], "data/art/vehicles/sample/sample_skin1_damaged_NS.bmap");
  EXPECT_EQ(host.files[11], "data/art/vehicles/sample/windows_damaged_ns.bmap");
}

TEST_F(CarReloaderFixture, AnotherTireSkinRebuildsOnTheMainThread) {
  SkinReloadHost host;
  KGAME::CarSkins skins(KCORE::PropertyPath("Cars.Car2"), KCORE::PropertyPath("Data.Cars.Sample"));
  KGAME::CarReloader reloader(host, skins);
  EXPECT_TRUE(reloader.ApplyTireSkin("Offroad"));
  EXPECT_FALSE(reloader.ApplyTireSkin("Offroad"));
  reloader.SyncFrame();
  // There is no visual step here, and Reinit gets 7 where the full reload passes 6.
  EXPECT_EQ(host.Take(), (std::vector<std::string>{"deform", "setups", "reset", "init 7", "complete", "rebuild",
                                                   "reloaded", "frame"}));
  EXPECT_EQ(reloader.GetWorkersStarted(), 0u);
  EXPECT_EQ(SkinSetting("CarSkin"), -99) << "no cycling";
  EXPECT_FALSE(reloader.ApplyTireSkin("Offroad")) << "the same name starts nothing";

  // A different name during a reload is kept but starts nothing.
  ASSERT_TRUE(reloader.RequestReload());
  EXPECT_FALSE(reloader.ApplyTireSkin("Slick"));
  EXPECT_EQ(reloader.GetTireSkinName(), "Slick");
  // LoadFiles loops until go is set, so the gate is opened before the reloader and the host are
  // destroyed.
  host.go = true;
}

}  // namespace
