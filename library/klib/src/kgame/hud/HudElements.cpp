/*
 * Turns raw game values into what the HUD draws: texts, needle angle, colours, list rows and bar
 * values. It holds no movie handles, so callers take the results and write them to the screen. The
 * stateful classes remember what they last produced and answer with the difference, which makes
 * their call order matter. HudHealthDisplay needs Update before Step in a frame, and HudPlayerList
 * needs Reset before its first Update of a new session.
 */
#include "kgame/hud/HudElements.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kgame/hud/HudAdapters.h"

namespace KGAME {

// --- Texts -------------------------------------------------------------------

std::string HudFormatThousands(int value) {
  if (value < 0) return std::string();
  std::string digits = std::to_string(value);
  std::string out;
  // The first group takes the digits left over from groups of three, or a full three when nothing
  // is left over, so no comma leads the text: 1234567 has 7 digits, lead 1, giving 1,234,567,
  // while 123456 gives 123,456.
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (std::size_t at = lead; at < digits.size(); at += 3) {
    out += ',';
    out.append(digits, at, 3);
  }
  return out;
}

std::string HudGearText(int gear) {
  if (gear == 0) return "N";
  if (gear == -1) return "R";
  return std::to_string(gear);
}

std::string HudFormatColourHex(float red, float green, float blue) {
  auto channel = [](float v) {
    // Written as a negated test so that NaN lands on 0 along with negatives; casting NaN to int
    // would be undefined.
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<int>(v);
  };
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", channel(red), channel(green), channel(blue));
  return text;
}

// Linear in rpm: 0 gives -22 degrees and 10000 gives 243.
float HudNeedleAngle(int rpm) { return static_cast<float>(rpm) * 0.0001f * 265.0f - 22.0f; }

// --- Scoring lines ----------------------------------------------------------

const char* HudScoringLabel(int type) {
  static const char* const kLabels[] = {
      "COLLATERAL",      "CAR COLLISION", "FRAG",          "SIDE HIT",          "HEAD ON COLLISION", "REAR HIT",
      "DRIFTING",        "AWARD",         "COLLECTABLE",   "SPIN OPPONENT",     "FLIP OPPONENT",     "COMPLETED A LAP",
      "BEST LAP TIME",   "BEST_PERSONAL LAP TIME",         "AIRTIME",           "SLIPSTREAM",        "DOUBLE HIT",
      "TRIPLE HIT",      "GRINDING",      "DRIFTING...",   "AIRTIME...",        "SLIPSTREAMING...",  "COUNT",
  };
  if (type < 0 || type >= static_cast<int>(sizeof kLabels / sizeof kLabels[0])) return "";
  return kLabels[type];
}

// Pairs a finished event with its running line: 6, 14 and 15 map to 19, 20 and 21, and a running
// type maps to itself. The -1 for other types tells Award to remove nothing.
int HudRunningEventKey(int type) {
  switch (type) {
    case 19:
    case 20:
    case 21:
      return type;
    case 6:
      return 19;
    case 14:
      return 20;
    case 15:
      return 21;
    default:
      return -1;
  }
}

void HudScoringLines::SetLineCount(int lineCount) {
  lineCount_ = std::max(lineCount, 0);
  if (records_.size() > static_cast<std::size_t>(lineCount_)) records_.resize(static_cast<std::size_t>(lineCount_));
}

void HudScoringLines::Award(int type, int points) {
  const int key = HudRunningEventKey(type);
  // An earlier running line goes first, so a repeated 19 updates one line instead of stacking, and
  // the closing 6 replaces it.
  if (key >= 0) {
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [key](const HudScoringEvent& record) { return record.type == key; }),
                   records_.end());
  }
  HudScoringEvent record;
  record.type = type;
  record.score = "+" + std::to_string(points);
  record.label = HudScoringLabel(type);
  // Newest goes to the front, so the resize below cuts off the oldest records. With a line count
  // of 0 nothing is kept.
  records_.insert(records_.begin(), std::move(record));
  if (records_.size() > static_cast<std::size_t>(lineCount_)) records_.resize(static_cast<std::size_t>(lineCount_));
}

void HudScoringLines::Fade() {
  for (std::size_t i = 0; i < records_.size();) {
    // Tested before the subtraction, so a record that reaches zero stays for one more call. After
    // an erase the index stands still, because the next record has moved into it.
    if (records_[i].time <= 0.0f) {
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    records_[i].time -= 0.01f;
    ++i;
  }
}

const HudScoringEvent* HudScoringLines::AtLine(int line) const {
  const int n = static_cast<int>(records_.size());
  if (line < 0 || line >= n) return nullptr;
  return &records_[static_cast<std::size_t>(n - 1 - line)];
}

float HudComboRatio(int timeLeft, int timeMax) {
  if (timeLeft <= 0) return 0.0f;
  // Time left with no known maximum shows a full bar and avoids dividing by zero. Otherwise 1500
  // of 3000 gives 0.5.
  if (timeMax <= 0) return 1.0f;
  return std::clamp(static_cast<float>(timeLeft) / static_cast<float>(timeMax), 0.0f, 1.0f);
}

// --- Player list ------------------------------------------------------------

void HudPlayerList::Reset() {
  // The -1 in current_[0] is what makes the next Update take its starting order from the
  // environment.
  std::fill(std::begin(previous_), std::end(previous_), -1);
  std::fill(std::begin(current_), std::end(current_), -1);
}

void HudPlayerList::Update(const HudEnvironment& env, bool derby, int rowCount, std::vector<HudListRow>* rows) {
  const int n = std::clamp(rowCount, 0, kHudListRows);
  rows->clear();
  // Seeding both arrays makes the first race list compare equal to itself, so no row counts as
  // moved.
  if (current_[0] == -1) {
    for (int i = 0; i < n; ++i) previous_[i] = current_[i] = env.GetSortedPlayer(i);
  }
  for (int i = 0; i < n; ++i) current_[i] = env.GetSortedPlayer(i);
  if (derby) {
    // From the order shown last, so equal frags keep their rows.
    std::copy(previous_, previous_ + n, current_);
    // Adjacent swaps in a fixed number of passes end whatever the test answers; std::sort would
    // require a strict weak ordering, which the two conditions below do not form.
    for (int pass = n - 1; pass > 0; --pass) {
      for (int i = 0; i < pass; ++i) {
        const int upper = current_[i], lower = current_[i + 1];
        const bool upperOut = env.IsPlayerOut(upper), lowerOut = env.IsPlayerOut(lower);
        // Out below in; otherwise by frags (a player still in also drops
        // below an out player with more frags).
        const bool swap = (upperOut && !lowerOut) || env.GetPlayerFrags(upper) < env.GetPlayerFrags(lower);
        if (swap) std::swap(current_[i], current_[i + 1]);
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const int id = current_[i];
    HudListRow row;
    row.player = id;
    row.number = derby ? std::to_string(env.GetPlayerFrags(id)) : std::to_string(env.GetSortedIndex(id) + 1);
    row.name = env.GetPlayerName(id);
    if (env.IsPlayerOut(id)) {
      // Out wins over the comparison with the last order. A player who is in but has changed rows
      // gets neither colour and keeps the default of HudListRow.
      row.colour = HudListRow::Out;
    } else if (previous_[i] == id) {
      row.colour = HudListRow::Normal;
    }
    rows->push_back(std::move(row));
  }
  for (int i = 0; i < n; ++i) {
    // Keeps the order just shown, which the next call uses to detect moved rows and, in derby
    // mode, as the start of its sort.
    previous_[i] = current_[i];
    current_[i] = env.GetSortedPlayer(i);
  }
}

// --- Damage panel -----------------------------------------------------------

const char* const kHudPanelPaths[kHudPanelCount] = {
    "damage.frontRightFender", "damage.backRightFender", "damage.frontLeftFender", "damage.backLeftFender",
    "damage.rightSide",        "damage.leftSide",        "damage.hood",            "damage.trunk",
};
// Parallel to kHudPanelPaths: entry 6 pairs damage.hood with sector 8. Both arrays must change
// together.
const int kHudPanelSectors[kHudPanelCount] = {2, 3, 4, 5, 6, 7, 8, 12};

void HudArmourColours::Tint(float ratio, float* r, float* g, float* b) const {
  // The clamp serves the built-in ramps used when a curve has no keys: ratio 1 gives red 0 and
  // green 1, 0.5 gives 1 for both, and 0 gives red 1 and green 0. Curves receive the ratio
  // unclamped.
  const float x = std::clamp(ratio, 0.0f, 1.0f);
  *r = red.keys.IsEmpty() ? std::min(1.0f, 2.0f * (1.0f - x)) : red.Evaluate(ratio);
  *g = green.keys.IsEmpty() ? std::min(1.0f, 2.0f * x) : green.Evaluate(ratio);
  *b = blue.keys.IsEmpty() ? 0.1f : blue.Evaluate(ratio);
}

HudHealthDisplay::Frame HudHealthDisplay::Update(float health) {
  Frame frame;
  const int truncated = static_cast<int>(health * 100.0f);
  // The popup carries the whole loss at once, while the bar follows through counter_: a fall from
  // 1.0 to 0.75 pops 25 in the first call.
  if (health != shownHealth_) {
    const int q = std::max(truncated, 0);
    if (damagePercent_ > q) {
      frame.popup = true;
      frame.popupValue = damagePercent_ - q;
    }
    damagePercent_ = q;
  }
  if (truncated != counter_) {
    frame.redraw = true;
    // One below the counter, so the last redraw, with the counter at 76 for a health of 75
    // percent, already draws 75.
    frame.barValue = std::clamp(counter_ - 1, 0, 100);
  }
  return frame;
}

void HudHealthDisplay::Step(float health) {
  shownHealth_ = health;
  if (damagePercent_ == 0 || damagePercent_ > 100) damagePercent_ = 100;
  const int truncated = static_cast<int>(health * 100.0f);
  // Moves one percent per call, so the bar drains gradually. At full health the counter goes back
  // to 101, one above 100, which makes the next Update redraw a full bar.
  if (counter_ > truncated && counter_ != 0) {
    --counter_;
  } else if (std::fabs(health - 1.0f) < 0.001f) {
    counter_ = 101;
  }
}

void HudHealthDisplay::Reset() {
  shownHealth_ = 0.0f;
  counter_ = 101;
  damagePercent_ = 100;
}

HudTagHealth::Frame HudTagHealth::Update(float health) {
  Frame frame;
  if (std::fabs(shown_ - health) <= 0.001f) return frame;
  const float h = std::clamp(health, 0.0f, 1.0f);
  // Moves at most 0.01 per call and stops exactly on the target: a drop from 1.0 to 0.75 takes
  // about 25 calls, with the popup of 25 in the first.
  if (shown_ < h) {
    shown_ = std::min(shown_ + 0.01f, h);
  } else {
    shown_ = std::max(shown_ - 0.01f, h);
  }
  frame.redraw = true;
  frame.bar = shown_;
  const int p = static_cast<int>(std::ceil(h * 100.0f));
  if (p < shownPercent_) {
    frame.popup = true;
    frame.popupValue = shownPercent_ - p;
  }
  shownPercent_ = p;
  return frame;
}

}  // namespace KGAME
