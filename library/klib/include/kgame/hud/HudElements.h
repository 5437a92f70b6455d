#pragma once
// The HUD's bookkeeping, apart from the movie so it can be checked alone:
// the scoring lines and combo bar, the player list's order, the damage
// panel's tints and health counter, the car tags' health display and the
// texts the HUD writes (thousands, gear, colours).

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/HermiteCurve.h"

namespace KGAME {

class HudEnvironment;

// --- Texts -------------------------------------------------------------------

// "1,234,567"; groups after the first padded to three digits; "" below 0.
std::string HudFormatThousands(int value);
// "N" for 0, "R" for -1, else the number.
std::string HudGearText(int gear);
// Each channel clamped to 0..255, "%02x%02x%02x".
std::string HudFormatColourHex(float red, float green, float blue);
// The rev needle's angle in degrees: 0 rpm -22, 10,000 rpm 243.
float HudNeedleAngle(int rpm);
// The gear background shows past this angle.
constexpr float kHudGearBackgroundAngle = 173.0f;

// --- Scoring lines and combo ------------------------------------------------

// The label of a scoring event type (0-22; "" for any other).
const char* HudScoringLabel(int type);
// The type a new award of `type` replaces (running events and the awards
// that end them), or -1.
int HudRunningEventKey(int type);

struct HudScoringEvent {
  int type = 0;
  float time = 1.5f;  // seconds left to show; also the line's alpha
  std::string score;  // "+{0}"
  std::string label;
};

// The lines under the score: newest awards replace the running line they
// end, the oldest fall off past the line count, and each record fades by
// 0.01 per frame. Lines and records pair one way for texts and alphas
// alike: the oldest record on line 0, the newest on line Size()-1, lines
// without a record at alpha 0.
class HudScoringLines {
 public:
  explicit HudScoringLines(int lineCount = 0) { SetLineCount(lineCount); }
  void SetLineCount(int lineCount);
  int GetLineCount() const { return lineCount_; }

  void Award(int type, int points);
  // One frame of fading; records at 0 or below go.
  void Fade();
  void Clear() { records_.clear(); }

  // Newest first.
  const std::vector<HudScoringEvent>& GetRecords() const { return records_; }
  // The record shown on a line, null for an empty line.
  const HudScoringEvent* AtLine(int line) const;

 private:
  int lineCount_ = 0;
  std::vector<HudScoringEvent> records_;
};

// The combo bar's length: the time left over the full time, clamped to
// 0..1. A full time of 0 or less (a bad setting) shows a full bar while the
// combo runs rather than dividing by it.
float HudComboRatio(int timeLeft, int timeMax);

// --- Player list ------------------------------------------------------------

constexpr int kHudListRows = 24;

struct HudListRow {
  enum Colour { Keep, Normal, Out };
  int player = -1;
  std::string number;
  std::string name;
  Colour colour = Keep;
};

// The order of the list's rows. In races the environment's sorted order and
// the place as number; in derbies the last shown order bubble-sorted by
// frags with players who are out moved down (equal frags keep their rows),
// the frags as number.
class HudPlayerList {
 public:
  // Fills `rows` with n = min(rowCount, 24) rows.
  void Update(const HudEnvironment& environment, bool derby, int rowCount, std::vector<HudListRow>* rows);
  void Reset();

 private:
  int previous_[kHudListRows] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int current_[kHudListRows] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// --- Damage panel -----------------------------------------------------------

// The three colour curves of a health or armour ratio. Unset curves (no
// keys) give red at 0 through yellow to green at 1.
struct HudArmourColours {
  KCORE::HermiteCurve red, green, blue;
  void Tint(float ratio, float* r, float* g, float* b) const;
};

// The damage panel's eight parts: the damage sector whose armour each shows.
constexpr int kHudPanelCount = 8;
extern const char* const kHudPanelPaths[kHudPanelCount];
extern const int kHudPanelSectors[kHudPanelCount];

// The health bar and its number: a pop-up of the percent lost at once, then
// the bar drains one percent a frame toward the health; it never rises until
// the health is full again, then jumps back to 100.
class HudHealthDisplay {
 public:
  struct Frame {
    bool popup = false;
    int popupValue = 0;  // percent lost
    bool redraw = false;
    int barValue = 0;  // 0..100 (the bar); the number shows max(1, barValue)
  };
  // What to draw for health h (0..1) this frame; then Step.
  Frame Update(float health);
  void Step(float health);
  void Reset();
  int GetCounter() const { return counter_; }
  int GetDamagePercent() const { return damagePercent_; }

 private:
  float shownHealth_ = 0.0f;
  int counter_ = 101;
  int damagePercent_ = 100;
};

// A car tag's health bar: fills or drains 0.01 a frame toward the health,
// with a pop-up of each drop in whole percent.
class HudTagHealth {
 public:
  struct Frame {
    bool redraw = false;
    float bar = 0.0f;
    bool popup = false;
    int popupValue = 0;
  };
  Frame Update(float health);
  void Restart() {
    shown_ = 0.0f;
    shownPercent_ = 100;
  }
  float GetShown() const { return shown_; }

 private:
  float shown_ = 0.0f;
  int shownPercent_ = 100;
};

}  // namespace KGAME
