/*
 * Fills the replicated class registry in a fixed order, resolves handles held by session objects
 * into typed pointers, and settles a common start time for a group of players. Registration checks
 * that the id handed out equals the constant of the class. For the start time, SetPlayerTimes
 * records the local peer's time, and Update turns the reports into startTime once the counted
 * players have reported.
 */
#include "knet/replication/ReplicatedClasses.h"

#include "kcore/debug/Fatal.h"

namespace NETWORK {

namespace {

template <class T>
ReplicatedObject* Make() {
  return new T;
}

template <class Registered, class Made = Registered>
void Register(const char* name) {
  // Registered supplies the expected id and Made the object that gets built, so a class with
  // behaviour can be created under the id of its plain data class.
  if (RegisterReplicatedClass(&Make<Made>, name) != Registered::kClassId) {
    K_FATAL("Replicated class %s registered out of order", name);
  }
}

}  // namespace

// The one order every peer registers in: it fixes the class ids.
void RegisterBuiltInReplicatedClasses() {
  // Ids are handed out from 1 in call order, so this class must have kClassId 1. Moving a line, or
  // registering another class earlier, ends in the K_FATAL above.
  Register<ReplicatedVoiceInfo>("ReplicatedVoiceInfo");
  Register<ReplicatedUpgrade>("ReplicatedUpgrade");
  Register<ReplicatedUserData>("ReplicatedUserData");
  Register<IngamePlayerData>("IngamePlayerData");
  Register<ReplicatedRelayInformation>("ReplicatedRelayInformation");
  Register<ReplicatedPlayerBase>("ReplicatedPlayerBase");
  Register<ReplicatedScoreUpdateHelper>("ReplicatedScoreUpdateHelper");
  Register<ReplicatedKickVote>("ReplicatedKickVote");
  Register<ReplicatedRaceStatus>("ReplicatedRaceStatus");
  Register<ReplicatedNetworkGroupTimePlayer>("ReplicatedNetworkGroupTimePlayer");
  // The session and the application timer need the group time's behaviour.
  Register<ReplicatedNetworkGroupTime, NetworkGroupTime>("ReplicatedNetworkGroupTime");
  Register<ReplicatedRelays>("ReplicatedRelays");
  Register<ReplicatedSessionBase>("ReplicatedSessionBase");
  Register<IngameReplicationStatus>("IngameReplicationStatus");
  Register<ReplicatedCityPoolItem>("ReplicatedCityPoolItem");
  Register<ReplicatedMultiplayerSessionInfo>("ReplicatedMultiplayerSessionInfo");
  Register<ReplicatedEventPoolItem>("ReplicatedEventPoolItem");
  Register<ReplicatedFriendMatchSessionInfo>("ReplicatedFriendMatchSessionInfo");
  Register<ReplicatedSession>("ReplicatedSession");
  // Twentieth call, class id 20. A class added after this one leaves the existing ids unchanged.
  Register<ReplicatedPlayer>("ReplicatedPlayer");
}

// Null means either an index past the end or a handle that does not resolve, so callers have to
// test the result.
ReplicatedPlayerBase* ReplicatedSessionBase::GetPlayer(uint32_t index) {
  if (index >= players.Count()) return nullptr;
  return players.At(index).ResolveAs<ReplicatedPlayerBase>();
}

IngamePlayerData* IngameReplicationStatus::GetPlayerData(uint32_t index) {
  if (index >= playerData.Count()) return nullptr;
  return playerData.At(index).ResolveAs<IngamePlayerData>();
}

ReplicatedEventPoolItem* ReplicatedFriendMatchSessionInfo::GetEvent(uint32_t index) {
  if (index >= events.Count()) return nullptr;
  return events.At(index).ResolveAs<ReplicatedEventPoolItem>();
}

ReplicatedMultiplayerSessionInfo* ReplicatedSession::GetMultiplayerSessionInfo() {
  return multiplayerSessionInfo.Get().ResolveAs<ReplicatedMultiplayerSessionInfo>();
}

ReplicatedFriendMatchSessionInfo* ReplicatedSession::GetFriendMatchSessionInfo() {
  return friendMatchSessionInfo.Get().ResolveAs<ReplicatedFriendMatchSessionInfo>();
}

NetworkGroupTime::NetworkGroupTime() { startTime.Set(0); }

// Takes the latest report: 5000 and 5200 give 5200. A startTime other than 0 is final here and is
// not computed again.
void NetworkGroupTime::Update() {
  if (startTime.Get() != 0) return;
  uint32_t latest = 0;
  for (uint32_t i = 0; i < players.Count(); ++i) {
    auto* player = players.At(i).ResolveAs<ReplicatedNetworkGroupTimePlayer>();
    // A player whose object has not arrived yet has not reported either:
    // settling without it would start the game before that peer is ready.
    if (!player) {
      // A null handle is an empty slot and holds nobody up.
      if (players.At(i).IsNull()) continue;
      return;
    }
    if (player->excluded.Get()) continue;
    if (player->reportedTime.Get() == 0) return;  // not every player has reported
    if (player->reportedTime.Get() > latest) latest = player->reportedTime.Get();
  }
  // With no counted player latest is 0 and the next update tries again.
  if (latest != 0) startTime.Set(latest);
}

void NetworkGroupTime::ResetPlayer(ReplicatedNetworkGroupTimePlayer* player) {
  if (player) player->reportedTime.Set(0);
}

// A time of 0 would still count as not reported in Update.
void NetworkGroupTime::SetPlayerTimes(uint32_t networkTimeMs, int32_t localPeerId) {
  for (uint32_t i = 0; i < players.Count(); ++i) {
    auto* player = players.At(i).ResolveAs<ReplicatedNetworkGroupTimePlayer>();
    if (player && player->peerId.Get() == localPeerId) player->reportedTime.Set(networkTimeMs);
  }
}

}  // namespace NETWORK
