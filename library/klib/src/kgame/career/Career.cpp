#include "kgame/career/Career.h"

#include "kengine/components/StatisticValueSynchronizer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"
#include "kgame/career/Challenges.h"
#include "kgame/career/CareerData.h"
#include "kgame/career/ProfileSave.h"
#include "kgame/race/results/RaceResults.h"

namespace KGAME {

namespace {

// A dotted-path setting of the component, given as a path or as text.
KCORE::PropertyPath CareerPathSetting(const KCORE::PropertyPath& path, const char* fallback) {
  KCORE::Property<KCORE::PropertyPath> asPath;
  if (asPath.BindExisting(path)) return asPath.Get();
  KCORE::Property<KCORE::String> asText;
  if (asText.BindExisting(path)) return KCORE::PropertyPath(asText.Get());
  return KCORE::PropertyPath(fallback);
}

int64_t CareerCalendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// u in [0, 1) scaled by the float just below 1, times n, truncated.
std::size_t CareerRandomIndex(KCORE::RandomMT& random, std::size_t n) {
  const float u = static_cast<float>(random.Next()) * 2.3283064e-10f;
  const std::size_t i = static_cast<std::size_t>(u * 0.99999988f * static_cast<float>(n));
  return i < n ? i : n - 1;
}

}  // namespace

void CrewTreeNode::Load(const KCORE::PropertyPath& table, const KCORE::PropertyPath& savePath) {
  name = table.GetLastPartName();
  title = CareerData::ReadWide(table, "Title");
  unlockSlot = CareerData::ReadString(table, "UnlockSlot");
  experience = CareerData::ReadInt(table, "Experience", 0);
  unlocked.Bind(savePath, "Unlocked", false, 0);
  children.clear();
  for (const KCORE::PropertyPath& child : CareerData::ChildTables(table)) {
    children.emplace_back();
    children.back().Load(child, savePath + child.GetLast());
  }
}

Career::Career(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name), clock_(&CareerCalendarSeconds) {
  driverName_.Bind(KCORE::PropertyPath("Data.Career.DriverName"), KCORE::WString(), 0);
}

Career::~Career() { dataConnection_.Disconnect(); }

void Career::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  dataPath_ = CareerPathSetting(GetFullPath() + KCORE::PropertyPath("DataPath"), "Data.Career");
  savePath_ = CareerPathSetting(GetFullPath() + KCORE::PropertyPath("SavePath"), "Save.Career");
  FindCatalogue();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (KCORE::ResourceHandlerDatabase* handler = pool ? pool->GetResourceHandler() : nullptr) {
    data_ = handler->GetDatabase(dataPath_);
    dataConnection_.Connect<Career, &Career::OnDataLoaded>(data_, this);
  }
  OnDataLoaded();
}

void Career::FindCatalogue() {
  if (database_ || !GetOwner()) return;
  databaseComponent_ =
      dynamic_cast<CarUpgradeDatabaseComponent*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.UpgradeDatabase")));
  if (databaseComponent_) database_ = &databaseComponent_->GetDatabase();
}

bool Career::IsDataReady() const {
  if (!data_.IsLoaded() && !CareerData::HasTable(dataPath_)) return false;
  // The cars' parts, and the check of a saved profile, need the catalogue:
  // wait for its first build.
  if (!database_) return false;
  return !databaseComponent_ || databaseComponent_->GetRebuildCount() > 0;
}

void Career::Update(const KENGINE::FrameRecord&) {
  // The catalogue may come after the career at start; once it is built (and
  // again after each rebuild) the career's cars take their parts from it.
  FindCatalogue();
  const int catalogue = databaseComponent_ ? databaseComponent_->GetRebuildCount() : -1;
  if ((builds_ == 0 || catalogue != catalogueBuild_) && IsDataReady()) OnDataLoaded();
  if (changed_) {
    changed_ = false;
    careerChanged.Fire();
  }
}

void Career::OnDataLoaded() {
  if (!IsDataReady()) return;
  // A career under way (new or loaded) lives in the save values: keep what
  // is in memory there, rebuild, and read it back, so a reload of the data
  // or of the catalogue loses nothing of it.
  const bool underWay = careerUnderWay_;
  if (underWay) WriteToSave();
  Build(!underWay);
  if (underWay) {
    LoadFromSave();
  } else if (!profileRead_ && saves_) {
    profileRead_ = true;
    RequestProfileLoad(std::move(loadCompletion_));
    loadCompletion_ = nullptr;
  }
}

void Career::Build(bool fresh) {
  ++builds_;
  catalogueBuild_ = databaseComponent_ ? databaseComponent_->GetRebuildCount() : -1;
  // A reload rebuilds from empty: nothing of the earlier data stays twice.
  current_ = nullptr;
  wrappers_.clear();
  events_.clear();
  cars_.Clear();
  manufacturers_.clear();
  crewTree_.clear();
  dataProblem_.clear();

  money_.Bind(savePath_, "Money", CareerData::ReadInt(KCORE::PropertyPath("Data.Career"), "StartingMoney", 0), 0);
  experience_.Bind(savePath_, "Experience", 0, 0);

  for (const KCORE::PropertyPath& group : CareerData::ChildTables(dataPath_ + KCORE::PropertyPath("EarlyAccess.Cars"))) {
    for (const KCORE::PropertyPath& table : CareerData::ChildTables(group)) {
      CareerCarInfo car;
      car.Load(table, database_);
      cars_.PushBack(car);
    }
    manufacturers_.push_back(CareerData::ReadString(group, "Manufacturer"));
  }
  std::sort(manufacturers_.begin(), manufacturers_.end());
  manufacturers_.erase(std::unique(manufacturers_.begin(), manufacturers_.end()), manufacturers_.end());

  for (const KCORE::PropertyPath& table : CareerData::ChildTables(dataPath_ + KCORE::PropertyPath("Wrappers"))) {
    auto wrapper = std::make_unique<CareerWrapper>(savePath_);
    wrapper->Load(table, &cars_);
    wrapper->changed.Subscribe(KENGINE::Event::Listener<Career, &Career::OnWrapperChanged>(this));
    const std::string key = wrapper->GetName().c_str();
    wrappers_.emplace(key, std::move(wrapper));
  }
  current_ = FindWrapper(KCORE::String(CareerWrapper::kFirstWrapper));
  if (!current_) {
    dataProblem_ = "the career data '" + std::string(dataPath_.ToString().c_str()) + ".Wrappers' has no wrapper named '" +
                   CareerWrapper::kFirstWrapper + "': there is no current chapter for garage, store or events";
    KCORE::DebugOut("Career: %s\n", dataProblem_.c_str());
  }

  int index = 0;
  for (const KCORE::PropertyPath& table : CareerData::ChildTables(dataPath_ + KCORE::PropertyPath("EarlyAccess.Events"))) {
    CareerEvent event(EventSavePath(index++));
    event.Load(table);
    events_.push_back(event);
  }

  if (current_ && fresh) {
    current_->Reset();
    for (const CareerCarInfo& car : cars_) {
      if (!current_->AddCar(car)) break;
    }
    GiveStartingParts();
  }

  for (const KCORE::PropertyPath& table : CareerData::ChildTables(dataPath_ + KCORE::PropertyPath("CrewTree"))) {
    crewTree_.emplace_back();
    crewTree_.back().Load(table, savePath_ + table.GetLast());
  }
  changed_ = true;
}

void Career::GiveStartingParts() {
  if (!current_) return;
  current_->inventory.Clear();
  if (!database_) return;
  for (const KCORE::String& name :
       CareerData::ReadStrings(dataPath_ + KCORE::PropertyPath("EarlyAccess.UpgradeParts"), "Parts")) {
    if (const CarUpgradePart* part = database_->FindPart(name)) current_->inventory.Add(*part);
  }
}

CareerWrapper* Career::FindWrapper(const KCORE::String& name) const {
  auto found = wrappers_.find(std::string(name.c_str()));
  return found == wrappers_.end() ? nullptr : found->second.get();
}

KCORE::PropertyPath Career::EventSavePath(int index) const {
  char name[32];
  std::snprintf(name, sizeof name, "Event%d", index);
  return savePath_ + KCORE::PropertyPath(name);
}

ChallengeManager* Career::FindChallengeManager() const {
  if (challenges_ || !GetOwner()) return challenges_;
  return dynamic_cast<ChallengeManager*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.ChallengeManager")));
}

void Career::StartNewCareer() {
  // A new career starts every challenge from nothing.
  if (ChallengeManager* challenges = FindChallengeManager()) challenges->ResetAllChallenges();
  if (experience_.IsBound()) experience_.Set(0);
  if (money_.IsBound()) money_.Set(CareerData::ReadInt(KCORE::PropertyPath("Data.Career"), "StartingMoney", 0));
  for (auto& entry : wrappers_) {
    entry.second->Reset();
    entry.second->LoadGarage(database_);
  }
  // The garage rebuilt from the emptied save holds no parts: the new
  // career's starting parts go into the current chapter again.
  GiveStartingParts();
  for (CareerEvent& event : events_) event.ClearSave();
  startedEvent_ = -1;
  GenerateEvents();
  WriteToSave();
  careerUnderWay_ = true;
  changed_ = true;
  careerStarted.Fire();
}

bool Career::SpendMoney(int amount) {
  if (!money_.IsBound() || money_.Get() < amount) return false;
  money_.Set(money_.Get() - amount);
  return true;
}

void Career::AddMoney(int amount) {
  if (money_.IsBound()) money_.Set(money_.Get() + amount);
}

void Career::WriteToSave() {
  for (auto& entry : wrappers_) entry.second->StoreParts();
  for (CareerEvent& event : events_) event.StoreToSave();
}

void Career::GenerateEvents() {
  if (!IsDataReady()) return;
  // A generator of the career's own: seeding the thread's generator with
  // the calendar time would make the races that draw from it differ from
  // run to run.
  KCORE::RandomMT& random = random_;
  random.Seed(static_cast<uint32_t>(clock_ ? clock_() : 0));
  const KCORE::PropertyPath generator = dataPath_ + KCORE::PropertyPath("EventGenerator");
  events_.clear();
  const int derbies = CareerData::ReadInt(generator + KCORE::PropertyPath("Derby"), "NumEvents", 0);
  const int races = CareerData::ReadInt(generator + KCORE::PropertyPath("Race"), "NumEvents", 0);
  for (int i = 0; i < derbies && i < 64; ++i) {
    CareerEvent event(EventSavePath(i));
    event.ClearSave();  // nothing of an earlier career's event stays
    event.Generate(generator + KCORE::PropertyPath("Derby"), CareerEvent::GameModesDerby, -1, random);
    events_.push_back(event);
  }
  for (int j = 0; j < races && j < 64; ++j) {
    CareerEvent event(EventSavePath(static_cast<int>(events_.size())));
    event.ClearSave();
    event.Generate(generator + KCORE::PropertyPath("Race"), RaceEvent::GameModesRacing, -1, random);
    events_.push_back(event);
  }
  if (events_.empty() || manufacturers_.empty()) return;
  const float u = static_cast<float>(random.Next()) * 2.3283064e-10f;
  if (!(u < CareerData::ReadFloat(generator, "SponsoredProbability", 0.0f))) return;
  CareerEvent& sponsored = events_[CareerRandomIndex(random, events_.size())];
  const KCORE::String& maker = manufacturers_[CareerRandomIndex(random, manufacturers_.size())];
  if (sponsored.savedChassisSponsor.IsBound()) sponsored.savedChassisSponsor.Set(maker);
  const int lo = CareerData::ReadInt(generator, "MinSponsorBonus", 0);
  const int hi = CareerData::ReadInt(generator, "MaxSponsorBonus", 0);
  const int bonus = hi < lo ? lo : static_cast<int>(CareerRandomIndex(random, static_cast<std::size_t>(hi + 1 - lo))) + lo;
  sponsored.moneyPool += (bonus / 10) * 10;
}

const CareerCarInfo* Career::FindCarByCareerPath(const KCORE::String& path) const {
  for (const CareerCarInfo& car : cars_) {
    if (car.careerPath == path) return &car;
  }
  return nullptr;
}

bool Career::StartEvent(int index) {
  if (index < 0 || index >= static_cast<int>(events_.size())) return false;
  startedEvent_ = index;
  return true;
}

int Career::RaceMoney(const RaceEvent& event, const RaceResults& results) {
  const int64_t n = results.players;
  const int64_t place = results.position;
  if (results.notCompleted || n <= 0 || place <= 0 || place > n || event.moneyPool <= 0) return 0;
  return static_cast<int>(static_cast<int64_t>(event.moneyPool) * (n + 1 - place) * 2 / (n * (n + 1)));
}

int Career::RaceExperience(const RaceResults& results) {
  if (results.notCompleted || results.position <= 0 || results.position > results.players) return 0;
  return 10 * (results.players - results.position + 1);
}

void Career::OnRaceResults(const RaceResults& results) {
  resultsFlag_ = true;
  // Each human's results arrive; the started event pays once.
  if (startedEvent_ < 0 || startedEvent_ >= static_cast<int>(events_.size())) return;
  const CareerEvent& event = events_[static_cast<std::size_t>(startedEvent_)];
  startedEvent_ = -1;
  AddMoney(RaceMoney(event, results));
  if (experience_.IsBound()) experience_.Set(experience_.Get() + RaceExperience(results));
  changed_ = true;
}

void Career::OnWrapperChanged() { changed_ = true; }

void Career::OnProfileChanged() {
  if (IsDataReady() && saves_) RequestProfileLoad();
}

void Career::LoadFromSave() {
  for (auto& entry : wrappers_) entry.second->LoadGarage(database_);
  const KCORE::PropertyPath generator = dataPath_ + KCORE::PropertyPath("EventGenerator");
  events_.clear();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (int i = 0; pool && i < ProfileSave::kMostEvents && pool->FindTable(EventSavePath(i)); ++i) {
    CareerEvent event(EventSavePath(i));
    // A slot cleared by a new career holds no event.
    if (event.savedGameMode.Get() < 0) continue;
    event.LoadFromSave(generator + KCORE::PropertyPath(event.savedGameMode.Get() == RaceEvent::GameModesRacing
                                                           ? "Race"
                                                           : "Derby"));
    events_.push_back(event);
  }
  changed_ = true;
}

ProfileCatalogue Career::MakeProfileCatalogue() const {
  ProfileCatalogue catalogue;
  catalogue.careerSave = savePath_.ToString().c_str();
  for (const auto& entry : wrappers_) catalogue.wrappers.insert(entry.first);
  for (const CareerCarInfo& car : cars_) catalogue.cars.insert(car.careerPath.c_str());
  if (database_) {
    for (const CarUpgradePart& part : database_->GetParts()) catalogue.parts.insert(part.Name.c_str());
  }
  for (const KCORE::String& maker : manufacturers_) catalogue.manufacturers.insert(maker.c_str());
  std::vector<std::pair<const CrewTreeNode*, std::string>> stack;
  for (const CrewTreeNode& node : crewTree_) stack.emplace_back(&node, node.name.c_str());
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    catalogue.crewNodes.insert(path);
    for (const CrewTreeNode& child : node->children) stack.emplace_back(&child, path + "." + child.name.c_str());
  }
  return catalogue;
}

bool Career::ApplyProfileText(const std::string& text, std::string* error) {
  std::vector<ProfileRecord> records;
  if (!ProfileSave::Parse(text, &records, error)) return false;
  if (!ProfileSave::Validate(records, MakeProfileCatalogue(), error)) return false;
  ProfileSave::Apply(records);
  LoadFromSave();
  careerUnderWay_ = true;
  return true;
}

void Career::SetSaveManager(KENGINE::ProfileSaveManager* saves) {
  saves_ = saves;
  // Handed over after the data was built: the save is read now, unless a
  // career is already under way (begun or loaded), which it must not undo.
  if (saves_ && careerUnderWay_ && !profileRead_) {
    profileRead_ = true;
    if (loadCompletion_) {
      std::function<void(bool)> completion = std::move(loadCompletion_);
      loadCompletion_ = nullptr;
      completion(true);
    }
  }
  if (saves_ && !profileRead_ && builds_ > 0 && IsDataReady()) {
    profileRead_ = true;
    RequestProfileLoad(std::move(loadCompletion_));
    loadCompletion_ = nullptr;
  }
}

void Career::SetProfileLoadCompletion(std::function<void(bool)> completion) {
  loadCompletion_ = std::move(completion);
}

void Career::RequestProfileSave(std::function<void(bool)> completion) {
  // While the save is being read, what is in memory is not the career yet:
  // writing it would replace the save being read.
  if (!saves_ || loadPending_) {
    if (completion) completion(false);
    return;
  }
  if (keptPending_) {
    keptPending_ = false;
    KENGINE::ProfileSaveDescription description = GameSave::MakeDescription();
    description.folder.folderName = kLastGoodFolder;
    saves_->Save(description, {&keptSave_}, nullptr);
  }
  WriteToSave();
  GameSave& save = UseGameSave();
  save.SetSaveManager(saves_);
  save.WriteSave(std::move(completion));
}

void Career::SetGameSave(GameSave* save) {
  if (save == gameSave_) return;
  if (loadPending_) {
    loadPending_ = false;
    profileRead_ = false;
  }
  gameSave_ = save;
}

GameSave& Career::UseGameSave() {
  if (gameSave_) return *gameSave_;
  if (!ownGameSave_) ownGameSave_ = std::make_unique<GameSave>();
  return *ownGameSave_;
}

void Career::RequestProfileLoad(std::function<void(bool)> completion) {
  profileMessage_.clear();
  if (!saves_) {
    if (completion) completion(false);
    return;
  }
  if (!ProfileFolderExists(KENGINE::ProfileSaveNames::kGameSaveFolder)) {
    // No save yet, or one put aside earlier: the last save that loaded
    // whole, when there is one.
    if (ProfileFolderExists(kLastGoodFolder)) {
      ReadProfileFolder(kLastGoodFolder, std::move(completion));
      return;
    }
    StartNewCareer();
    if (completion) completion(false);
    return;
  }
  ReadProfileFolder(KENGINE::ProfileSaveNames::kGameSaveFolder, std::move(completion));
}

bool Career::ProfileFolderExists(const char* name) {
  const char* user = KCORE::GetUserFolder();
  const std::string folder = std::string(user ? user : "") + "/" + name;
  std::error_code ignored;
  return std::filesystem::exists(folder, ignored);
}

void Career::ReadProfileFolder(const char* name, std::function<void(bool)> completion) {
  GameSave& save = UseGameSave();
  save.ClearLoaded();
  save.SetSaveManager(saves_);
  loadPending_ = true;
  const bool lastGood = std::string(name) == kLastGoodFolder;
  const GameSave* reading = &save;
  save.ReadSave(name, [this, reading, lastGood, completion = std::move(completion)](bool read) {
    // Taken back meanwhile (SetGameSave): what it read is not the career's.
    if (reading != (gameSave_ ? gameSave_ : ownGameSave_.get())) return;
    OnProfileLoaded(read, lastGood, completion);
  });
}

void Career::OnProfileLoaded(bool read, bool lastGood, const std::function<void(bool)>& completion) {
  loadPending_ = false;
  std::vector<ProfileRecord> records;
  std::string error;
  std::string bytes;
  bool applied = false;
  if (UseGameSave().TakeLoaded(&records, &error, &bytes) && read) {
    std::vector<KCORE::PropertyPath> paths;
    applied = ProfileSave::Validate(records, MakeProfileCatalogue(), &error, &paths);
    if (applied) {
      ProfileSave::Apply(records, &paths);
      if (KENGINE::StatisticValueSynchronizer* statistics = KENGINE::StatisticValueSynchronizer::Get())
        statistics->CopyPropertiesToValues();
      LoadFromSave();
      careerUnderWay_ = true;
    }
  } else if (!read && error.empty()) {
    error = "the save could not be read";
  }
  // These bytes loaded whole: they are the save to fall back on should the
  // game's save be found damaged later. They are written just before the
  // next game's save replaces them (no job at start-up), and only when they
  // differ from the copy written last.
  if (applied && !lastGood && keptSave_.SetBytes(std::move(bytes))) keptPending_ = true;
  if (applied && lastGood && profileMessage_.empty()) {
    // No game's save (put aside at an earlier start): the player hears
    // which save this is.
    profileMessage_ = "The last saved game that loaded whole is used.";
    KCORE::DebugOut("Career: %s\n", profileMessage_.c_str());
  }
  if (!applied) {
    // The game's save refused: the last good one next, when there is one.
    const bool fallBack = !lastGood && ProfileFolderExists(kLastGoodFolder);
    RefuseProfile(error, lastGood, fallBack);
    if (fallBack) {
      ReadProfileFolder(kLastGoodFolder, completion);
      return;
    }
  }
  if (completion) completion(applied);
}

void Career::RefuseProfile(const std::string& why, bool lastGood, bool fallBack) {
  // Nothing of it was applied. The folder is kept for whoever wants to look
  // at it, and the player gets a new career (or the last good save) with
  // the reason.
  ++refusedSaves_;
  const char* folder = lastGood ? kLastGoodFolder : KENGINE::ProfileSaveNames::kGameSaveFolder;
  const std::string aside = ProfileSave::PutAside(folder);
  // The copy on disk is gone: the next save that loads is written again.
  if (lastGood) {
    keptSave_.SetBytes(std::string());
    keptPending_ = false;
  }
  const std::string message =
      std::string(lastGood ? "The last good saved game cannot be used either (" : "The saved game cannot be used (") +
      why + "); " + (aside.empty() ? std::string("it could not be put aside") : "it is kept as " + aside) +
      (fallBack ? ". The last saved game that loaded whole is read instead." : ". A new career begins.");
  profileMessage_ += profileMessage_.empty() ? "" : " ";
  profileMessage_ += message;
  KCORE::DebugOut("Career: %s\n", message.c_str());
  StartNewCareer();
}

}  // namespace KGAME
