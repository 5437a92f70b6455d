#pragma once
// The player's career ("Game.Career"): money and experience, the catalogue
// of early-access cars and the manufacturers, the chapters ("wrappers")
// with their garages, the offered events and the crew tree. It builds its
// data once the career database ("DataPath") and the part catalogue are
// loaded, starts new careers, generates events from the calendar time (an
// injectable clock), writes itself into the save tree ("SavePath") and,
// given the profile's save manager, reads the game's save ("autosave.bin")
// once its data is ready and writes it on request.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/career/CareerEvent.h"
#include "kgame/career/CareerGarage.h"
#include "kgame/career/GameSave.h"
#include "kgame/career/ProfileSave.h"

namespace KENGINE {
class ProfileSaveManager;
}

namespace KGAME {

class CarUpgradeDatabase;
class CarUpgradeDatabaseComponent;
class ChallengeManager;
struct RaceResults;

struct CrewTreeNode {
  KCORE::String name;
  KCORE::WString title;
  int32_t experience = 0;
  KCORE::String unlockSlot;
  std::vector<CrewTreeNode> children;
  KCORE::Property<bool> unlocked;

  void Load(const KCORE::PropertyPath& table, const KCORE::PropertyPath& savePath);
};

class Career : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "Career";
  // Seconds of calendar time; the seed of the event generation.
  using Clock = std::function<int64_t()>;

  Career(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
         const KCORE::PropertyPath& name);
  ~Career() override;

  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Builds everything from the data when the database and the catalogue are
  // in; a second call rebuilds from empty. On the first build, with a
  // profile file set, the profile is read (or a new career started).
  void OnDataLoaded();
  // A new career: money and experience reset, every wrapper reset with its
  // starting car, events generated, save values written.
  void StartNewCareer();
  bool SpendMoney(int amount);
  void AddMoney(int amount);
  void WriteToSave();
  void GenerateEvents();
  const CareerCarInfo* FindCarByCareerPath(const KCORE::String& path) const;

  // The event the player races next (an index into GetEvents()); its results
  // pay out once. False for an index past the events.
  bool StartEvent(int index);
  int GetStartedEvent() const { return startedEvent_; }
  // What a finished race of the event pays: the money pool shared by place
  // (the winner's share n of n(n+1)/2 among n players, the last one's 1),
  // and 10 experience per car beaten plus 10 for finishing. An unfinished
  // race pays nothing.
  static int RaceMoney(const RaceEvent& event, const RaceResults& results);
  static int RaceExperience(const RaceResults& results);

  // Handlers: a race's results (sets the results flag and pays the started
  // event), a wrapper changed,
  // the profile changed (reads the profile file again).
  void OnRaceResults(const RaceResults& results);
  void OnResultsReady(const RaceResults& results) { OnRaceResults(results); }
  void OnWrapperChanged();
  void OnProfileChanged();
  // The profile manager's game save is in: nothing to do, the career reads
  // its part of the save itself.
  void OnProfileLoadedEvent(void* /*profile*/) {}

  // The results flag: set by each race, cleared by whoever pays the
  // challenge rewards that race earned (the garage).
  bool HasRaceResults() const { return resultsFlag_; }
  void ClearRaceResults() { resultsFlag_ = false; }

  // The profile's save manager (not owned; null takes it back). With one,
  // the career asks for the game's save once its data is ready (at once
  // when it is ready already and no career is under way yet).
  void SetSaveManager(KENGINE::ProfileSaveManager* saves);
  KENGINE::ProfileSaveManager* GetSaveManager() const { return saves_; }
  // The profile's game save, through which the career's saves and loads go
  // (not owned; null takes it back). Without one the career makes its own
  // when it first saves or loads. A read still running through the save
  // taken back ends with it, unanswered: the career no longer waits for it,
  // and the next save manager handed over reads the save again.
  void SetGameSave(GameSave* save);
  GameSave* GetGameSave() const { return gameSave_; }
  // Writes the career into the save values and asks the save manager to
  // write the game's save (each file replaced whole, so the last good save
  // stays until the new one is complete). The completion runs where the
  // manager is pumped; false at once without a manager or while the save
  // is being read.
  void RequestProfileSave(std::function<void(bool)> completion);
  // The folder keeping a copy of the last game's save that loaded whole.
  static constexpr const char* kLastGoodFolder = "autosave.last";
  // Asks for the game's save. None: a new career. A damaged or hostile one
  // is refused whole, its folder kept aside as "autosave.bin.damaged", and
  // the last save that loaded whole (kLastGoodFolder) is read instead, or,
  // without one, a new career begins; GetProfileMessage has the reason
  // (never a fatal error). The completion, if any, gets true when a save
  // was applied.
  void RequestProfileLoad(std::function<void(bool)> completion = nullptr);
  // The completion of the read that SetSaveManager asks for (at once or once
  // the data is ready); called with true at once when a career is under way
  // already and no read is made.
  void SetProfileLoadCompletion(std::function<void(bool)> completion);
  bool IsProfileLoadPending() const { return loadPending_; }
  const std::string& GetProfileMessage() const { return profileMessage_; }
  // How many saves were refused so far (the profile manager tells the
  // player of each).
  int GetRefusedSaveCount() const { return refusedSaves_; }
  // Applies a validated profile text; false with the reason, changing
  // nothing, when it is refused.
  bool ApplyProfileText(const std::string& text, std::string* error);

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // Tests: a catalogue of their own (the component at "Game.UpgradeDatabase"
  // otherwise).
  void SetUpgradeDatabase(const CarUpgradeDatabase* database) { database_ = database; }
  const CarUpgradeDatabase* GetUpgradeDatabase() const { return database_; }
  // The challenges a new career resets: the component at
  // "Game.ChallengeManager" unless set.
  void SetChallengeManager(ChallengeManager* challenges) { challenges_ = challenges; }
  ChallengeManager* FindChallengeManager() const;

  // Why the data cannot serve a career (no "Episode01"), or empty.
  const std::string& GetDataProblem() const { return dataProblem_; }
  int GetBuildCount() const { return builds_; }

  int GetMoney() const { return money_.IsBound() ? money_.Get() : 0; }
  int GetExperience() const { return experience_.IsBound() ? experience_.Get() : 0; }
  KCORE::Property<int>& MoneyProperty() { return money_; }
  KCORE::Property<int>& ExperienceProperty() { return experience_; }
  const KCORE::PropertyPath& GetSavePath() const { return savePath_; }
  const KCORE::PropertyPath& GetDataPath() const { return dataPath_; }
  CareerWrapper* GetCurrentWrapper() const { return current_; }
  CareerWrapper* FindWrapper(const KCORE::String& name) const;
  const std::map<std::string, std::unique_ptr<CareerWrapper>>& GetWrappers() const { return wrappers_; }
  const KCORE::Array<CareerCarInfo>& GetEarlyAccessCars() const { return cars_; }
  const std::vector<KCORE::String>& GetManufacturers() const { return manufacturers_; }
  std::vector<CareerEvent>& GetEvents() { return events_; }
  const std::vector<CrewTreeNode>& GetCrewTree() const { return crewTree_; }

  KENGINE::Event careerChanged;
  KENGINE::Event careerStarted;

 private:
  bool IsDataReady() const;
  void FindCatalogue();
  ProfileCatalogue MakeProfileCatalogue() const;
  // Fresh: the current chapter gets every early-access car and the
  // starting parts (the state before any career).
  void Build(bool fresh);
  void LoadFromSave();
  void GiveStartingParts();
  KCORE::PropertyPath EventSavePath(int index) const;

  KCORE::PropertyPath dataPath_;
  KCORE::PropertyPath savePath_;
  KCORE::ResourceHandle data_;
  KCORE::PropertyTableConnection dataConnection_;
  const CarUpgradeDatabase* database_ = nullptr;
  CarUpgradeDatabaseComponent* databaseComponent_ = nullptr;
  ChallengeManager* challenges_ = nullptr;
  int catalogueBuild_ = -1;
  KCORE::Property<int> money_;
  KCORE::Property<int> experience_;
  KCORE::Property<KCORE::WString> driverName_;
  KCORE::Array<CareerCarInfo> cars_;
  std::vector<CareerEvent> events_;
  // Ordered by name: every walk over the wrappers repeats.
  std::map<std::string, std::unique_ptr<CareerWrapper>> wrappers_;
  CareerWrapper* current_ = nullptr;
  std::vector<KCORE::String> manufacturers_;
  std::vector<CrewTreeNode> crewTree_;
  bool resultsFlag_ = false;
  int startedEvent_ = -1;
  bool changed_ = false;
  bool profileRead_ = false;
  bool careerUnderWay_ = false;
  int builds_ = 0;
  Clock clock_;
  KCORE::RandomMT random_;
  static bool ProfileFolderExists(const char* name);
  void ReadProfileFolder(const char* name, std::function<void(bool)> completion);
  void OnProfileLoaded(bool read, bool lastGood, const std::function<void(bool)>& completion);
  void RefuseProfile(const std::string& why, bool lastGood, bool fallBack);

  // The game save in use, handed over or ownGameSave_; made when wanted.
  GameSave& UseGameSave();

  KENGINE::ProfileSaveManager* saves_ = nullptr;
  GameSave* gameSave_ = nullptr;
  std::unique_ptr<GameSave> ownGameSave_;
  // The last save that loaded whole, written to kLastGoodFolder before the
  // next game's save (pending until then).
  KeptSaveFile keptSave_;
  bool keptPending_ = false;
  bool loadPending_ = false;
  std::function<void(bool)> loadCompletion_;
  int refusedSaves_ = 0;
  std::string profileMessage_;
  std::string dataProblem_;
};

}  // namespace KGAME
