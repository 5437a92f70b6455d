// The server's and the client's rule sets for a race of eight players:
// choosing and ordering the rules through the relations, then both passes of
// every rule, side by side with a plain list of the same entries, settings
// and link rows written straight into a loader. The list is taken from what the sets wrote once,
// outside the timing. Goal: the sets within twice the plain list.
//
// The peer is stricter than hand-written code: it copies each ready block
// and makes its path from the interned original (no text is split or
// interned), where a hand-written list would spell every path as text.

#include <string>
#include <utility>
#include <vector>

#include "EventSettings.h"
#include "LoadRuleRelations.h"
#include "Server.h"
#include "SideBySide.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/loadrule/ComponentLoadRuleSet.h"

namespace {

constexpr int kPlayers = 8;

struct Race {
  KCORE::PropertyPool pool;
  EventSettings* event = nullptr;

  Race() {
    KCORE::PropertyPool::MakeCurrent(&pool);
    event = new EventSettings("EventSettings");
    event->SetGameMode(static_cast<int>(GameMode::Racing));
    event->SetAIGameMode(static_cast<int>(AIGameMode::CrashRacingV2));
    event->CreatePlayerEntries(kPlayers);
    for (int i = 1; i < kPlayers; ++i) event->GetPlayers()[static_cast<std::size_t>(i)]->SetType(1);
  }
  ~Race() {
    delete event;
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
};

// The game set and one set per player, as the server (or the game client)
// queues them.
template <class GameRelations, class PlayerRelations>
void RunSets(KENGINE::ComponentLoader& loader, EventSettings* event, const char* root) {
  using Set = KENGINE::ComponentLoadRuleSet<GameComponentLoadRuleParam>;
  GameComponentLoadRuleParam param;
  param.eventSettings = event;
  {
    Set set(&loader);
    set.Prepare(root, new GameRelations, param);
    while (set.Step()) {
    }
  }
  for (PlayerEventSettings* player : event->GetPlayers()) {
    param.player = player;
    Set set(&loader);
    set.Prepare(root, new PlayerRelations, param);
    while (set.Step()) {
    }
  }
}

// What the sets wrote: each setting's block (kept alive), its bound source
// if any, and the link rows.
struct Written {
  std::vector<std::pair<KCORE::PropertyBlockBase*, KCORE::PropertyPath>> blocks;
  std::vector<KENGINE::PendingLinkRow> rows;
};

Written Capture(const KENGINE::ComponentLoader& loader) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  Written written;
  loader.ForEachEntry([&](KCORE::PropertyBlockBase* block) {
    block->Acquire();
    written.blocks.emplace_back(block, pool->GetLinkPath(block, -1));
  });
  written.rows = loader.GetLinkRows();
  return written;
}

// The plain list: every block copied to the same path under "Plain", bound
// where the original was, and every link row appended.
void WritePlain(KENGINE::ComponentLoader& loader, const Written& written, const char* from,
                const KCORE::PropertyPath& root) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (const auto& [block, source] : written.blocks) {
    const KCORE::PropertyPath path = root + block->GetPath().RemovePrefix(from);
    KCORE::PropertyBlockBase* copy = block->CreateCopy(*pool, path, nullptr, 0);
    if (!copy) continue;
    if (!source.IsEmpty()) pool->BindDatabaseBlock(copy, pool->FindBlock(source), -1, false);
    loader.Add(copy);
    pool->Release(copy);
  }
  for (const KENGINE::PendingLinkRow& row : written.rows) loader.AddLinkRow(row);
}

template <class GameRelations, class PlayerRelations>
void RuleSetsOfEightPlayers(benchmark::State& state, const char* root) {
  Race race;
  Written written;
  {
    KENGINE::ComponentLoader once;
    RunSets<GameRelations, PlayerRelations>(once, race.event, root);
    written = Capture(once);
    once.Release(true);
  }
  KENGINE::ComponentLoader project;
  KENGINE::ComponentLoader plain;
  BENCH::SideBySide sbs(state);
  for (auto _ : state) {
    sbs.Run([&] { RunSets<GameRelations, PlayerRelations>(project, race.event, root); },
            [&] { WritePlain(plain, written, root, "Plain"); });
    benchmark::DoNotOptimize(project.Size());
    benchmark::DoNotOptimize(plain.Size());
    project.Release(true);
    plain.Release(true);
  }
  sbs.Report(static_cast<double>(written.blocks.size()), "ns", "rule_sets", "plain_list");
  state.counters["writes"] = static_cast<double>(written.blocks.size() + written.rows.size());
  for (auto& entry : written.blocks) race.pool.Release(entry.first);
}

void BM_ServerRuleSetsOfEightPlayers(benchmark::State& state) {
  RuleSetsOfEightPlayers<ServerLoadRuleRelations, ServerPlayerLoadRuleRelations>(state, "Server");
}
BENCHMARK(BM_ServerRuleSetsOfEightPlayers)->Unit(benchmark::kMicrosecond);

void BM_ClientRuleSetsOfEightPlayers(benchmark::State& state) {
  RuleSetsOfEightPlayers<LoadRuleRelations, PlayerLoadRuleRelations>(state, "Client");
}
BENCHMARK(BM_ClientRuleSetsOfEightPlayers)->Unit(benchmark::kMicrosecond);

}  // namespace
