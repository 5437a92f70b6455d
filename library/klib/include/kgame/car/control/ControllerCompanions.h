#pragma once
// What the controllers ask of the components around the car. The health,
// boost, music and editor components implement these; a controller finds
// each by path and works on without it when it is missing.

namespace KGAME {

// The car's health companion ("<car>.CarHealth").
class CarWreckState {
 public:
  virtual ~CarWreckState() = default;
  virtual bool IsWrecked() const = 0;
};

// The car's boost companion ("<car>.Boost").
class CarBoostControl {
 public:
  virtual ~CarBoostControl() = default;
  virtual void TryToEnable() = 0;
  virtual void TryToDisable() = 0;
};

// The in-game music ("Music").
class MusicStateControl {
 public:
  virtual ~MusicStateControl() = default;
  virtual void OnStateEvent() = 0;
};

// The editor's object grabber ("AdvancedMode.ObjectGrabber"): while it
// edits (and is not test driving) the player's car keys are the editor's.
class EditorInputOwner {
 public:
  virtual ~EditorInputOwner() = default;
  virtual bool IsEditingWithoutTestDrive() const = 0;
};

}  // namespace KGAME
