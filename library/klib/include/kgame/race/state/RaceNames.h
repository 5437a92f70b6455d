#pragma once
// The names and numbers the race's client and server components share: game
// modes, race status values, the paths of the phase values, the commands a
// client sends under its car's path and the remote calls the server makes.

#include <cstdint>

namespace KGAME {

// "EventSettings.GameMode".
namespace GameModes {
enum : int { None = 0, Racing = 1, CarTuning = 2, Editor = 3, Derby = 4, TeamDerby = 5, Demo = 6 };
}  // namespace GameModes

// The race status of a car ("Cars.Car#.RaceStatus.RaceStatus"); only Racing
// counts as still in the race.
namespace RaceStatusValue {
enum : int { NotSet = 0, Racing = 1, ContactTimeOut = 2, Out = 3, KillRequested = 4, Disconnected = 5 };
}  // namespace RaceStatusValue

namespace RaceNames {
// Where the game rules live (server and client, under the owner's base path).
inline constexpr const char* kGameRules = "GameRules";
// The phase values under "GameRules" (server values, client mirrors).
inline constexpr const char* kPreRaceStarted = "PreRaceStarted";
inline constexpr const char* kRaceStarted = "RaceStarted";
inline constexpr const char* kRaceFinished = "RaceFinished";
// Absolute forms below the base path, as other components read them.
inline constexpr const char* kRaceStartedPath = "GameRules.RaceStarted";
inline constexpr const char* kRaceFinishedPath = "GameRules.RaceFinished";

// The five phase commands, under a car's path ("Cars.Car0.GameRules.StartRace").
enum Command : int { StartPreRace = 0, StartRace = 1, StopRace = 2, FinishRace = 3, StartPostRaceCountdown = 4 };
inline constexpr int kCommandCount = 5;
inline constexpr const char* kCommandPaths[kCommandCount] = {
    "GameRules.StartPreRace", "GameRules.StartRace", "GameRules.StopRace", "GameRules.FinishRace",
    "GameRules.StartPostRaceCountdown"};

// Remote calls of the server to the clients, under the component's path.
inline constexpr const char* kRpcRaceStarted = "RpcRaceStarted";    // no arguments
inline constexpr const char* kRpcRaceFinished = "RpcRaceFinished";  // bool completed
inline constexpr const char* kStartCountdown = "StartCountdown";    // uint32 end time (ms)
inline constexpr const char* kCountdown = "Countdown";              // int length (ms), a setting

// The synchronised countdowns.
inline constexpr const char* kStartSynchronizeCountdown = "Game.StartSynchronizeCountdown";
inline constexpr const char* kCountdownStarter = "Game.CountdownStarter";
inline constexpr const char* kEndSynchronizeCountdown = "Game.EndSynchronizeCountdown";

// Race status, under the car's "RaceStatus".
inline constexpr const char* kRaceStatus = "RaceStatus";
inline constexpr const char* kContactTimer = "ContactTimer";
inline constexpr const char* kEnableContactTimer = "EnableContactTimer";
inline constexpr const char* kRpcUpdateRaceStatus = "RpcUpdateRaceStatus";        // server -> client, int
inline constexpr const char* kRpcRequestStatusChange = "RpcRequestStatusChange";  // client -> server, int
inline constexpr const char* kContactTimerAdd = "Settings.Gameplay.GameModes.Derby.ContactTimerAdd";
inline constexpr const char* kContactTimerInitial = "Settings.Gameplay.GameModes.Derby.ContactTimerInitialDuration";
inline constexpr const char* kContactTimerMaximum = "Settings.Gameplay.GameModes.Derby.ContactTimerMaximum";

// Connection state, at "ConnectionStateManager".
inline constexpr const char* kConnectionStateManager = "ConnectionStateManager";
inline constexpr const char* kPlayerDisconnected = "PlayerDisconnected";  // client -> server, int car id

// Function-argument type codes.
inline constexpr uint8_t kArgInt = 2;
inline constexpr uint8_t kArgUint = 5;
inline constexpr uint8_t kArgBool = 9;
}  // namespace RaceNames

}  // namespace KGAME
