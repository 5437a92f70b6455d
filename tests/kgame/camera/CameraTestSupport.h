#pragma once
// Camera objects and targets for the director and viewport tests: a camera
// object that notes what its director does with it and writes a position of
// its own into the camera its director publishes.

#include "kcore/debug/Debug.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/cameraset/BaseCamera.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgraphics/device/Material.h"

#include <memory>
#include <string>

namespace cameratest {

struct CameraNotes {
  int starts = 0, stops = 0, binds = 0, updates = 0, clones = 0;
  uint32_t lastStepMs = 0;
};

class NotingCamera : public KGAME::BaseCamera {
 public:
  NotingCamera(CameraNotes* notes, float x, bool isTemplate = false) : notes_(notes), x_(x), template_(isTemplate) {}
  NotingCamera(const NotingCamera& other) : BaseCamera(other), step(other.step), notes_(other.notes_), x_(other.x_) {}

  void Update(const KGAME::CameraFrameContext& context) override {
    ++notes_->updates;
    notes_->lastStepMs = context.stepMs;
    if (KCORE::Camera* camera = KGAME::GetCameraPublished().camera) {
      KCORE::Matrix4 m;
      m.SetTranslation(KCORE::Vector3(x_, 0.0f, 0.0f));
      camera->matrix = m;
    }
    x_ += step;
  }
  uint32_t GetArea() const override { return 1; }
  KGAME::BaseCameraPtr Clone() const override {
    ++notes_->clones;
    return std::make_shared<NotingCamera>(*this);
  }
  bool IsTemplate() const override { return template_; }
  float SetPositionUserValue(float value) override { return value; }
  void Start() override { ++notes_->starts; }
  void Stop() override { ++notes_->stops; }
  void Bind(KCORE::Camera*, const KC::Body*, const KC::Body*) override { ++notes_->binds; }

  float GetX() const { return x_; }
  // Added to the position after each update (a moving camera).
  float step = 0.0f;

 private:
  CameraNotes* notes_;
  float x_;
  bool template_ = false;
};

// A frame with the given game and real tick steps (ms) and phase fractions.
inline KENGINE::FrameRecord Frame(uint32_t gameMs, uint32_t realMs, float gameFraction = 1.0f,
                                  float realFraction = 1.0f) {
  KENGINE::FrameRecord f;
  f.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, gameMs);
  f.realTicks.SetMs(KENGINE::FrameTimes::kTickStep, realMs);
  f.gamePhaseFraction = gameFraction;
  f.realPhaseFraction = realFraction;
  return f;
}

inline float X(const KCORE::Camera& camera) { return camera.matrix.GetTranslation().x; }

// Collects what a debug target prints.
class DebugCapture {
 public:
  explicit DebugCapture(const char* target = "Default") {
    created_ = !KCORE::IsDebugManagerActive();
    if (created_) KCORE::CreateDebugManager();
    KCORE::AddDebugListener(target, &DebugCapture::Hear, this);
  }
  ~DebugCapture() {
    KCORE::RemoveDebugListener(&DebugCapture::Hear, this);
    if (created_) KCORE::ReleaseDebugManager();
  }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  const std::string& Text() const { return text_; }

 private:
  static void Hear(void* self, const char*, const char* text) { static_cast<DebugCapture*>(self)->text_ += text; }
  bool created_ = false;
  std::string text_;
};

}  // namespace cameratest
