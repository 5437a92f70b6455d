/*
 * Loads and unloads sound banks for holders that share them by name, with one resource per bank
 * name. Each resource is a state machine: a request that arrives while the engine is still working
 * is kept as a pending state and carried out when that work completes. The engine's callbacks only
 * queue a completion under a lock; ApplyCompletions, run from Update and from the handler's
 * destructor, then moves the states on. Update also starts idle banks, tells listeners about
 * loaded ones and deletes unloaded ones that have no references left.
 */
#include "kaudio/resource/AudioEventResource.h"

#include <algorithm>

#include "kcore/debug/Debug.h"
#include "kcore/resource/ResourceManager.h"
#include "platform/system/Time.h"

namespace KAUDIO {

namespace SND = PLATFORM::SOUND;

AudioEventResource::AudioEventResource(AudioEventResourceHandler& handler, const char* bankName, int32_t bankPool)
    : KCORE::ResourceBase(bankName), owner_(handler), bankName_(bankName), bankPool_(bankPool) {
  SetHandler(&handler);
}

AudioEventResource::~AudioEventResource() {
  // A resource deleted in the middle of a load still holds its disk claim, so the claim is given
  // back here.
  if (holdsDisk_) {
    if (KCORE::ResourceManager* manager = KCORE::ResourceManager::Get()) manager->EndIo();
  }
}

// Reverses only a finished unload. An unload still under way is reversed by Load, which has a
// pending state for it.
void AudioEventResource::Revive() {
  if (state_ == BankState::Unloaded) state_ = BankState::Idle;
}

void AudioEventResource::Load() {
  switch (state_) {
    case BankState::Idle:
    case BankState::Unloaded: {
      // Bank loads wait while another kind of resource holds the disk.
      KCORE::ResourceManager* manager = KCORE::ResourceManager::Get();
      if (manager != nullptr) {
        // A refused claim leaves the state untouched, so a bank in Idle is tried again on the next
        // Update.
        if (!manager->TryBeginIo(kBankIoChannel)) return;
        holdsDisk_ = true;
      }
      state_ = BankState::Loading;
      (void)bankPool_;
      owner_.GetEngine().LoadBank(bankName_.c_str(), &AudioEventResourceHandler::OnBankLoaded, this, &bankId_);
      break;
    }
    // The engine is already loading this bank, so cancelling the pending unload is enough and no
    // second LoadBank is issued.
    case BankState::LoadingUnloadPending:
      state_ = BankState::Loading;
      break;
    // An unload already handed to the engine has to run its course; OnUnloadDone sees the pending
    // state and loads the bank again.
    case BankState::Unloading:
      state_ = BankState::UnloadingLoadPending;
      break;
    default:
      break;
  }
}

void AudioEventResource::Unload(BankUnloadCallback callback, void* object) {
  unloadCallback_ = callback;
  unloadObject_ = object;
  switch (state_) {
    // Nothing was asked of the engine yet, so there is no completion to wait for.
    case BankState::Idle:
      state_ = BankState::Unloaded;
      break;
    case BankState::Loading:
      state_ = BankState::LoadingUnloadPending;
      break;
    case BankState::Loaded:
      state_ = BankState::Unloading;
      owner_.GetEngine().UnloadBank(bankId_, &AudioEventResourceHandler::OnBankUnloaded, this);
      break;
    case BankState::UnloadingLoadPending:
      state_ = BankState::Unloading;
      break;
    default:
      break;
  }
}

void AudioEventResource::OnLoadDone(SND::Result /*result*/) {
  // A bank the engine could not load still counts as loaded: its holders go
  // on without its sounds.
  if (state_ == BankState::LoadingUnloadPending) {
    // Unload calls the engine only from Loaded, so the state must change first; in
    // LoadingUnloadPending the call would fall through to the default case.
    state_ = BankState::Loaded;
    Unload(nullptr, nullptr);
  } else {
    state_ = BankState::Loaded;
  }
  // The claim lasts from Load until here, whatever the result was. Clearing the flag keeps the
  // destructor from ending the same claim twice.
  if (holdsDisk_) {
    holdsDisk_ = false;
    if (KCORE::ResourceManager* manager = KCORE::ResourceManager::Get()) manager->EndIo();
  }
}

void AudioEventResource::OnUnloadDone(SND::Result result) {
  if (state_ == BankState::UnloadingLoadPending) {
    // Load starts from Idle. If the disk is taken right now, the bank stays Idle and Update tries
    // again.
    state_ = BankState::Idle;
    Load();
    return;
  }
  state_ = BankState::Unloaded;
  // The callback is copied out and the fields cleared before the call, so a callback that asks for
  // another unload does not have its new request wiped.
  BankUnloadCallback callback = unloadCallback_;
  void* object = unloadObject_;
  unloadCallback_ = nullptr;
  unloadObject_ = nullptr;
  if (callback != nullptr) callback(object, result == SND::Result::Success);
}

// ---------------------------------------------------------------------------

AudioEventResourceHandler::AudioEventResourceHandler(SND::SoundEngine& engine) : engine_(engine) {}

AudioEventResourceHandler::~AudioEventResourceHandler() {
  if (KCORE::ResourceManager* manager = KCORE::ResourceManager::Get()) {
    bool locked = manager->TryLock();
    manager->RemoveHandler(this);
    manager->UnlockIf(locked);
  }
  // Every holder should be gone by now; what is left is unloaded here so
  // that shutdown ends.
  uint64_t deadline = PLATFORM::GetMonotonicNs() + 10000000000ull;
  while (!resources_.empty()) {
    ApplyCompletions();
    for (std::size_t i = 0; i < resources_.size();) {
      AudioEventResource* r = resources_[i];
      if (r->IsUnloaded()) {
        delete r;
        resources_.erase(resources_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // An Idle bank turns Unloaded at once and is deleted on the next pass, while a Loaded one
      // needs the engine's completion first. UnloadingLoadPending is included because OnUnloadDone
      // would otherwise load the bank again during shutdown.
      if (r->GetState() == BankState::Idle || r->GetState() == BankState::Loaded ||
          r->GetState() == BankState::Loading || r->GetState() == BankState::UnloadingLoadPending)
        r->Unload(nullptr, nullptr);
      ++i;
    }
    if (resources_.empty()) break;
    if (PLATFORM::GetMonotonicNs() > deadline) {
      KCORE::DebugPrint("Default", "audio: %zu sound bank(s) never finished unloading\n", resources_.size());
      for (AudioEventResource* r : resources_) delete r;
      resources_.clear();
      break;
    }
    PLATFORM::SleepMs(1);
  }
}

KCORE::ResourceHandle AudioEventResourceHandler::Request(const char* bankName, int32_t bankPool) {
  for (AudioEventResource* r : resources_) {
    if (r->GetBankName() == bankName) {
      r->Revive();
      // A bank whose last holder let go is on its way out: asking for it
      // again must bring it back once that unload is done, or the new
      // holder would wait on a bank nobody loads.
      if (r->IsBusy()) r->Load();
      return KCORE::ResourceHandle(r);
    }
  }
  auto* r = new AudioEventResource(*this, bankName, bankPool);
  resources_.push_back(r);
  // The load does not start here; Update picks the bank up once it is Idle.
  r->Revive();
  return KCORE::ResourceHandle(r);
}

// Called from the engine's callbacks, so it touches nothing but the locked queue; the resource's
// state changes later, in ApplyCompletions.
void AudioEventResourceHandler::Post(const Completion& completion) {
  std::lock_guard<std::mutex> guard(completionLock_);
  completions_.push_back(completion);
}

void AudioEventResourceHandler::OnBankLoaded(uint32_t /*bankId*/, SND::Result result, void* cookie) {
  auto* r = static_cast<AudioEventResource*>(cookie);
  r->GetOwner().Post({r, true, result});
}

void AudioEventResourceHandler::OnBankUnloaded(uint32_t /*bankId*/, SND::Result result, void* cookie) {
  auto* r = static_cast<AudioEventResource*>(cookie);
  r->GetOwner().Post({r, false, result});
}

void AudioEventResourceHandler::ApplyCompletions() {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> guard(completionLock_);
    // Swapping the queue out keeps the lock short and leaves it free while the completions run.
    // OnUnloadDone may call the engine again, and a completion posted from there would otherwise
    // block on this mutex; it waits for the next call instead.
    done.swap(completions_);
  }
  for (const Completion& c : done) {
    if (c.load) {
      c.resource->OnLoadDone(c.result);
    } else {
      c.resource->OnUnloadDone(c.result);
    }
  }
}

void AudioEventResourceHandler::Update(KCORE::LoadingLockerBase* /*locker*/) {
  if (stopped_) return;
  // Runs first, so a bank whose load has just completed can notify its listeners in this same
  // pass.
  ApplyCompletions();
  for (std::size_t i = 0; i < resources_.size();) {
    AudioEventResource* r = resources_[i];
    if (r->IsIdle()) r->Load();
    if (r->IsLoaded()) r->NotifyListenersOnce(KCORE::ResourceEvent::Loaded);
    // A holder that asked for an unload may still hold its handle: the
    // resource waits for the last reference before it goes.
    if (r->IsUnloaded() && r->GetRefCount() == 0) {
      delete r;
      resources_.erase(resources_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

// A loaded bank with listeners still attached does not count as done. With no banks at all the
// answer is true.
bool AudioEventResourceHandler::IsDone() const {
  return std::all_of(resources_.begin(), resources_.end(), [](const AudioEventResource* r) {
    return r->IsLoaded() && r->GetListenerCount() == 0;
  });
}

void AudioEventResourceHandler::OnUnreferenced(KCORE::ResourceBase* resource) {
  for (AudioEventResource* r : resources_) {
    if (r == resource) {
      // This only starts the unload. The resource stays in the list, where Request can still bring
      // it back, until Update finds it unloaded and without references.
      r->Unload(nullptr, nullptr);
      return;
    }
  }
}

}  // namespace KAUDIO
