#pragma once
// The matchmaking's state map "Main": thirteen states, twelve events. Every
// operation of the matchmaking component sends one event; a state that does
// not handle it ignores it. A transition runs the old state's exit action,
// then the new state's entry action, which may itself send events (the
// online start sends "Started" from its entry).

#include <cstdint>

namespace MATCHMAKING {

enum class State : uint8_t {
  StoppedOnline = 0,
  StartingOnline = 1,
  StoppingOnline = 2,
  OnlineStarted = 3,
  SearchingLobbies = 4,
  OperationFailed = 5,
  OperationCanceled = 6,
  LobbySearchingFinished = 7,
  JoiningLobby = 8,
  CreatingLobby = 9,
  InLobby = 10,
  DisconnectingLobby = 11,
  DisconnectedOnline = 12,
};
constexpr int kStateCount = 13;

enum class Event : uint8_t {
  Canceled = 0,
  CreateLobby = 1,
  DisconnectLobby = 2,
  Disconnected = 3,
  Failed = 4,
  JoinLobby = 5,
  Reset = 6,
  SearchLobbies = 7,
  StartOnline = 8,
  Started = 9,
  StopOnline = 10,
  Success = 11,
};
constexpr int kEventCount = 12;

// "Main::StoppedOnline", ...
const char* StateName(State state);
const char* EventName(Event event);

// The state an event leads to; false when the state ignores it.
bool NextState(State from, Event event, State* to);

// What the states do on entry and exit.
class Actions {
 public:
  virtual ~Actions() = default;
  virtual void OnEntry(State state) = 0;
  virtual void OnExit(State state) = 0;
};

class StateMap {
 public:
  explicit StateMap(Actions* actions) : actions_(actions) {}
  State GetState() const { return state_; }
  State GetPrevious() const { return previous_; }
  // The event being handled (null between events).
  const char* GetTransition() const { return transition_; }
  // False when the current state ignores the event.
  bool Send(Event event);

 private:
  Actions* actions_;
  State state_ = State::StoppedOnline;
  State previous_ = State::StoppedOnline;
  const char* transition_ = nullptr;
  int depth_ = 0;
};

}  // namespace MATCHMAKING
