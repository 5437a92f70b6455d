#pragma once
// The twenty replicated classes, registered in this order at first use of the
// registry, which fixes their class ids 1 to 20. Each is a list of
// replicated properties in wire order: ids, order and property lists are the
// wire protocol, the same on every peer.

#include <cstdint>

#include "kcore/text/String.h"
#include "knet/replication/ReplicatedProperty.h"

namespace NETWORK {

#define KNET_REPLICATED_CLASS_ID(id)                          \
 public:                                                      \
  static constexpr uint32_t kClassId = id;                    \
  uint32_t GetClassId() const override { return kClassId; }

using Handle = ReplicatedObjectHandle;
using WeakHandle = WeakReplicatedObjectHandle;

class ReplicatedVoiceInfo : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(1)
  enum MODE_ENUM : uint32_t {};
  Property<IdClass<int64_t>> userId;
  Property<bool> voiceFlag1;
  Property<bool> voiceFlag2;
  Property<bool> voiceFlag3;
  Property<bool> voiceFlag4;
  Property<EnumType<MODE_ENUM, 3>> mode;
};

class ReplicatedUpgrade : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(2)
  Property<KCORE::String> name;
  Property<float> value;
};

class ReplicatedUserData : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(3)
  Property<KCORE::String> data;
};

class IngamePlayerData : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(4)
  Property<uint16_t> value;
  Property<bool> flag;
};

class ReplicatedRelayInformation : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(5)
  ArrayProperty<int32_t> numbers;
  ArrayProperty<uint8_t> bytes;
  Property<uint8_t> value;
};

class ReplicatedPlayerBase : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(6)
  enum STATUS_ENUM : uint32_t {};
  enum KICKVOTE_ENUM : uint32_t {};
  Property<BitType<4>> gameValue;         // 0: the start's slot index
  Property<int32_t> peerId;               // 1
  Property<IdClass<int64_t>> playerId;    // 2
  Property<bool> privateSlot;             // 3
  Property<bool> firstLocalPlayer;        // 4
  Property<bool> readyRequest;            // 5
  Property<bool> joined;                  // 6
  Property<BitType<3>> value7;            // 7: the start value
  Property<BitType<1>> value8;            // 8
  Property<bool> kicked;                  // 9
  Property<int32_t> value10;              // 10: the car-list index
  Property<bool> value11;                 // 11
  Property<KCORE::String> name;           // 12
  Property<bool> leaving;                 // 13
  Property<EnumType<STATUS_ENUM, 7>> status;         // 14
  Property<EnumType<KICKVOTE_ENUM, 3>> kickVote;     // 15
  Property<BitType<2>> value16;           // 16
  Property<uint8_t> value17;              // 17
  Property<uint8_t> value18;              // 18
  Property<Handle> voiceInfo;             // 19
  Property<bool> value20;                 // 20
  Property<BitType<6>> value21;           // 21
  Property<float> value22;                // 22
  Property<float> value23;                // 23
  Property<uint32_t> joinTime;            // 24
  Property<BitType<1>> value25;           // 25
  Property<WeakHandle> session;           // 26
  Property<Handle> relayInformation;      // 27
  Property<Handle> userData;              // 28
  Property<Handle> ingameData;            // 29
  ArrayProperty<Handle> upgrades;         // 30
};

class ReplicatedScoreUpdateHelper : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(7)
  Property<Handle> player;
  ArrayProperty<Handle> players;
  Property<bool> flag2;
  Property<bool> flag3;
  ArrayProperty<uint32_t> values;
  ArrayProperty<BitType<7>> fields;
  Property<uint64_t> linkValue;
  Property<bool> flag7;
  Property<IdClass<int32_t>> sessionId;
  Property<IdClass<NETID>> hostAddress;
  Property<bool> flag10;
};

class ReplicatedKickVote : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(8)
  Property<bool> inProgress;
  Property<bool> result;
  Property<KCORE::String> targetName;
  Property<IdClass<int64_t>> targetId;
  ArrayProperty<IdClass<int64_t>> voters;
};

class ReplicatedRaceStatus : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(9)
  Property<BitType<4>> value0;
  Property<BitType<4>> value1;
  Property<BitType<4>> value2;
  Property<bool> beforeStart;
  Property<uint32_t> value4;
};

class ReplicatedNetworkGroupTimePlayer : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(10)
  Property<int32_t> peerId;
  Property<bool> excluded;
  Property<uint32_t> reportedTime;
};

class ReplicatedNetworkGroupTime : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(11)
  Property<uint32_t> startTime;
  ArrayProperty<Handle> players;
  Property<WeakHandle> session;
};

// The group start time: the latest time reported by the counted players,
// settled once every one of them has reported. What registry id 11 makes.
class NetworkGroupTime : public ReplicatedNetworkGroupTime {
 public:
  NetworkGroupTime();
  // Settles the start time while it is 0 and every counted player has
  // reported; with no counted player it stays 0.
  void Update();
  void ResetPlayer(ReplicatedNetworkGroupTimePlayer* player);
  // Gives the time to every entry of a player of this peer.
  void SetPlayerTimes(uint32_t networkTimeMs, int32_t localPeerId);
  uint32_t GetStartTime() const { return startTime.Get(); }
};

class ReplicatedRelays : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(12)
  ArrayProperty<uint16_t> list0;
  ArrayProperty<uint16_t> list1;
  ArrayProperty<uint16_t> list2;
};

class ReplicatedSessionBase : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(13)
  Property<bool> open;                        // 0
  Property<IdClass<int32_t>> sessionId;       // 1
  Property<IdClass<NETID>> hostAddress;       // 2
  Property<KCORE::String> name;               // 3
  Property<BitType<4>> publicSlots;           // 4
  Property<BitType<4>> publicSlotsUsed;       // 5
  Property<BitType<4>> privateSlots;          // 6
  Property<BitType<4>> privateSlotsUsed;      // 7
  Property<bool> sessionOption;               // 8
  Property<bool> value9;                      // 9
  Property<BitType<6>> value10;               // 10
  ArrayProperty<Handle> players;              // 11
  Property<Handle> leader;                    // 12
  Property<int32_t> gameNumber;               // 13
  ArrayProperty<IdClass<int64_t>> playerIds;  // 14
  Property<uint32_t> randomSeed;              // 15
  Property<Handle> kickVote;                  // 16
  ArrayProperty<bool> readyFlags;             // 17
  Property<uint32_t> value18;                 // 18
  Property<uint32_t> value19;                 // 19
  Property<KCORE::String> text20;             // 20
  Property<KCORE::String> text21;             // 21
  Property<KCORE::String> password;           // 22
  Property<uint8_t> value23;                  // 23
  Property<uint8_t> value24;                  // 24
  Property<bool> value25;                     // 25
  Property<Handle> raceStatus;                // 26
  Property<Handle> groupTime;                 // 27
  Property<BitType<1>> value28;               // 28
  Property<Handle> scoreUpdater;              // 29
  Property<uint64_t> linkValue;               // 30
  Property<uint16_t> ownerObjectId;           // 31
  Property<Handle> tournament;                // 32
  Property<bool> gameInProgress;              // 33
  Property<Handle> relays;                    // 34
  Property<bool> value35;                     // 35
  Property<bool> value36;                     // 36
  Property<Handle> userData;                  // 37

  // The player at an index of the players list, or null (no such index,
  // a null handle, or an object of another class).
  ReplicatedPlayerBase* GetPlayer(uint32_t index);
};

// The game's own classes. Only their value types and order are fixed (they
// are the wire format); what the values mean is the game's.

// The in-game status: a flag and the in-game data of every player.
class IngameReplicationStatus : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(14)
  Property<bool> flag;              // 0
  ArrayProperty<Handle> playerData;  // 1: IngamePlayerData

  // The player data at an index, or null (no such index, a null handle, or
  // an object of another class).
  IngamePlayerData* GetPlayerData(uint32_t index);
};

class ReplicatedCityPoolItem : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(15)
  Property<int32_t> value0;
  Property<uint32_t> value1;
};

// Attached to every session a lobby creates.
class ReplicatedMultiplayerSessionInfo : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(16)
  Property<KCORE::String> text0;
  Property<KCORE::String> text1;
  Property<uint8_t> value2;
  Property<uint8_t> value3;
  Property<uint8_t> value4;
};

class ReplicatedEventPoolItem : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(17)
  Property<int32_t> value0;
  Property<uint32_t> value1;
  Property<uint8_t> value2;
};

class ReplicatedFriendMatchSessionInfo : public ReplicatedObject {
  KNET_REPLICATED_CLASS_ID(18)
  Property<uint32_t> value0;     // 0
  Property<uint8_t> value1;      // 1
  ArrayProperty<Handle> events;  // 2: ReplicatedEventPoolItem

  ReplicatedEventPoolItem* GetEvent(uint32_t index);
};

// The game's session: the base session's properties, then these. A peer
// that learns of a session builds this class.
class ReplicatedSession : public ReplicatedSessionBase {
  KNET_REPLICATED_CLASS_ID(19)
  // 0 for the sessions a lobby creates.
  enum SESSIONTYPE_ENUM : uint32_t { kSessionTypeLobby = 0, kSessionTypeOther = 1 };
  Property<Handle> multiplayerSessionInfo;              // 38
  Property<Handle> friendMatchSessionInfo;              // 39: null unless announced
  Property<int32_t> lobbyCountdownRunning;              // 40: 1 while it runs
  Property<int32_t> lobbyCountdownSeconds;              // 41: whole seconds left
  Property<int32_t> startCountdownRunning;              // 42
  Property<int32_t> startCountdownSeconds;              // 43
  Property<int32_t> raceStarting;                       // 44: 1 once the host starts
  Property<EnumType<SESSIONTYPE_ENUM, 2>> sessionType;  // 45

  ReplicatedMultiplayerSessionInfo* GetMultiplayerSessionInfo();
  ReplicatedFriendMatchSessionInfo* GetFriendMatchSessionInfo();
};

// The game's session player: the base player's properties, then these. A
// peer that learns of a player builds this class.
class ReplicatedPlayer : public ReplicatedPlayerBase {
  KNET_REPLICATED_CLASS_ID(20)
  Property<int32_t> carListIndex;    // 31: the current car's place in the career list
  Property<BitType<3>> startChoice;  // 32
  Property<int32_t> raceScore;       // 33: summed over the session's races
  Property<int32_t> raceWins;        // 34
  Property<int32_t> raceStartedAck;  // 35: 1 once the race started from the lobby
};

#undef KNET_REPLICATED_CLASS_ID

constexpr uint32_t kReplicatedClassCount = 20;

}  // namespace NETWORK
