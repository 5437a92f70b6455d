/*
 * Connects a car in the game to its skins and reloader, and acts as the host that does the
 * reloader's loading and rebuilding. Each SyncFrame checks, while the reloader is idle, whether
 * the car asked for a reload or the skin settings changed, then advances the reloader and copies
 * its state to the car. LoadFiles runs on the worker thread, and BuildVisual picks up what it left
 * once the loaded state is seen. Build must have run before any of this, so SyncFrame calls it if
 * there is no reloader yet.
 */
#include "kgame/skins/CarSkinReload.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kcore/debug/Debug.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/model/CarModel.h"
#include "kgame/carfx/CarFxData.h"

namespace KGAME {

namespace {
uint64_t CarSkinReloadFileBytes(const std::string& path) {
  // Opening at the end makes the read position equal to the file's size. A file that cannot be
  // opened counts as 0 bytes.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const std::streamoff size = in.tellg();
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

KCORE::PropertyPath CarSkinReloadSettingPath(int player, const char* key) {
  char path[96];
  std::snprintf(path, sizeof(path), "EventSettings.Player%d.%s", player, key);
  return KCORE::PropertyPath(path);
}

int CarSkinReloadSetting(const KCORE::PropertyPath& path, int fallback) {
  int32_t value = fallback;
  // The fallback is returned explicitly on failure, whatever the read did to the local value.
  return CarFxRead(path, value) ? value : fallback;
}
}  // namespace

CarSkinReload::CarSkinReload(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

CarSkinReload::~CarSkinReload() {
  // The worker goes before the host it loads for.
  reloader_.reset();
}

void CarSkinReload::Build() {
  // A database path that is already set is kept; otherwise it is read from the DatabasePath
  // property beside this component.
  if (database_.IsEmpty()) {
    std::string text;
    if (CarFxReadText(GetParentPath() + KCORE::PropertyPath("DatabasePath"), text)) {
      database_ = KCORE::PropertyPath(text.c_str());
    }
  }
  // The order matters: the reloader is handed the skins, and the visual data is loaded for the
  // numbers that Update has just settled.
  skins_ = std::make_unique<CarSkins>(GetParentPath(), database_);
  skins_->Update();
  reloader_ = std::make_unique<CarReloader>(static_cast<CarReloadHost&>(*this), *skins_);
  visual_.Load(database_ + KCORE::PropertyPath("Visual"), skins_->GetBodySkin(), skins_->GetTireSkin(),
               skins_->GetPlayer());
  std::string folder = "data/cars/";
  // The folder is named after the last part of the database path in lower case:
  // "Vehicles.Roadster" gives "data/cars/roadster/".
  const int parts = database_.GetPartCount();
  std::string name = parts > 0 ? database_.GetPartName(parts - 1) : "";
  // The cast to unsigned char is required because tolower is undefined for negative values other
  // than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  folder += name + "/";
  reloader_->SetModelFolder(folder, visual_.skinTexture);
}

void CarSkinReload::Init() {
  ClientComponent::Init();
  if (!car_) {
    if (KENGINE::GameClientServerBase* owner = GetOwner())
      car_ = dynamic_cast<Car*>(owner->GetComponent(GetParentPath()));
  }
  Build();
  SetUpdateMask(KENGINE::HookBits::SyncFrame);
}

bool CarSkinReload::SkinsChanged() const {
  const int player = skins_->GetPlayer();
  // The two setting paths are cached because this runs on every idle frame; they are rebuilt only
  // when the player number changes.
  if (player != settingsPlayer_ || bodySkinSetting_.IsEmpty()) {
    bodySkinSetting_ = CarSkinReloadSettingPath(player, "CarSkin");
    tireSkinSetting_ = CarSkinReloadSettingPath(player, "CarTireSkin");
    settingsPlayer_ = player;
  }
  const int body = CarSkinReloadSetting(bodySkinSetting_, 1);
  const int tire = CarSkinReloadSetting(tireSkinSetting_, -1);
  const int bodies = skins_->CountBodySkins();
  const int tires = skins_->CountTireSkins();
  // Applies the same upper limit as CarSkins::Update before comparing. Without it a setting of 9
  // with 3 skins would differ from the skin in use, 3, on every idle frame and reload the car
  // endlessly.
  return (body < bodies ? body : bodies) != skins_->GetBodySkin() ||
         (tire < tires ? tire : tires) != skins_->GetTireSkin();
}

void CarSkinReload::SyncFrame(const KENGINE::FrameRecord&) {
  if (!reloader_) Build();
  // Skins are touched only while idle, so a running reload keeps the numbers it began with.
  if (reloader_->GetState() == kCarReloadIdle) {
    // The car's record hook asks for a reload with cycled skins; skins set
    // in the event settings are taken as they are.
    if (car_ && car_->GetReloadState() == kReloadRequested) {
      reloader_->RequestReload();
    } else if (SkinsChanged()) {
      skins_->Update();
      // The numbers are set: the reload takes them without cycling.
      reloader_->SkipNextCycle();
      reloader_->RequestReload();
    }
  }
  // Runs after the checks, so a request made above is prepared in this same frame, the worker
  // starts in the next, and the result is taken up in a later one.
  reloader_->SyncFrame();
  // The car's own request is replaced by the reloader's state, so it is not taken as a fresh
  // request on the next idle frame.
  if (car_) car_->SetReloadState(reloader_->GetState());
}

void CarSkinReload::LoadFiles(const std::vector<std::string>& textures, const std::string& vehicleRecord) {
  // Worker thread: file reads only, nothing of the simulation.
  uint64_t bytes = 0;
  for (const std::string& file : textures) bytes += CarSkinReloadFileBytes(file);
  bytes += CarSkinReloadFileBytes(vehicleRecord);
  // A plain string is enough here: BuildVisual reads it only after the reloader has seen the
  // worker's loaded state.
  vehicleRecord_ = vehicleRecord;
  loadedBytes_.store(bytes);
}

void CarSkinReload::BuildVisual() {
  visual_.Load(database_ + KCORE::PropertyPath("Visual"), skins_->GetBodySkin(), skins_->GetTireSkin(),
               skins_->GetPlayer());
  if (!car_) return;
  // The model again from the car's own vehicle record (else the one the
  // worker read); a record that does not assemble leaves the old model.
  std::string record = car_->GetRecordName().c_str();
  if (record.empty()) record = vehicleRecord_;
  // Assembled separately and given to the car only on success, so a failure never leaves the car
  // with half a model.
  auto model = std::make_unique<CarModel>();
  std::string why;
  // An empty record name is caught first and Assemble is not called; the error text then says so
  // instead of quoting a reason.
  if (record.empty() || !model->Assemble(record.c_str(), CarModelOptions(), &why)) {
    modelError_ = record.empty() ? std::string("no vehicle record") : record + ": " + why;
    KCORE::DebugOut("CarSkinReload: the model was not rebuilt: %s\n", modelError_.c_str());
    return;
  }
  modelError_.clear();
  car_->SetModel(std::move(model));
  ++modelsRebuilt_;
}

void CarSkinReload::Reloaded() {
  // Counted before the event fires, so listeners already see the new total.
  ++reloads_;
  reloaded.Fire(2);
}

}  // namespace KGAME
