/*
 * Builds the results table from the cars that exist at the moment of Refresh and writes it into a
 * Flash scrolling list. Refresh collects one row per car, sorts the rows into rows_, then writes
 * the header, the list and the race's name. The local result stored by OnRaceResults does not fill
 * any row; it serves to pick the selected row when no row is marked as the local player's.
 * OnSWFLoaded must have bound the clips and the list before that.
 */
#include "menu/MenuResults.h"

#include <cstdio>

#include "EventSettings.h"
#include "Game.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Unicode.h"
#include "kgame/car/component/Car.h"
#include "kgame/menu/RaceResultTexts.h"
#include "kgame/race/results/ResultsTracker.h"

namespace {

// A column of the list's row text: the text cut or padded with blanks to
// the width, counted in UTF-16 units (the row is drawn in a fixed font).
void MenuResultsColumn(std::u16string* row, const std::string& text, std::size_t width) {
  // The cut and the padding both work on the UTF-16 form, so an accented letter that takes two
  // bytes in UTF-8 still fills one column place. "DRIVER" at width 17 gets 11 blanks; a 20-unit
  // name loses its last 3.
  std::u16string wide;
  const KCORE::WString converted = KCORE::Utf8ToWide(text.c_str());
  wide.assign(converted.c_str(), converted.Length());
  if (wide.size() > width) wide.resize(width);
  wide.resize(width, u' ');
  row->append(wide);
}

std::string MenuResultsPlace(int place) {
  // Zero stands for a car without a tracker or place, shown as a dash.
  if (place <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%i", place);
  return text;
}

}  // namespace

MenuResults::MenuResults(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name)
    : MenuComponent(owner, parentPath, name) {}

MenuResults::~MenuResults() = default;

void MenuResults::Init() {
  MenuComponent::Init();
  game_ = dynamic_cast<Game*>(GetOwner());
  lastSecond_ = 0;
}

void MenuResults::OnSWFLoaded(KFLASH::Value event) {
  MenuComponent::OnSWFLoaded(std::move(event));
  BindWidget(list_, kListMember);
  raceName_ = GetContentMember("results.nameOfTheRace");
  counter_ = GetContentMember("multiplayerCounter");
  counterText_ = GetContentMember("multiplayerCounter.timeText");
  retryButton_ = GetContentMember("results.retryButton");
  continueButton_ = GetContentMember("results.continueButton");
  KGAME::LayoutClip(GetContentMember("results"), true, true, false, false);
  KGAME::LayoutClip(counter_, true, true, false, false);
  SetVisible(false);
}

void MenuResults::OnRaceResults(const KGAME::RaceResults& results) {
  result_ = results;
  hasResult_ = true;
}

void MenuResults::OnCountdownTick(uint32_t milliseconds) {
  // Rounds down: 4999 and 4000 both give 4, so the text is written once for that second however
  // often the tick comes.
  const uint32_t seconds = milliseconds / 1000u;
  if (seconds == lastSecond_) return;
  lastSecond_ = seconds;
  char text[16];
  std::snprintf(text, sizeof text, "%u", seconds);
  counterText_.SetText(text);
}

void MenuResults::Refresh() {
  CountRefresh();
  KENGINE::GameClientServerBase* owner = GetOwner();
  EventSettings* settings = game_ ? game_->GetEventSettings() : nullptr;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const bool racing = settings && settings->GetGameMode() == KGAME::kGameModeRacing;
  const PlayerEventSettings* human = settings ? settings->GetHumanPlayer(0) : nullptr;
  const KCORE::PropertyPath localCar = human ? human->GetCarPath() : KCORE::PropertyPath();

  std::vector<Row> collected;
  std::vector<int> places;
  KCORE::Array<KGAME::Car*> cars;
  if (owner) owner->FindComponentsUnder<KGAME::Car>("Cars.Car#", cars);
  for (std::size_t i = 0; i < cars.Size(); ++i) {
    // An empty slot is skipped but still counted, because the index i gives the car its name: slot
    // 2 is "Cars.Car2".
    if (!cars[i]) continue;
    char name[32];
    std::snprintf(name, sizeof name, "Cars.Car%zu", i);
    const KCORE::PropertyPath carPath(name);
    PlayerEventSettings* player = nullptr;
    if (settings) {
      // The player is matched by car path, and the first match wins. A car that no player claims
      // keeps its row, with the driver and model left blank.
      for (PlayerEventSettings* candidate : settings->GetPlayers()) {
        if (candidate->GetCarPath() == carPath) {
          player = candidate;
          break;
        }
      }
    }
    const auto* tracker =
        dynamic_cast<const KGAME::ResultsTracker*>(owner->GetComponent(carPath + KCORE::PropertyPath("RaceResults")));
    Row row;
    row.place = tracker ? tracker->GetResults().position : 0;
    if (player) {
      row.driver = player->GetDriverName().c_str();
      row.makeAndModel = player->GetMakeAndModel().c_str();
    }
    if (racing) {
      // Without a tracker the time stays blank, whereas a missing frag count below is shown as 0.
      if (tracker) row.timeOrFrags = KGAME::FormatRaceTime(tracker->GetResults().raceTime).c_str();
    } else {
      int frags = 0;
      const KCORE::PropertyPath at = owner->MakeFullPath(carPath + KCORE::PropertyPath("FragTracker.Frags"));
      if (const int* value = pool ? pool->GetValuePtr<int>(at) : nullptr) frags = *value;
      char text[16];
      std::snprintf(text, sizeof text, "%i", frags);
      row.timeOrFrags = text;
    }
    row.local = !localCar.IsEmpty() && carPath == localCar;
    // places and collected must grow together, since the sorted order is a list of indices into
    // both. Places 0, 2, 1 give the order 2, 1, 0: the car without a place goes last.
    places.push_back(row.place);
    collected.push_back(std::move(row));
  }
  rows_.clear();
  for (std::size_t car : KGAME::OrderResultRows(places)) rows_.push_back(collected[car]);
  // Both writers come after rows_ is complete, as WriteRows reads it for the list and again for
  // the selection.
  WriteHeader(racing);
  WriteRows();

  // The race's name.
  KCORE::String title;
  const KCORE::PropertyPath eventPath = settings ? settings->GetEventPath() : KCORE::PropertyPath();
  // The track name is used when there is no event path or no pool. An event that has a path but no
  // title gives an empty name, not the track's.
  if (!eventPath.IsEmpty() && pool) {
    const KCORE::PropertyPath at = eventPath + KCORE::PropertyPath("Title");
    if (const KCORE::WString* wide = pool->GetValuePtr<KCORE::WString>(at)) {
      title = KCORE::WideToUtf8(*wide);
    } else {
      title = pool->GetString(at, KCORE::String());
    }
  } else if (settings) {
    title = settings->GetTrackName();
  }
  raceName_.SetText(title.c_str());

  const bool network = settings && settings->GetNetworkMode();
  KGAME::SetClipVisible(counter_, network);
  KGAME::SetClipVisible(retryButton_, !network);
  KGAME::SetClipVisible(continueButton_, !network);
}

int32_t MenuResults::SelectedRow() const {
  // The local player's own row (equal places share no row); without its
  // car, the first row of the local result's place; else the first row.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].local) return static_cast<int32_t>(i);
  }
  // The test of hasResult_ skips the whole loop when no result is stored, and the test for a
  // positive place keeps cars without one from matching a result at position 0.
  for (std::size_t i = 0; hasResult_ && i < rows_.size(); ++i) {
    if (rows_[i].place > 0 && rows_[i].place == result_.position) return static_cast<int32_t>(i);
  }
  // -1 means no selection, for an empty list.
  return rows_.empty() ? -1 : 0;
}

// The column heads over the rows, in the rows' widths (the movie's text
// would lose its runs of blanks).
void MenuResults::WriteHeader(bool racing) {
  std::u16string line;
  MenuResultsColumn(&line, "POS", kPlaceWidth);
  MenuResultsColumn(&line, "DRIVER", kDriverWidth);
  MenuResultsColumn(&line, "CAR", kCarWidth);
  MenuResultsColumn(&line, racing ? "TIME" : "FRAGS", kTimeWidth);
  KFLASH::Value header = GetContentMember(kHeaderMember);
  header.SetText(KCORE::WideToUtf8(KCORE::WString(line.c_str(), line.size())).c_str());
}

void MenuResults::WriteRows() {
  PLATFORM::KIT::KitMovie* movie = list_.GetMovie();
  // Without a movie no row objects can be created; rows_ is filled all the same, so GetRows still
  // answers.
  if (!movie) return;
  list_.Clear();
  KFLASH::Value provider;
  // Rows are appended to the list's own array. If it is missing, the list stays cleared and the
  // selection is not set.
  if (!list_.GetValue().GetMember("dataProvider", &provider) || !provider.IsArray()) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    KFLASH::Value item = movie->CreateObject("Object");
    const std::string place = MenuResultsPlace(row.place);
    // The four numbered labels carry the full texts; only the joined label below is cut to the
    // column widths.
    item.SetMember("label0", KFLASH::Value(place));
    item.SetMember("label1", KFLASH::Value(row.driver));
    item.SetMember("label2", KFLASH::Value(row.makeAndModel));
    item.SetMember("label3", KFLASH::Value(row.timeOrFrags));
    // What the list draws: the four columns in the fixed font.
    std::u16string line;
    MenuResultsColumn(&line, place, kPlaceWidth);
    MenuResultsColumn(&line, row.driver, kDriverWidth);
    MenuResultsColumn(&line, row.makeAndModel, kCarWidth);
    MenuResultsColumn(&line, row.timeOrFrags, kTimeWidth);
    item.SetMember("label", KFLASH::Value(line));
    provider.PushBack(item);
  }
  // Set last, when the rows the index points to are in the array.
  list_.SetSelectedIndex(SelectedRow());
}
