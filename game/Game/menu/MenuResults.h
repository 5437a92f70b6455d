#pragma once
// The race's results screen: one row per car (place, driver, make and
// model, and race time or frags) in place order, the race's name, the retry
// and continue keys in single-player games and, in network games, the
// seconds left before the game moves on.
//
// Every car has a row of its own: cars are ordered by their trackers'
// places, cars of equal place keep their collection order and a car without
// a place comes last, so no row is lost or overwritten.

#include <cstdint>
#include <string>
#include <vector>

#include "kgame/menu/MenuComponent.h"
#include "kgame/race/results/RaceResults.h"

class Game;

class MenuResults : public KGAME::MenuComponent {
 public:
  static constexpr const char* kClassName = "MenuResults";
  static constexpr const char* kListMember = "results.playersScrollingList";
  static constexpr const char* kHeaderMember = "results.header";
  // The columns of the rows' text (drawn in the fixed font), in characters.
  static constexpr std::size_t kPlaceWidth = 4;
  static constexpr std::size_t kDriverWidth = 17;
  static constexpr std::size_t kCarWidth = 18;
  static constexpr std::size_t kTimeWidth = 12;

  // One row of the list, as given to it.
  struct Row {
    int place = 0;  // 0 when the car has no results tracker
    std::string driver;
    std::string makeAndModel;
    std::string timeOrFrags;
    bool local = false;  // the local player's car
  };

  MenuResults(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~MenuResults() override;

  void Init() override;
  void OnSWFLoaded(KFLASH::Value event) override;
  // Fills the list from the cars under "Cars.Car#", the race's name and the
  // network counter or the buttons.
  void Refresh() override;
  // The local player's result (the results tracker's "RaceResults" event).
  void OnRaceResults(const KGAME::RaceResults& results);
  // The network countdown: the whole seconds left, written when they change.
  void OnCountdownTick(uint32_t milliseconds);

  // The rows of the last Refresh, in list order.
  const std::vector<Row>& GetRows() const { return rows_; }
  KFLASH::MenuScrollingList& GetList() { return list_; }
  uint32_t GetShownSecond() const { return lastSecond_; }

 private:
  void WriteRows();
  void WriteHeader(bool racing);
  int32_t SelectedRow() const;

  Game* game_ = nullptr;
  KFLASH::Value raceName_;
  KFLASH::Value counter_;
  KFLASH::Value counterText_;
  KFLASH::Value retryButton_;
  KFLASH::Value continueButton_;
  KFLASH::MenuScrollingList list_;
  KGAME::RaceResults result_;
  bool hasResult_ = false;
  uint32_t lastSecond_ = 0;
  std::vector<Row> rows_;
};
