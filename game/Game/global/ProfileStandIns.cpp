#include "global/ProfileStandIns.h"

#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/file/File.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/career/Career.h"
#include "kgame/city/UGCManagerGame.h"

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
  bool saved = saveResult_;
  // The career's profile file lives in the user folder; without one (tools,
  // tests that set none) nothing is written into the working folder.
  const char* folder = KCORE::GetUserFolder();
  KGAME::Career* career =
      GetOwner() ? dynamic_cast<KGAME::Career*>(GetOwner()->GetComponent(KCORE::PropertyPath("Game.Career"))) : nullptr;
  if (saved && career && folder && *folder && !career->GetProfileFile().empty()) {
    std::string error;
    if (!career->SaveProfile(&error)) {
      KCORE::DebugOut("Profile: the career could not be saved: %s\n", error.c_str());
      saved = false;
    }
  }
  if (done) done(saved);
}

ProfileManagerComponent::~ProfileManagerComponent() {
  // The subsystem is held, so its cities are alive while the last saves are
  // written; it forgets the manager before it is let go.
  saveManager_.reset();
  if (cities_) {
    cities_->SetSaveManager(nullptr);
    cities_->Release();
    cities_ = nullptr;
  }
}

void ProfileManagerComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  const char* folder = KCORE::GetUserFolder();
  if (!saveManager_ && folder && *folder) saveManager_ = std::make_unique<KENGINE::ProfileSaveManagerPC>();
  ConnectCities();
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
  if (saveManager_) saveManager_->Pump();
  // The profile system's pass over its subsystem, with or without saves.
  KGAME::UGCManagerGame* cities = cities_ ? cities_ : FindCities();
  if (cities) static_cast<KENGINE::ProfileSubSystem*>(cities)->Process();
}
