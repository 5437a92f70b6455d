#pragma once
// The game states that move the game between its loaded configurations:
// loading and unloading the menus and a race's components, waiting until
// loading has finished, resetting a race in place, and holding the flow
// until client and server are in step. Each ends by firing a fixed name.

#include "flow/GameStateBase.h"
#include "kengine/component/Event.h"

namespace KENGINE {
class ComponentLoader;
class ClientResetComponent;
class GameServer;
}  // namespace KENGINE

namespace KGAME {
class MenuOverlay2;
}
using KGAME::MenuOverlay2;

// The client's and the server's loaders as the loading states see them.
namespace FlowLoaders {
KENGINE::GameClientServerBase* ClientOf(const KCORE::StateMachineObject& state);
KENGINE::GameServer* ServerOf(const KCORE::StateMachineObject& state);
// True when the resource manager has no outstanding work and neither the
// client's nor the server's loader has a queued or running rule set or
// component work.
bool AreIdle(const KCORE::StateMachineObject& state);
// The same for the two loaders alone (the caller holds the resource lock).
bool AreLoadersIdle(const KCORE::StateMachineObject& state);
}  // namespace FlowLoaders

class LoadingStateBase : public GameStateBase {
 public:
  const char* GetTypeName() const override { return "LoadingStateBase"; }
  virtual bool IsLoadingDone();
  // Once loading is done: fires "LoadingFinished" (with the title request
  // as its flag), then the loading-finished event; once per visit.
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnEnter(const KENGINE::FrameRecord& frame) override;

  bool HasTitleRequest() const { return titleRequest_; }
  // Fired, without arguments, right after "LoadingFinished".
  KENGINE::Event loadingFinished;

 protected:
  bool titleRequest_ = false;
  bool finished_ = false;
};

class GameLoadingState : public LoadingStateBase {
 public:
  static constexpr const char* kLoadingImage = "/data/menu/textures/dynamic/loadingscreen_generic.jpg";
  const char* GetTypeName() const override { return "GameLoadingState"; }
  // Shows the loading screen.
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  // Hides it unless another loading state follows.
  void OnExit(const KENGINE::FrameRecord& frame) override;
  // A loading state is never interrupted: a title request waits for the
  // end of loading, a forced one and a join are ignored.
  void ReturnToTitleScreen() override { titleRequest_ = true; }
  void ForceReturnToTitleScreen() override {}
  bool JoinMultiplayer(const void*) override { return true; }

 protected:
  MenuOverlay2* GetOverlay() const;
};

// Loads the front-end menus.
class MenuLoadingState : public GameLoadingState {
 public:
  const char* GetTypeName() const override { return "MenuLoadingState"; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
};

// Tears the menus down before a race and starts the race's load on leaving.
class DeinitMenuState : public GameLoadingState {
 public:
  const char* GetTypeName() const override { return "DeinitMenuState"; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
};

// Leaves a race: releases its components, hands a played user-made city
// on and saves a network race's result before loading is done.
class DeinitState : public GameLoadingState {
 public:
  const char* GetTypeName() const override { return "DeinitState"; }
  bool IsLoadingDone() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;

  bool IsSaveDone() const { return saveDone_; }
  bool IsCityDone() const { return cityDone_; }

 private:
  bool saveDone_ = false;
  bool saveStarted_ = false;
  bool cityDone_ = false;
  bool cityStarted_ = false;
  KENGINE::GameComponent* cityManager_ = nullptr;
};

// Restarts a race in place through "Game.Reset", then fires "Continue".
class GameResetState : public GameStateBase {
 public:
  const char* GetTypeName() const override { return "GameResetState"; }
  ~GameResetState() override;
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;

 private:
  void OnResetFinished();
  void Detach();
  KENGINE::ClientResetComponent* reset_ = nullptr;
};

// Waits until the race is loaded, synchronises the engine's clock, waits
// until every player is ready, then fires "Continue" once.
class SynchronizationState : public GameStateBase {
 public:
  static constexpr uint32_t kSessionWaitMs = 2000;
  const char* GetTypeName() const override { return "SynchronizationState"; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool IsSynchronized() const { return synchronized_; }
  // The wait asked of the engine on entry: 2000 ms in a session, else 0.
  uint32_t GetRequestedWaitMs() const { return requestedWaitMs_; }

  // Title and join requests take "Continue" once synchronised.
  void ReturnToTitleScreen() override;
  void ForceReturnToTitleScreen() override;
  bool JoinMultiplayer(const void* invitation) override;

 protected:
  // The engine's answer; a state without an engine never synchronises.
  virtual bool IsEngineSynchronized() const;
  // Both component loaders and the resource handlers are idle.
  virtual bool IsRaceLoaded() const;

 private:
  void BeginSynchronizationOnceLoaded();

  bool synchronized_ = false;
  bool synchronizationBegun_ = false;
  uint32_t requestedWaitMs_ = 0;
};
