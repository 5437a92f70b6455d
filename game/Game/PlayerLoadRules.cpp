// The player rules every car gets: the car and its per-car components, the
// AI or human driver, the launcher of a local car, and the key framers of a
// network game.

#include "PlayerLoadRules.h"
#include "kgame/audio/CarSounds.h"
#include "kgame/boost/CarBoost.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "kai/driver/AIController.h"
#include "kai/derby/AIv1DerbyComponents.h"
#include "kai/driver/AIv1Components.h"
#include "kai/driver/AIv1Profile.h"
#include "kai/observe/AICarObservers.h"
#include "kai/observe/AIGetters.h"
#include "kai/observe/AIRaceObservers.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyList.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/component/CarStatus.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/overlay/MenuOverlay2.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/carfx/CarEffectState.h"
#include "kgame/carfx/CarEffects.h"
#include "kgame/carfx/TireEffect.h"
#include "kgame/skins/CarSkinReload.h"
#include "kgame/track/SectorStatus.h"
#include "kgame/damage/DamageTracker.h"
#include "kgame/damage/PlayerMomentumTracker.h"
#include "kgame/reset/CarLife.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/reset/CarResetPlacers.h"
#include "kgame/reset/VolumeTriggerer.h"
#include "race/RaceStates.h"
#include "reset/CarLifeLinks.h"

namespace {

// Fetched anew on each use, so a read goes to the pool that is current at that moment. The result
// can be null, and ReadText checks for it.
KCORE::PropertyPool* Pool() { return KCORE::PropertyPool::GetCurrent(); }

// Gives the fallback when there is no current pool, and otherwise passes it on to the pool's own
// lookup.
KCORE::String ReadText(const KCORE::PropertyPath& path, const KCORE::String& fallback) {
  KCORE::PropertyPool* pool = Pool();
  return pool ? pool->GetString(path, fallback) : fallback;
}

// Index 3 gives "Cars.Car3". The longest int takes 11 characters, so with the 8 of the prefix and
// the terminator the text needs at most 20 of the 32 bytes.
KCORE::String DefaultCarPath(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "Cars.Car%i", index);
  return KCORE::String(text);
}

// A car path is joined to the root and then to component names, and
// removals treat '*' as a pattern: beside what the race description refuses
// ('*', empty parts), a path too deep for the car's own tables is refused.
constexpr int kMaxCarPathParts = 8;
bool IsSafeCarPath(const KCORE::String& text) {
  if (!PlayerEventSettings::IsValidCarPath(text.c_str())) return false;
  // Counted on the text: a path of too many parts is a fatal error.
  int parts = 1;
  // There is one more part than there are dots: "Cars.Car3" counts as 2. Seven dots make 8 parts
  // and pass, eight dots make 9 and are refused.
  for (const char* c = text.c_str(); *c; ++c) parts += *c == '.' ? 1 : 0;
  return parts <= kMaxCarPathParts;
}

// A bad path is reported once per player set, not once per rule and pass.
void ReportBadCarPath(const KCORE::PropertyPath& entry, const KCORE::String& text, const KCORE::String& used) {
  // Shared by all callers, hence the lock. Only the latest key is kept, so a repeat right after it
  // is dropped, while another player or another text is printed.
  static std::mutex mutex;
  static std::string last;
  // The key joins the player's path and the refused text, so the same player is reported again
  // once its text changes.
  std::string key = entry.ToString().c_str();
  key += '=';
  key += text.c_str();
  {
    // Comparing and storing happen under one lock, so two threads with the same key cannot both
    // get past the test. Printing waits until the lock is released.
    std::lock_guard<std::mutex> lock(mutex);
    if (key == last) return;
    last = key;
  }
  KCORE::DebugPrint("Game", "Player \"%s\": the car path \"%s\" is no plain path; \"%s\" is used\n",
                    entry.ToString().c_str(), text.c_str(), used.c_str());
}

}  // namespace

// Reads "CarPath" under the player's entry and returns it if it passes IsSafeCarPath, otherwise
// the default path for the player's index. A text such as "Cars.*" for the player with index 2
// therefore ends as "Cars.Car2". The result does not include the root; callers join that
// themselves. Passing false for report suits a caller that asks about a player other than its own.
KCORE::PropertyPath PlayerCarPath(const PlayerEventSettings& player, bool report) {
  const KCORE::String fallback = DefaultCarPath(player.GetIndex());
  const KCORE::PropertyPath entry = player.GetPath() + KCORE::PropertyPath("CarPath");
  const KCORE::String text = ReadText(entry, fallback);
  if (IsSafeCarPath(text)) return KCORE::PropertyPath(text);
  if (report) ReportBadCarPath(player.GetPath(), text, fallback);
  return KCORE::PropertyPath(fallback);
}

namespace playerrules {

// Keeps borrowed pointers, so an Inputs must not outlive the parameter it was made from. A null
// parameter leaves all three pointers null, and the accessors below answer with defaults in that
// case.
Inputs::Inputs(const GameComponentLoadRuleParam* p)
    : param(p), event(p ? p->eventSettings : nullptr), player(p ? p->player : nullptr) {}

int Inputs::Mode() const { return event ? event->GetGameMode() : 0; }
bool Inputs::Network() const { return event && event->GetNetworkMode(); }
// Without a player the type is Human, so the rules fall back to the human settings and not to
// those of an AI car.
int Inputs::PlayerType() const { return player ? player->GetType() : PlayerEventSettings::Human; }

// Turns the player's place in the event's list into the index the event gives it among players of
// its kind. The third player in the list is looked up as position 2, whatever its Id says.
int Inputs::ViewportIndex() const {
  if (!event || !player) return 0;
  // The player's list position; its "Id" need not be one.
  const auto& players = event->GetPlayers();
  const auto at = std::find(players.begin(), players.end(), player);
  // A player that is not in the event's list has no position to convert, so its own index is used
  // as it is.
  if (at == players.end()) return player->GetIndex();
  return event->GetPlayerIndexInKind(static_cast<int>(at - players.begin()));
}

KCORE::String Inputs::CarDatabasePathText() const {
  return player ? player->GetCarDatabasePath() : KCORE::String();
}

// Names a property of the player's entry, for use as the source of a bound value. Without a player
// the bare name is returned, which is then a path of its own and not one below a player.
KCORE::PropertyPath Inputs::Entry(const char* name) const {
  return player ? player->GetPath() + KCORE::PropertyPath(name) : KCORE::PropertyPath(name);
}

// Builds the HUD path of the first human from the root and that player's car path. With no event
// or no human it returns an empty path, and Writer::Row drops a link whose target is empty, so
// callers need no check of their own.
KCORE::PropertyPath Inputs::FirstHumanHud(const KCORE::PropertyPath& root) const {
  const PlayerEventSettings* human = event ? event->GetHumanPlayer(0) : nullptr;
  if (!human) return KCORE::PropertyPath();
  // The human's own set reports a bad path.
  return root + PlayerCarPath(*human, false) + KCORE::PropertyPath("HUD");
}

float Inputs::StartSpeed() const { return event ? event->GetStartSpeed() : 0.0f; }
KCORE::PropertyPath Inputs::TrackDatabasePath() const {
  return event ? event->GetTrackDatabasePath() : KCORE::PropertyPath();
}
KCORE::PropertyPath Inputs::EventPath() const { return event ? event->GetEventPath() : KCORE::PropertyPath(); }
bool Inputs::BoostEnabled() const { return event && event->IsBoostEnabled(); }
bool Inputs::EngineBoost() const { return event && event->IsEngineBoost(); }
bool Inputs::ContactTimerEnabled() const { return event && event->IsContactTimerEnabled(); }
// Unlike the other numbers here, a missing event gives EventSettings::kDefaultCountdown and not
// zero.
int Inputs::Countdown() const { return event ? event->GetCountdown() : EventSettings::kDefaultCountdown; }
int Inputs::SkipSplitPoints() const { return event && event->IsSkipSplitPoints() ? 1 : 0; }
bool Inputs::UserMadeCity() const { return event && event->IsUserMadeCity(); }
int Inputs::CurrentEventScore() const { return event ? event->currentEventScore : 0; }
// Returns 0 both for a missing event and for an empty player list, so a caller cannot tell these
// from a first player whose id is 0.
int Inputs::FirstPlayerId() const {
  return event && !event->GetPlayers().empty() ? event->GetPlayers()[0]->GetId() : 0;
}
// Without a player the answer is -1, which keeps it apart from index 0.
int Inputs::AIOverrideIndex() const { return player ? player->aiOverrideIndex : -1; }
// Walks the upgrades in the same order as UpgradeDurabilities, so entry i of both arrays describes
// the same upgrade. PlayerCommonRule writes them as two separate values, and a filter added to one
// loop has to be added to the other.
KCORE::Array<KCORE::String> Inputs::UpgradeNames() const {
  KCORE::Array<KCORE::String> names;
  if (player) {
    for (const PlayerEventSettings::Upgrade& upgrade : player->upgrades) names.PushBack(upgrade.name);
  }
  return names;
}
KCORE::Array<float> Inputs::UpgradeDurabilities() const {
  KCORE::Array<float> durabilities;
  if (player) {
    for (const PlayerEventSettings::Upgrade& upgrade : player->upgrades) durabilities.PushBack(upgrade.durability);
  }
  return durabilities;
}

// Takes the first pass's adder if there is one and the second pass's otherwise, so a rule's code
// need not know which pass it runs in. With neither, adder_ and loader_ are null and the write
// methods do nothing. C++ initialises members in declaration order, so adder_ has to be declared
// before loader_, which is read from it.
Writer::Writer(const GameRuleBase& rule)
    : adder_(rule.GetPass1Adder() ? rule.GetPass1Adder() : rule.GetPass2Adder()),
      loader_(adder_ ? adder_->GetLoader() : nullptr),
      root_(rule.GetRootPath()),
      base_(rule.GetPassBasePath()) {}

// A null or empty name means the base path itself; that is how PlayerCommonRule puts the car at
// the base with an empty name.
KCORE::PropertyPath Writer::P(const char* relative) const {
  return relative && *relative ? base_ + KCORE::PropertyPath(relative) : base_;
}

// Adds a component by the text of its class name, for rules that do not name the class as a C++
// type.
void Writer::Entry(const char* relative, const char* className) {
  if (adder_) adder_->AddByName(P(relative), className);
}
void Writer::Int(const char* relative, int value) {
  if (adder_) adder_->AddValue(P(relative), value);
}
void Writer::Bool(const char* relative, bool value) {
  if (adder_) adder_->AddValue(P(relative), value);
}
void Writer::Float(const char* relative, float value) {
  if (adder_) adder_->AddValue(P(relative), value);
}
void Writer::Text(const char* relative, const KCORE::String& value) {
  if (adder_) adder_->AddValue(P(relative), value);
}
// Only the name is joined to the base path; the value is stored as given. A value that should
// point into the car must be built with P or Base first, as PlayerRemoteRule does for its
// BaseController.
void Writer::Path(const char* relative, const KCORE::PropertyPath& value) {
  if (adder_) adder_->AddValue(P(relative), value);
}
void Writer::Texts(const char* relative, const KCORE::Array<KCORE::String>& values) {
  if (adder_) adder_->AddValue(P(relative), values);
}
void Writer::Floats(const char* relative, const KCORE::Array<float>& values) {
  if (adder_) adder_->AddValue(P(relative), values);
}
// Stores a link to the source property instead of a value read here. The source is taken as a full
// path and is not joined to the base.
void Writer::BoundText(const char* relative, const KCORE::PropertyPath& source) {
  if (adder_) adder_->AddValueLink<KCORE::String>(P(relative), source);
}
void Writer::BoundInt(const char* relative, const KCORE::PropertyPath& source) {
  if (adder_) adder_->AddValueLink<int>(P(relative), source);
}
void Writer::BoundBool(const char* relative, const KCORE::PropertyPath& source) {
  if (adder_) adder_->AddValueLink<bool>(P(relative), source);
}

void Writer::CopyTemplate(const char* templatePath) {
  if (!adder_) return;
  // Only missing values are created: a value a rule wrote before the copy
  // stays, and the copy's values stay against the rule's later writes.
  adder_->GetList()->CopySubtree(
      templatePath, base_, KCORE::PropertyList::kCreateMissing,
      KCORE::PropertyList::MakeCallback<KENGINE::ComponentAdder, &KENGINE::ComponentAdder::YieldLoading>(adder_));
}

void Writer::RemoveEntry(const char* relative) {
  if (adder_) adder_->RemoveComponent(P(relative));
}
void Writer::RemoveValue(const char* relative) {
  if (adder_) adder_->RemoveValue(P(relative));
}

// With a base that ends in "Cars.Car3", kBase and "CarHealth" give a path ending in
// "Cars.Car3.CarHealth", while kAbsolute leaves "GameRules" as it stands. A kind outside the three
// cases is also treated as absolute.
KCORE::PropertyPath Writer::EndPath(EndKind kind, const char* path) const {
  switch (kind) {
    case kBase:
      return P(path);
    case kRoot:
      return R(path);
    case kAbsolute:
      break;
  }
  return KCORE::PropertyPath(path);
}

void Writer::Link(const LinkSpec& row) { Row(row, EndPath(row.targetKind, row.targetPath), false); }
// For a target known only at run time: the row's own target kind and target path are ignored in
// favour of the one passed in.
void Writer::Link(const LinkSpec& row, const KCORE::PropertyPath& target) { Row(row, target, false); }
// Builds its row exactly as Link does, so removing a link takes the same spec, and for the
// overload below the same target, that added it.
void Writer::Unlink(const LinkSpec& row) { Row(row, EndPath(row.targetKind, row.targetPath), true); }
void Writer::Unlink(const LinkSpec& row, const KCORE::PropertyPath& target) { Row(row, target, true); }

// Common end of the link and unlink calls. Both ends go to the loader as path text and not as
// object pointers, so a rule can link to a component that a different rule adds.
void Writer::Row(const LinkSpec& row, const KCORE::PropertyPath& target, bool remove) {
  const KCORE::PropertyPath source = EndPath(row.sourceKind, row.sourcePath);
  // A link with an empty end is skipped without a message. This is the case FirstHumanHud relies
  // on when an event has no human player.
  if (!loader_ || source.IsEmpty() || target.IsEmpty()) return;
  KENGINE::PendingLinkRow pending;
  pending.sourceClass = row.sourceClass;
  pending.event = row.event;
  pending.sourcePath = source.ToString().c_str();
  pending.targetClass = row.targetClass;
  pending.handler = row.handler;
  pending.targetPath = target.ToString().c_str();
  if (remove) {
    loader_->RemoveLinkRow(pending);
  } else {
    loader_->AddLinkRow(pending);
  }
}

}  // namespace playerrules

using playerrules::Inputs;
using playerrules::kAbsolute;
using playerrules::kBase;
using playerrules::LinkSpec;
using playerrules::Writer;

// Sets up what a car has whoever drives it. The links below name a BaseController that this rule
// does not add: PlayerHumanRule, PlayerAIRule and PlayerRemoteRule each put their own class under
// that name, and these links then reach it. Renaming the entry in one place breaks the events for
// that kind of player.
void PlayerCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  const int viewport = in.ViewportIndex();

  // Has to come before the ReadText further down, which reads this entry back to build the path
  // for CarEffects.
  w.BoundText("DatabasePath", in.Entry("CarDatabasePath"));
  w.Add<KGAME::Car>("");
  w.Path("ViewportManager", "ViewportManager");
  w.Int("ViewportIndex", viewport);
  w.Texts("Upgrades", in.UpgradeNames());
  w.Floats("UpgradeDurabilities", in.UpgradeDurabilities());
  w.Int("PlayerType", in.PlayerType());
  w.BoundInt("Id", in.Entry("Id"));
  // The car's id as the server's car carries it: the client's race status,
  // results and damage trackers look it up as "CarId".
  w.Int("CarId", in.player->GetId());
  w.BoundText("CarTypePath", in.Entry("CarTypePath"));
  w.BoundInt("SkinNumber", in.Entry("CarSkin"));
  w.BoundInt("TireSkinNumber", in.Entry("CarTireSkin"));

  w.Add<KGAME::CarForces>("Forces");
  w.Add<KGAME::SectorStatus>("SectorStatus");
  w.Add<KGAME::CarHealth>("CarHealth");
  w.Add<KGAME::CarReset>("CarReset");
  w.Add<KGAME::CarStatus>("CarStatus");
  w.Add<KGAME::DamageTracker>("DamageTracker");
  w.Add<KGAME::TireEffect>("TireEffect");
  w.Path("TireEffect.DatabasePath", "Data.Effect.Tire");
  w.Path("TireEffect.NitroEffect", "Data.Effect.Event.TireSurface.Nitro");
  w.Path("TireEffect.BoostEffect", "Data.Effect.Event.TireSurface.Rage");
  w.Add<KGAME::CarEffects>("CarEffects");
  // The car's database path as bound above, read now.
  const KCORE::String carDatabase = ReadText(w.P("DatabasePath"), KCORE::String());
  // A database path of A.B gives A.B.Effect. The joined path is a plain value and does not follow
  // the bound entry afterwards.
  w.Path("CarEffects.DatabasePath", KCORE::PropertyPath(carDatabase) + KCORE::PropertyPath("Effect"));
  w.Add<KGAME::CarEffectState>("CarEffectState");
  // The component is added whatever the mode, because the links below name it; the mode decides
  // just this flag.
  w.Bool("CarEffectState.Enabled", in.IsMode(GameMode::Derby));
  // The car's own reload machine: skins set mid-race and a vehicle record
  // loaded afresh rebuild the car.
  w.Add<KGAME::CarSkinReload>("SkinReload");
  w.Add<KGAME::CameraTargetWreckable>("CameraTarget");
  w.Path("CameraTarget.ActionCameraDetector", "ActionCameraDetector");
  w.Int("CameraTarget.ViewportIndex", viewport);
  w.Path("CameraTarget.ViewportManager", "ViewportManager");
  w.Path("CameraTarget.TrackDatabasePath", in.TrackDatabasePath());
  w.Path("CameraTarget.Track", "Track");
  w.Add<KAI::PlayerInterface>("PlayerInterface");
  // Asks for "not AI" and not for "human", so a remote player's car is marked as human here too.
  w.Bool("PlayerInterface.IsHuman", !in.IsAI());
  w.Add<KGAME::RageBoost>("Boost");
  w.Bool("Boost.Enabled", in.BoostEnabled());
  w.Bool("Boost.UseEngineBoost", in.EngineBoost());
  // These observers and getters go on human and remote cars as well as on AI cars. PlayerAIRule
  // adds the further sensors that belong to an AI driver.
  w.Add<KAI::AICarObserver>("AIObservers-Car");
  w.Add<KAI::AITrackObserver>("AIObservers-Track");
  w.Add<KAI::AIGetterCarPosition>("AIGetterPosition");
  w.Add<KAI::AIGetterCarOrientation>("AIGetterOrientation");
  w.Add<KAI::AIGetterCarVelocity>("AIGetterVelocity");
  w.Add<KAI::AIGetterCarBodyVolume>("AIGetterBodyVolume");
  w.Add<KAI::AIGetterCarMass>("AIGetterMass");
  w.Add<KAI::AIGetterCarHeading>("AIGetterCarHeading");
  w.Add<KAI::AIGetterWrecked>("AIGetterWrecked");
  w.Add<KAI::AIGetterCarHealth>("AIGetterCarHealth");
  w.Add<KAI::AIObserverCarSpeed>("AIObservers-CarSpeed");
  w.Add<KAI::AIObserverCarHeading>("AIObservers-CarHeading");
  w.Add<KAI::AIObserverCarHealth>("AIObservers-CarHealth");
  w.Add<KGAME::CarVolumeTriggererObject>("CarVolumeTriggererObject");

  // The listeners of one event hear it in this order.
  w.TypedLink(kBase, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked", kBase, "BaseController",
              &KGAME::BaseController::OnWrecked, "OnWrecked");
  // Wrecked reaches the controller first, then the effect state, then the car itself. Moving one
  // of these three calls changes what a later listener finds already done.
  w.TypedLink(kBase, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked", kBase, "CarEffectState",
              &KGAME::CarEffectState::OnWrecked, "OnWrecked");
  w.TypedLink(kBase, "CarHealth", &KGAME::CarHealth::wrecked, "Wrecked", kBase, "", &KGAME::Car::OnWrecked,
              "OnWrecked");
  w.TypedLink(kBase, "CarReset", &KGAME::CarReset::resetDone, "ResetDone", kBase, "BaseController",
              &KGAME::BaseController::OnResetDone, "OnResetDone");
  w.TypedLink(kBase, "CarReset", &KGAME::CarReset::resetDone, "ResetDone", kBase, "CarEffectState",
              &KGAME::CarEffectState::OnResetDone, "OnResetDone");
  // The tracker comes after the controller and the effect state. For a human car PlayerHumanRule
  // adds EngineSounds as one more listener of ResetDone.
  w.TypedLink(kBase, "CarReset", &KGAME::CarReset::resetDone, "ResetDone", kBase, "RacePositionTracker",
              &KGAME::RacePositionTracker::OnResetDone, "OnResetDone");
  w.TypedLink(kAbsolute, "GameRules", &KGAME::GameRules::raceStarted, "RaceStarted", kBase, "BaseController",
              &KGAME::BaseController::StartCountdownTimer, "StartCountdownTimer");
  // The pre-race holds the car on the grid with the forced brake until the
  // countdown timer the race's start runs ends it.
  w.TypedLink(kAbsolute, "IngameState.PreRace", &PreRaceState::Entered, "Entered", kBase, "BaseController",
              &KGAME::BaseController::StartForcedBrake, "StartForcedBrake");
  // Second half of a chain: Wrecked and ResetDone go to CarEffectState, and its StateChanged
  // passes the result on to CarEffects. CarEffects has no direct link to either of the first two
  // events.
  w.TypedLink(kBase, "CarEffectState", &KGAME::CarEffectState::stateChanged, "StateChanged", kBase, "CarEffects",
              &KGAME::CarEffects::OnStateChanged, "OnStateChanged");
  // A model change reaches CarEffects as two events, the release here and the reload below, so the
  // two links belong together.
  w.TypedLink(kBase, "", &KGAME::Car::modelReleased, "ModelReleased", kBase, "CarEffects",
              &KGAME::CarEffects::ReleaseStateEffects, "ReleaseStateEffects");
  w.TypedLink(kBase, "", &KGAME::Car::modelReloaded, "ModelReloaded", kBase, "CarEffects",
              &KGAME::CarEffects::OnModelReloaded, "OnModelReloaded");
  // The last argument is the name the link goes by and need not match the method: here
  // OnWindowEvent is listed as OnPointEffectRequested.
  w.TypedLink(kBase, "", &KGAME::Car::pointEffectRequested, "PointEffectRequested", kBase, "CarEffects",
              &KGAME::CarEffects::OnWindowEvent, "OnPointEffectRequested");
  w.TypedLink(kBase, "", &KGAME::Car::placedEffectRequested, "PlacedEffectRequested", kBase, "CarEffects",
              &KGAME::CarEffects::OnLightEvent, "OnPlacedEffectRequested");
}

// Builds an AI driver on top of the common car: the template first, then the controller, sensors
// and profile, then navigation and state classes that depend on the mode. The order around
// CopyTemplate matters, since the copy fills in only what is missing.
void PlayerAIRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  carlifelinks::ControllerToResetNow({Loader(), false, w.Base()});
  // Before the copy, so the template's value does not replace it.
  w.Int("DefaultSetting", 1);
  w.CopyTemplate("ClientTemplates.AICar");
  w.Add<KAI::AIController>("BaseController");
  // Zero in network games too, unlike human and remote cars, which get 3000 there.
  w.Int("BaseController.CountdownTime", 0);
  w.BoundText("AIv1Profile.ProfileTable", in.Entry("AIProfileTable"));
  w.Add<KAI::AIDynamicObjectObserver>("AIObservers-AIDynamicObjectObserver");
  w.Add<KAI::AIObserverAIv1Sensor>("AIObservers-AIv1Sensor");
  w.Bool("AIObservers-AIv1Sensor.Enabled", true);
  w.Add<KAI::AIv1Profile>("AIv1Profile");
  // Racing is the only mode tested, so any other mode that reaches this rule gets the derby
  // classes. Both branches use the entry names AIv1Navigation and AIv1State, which keeps paths to
  // them the same in either case.
  if (in.IsMode(GameMode::Racing)) {
    w.Add<KAI::AIv1NavigationRacing>("AIv1Navigation");
    w.Bool("AIv1Navigation.UseWaypointAtStart", true);
    w.Add<KAI::AIv1StateRacing>("AIv1State");
    w.Bool("AIv1State.Enabled", true);
  } else {
    w.Add<KAI::AIv1NavigationDerby>("AIv1Navigation");
    w.Bool("AIv1Navigation.UseWaypointAtStart", false);
    w.Add<KAI::AIv1StateDerby>("AIv1State");
    w.Bool("AIv1State.Enabled", true);
    // The pause menu stops and restarts the derby drivers.
    w.TypedLink(kAbsolute, "IngameState.PauseMenu", &PauseState::DisableAIRequested, "DisableAIRequested", kBase,
                "AIv1State", &KAI::AIv1StateDerby::DisableAI, "DisableAI");
    // Counterpart of the link above. The two must stay paired, as this is the link in this rule
    // that starts the drivers again.
    w.TypedLink(kAbsolute, "IngameState.PauseMenu", &PauseState::EnableAIRequested, "EnableAIRequested", kBase,
                "AIv1State", &KAI::AIv1StateDerby::EnableAI, "EnableAI");
  }
  w.Add<KGAME::EngineSoundsAI>("EngineSoundsAI");
  w.Path("EngineSoundsAI.Audio", "Engine.Audio");
  // The engine sound reacts to the car's hard contacts.
  w.TypedLink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "EngineSoundsAI",
              &KGAME::EngineSoundsAI::OnCarContact, "OnCarContact");
  w.Text("DataPathModifier", "lod/");
  // AI cars get 8 here, while human and remote cars both get 6.
  w.Int("CollisionMatrixIndex", 8);
  // The controls unlock and the start delay is drawn when the countdown
  // ends; the pre-race locks them.
  w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownFinished, "CountdownFinished", kBase,
              "BaseController", &KGAME::BaseController::UnlockControls, "UnlockControls");
  w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownFinished, "CountdownFinished", kBase,
              "AIControllers-AIv1FullController", &KAI::AIv1FullController::DrawStartDelay, "DrawStartDelay");
  // The mode is tested again because a typed link needs the class that was really added as
  // AIv1State: the racing one or the derby one. This test must stay in step with the one above.
  if (in.IsMode(GameMode::Racing)) {
    w.TypedLink(kBase, "MomentumTracker", &KGAME::PlayerMomentumTracker::momentumChanged, "MomentumChanged", kBase,
                "AIv1State", &KAI::AIv1StateRacing::OnMomentum, "OnMomentumChanged");
  } else {
    w.TypedLink(kBase, "MomentumTracker", &KGAME::PlayerMomentumTracker::momentumChanged, "MomentumChanged", kBase,
                "AIv1State", &KAI::AIv1StateDerby::OnMomentum, "OnMomentumChanged");
  }
  // Entering the pre-race now reaches the AI controller twice: PlayerCommonRule starts the forced
  // brake and this link locks the controls. The unlock comes from the CountdownFinished link
  // above.
  w.TypedLink(kAbsolute, "IngameState.PreRace", &PreRaceState::Entered, "Entered", kBase, "BaseController",
              &KGAME::BaseController::LockControls, "LockControls");
  w.TypedLink(kAbsolute, "IngameState.InRace", &InRaceSubState::CountdownStarted, "CountdownStarted", kBase,
              "EngineSoundsAI", &KGAME::EngineSoundsAI::OnEngineStart, "OnEngineStart");
}

// Gives the common car its human driver: input, camera, full engine and surface sounds, and the
// player's saved options. It copies ClientTemplates.PlayerCar, where AI and remote cars copy
// ClientTemplates.AICar.
void PlayerHumanRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  const int viewport = in.ViewportIndex();
  w.CopyTemplate("ClientTemplates.PlayerCar");
  // Comes after the copy, unlike in PlayerAIRule, so a DefaultSetting in the template stays and 0
  // counts only when the template has none.
  w.Int("DefaultSetting", 0);
  w.Add<KGAME::CarControlController>("Control");
  w.BoundBool("Control.AutomaticTransmission", "Save.Options.AutomaticTransmission");
  w.Add<KGAME::CarCameraController>("Camera");
  w.Path("Camera.ViewportManager", "ViewportManager");
  w.Int("Camera.ViewportIndex", viewport);
  w.Path("Camera.ActionCameraDetector", "ActionCameraDetector");
  // Sits below the camera but gets its own viewport manager and index; both index values come from
  // the same local, so the two stay on one viewport.
  w.Add<KGAME::CameraVolumeTriggerObject>("Camera.CameraVolumeTriggerObject");
  w.Path("Camera.CameraVolumeTriggerObject.ViewportManager", "ViewportManager");
  w.Int("Camera.CameraVolumeTriggerObject.ViewportIndex", viewport);
  // Stored under the name BaseController so that the links of PlayerCommonRule, which are typed on
  // KGAME::BaseController, find it.
  w.Add<KGAME::PlayerController>("BaseController");
  w.Path("BaseController.Music", "Audio.InGame.Music");
  // PlayerRemoteRule uses the same choice, 3000 in a network game and 0 otherwise, so both kinds
  // of car start from the same countdown.
  w.Int("BaseController.CountdownTime", in.Network() ? 3000 : 0);
  w.Add<KGAME::EngineSounds>("EngineSounds");
  w.Path("EngineSounds.Audio", "Engine.Audio");
  w.Add<KGAME::SurfaceSounds>("SurfaceSounds");
  w.Path("SurfaceSounds.Audio", "Engine.Audio");
  w.Bool("SurfaceSounds.IsHuman", in.IsHuman());
  w.TypedLink(kBase, "CarReset", &KGAME::CarReset::resetDone, "ResetDone", kBase, "EngineSounds",
              &KGAME::EngineSounds::OnResetDone, "OnResetDone");
  w.Text("DataPathModifier", "");
  // In a network game the entry is not written by this rule, so it does not point the car at the
  // saved driving aids there.
  if (!in.Network()) w.Path("DrivingAidsPath", "Save.Options");
  carlifelinks::ControllerToResetWithRespawn({Loader(), false, w.Base()});
  w.TypedLink(kAbsolute, "IngameState.PauseMenu", &PauseState::ResetCarRequested, "ResetCarRequested", kBase,
              "CarReset", &KGAME::CarReset::ResetWithRespawn, "ResetWithRespawn");
  w.TypedLink(kAbsolute, "MenuOverlay2", &KGAME::MenuOverlay2::InputDeviceChanged, "InputDeviceChanged", kBase,
              "Control", &KGAME::CarControlController::OnInputDeviceChanged, "OnInputDeviceChanged");
  // The same event feeds the controls first and the camera second, so both switch when the input
  // device changes.
  w.TypedLink(kAbsolute, "MenuOverlay2", &KGAME::MenuOverlay2::InputDeviceChanged, "InputDeviceChanged", kBase,
              "Camera", &KGAME::CarCameraController::OnInputDeviceChanged, "OnInputDeviceChanged");
  w.Int("CollisionMatrixIndex", 6);
}

// Adds the launcher to the cars driven on this machine, human and AI alike; the selection table
// keeps remote players out. The launch waits for the synchronised countdown to finish.
void PlayerLocalCommonRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  w.Add<KGAME::CarLauncher>("Launcher");
  // The full base path is passed because Path stores its value without joining it to anything.
  w.Path("Launcher.CarPath", w.Base());
  // Zero when there is no event, through the default in StartSpeed.
  w.Float("Launcher.Speed", in.StartSpeed());
  w.TypedLink(kAbsolute, "Game.StartSynchronizeCountdown", &KGAME::CountdownStarter::countdownFinished,
              "CountdownFinished", kBase, "Launcher", &KGAME::CarLauncher::Launch, "Launch");
}

void PlayerLocalNetRule::AddComponents(const GameComponentLoadRuleParam*) {
  Writer w(*this);
  w.Entry("LocalNetKeyframer", "LocalCarKeyframerNet");
  w.Path("LocalNetKeyframer.MatchMaking", "Network.MatchMaking");
  // This text has to equal the entry name under which PlayerRemoteRule adds its keyframer;
  // renaming one side alone leaves the other naming nothing.
  w.Path("LocalNetKeyframer.RemoteKeyframeName", "RemoteNetKeyframer");
  // A network car that has finished is braked to a stop.
  w.TypedLink(kBase, "RacePositionTracker", &KGAME::RacePositionTracker::finishedEvent, "Finished", kBase,
              "BaseController", &KGAME::BaseController::ForceFullBrake, "ForceFullBrake");
}

// Sets up a car that is driven from another machine. It uses the AI car's template and sounds but
// a plain BaseController, and hands that controller's path to the remote keyframer. Two delta
// endpoints, both bound to the player's PeerId, are added below the car.
void PlayerRemoteRule::AddComponents(const GameComponentLoadRuleParam* param) {
  Writer w(*this);
  const Inputs in(param);
  const int countdown = in.Network() ? 3000 : 0;
  w.CopyTemplate("ClientTemplates.AICar");
  w.Int("DefaultSetting", 0);
  w.Add<KGAME::BaseController>("BaseController");
  w.Int("BaseController.CountdownTime", countdown);
  w.Entry("RemoteNetKeyframer", "RemoteCarKeyframerNet");
  w.Path("RemoteNetKeyframer.MatchMaking", "Network.MatchMaking");
  w.Path("RemoteNetKeyframer.Integrator", "Engine.Physics.Integrator");
  // Built with P because it names this car's own controller, while the match making and integrator
  // paths around it are the same for all cars.
  w.Path("RemoteNetKeyframer.BaseController", w.P("BaseController"));
  w.BoundInt("RemoteNetKeyframer.PeerId", in.Entry("PeerId"));
  // Lies below the root and not below the car, so remote cars under the same root all refer to one
  // object.
  const KCORE::PropertyPath deltaObjects = w.Root() + KCORE::PropertyPath("Network.DeltaCompressedObjects");
  static const char* const kEndpoints[][2] = {{"Network.LocalEndpoint", "DeltaEndpointLocalComponent"},
                                              {"Network.RemoteEndpoint", "DeltaEndpointRemoteComponent"}};
  // Both endpoints get the same settings and differ in name and class alone. Their entries are
  // relative to the car, so each remote car has its own pair.
  for (const auto& endpoint : kEndpoints) {
    const std::string at = endpoint[0];
    w.Entry(endpoint[0], endpoint[1]);
    // The joined string is a temporary that lives until the end of the full statement, so the
    // pointer from c_str holds for the whole call. For the first row the name is
    // "Network.LocalEndpoint.DeltaCompressedObjects".
    w.Path((at + ".DeltaCompressedObjects").c_str(), deltaObjects);
    w.BoundInt((at + ".PeerId").c_str(), in.Entry("PeerId"));
    w.Int((at + ".NumChannels").c_str(), 1);
    w.Int((at + ".BacklogSize").c_str(), 20);
  }
  // Same sound class and contact link as an AI car, but without the CountdownStarted link that
  // PlayerAIRule adds for the engine start.
  w.Add<KGAME::EngineSoundsAI>("EngineSoundsAI");
  w.Path("EngineSoundsAI.Audio", "Engine.Audio");
  // The engine sound reacts to the car's hard contacts.
  w.TypedLink(kBase, "", &KGAME::Car::contact, "Contact", kBase, "EngineSoundsAI",
              &KGAME::EngineSoundsAI::OnCarContact, "OnCarContact");
  w.Text("DataPathModifier", "lod/");
  w.Int("CollisionMatrixIndex", 6);
}
