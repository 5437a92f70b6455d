#pragma once
// A car rebuilding itself while the race runs. A reloaded vehicle record or
// texture moves an idle car to a full reload: it cycles to its next skin,
// resets from its setup and starts a short-lived "CarReloadWorker" thread
// that loads the textures and the vehicle record; once the worker is done
// the main thread builds the visual model, runs the car's Init again and
// puts the car back. Another tire skin in an applied setup rebuilds at once
// on the main thread. Every step runs in SyncFrame; the main thread never
// waits for the worker while it loads: it joins it only after the worker
// has set the finished state as its last action.
//
// States: 0 idle, 2 full reload asked for, 4 start the worker, 5 worker
// running, 6 worker finished, 7 rebuild for another tire skin.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kcore/property/PropertyPath.h"

namespace KCORE {
struct RawThread;
}

namespace KGAME {

enum CarReloadStep : int32_t {
  kCarReloadIdle = 0,
  kCarReloadRequested = 2,
  kCarReloadStartWorker = 4,
  kCarReloadWorking = 5,
  kCarReloadLoaded = 6,
  kCarReloadTireSkin = 7,
};

// What a reload does to its car; each call runs on the main thread except
// LoadFiles, which runs on the worker.
class CarReloadHost {
 public:
  virtual ~CarReloadHost() = default;
  virtual void FinishDeformation() {}
  virtual void LockResources() {}
  virtual void UnlockResources() {}
  // The skin numbers changed (states 2 and 7 after the skins are set).
  virtual void RefreshSetups() {}
  virtual void ResetFromSetup() {}
  // Worker thread: the textures and the vehicle record of the model folder.
  virtual void LoadFiles(const std::vector<std::string>& textures, const std::string& vehicleRecord) = 0;
  virtual void BuildVisual() {}
  // Init again (state 6: without loading; state 7: loading on this thread).
  virtual void Reinit(int32_t state) { (void)state; }
  virtual void CompleteReload() {}
  virtual void PostDeformRebuild() {}
  // The reload event (kind 2).
  virtual void Reloaded() {}
  virtual void VisualUpdate() {}
};

// The car's skins: counts from its database, numbers kept in
// "EventSettings.Player<n>.CarSkin" and "CarTireSkin".
class CarSkins {
 public:
  // player: the number after "Cars.Car" in the car's path (0 when none).
  CarSkins(const KCORE::PropertyPath& carPath, const KCORE::PropertyPath& database);

  static int PlayerNumber(const std::string& carPath);
  int GetPlayer() const { return player_; }
  // Entries "Visual.Skin<i>Texture" and "Visual.TireSkin<i>Texture", i from 1.
  int CountBodySkins() const;
  int CountTireSkins() const;

  // Reads the numbers from the event settings (body 1, tire -1 when absent).
  void Update();
  // The next skins, written back to the event settings.
  void Cycle();

  int GetBodySkin() const { return body_; }
  int GetTireSkin() const { return tire_; }

 private:
  int CountMatches(const char* prefix, std::vector<KCORE::PropertyPath>& keys) const;
  KCORE::PropertyPath SettingPath(const char* key) const;

  KCORE::PropertyPath database_;
  // The entries' full paths, built on the first count: the counts run every
  // frame, and building 64 paths a kind each time was a large share of it.
  mutable std::vector<KCORE::PropertyPath> bodyKeys_, tireKeys_;
  int player_ = 0;
  int body_ = 1;
  int tire_ = -1;
};

// The texture files of a reload: the shared ones, then the model folder's.
std::vector<std::string> CarReloadTextureFiles(const std::string& modelFolder, const std::string& bodyTexture);

class CarReloader {
 public:
  CarReloader(CarReloadHost& host, CarSkins& skins) : host_(host), skins_(skins) {}
  ~CarReloader();
  CarReloader(const CarReloader&) = delete;
  CarReloader& operator=(const CarReloader&) = delete;

  void SetModelFolder(std::string folder, std::string bodyTexture) {
    folder_ = std::move(folder);
    bodyTexture_ = std::move(bodyTexture);
  }

  // A record hook: idle to 2 (any thread); false when a reload runs.
  bool RequestReload();
  // An applied setup's tire skin: a different name is kept, and an idle
  // car goes to 7. False when nothing starts.
  bool ApplyTireSkin(const std::string& name);

  // The next full reload keeps the skin numbers (they were set, not asked
  // to change).
  void SkipNextCycle() { skipCycle_ = true; }

  // One step of the state machine, then the per-frame visual update.
  void SyncFrame();

  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  bool HasWorker() const { return worker_ != nullptr; }
  const std::string& GetTireSkinName() const { return tireSkin_; }
  uint32_t GetWorkersStarted() const { return workersStarted_; }

 private:
  static uint32_t WorkerEntry(void* argument);

  CarReloadHost& host_;
  CarSkins& skins_;
  std::atomic<int32_t> state_{kCarReloadIdle};
  KCORE::RawThread* worker_ = nullptr;
  std::string folder_;
  std::string bodyTexture_;
  std::string tireSkin_;
  uint32_t workersStarted_ = 0;
  bool skipCycle_ = false;
};

}  // namespace KGAME
