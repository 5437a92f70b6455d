/*
 * Moves a career race event between its live fields and a set of saved properties. The constructor
 * binds the properties under one path; after that StoreToSave copies live values out, LoadFromSave
 * copies them back and ClearSave restores the defaults. The properties are bound together, so
 * testing savedTitle alone answers for the whole set.
 */
#include "kgame/career/CareerEvent.h"

#include "kgame/career/CareerData.h"

namespace KGAME {

CareerEvent::CareerEvent(const KCORE::PropertyPath& savePath) : savePath_(savePath) {
  // These defaults are the values ClearSave writes, so -1 stands for a number that has not been
  // set.
  savedTitle.Bind(savePath, "Title", KCORE::WString(), 0);
  savedGameModeInfo.Bind(savePath, "GameModeInfo", KCORE::WString(), 0);
  savedTrack.Bind(savePath, "Track", KCORE::PropertyPath(), 0);
  savedWeather.Bind(savePath, "Weather", KCORE::PropertyPath(), 0);
  savedGameMode.Bind(savePath, "GameMode", -1, 0);
  savedNumAI.Bind(savePath, "NumAI", -1, 0);
  savedLaps.Bind(savePath, "Laps", -1, 0);
  savedCarClass.Bind(savePath, "CarClass", -1, 0);
  savedMoneyPool.Bind(savePath, "MoneyPool", -1, 0);
  savedChassisSponsor.Bind(savePath, "ChassisSponsor", KCORE::String(), 0);
}

KCORE::WString CareerEvent::GameModeText(int gameMode) {
  if (gameMode == GameModesDerby) return KCORE::WString(u"Derby");
  if (gameMode == GameModesRacing) return KCORE::WString(u"Racing");
  return KCORE::WString();
}

void CareerEvent::ClearSave() {
  if (!savedTitle.IsBound()) return;
  savedTitle.Set(KCORE::WString());
  savedGameModeInfo.Set(KCORE::WString());
  savedTrack.Set(KCORE::PropertyPath());
  savedWeather.Set(KCORE::PropertyPath());
  savedGameMode.Set(-1);
  savedNumAI.Set(-1);
  savedLaps.Set(-1);
  savedCarClass.Set(-1);
  savedMoneyPool.Set(-1);
  savedChassisSponsor.Set(KCORE::String());
}

void CareerEvent::StoreToSave() {
  if (!savedTitle.IsBound()) return;
  savedTitle.Set(title);
  // This text is derived from the mode number and LoadFromSave does not read it back; the number
  // alone decides the mode.
  savedGameModeInfo.Set(GameModeText(gameMode));
  savedTrack.Set(track);
  savedWeather.Set(weather);
  savedGameMode.Set(gameMode);
  savedNumAI.Set(aiPlayers);
  savedLaps.Set(laps);
  savedCarClass.Set(classLevel);
  savedMoneyPool.Set(moneyPool);
}

void CareerEvent::Generate(const KCORE::PropertyPath& generatorTable, int mode, int aiCount,
                           KCORE::RandomMT& random) {
  RaceEvent::Generate(savePath_, generatorTable, mode, aiCount, random);
  // Must follow the base call, so that the text matches the mode that call leaves in gameMode.
  if (savedGameModeInfo.IsBound()) savedGameModeInfo.Set(GameModeText(gameMode));
}

void CareerEvent::LoadFromSave(const KCORE::PropertyPath& generatorTable) {
  if (!savedTitle.IsBound()) return;
  eventPath = savePath_;
  title = savedTitle.Get();
  track = savedTrack.Get();
  weather = savedWeather.Get();
  gameMode = savedGameMode.Get();
  // The count is brought into 0 to kMaxOpponents before it sizes the lists below. An unset -1
  // becomes 0; cast to size_t as it is, it would turn into a huge size.
  aiPlayers = savedNumAI.Get() < 0 ? 0 : savedNumAI.Get();
  if (aiPlayers > kMaxOpponents) aiPlayers = kMaxOpponents;
  laps = savedLaps.Get() < 0 ? 0 : savedLaps.Get();
  classLevel = savedCarClass.Get();
  moneyPool = savedMoneyPool.Get();
  startSpeed = 0.0f;
  countdown = 3000;
  // Racing gives 1 and any other mode gives 2, including an unset -1.
  aiGameMode = gameMode == GameModesRacing ? 1 : 2;
  const KCORE::PropertyPath ai = generatorTable + KCORE::PropertyPath("AI");
  aiCars.Clear();
  // Car names come from the generator table, not from the save. The resize then fits them to the
  // opponent count: with five names and three opponents, the first three stay. The four lists end
  // up equally long, so one opponent index fits them all.
  for (const KCORE::String& car : CareerData::ReadStrings(ai, "AICars")) aiCars.PushBack(car);
  aiCars.Resize(static_cast<std::size_t>(aiPlayers));
  aiSkins.Resize(static_cast<std::size_t>(aiPlayers));
  aiProfileOverrides.Resize(static_cast<std::size_t>(aiPlayers));
  carProfileOverrides.Resize(static_cast<std::size_t>(aiPlayers));
}

}  // namespace KGAME
