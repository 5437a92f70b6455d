#include "global/ProfileStandIns.h"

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

void PrivilegeManager::Submit(Request request) {
  ++requests_;
  request_ = std::move(request);
  pending_ = true;
  if (runAtOnce_) Run();
}

void PrivilegeManager::Run() {
  if (!pending_) return;
  if (!request_.task || request_.task->steps.empty() || !signedIn_) {
    Finish(request_.completedName.c_str());
    return;
  }
  RunStep(0);
}

void PrivilegeManager::RunStep(std::size_t index) {
  GameTask* task = request_.task;
  if (index >= task->steps.size()) {
    Finish(request_.completedName.c_str());
    return;
  }
  task->cursor = index;
  task->steps[index]([this, index](bool succeeded) {
    if (!pending_) return;
    if (!succeeded) {
      const KCORE::String& chosen = request_.errorName.IsEmpty() ? request_.completedName : request_.errorName;
      Finish(chosen.c_str());
      return;
    }
    RunStep(index + 1);
  });
}

void PrivilegeManager::Finish(const char* name) {
  pending_ = false;
  // The callback may submit the next request: keep what it needs.
  const KCORE::String chosen(name);
  const std::function<void(const char*)> fire = request_.fire;
  if (fire) fire(chosen.c_str());
}

void PrivilegeManager::Cancel() {
  if (!pending_) return;
  pending_ = false;
  const std::function<void()> cancel = request_.cancel;
  if (cancel) cancel();
}

void ProfileManagerComponent::SaveGame(const GameTask::Continuation& done) {
  ++saves_;
  ConnectCareer();
  // Without a user folder (tools, tests that set none) there is no save
  // manager and nothing is written into the working folder.
  if (!saveResult_ || !saveManager_ || !career_) {
    if (done) done(saveResult_);
    return;
  }
  career_->RequestProfileSave([this, done](bool saved) {
    if (!saved) KCORE::DebugOut("Profile: the game could not be saved: %s\n", saveManager_->GetLastMessage().c_str());
    if (done) done(saved);
  });
}

bool ProfileManagerComponent::IsSaveIdle() const {
  // Only the worker's file work holds the quit: a completion not yet pumped
  // has nothing left to write.
  return !saveManager_ || saveManager_->WaitIdle(0);
}

ProfileManagerComponent::~ProfileManagerComponent() {
  // The subsystem and the career are held, so their save objects are alive
  // while the last saves are written; they forget the manager before they
  // are let go.
  saveManager_.reset();
  if (achievements_) achievements_->Reset();
  if (cities_) {
    cities_->SetSaveManager(nullptr);
    cities_->Release();
    cities_ = nullptr;
  }
  if (career_) {
    career_->SetSaveManager(nullptr);
    career_->Release();
    career_ = nullptr;
  }
}

void ProfileManagerComponent::ConnectCareer() {
  if (career_ || !saveManager_ || !GetOwner()) return;
  auto* career = dynamic_cast<KGAME::Career*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.Career")));
  if (!career) return;
  career->AddRef();
  career_ = career;
  career_->SetSaveManager(saveManager_.get());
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
  if (!saveManager_ && folder && *folder) saveManager_ = std::make_unique<KENGINE::ProfileSaveManagerPC>();
  // One local user, always signed in where there is somewhere to save:
  // named from the account database (never from the environment, which
  // anyone starting the program sets).
  if (saveManager_ && !signedIn_) {
    signedIn_ = true;
    if (profileName_.IsEmpty()) profileName_ = KCORE::String(ProfileLocalAccountName().c_str());
    // The profile's achievements, bound to what the game placed so far.
    achievements_ = std::make_unique<KENGINE::AchievementManagerPC>(GetOwner());
    achievements_->BindComponents();
    achievements_->Init();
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
  if (cities_ || !saveManager_) return;
  KGAME::UGCManagerGame* cities = FindCities();
  if (!cities) return;
  cities->AddRef();
  cities_ = cities;
  cities_->SetSaveManager(saveManager_.get());
}

void ProfileManagerComponent::EndFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::EndFrame(frame);
  ConnectCities();
  ConnectCareer();
  if (saveManager_) saveManager_->Pump();
  TellDamagedSaves();
  // The profile system's pass over its subsystem, with or without saves.
  KGAME::UGCManagerGame* cities = cities_ ? cities_ : FindCities();
  if (cities) static_cast<KENGINE::ProfileSubSystem*>(cities)->Process();
}
