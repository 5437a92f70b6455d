/*
 * Adds the outcome of a finished race to the scores of the active matchmaking session. OnPostRace
 * walks the cars of the event, takes the pending record from a car's ResultsTracker, matches the
 * car to a session player by id and adds the combined score and, for first place, a win. The
 * trackers must have built their records before it runs. Without an active session, a property
 * pool or an owner nothing is touched.
 */
#include "kgame/race/results/MultiplayerResultsTracker.h"

#include <cstdint>
#include <cstdio>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/results/ResultsTracker.h"

namespace KGAME {

using KCORE::PropertyPath;

namespace {

constexpr int kMultiplayerMaxPlayers = 32;

PropertyPath MultiplayerIndexed(const char* format, int index) {
  char text[64];
  std::snprintf(text, sizeof text, format, index);
  return PropertyPath(text);
}

// The players of the event settings: "NumPlayers" once the game wrote it,
// else the event's "PlayerCount", else the player tables present.
int MultiplayerPlayerCount(KCORE::PropertyPool* pool) {
  // A count of zero or less is treated like a missing one, so NumPlayers = 0 still lets
  // PlayerCount decide.
  for (const char* key : {"EventSettings.NumPlayers", "EventSettings.PlayerCount"}) {
    const int* count = pool->GetValuePtr<int>(PropertyPath(key));
    if (count && *count > 0) return *count < kMultiplayerMaxPlayers ? *count : kMultiplayerMaxPlayers;
  }
  int count = 0;
  // Ids are probed from 0 upwards and the first gap ends the count: Player0, Player1 and Player3
  // give 2.
  while (count < kMultiplayerMaxPlayers && pool->FindBlock(MultiplayerIndexed("EventSettings.Player%d.Id", count)))
    ++count;
  return count;
}

// The sum is formed in 64 bits, where two ints cannot overflow, and then clamped: INT32_MAX plus 1
// stays INT32_MAX instead of wrapping to a negative score.
int MultiplayerSaturatedAdd(int a, int b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<int>(sum);
}

}  // namespace

MultiplayerResultsTracker::MultiplayerResultsTracker(KENGINE::GameClientServerBase* owner,
                                                     const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

MatchMakingSessionSource* MultiplayerResultsTracker::FindSource() const {
  // A source already held takes precedence; otherwise the component is looked up again on each
  // call, and a component of another type gives null.
  if (source_) return source_;
  KENGINE::GameClientServerBase* owner = GetOwner();
  return owner ? dynamic_cast<MatchMakingSessionSource*>(owner->GetComponent(PropertyPath("Network.MatchMaking")))
               : nullptr;
}

void MultiplayerResultsTracker::OnPostRace() {
  MatchMakingSessionSource* source = FindSource();
  MatchMakingSession* session = source ? source->GetCurrentGameSession() : nullptr;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!session || !session->IsActive() || !pool || !owner) return;
  const int players = MultiplayerPlayerCount(pool);
  for (int i = 0; i < players; ++i) {
    auto* results = dynamic_cast<ResultsTracker*>(owner->GetComponent(MultiplayerIndexed("Cars.Car%d.RaceResults", i)));
    if (!results || !results->TakeSessionRecord()) continue;
    const int* id = pool->GetValuePtr<int>(MultiplayerIndexed("EventSettings.Player%d.Id", i));
    // The settings index stands in for a player id that was not written.
    const int playerId = id ? *id : i;
    MatchSessionPlayer* player = nullptr;
    for (int k = 0; k < session->GetPlayerCount() && !player; ++k) {
      MatchSessionPlayer* candidate = session->GetPlayer(k);
      if (candidate && candidate->GetId() == playerId) player = candidate;
    }
    if (!player) continue;
    const RaceResults& record = results->GetResults();
    player->SetTotalScore(MultiplayerSaturatedAdd(player->GetTotalScore(), record.combinedScore));
    if (record.position == 1) player->SetWins(MultiplayerSaturatedAdd(player->GetWins(), 1));
    player->MarkTotalScoreChanged();
    player->MarkWinsChanged();
    ++recordsCounted_;
  }
}

}  // namespace KGAME
