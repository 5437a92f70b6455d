/*
 * Holds the hook orders as fixed tables of path patterns and hands them to the client and server
 * objects. Apply passes the tables to the two objects one hook at a time, while kLists names the
 * same tables so that TotalCount, or a caller, can walk them with Count. Nothing here matches a
 * pattern or runs a component; position in a table is the whole meaning of an entry. The tables
 * are constant, so the functions share no changing state and the counts hold before and after
 * Apply.
 */
#include "UpdateOrder.h"

#include "kengine/engine/GameClientServerBase.h"

namespace UpdateOrder {

// Cars are initialised from the outside in: "CarManager", then "Cars.Car*", then patterns for
// deeper levels. That is no general rule, since "Track.PrefabManager" stands before "Track". In
// all these tables a forgotten comma joins two neighbouring strings into one pattern without a
// compile error, and both entries are lost.
const char* const kClientInit[] = {
    "Game.FlashMemoryArena.*", "Engine.Particles", "Trigger.TriggerSystem", "Track.PrefabManager",
    "Engine.ObjectPropertyManager", "AdvancedMode.EditorContentLoader", "AdvancedMode.ObjectGrabber", "Track",
    "Audio.InGame.AudioCullingManager", "Audio.InGame.FlybySounds", "Audio.InGame.TrafficSounds",
    "AI.AIPropertyOverrider", "Network.DeltaCompressedObjects", "Network.DeltaObjectFactory", "CarManager",
    "Cars.Car*", "Cars.Car*.EngineSounds", "Cars.*.AIObserver*", "Cars.*.PlayerInterface", "Cars.*", "Cars.*.*",
    "Cars.*.*.*", "Cars.*.CutsceneProtection", "ViewportManager", "Engine.CameraInitialize",
    "SoftBodyDeformManager", "TrafficManager", "Engine.Camera", "Visualizer", "AmbientDepthManager",
    "RaceStateHelper", "DerbyRules", "DerbyRules.*", "Engine.StartpointVisualizer",
    "Debug.DevMenu.Track.ViewStartpoints", "Engine.CheckpointVisualizer", "Debug.DevMenu.Track.ViewCheckpoints",
    "Engine.SectorVisualizer", "Debug.DevMenu.Track.ViewSectors", "GarageCameraController", "Garage", nullptr};

const char* const kServerInit[] = {"AI.ServerAIPropertyOverrider", nullptr};

// The AI entries, from the observers through "AI.ControllerAI", stand before "Cars.Car*".
// "Debug.DevMenu" needs one pattern per depth because a star never crosses a dot:
// "Debug.DevMenu.*.*" covers two levels below it and not three.
const char* const kBeginFrame[] = {
    "Engine.TimeControl.*", "Engine.TimeControl", "Engine.ComHost", "Game.StateMachines.*", "Engine.Particles",
    "UberSlowdownCameraController", "ActionCameraDetector", "AI.AIInterface", "AI",
    "Cars.Car*.HandicapPropertyMapper", "Cars.Car*.AIObservers-*", "AI.AIObserver*", "AI.*",
    "Cars.Car*.AIHandicapCollector", "Cars.Car*.IndividualAI", "Cars.Car*.AIControllers-*",
    "Cars.Car*.AIHandicapComponent-*", "Cars.Car*.AIHandicapApplier", "AI.ControllerAI", "Cars.*.LocalNetKeyframer",
    "Cars.*.RemoteNetKeyframer", "Cars.Car*", "Cars.*.*", "Cars.*.DamageTracker", "Cars.*.DamageReceivedTracker",
    "Engine.Camera", "Debug.*", "Debug.*.*", "Debug.*.*.*", "Debug.DevMenu.*", "Debug.DevMenu.*.*",
    "Debug.DevMenu.*.*.*", "Debug.DevMenu.*.*.*.*", "Test.*", "Editor.*", "GarageCameraController", nullptr};

// "RagdollProto" stands twice; the first position decides.
const char* const kUpdate[] = {
    "Debug.DevMenu.*", "Debug.DevMenu.*.*", "Debug.DevMenu.*.*.*", "Debug.DevMenu.*.*.*.*",
    "Game.StartSynchronizeCountdown", "Game.EndSynchronizeCountdown", "Game.CountdownStarter",
    "Network.FriendMatchStarter", "Network.MultiplayerRacingStarter", "ConnectionStateManager", "RagdollProto",
    "Track.Analyze.*", "Engine.Particles", "Engine.PropertyPool", "Trigger.TriggerSystem", "Trigger.TriggerUpdate",
    "AI.AIInterface", "AI", "PauseCameraController", "JumpHelperManager", "Cars.Car*.RacePositionTracker",
    "Cars.Car*.SectorStatus", "Cars.Car*.CarStatus", "Cars.Car*.DamageTracker", "Cars.Car*.DamageReceivedTracker",
    "Cars.Car*.AIObservers-*", "AI.AIObserver*", "AI.*", "Cars.Car*.Control", "Cars.Car*.AIControllers-*",
    "AI.ControllerAI", "Cars.Car*.CarAttack", "Cars.Car*.BaseController", "AI.DebugDump",
    "Engine.ParticleSystem2D", "RaceStateHelper", "Track", "Cars.Car*.Forces", "Engine.Physics.Integrator",
    "Cars.Car*.CollisionHelper", "Cars.Car*", "Cars.Car*.*", "Cars.Car*.*.*", "RagdollProto", "TrafficManager",
    "Gameplay.*", "Game.StateMachines.*", "Game.Career", "Game.UpgradeStore", "Engine.Camera",
    "Engine.SectorVisualizer", "GameMode.*.*", "GhostCarPlayback", "Achievements.*", "AudioIngame.*",
    "AdvancedMode.*", "Editor.*", "CityCreatorLayout3D", "Engine.Synchronizer", nullptr};

// "Engine.Physics.Integrator" follows the cars and precedes the network entries, so those run
// after its hook. Some paths fit two entries, such as "Audio.InGame.AudioCullingManager", which
// also fits "Audio.InGame.*"; moving either one can change where that component runs.
const char* const kEndFrame[] = {
    "SoftBodyDeformManager", "Cars.Car*", "Cars.Car*.*", "Cars.Car*.*.*", "Cars.*.Particles", "Engine.Particles",
    "Track", "Engine.Physics.Integrator", "Network.DeltaCompressedObjects", "Network.Updater",
    "Network.MatchMaking", "Network.Quazal", "Network.KStorageUserProfile", "Network.Steam", "Network.UGCManager",
    "Network.OnlineHighscoreManager", "Cars.*.AudioUpdate", "Audio.InGame.*", "Audio.InGame.AudioCullingManager",
    "AreaEffects.*", "Engine.MenuAudio", "Engine.Audio", "SpecialEventUpdate", "PauseCameraController",
    "GhostCarRecorder", "Debug.DebugTargets.*", "Debug.DevMenu.*", "Debug.DevMenu.*.*", "Debug.DevMenu.*.*.*",
    "Debug.DevMenu.*.*.*.*", "Debug.DevMenu.DebugOutput.Network.NetworkStatRendererItems.*",
    "Debug.DevMenuManager", "Test.*", "DerbyRules", "DerbyRules.*", "Engine.Camera", "Engine.OceanWater",
    "Engine.WeatherAnimation", "RouteMarkers.*", "Engine.ProfileManager", "AdvancedMode.*", "StatsCollector",
    "Localization.*", "Editor.*", "Cars.Car*.HUD", "MasterMenu", "MasterMenu.*", "MenuOverlay2",
    "Network.KStorageMenuCallManager", "Game.TimedChallengeManager", "Game.FreeToPlayOverlay", "Statistic.*",
    "Network.PresenceManagerGame", "GarageCameraController", nullptr};

// Here "Cars.*.*" stands before "Cars.Car*", the reverse of EndFrame, so the car order of one
// table must not be copied to the other. "Cars.Car*.HUD.RpmMeter" needs its own entry because
// "Cars.*.*" stops one level above it.
const char* const kSyncFrame[] = {
    "Game.Reset", "Engine.StateMachine", "Engine.Camera", "Engine.Flash", "Engine.ProfileDataUpdate",
    "Trigger.TriggerSystem", "Trigger.TriggerUpdate", "Audio.InGame", "Audio.Derby", "Network.SessionTracker",
    "Cars.*.*", "Cars.Car*", "SoftBodyDeformManager", "AdvancedMode.*", "Track", "Cars.Car*.CarEffects",
    "Cars.Car*.TireEffect", "Engine.Particles", "Cars.Car*.HUD", "Cars.Car*.HUD.RpmMeter", "TrafficManager",
    "MasterMenu", "Network.KStorageTask", "Network.KStorageUserProfile", "MenuOverlay2", "Debug.DevMenu.*",
    "Debug.DevMenu.*.*", "Debug.DevMenu.*.*.*", "Debug.DevMenu.*.*.*.*", "Resource.TextureInformation",
    "Test.TimedTextureInformation", "Editor.*", "Debug.DevScreenShot", "XboxNotifyManager", "PS3NotifyManager",
    "Network.Friends", nullptr};

// The Begin and End entries work as brackets: a 2D component belongs between "Engine.Begin2D" and
// "Engine.End2D", a debug one between "Engine.BeginDebug2D" and "Engine.EndDebug2D". A component
// that no pattern matches runs after "Engine.EndScene", so anything that draws must be listed.
const char* const kRender[] = {
    "Engine.BeginScene", "Engine.Flash", "Engine.SectorVisualizer", "Engine.CheckpointVisualizer",
    "Engine.StartpointVisualizer", "Cars.Car*.InWorldHUD.*", "Cars.Car*.InWorldHUD", "Cars.Car*.ResultScreen.*",
    "Cars.Car*.ResultScreen", "Cars.Car*.PreRaceScreen.*", "Cars.Car*.PreRaceScreen", "Visualizer",
    "Debug.LineBatchManager", "Cars.Car*.CarDebugVisualizer", "Cars.Car*.AI*", "Cars.Car*",
    "SoftBodyDeformManager", "Game.Render", "AmbientDepthManager", "AdvancedMode.*", "Engine.Begin2D",
    "AI.AIDebugDump", "Engine.StateMachine", "Game.Render2D", "Engine.Camera", "ObjectGrabber",
    "Cars.Car*.HUD.Minimap", "Cars.Car*.HUD", "Cars.Car*.HUD.RpmMeter", "MasterMenu", "MenuOverlay2",
    "Engine.End2D", "Cars.Car*.PowerMagnet", "Engine.InvalidateRenderState", "Engine.BeginDebug2D",
    "Engine.ParticleSystem2D", "Debug.DebugTargets.*", "Debug.DevMenu.*", "Debug.DevMenu.*.*",
    "Debug.DevMenu.*.*.*", "Debug.DevMenu.*.*.*.*", "Debug.DevMenu", "TechDemo.*", "Editor.*",
    "Engine.EndDebug2D", "Engine.FlashEndFrame", "Engine.EndScene", nullptr};

// Apply does not read this table, so a new list has to be added in both places. Dropping a row
// while the size stays 7 would leave an entry with null patterns, which Count would dereference.
const List kLists[7] = {
    {"client init", kClientInit}, {"server init", kServerInit}, {"BeginFrame", kBeginFrame},
    {"Update", kUpdate},          {"EndFrame", kEndFrame},      {"SyncFrame", kSyncFrame},
    {"Render", kRender},
};

// Both parameters have the same type, so swapped arguments would compile and give each side the
// other's init order. The tables last as long as the program, so the pointers passed stay valid.
void Apply(KENGINE::GameClientServerBase& client, KENGINE::GameClientServerBase& server) {
  client.SetInitOrderPatterns(kClientInit);
  server.SetInitOrderPatterns(kServerInit);
  client.SetBeginFrameOrderPatterns(kBeginFrame);
  // In this table the AI and control entries precede "Cars.Car*.Forces", which precedes
  // "Engine.Physics.Integrator", so a tick's control hooks run before its forces are integrated.
  client.SetUpdateOrderPatterns(kUpdate);
  client.SetEndFrameOrderPatterns(kEndFrame);
  client.SetSyncFrameOrderPatterns(kSyncFrame);
  client.SetRenderOrderPatterns(kRender);
}

// The closing nullptr is the only end mark and is not counted: kServerInit gives 1, and a list
// holding just nullptr gives 0. The pointer itself must not be null.
std::size_t Count(const char* const* patterns) {
  std::size_t n = 0;
  while (patterns[n]) ++n;
  return n;
}

// Counts entries, not distinct patterns: "RagdollProto" adds 2 through kUpdate, and a pattern used
// for several hooks counts once in each list.
std::size_t TotalCount() {
  std::size_t total = 0;
  for (const List& list : kLists) total += Count(list.patterns);
  return total;
}

}  // namespace UpdateOrder
