#pragma once
// The in-race HUD of one human player ("HUD" under the player's car path):
// a view component playing the HUD movie and writing the player's race
// values into it every frame, read through the HUD's adapters. The
// "Settings" mask picks the element groups; the HUD waits for the in-race
// event, counts "Countdown" milliseconds down in the centre text, then shows
// its elements; a paused engine or a finished race hides it. Texts and
// transforms are written only when the value they show changed.
//
// Also here: the countdown menus' helper that shows whole seconds left.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/hud/HudAdapters.h"
#include "kgame/hud/HudElements.h"
#include "platform/flash/KitValue.h"

namespace KGAME {

struct Challenge;
struct FragInfo;
class Minimap2;

class HudView : public KENGINE::FlashViewComponent {
 public:
  static constexpr const char* kClassName = "HUDView";

  // The "Settings" bits: one per element group.
  enum Setting : uint32_t {
    kPosition = 0x1,
    kRaceList = 0x2,
    kDerbyList = 0x4,
    kLap = 0x8,
    kTimes = 0x10,
    kLives = 0x20,
    kFrags = 0x40,
    kContactTimer = 0x80,
    kBoost = 0x100,
    kScoring = 0x200,
    kCombo = 0x400,
    kDamage = 0x800,
    kRevCounter = 0x1000,
    kMinimap = 0x2000,
    kEnemyTags = 0x4000,
    kFriendlyTags = 0x8000,
    kCannonPower = 0x10000,
    kCameraMode = 0x20000,
  };
  static constexpr uint32_t kAllSettings = 0x3FFFF;
  static constexpr uint32_t kListRefreshMs = 5000;

  HudView(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  ~HudView() override;

  // Reads the combo settings and colour curves; the movie starts hidden.
  void Init() override;
  // Reads "Countdown", "Settings" and "CarPath", makes the race's adapters
  // and starts hidden, waiting for the race.
  void Activate(const KENGINE::FrameRecord& frame) override;
  // Hides the elements and clears the scoring lines; the countdown starts
  // again only with the next in-race event.
  void Reset(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  // Events of the race.
  void OnRaceStarted();
  void OnCountdownStarted() { OnRaceStarted(); }
  void OnRacePositionChanged(int oldPlace, int newPlace, float gap);
  void OnPositionChanged(int oldPlace, int newPlace, float gap) { OnRacePositionChanged(oldPlace, newPlace, gap); }
  void OnFrag(const FragInfo& info);
  void OnFragAdded(const FragInfo& info) { OnFrag(info); }
  // The player's score: event type, points, combo score, multiplier.
  void OnScoreAwarded(int type, int points, int comboScore, int multiplier);
  void OnScore(int type, int points, int comboScore, int multiplier) {
    OnScoreAwarded(type, points, comboScore, multiplier);
  }
  void OnPlayerDisconnected(int index, const KCORE::String& name);
  void OnPlayerLeft(int index, const KCORE::String& name) { OnPlayerDisconnected(index, name); }
  void OnCannonModeChanged(bool on);
  void OnCannonPowerChanged(int power);
  void OnCameraModeChanged(KCORE::String text);
  void OnActionCameraStarted() {}
  void OnFragCameraEnded() {}
  // The race's progress and the career's challenges reach the HUD through
  // its adapters; these links change nothing on screen.
  void OnProgressUpdated(int, int, float) {}
  void OnChallengeUpdated(const Challenge&) {}

  // Replaces the race's adapters (tests give their own race).
  void SetEnvironment(std::unique_ptr<HudEnvironment> environment);
  HudEnvironment* GetEnvironment() const { return environment_.get(); }

  uint32_t GetSettings() const { return settings_; }
  bool IsWaiting() const { return waiting_; }
  // The movie's elements are bound (the movie was ready).
  bool IsBound() const { return bound_; }
  // The elements shown (the countdown is over).
  bool AreElementsShown() const { return elementsShown_; }
  const HudScoringLines& GetScoringLines() const { return scoring_; }
  bool IsComboVisible() const { return comboVisible_; }
  // The text the centre field shows (countdown digits, frag and leave notes).
  const std::string& GetCentreText() const { return centreText_; }

 private:
  using Value = PLATFORM::KIT::KitValue;

  void ReadSettings();
  void BindMovie();
  void BindElements(const Value& root);
  void BindDamagePanel(const Value& root);
  void BindPlayerList(const Value& root);
  Value Member(const char* path) const;
  // Lists an element (shown with the rest) or hides it for the race.
  void ListOrHide(const Value& element, bool listed);
  void HideElements();
  void ShowElements();
  void ResetShownValues();

  void UpdateHud(uint32_t frameMs);
  void UpdatePlayerValues();
  void UpdateDamagePanel();
  void UpdatePlayerList();
  void UpdateCarTags();
  void StoreShownValues();
  void UpdateCombo();
  void SetComboVisible(bool on);
  void WriteScoringLines();
  void SetCentreText(const std::string& text, const char* label);

  struct CarTag;
  struct TagPool;
  void UpdateTagPool(TagPool& pool, const std::vector<HudTagInfo>& tags, bool enemy);

  // Shared with the minimap, which reads the cars through it and may
  // outlive the view.
  std::shared_ptr<HudEnvironment> environment_;
  bool ownEnvironment_ = false;
  KCORE::PropertyPath carPath_;
  uint32_t settings_ = 0;
  uint32_t countdownMs_ = 0;
  uint32_t countdownClock_ = 0;
  int shownSecond_ = -1;
  uint32_t listTimer_ = 0;
  bool listRefresh_ = true;
  bool waiting_ = true;
  bool showPending_ = false;
  bool firstFrame_ = true;
  bool bound_ = false;
  bool elementsShown_ = false;
  bool activated_ = false;
  bool raceSeenStarted_ = false;

  // The movie's elements (undefined where the movie lacks them).
  Value rpm_, needle_, speed_, gear_, gearBackground_;
  Value cannonPowerText_, cannonPowerField_, cameraModeText_, cameraModeField_;
  Value position_, positionNumber_, positionTotal_;
  Value lap_, lapNumber_, lapTotal_;
  Value time_, raceTime_, lapTime_;
  Value contactTimer_, contactTimerLabel_, frags_, fragsLabel_, lives_, livesLabel_;
  Value nitroMeter_, nitroBar_;
  Value score_, totalScore_, totalScoreLabel_;
  std::vector<Value> scoreLines_, labelLines_;
  Value comboScore_, comboScoreLabel_, comboTimer_, comboMultiplier_;
  Value centreClip_, centreField_;
  Value crosshair_, minimapClip_, tagContainer_;
  Value damage_, panels_[kHudPanelCount], healthBar_, damagePopup_, damagePopupText_, percentage_;
  Value list_;
  std::vector<Value> listRows_, listNames_, listNumbers_;
  std::vector<Value*> shown_;

  // The values the movie shows now.
  struct Shown {
    int rpm = -1, speed = -1, lap = -1, laps = -1, position = -1, players = -1, gear = -1000;
    int64_t raceTime = -1, lapTime = -1;
    int lives = -1, contact = -1, frags = -1;
    float boost = -1.0f;
    float armour[kHudPanelCount] = {255, 255, 255, 255, 255, 255, 255, 255};
  } shownValues_;
  HudHealthDisplay health_;
  HudPlayerList playerList_;
  int listPlayers_ = 0;

  // Scoring and combo.
  KCORE::Property<int> comboTime_;
  KCORE::Property<int> comboTimeMax_;
  KCORE::Property<int> maxScoringEvents_;
  HudScoringLines scoring_;
  int comboPoints_ = 0, previousComboPoints_ = 0;
  bool comboVisible_ = false;
  HudArmourColours colours_;

  // The minimap component ("HUD.Minimap" under the car), drawn only while
  // the HUD's elements show, reading the cars through the environment.
  Minimap2* minimap_ = nullptr;
  void ShowMinimap(bool show);
  void HandEnvironmentToMinimap();

  std::unique_ptr<TagPool> friendlyTags_, enemyTags_;
  std::string centreText_;
};

// A menu that shows the whole seconds left of a countdown ("%d"), passing
// its text on only when the number changes ("MasterMenu.MenuPreRace",
// "MasterMenu.MenuResults").
class CountdownMenu : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "CountdownMenu";

  using ClientComponent::ClientComponent;

  void OnCountdownTick(uint32_t millisecondsLeft);
  // The text shown, and every text passed on, in order.
  const std::string& GetText() const { return text_; }
  const std::vector<std::string>& GetTexts() const { return texts_; }

 private:
  int shownSeconds_ = -1;
  std::string text_;
  std::vector<std::string> texts_;
};

}  // namespace KGAME
