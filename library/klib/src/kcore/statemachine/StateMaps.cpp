/*
 * Builds the state objects of several state maps and gives State its own copy of its name. Each
 * object is scoped to its map, has a class of its own and receives a qualified name and a number.
 * The numbers run on from map to map within a group and start again at 0 in the next group, so a
 * number identifies a state only together with its group. Construction goes from top to bottom
 * during static initialization, so static initializers in other translation units can't count on
 * these objects being ready.
 */
#include "kcore/statemachine/StateMaps.h"

#include <cstring>

namespace statemap {

// Copies the name into a fixed buffer of 101 bytes, 100 for characters and one for the terminator,
// so the caller's string needn't outlive the call. A longer name is cut at 100 without notice; the
// longest one here, ServerOnlineMap::ConnectServerFailedDisconnectedOnline, takes 54.
State::State(const char* name, int32_t id) : name_(new char[101]), id_(id) {
  // strncpy writes no terminator when the source has 100 or more characters, so the last byte is
  // set by hand, outside the range the copy may touch.
  name_[100] = 0;
  // A null name becomes the empty string. strncpy pads with zeros up to 100, so the whole buffer
  // is initialized even for a short name.
  std::strncpy(name_, name ? name : "", 100);
}

// The array form of delete has to match the new char[] in the constructor. The state owns this
// memory, so a pointer to the name is good only while the state exists.
State::~State() {
  delete[] name_;
  name_ = nullptr;
}

}  // namespace statemap

namespace NETWORK {

// The first group has this map alone, 0 to 12. Numbers and name strings are written by hand and
// nothing here checks them, so a renamed or inserted state needs its class, object, string and
// number changed together.
Main_StoppedOnline Main::StoppedOnline("Main::StoppedOnline", 0);
Main_StartingOnline Main::StartingOnline("Main::StartingOnline", 1);
Main_StoppingOnline Main::StoppingOnline("Main::StoppingOnline", 2);
Main_OnlineStarted Main::OnlineStarted("Main::OnlineStarted", 3);
Main_SearchingLobbies Main::SearchingLobbies("Main::SearchingLobbies", 4);
Main_OperationFailed Main::OperationFailed("Main::OperationFailed", 5);
Main_OperationCanceled Main::OperationCanceled("Main::OperationCanceled", 6);
Main_LobbySearchingFinished Main::LobbySearchingFinished("Main::LobbySearchingFinished", 7);
Main_JoiningLobby Main::JoiningLobby("Main::JoiningLobby", 8);
Main_CreatingLobby Main::CreatingLobby("Main::CreatingLobby", 9);
Main_InLobby Main::InLobby("Main::InLobby", 10);
Main_DisconnectingLobby Main::DisconnectingLobby("Main::DisconnectingLobby", 11);
Main_DisconnectedOnline Main::DisconnectedOnline("Main::DisconnectedOnline", 12);

}  // namespace NETWORK

namespace KENGINE {

// The second group runs from 0 to 27 over five maps, with 0 to 10 here. Number 0 is also
// Main::StoppedOnline above, so numbers of different groups mustn't be compared.
SelectProfileMap_NoProfile SelectProfileMap::NoProfile("SelectProfileMap::NoProfile", 0);
SelectProfileMap_SelectProfile SelectProfileMap::SelectProfile("SelectProfileMap::SelectProfile", 1);
SelectProfileMap_NoProfileSelected SelectProfileMap::NoProfileSelected("SelectProfileMap::NoProfileSelected", 2);
SelectProfileMap_ProfileInited SelectProfileMap::ProfileInited("SelectProfileMap::ProfileInited", 3);
SelectProfileMap_InitAchievements SelectProfileMap::InitAchievements("SelectProfileMap::InitAchievements", 4);
SelectProfileMap_AchievementError SelectProfileMap::AchievementError("SelectProfileMap::AchievementError", 5);
SelectProfileMap_ProfileLoaded SelectProfileMap::ProfileLoaded("SelectProfileMap::ProfileLoaded", 6);
SelectProfileMap_SignedIn SelectProfileMap::SignedIn("SelectProfileMap::SignedIn", 7);
SelectProfileMap_SignedOut SelectProfileMap::SignedOut("SelectProfileMap::SignedOut", 8);
SelectProfileMap_ReturnToMainMenu SelectProfileMap::ReturnToMainMenu("SelectProfileMap::ReturnToMainMenu", 9);
// Three maps of this group have a Cleanup, numbered 10, 18 and 25. They are separate objects, so a
// test against one doesn't match the others.
SelectProfileMap_Cleanup SelectProfileMap::Cleanup("SelectProfileMap::Cleanup", 10);

// Goes on at 11, right after SelectProfileMap::Cleanup; a state added to the earlier map would
// shift the numbers from here to the end of the group.
OnlineMap_AutoConnectOnline OnlineMap::AutoConnectOnline("OnlineMap::AutoConnectOnline", 11);
OnlineMap_AutoConnectOnlineNotConnected OnlineMap::AutoConnectOnlineNotConnected("OnlineMap::AutoConnectOnlineNotConnected", 12);
OnlineMap_ConnectOnline OnlineMap::ConnectOnline("OnlineMap::ConnectOnline", 13);
OnlineMap_ConnectOnlineFailed OnlineMap::ConnectOnlineFailed("OnlineMap::ConnectOnlineFailed", 14);
OnlineMap_OnlineConnected OnlineMap::OnlineConnected("OnlineMap::OnlineConnected", 15);
OnlineMap_OnlineNotConnected OnlineMap::OnlineNotConnected("OnlineMap::OnlineNotConnected", 16);
OnlineMap_OnlineSettingsLoaded OnlineMap::OnlineSettingsLoaded("OnlineMap::OnlineSettingsLoaded", 17);
OnlineMap_Cleanup OnlineMap::Cleanup("OnlineMap::Cleanup", 18);

ServerOnlineMap_ConnectServerOnline ServerOnlineMap::ConnectServerOnline("ServerOnlineMap::ConnectServerOnline", 19);
ServerOnlineMap_ConnectServerFailedDisconnectedOnline ServerOnlineMap::ConnectServerFailedDisconnectedOnline("ServerOnlineMap::ConnectServerFailedDisconnectedOnline", 20);
ServerOnlineMap_ConnectServerFailed ServerOnlineMap::ConnectServerFailed("ServerOnlineMap::ConnectServerFailed", 21);
ServerOnlineMap_ServerOnlineNotConnected ServerOnlineMap::ServerOnlineNotConnected("ServerOnlineMap::ServerOnlineNotConnected", 22);
ServerOnlineMap_ServerOnlineConnected ServerOnlineMap::ServerOnlineConnected("ServerOnlineMap::ServerOnlineConnected", 23);
ServerOnlineMap_ServerSettingsLoaded ServerOnlineMap::ServerSettingsLoaded("ServerOnlineMap::ServerSettingsLoaded", 24);
ServerOnlineMap_Cleanup ServerOnlineMap::Cleanup("ServerOnlineMap::Cleanup", 25);

// Distinct from SelectProfileMap::SignedIn, which is number 7; the map prefix tells the two apart.
SignedInMap_SignedIn SignedInMap::SignedIn("SignedInMap::SignedIn", 26);

ProcessingMap_Processing ProcessingMap::Processing("ProcessingMap::Processing", 27);

}  // namespace KENGINE

namespace KENGINE {

// Counting starts again at 0 although the namespace is still KENGINE, so the namespace doesn't
// make a number unique. These five maps also use 0 to 27: 5 is EnterCheckPrivilegesSuccess here
// and AchievementError in the group above.
PrivilegeDefaultMap_Idle PrivilegeDefaultMap::Idle("PrivilegeDefaultMap::Idle", 0);
PrivilegeDefaultMap_CheckChangeErrors PrivilegeDefaultMap::CheckChangeErrors("PrivilegeDefaultMap::CheckChangeErrors", 1);
PrivilegeDefaultMap_ToPauseMenu PrivilegeDefaultMap::ToPauseMenu("PrivilegeDefaultMap::ToPauseMenu", 2);
PrivilegeDefaultMap_CheckDroppedPrivileges PrivilegeDefaultMap::CheckDroppedPrivileges("PrivilegeDefaultMap::CheckDroppedPrivileges", 3);
PrivilegeDefaultMap_NormalTransitionCheckPrivileges PrivilegeDefaultMap::NormalTransitionCheckPrivileges("PrivilegeDefaultMap::NormalTransitionCheckPrivileges", 4);
PrivilegeDefaultMap_EnterCheckPrivilegesSuccess PrivilegeDefaultMap::EnterCheckPrivilegesSuccess("PrivilegeDefaultMap::EnterCheckPrivilegesSuccess", 5);
PrivilegeDefaultMap_EnterCheckPrivilegesFailed PrivilegeDefaultMap::EnterCheckPrivilegesFailed("PrivilegeDefaultMap::EnterCheckPrivilegesFailed", 6);
PrivilegeDefaultMap_EnterCheckPrivileges PrivilegeDefaultMap::EnterCheckPrivileges("PrivilegeDefaultMap::EnterCheckPrivileges", 7);
PrivilegeDefaultMap_RunningTransition PrivilegeDefaultMap::RunningTransition("PrivilegeDefaultMap::RunningTransition", 8);
PrivilegeDefaultMap_RunningTransitionToPauseMenu PrivilegeDefaultMap::RunningTransitionToPauseMenu("PrivilegeDefaultMap::RunningTransitionToPauseMenu", 9);
PrivilegeDefaultMap_DroppedPrivilegeError PrivilegeDefaultMap::DroppedPrivilegeError("PrivilegeDefaultMap::DroppedPrivilegeError", 10);
PrivilegeDefaultMap_PrivilegeChangeError PrivilegeDefaultMap::PrivilegeChangeError("PrivilegeDefaultMap::PrivilegeChangeError", 11);

// Four maps of this group have a Start, as 12, 14, 18 and 26, so the bare state name isn't enough
// to tell which one is meant.
CheckPrivilegesMap_Start CheckPrivilegesMap::Start("CheckPrivilegesMap::Start", 12);
CheckPrivilegesMap_PrivilegeError CheckPrivilegesMap::PrivilegeError("CheckPrivilegesMap::PrivilegeError", 13);

PrivilegeEnterErrorMap_Start PrivilegeEnterErrorMap::Start("PrivilegeEnterErrorMap::Start", 14);
PrivilegeEnterErrorMap_ShowMessage PrivilegeEnterErrorMap::ShowMessage("PrivilegeEnterErrorMap::ShowMessage", 15);
PrivilegeEnterErrorMap_ConnectOnline PrivilegeEnterErrorMap::ConnectOnline("PrivilegeEnterErrorMap::ConnectOnline", 16);
PrivilegeEnterErrorMap_CheckAgain PrivilegeEnterErrorMap::CheckAgain("PrivilegeEnterErrorMap::CheckAgain", 17);

PrivilegeChangeErrorMap_Start PrivilegeChangeErrorMap::Start("PrivilegeChangeErrorMap::Start", 18);
PrivilegeChangeErrorMap_ShowMessage PrivilegeChangeErrorMap::ShowMessage("PrivilegeChangeErrorMap::ShowMessage", 19);
PrivilegeChangeErrorMap_ToPreviousScreen PrivilegeChangeErrorMap::ToPreviousScreen("PrivilegeChangeErrorMap::ToPreviousScreen", 20);
PrivilegeChangeErrorMap_Processing PrivilegeChangeErrorMap::Processing("PrivilegeChangeErrorMap::Processing", 21);
PrivilegeChangeErrorMap_RunningJob PrivilegeChangeErrorMap::RunningJob("PrivilegeChangeErrorMap::RunningJob", 22);
PrivilegeChangeErrorMap_WaitingForTransition PrivilegeChangeErrorMap::WaitingForTransition("PrivilegeChangeErrorMap::WaitingForTransition", 23);
PrivilegeChangeErrorMap_RunningTransition PrivilegeChangeErrorMap::RunningTransition("PrivilegeChangeErrorMap::RunningTransition", 24);
PrivilegeChangeErrorMap_WaitingForJob PrivilegeChangeErrorMap::WaitingForJob("PrivilegeChangeErrorMap::WaitingForJob", 25);

DroppedPrivilegeMessageMap_Start DroppedPrivilegeMessageMap::Start("DroppedPrivilegeMessageMap::Start", 26);
DroppedPrivilegeMessageMap_ShowMessage DroppedPrivilegeMessageMap::ShowMessage("DroppedPrivilegeMessageMap::ShowMessage", 27);

}  // namespace KENGINE

namespace KENGINE {

// Another KENGINE group with its own count, 0 to 5 over five maps.
DefaultMap_Idle DefaultMap::Idle("DefaultMap::Idle", 0);
DefaultMap_NoSave DefaultMap::NoSave("DefaultMap::NoSave", 1);

LoadMap_StartLoad LoadMap::StartLoad("LoadMap::StartLoad", 2);

SaveMap_StartSave SaveMap::StartSave("SaveMap::StartSave", 3);

ListMap_StartList ListMap::StartList("ListMap::StartList", 4);

DeleteMap_StartDelete DeleteMap::StartDelete("DeleteMap::StartDelete", 5);

}  // namespace KENGINE

namespace KGAME {

// This Idle has the same name string and number as the KENGINE one, "DefaultMap::Idle" and 0. The
// strings leave out the namespace, so only the type or the object's address separates the two.
DefaultMap_Idle DefaultMap::Idle("DefaultMap::Idle", 0);
DefaultMap_Uploading DefaultMap::Uploading("DefaultMap::Uploading", 1);
DefaultMap_Downloading DefaultMap::Downloading("DefaultMap::Downloading", 2);
DefaultMap_GettingTrackList DefaultMap::GettingTrackList("DefaultMap::GettingTrackList", 3);

UploadMap_StartUpload UploadMap::StartUpload("UploadMap::StartUpload", 4);

DownloadMap_StartDownload DownloadMap::StartDownload("DownloadMap::StartDownload", 5);

TrackListMap_StartTrackList TrackListMap::StartTrackList("TrackListMap::StartTrackList", 6);

}  // namespace KGAME
