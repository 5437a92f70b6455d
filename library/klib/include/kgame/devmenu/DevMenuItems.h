#pragma once
// The developer menu's plain entries: the frame-rate display, the collision
// and clutter-box displays, time acceleration and pause, gamma and audio
// switches, and the two city entries that only appear in the menu.

#include <cstdint>
#include <string_view>

#include "kcore/property/Property.h"
#include "kgame/devmenu/DevMenu.h"

namespace KENGINE {
class TimeControl;
}
namespace KC {
class World;
class kpDebugVisualizer;
}  // namespace KC
namespace KVISUAL {
class SceneObjectSet;
}

namespace KGAME {

// Measures the frame rate all the time; draws it while enabled.
class ShowFPS : public DevMenuItemTogglePersistent {
 public:
  static constexpr const char* kClassName = "ShowFPS";
  static constexpr double kWindowSeconds = 0.5;

  ShowFPS(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  ~ShowFPS() override;
  void Init() override;
  void OnEnable() override;
  void OnDisable() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void Render(const KENGINE::FrameRecord& frame) override;

  // "%i FPS" with the rate truncated.
  void DrawRate(float screenWidth, float screenHeight) const;
  float GetRate() const { return rate_; }

 private:
  int frames_ = 0;
  double accumulated_ = 0.0;
  double lastTime_ = -1.0;
  float rate_ = 0.0f;
};

// The on/off switch of a debug draw the visualiser asks for; one global
// drawer of each kind.
class ShowCollisions : public DevMenuItemTogglePersistent {
 public:
  static constexpr const char* kClassName = "ShowCollisions";
  ShowCollisions(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~ShowCollisions() override;
  void Init() override;
  void OnEnable() override { draw_ = true; }
  void OnDisable() override { draw_ = false; }
  bool IsDrawing() const { return draw_; }
  static ShowCollisions* GetDrawer() { return drawer_; }

  static constexpr uint32_t kColour = 0xFFFF00FFu;
  static constexpr int32_t kMaxBodies = 8192;
  static constexpr float kQueryHalfSize = 100000.0f;
  // While switched on and with a level: the shape of every body and every
  // static record of the world inside the query box, at its transform (a
  // triangle mesh by the edges of its first leaves' triangles). Answers the
  // bodies and records drawn.
  int32_t DrawCollisions(const KC::World* world, const KVISUAL::SceneObjectSet* level,
                         KC::kpDebugVisualizer& out) const;

 private:
  bool draw_ = false;
  static ShowCollisions* drawer_;
};

class ShowClutterAABBs : public DevMenuItemTogglePersistent {
 public:
  static constexpr const char* kClassName = "ShowClutterAABBs";
  ShowClutterAABBs(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~ShowClutterAABBs() override;
  void Init() override;
  void OnEnable() override { draw_ = true; }
  void OnDisable() override { draw_ = false; }
  bool IsDrawing() const { return draw_; }
  static ShowClutterAABBs* GetDrawer() { return drawer_; }

  static constexpr uint32_t kColour = 0xFFFFFFFFu;
  // Clutter objects are picked by name.
  static bool IsClutterName(std::string_view name);
  // While switched on: the model box of every static and dynamic object of
  // the level named as clutter, as it stands at time 0: at the object's
  // placement, moved by the pose its animation's keys give at time 0 when it
  // has one. Answers the boxes drawn.
  int32_t DrawBoxes(const KVISUAL::SceneObjectSet* level, KC::kpDebugVisualizer& out) const;

 private:
  bool draw_ = false;
  static ShowClutterAABBs* drawer_;
};

// Runs the game at Dividend : Divisor while it is the chosen entry; one
// entry at a time is chosen.
class TimeAccelerationMenuItem : public DevMenuItem {
 public:
  static constexpr const char* kClassName = "TimeAccelerationMenuItem";
  TimeAccelerationMenuItem(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name);
  ~TimeAccelerationMenuItem() override;
  void Init() override;
  using DevMenuItem::Activate;
  // 1 when it became the chosen entry, 0 when it was already.
  int Activate() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  static TimeAccelerationMenuItem* GetActive() { return active_; }

 private:
  int32_t dividend_ = 1, divisor_ = 1;
  KENGINE::TimeControl* timeControl_ = nullptr;
  static TimeAccelerationMenuItem* active_;
};

// Choosing it pauses or resumes the game; writing its property alone does not.
class TimePause : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "TimePause";
  TimePause(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
            const KCORE::PropertyPath& name);
  using DevMenuItem::Activate;
  int Activate() override;
};

// Checked exactly while the post-process gamma is its "AddToGamma".
class GammaModifier : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "GammaModifier";
  GammaModifier(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  void Init() override;
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void OnEnable() override;
  void OnDisable() override;

  // The gamma offset in use: the post process's, or (without one) the value
  // it will be given.
  static float GetGamma();
  static void SetGamma(float gamma);

 private:
  float addToGamma_ = 0.0f;
};

// Sets an RTPC of the sound engine to 1 or 0 on the global game object.
class DebugAudioToggle : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "DebugAudioToggle";
  DebugAudioToggle(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  void Init() override;
  void OnEnable() override { Send(1.0f); }
  void OnDisable() override { Send(0.0f); }
  uint32_t GetRtpc() const { return rtpc_; }

 private:
  void Send(float value);
  uint32_t rtpc_ = 0;
  bool named_ = false;
};

class BanCityDevMenuItem : public DevMenuItem {
 public:
  static constexpr const char* kClassName = "BanCityDevMenuItem";
  using DevMenuItem::DevMenuItem;
  void Init() override;
  using DevMenuItem::Activate;
  int Activate() override { return 0; }
  int GetReason() const { return reason_; }

 private:
  int reason_ = 0;
};

class UnbanCityDevMenuItem : public DevMenuItem {
 public:
  static constexpr const char* kClassName = "UnbanCityDevMenuItem";
  using DevMenuItem::DevMenuItem;
  void Init() override;
  using DevMenuItem::Activate;
  int Activate() override { return 0; }
};

}  // namespace KGAME
