/*
 * Declares one small class per state and groups the static state objects into maps. A context
 * holds a pointer to its current state; the state's Entry and Exit receive that context by
 * reference, so the data of a run lives in the context and not in the shared state. Each service
 * has its own state base that fixes the context type, below it one default class per map, and
 * below that the leaf classes. Changing the pointer runs no hooks by itself: the caller has to run
 * Exit on the old state and Entry on the new one around SetState.
 */
#pragma once
// The state objects of the service state machines written as classes. Every
// state exists once, as a static object shared by all contexts of its kind,
// created before the program starts; a context changes state by pointing
// at another of these objects.

#include <cstdint>

namespace statemap {

// Root of all state classes. Since each state exists as one object, comparing addresses is enough
// to tell whether a context is in a given state. It has no Entry or Exit, because those need a
// concrete context type.
class State {
 public:
  // Keeps a copy of the name cut to 100 characters.
  State(const char* name, int32_t id);
  // A copy would share the name buffer held by name_ and would also be a second object for the
  // same state, which breaks comparison by address.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  virtual ~State();
  // Valid as long as the state object lives. A name of 130 characters is kept as its first 100, so
  // two long names that differ only after that point read alike; compare the objects, not the
  // text.
  const char* GetName() const { return name_; }
  int32_t GetId() const { return id_; }

 private:
  char* name_;
  int32_t id_;
};

// The base of the contexts: the current state object.
class FSMContext {
 public:
  virtual ~FSMContext() = default;
  // Answers the common base, so a service has to cast down to its own state class before it can
  // call Entry or Exit. That cast is right only if the context was given states of its own family.
  State* GetState() const { return state_; }
  // Stores the pointer and does nothing else. The parameter is the common base, so the compiler
  // accepts a state of any service; passing one of the right family is up to the caller.
  void SetState(State* state) { state_ = state; }

 private:
  // Null until the first SetState, so a context needs a start state before its state is used. It
  // holds one state only: a context that goes into another map and wants to come back must
  // remember the earlier pointer itself. The state is static and must not be deleted through it.
  State* state_ = nullptr;
};

}  // namespace statemap

namespace NETWORK {

// A forward declaration is enough, because the states only take the context by reference. Source
// files that look inside it need the full class.
class MatchMakingContext;

// Ties the states below to MatchMakingContext. The inherited constructor passes name and id down
// through each level, so a leaf class needs no constructor of its own, and no state can be created
// without both values.
class MatchMakingState : public statemap::State {
 public:
  using statemap::State::State;
  // Entry and Exit do nothing unless overridden, so a state without work on arrival or departure
  // can stay an empty class. An override needs this exact context type; with another one it would
  // be a separate function and would not be called through the base.
  virtual void Entry(MatchMakingContext& /*context*/) {}
  virtual void Exit(MatchMakingContext& /*context*/) {}
};

// The layer shared by the thirteen states of Main. Behaviour overridden here applies to each of
// them unless the leaf overrides it again, while the other services stay unaffected.
class Main_Default : public MatchMakingState {
 public:
  using MatchMakingState::MatchMakingState;
};

// The leaf classes add no members. They give each state a type of its own, so that one state can
// override a hook without touching its neighbours.
class Main_StoppedOnline : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_StartingOnline : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_StoppingOnline : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_OnlineStarted : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_SearchingLobbies : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_OperationFailed : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_OperationCanceled : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_LobbySearchingFinished : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_JoiningLobby : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_CreatingLobby : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_InLobby : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_DisconnectingLobby : public Main_Default {
 public:
  using Main_Default::Main_Default;
};
class Main_DisconnectedOnline : public Main_Default {
 public:
  using Main_Default::Main_Default;
};

// Groups the state objects under one name; there is no need to create a Main. A new state takes
// three things: a leaf class, a declaration here and one definition in a source file that supplies
// name and id. The objects are not const, since SetState takes a plain pointer and the hooks are
// not const functions.
struct Main {
  static Main_StoppedOnline StoppedOnline;
  static Main_StartingOnline StartingOnline;
  static Main_StoppingOnline StoppingOnline;
  static Main_OnlineStarted OnlineStarted;
  static Main_SearchingLobbies SearchingLobbies;
  static Main_OperationFailed OperationFailed;
  static Main_OperationCanceled OperationCanceled;
  static Main_LobbySearchingFinished LobbySearchingFinished;
  static Main_JoiningLobby JoiningLobby;
  static Main_CreatingLobby CreatingLobby;
  static Main_InLobby InLobby;
  static Main_DisconnectingLobby DisconnectingLobby;
  static Main_DisconnectedOnline DisconnectedOnline;
};

}  // namespace NETWORK

namespace KENGINE {

class ProfileManagerContext;

// Common base of five maps: SelectProfileMap, OnlineMap, ServerOnlineMap, SignedInMap and
// ProcessingMap. Because they share it, one ProfileManagerContext can move between the maps and
// still use a single cast to call Entry and Exit.
class ProfileManagerState : public statemap::State {
 public:
  using statemap::State::State;
  virtual void Entry(ProfileManagerContext& /*context*/) {}
  virtual void Exit(ProfileManagerContext& /*context*/) {}
};

// Shared layer of the eleven profile selection states. It is separate from the default classes of
// the other four maps, so a change here does not reach them.
class SelectProfileMap_Default : public ProfileManagerState {
 public:
  using ProfileManagerState::ProfileManagerState;
};

class SelectProfileMap_NoProfile : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_SelectProfile : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_NoProfileSelected : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_ProfileInited : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_InitAchievements : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_AchievementError : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_ProfileLoaded : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
// SignedInMap has a state with this same short name. The two are different classes and different
// objects, so a comparison with one never matches the other.
class SelectProfileMap_SignedIn : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_SignedOut : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
class SelectProfileMap_ReturnToMainMenu : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};
// The first of three Cleanup states in this namespace; the online and the server maps have their
// own. The map prefix keeps the classes apart, and a context has to be pointed at the one of the
// map it is in.
class SelectProfileMap_Cleanup : public SelectProfileMap_Default {
 public:
  using SelectProfileMap_Default::SelectProfileMap_Default;
};

// Refer to these by their qualified name, such as SelectProfileMap::Cleanup, as the short names
// repeat in other maps. The order of the declarations says nothing about the order in which the
// states are visited.
struct SelectProfileMap {
  static SelectProfileMap_NoProfile NoProfile;
  static SelectProfileMap_SelectProfile SelectProfile;
  static SelectProfileMap_NoProfileSelected NoProfileSelected;
  static SelectProfileMap_ProfileInited ProfileInited;
  static SelectProfileMap_InitAchievements InitAchievements;
  static SelectProfileMap_AchievementError AchievementError;
  static SelectProfileMap_ProfileLoaded ProfileLoaded;
  static SelectProfileMap_SignedIn SignedIn;
  static SelectProfileMap_SignedOut SignedOut;
  static SelectProfileMap_ReturnToMainMenu ReturnToMainMenu;
  static SelectProfileMap_Cleanup Cleanup;
};

// Shared layer of the eight online states. Overrides that should also hold for the server states
// have to be placed in ProfileManagerState or repeated in ServerOnlineMap_Default, since neither
// map derives from the other.
class OnlineMap_Default : public ProfileManagerState {
 public:
  using ProfileManagerState::ProfileManagerState;
};

class OnlineMap_AutoConnectOnline : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
// A separate state from OnlineNotConnected further down, so code asking whether a context is in a
// not connected state has to compare with both objects.
class OnlineMap_AutoConnectOnlineNotConnected : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
class OnlineMap_ConnectOnline : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
class OnlineMap_ConnectOnlineFailed : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
class OnlineMap_OnlineConnected : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
class OnlineMap_OnlineNotConnected : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
class OnlineMap_OnlineSettingsLoaded : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};
class OnlineMap_Cleanup : public OnlineMap_Default {
 public:
  using OnlineMap_Default::OnlineMap_Default;
};

// Static objects in different source files are constructed in no fixed order. Another static
// object should therefore not read these states in its constructor; from the start of main on they
// can be used freely.
struct OnlineMap {
  static OnlineMap_AutoConnectOnline AutoConnectOnline;
  static OnlineMap_AutoConnectOnlineNotConnected AutoConnectOnlineNotConnected;
  static OnlineMap_ConnectOnline ConnectOnline;
  static OnlineMap_ConnectOnlineFailed ConnectOnlineFailed;
  static OnlineMap_OnlineConnected OnlineConnected;
  static OnlineMap_OnlineNotConnected OnlineNotConnected;
  static OnlineMap_OnlineSettingsLoaded OnlineSettingsLoaded;
  static OnlineMap_Cleanup Cleanup;
};

// Shared layer of the seven server states, a sibling of OnlineMap_Default and not a special case
// of it.
class ServerOnlineMap_Default : public ProfileManagerState {
 public:
  using ProfileManagerState::ProfileManagerState;
};

class ServerOnlineMap_ConnectServerOnline : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};
// Does not derive from ConnectServerFailed, despite the common start of the names. Something added
// to one of the two is not picked up by the other.
class ServerOnlineMap_ConnectServerFailedDisconnectedOnline : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};
class ServerOnlineMap_ConnectServerFailed : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};
class ServerOnlineMap_ServerOnlineNotConnected : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};
class ServerOnlineMap_ServerOnlineConnected : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};
class ServerOnlineMap_ServerSettingsLoaded : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};
class ServerOnlineMap_Cleanup : public ServerOnlineMap_Default {
 public:
  using ServerOnlineMap_Default::ServerOnlineMap_Default;
};

// Mirrors OnlineMap in shape, with objects of its own. Testing for OnlineMap::Cleanup does not
// recognise ServerOnlineMap::Cleanup.
struct ServerOnlineMap {
  static ServerOnlineMap_ConnectServerOnline ConnectServerOnline;
  static ServerOnlineMap_ConnectServerFailedDisconnectedOnline ConnectServerFailedDisconnectedOnline;
  static ServerOnlineMap_ConnectServerFailed ConnectServerFailed;
  static ServerOnlineMap_ServerOnlineNotConnected ServerOnlineNotConnected;
  static ServerOnlineMap_ServerOnlineConnected ServerOnlineConnected;
  static ServerOnlineMap_ServerSettingsLoaded ServerSettingsLoaded;
  static ServerOnlineMap_Cleanup Cleanup;
};

// Kept as a level of its own even with a single state below it, so the hierarchy has the same
// depth in each map and further states can be added beside the first.
class SignedInMap_Default : public ProfileManagerState {
 public:
  using ProfileManagerState::ProfileManagerState;
};

class SignedInMap_SignedIn : public SignedInMap_Default {
 public:
  using SignedInMap_Default::SignedInMap_Default;
};

// Its only object is distinct from SelectProfileMap::SignedIn; the qualifier decides which one is
// meant.
struct SignedInMap {
  static SignedInMap_SignedIn SignedIn;
};

// The same three-level pattern for a map of one state; the service's hooks reach the leaf through
// this class.
class ProcessingMap_Default : public ProfileManagerState {
 public:
  using ProfileManagerState::ProfileManagerState;
};

class ProcessingMap_Processing : public ProcessingMap_Default {
 public:
  using ProcessingMap_Default::ProcessingMap_Default;
};

// PrivilegeChangeErrorMap also has a Processing state, but that one belongs to another context
// type and must not be given to a ProfileManagerContext.
struct ProcessingMap {
  static ProcessingMap_Processing Processing;
};

}  // namespace KENGINE

namespace KENGINE {

class PrivilegeManagerContext;

// Starts a second family, unrelated to ProfileManagerState apart from the common root. Its five
// maps share one PrivilegeManagerContext, so a context may pass from one map to another without a
// different cast.
class PrivilegeManagerState : public statemap::State {
 public:
  using statemap::State::State;
  // Takes the privilege context, which keeps these hooks apart from those of the profile states:
  // the two families cannot override each other's functions.
  virtual void Entry(PrivilegeManagerContext& /*context*/) {}
  virtual void Exit(PrivilegeManagerContext& /*context*/) {}
};

// Shared layer of the twelve states of the main privilege map. The four smaller maps that follow
// have default classes of their own.
class PrivilegeDefaultMap_Default : public PrivilegeManagerState {
 public:
  using PrivilegeManagerState::PrivilegeManagerState;
};

class PrivilegeDefaultMap_Idle : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_CheckChangeErrors : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_ToPauseMenu : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_CheckDroppedPrivileges : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_NormalTransitionCheckPrivileges : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
// Success, failure and the check itself are three sibling classes, not one state with a result.
// The outcome is thus readable from the state pointer alone, without a further flag.
class PrivilegeDefaultMap_EnterCheckPrivilegesSuccess : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_EnterCheckPrivilegesFailed : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_EnterCheckPrivileges : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_RunningTransition : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
// A sibling of RunningTransition. A test for a transition in progress has to name both objects,
// because neither the pointer comparison nor the class hierarchy links them.
class PrivilegeDefaultMap_RunningTransitionToPauseMenu : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
class PrivilegeDefaultMap_DroppedPrivilegeError : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};
// A single state of this map, not to be confused with PrivilegeChangeErrorMap, which is a whole
// map of states.
class PrivilegeDefaultMap_PrivilegeChangeError : public PrivilegeDefaultMap_Default {
 public:
  using PrivilegeDefaultMap_Default::PrivilegeDefaultMap_Default;
};

// Moving from here into one of the smaller maps overwrites the context's only state pointer. To
// return to the same state afterwards, its address has to be saved before the change.
struct PrivilegeDefaultMap {
  static PrivilegeDefaultMap_Idle Idle;
  static PrivilegeDefaultMap_CheckChangeErrors CheckChangeErrors;
  static PrivilegeDefaultMap_ToPauseMenu ToPauseMenu;
  static PrivilegeDefaultMap_CheckDroppedPrivileges CheckDroppedPrivileges;
  static PrivilegeDefaultMap_NormalTransitionCheckPrivileges NormalTransitionCheckPrivileges;
  static PrivilegeDefaultMap_EnterCheckPrivilegesSuccess EnterCheckPrivilegesSuccess;
  static PrivilegeDefaultMap_EnterCheckPrivilegesFailed EnterCheckPrivilegesFailed;
  static PrivilegeDefaultMap_EnterCheckPrivileges EnterCheckPrivileges;
  static PrivilegeDefaultMap_RunningTransition RunningTransition;
  static PrivilegeDefaultMap_RunningTransitionToPauseMenu RunningTransitionToPauseMenu;
  static PrivilegeDefaultMap_DroppedPrivilegeError DroppedPrivilegeError;
  static PrivilegeDefaultMap_PrivilegeChangeError PrivilegeChangeError;
};

// Shared layer of two states. It derives from the service base and not from
// PrivilegeDefaultMap_Default, so overrides made for the main map do not apply here.
class CheckPrivilegesMap_Default : public PrivilegeManagerState {
 public:
  using PrivilegeManagerState::PrivilegeManagerState;
};

class CheckPrivilegesMap_Start : public CheckPrivilegesMap_Default {
 public:
  using CheckPrivilegesMap_Default::CheckPrivilegesMap_Default;
};
class CheckPrivilegesMap_PrivilegeError : public CheckPrivilegesMap_Default {
 public:
  using CheckPrivilegesMap_Default::CheckPrivilegesMap_Default;
};

// One of four maps in this namespace with a Start state. Entering a map means pointing the context
// at that map's own Start, since the four are unrelated objects.
struct CheckPrivilegesMap {
  static CheckPrivilegesMap_Start Start;
  static CheckPrivilegesMap_PrivilegeError PrivilegeError;
};

// Shared layer of the four states for errors on entering; the states for later privilege changes
// are in a separate map with a separate default class.
class PrivilegeEnterErrorMap_Default : public PrivilegeManagerState {
 public:
  using PrivilegeManagerState::PrivilegeManagerState;
};

class PrivilegeEnterErrorMap_Start : public PrivilegeEnterErrorMap_Default {
 public:
  using PrivilegeEnterErrorMap_Default::PrivilegeEnterErrorMap_Default;
};
// Three of the privilege maps have a ShowMessage state of their own. Common behaviour would have
// to go into PrivilegeManagerState or a helper, since the three classes have no closer common
// base.
class PrivilegeEnterErrorMap_ShowMessage : public PrivilegeEnterErrorMap_Default {
 public:
  using PrivilegeEnterErrorMap_Default::PrivilegeEnterErrorMap_Default;
};
class PrivilegeEnterErrorMap_ConnectOnline : public PrivilegeEnterErrorMap_Default {
 public:
  using PrivilegeEnterErrorMap_Default::PrivilegeEnterErrorMap_Default;
};
class PrivilegeEnterErrorMap_CheckAgain : public PrivilegeEnterErrorMap_Default {
 public:
  using PrivilegeEnterErrorMap_Default::PrivilegeEnterErrorMap_Default;
};

struct PrivilegeEnterErrorMap {
  static PrivilegeEnterErrorMap_Start Start;
  static PrivilegeEnterErrorMap_ShowMessage ShowMessage;
  static PrivilegeEnterErrorMap_ConnectOnline ConnectOnline;
  static PrivilegeEnterErrorMap_CheckAgain CheckAgain;
};

// Shared layer of eight states, the largest of the smaller privilege maps.
class PrivilegeChangeErrorMap_Default : public PrivilegeManagerState {
 public:
  using PrivilegeManagerState::PrivilegeManagerState;
};

class PrivilegeChangeErrorMap_Start : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
class PrivilegeChangeErrorMap_ShowMessage : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
class PrivilegeChangeErrorMap_ToPreviousScreen : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
class PrivilegeChangeErrorMap_Processing : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
class PrivilegeChangeErrorMap_RunningJob : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
// Waiting and running are separate states, for the transition as well as for the job. Each phase
// therefore has its own Entry and Exit, and the phase can be told from the pointer without extra
// data.
class PrivilegeChangeErrorMap_WaitingForTransition : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
// PrivilegeDefaultMap has a RunningTransition too. Both work on the same context type, so mixing
// them up compiles; use the qualified name.
class PrivilegeChangeErrorMap_RunningTransition : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};
class PrivilegeChangeErrorMap_WaitingForJob : public PrivilegeChangeErrorMap_Default {
 public:
  using PrivilegeChangeErrorMap_Default::PrivilegeChangeErrorMap_Default;
};

// The names in this struct are objects, while the classes carry the map prefix: RunningJob is the
// state to pass by address to SetState, PrivilegeChangeErrorMap_RunningJob its type.
struct PrivilegeChangeErrorMap {
  static PrivilegeChangeErrorMap_Start Start;
  static PrivilegeChangeErrorMap_ShowMessage ShowMessage;
  static PrivilegeChangeErrorMap_ToPreviousScreen ToPreviousScreen;
  static PrivilegeChangeErrorMap_Processing Processing;
  static PrivilegeChangeErrorMap_RunningJob RunningJob;
  static PrivilegeChangeErrorMap_WaitingForTransition WaitingForTransition;
  static PrivilegeChangeErrorMap_RunningTransition RunningTransition;
  static PrivilegeChangeErrorMap_WaitingForJob WaitingForJob;
};

// Shared layer of the two states for dropped privileges, placed directly below the service base
// like the other default classes.
class DroppedPrivilegeMessageMap_Default : public PrivilegeManagerState {
 public:
  using PrivilegeManagerState::PrivilegeManagerState;
};

class DroppedPrivilegeMessageMap_Start : public DroppedPrivilegeMessageMap_Default {
 public:
  using DroppedPrivilegeMessageMap_Default::DroppedPrivilegeMessageMap_Default;
};
class DroppedPrivilegeMessageMap_ShowMessage : public DroppedPrivilegeMessageMap_Default {
 public:
  using DroppedPrivilegeMessageMap_Default::DroppedPrivilegeMessageMap_Default;
};

// Both objects have counterparts of the same short name in PrivilegeChangeErrorMap and
// PrivilegeEnterErrorMap, with addresses of their own.
struct DroppedPrivilegeMessageMap {
  static DroppedPrivilegeMessageMap_Start Start;
  static DroppedPrivilegeMessageMap_ShowMessage ShowMessage;
};

}  // namespace KENGINE

namespace KENGINE {

class ProfileSaveManagerPCContext;

// Base of the save family: a map for the resting states and one each for load, save, list and
// delete. All use the same context type, so an operation can switch maps by a plain SetState.
class ProfileSaveManagerPCState : public statemap::State {
 public:
  using statemap::State::State;
  virtual void Entry(ProfileSaveManagerPCContext& /*context*/) {}
  virtual void Exit(ProfileSaveManagerPCContext& /*context*/) {}
};

// KGAME declares a class of the same name further down. Only the namespace separates them, so a
// source file that opens both namespaces has to qualify the name.
class DefaultMap_Default : public ProfileSaveManagerPCState {
 public:
  using ProfileSaveManagerPCState::ProfileSaveManagerPCState;
};

class DefaultMap_Idle : public DefaultMap_Default {
 public:
  using DefaultMap_Default::DefaultMap_Default;
};
class DefaultMap_NoSave : public DefaultMap_Default {
 public:
  using DefaultMap_Default::DefaultMap_Default;
};

// The resting states, kept apart from the operations. The maps for load, save, list and delete
// have no Idle of their own, so a context that is to rest again has to be pointed back here.
struct DefaultMap {
  static DefaultMap_Idle Idle;
  static DefaultMap_NoSave NoSave;
};

// One default class per operation keeps overrides local: what is added for loading does not change
// saving, listing or deleting.
class LoadMap_Default : public ProfileSaveManagerPCState {
 public:
  using ProfileSaveManagerPCState::ProfileSaveManagerPCState;
};

class LoadMap_StartLoad : public LoadMap_Default {
 public:
  using LoadMap_Default::LoadMap_Default;
};

// A single state, so how far a load has come cannot be read from the state pointer and has to be
// kept in the context.
struct LoadMap {
  static LoadMap_StartLoad StartLoad;
};

class SaveMap_Default : public ProfileSaveManagerPCState {
 public:
  using ProfileSaveManagerPCState::ProfileSaveManagerPCState;
};

class SaveMap_StartSave : public SaveMap_Default {
 public:
  using SaveMap_Default::SaveMap_Default;
};

struct SaveMap {
  static SaveMap_StartSave StartSave;
};

class ListMap_Default : public ProfileSaveManagerPCState {
 public:
  using ProfileSaveManagerPCState::ProfileSaveManagerPCState;
};

class ListMap_StartList : public ListMap_Default {
 public:
  using ListMap_Default::ListMap_Default;
};

struct ListMap {
  static ListMap_StartList StartList;
};

class DeleteMap_Default : public ProfileSaveManagerPCState {
 public:
  using ProfileSaveManagerPCState::ProfileSaveManagerPCState;
};

class DeleteMap_StartDelete : public DeleteMap_Default {
 public:
  using DeleteMap_Default::DeleteMap_Default;
};

struct DeleteMap {
  static DeleteMap_StartDelete StartDelete;
};

}  // namespace KENGINE

namespace KGAME {

class UGCManagerContext;

// Base of the last family. Its maps follow the layout of the save family, but the hooks take a
// UGCManagerContext, so states of the two are not interchangeable.
class UGCManagerState : public statemap::State {
 public:
  using statemap::State::State;
  virtual void Entry(UGCManagerContext& /*context*/) {}
  virtual void Exit(UGCManagerContext& /*context*/) {}
};

// Unrelated to KENGINE::DefaultMap_Default: it derives from UGCManagerState, and an override in
// one has no effect on the other.
class DefaultMap_Default : public UGCManagerState {
 public:
  using UGCManagerState::UGCManagerState;
};

class DefaultMap_Idle : public DefaultMap_Default {
 public:
  using DefaultMap_Default::DefaultMap_Default;
};
class DefaultMap_Uploading : public DefaultMap_Default {
 public:
  using DefaultMap_Default::DefaultMap_Default;
};
class DefaultMap_Downloading : public DefaultMap_Default {
 public:
  using DefaultMap_Default::DefaultMap_Default;
};
class DefaultMap_GettingTrackList : public DefaultMap_Default {
 public:
  using DefaultMap_Default::DefaultMap_Default;
};

// Besides Idle, this map has one state per operation: uploading, downloading and getting the track
// list. Each operation also has a map of its own below, so the address of an operation's state
// here differs from that of its start state there.
struct DefaultMap {
  static DefaultMap_Idle Idle;
  static DefaultMap_Uploading Uploading;
  static DefaultMap_Downloading Downloading;
  static DefaultMap_GettingTrackList GettingTrackList;
};

class UploadMap_Default : public UGCManagerState {
 public:
  using UGCManagerState::UGCManagerState;
};

class UploadMap_StartUpload : public UploadMap_Default {
 public:
  using UploadMap_Default::UploadMap_Default;
};

// StartUpload and DefaultMap::Uploading are two objects. As a context points at one state at a
// time, a test for an upload in progress has to consider both.
struct UploadMap {
  static UploadMap_StartUpload StartUpload;
};

class DownloadMap_Default : public UGCManagerState {
 public:
  using UGCManagerState::UGCManagerState;
};

class DownloadMap_StartDownload : public DownloadMap_Default {
 public:
  using DownloadMap_Default::DownloadMap_Default;
};

struct DownloadMap {
  static DownloadMap_StartDownload StartDownload;
};

class TrackListMap_Default : public UGCManagerState {
 public:
  using UGCManagerState::UGCManagerState;
};

class TrackListMap_StartTrackList : public TrackListMap_Default {
 public:
  using TrackListMap_Default::TrackListMap_Default;
};

// The last of the maps. Like the others it only declares its object; the definition with name and
// id must appear in exactly one source file, or linking fails for code that uses it.
struct TrackListMap {
  static TrackListMap_StartTrackList StartTrackList;
};

}  // namespace KGAME
