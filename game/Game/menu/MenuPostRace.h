#pragma once
// The race's post-race screen, shown when the local player finishes: the
// place ("1ST PLACE") and the race time, or in other game modes the
// player's frags. The player's results tracker hands it the result.

#include "kgame/menu/MenuComponent.h"
#include "kgame/race/results/RaceResults.h"

class Game;

class MenuPostRace : public KGAME::MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuPostRace";

  MenuPostRace(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  ~MenuPostRace() override;

  // The base's, then the game (whose race description it reads).
  void Init() override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // Writes the place and the time or frags; both stay empty until a result
  // has arrived.
  void Refresh() override;
  // The player's result (the results tracker's "RaceResults" event).
  void OnRaceResults(const KGAME::RaceResults& results);
  bool HasResult() const { return hasResult_; }
  const KGAME::RaceResults& GetResult() const { return result_; }

  // The texts as shown (UTF-8).
  std::string GetPositionText() const;
  std::string GetTimeText() const;

 private:
  Game* game_ = nullptr;
  KFLASH::Value positionText_;
  KFLASH::Value time_;
  KFLASH::Value timeText_;
  KGAME::RaceResults result_;
  bool hasResult_ = false;
};
