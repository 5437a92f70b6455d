/*
 * Drives the Flash HUD of a race: it finds the movie's clips, reads the players' state from a
 * HudEnvironment and writes changes into the clips. Activate reads the settings and EndFrame
 * retries the binding until the movie is ready, then runs the countdown and the updates while the
 * race is active. The update methods compare live values with shownValues_, and StoreShownValues
 * records them afterwards, so that order must hold. Race events mostly set flags or texts that a
 * later frame picks up. Clips that appear together after the countdown are collected in shown_,
 * and car tags come from two recycling pools.
 */
#include "kgame/hud/HudView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/minimap/Minimap2.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/damage/FragInfo.h"
#include "platform/flash/KitMovie.h"

namespace KGAME {

namespace {

using HudValue = PLATFORM::KIT::KitValue;
using PLATFORM::KIT::KitColorTransform;
using PLATFORM::KIT::KitDisplayInfo;

void HudViewSetVisible(HudValue& v, bool visible) {
  KitDisplayInfo info;
  // The mask names the fields being set, so position, scale and alpha of the clip are left alone.
  info.mask = KitDisplayInfo::kVisible;
  info.visible = visible;
  v.SetDisplayInfo(info);
}

bool HudViewIsVisible(const HudValue& v) {
  KitDisplayInfo info;
  return v.GetDisplayInfo(&info) && info.visible;
}

void HudViewSetAlpha(HudValue& v, float alpha) {
  KitDisplayInfo info;
  info.mask = KitDisplayInfo::kAlpha;
  // Display info counts in percent: an alpha of 0.5 is passed as 50.
  info.alpha = static_cast<double>(alpha) * 100.0;
  v.SetDisplayInfo(info);
}

void HudViewSetScale(HudValue& v, float sx, float sy) {
  KitDisplayInfo info;
  info.mask = KitDisplayInfo::kXScale | KitDisplayInfo::kYScale;
  // Scale is also in percent, so callers pass 1 for the clip's natural size.
  info.xscale = static_cast<double>(sx) * 100.0;
  info.yscale = static_cast<double>(sy) * 100.0;
  v.SetDisplayInfo(info);
}

void HudViewSetRotation(HudValue& v, float degrees) {
  KitDisplayInfo info;
  info.mask = KitDisplayInfo::kRotation;
  info.rotation = degrees;
  v.SetDisplayInfo(info);
}

// The colour multiplier, keeping the transform's other terms.
void HudViewSetTint(HudValue& v, float r, float g, float b) {
  KitColorTransform cx;
  v.GetColorTransform(&cx);
  cx.mul[0] = r;
  cx.mul[1] = g;
  cx.mul[2] = b;
  cx.mul[3] = 1.0f;
  v.SetColorTransform(cx);
}

void HudViewSetMultiplier(HudValue& v, float r, float g, float b, float a) {
  KitColorTransform cx;
  v.GetColorTransform(&cx);
  cx.mul[0] = r;
  cx.mul[1] = g;
  cx.mul[2] = b;
  cx.mul[3] = a;
  v.SetColorTransform(cx);
}

// Walks a dotted path such as rpm.needle one member at a time. If a step is missing or is not an
// object the result is an empty value, not the last clip reached, so a caller cannot change a
// parent by mistake.
HudValue HudViewMemberOf(const HudValue& from, const std::string& path) {
  HudValue at = from;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    HudValue next;
    if (!at.IsObject() || !at.GetMember(part, &next) || !next.IsObject()) return HudValue();
    at = next;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return at;
}

// Truncates to hundredths: 83456 ms gives 01:23.45. Minutes are not wrapped into hours, so one
// hour reads 60:00.00.
std::string HudViewFormatTime(uint32_t ms) {
  const uint32_t minutes = ms / 60000u;
  const uint32_t seconds = (ms / 1000u) % 60u;
  const uint32_t hundredths = (ms / 10u) % 100u;
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u.%02u", minutes, seconds, hundredths);
  return text;
}

int HudViewReadInt(const KCORE::PropertyPath& path, int fallback) {
  KCORE::Property<int> value;
  // The fallback stands in when there is no existing property to bind; a property holding 0 still
  // returns 0.
  return value.BindExisting(path) ? value.Get() : fallback;
}

}  // namespace

// --- Car tags ------------------------------------------------------------------

struct HudView::CarTag {
  // The clip is the attached symbol. The other handles are looked up below it once, when the tag
  // is created, and stay with it as it passes from player to player.
  HudValue clip, label, textField, healthBar, subtraction, subtractionText;
  HudTagHealth health;
  // Set while the player is wrecked, out or disconnected. Leaving that state clears it and raises
  // resetPending, which makes the next update replay the show animation and restart the health
  // bar.
  bool wrecked = false;
  bool resetPending = false;
  // True when the current update has asked for this tag; ReleaseStale frees the mapped tags where
  // it is still false.
  bool used = false;
};

// Attached clips, one per tagged car, recycled: none is ever removed from
// the movie. Tags are keyed by the player's car id and kept in attach order.
struct HudView::TagPool {
  // Stays empty when the matching tag setting is off, and Acquire then hands out nothing.
  HudValue container;
  std::string prefix;
  std::string symbol;
  // Only counts up, so clip names such as enemy0 and enemy1 stay unique within a pool whose clips
  // are never removed.
  int counter = 0;
  // Held by unique_ptr so that the tags keep their addresses when the vector grows; byPlayer
  // points straight at them.
  std::vector<std::unique_ptr<CarTag>> tags;
  std::map<int, CarTag*> byPlayer;

  // The tag of the player; *fresh when it was newly taken.
  CarTag* Acquire(int player, bool* fresh) {
    *fresh = false;
    if (!container.IsObject()) return nullptr;
    auto found = byPlayer.find(player);
    if (found != byPlayer.end()) {
      found->second->used = true;
      return found->second;
    }
    CarTag* free = nullptr;
    for (auto& tag : tags) {
      // Both tests are needed. After MarkAllStale a tag can be unused so far yet still belong to a
      // player who comes later in this frame's list; without IsTaken a newcomer would steal it.
      if (!tag->used && !IsTaken(tag.get())) {
        free = tag.get();
        break;
      }
    }
    if (!free) {
      tags.push_back(std::make_unique<CarTag>());
      free = tags.back().get();
      Create(*free);
    }
    free->used = true;
    byPlayer[player] = free;
    *fresh = true;
    return free;
  }
  bool IsTaken(const CarTag* tag) const {
    for (const auto& entry : byPlayer) {
      if (entry.second == tag) return true;
    }
    return false;
  }
  // The clip must be attached before its children can be looked up. It starts hidden, and
  // UpdateTagPool makes it visible once it has a position.
  void Create(CarTag& tag) {
    const std::string name = prefix + std::to_string(counter++);
    container.AttachSymbol(&tag.clip, symbol, name, -1);
    tag.label = HudViewMemberOf(tag.clip, "label");
    tag.healthBar = HudViewMemberOf(tag.label, "healthBar");
    tag.textField = HudViewMemberOf(tag.label, "textField");
    tag.subtraction = HudViewMemberOf(tag.label, "subtraction");
    tag.subtractionText = HudViewMemberOf(tag.subtraction, "subtractionTextContainer.subtractionText");
    HudViewSetVisible(tag.clip, false);
  }
  void MarkAllStale() {
    for (auto& tag : tags) tag->used = false;
  }
  // Tags not used this frame are hidden and freed.
  void ReleaseStale() {
    // Must run after the frame's Acquire calls, otherwise tags still in use would look stale.
    // Flags are cleared here so the next owner does not inherit a wreck, and erase returns the
    // next iterator, which keeps the loop valid.
    for (auto it = byPlayer.begin(); it != byPlayer.end();) {
      if (!it->second->used) {
        HudViewSetVisible(it->second->clip, false);
        it->second->wrecked = false;
        it->second->resetPending = false;
        it = byPlayer.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// --- HudView -------------------------------------------------------------------

HudView::HudView(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name)
    : FlashViewComponent(owner, parentPath, name),
      friendlyTags_(std::make_unique<TagPool>()),
      enemyTags_(std::make_unique<TagPool>()) {}

// Defined here because the pools are held by unique_ptr, which needs the complete TagPool type to
// delete them.
HudView::~HudView() = default;

void HudView::Init() {
  FlashViewComponent::Init();
  ReadSettings();
  Hide();
}

void HudView::ReadSettings() {
  const KCORE::PropertyPath self = GetFullPath();
  comboTime_.Bind(self + KCORE::PropertyPath("ComboTimerDuration"), 0);
  const KCORE::PropertyPath comboPath = KCORE::ReadPathOrText(self + KCORE::PropertyPath("ComboSettingsPath"));
  // Without a separate combo settings path the combo values are read from the view's own
  // properties.
  const KCORE::PropertyPath combo = comboPath.IsEmpty() ? self : comboPath;
  comboTimeMax_.Bind(combo + KCORE::PropertyPath("ComboTimerDurationMax"), 0);
  // The maximum is requested from the server side here and again in UpdateCombo.
  if (GetOwner() && comboTimeMax_.IsBound()) GetOwner()->PullServerProperty(comboTimeMax_.GetBlock());
  maxScoringEvents_.Bind(combo + KCORE::PropertyPath("MaxSimultaneousScoringEvents"), 3);
  // Must be set before the movie is bound, because BindElements looks up one label and one score
  // field per line.
  scoring_.SetLineCount(std::clamp(maxScoringEvents_.Get(), 0, 16));
  KCORE::Property<KCORE::HermiteCurve> curve;
  // A curve that is not found leaves its channel of colours_ alone; Tint uses its built-in ramp
  // for a channel without keys.
  if (curve.BindExisting("Settings.Gameplay.HUD.ArmorMultiplyRed")) colours_.red = curve.Get();
  if (curve.BindExisting("Settings.Gameplay.HUD.ArmorMultiplyGreen")) colours_.green = curve.Get();
  if (curve.BindExisting("Settings.Gameplay.HUD.ArmorMultiplyBlue")) colours_.blue = curve.Get();
}

void HudView::Activate(const KENGINE::FrameRecord& frame) {
  FlashViewComponent::Activate(frame);
  const KCORE::PropertyPath self = GetFullPath();
  // A negative countdown becomes 0 before the cast, which would otherwise turn it into a huge
  // unsigned duration.
  countdownMs_ = static_cast<uint32_t>(std::max(HudViewReadInt(self + KCORE::PropertyPath("Countdown"), 0), 0));
  countdownClock_ = 0;
  shownSecond_ = -1;
  // Holds the HUD back until OnRaceStarted clears it.
  waiting_ = true;
  settings_ = static_cast<uint32_t>(HudViewReadInt(self + KCORE::PropertyPath("Settings"), 0)) & kAllSettings;
  carPath_ = KCORE::ReadPathOrText(self + KCORE::PropertyPath("CarPath"));
  if (carPath_.IsEmpty()) carPath_ = GetParentPath();
  // An environment given through SetEnvironment is kept. It has to exist before BindMovie, which
  // reads the player count for the list and passes the environment to the minimap.
  if (!environment_) {
    // Game mode 1 reads the race rules' order, any other the derby rules'.
    const int mode = HudViewReadInt(self + KCORE::PropertyPath("GameMode"), 1);
    const int laps = HudViewReadInt(self + KCORE::PropertyPath("Laps"), 1);
    environment_ = std::make_unique<HudEnvironmentAdapter>(GetOwner(), carPath_, mode != 1, laps);
    ownEnvironment_ = true;
  }
  activated_ = true;
  BindMovie();
}

// May be called before or after binding. With no minimap found yet the hand-over does nothing, and
// BindMovie repeats it.
void HudView::SetEnvironment(std::unique_ptr<HudEnvironment> environment) {
  environment_ = std::move(environment);
  ownEnvironment_ = false;
  HandEnvironmentToMinimap();
}

void HudView::HandEnvironmentToMinimap() {
  // Only the game's adapters know the cars' bodies and statuses; a minimap
  // handed none reads the cars it found itself.
  if (minimap_) minimap_->SetEnvironment(std::dynamic_pointer_cast<const HudEnvironmentAdapter>(environment_));
}

HudView::Value HudView::Member(const char* path) const {
  PLATFORM::KIT::KitMovie* movie = GetPlatformMovie();
  return movie ? HudViewMemberOf(movie->GetRoot(), path) : Value();
}

void HudView::ListOrHide(const Value& element, bool listed) {
  // The handles live in the view; the list points at them.
  for (Value* handle : {&rpm_,           &cannonPowerText_, &cameraModeText_, &position_,      &lap_,
                        &time_,          &contactTimer_,    &contactTimerLabel_, &frags_,      &fragsLabel_,
                        &nitroMeter_,    &totalScore_,      &totalScoreLabel_, &comboScore_,   &comboScoreLabel_,
                        &comboTimer_,    &comboMultiplier_, &lives_,           &livesLabel_,   &damage_,
                        &list_,          &crosshair_}) {
    // Finds the member that holds this clip and stores its address, so the member must be assigned
    // before the call. A clip the movie lacks is neither listed nor hidden, and shown_ never
    // points at a temporary.
    if (*handle == element && element.IsObject()) {
      if (listed) {
        shown_.push_back(handle);
      } else {
        HudViewSetVisible(*handle, false);
      }
      return;
    }
  }
}

void HudView::BindMovie() {
  // Called from Activate and then every EndFrame; it returns until the view is active and the
  // movie is ready, and after success it does nothing more.
  if (bound_ || !activated_ || !IsMovieReady()) return;
  PLATFORM::KIT::KitMovie* movie = GetPlatformMovie();
  if (!movie) return;
  const Value root = movie->GetRoot();
  if (!root.IsObject()) return;
  bound_ = true;
  // Cleared before the Bind methods, which fill it through ListOrHide.
  shown_.clear();
  BindElements(root);
  BindDamagePanel(root);
  BindPlayerList(root);
  minimap_ = GetOwner() ? dynamic_cast<Minimap2*>(GetOwner()->GetComponent(carPath_ + KCORE::PropertyPath("HUD.Minimap")))
                       : nullptr;
  HandEnvironmentToMinimap();
  minimapClip_ = Member("minimap");
  HudViewSetVisible(minimapClip_, false);
  crosshair_ = Member("crosshair_cannon");
  // Listed whatever the settings say, so the crosshair appears and disappears with the other
  // elements.
  ListOrHide(crosshair_, true);
  // Comes after all the binding, so that everything collected in shown_ starts hidden until the
  // countdown is over.
  HideElements();
}

// Looks up the clips and lets the settings bits decide which of them join shown_ and which are
// hidden for good. A cleared bit hides the outer clip, which takes its children with it.
void HudView::BindElements(const Value&) {
  const uint32_t s = settings_;
  rpm_ = Member("rpm");
  ListOrHide(rpm_, (s & kRevCounter) != 0);
  cannonPowerText_ = Member("cannonPowerText");
  cannonPowerField_ = HudViewMemberOf(cannonPowerText_, "TextField");
  if (s & kCannonPower) cannonPowerField_.SetText("");
  ListOrHide(cannonPowerText_, (s & kCannonPower) != 0);
  cameraModeText_ = Member("cameraModeText");
  cameraModeField_ = HudViewMemberOf(cameraModeText_, "TextField");
  if (s & kCameraMode) cameraModeField_.SetText("");
  ListOrHide(cameraModeText_, (s & kCameraMode) != 0);
  if (s & kRevCounter) {
    needle_ = Member("rpm.needle");
    gear_ = Member("rpm.gear");
    gearBackground_ = Member("rpm.gearBackground");
    speed_ = Member("rpm.speed");
    // The needle starts opaque and the gear background hidden; the background returns when the
    // needle passes kHudGearBackgroundAngle.
    HudViewSetAlpha(needle_, 1.0f);
    HudViewSetVisible(gearBackground_, false);
  }
  position_ = Member("position");
  positionNumber_ = Member("position.posTextField");
  positionTotal_ = Member("position.totalTextField");
  ListOrHide(position_, (s & kPosition) != 0);
  lap_ = Member("lap");
  lapNumber_ = Member("lap.lapTextField");
  lapTotal_ = Member("lap.lapsTextField");
  ListOrHide(lap_, (s & kLap) != 0);
  time_ = Member("time");
  raceTime_ = Member("time.timeTextField");
  lapTime_ = Member("time.lapTimeTextField");
  ListOrHide(time_, (s & kTimes) != 0);
  tagContainer_ = Member("cartag_container");
  // Both pools attach to the same container, so their prefixes must differ to keep the clip names
  // apart.
  if (s & kFriendlyTags) {
    friendlyTags_->container = tagContainer_;
    friendlyTags_->symbol = "cartag_friendly";
    friendlyTags_->prefix = "friendly";
  }
  if (s & kEnemyTags) {
    enemyTags_->container = tagContainer_;
    enemyTags_->symbol = "cartag_enemy";
    enemyTags_->prefix = "enemy";
  }
  centreClip_ = Member("centerTextMC");
  centreField_ = Member("centerTextMC.centerText.textField");
  contactTimer_ = Member("contactTimer");
  contactTimerLabel_ = Member("contactTimerLabel");
  ListOrHide(contactTimer_, (s & kContactTimer) != 0);
  ListOrHide(contactTimerLabel_, (s & kContactTimer) != 0);
  frags_ = Member("frags");
  fragsLabel_ = Member("fragsLabel");
  ListOrHide(frags_, (s & kFrags) != 0);
  ListOrHide(fragsLabel_, (s & kFrags) != 0);
  nitroMeter_ = Member("nitroMeter");
  nitroBar_ = Member("nitroMeter.fg");
  ListOrHide(nitroMeter_, (s & kBoost) != 0);
  // The score corner: total, the scoring lines and the combo.
  score_ = Member("score");
  totalScore_ = Member("score.totalScore");
  totalScoreLabel_ = Member("score.totalScoreLabel");
  scoreLines_.clear();
  labelLines_.clear();
  // The index k is the line number that WriteScoringLines passes to AtLine, so both vectors are
  // filled in step and keep equal lengths.
  for (int k = 0; k < scoring_.GetLineCount(); ++k) {
    char name[48];
    std::snprintf(name, sizeof name, "score.scoringEventLabel%d", k);
    labelLines_.push_back(Member(name));
    std::snprintf(name, sizeof name, "score.scoringEventScore%d", k);
    scoreLines_.push_back(Member(name));
  }
  ListOrHide(totalScore_, (s & kScoring) != 0);
  ListOrHide(totalScoreLabel_, (s & kScoring) != 0);
  for (std::size_t k = 0; k < scoreLines_.size(); ++k) {
    if (s & kScoring) {
      // Scoring lines are not in shown_. When scoring is on they stay visible and alpha alone
      // reveals them; when it is off they are hidden outright.
      HudViewSetAlpha(labelLines_[k], 0.0f);
      HudViewSetAlpha(scoreLines_[k], 0.0f);
    } else {
      HudViewSetVisible(labelLines_[k], false);
      HudViewSetVisible(scoreLines_[k], false);
    }
  }
  comboScore_ = Member("score.comboScore");
  comboScoreLabel_ = Member("score.comboScoreLabel");
  comboTimer_ = Member("score.comboTimer");
  comboMultiplier_ = Member("score.comboMultiplier");
  for (Value* v : {&comboScore_, &comboScoreLabel_, &comboTimer_, &comboMultiplier_}) ListOrHide(*v, (s & kCombo) != 0);
  // The combo clips are in shown_, so ShowElements will make them visible. Zero alpha and a
  // zero-width timer keep them unseen until points are awarded.
  if (s & kCombo) SetComboVisible(false);
  lives_ = Member("lives");
  livesLabel_ = Member("livesLabel");
  ListOrHide(lives_, (s & kLives) != 0);
  ListOrHide(livesLabel_, (s & kLives) != 0);
}

void HudView::BindDamagePanel(const Value&) {
  // Starts the counter above 100, so the first update redraws the bar even at full health.
  health_.Reset();
  damage_ = Member("damage");
  if (!(settings_ & kDamage)) {
    HudViewSetVisible(damage_, false);
    return;
  }
  ListOrHide(damage_, true);
  // Index i matches kHudPanelSectors, which UpdateDamagePanel uses to read the health of the same
  // part.
  for (int i = 0; i < kHudPanelCount; ++i) panels_[i] = Member(kHudPanelPaths[i]);
  healthBar_ = Member("damage.fullDamage.bar");
  damagePopup_ = Member("damage.subtraction");
  damagePopupText_ = Member("damage.subtraction.subtractionTextContainer.subtractionText");
  percentage_ = Member("damage.percentage");
}

void HudView::BindPlayerList(const Value&) {
  // A full timer and a raised flag both make the list fill in on the first update instead of one
  // interval later.
  listTimer_ = kListRefreshMs;
  listRefresh_ = true;
  list_ = Member("list");
  listRows_.clear();
  listNames_.clear();
  listNumbers_.clear();
  if (!(settings_ & (kRaceList | kDerbyList))) {
    HudViewSetVisible(list_, false);
    return;
  }
  ListOrHide(list_, true);
  // Taken once at binding. It fixes how many rows are bound, and UpdatePlayerList uses it as an
  // upper limit.
  listPlayers_ = environment_ ? environment_->GetTotalPlayers() : 0;
  for (int i = 1; i <= kHudListRows; ++i) {
    // Row clips are numbered from 1, while players and the vectors count from 0. A row missing
    // from the movie is skipped in all three vectors, so their indices still agree.
    const Value row = HudViewMemberOf(list_, "listItem" + std::to_string(i));
    if (!row.IsObject()) continue;
    if (i - 1 < listPlayers_) {
      listRows_.push_back(row);
      listNumbers_.push_back(HudViewMemberOf(row, "whiteText.posTextField"));
      listNames_.push_back(HudViewMemberOf(row, "whiteText.nameTextField"));
      listNumbers_.back().SetText("");
      listNames_.back().SetText("");
    } else {
      Value hidden = row;
      HudViewSetVisible(hidden, false);
    }
  }
}

void HudView::ShowMinimap(bool show) {
  // Covers both a missing minimap component and a cleared setting, so callers need not test
  // either.
  if (!minimap_ || !(settings_ & kMinimap)) return;
  minimap_->SetVisible(show);
  if (show) minimap_->Resume();
}

void HudView::HideElements() {
  for (Value* v : shown_) HudViewSetVisible(*v, false);
  // EndFrame passes this flag to ShowMinimap, which keeps the minimap in step with the other
  // elements.
  elementsShown_ = false;
  ShowMinimap(false);
}

void HudView::ShowElements() {
  for (Value* v : shown_) HudViewSetVisible(*v, true);
  elementsShown_ = true;
  ShowMinimap(true);
}

// Forgets what was last drawn so that a new run does not compare with old values. The list's order
// memory is dropped too, so its next update starts from the environment's order.
void HudView::ResetShownValues() {
  shownValues_ = Shown();
  health_.Reset();
  playerList_.Reset();
  listRefresh_ = true;
}

void HudView::Reset(const KENGINE::FrameRecord& frame) {
  FlashViewComponent::Reset(frame);
  HideElements();
  showPending_ = false;
  // Lets EndFrame notice the next start and call OnRaceStarted again, which restarts the countdown
  // and asks for the elements to be shown.
  raceSeenStarted_ = false;
  listRefresh_ = true;
  scoring_.Clear();
  // Clearing the records does not touch the clips, so the old lines have to be made transparent
  // here.
  for (std::size_t k = 0; k < scoreLines_.size(); ++k) {
    HudViewSetAlpha(scoreLines_[k], 0.0f);
    HudViewSetAlpha(labelLines_[k], 0.0f);
  }
}

// Reached from the race event or from EndFrame, whichever comes first; raceSeenStarted_ stops
// EndFrame from starting the countdown a second time.
void HudView::OnRaceStarted() {
  countdownClock_ = 0;
  waiting_ = false;
  showPending_ = true;
  // No countdown second equals -1, so the first number is always written.
  shownSecond_ = -1;
  raceSeenStarted_ = true;
}

void HudView::EndFrame(const KENGINE::FrameRecord& frame) {
  FlashViewComponent::EndFrame(frame);
  BindMovie();
  if (!environment_) return;
  const bool started = environment_->IsRaceStarted();
  // The race's start stands in for the in-race event when that event has
  // not come (its link not made): the countdown runs from here.
  if (started && !raceSeenStarted_) OnRaceStarted();
  KENGINE::GameEngine* engine = GetOwner() ? GetOwner()->GetEngine() : nullptr;
  // Without an owner or an engine the game counts as not paused.
  const bool paused = engine && engine->IsPaused();
  const bool active = !paused && started && !environment_->IsRaceFinished() && !waiting_;
  if (active) {
    Show();
    // Repeated each active frame: the minimap stays hidden during the countdown, and it comes back
    // after a pause if the elements were already shown.
    ShowMinimap(elementsShown_);
    const uint32_t ms = frame.realTime.frameSpanMs;
    // Both clocks advance only in active frames, so a pause also stops the countdown and the list
    // interval.
    listTimer_ += ms;
    countdownClock_ += ms;
    UpdateHud(ms);
  } else {
    Hide();
    ShowMinimap(false);
  }
  // Outside the active branch, so the combo timer and the fading of the scoring lines keep going
  // while the HUD is hidden.
  if (settings_ & kCombo) UpdateCombo();
}

// Jumping to the frame label restarts the text's animation, so callers should call this on a
// change and not once per frame.
void HudView::SetCentreText(const std::string& text, const char* label) {
  centreText_ = text;
  centreField_.SetText(text);
  centreClip_.GotoAndPlay(label);
}

void HudView::UpdateHud(uint32_t) {
  if (countdownClock_ <= countdownMs_) {
    // Subtracts whole seconds: with a countdown of 3000 ms the number is 3 below 1000 ms elapsed,
    // 2 from 1000, 1 from 2000 and 0 at exactly 3000. Past that the block is skipped and the last
    // text stays.
    const int s = static_cast<int>(countdownMs_ / 1000u) - static_cast<int>(countdownClock_ / 1000u);
    if (s != shownSecond_) {
      SetCentreText(std::to_string(s), "on1");
      shownSecond_ = s;
    }
  }
  // Done inside the first active frame, before any update compares against shownValues_.
  if (firstFrame_) {
    firstFrame_ = false;
    ResetShownValues();
  }
  if (settings_ & kRevCounter) UpdatePlayerValues();
  if (settings_ & kDamage) UpdateDamagePanel();
  // The race list is rebuilt every active frame. The derby list waits for an event that raises
  // listRefresh_ or for kListRefreshMs to pass.
  if ((settings_ & kRaceList) || ((settings_ & kDerbyList) && (listRefresh_ || listTimer_ >= kListRefreshMs))) {
    UpdatePlayerList();
  }
  UpdateCarTags();
  // Has to follow the updates above: storing first would make every comparison equal and nothing
  // would be redrawn.
  StoreShownValues();
  // Happens once per start, after this frame's updates, so the elements already hold current
  // values when they appear.
  if (countdownClock_ > countdownMs_ && showPending_) {
    ShowElements();
    showPending_ = false;
  }
}

// Writes a field only where the live value differs from shownValues_, and leaves the storing to
// StoreShownValues. Without a local player the old texts stay.
void HudView::UpdatePlayerValues() {
  const HudPlayer* p = environment_->GetLocalPlayer();
  if (!p) return;
  Shown& s = shownValues_;
  const int rpm = p->GetRpm();
  if (rpm != s.rpm) {
    const float angle = HudNeedleAngle(rpm);
    HudViewSetRotation(needle_, angle);
    // Judged from the needle angle, not from rpm directly, so changing the formula in
    // HudNeedleAngle also moves the point where the background appears.
    HudViewSetVisible(gearBackground_, angle > kHudGearBackgroundAngle);
  }
  const int lap = p->GetLap();
  if (lap != s.lap) lapNumber_.SetText(std::to_string(lap));
  const int laps = environment_->GetTotalLaps();
  if (laps != s.laps) lapTotal_.SetText(std::to_string(laps));
  const int position = p->GetRacePosition();
  if (position != s.position) positionNumber_.SetText(std::to_string(position));
  const int players = environment_->GetTotalPlayers();
  if (players != s.players) positionTotal_.SetText(std::to_string(players));
  const int speed = p->GetSpeed();
  if (speed != s.speed) speed_.SetText(std::to_string(speed));
  const int64_t lapTime = p->GetLapTime();
  if (lapTime != s.lapTime) lapTime_.SetText(HudViewFormatTime(static_cast<uint32_t>(lapTime)));
  const int64_t raceTime = p->GetRaceTime();
  if (raceTime != s.raceTime) raceTime_.SetText(HudViewFormatTime(static_cast<uint32_t>(raceTime)));
  const int lives = p->GetLives();
  if (lives != s.lives) lives_.SetText(std::to_string(lives));
  const int frags = p->GetFrags();
  if (frags != s.frags) frags_.SetText(std::to_string(frags));
  const float boost = p->GetBoostLevel();
  // The bar is scaled along x and clamped, so a boost level above 1 cannot stretch it beyond its
  // frame.
  if (boost != s.boost) HudViewSetScale(nitroBar_, std::clamp(boost, 0.0f, 1.0f), 1.0f);
  const int contact = p->GetContactTime();
  // Negative contact time becomes 0 first, since the unsigned cast would turn -1 into more than
  // 71000 minutes.
  if (contact != s.contact) contactTimer_.SetText(HudViewFormatTime(static_cast<uint32_t>(std::max(contact, 0))));
  const int gear = p->GetGear();
  if (gear != s.gear) gear_.SetText(HudGearText(gear));
}

void HudView::UpdateDamagePanel() {
  const HudPlayer* p = environment_->GetLocalPlayer();
  if (!p) return;
  const float maximum = p->GetPanelHealthMax();
  for (int i = 0; i < kHudPanelCount; ++i) {
    const float a = p->GetPanelHealth(kHudPanelSectors[i]);
    if (a == shownValues_.armour[i]) continue;
    // A maximum of 0 counts as no armour and avoids the division; otherwise 50 of 200 gives a
    // ratio of 0.25.
    const float ratio = maximum > 0.0f ? a / maximum : 0.0f;
    float r, g, b;
    colours_.Tint(ratio, &r, &g, &b);
    // Only the background child is tinted, while the flash below plays on the whole part.
    Value bg = HudViewMemberOf(panels_[i], "bg");
    HudViewSetTint(bg, r, g, b);
    // A drop flashes the part.
    if (a < shownValues_.armour[i]) panels_[i].GotoAndPlay("2");
  }
  const float h = p->GetHealth();
  // Reads the state left by the Step call of the previous frame, which StoreShownValues makes
  // after this method.
  const HudHealthDisplay::Frame f = health_.Update(h);
  if (f.popup) {
    damagePopupText_.SetText("-" + std::to_string(f.popupValue));
    damagePopup_.GotoAndPlay("2");
  }
  if (f.redraw) {
    const float x = static_cast<float>(f.barValue) * 0.01f;
    // The main health bar shrinks vertically, unlike the bars on the car tags, which shrink along
    // x.
    HudViewSetScale(healthBar_, 1.0f, x);
    float r, g, b;
    colours_.Tint(x, &r, &g, &b);
    HudViewSetMultiplier(healthBar_, r, g, b, 1.0f);
    // The factor comes to 240, so the text is slightly darker than the bar: red 0, green 1 and
    // blue 0.1 become 0, 240 and 24, written as 00f018.
    const float k = 0.9411765f * 255.0f;
    const std::string colour = HudFormatColourHex(std::trunc(r * k), std::trunc(g * k), std::trunc(b * k));
    // The number never goes below 1, even when the bar is drawn empty.
    percentage_.SetTextHTML(PLATFORM::KIT::KitFormat("<font color='#{0}'>{1}</font>/{2}",
                                                     {colour, std::to_string(std::max(f.barValue, 1)), "100"}));
  }
}

void HudView::UpdatePlayerList() {
  // Both triggers are cleared together, so a rebuild caused by an event also restarts the
  // interval.
  listRefresh_ = false;
  listTimer_ = 0;
  // Keeps the row count within the bound clips; the loop below indexes listNumbers_ and listNames_
  // without further checks.
  const int n = std::min(static_cast<int>(listRows_.size()), listPlayers_);
  std::vector<HudListRow> rows;
  playerList_.Update(*environment_, (settings_ & kDerbyList) != 0, n, &rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    listNumbers_[i].SetText(rows[i].number);
    listNames_[i].SetText(rows[i].name);
    if (rows[i].colour == HudListRow::Out) {
      // Multiplying by 0 turns the name black at 80 percent opacity. A row marked neither Out nor
      // Normal keeps the multiplier its text field already has.
      HudViewSetMultiplier(listNames_[i], 0.0f, 0.0f, 0.0f, 0.8f);
    } else if (rows[i].colour == HudListRow::Normal) {
      HudViewSetMultiplier(listNames_[i], 1.0f, 1.0f, 1.0f, 1.0f);
    }
  }
}

void HudView::UpdateCarTags() {
  if (!(settings_ & (kFriendlyTags | kEnemyTags))) return;
  // Screen pixels into the stage the canvas fits to the screen.
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  float offsetX = 0.0f, offsetY = 0.0f, scale = 1.0f;
  GetStagePlacement(width, height, &offsetX, &offsetY, &scale);
  auto toStage = [&](std::vector<HudTagInfo>* tags) {
    for (HudTagInfo& tag : *tags) {
      // Removes the letterbox offset before undoing the scale: with an offset of 100 and a scale
      // of 2, pixel 500 becomes 200 on the stage. A scale of 0 leaves the pixel value as it is.
      tag.x = scale > 0.0f ? (tag.x - offsetX) / scale : tag.x;
      tag.y = scale > 0.0f ? (tag.y - offsetY) / scale : tag.y;
    }
  };
  if (settings_ & kFriendlyTags) {
    std::vector<HudTagInfo> tags;
    environment_->GetFriendlyTags(&tags);
    toStage(&tags);
    UpdateTagPool(*friendlyTags_, tags, false);
  }
  if (settings_ & kEnemyTags) {
    std::vector<HudTagInfo> tags;
    environment_->GetEnemyTags(&tags);
    toStage(&tags);
    UpdateTagPool(*enemyTags_, tags, true);
  }
}

// One full cycle of a pool: mark everything unused, claim a tag for each listed player, then
// release the rest. A player missing from the list for one frame loses the tag and gets a fresh
// one on returning.
void HudView::UpdateTagPool(TagPool& pool, const std::vector<HudTagInfo>& tags, bool enemy) {
  pool.MarkAllStale();
  for (const HudTagInfo& info : tags) {
    if (!info.player) continue;
    bool fresh = false;
    CarTag* tag = pool.Acquire(info.player->GetId(), &fresh);
    if (!tag) continue;
    KitDisplayInfo d;
    d.mask = KitDisplayInfo::kX | KitDisplayInfo::kY | KitDisplayInfo::kXScale | KitDisplayInfo::kYScale;
    d.x = info.x;
    d.y = info.y;
    // Goes in as it stands, without the factor of 100 that HudViewSetScale applies, so the
    // environment has to supply percent.
    d.xscale = d.yscale = info.scale;
    if (!enemy) {
      // Friendly tags follow the text as written: shown when taken, never
      // hidden by the in-view flag.
      if (fresh) {
        // Needed because a recycled clip may still stand on the frame its former owner left it on.
        tag->clip.GotoAndPlay("show");
        tag->textField.SetTextHTML("");
        d.mask |= KitDisplayInfo::kVisible;
        d.visible = true;
      }
      tag->clip.SetDisplayInfo(d);
      continue;
    }
    if (fresh || tag->resetPending) {
      tag->clip.GotoAndPlay("show");
      // Names may come from the network: escaped before they become HTML.
      tag->textField.SetTextHTML(PLATFORM::KIT::KitEscapeHtml(info.player->GetName()));
      // The bar may hold the health of another player, or of this one before the wreck, so it
      // starts afresh along with the name.
      tag->health.Restart();
      tag->resetPending = false;
    }
    // Validity hides just the label, while being in view decides on the whole clip below.
    HudViewSetVisible(tag->label, info.valid);
    d.mask |= KitDisplayInfo::kVisible | KitDisplayInfo::kAlpha;
    d.visible = info.inView;
    d.alpha = static_cast<double>(info.alpha) * 100.0;
    tag->clip.SetDisplayInfo(d);
    const HudTagHealth::Frame h = tag->health.Update(info.player->GetHealth());
    if (h.redraw) {
      HudViewSetScale(tag->healthBar, h.bar, 1.0f);
      float r, g, b;
      colours_.Tint(h.bar, &r, &g, &b);
      HudViewSetMultiplier(tag->healthBar, r, g, b, 1.0f);
    }
    if (h.popup) {
      tag->subtractionText.SetText("-" + std::to_string(h.popupValue));
      tag->subtraction.GotoAndPlay("2");
    }
    const int state = info.player->GetState();
    if (state == HudStatus::kDisconnected) {
      tag->clip.GotoAndPlay("disconnected");
      tag->wrecked = true;
    } else if (state == HudStatus::kWreckedA || state == HudStatus::kOut) {
      tag->clip.GotoAndPlay("wrecked");
      tag->wrecked = true;
    } else if (tag->wrecked) {
      // The player is back in play. The show animation waits for the next update, where
      // resetPending also rewrites the name and restarts the bar.
      tag->wrecked = false;
      tag->resetPending = true;
    }
  }
  pool.ReleaseStale();
}

// Second half of the compare-and-store pair: a value that an update method compares with
// shownValues_ has to be stored here too, or it would be rewritten every frame.
void HudView::StoreShownValues() {
  const HudPlayer* p = environment_->GetLocalPlayer();
  if (!p) return;
  Shown& s = shownValues_;
  s.rpm = p->GetRpm();
  s.speed = p->GetSpeed();
  s.lap = p->GetLap();
  s.laps = environment_->GetTotalLaps();
  s.position = p->GetRacePosition();
  s.players = environment_->GetTotalPlayers();
  s.gear = p->GetGear();
  s.raceTime = p->GetRaceTime();
  s.lapTime = p->GetLapTime();
  s.lives = p->GetLives();
  s.contact = p->GetContactTime();
  s.frags = p->GetFrags();
  s.boost = p->GetBoostLevel();
  for (int i = 0; i < kHudPanelCount; ++i) s.armour[i] = p->GetPanelHealth(kHudPanelSectors[i]);
  // Advances the health counter by at most one percent per active frame, which sets the speed at
  // which the bar drains.
  health_.Step(p->GetHealth());
}

// --- Scoring and combo ---------------------------------------------------------

void HudView::SetComboVisible(bool on) {
  comboVisible_ = on;
  const float f = on ? 1.0f : 0.0f;
  HudViewSetAlpha(comboMultiplier_, f);
  HudViewSetAlpha(comboScore_, f);
  HudViewSetAlpha(comboScoreLabel_, f);
  HudViewSetScale(comboTimer_, f, 1.0f);
}

void HudView::WriteScoringLines() {
  for (std::size_t k = 0; k < scoreLines_.size(); ++k) {
    const HudScoringEvent* record = scoring_.AtLine(static_cast<int>(k));
    if (record) {
      scoreLines_[k].SetText(record->score);
      labelLines_[k].SetText(record->label);
    }
    // The record's remaining time serves directly as opacity, so Fade lowers it by 0.01 a call. A
    // line without a record keeps its old text but turns fully transparent.
    const float alpha = record ? record->time : 0.0f;
    HudViewSetAlpha(scoreLines_[k], alpha);
    HudViewSetAlpha(labelLines_[k], alpha);
  }
}

void HudView::OnScoreAwarded(int type, int points, int comboScore, int multiplier) {
  if (settings_ & kCombo) {
    // Keeping the former value lets UpdateCombo see the difference and write the new combo score;
    // it then sets both equal.
    previousComboPoints_ = comboPoints_;
    comboPoints_ = comboScore;
    SetComboVisible(true);
    comboMultiplier_.SetText(PLATFORM::KIT::KitFormat("X{0}", {std::to_string(multiplier)}));
  }
  if (!(settings_ & kScoring)) return;
  scoring_.Award(type, points);
  WriteScoringLines();
  const HudPlayer* p = environment_ ? environment_->GetLocalPlayer() : nullptr;
  if (!(settings_ & kCombo)) {
    if (p) totalScore_.SetText(HudFormatThousands(p->GetScore()));
  } else {
    // While a combo runs the total is only dimmed. Its new value is written by UpdateCombo when
    // the timer runs out.
    HudViewSetAlpha(totalScore_, 0.5f);
    HudViewSetAlpha(totalScoreLabel_, 0.5f);
  }
}

void HudView::UpdateCombo() {
  if (GetOwner() && comboTimeMax_.IsBound()) GetOwner()->PullServerProperty(comboTimeMax_.GetBlock());
  const int left = comboTime_.GetOr(0);
  if (left >= 1) {
    // Fading happens here, once per call while combo time remains, and the lines must be rewritten
    // afterwards for the new opacity to show.
    scoring_.Fade();
    WriteScoringLines();
    // A maximum that has not arrived yet reads as 0, and HudComboRatio then gives a full bar.
    HudViewSetScale(comboTimer_, HudComboRatio(left, comboTimeMax_.GetOr(0)), 1.0f);
    if (HudComboRatio(left, comboTimeMax_.GetOr(0)) > 0.1f) HudViewSetAlpha(comboScoreLabel_, 1.0f);
    if (comboPoints_ != previousComboPoints_) {
      comboScore_.SetText("+" + std::to_string(comboPoints_));
      previousComboPoints_ = comboPoints_;
    }
  } else if (comboVisible_) {
    // Clears comboVisible_, so this closing step runs once per combo: it hides the combo, writes
    // the final total and restores its opacity.
    SetComboVisible(false);
    const HudPlayer* p = environment_ ? environment_->GetLocalPlayer() : nullptr;
    if (p) totalScore_.SetText(std::to_string(p->GetScore()));
    HudViewSetAlpha(totalScore_, 1.0f);
    HudViewSetAlpha(totalScoreLabel_, 1.0f);
  }
}

// --- Other events --------------------------------------------------------------

void HudView::OnRacePositionChanged(int, int, float) { listRefresh_ = true; }

void HudView::OnFrag(const FragInfo& info) {
  // Raised before the local player is looked up, because the list changes with anyone's frag.
  listRefresh_ = true;
  const HudPlayer* p = environment_ ? environment_->GetLocalPlayer() : nullptr;
  if (!p) return;
  // The attacker is tested first, so a local player who is both attacker and victim sees FRAG!.
  if (info.attackerCarId == p->GetId()) {
    SetCentreText("FRAG!", "on");
  } else if (info.victimCarId == p->GetId()) {
    SetCentreText("WRECKED!", "on5");
  }
}

void HudView::OnPlayerDisconnected(int, const KCORE::String& name) {
  SetCentreText(std::string(name.c_str()) + " disconnected", "on");
  listRefresh_ = true;
}

// Changes the text alone; whether it can be seen is up to OnCannonModeChanged and to shown_, which
// also lists this clip.
void HudView::OnCannonPowerChanged(int power) {
  if (!(settings_ & kCannonPower)) return;
  char text[48];
  std::snprintf(text, sizeof text, "Cannon Mode - Power %d", power);
  cannonPowerField_.SetText(text);
}

void HudView::OnCannonModeChanged(bool on) {
  if (!(settings_ & kCannonPower)) return;
  if (!on) {
    HudViewSetVisible(cannonPowerText_, false);
    return;
  }
  // Touches the clip only when it is hidden at the moment, so repeated mode events do not write
  // the flag again.
  if (!HudViewIsVisible(cannonPowerText_)) HudViewSetVisible(cannonPowerText_, true);
}

// Needs no test of the setting: with kCameraMode off, BindElements has hidden the parent clip, so
// the text stays out of sight.
void HudView::OnCameraModeChanged(KCORE::String text) { cameraModeField_.SetText(text.c_str()); }

// --- CountdownMenu -------------------------------------------------------------

void CountdownMenu::OnCountdownTick(uint32_t millisecondsLeft) {
  // Whole seconds, rounded down: 2999 and 2000 ms both read 2, and 999 ms reads 0.
  const int seconds = static_cast<int>(millisecondsLeft / 1000u);
  // Ticks within the same second are dropped, so texts_ gains one entry per change of second, in
  // the order they were shown.
  if (seconds == shownSeconds_) return;
  shownSeconds_ = seconds;
  char text[16];
  std::snprintf(text, sizeof text, "%d", seconds);
  text_ = text;
  texts_.push_back(text_);
}

}  // namespace KGAME
