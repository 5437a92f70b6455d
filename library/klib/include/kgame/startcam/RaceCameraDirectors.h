#pragma once
// The directors that film a race's opening and close: the start camera
// (two fixed shots of the player's car before the countdown), the end
// camera (the same shots with world up, then a crane that rises behind the
// car where it crossed the line) and the results cutscene, which loops its
// level markers' animations while the results are shown.
//
// The start and end directors run on real time, so slow motion or a pause
// of the game line does not stretch the shots. Their jitter comes from a
// generator of their own: the cameras never draw from a generator the
// simulation might share.

#include "kcore/math/MathRandom.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CutsceneDirector.h"
#include "kgame/viewport/CameraSkip.h"

#include <cstdint>
#include <functional>

namespace KC {
class Body;
}
namespace KENGINE {
class GameComponent;
}

namespace KGAME {

class ViewportCameraSlot;

// A camera pose: the three axis rows (right, up, forward) and the position.
struct RaceShotPose {
  KCORE::Matrix4 rows;
  KCORE::Vector3 position;
};

// The pose maths both directors share, over the subject's body.
namespace RACESHOT {
constexpr float kJitter = 0.007f;
constexpr float kUpRoll = 0.1f;
// Three jitter numbers in [-1, 1) from the generator (three more drawn
// and discarded).
KCORE::Vector3 DrawJitter(KCORE::RandomMT& random);
// The front (0) or behind-right (1) shot of the body. Without worldUp the
// height runs along the body's up axis and the camera's up is the body's
// up rolled about its forward axis; with worldUp both use (0, 1, 0).
RaceShotPose FixedShot(const KC::Body& body, int shot, const KCORE::Vector3& jitter, bool worldUp);
// The crane's rise above its base after `elapsedMs` for a box top `top`:
// growing with the square of time, at most kCraneMaxRise.
constexpr float kCraneMaxRise = 5.0f;
float CraneRise(int32_t elapsedMs, float top);
// The top and the front of the body's shape bounds in the body's axes; 1
// each without a shape.
float BoxTop(const KC::Body& body);
float BoxFront(const KC::Body& body);
}  // namespace RACESHOT

// What the game state hands a director to hear from it: finished (true
// when skipped or never run) or a report of the running sequence (false).
using RaceCameraCallback = std::function<void(bool finished)>;

class StartCameraDirector : public CameraDirector, public SkippableCameraDirector {
 public:
  static constexpr const char* kName = "StartCameraDirector";
  static constexpr const char* kShotSound = "Play_pre_race_camera";
  static constexpr int kShotCount = 2;
  // Real time each shot is shown. Both fit inside the race state's 500 ms
  // before the countdown, with a couple of frames to spare, so the car
  // camera is back before the countdown starts.
  static constexpr int32_t kShotLengthMs[kShotCount] = {200, 200};

  // owner finds the first player's car ("Cars.Car0") through its game;
  // with skip set there is no car and nothing is filmed.
  StartCameraDirector(ViewportCameraSlot* slot, KENGINE::GameComponent* owner, bool skip);
  ~StartCameraDirector() override;

  bool UsesRealTime() const override { return true; }
  void BeginFrame(const CameraFrameContext& context) override;
  void Update(const CameraFrameContext& context) override;

  // The game state's start after activating the director.
  void Restart();
  void SetCallback(RaceCameraCallback callback) { callback_ = std::move(callback); }
  // The hold flag is never set, so the start camera cannot be skipped: a
  // skip press changes nothing.
  void Skip(bool finishValue) override;
  // Skip presses that reached the director (none of them took effect).
  int GetSkipRequests() const { return skipRequests_; }

  // The body filmed; found through the owner when not set.
  void SetSubject(const KC::Body* body) { body_ = body; }
  const KC::Body* GetSubject();
  int GetShot() const { return shot_; }
  int32_t GetElapsedMs() const { return elapsedMs_; }
  // Shot time runs from the first frame after a restart.
  bool IsTimeRunning() const { return started_; }
  bool IsFinished() const { return finished_; }
  bool IsHolding() const { return hold_; }
  // The last shot has had its time and the car camera was asked to come in.
  bool HasHandedBack() const { return handedBack_; }
  // Made with the skip flag: no car, nothing to film.
  bool IsSkipped() const { return skip_; }
  // The shot the director shows now (the one last cut to).
  const RaceShotPose& GetShownPose() const { return shown_; }
  KCORE::RandomMT& GetRandom() { return random_; }

 private:
  void PostShotSound();

  KENGINE::GameComponent* owner_;
  const KC::Body* body_ = nullptr;
  bool skip_;
  bool hold_ = false;
  bool started_ = false;
  bool shotChangeDue_ = false;
  bool finished_ = false;
  bool finishValue_ = false;
  bool handedBack_ = false;
  int skipRequests_ = 0;
  int32_t elapsedMs_ = 0;
  int shot_ = 0;
  RaceShotPose prepared_;
  RaceShotPose shown_;
  RaceCameraCallback callback_;
  KCORE::RandomMT random_;
};

class EndCameraDirector : public CameraDirector {
 public:
  static constexpr const char* kName = "EndCameraDirector";
  static constexpr int kShotCount = 3;
  static constexpr int kCraneShot = 2;
  static constexpr int32_t kShotLengthMs[kShotCount] = {1000, 1000, 5500};
  static constexpr float kShotFov[kShotCount] = {0.61086524f, 0.61086524f, 0.95993114f};
  static constexpr float kFarClip = 4000.0f;

  // network: the race is a network race; the director then finishes at
  // its first update, as with skip.
  EndCameraDirector(ViewportCameraSlot* slot, KENGINE::GameComponent* owner, bool skip, bool network);
  ~EndCameraDirector() override;

  bool UsesRealTime() const override { return true; }
  void BeginFrame(const CameraFrameContext& context) override;
  void Update(const CameraFrameContext& context) override;

  // The post-race state's start: the crane from where the car is now.
  void StartCrane();
  // The length of the crane shot the post-race state waits for.
  uint32_t GetLength() const { return uint32_t(kShotLengthMs[kCraneShot]); }
  void SetCallback(RaceCameraCallback callback) { callback_ = std::move(callback); }

  void SetSubject(const KC::Body* body) { body_ = body; }
  const KC::Body* GetSubject();
  int GetShot() const { return shot_; }
  bool IsFinished() const { return finished_; }
  // The crane has run its length; the director holds its last pose.
  bool HasEnded() const { return ended_; }
  const KCORE::Vector3& GetCraneBase() const { return craneBase_; }

 private:
  RaceShotPose ComputeShot(int shot, int32_t elapsedMs);
  // The crane's base and the car's axes from the car's pose now.
  void SetUpCrane();

  KENGINE::GameComponent* owner_;
  const KC::Body* body_ = nullptr;
  bool skip_;
  bool hold_;
  bool started_ = false;
  bool shotChangeDue_ = false;
  bool finished_ = false;
  bool finishValue_ = false;
  bool finishReported_ = false;
  bool ended_ = false;
  int32_t elapsedMs_ = 0;
  int shot_ = 0;
  RaceShotPose prepared_;
  KCORE::Vector3 craneBase_;
  KCORE::Vector3 carRight_{1.0f, 0.0f, 0.0f};
  KCORE::Vector3 carUp_{0.0f, 1.0f, 0.0f};
  KCORE::Vector3 carForward_{0.0f, 0.0f, 1.0f};
  float craneTop_ = 1.0f;
  RaceCameraCallback callback_;
  KCORE::RandomMT random_;
};

// The results and pit cutscene: the cutscene director whose moving markers
// start their paths again once past their last key.
class ResultsCutsceneDirector : public CutsceneDirector {
 public:
  static constexpr const char* kName = "ResultsCutsceneDirector";
  using CutsceneDirector::CutsceneDirector;
  int GetDirectorType() const override { return kTypeResultsCutscene; }
  void Update(const CameraFrameContext& context) override;
};

// The in-game director's car tracker: start transition armed (1) or
// disarmed (anything else); nothing without a tracker.
void SetIngameStartTransition(ViewportCameraSlot* slot, int mode);

}  // namespace KGAME
