#pragma once
// Small client components for automated runs: each waits a configured time
// and then does one thing (resets the game, asks for a data hot-reload or a
// car hot-reload, takes a game-flow transition, quits); InitTester records
// that the engine called its hooks.

#include <cstdint>
#include <string>

#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/FrameRecord.h"

namespace KGAME {

// The shared pattern: Init reads the time property (read-only) and asks for
// EndFrame; EndFrame adds the frame's step and, once the time is reached,
// acts and leaves the hook so that it acts once.
class TimedComponent : public KENGINE::ClientComponent {
 public:
  TimedComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name, const char* timeKey, int defaultTime, bool inclusive);

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  int GetElapsed() const { return elapsed_; }
  int GetTime() const { return time_; }
  bool HasActed() const { return acted_; }

 protected:
  virtual void Act() = 0;

 private:
  const char* timeKey_;
  int defaultTime_;
  bool inclusive_;  // elapsed >= time (else elapsed > time)
  int elapsed_ = 0;
  int time_ = 0;
  bool acted_ = false;
};

// "Time" (ms), then RequestReset on the reset component at "ResetComponentPath".
class TimedReset : public TimedComponent {
 public:
  static constexpr const char* kClassName = "TimedReset";
  TimedReset(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name)
      : TimedComponent(owner, parentPath, name, "Time", -1, true) {}

 protected:
  void Act() override;
};

// The hot-reload request files of the data pipeline, in the data folder
// (the working folder's "data" unless set): "change_list" holds the
// request, "load_me" (empty) tells the pipeline to read it. Each is written
// whole; false, with a message saying which file and why, when the folder
// cannot be written.
bool WriteHotloadRequest(const std::string& dataFolder, const std::string& changeList, std::string* error);
// The car hot-reload request text for a car's resource path.
std::string CarHotloadText(const std::string& resourcePath);
// The folder the hot-reload files go to ("data"); tests point it elsewhere.
void SetHotloadFolder(const std::string& folder);
const std::string& GetHotloadFolder();

// "HotloadTime" (ms), then the data hot-reload request.
class TimedHotload : public TimedComponent {
 public:
  static constexpr const char* kClassName = "TimedHotload";
  TimedHotload(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name)
      : TimedComponent(owner, parentPath, name, "HotloadTime", 5000, false) {}
  bool Succeeded() const { return succeeded_; }

 protected:
  void Act() override;
  bool succeeded_ = false;
};

// "HotloadTime" (ms), then the car hot-reload request of "Cars.Car0".
class TimedCarHotload : public TimedHotload {
 public:
  static constexpr const char* kClassName = "TimedCarHotload";
  using TimedHotload::TimedHotload;

 protected:
  void Act() override;
};

// "Time" (ms), then the transition "Transition" of the deepest current state.
class TimedTransition : public TimedComponent {
 public:
  static constexpr const char* kClassName = "TimedTransition";
  TimedTransition(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name)
      : TimedComponent(owner, parentPath, name, "Time", -1, true) {}

 protected:
  void Act() override;
};

// "ExitTime" (ms), then the application is asked to quit (once).
class TimedExit : public TimedComponent {
 public:
  static constexpr const char* kClassName = "TimedExit";
  TimedExit(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name)
      : TimedComponent(owner, parentPath, name, "ExitTime", 10000, false) {}

 protected:
  void Act() override;
};

// Records the hooks the engine called.
class InitTester : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "InitTester";
  InitTester(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);

  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;

  bool initialized = false;
  bool activated = false;
  bool beganFrame = false;
  KENGINE::FrameRecord activateFrame{};
};

}  // namespace KGAME
