/*
 * Chooses a car's body and tire skins and runs the reload that puts them on the car. CarSkins
 * reads the chosen numbers from the player's event settings, limits them to the skins the database
 * has, and can step to the next ones. CarReloader is a state machine advanced by SyncFrame: a full
 * reload prepares the car, loads files on a worker thread and finishes once the worker reports
 * back, while a tire change completes in one call. The atomic state is the hand-over between the
 * two threads, and new requests are accepted only while it is idle.
 */
#include "kgame/skins/CarReloader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/Thread.h"

namespace KGAME {

namespace {
constexpr uint32_t kCarReloadStackBytes = 0x20000;
// Highest skin number looked for; a texture numbered 65 would not be counted.
constexpr int kCarReloadMostSkins = 64;

// A defined int at the path (a placeholder is no value).
bool CarReloadReadInt(const KCORE::PropertyPath& path, int& out) {
  // The output is written only on success, so a failed read leaves the caller's value alone.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return false;
  KCORE::PropertyBlockBase* block = pool->FindBlock(path);
  if (!block || block->IsPlaceholder()) return false;
  const int32_t* value = pool->GetValuePtr<int32_t>(path);
  if (!value) return false;
  out = *value;
  return true;
}

void CarReloadWriteInt(const KCORE::PropertyPath& path, int value) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  // When SetValue reports failure, a property is constructed at the path to carry the value. The
  // handle is needed only for this write and is released straight away.
  if (!pool->SetValue<int32_t>(path, value)) {
    KCORE::Property<int32_t> created(path, value, 0);
    created.Set(value);
    created.Release();
  }
}
}  // namespace

// --- skins ----------------------------------------------------------------------

CarSkins::CarSkins(const KCORE::PropertyPath& carPath, const KCORE::PropertyPath& database)
    : database_(database), player_(PlayerNumber(carPath.ToString().c_str())) {}

// Takes the digits after "Cars.Car" and stops at the first other character: "Cars.Car12.Skin"
// gives 12. A path without that text, or without digits after it, gives 0.
int CarSkins::PlayerNumber(const std::string& carPath) {
  const size_t at = carPath.find("Cars.Car");
  if (at == std::string::npos) return 0;
  return std::atoi(carPath.c_str() + at + std::strlen("Cars.Car"));
}

int CarSkins::CountMatches(const char* prefix, std::vector<KCORE::PropertyPath>& keys) const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return 0;
  // The key paths are built on the first call and kept by the caller, so a given vector must
  // always be passed with the same prefix. Skin 1 of the body, for example, is looked up as
  // "Visual.Skin1Texture" under the database.
  if (keys.empty()) {
    keys.reserve(kCarReloadMostSkins);
    for (int i = 1; i <= kCarReloadMostSkins; ++i) {
      char key[64];
      std::snprintf(key, sizeof(key), "Visual.%s%dTexture", prefix, i);
      keys.push_back(database_ + KCORE::PropertyPath(key));
    }
  }
  int count = 0;
  // Counts the textures that exist and does not stop at a gap: with 1 and 3 present the result is
  // 2. Since callers use the count as the highest skin number, numbering has to run from 1 without
  // holes.
  for (const KCORE::PropertyPath& key : keys) {
    KCORE::PropertyBlockBase* block = pool->FindBlock(key);
    if (block && !block->IsPlaceholder()) ++count;
  }
  return count;
}

int CarSkins::CountBodySkins() const { return CountMatches("Skin", bodyKeys_); }
int CarSkins::CountTireSkins() const { return CountMatches("TireSkin", tireKeys_); }

KCORE::PropertyPath CarSkins::SettingPath(const char* key) const {
  char path[96];
  std::snprintf(path, sizeof(path), "EventSettings.Player%d.%s", player_, key);
  return KCORE::PropertyPath(path);
}

// Missing settings mean body skin 1 and tire skin -1. Numbers above the count drop to it, so a
// setting of 5 with 3 skins becomes 3. There is no lower limit, which lets -1 stay -1.
void CarSkins::Update() {
  int body = 1;
  if (!CarReloadReadInt(SettingPath("CarSkin"), body)) body = 1;
  int tire = -1;
  if (!CarReloadReadInt(SettingPath("CarTireSkin"), tire)) tire = -1;
  const int bodies = CountBodySkins();
  const int tires = CountTireSkins();
  body_ = body < bodies ? body : bodies;
  tire_ = tire < tires ? tire : tires;
}

void CarSkins::Cycle() {
  const int bodies = CountBodySkins();
  const int tires = CountTireSkins();
  // Wraps to 1 after the last skin: with 3 skins the order is 1, 2, 3, 1.
  body_ = body_ + 1 > bodies ? 1 : body_ + 1;
  // A tire skin of -1 goes to 1 rather than to 0, and so does the last one. With no tire skins the
  // number becomes -1.
  if (tires > 0 && tire_ >= 0 && tire_ + 1 <= tires) {
    tire_ = tire_ + 1;
  } else {
    tire_ = tires > 0 ? 1 : -1;
  }
  // The new numbers are written back so that the next Update reads the same skins instead of the
  // ones before the step.
  CarReloadWriteInt(SettingPath("CarSkin"), body_);
  CarReloadWriteInt(SettingPath("CarTireSkin"), tire_);
}

// The folder is joined to the names as it stands, so it must end with a slash.
std::vector<std::string> CarReloadTextureFiles(const std::string& modelFolder, const std::string& bodyTexture) {
  std::vector<std::string> files = {
      "data/art/vehicles/shared/noisemap_ns.bmap",
      "data/art/vehicles/shared/rageshield_c5.bmap",
      "data/art/vehicles/shared/rageshield_glow_c5.bmap",
      "data/art/vehicles/shared/empty.bmap",
  };
  // Drops the extension and the last underscore part to find the damage textures:
  // "body_red_C5.bmap" gives "body_red" and then "body_red_damaged_C5.bmap". A name without an
  // underscore is used whole.
  std::string stem = bodyTexture;
  const size_t dot = stem.find(".bmap");
  if (dot != std::string::npos) stem.resize(dot);
  const size_t underscore = stem.rfind('_');
  const std::string base = underscore == std::string::npos ? stem : stem.substr(0, underscore);
  files.push_back(modelFolder + base + "_damaged_C5.bmap");
  files.push_back(modelFolder + base + "_damaged_NS.bmap");
  for (const char* name : {"lights_damaged_C5.bmap", "lights_damaged_ns.bmap", "lights_glow_C.bmap",
                           "lights_glowlit_C.bmap", "windows_damaged_C5.bmap", "windows_damaged_ns.bmap"}) {
    files.push_back(modelFolder + name);
  }
  return files;
}

// --- the state machine ------------------------------------------------------------

CarReloader::~CarReloader() {
  // A worker still loading holds the host: wait for it before going.
  if (worker_) KCORE::JoinRawThread(worker_);
  worker_ = nullptr;
}

bool CarReloader::RequestReload() {
  int32_t idle = kCarReloadIdle;
  // The exchange succeeds only from idle, so a request during a running reload returns false and
  // does not disturb it.
  return state_.compare_exchange_strong(idle, kCarReloadRequested, std::memory_order_acq_rel);
}

bool CarReloader::ApplyTireSkin(const std::string& name) {
  // Asking again for the name already recorded starts nothing.
  if (name == tireSkin_) return false;
  tireSkin_ = name;
  int32_t idle = kCarReloadIdle;
  return state_.compare_exchange_strong(idle, kCarReloadTireSkin, std::memory_order_acq_rel);
}

uint32_t CarReloader::WorkerEntry(void* argument) {
  CarReloader* self = static_cast<CarReloader*>(argument);
  self->host_.LoadFiles(CarReloadTextureFiles(self->folder_, self->bodyTexture_), self->folder_ + "body.vhcl");
  // The hand-over: the last thing the worker touches.
  self->state_.store(kCarReloadLoaded, std::memory_order_release);
  return 0;
}

void CarReloader::SyncFrame() {
  switch (GetState()) {
    case kCarReloadRequested:
      host_.FinishDeformation();
      host_.LockResources();
      skins_.Update();
      // Skins that were set explicitly must not be stepped once more. The flag covers a single
      // reload and is cleared right after.
      if (!skipCycle_) skins_.Cycle();
      skipCycle_ = false;
      host_.RefreshSetups();
      host_.ResetFromSetup();
      // The worker starts on the next SyncFrame, after the resources have been unlocked.
      state_.store(kCarReloadStartWorker, std::memory_order_release);
      host_.UnlockResources();
      break;
    case kCarReloadStartWorker:
      // Must be stored before the thread exists: a fast worker could otherwise store the loaded
      // state first and have it overwritten, and the reload would never finish.
      state_.store(kCarReloadWorking, std::memory_order_release);
      worker_ = KCORE::CreateRawThread(&CarReloader::WorkerEntry, this, "CarReloadWorker", 1, kCarReloadStackBytes, 0);
      if (worker_) {
        ++workersStarted_;
      } else {
        // No thread to be had: load here rather than stall in state 5.
        WorkerEntry(this);
      }
      break;
    case kCarReloadLoaded:
      host_.BuildVisual();
      host_.Reinit(kCarReloadLoaded);
      // The worker's last act was storing the loaded state, so this wait is short. The handle is
      // null when the files were loaded without a thread.
      if (worker_) KCORE::JoinRawThread(worker_);
      worker_ = nullptr;
      host_.CompleteReload();
      host_.PostDeformRebuild();
      // Idle is set before the host is told, so a new reload can be requested from within
      // Reloaded.
      state_.store(kCarReloadIdle, std::memory_order_release);
      host_.Reloaded();
      break;
    // Needs no worker and no BuildVisual: the whole change happens between this call's lock and
    // unlock, followed by the rebuild.
    case kCarReloadTireSkin:
      host_.FinishDeformation();
      host_.LockResources();
      skins_.Update();
      host_.RefreshSetups();
      host_.ResetFromSetup();
      host_.Reinit(kCarReloadTireSkin);
      host_.CompleteReload();
      host_.UnlockResources();
      host_.PostDeformRebuild();
      state_.store(kCarReloadIdle, std::memory_order_release);
      host_.Reloaded();
      break;
    default:
      break;
  }
  // Returns at once unless the car is idle.
  if (GetState() == kCarReloadIdle) host_.VisualUpdate();
}

}  // namespace KGAME
