/*
 * Checks the static state objects of the state maps: their names, ids and dynamic types, and that
 * a context returns the state it was given. It also pins the limit on the length of a state name.
 * The static objects are shared by the whole program, and the tests compare them by address as
 * well as by content.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kcore/statemachine/StateMaps.h"

namespace {

// The objects are read here before the test's own code has created anything:
// their names and ids were set by the static initialisers.
TEST(StateMaps, StaticStatesHaveTheirNamesAndIds) {
  // Ids repeat between maps: 0 occurs in several and 27 in two. An id alone therefore does not
  // identify a state.
  struct Case {
    const statemap::State* state;
    const char* name;
    int id;
  } cases[] = {
      {&NETWORK::Main::StoppedOnline, "Main::StoppedOnline", 0},
      {&NETWORK::Main::DisconnectedOnline, "Main::DisconnectedOnline", 12},
      {&KENGINE::SelectProfileMap::NoProfile, "SelectProfileMap::NoProfile", 0},
      {&KENGINE::SelectProfileMap::Cleanup, "SelectProfileMap::Cleanup", 10},
      {&KENGINE::OnlineMap::Cleanup, "OnlineMap::Cleanup", 18},
      {&KENGINE::ServerOnlineMap::ConnectServerFailedDisconnectedOnline,
       "ServerOnlineMap::ConnectServerFailedDisconnectedOnline", 20},
      {&KENGINE::SignedInMap::SignedIn, "SignedInMap::SignedIn", 26},
      {&KENGINE::ProcessingMap::Processing, "ProcessingMap::Processing", 27},
      {&KENGINE::PrivilegeDefaultMap::Idle, "PrivilegeDefaultMap::Idle", 0},
      {&KENGINE::PrivilegeChangeErrorMap::WaitingForJob, "PrivilegeChangeErrorMap::WaitingForJob", 25},
      {&KENGINE::DroppedPrivilegeMessageMap::ShowMessage, "DroppedPrivilegeMessageMap::ShowMessage", 27},
      {&KENGINE::DefaultMap::Idle, "DefaultMap::Idle", 0},
      {&KENGINE::DeleteMap::StartDelete, "DeleteMap::StartDelete", 5},
      {&KGAME::DefaultMap::Idle, "DefaultMap::Idle", 0},
      {&KGAME::TrackListMap::StartTrackList, "TrackListMap::StartTrackList", 6},
  };
  for (const Case& c : cases) {
    // Adds the expected name to any failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.state->GetName(), nullptr);
    EXPECT_STREQ(c.state->GetName(), c.name);
    EXPECT_EQ(c.state->GetId(), c.id);
  }
  // 15 characters for the map, 2 for the colons and 37 for the state make 54, so this long name is
  // stored whole.
  EXPECT_EQ(std::strlen(KENGINE::ServerOnlineMap::ConnectServerFailedDisconnectedOnline.GetName()), 54u);
}

TEST(StateMaps, SameNamedStatesOfDifferentKindsAreDifferentObjects) {
  const statemap::State* save = &KENGINE::DefaultMap::Idle;
  const statemap::State* cities = &KGAME::DefaultMap::Idle;
  // Name and id are equal, so only the address and the dynamic type tell the two apart. Code that
  // compares states by name or id would mix them up.
  EXPECT_NE(save, cities);
  EXPECT_STREQ(save->GetName(), cities->GetName());
  EXPECT_EQ(save->GetId(), cities->GetId());
  EXPECT_NE(dynamic_cast<const KENGINE::ProfileSaveManagerPCState*>(save), nullptr);
  EXPECT_EQ(dynamic_cast<const KENGINE::ProfileSaveManagerPCState*>(cities), nullptr);
  EXPECT_NE(dynamic_cast<const KGAME::UGCManagerState*>(cities), nullptr);
}

TEST(StateMaps, LongNamesAreCutAtOneHundredCharacters) {
  const std::string longName(150, 'x');
  statemap::State state(longName.c_str(), 3);
  // 150 characters go in and 100 are kept, not counting the terminator.
  EXPECT_EQ(std::strlen(state.GetName()), 100u);
  statemap::FSMContext context;
  context.SetState(&NETWORK::Main::InLobby);
  // The id 10 belongs to InLobby, which shows that the context hands back the state just set.
  EXPECT_EQ(context.GetState()->GetId(), 10);
}

}  // namespace
