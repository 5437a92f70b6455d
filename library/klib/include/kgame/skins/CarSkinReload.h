#pragma once
// "<car>.SkinReload": runs a car's reload state machine (CarReloader.h) in
// SyncFrame. A reload starts when the car's vehicle record is loaded afresh
// (the car's own record hook moves it to state 2), or when the player's skin
// numbers in the event settings are set to others mid-race; then the new
// skins are applied as set rather than cycled. The car's reload state
// mirrors the machine's, so its effects pause while it reloads. Once the
// worker has read the files, the car's model is built again from its vehicle
// record on the main thread (the car tells its effects through its model
// events).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/CarMaterials.h"
#include "kgame/skins/CarReloader.h"

namespace KGAME {

class Car;

class CarSkinReload : public KENGINE::ClientComponent, private CarReloadHost {
 public:
  static constexpr const char* kClassName = "CarSkinReload";

  CarSkinReload(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  ~CarSkinReload() override;

  void Init() override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // The car may be given directly (a race built without load rules).
  void SetCar(Car* car) { car_ = car; }
  void SetDatabasePath(const KCORE::PropertyPath& path) { database_ = path; }

  int32_t GetState() const { return reloader_ ? reloader_->GetState() : 0; }
  const CarVisualParameters& GetVisual() const { return visual_; }
  uint32_t GetReloads() const { return reloads_; }
  uint32_t GetWorkersStarted() const { return reloader_ ? reloader_->GetWorkersStarted() : 0; }
  // Bytes the last worker read (textures and the vehicle record).
  uint64_t GetLoadedBytes() const { return loadedBytes_.load(); }
  // Models the reloads built for the car, and why the last one failed.
  uint32_t GetModelsRebuilt() const { return modelsRebuilt_; }
  const std::string& GetModelError() const { return modelError_; }

  KENGINE::Event reloaded;  // (int kind), 2 after each completed reload

 private:
  void LoadFiles(const std::vector<std::string>& textures, const std::string& vehicleRecord) override;
  void BuildVisual() override;
  void Reloaded() override;
  void Build();
  bool SkinsChanged() const;

  Car* car_ = nullptr;
  KCORE::PropertyPath database_;
  std::unique_ptr<CarSkins> skins_;
  std::unique_ptr<CarReloader> reloader_;
  CarVisualParameters visual_;
  uint32_t reloads_ = 0;
  uint32_t modelsRebuilt_ = 0;
  std::string modelError_;
  std::string vehicleRecord_;  // written by the worker before the loaded state
  std::atomic<uint64_t> loadedBytes_{0};
  // The event settings' skin paths, made for one player and checked every
  // frame: made again only when the player changes.
  mutable int settingsPlayer_ = -1;
  mutable KCORE::PropertyPath bodySkinSetting_;
  mutable KCORE::PropertyPath tireSkinSetting_;
};

}  // namespace KGAME
