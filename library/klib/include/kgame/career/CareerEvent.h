#pragma once
// One race or derby the career offers: a race event with a save table of ten
// values that describe it to the menus and keep it in the profile. Copies
// share the saved values (each handle holds its own reference).

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"
#include "kgame/race/event/RaceEvent.h"

namespace KGAME {

class CareerEvent : public RaceEvent {
 public:
  static constexpr int GameModesDerby = 4;

  // Binds the ten saved values under the save path (existing ones keep
  // their values).
  explicit CareerEvent(const KCORE::PropertyPath& savePath);

  // Every saved value back to its default.
  void ClearSave();
  // The description into the saved values ("ChassisSponsor" untouched).
  void StoreToSave();
  // Fills the description from a generator table; an AI count below 0 is
  // drawn from the table's range.
  void Generate(const KCORE::PropertyPath& generatorTable, int gameMode, int aiCount, KCORE::RandomMT& random);
  // Rebuilds the description from the saved values (a loaded profile): the
  // opponents' cars come from the generator table of the event's mode.
  void LoadFromSave(const KCORE::PropertyPath& generatorTable);

  // "Derby" for mode 4, "Racing" for mode 1, else empty.
  static KCORE::WString GameModeText(int gameMode);

  const KCORE::PropertyPath& GetSavePath() const { return savePath_; }

  KCORE::PropertyPath savePath_;
  KCORE::Property<KCORE::WString> savedTitle;
  KCORE::Property<KCORE::WString> savedGameModeInfo;
  KCORE::Property<KCORE::PropertyPath> savedTrack;
  KCORE::Property<KCORE::PropertyPath> savedWeather;
  KCORE::Property<int> savedGameMode;
  KCORE::Property<int> savedNumAI;
  KCORE::Property<int> savedLaps;
  KCORE::Property<int> savedCarClass;
  KCORE::Property<int> savedMoneyPool;
  KCORE::Property<KCORE::String> savedChassisSponsor;
};

}  // namespace KGAME
