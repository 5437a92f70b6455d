#pragma once
// Sound banks other than the initial one, as engine resources: loaded by
// the sound engine's bank thread when the first holder asks, shared by every
// holder of the same name, reported to listeners once loaded, unloaded when
// the last holder lets go.
//
// The bank thread only posts its completions; the handler applies them in
// its update, on the thread that drives the resource manager, so a
// resource's state and the loads it starts are never touched by two threads.

#include <cstdint>
#include <mutex>
#include <vector>

#include "kcore/resource/Resource.h"
#include "platform/sound/SoundEngine.h"

namespace KAUDIO {

class AudioEventResourceHandler;

// Called once an unload asked with it has finished.
using BankUnloadCallback = void (*)(void* object, bool success);

enum class BankState : uint32_t {
  Idle = 0,
  Loading = 1,
  LoadingUnloadPending = 2,
  Loaded = 3,
  Unloading = 4,
  UnloadingLoadPending = 5,
  Unloaded = 6,
};

// The disk channel bank loads hold (the resource manager's arbitration).
constexpr uint32_t kBankIoChannel = 3;

class AudioEventResource : public KCORE::ResourceBase {
 public:
  AudioEventResource(AudioEventResourceHandler& handler, const char* bankName, int32_t bankPool);
  ~AudioEventResource() override;

  bool IsLoaded() const override { return state_ == BankState::Loaded; }
  void Revive();
  void Load();
  void Unload(BankUnloadCallback callback, void* object);
  bool IsIdle() const { return state_ == BankState::Idle; }
  bool IsLoadable() const {
    return state_ == BankState::Idle || state_ == BankState::Loading || state_ == BankState::UnloadingLoadPending;
  }
  bool IsUnloaded() const { return state_ == BankState::Unloaded; }
  bool IsBusy() const { return state_ == BankState::LoadingUnloadPending || state_ == BankState::Unloading; }

  BankState GetState() const { return state_; }
  uint32_t GetBankId() const { return bankId_; }
  const KCORE::String& GetBankName() const { return bankName_; }
  AudioEventResourceHandler& GetOwner() const { return owner_; }

  // Applied by the handler's update (never on the bank thread).
  void OnLoadDone(PLATFORM::SOUND::Result result);
  void OnUnloadDone(PLATFORM::SOUND::Result result);

 private:
  AudioEventResourceHandler& owner_;
  KCORE::String bankName_;
  int32_t bankPool_;
  uint32_t bankId_ = 0;
  BankState state_ = BankState::Idle;
  bool holdsDisk_ = false;
  BankUnloadCallback unloadCallback_ = nullptr;
  void* unloadObject_ = nullptr;
};

class AudioEventResourceHandler : public KCORE::ResourceHandler {
 public:
  explicit AudioEventResourceHandler(PLATFORM::SOUND::SoundEngine& engine);
  // Leaves the resource manager, then unloads what is left and waits (1 ms a
  // pass, bounded) until every resource is unloaded, and deletes them.
  ~AudioEventResourceHandler() override;

  // A counted handle on the bank's resource, made (or revived) on demand.
  KCORE::ResourceHandle Request(const char* bankName, int32_t bankPool);

  void Update(KCORE::LoadingLockerBase* locker) override;
  bool IsDone() const override;
  void OnUnreferenced(KCORE::ResourceBase* resource) override;
  void Stop() override { stopped_ = true; }

  PLATFORM::SOUND::SoundEngine& GetEngine() const { return engine_; }
  std::size_t GetResourceCount() const { return resources_.size(); }
  // Applies the completions the bank thread posted; Update does this first.
  void ApplyCompletions();

  // The sound engine's completion callbacks (bank thread): they only queue.
  static void OnBankLoaded(uint32_t bankId, PLATFORM::SOUND::Result result, void* cookie);
  static void OnBankUnloaded(uint32_t bankId, PLATFORM::SOUND::Result result, void* cookie);

  struct Completion {
    AudioEventResource* resource;
    bool load;
    PLATFORM::SOUND::Result result;
  };
  void Post(const Completion& completion);

 private:
  PLATFORM::SOUND::SoundEngine& engine_;
  std::vector<AudioEventResource*> resources_;
  bool stopped_ = false;
  std::mutex completionLock_;
  std::vector<Completion> completions_;
};

}  // namespace KAUDIO
