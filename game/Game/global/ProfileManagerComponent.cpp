#include "global/ProfileManagerComponent.h"


#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/career/Career.h"
#include "flow/MenuStandIns.h"
#include "kgame/city/UGCManagerGame.h"
#include "kgame/settings/ProfileDataUpdate.h"

namespace {

std::string ProfileLocalAccountName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0])
    return found->pw_name;
  return "Player";
}

}  // namespace

// ---- The game save

CareerGameSave::~CareerGameSave() {
  if (!career_) return;
  career_->SetProfileLoadCompletion(nullptr);
  if (career_->GetGameSave() == this) career_->SetGameSave(nullptr);
}

void CareerGameSave::Save(Completion completion) {
  KGAME::Career* career = career_ ? career_ : owner_.FindCareer();
  if (!career) {
    if (completion) completion(false);
    return;
  }
  career->RequestProfileSave(std::move(completion));
}

void CareerGameSave::Load(const char* /*folderName*/, Completion completion) {
  // The career reads its one save folder, "autosave.bin".
  loadAsked_ = true;
  loadCompletion_ = std::move(completion);
  Poll();
}

void CareerGameSave::Poll() {
  if (!loadAsked_ || career_) return;
  career_ = owner_.FindCareer();
  if (!career_) return;
  // Loaded once the career has its game: the save applied, no save yet, or
  // a damaged one refused (kept aside, the player told, a new career).
  career_->SetProfileLoadCompletion([this](bool applied) {
    loaded_ = true;
    if (loadCompletion_) {
      Completion completion = std::move(loadCompletion_);
      loadCompletion_ = nullptr;
      completion(applied);
    }
  });
  career_->SetGameSave(this);
  career_->SetSaveManager(saves_);
}

// ---- The component

KENGINE::AchievementManagerPC* ProfileManagerComponent::GetAchievementManager() const {
  KENGINE::Profile* profile = manager_ ? manager_->GetActiveProfile() : nullptr;
  return profile ? profile->GetAchievementManager() : nullptr;
}

KGAME::Career* ProfileManagerComponent::FindCareer() {
  ConnectCareer();
  return career_;
}

void ProfileManagerComponent::SaveGame(const GameTask::Continuation& done) {
  ++saves_;
  ConnectCareer();
  // Without a user folder (tools, tests that set none) there is no profile
  // manager and nothing is written into the working folder.
  if (!saveResult_ || !manager_) {
    if (done) done(saveResult_);
    return;
  }
  KENGINE::Profile* profile = manager_->GetActiveProfile();
  KENGINE::GameSaveBase* save = profile ? profile->GetGameSave() : nullptr;
  if (KENGINE::ProfileManager::IsSaveDisabled() || !save) {
    if (done) done(false);
    return;
  }
  save->Save([this, done](bool saved) {
    if (!saved)
      KCORE::DebugOut("Profile: the game could not be saved: %s\n",
                      GetSaveManager() ? GetSaveManager()->GetLastMessage().c_str() : "no save manager");
    if (done) done(saved);
  });
}

void ProfileManagerComponent::ApplyLoadedOptions() {
  auto* options = GetOwner() ? dynamic_cast<KGAME::ProfileDataUpdate*>(
                                   GetOwner()->GetComponent(KCORE::PropertyPath("Engine.ProfileDataUpdate")))
                             : nullptr;
  if (options) options->Request(nullptr);
}

bool ProfileManagerComponent::IsSaveIdle() const {
  // The worker's file work holds the quit; saves still queued are written
  // when the profile manager ends.
  return !manager_ || manager_->IsSaveIdle();
}

ProfileManagerComponent::~ProfileManagerComponent() {
  // The profile manager goes first: it writes the saves still queued while
  // the career and the cities it writes from are held; they forget the
  // save manager before they are let go.
  if (cities_) cities_->SetSaveManager(nullptr);
  if (career_) career_->SetSaveManager(nullptr);
  manager_.reset();
  if (cities_) {
    cities_->Release();
    cities_ = nullptr;
  }
  if (career_) {
    career_->Release();
    career_ = nullptr;
  }
}

void ProfileManagerComponent::ConnectCareer() {
  if (career_ || !manager_ || !GetOwner()) return;
  auto* career = dynamic_cast<KGAME::Career*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.Career")));
  if (!career) return;
  career->AddRef();
  career_ = career;
}

void ProfileManagerComponent::TellDamagedSaves() {
  if (!career_ || career_->GetRefusedSaveCount() <= toldDamaged_ || !GetOwner()) return;
  // Told once the overlay is there; the reason stays in the career's message.
  auto* overlay = dynamic_cast<MenuOverlay2*>(GetOwner()->GetComponent(KCORE::PropertyPath("MenuOverlay2")));
  if (!overlay) return;
  toldDamaged_ = career_->GetRefusedSaveCount();
  overlay->ShowPopup("$SAVEGAME_DAMAGED", "$MENU_OK", nullptr, [](int, int) {});
}

void ProfileManagerComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  const char* folder = KCORE::GetUserFolder();
  if (!manager_ && folder && *folder) {
    manager_ = std::make_unique<ProfileManagerGame_PC>(GetOwner(), FindCities());
    manager_->SetGameSaveMaker(
        [this]() -> std::unique_ptr<KENGINE::GameSaveBase> { return std::make_unique<CareerGameSave>(*this, GetSaveManager()); });
  }
  // One local user, always signed in where there is somewhere to save:
  // named from the account database (never from the environment, which
  // anyone starting the program sets). The sign-in selects the profile,
  // makes its game save and achievements and queues the autosave's read.
  if (manager_ && !manager_->GetActiveProfile()) {
    if (profileName_.IsEmpty()) profileName_ = KCORE::String(ProfileLocalAccountName().c_str());
    manager_->GetLocalProfile().SetName(profileName_.c_str());
    manager_->SignIn(0, [this] { signedIn_ = true; });
    signedIn_ = manager_->GetActiveProfile() != nullptr;
  }
  ConnectCities();
  ConnectCareer();
}

KGAME::UGCManagerGame* ProfileManagerComponent::FindCities() const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || !GetOwner()) return nullptr;
  const auto* at = pool->GetValuePtr<KCORE::PropertyPath>(GetFullPath() + KCORE::PropertyPath("UGCManager"));
  if (!at || at->IsEmpty()) return nullptr;
  return dynamic_cast<KGAME::UGCManagerGame*>(GetOwner()->GetComponent(*at));
}

void ProfileManagerComponent::ConnectCities() {
  if (cities_ || !GetSaveManager()) return;
  KGAME::UGCManagerGame* cities = FindCities();
  if (!cities) return;
  cities->AddRef();
  cities_ = cities;
  cities_->SetSaveManager(GetSaveManager());
}

void ProfileManagerComponent::EndFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::EndFrame(frame);
  ConnectCities();
  ConnectCareer();
  if (manager_) {
    if (auto* save = dynamic_cast<CareerGameSave*>(manager_->GetLocalProfile().GetGameSave())) save->Poll();
    manager_->Update(0.0f);
    // Refused requests' completions (a refusal never reaches the ring).
    if (GetSaveManager()) GetSaveManager()->Pump();
    // Told once the game save is in, from the frame after its load ended.
    KENGINE::Profile* profile = manager_->GetActiveProfile();
    KENGINE::GameSaveBase* save = profile ? profile->GetGameSave() : nullptr;
    if (!profileLoadedFired_ && save && save->IsLoaded()) {
      profileLoadedFired_ = true;
      ProfileLoaded.Fire(static_cast<void*>(profile));
    }
  }
  TellDamagedSaves();
  // The profile system's pass over its subsystem, with or without saves.
  KGAME::UGCManagerGame* cities = cities_ ? cities_ : FindCities();
  if (cities) static_cast<KENGINE::ProfileSubSystem*>(cities)->Process();
}
