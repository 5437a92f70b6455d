/*
 * Looks up each event in one fixed transition table and runs the exit and entry actions around the
 * state change. A pair of state and event without a row changes nothing and runs no action. The
 * map holds no work of its own: what a state does lies in the Actions object it calls, and an
 * entry action can drive the map further by sending again.
 */
#include "network/MatchMakingStates.h"

namespace MATCHMAKING {

namespace {

struct MatchMakingTransition {
  State from;
  Event event;
  State to;
};

// One row per handled pair of state and event, so the order of rows does not matter. JoinLobby is
// taken only after a finished search. A failed or cancelled operation needs Reset before the next
// one. A lost connection takes two more events to reach StoppedOnline: Reset to StoppingOnline,
// then Disconnected again.
constexpr MatchMakingTransition kMatchMakingTransitions[] = {
    {State::StoppedOnline, Event::StartOnline, State::StartingOnline},
    {State::StartingOnline, Event::Started, State::OnlineStarted},
    {State::StartingOnline, Event::Disconnected, State::DisconnectedOnline},
    {State::StoppingOnline, Event::Disconnected, State::StoppedOnline},
    {State::OnlineStarted, Event::SearchLobbies, State::SearchingLobbies},
    {State::OnlineStarted, Event::CreateLobby, State::CreatingLobby},
    {State::OnlineStarted, Event::StopOnline, State::StoppingOnline},
    {State::OnlineStarted, Event::Disconnected, State::DisconnectedOnline},
    {State::SearchingLobbies, Event::Success, State::LobbySearchingFinished},
    {State::SearchingLobbies, Event::Failed, State::OperationFailed},
    {State::SearchingLobbies, Event::Canceled, State::OperationCanceled},
    {State::SearchingLobbies, Event::Disconnected, State::DisconnectedOnline},
    {State::LobbySearchingFinished, Event::SearchLobbies, State::SearchingLobbies},
    {State::LobbySearchingFinished, Event::JoinLobby, State::JoiningLobby},
    {State::LobbySearchingFinished, Event::CreateLobby, State::CreatingLobby},
    {State::LobbySearchingFinished, Event::StopOnline, State::StoppingOnline},
    {State::LobbySearchingFinished, Event::Disconnected, State::DisconnectedOnline},
    {State::JoiningLobby, Event::Success, State::InLobby},
    {State::JoiningLobby, Event::Failed, State::OperationFailed},
    {State::JoiningLobby, Event::Canceled, State::OperationCanceled},
    {State::JoiningLobby, Event::Disconnected, State::DisconnectedOnline},
    {State::CreatingLobby, Event::Success, State::InLobby},
    {State::CreatingLobby, Event::Failed, State::OperationFailed},
    {State::CreatingLobby, Event::Canceled, State::OperationCanceled},
    {State::CreatingLobby, Event::Disconnected, State::DisconnectedOnline},
    {State::InLobby, Event::DisconnectLobby, State::DisconnectingLobby},
    {State::InLobby, Event::Disconnected, State::DisconnectedOnline},
    {State::OperationFailed, Event::Reset, State::OnlineStarted},
    {State::OperationFailed, Event::Disconnected, State::DisconnectedOnline},
    {State::OperationCanceled, Event::Reset, State::OnlineStarted},
    {State::OperationCanceled, Event::Disconnected, State::DisconnectedOnline},
    {State::DisconnectingLobby, Event::Reset, State::OnlineStarted},
    {State::DisconnectingLobby, Event::Disconnected, State::DisconnectedOnline},
    {State::DisconnectedOnline, Event::Reset, State::StoppingOnline},
};

}  // namespace

const char* StateName(State state) {
  // Indexed by the enum's value, so the names must stay in the enum's order; a value outside the
  // range gives an empty string.
  static const char* const kNames[kStateCount] = {
      "Main::StoppedOnline",      "Main::StartingOnline",         "Main::StoppingOnline",
      "Main::OnlineStarted",      "Main::SearchingLobbies",       "Main::OperationFailed",
      "Main::OperationCanceled",  "Main::LobbySearchingFinished", "Main::JoiningLobby",
      "Main::CreatingLobby",      "Main::InLobby",                "Main::DisconnectingLobby",
      "Main::DisconnectedOnline"};
  const int i = int(state);
  return i >= 0 && i < kStateCount ? kNames[i] : "";
}

const char* EventName(Event event) {
  static const char* const kNames[kEventCount] = {"Canceled", "CreateLobby", "DisconnectLobby", "Disconnected",
                                                  "Failed",   "JoinLobby",   "Reset",           "SearchLobbies",
                                                  "StartOnline", "Started",  "StopOnline",      "Success"};
  const int i = int(event);
  return i >= 0 && i < kEventCount ? kNames[i] : "";
}

// Leaves the target untouched when no row matches, so a caller must check the result before using
// it.
bool NextState(State from, Event event, State* to) {
  for (const MatchMakingTransition& t : kMatchMakingTransitions) {
    if (t.from == from && t.event == event) {
      *to = t.to;
      return true;
    }
  }
  return false;
}

bool StateMap::Send(Event event) {
  State to = state_;
  if (!NextState(state_, event, &to)) return false;
  // An entry action may send further events: the name is the inner one's
  // while it runs and is cleared when the outermost returns.
  const char* outer = transition_;
  transition_ = EventName(event);
  ++depth_;
  // The exit action still sees the old state. The target is already chosen here, so an exit action
  // must not send events: the assignment below would overwrite the state they led to.
  if (actions_) actions_->OnExit(state_);
  previous_ = state_;
  state_ = to;
  // The new state is in place before its entry action, so an event sent from there is looked up
  // from it. With StartOnline, the entry of StartingOnline sends Started, and the map is already
  // in OnlineStarted when the outer Send returns.
  if (actions_) actions_->OnEntry(to);
  --depth_;
  transition_ = depth_ == 0 ? nullptr : outer;
  return true;
}

}  // namespace MATCHMAKING
