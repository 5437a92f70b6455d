#pragma once
// After a network race, adds each player's combined score to that player's
// total in the session's replicated player list, and a win to the winner.

#include <cstddef>

#include "kengine/component/GameComponent.h"
#include "kgame/race/results/MatchMakingSession.h"

namespace KGAME {

class MultiplayerResultsTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "MultiplayerResultsTracker";

  MultiplayerResultsTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);

  // The post-race handler: nothing unless the current session is active.
  // Every player of the event settings whose results tracker
  // ("Cars.Car<i>.RaceResults") has a record not counted yet adds its
  // combined score (and a win for place 1) to the session player with the
  // same id. A record counts once, however often the post-race is heard.
  void OnPostRace();

  // Where the session comes from; by default the component at
  // "Network.MatchMaking" of the owner, when it is a session source.
  void SetSessionSource(MatchMakingSessionSource* source) { source_ = source; }

  std::size_t GetRecordsCounted() const { return recordsCounted_; }

 private:
  MatchMakingSessionSource* FindSource() const;

  MatchMakingSessionSource* source_ = nullptr;
  std::size_t recordsCounted_ = 0;
};

}  // namespace KGAME
