/*
 * Fills the component database with the application's global components in two stages. A table
 * pairs each component's path with a class name, and the rules walk it by row number: stage one
 * adds rows 0 to 29, stage two rows 30 and 31. Adding a row registers its class if needed, writes
 * the entry and then sets properties beneath the entry's path, many of them paths that refer to
 * other rows. Event links between the components are made along the way. The castor relations at
 * the end pick the rule that matches the stage in the load parameter.
 */
#include "global/ApplicationGlobalRules.h"

#include <cstdio>

#include "flow/GameMenuOverlay.h"
#include "flow/MenuStandIns.h"
#include "global/GlobalData.h"
#include "global/NetworkStandIns.h"
#include "global/ProfileManagerComponent.h"
#include "kcore/container/Array.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/EventLinker.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSourceComponent.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/components/LineBatchManagerComponent.h"
#include "kengine/components/StatisticValueManager.h"
#include "kengine/components/StatisticValueSynchronizer.h"
#include "kengine/engine/TimeControl.h"
#include "kgame/car/upgrade/CarUpgradeDatabaseComponent.h"
#include "kgame/devmenu/DevMenuManager.h"
#include "kgame/settings/Options.h"
#include "kgame/settings/ProfileDataUpdate.h"
#include "kgame/music/InGameMusic.h"
#include "settings/AppSettingsManager.h"
#include "kgame/career/Career.h"
#include "kgame/career/Challenges.h"
#include "kgame/career/UpgradeStore.h"
#include "kgame/city/BlockDatabaseComponent.h"
#include "settings/PathRandomizer.h"

// The rules below address these rows by literal index, so the order is part of the contract: a row
// inserted in the middle shifts the later ones and pairs classes with the wrong paths. Add new
// rows at the end, raise the size of 32 and add the matching call in one of the rules. Some paths
// are also repeated as literals in property values, so renaming one here means changing those too.
const ApplicationGlobalEntry kApplicationGlobalEntries[32] = {
    {"Statistic.ValueManager", "StatisticValueManager"},
    {"SettingsManager", "AppSettingsManager"},
    {"Engine.Audio", "Audio"},
    {"Game.Audio.Global", "AudioSource"},
    {"Engine.TimeControl", "TimeControl"},
    {"Trigger.TriggerSystem", "ClientTriggerComponent"},
    {"Engine.ProfileManager", "ProfileManagerComponent"},
    {"Engine.ProfileDataUpdate", "ProfileDataUpdate"},
    {"GlobalData", "GlobalData"},
    {"Engine.Flash", "FlashComponent"},
    {"Engine.FlashEndFrame", "FlashEndFrame"},
    {"Engine.Flash.Render", "FlashRenderComponent"},
    {"Game.Career", "Career"},
    {"Save.Options", "Options"},
    {"Game.UpgradeDatabase", "CarUpgradeDatabase"},
    {"Game.UpgradeStore", "LocalCarUpgradeStore"},
    {"PathRandomizer", "PathRandomizer"},
    {"Game.ChallengeManager", "ChallengeManager"},
    {"Debug.DevMenuManager", "DevMenuManager"},
    {"Debug.LineBatchManager", "LineBatchManagerComponent"},
    {"Network.Updater", "Network"},
    {"Network.MatchMaking", "MatchMaking"},
    {"Network.SessionTracker", "SessionTracker"},
    {"Network.PresenceManagerGame", "PresenceManagerGame"},
    {"Network.KStorageTask", "KStorageTask"},
    {"Network.KStorageUserProfile", "KStorageUserProfile"},
    {"Network.KStorageCommsManager", "KStorageCommsManager"},
    {"Statistic.ValueSynchronizer", "StatisticValueSynchronizer"},
    {"Network.UGCManager", "UGCManagerGame"},
    {"Network.Friends", "FriendsGame_PC"},
    {"MenuOverlay2", "MenuOverlay2"},
    {"Audio.Menu", "MenuMusicManager"},
};

namespace {

using KCORE::PropertyPath;

// Registers the class under the name on first use and writes the entry.
template <class T>
void ApplicationAddClass(KENGINE::ComponentAdder* adder, const PropertyPath& path, const char* name) {
  if (!adder) return;
  // Without a factory the registration is skipped, but the entry is still written by name.
  if (KENGINE::ComponentFactory* factory = adder->GetFactory()) {
    // The check goes by name alone, so a name that is already registered keeps its class and T is
    // ignored. It also lets the rules run again without registering a class twice.
    if (!factory->Find(name)) factory->template Register<T>(name);
  }
  // Comes after the registration, so the factory already knows the name when the entry is written.
  adder->AddByName(path, name);
}

}  // namespace

void ApplicationGlobalComponentsRule::AddComponents(const ApplicationLoadRuleParam* param) {
  KENGINE::ComponentAdder* adder = Adder();
  if (!adder) return;
  // Gives the row's path passed through Under, which is where the entry is written. LinkEvent
  // takes its source as the bare table path instead, and its targets through this helper.
  auto at = [this](int row) { return Under(kApplicationGlobalEntries[row].path); };
  auto name = [](int row) { return kApplicationGlobalEntries[row].className; };
  // Each entry's class registers on first use; the trigger system's
  // ("ClientTriggerComponent") is the game's own, registered with it.
  ApplicationAddClass<KENGINE::StatisticValueManager>(adder, at(0), name(0));
  ApplicationAddClass<AppSettingsManager>(adder, at(1), name(1));
  ApplicationAddClass<KENGINE::Audio>(adder, at(2), name(2));
  ApplicationAddClass<KENGINE::AudioSourceComponent>(adder, at(3), name(3));
  // Taken from row 2 rather than spelled out, so this reference follows a change of the audio
  // row's path. The literal paths further down do not.
  adder->AddValue(at(3) + PropertyPath("Audio"), at(2));
  ApplicationAddClass<KENGINE::TimeControl>(adder, at(4), name(4));
  adder->AddByName(at(5), name(5));
  adder->AddValue(at(5) + PropertyPath("AudioPath"), at(2));
  ApplicationAddClass<ProfileManagerComponent>(adder, at(6), name(6));
  adder->AddValue(at(6) + PropertyPath("OverlayMenu"), PropertyPath("Menu.ProfileOverlay"));
  // Row 28 has this path and is added much later in this function, so the reference is written
  // before its entry.
  adder->AddValue(at(6) + PropertyPath("UGCManager"), PropertyPath("Network.UGCManager"));
  adder->AddValue(at(6) + PropertyPath("Quazal"), PropertyPath("Network.Quazal"));
  ApplicationAddClass<KGAME::ProfileDataUpdate>(adder, at(7), name(7));
  // Links 1 and 2: the signed-in profile's game save is in: the saved
  // options are pushed, and the career is told.
  LinkEvent<ProfileManagerComponent, void*>(kApplicationGlobalEntries[6].path, &ProfileManagerComponent::ProfileLoaded,
                                            "ProfileLoaded")
      .To(&KGAME::ProfileDataUpdate::Request, "Request", at(7))
      .To(&KGAME::Career::OnProfileLoadedEvent, "OnProfileLoadedEvent", at(12));
  // The block database added next sits beneath this entry's path but has no row in the table; its
  // class name comes from the class itself.
  ApplicationAddClass<GlobalData>(adder, at(8), name(8));
  // The city blocks, where the in-game rules point "Track.BlockDatabase".
  ApplicationAddClass<KGAME::BlockDatabaseComponent>(adder, Under("GlobalData.BlockDatabase"),
                                                     KGAME::BlockDatabaseComponent::kClassName);
  ApplicationAddClass<KENGINE::FlashComponent>(adder, at(9), name(9));
  // The engine's Flash classes read their component references as text.
  adder->AddValue(at(9) + PropertyPath("AudioPath"), KCORE::String("Engine.Audio"));
  adder->AddValue(at(9) + PropertyPath("MemoryPoolSize"), 0);
  KCORE::Array<KCORE::String> arenas;
  char arena[64];
  // Each arena is one text of name, byte count and a zero, separated by commas: a count of 1048576
  // would give "Ingame,1048576,0". The buffer is shared by both arenas, so the first text is
  // pushed into the array before the second is formatted.
  std::snprintf(arena, sizeof arena, "%s,%i,%i", "Ingame", kIngameArenaBytes, 0);
  arenas.PushBack(KCORE::String(arena));
  std::snprintf(arena, sizeof arena, "%s,%i,%i", "Menu", kMenuArenaBytes, 0);
  arenas.PushBack(KCORE::String(arena));
  adder->AddValue(at(9) + PropertyPath("MemoryArenas"), arenas);
  ApplicationAddClass<KENGINE::FlashEndFrame>(adder, at(10), name(10));
  adder->AddValue(at(10) + PropertyPath("Flash"), KCORE::String("Engine.Flash"));
  ApplicationAddClass<KENGINE::FlashRenderComponent>(adder, at(11), name(11));
  adder->AddValue(at(11) + PropertyPath("FlashComponent"), KCORE::String("Engine.Flash"));
  // The ProfileLoaded link made earlier already names this row as a target, so changing the
  // career's row number means changing that link as well.
  ApplicationAddClass<KGAME::Career>(adder, at(12), name(12));
  adder->AddValue(at(12) + PropertyPath("DataPath"), PropertyPath("Data.Career"));
  adder->AddValue(at(12) + PropertyPath("SavePath"), PropertyPath("Save.Career"));
  // The game's save is read through the profile manager's save manager,
  // which hands itself to the career.
  ApplicationAddClass<KGAME::Options>(adder, at(13), name(13));
  ApplicationAddClass<KGAME::CarUpgradeDatabaseComponent>(adder, at(14), name(14));
  adder->AddValue(at(14) + PropertyPath("DataPath"), PropertyPath("Data.UpgradeParts"));
  adder->AddValue(at(14) + PropertyPath("BundlePath"), PropertyPath("Data.UpgradeBundles"));
  ApplicationAddClass<KGAME::LocalCarUpgradeStore>(adder, at(15), name(15));
  ApplicationAddClass<PathRandomizer>(adder, at(16), name(16));
  ApplicationAddClass<KGAME::ChallengeManager>(adder, at(17), name(17));
  // The challenges' data and save paths lie beneath the career's own, "Data.Career" and
  // "Save.Career", so moving either of those affects both components.
  adder->AddValue(at(17) + PropertyPath("DataPath"), PropertyPath("Data.Career.Challenges"));
  adder->AddValue(at(17) + PropertyPath("SavePath"), PropertyPath("Save.Career.Challenges"));
  ApplicationAddClass<KGAME::DevMenuManager>(adder, at(18), name(18));
  // This path goes through Under like the entries themselves, while the other paths given to this
  // component are written as they stand.
  adder->AddValue(at(18) + PropertyPath("DevMenuPath"), Under("Debug.DevMenu"));
  adder->AddValue(at(18) + PropertyPath("SettingsPath"), PropertyPath("DevSettings"));
  adder->AddValue(at(18) + PropertyPath("SettingsFile"), KCORE::String("devsettings.xml"));
  adder->AddValue(at(18) + PropertyPath("DatabasePath"), PropertyPath("ClientTemplates.Debug.DevMenuFinal"));
  ApplicationAddClass<KENGINE::LineBatchManagerComponent>(adder, at(19), name(19));
  ApplicationAddClass<NetworkUpdater>(adder, at(20), name(20));
  ApplicationAddClass<NetworkMatchMaking>(adder, at(21), name(21));
  // A null parameter is allowed here and gives a timer of 0; this is the one place in the rule
  // that reads the parameter.
  adder->AddValue(at(21) + PropertyPath("Timer"), param ? param->timer : 0u);
  adder->AddValue(at(21) + PropertyPath("Quazal"), PropertyPath("Network.Quazal"));
  ApplicationAddClass<NetworkSessionTracker>(adder, at(22), name(22));
  ApplicationAddClass<NetworkPresenceManager>(adder, at(23), name(23));
  ApplicationAddClass<KStorageTask>(adder, at(24), name(24));
  ApplicationAddClass<KStorageUserProfile>(adder, at(25), name(25));
  // Repeats the path of row 24 as a literal, as rows 26, 27 and 28 do below; renaming that row
  // without these leaves them pointing at the old path.
  adder->AddValue(at(25) + PropertyPath("KStorageTask"), PropertyPath("Network.KStorageTask"));
  ApplicationAddClass<KStorageCommsManager>(adder, at(26), name(26));
  adder->AddValue(at(26) + PropertyPath("KStorageTask"), PropertyPath("Network.KStorageTask"));
  ApplicationAddClass<KENGINE::StatisticValueSynchronizer>(adder, at(27), name(27));
  adder->AddValue(at(27) + PropertyPath("KStorageTask"), PropertyPath("Network.KStorageTask"));
  ApplicationAddClass<UGCManagerGame>(adder, at(28), name(28));
  adder->AddValue(at(28) + PropertyPath("OverlayMenu"), PropertyPath("Menu.ProfileOverlay"));
  adder->AddValue(at(28) + PropertyPath("Quazal"), PropertyPath("Network.Quazal"));
  adder->AddValue(at(28) + PropertyPath("QuazalTask"), PropertyPath("Network.QuazalTask"));
  adder->AddValue(at(28) + PropertyPath("KStorageTask"), PropertyPath("Network.KStorageTask"));
  // Links 3 and 4: the tracker follows the matchmaking's sessions.
  LinkEvent<NetworkMatchMaking, void*>(kApplicationGlobalEntries[21].path, &NetworkMatchMaking::sessionStarted)
      .To(&NetworkSessionTracker::AttachSession, at(22));
  // The counterpart of the link above: a started session is attached to the tracker and an ended
  // one detached, so the two links must be kept or removed together.
  LinkEvent<NetworkMatchMaking, void*>(kApplicationGlobalEntries[21].path, &NetworkMatchMaking::sessionEnded)
      .To(&NetworkSessionTracker::DetachSession, at(22));
  ApplicationAddClass<FriendsGame_PC>(adder, at(29), name(29));
}

// The parameter is unnamed because nothing here depends on it. The properties and the link refer
// to components of stage one, such as Flash, audio and the profile-data update. The link is given
// class and event names as text, so the compiler does not catch a misspelt one.
void ApplicationGlobalComponentsRuleStage2::AddComponents(const ApplicationLoadRuleParam*) {
  KENGINE::ComponentAdder* adder = Adder();
  if (!adder) return;
  const PropertyPath overlay = Under(kApplicationGlobalEntries[30].path);
  ApplicationAddClass<GameMenuOverlay2>(adder, overlay, kApplicationGlobalEntries[30].className);
  // Written as a PropertyPath, whereas the Flash classes of rows 10 and 11 take the same reference
  // as a String.
  adder->AddValue(overlay + PropertyPath("Flash"), PropertyPath("Engine.Flash"));
  adder->AddValue(overlay + PropertyPath("FirstInput"), PropertyPath("Debug.DevMenuManager"));
  adder->AddValue(overlay + PropertyPath("OverrideInput"), true);
  adder->AddValue(overlay + PropertyPath("Filename"), KCORE::String("data\\menu\\as3\\overlay.swf"));
  adder->AddValue(overlay + PropertyPath("MapFlashObject"), true);
  // Link 5: the overlay's input-device change to the profile-data update (a
  // later class).
  LinkRow(kApplicationGlobalEntries[30].path, "MenuOverlay2", "InputDeviceChanged")
      .To("ProfileDataUpdate", "RequestValue", PropertyPath("Engine.ProfileDataUpdate"));
  const PropertyPath music = Under(kApplicationGlobalEntries[31].path);
  ApplicationAddClass<KGAME::MenuMusicManager>(adder, music, kApplicationGlobalEntries[31].className);
  adder->AddValue(music + PropertyPath("Audio"), PropertyPath("Engine.Audio"));
}

// Pairs each rule with its stage. With the rule still open and the stage at Stage2, the first
// branch unifies the rule with the stage-one handle, fails on the stage test and is undone; the
// second then yields the stage-two handle. With the rule already given, the relation holds just
// when the stage fits it. The parameter has to be bound before evaluation, since the test reads
// through it.
castor::relation ApplicationLoadRuleRelations::RuleConditions(castor::lref<Handle> rule,
                                                              castor::lref<ApplicationLoadRuleParam> param) {
  auto when = [&rule, &param](const Handle& handle, uint32_t stage) {
    // The relation is evaluated after this function has returned, so the predicate captures its
    // own lref by value; capturing the reference to the argument would leave it dangling. Copies
    // of an lref share the same value, so a parameter bound later is still seen.
    castor::lref<ApplicationLoadRuleParam> p = param;
    return castor::relation(castor::And_r(castor::UnifyL<Handle>(rule, handle),
                                          castor::predicate([p, stage] { return p->stage == stage; })));
  };
  return castor::Or_r(when(HandleOf<ApplicationGlobalComponentsRule>(), ApplicationLoadRuleParam::Stage1),
                      when(HandleOf<ApplicationGlobalComponentsRuleStage2>(), ApplicationLoadRuleParam::Stage2));
}

castor::relation ApplicationLoadRuleRelations::RuleRelations(castor::lref<Handle>, castor::lref<HandleList>,
                                                             castor::lref<RelationType>) {
  // Yields no solutions: no rule here is related to others, and the order comes from the stages
  // alone.
  return castor::False();
}
