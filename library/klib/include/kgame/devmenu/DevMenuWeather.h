#pragma once
// Weather switching from the developer menu: a page that lists one entry per
// table of "Data.Weather", each checked while its weather is the event's.

#include "kcore/text/String.h"
#include "kgame/devmenu/DevMenu.h"

namespace KGAME {

// Writes the weather path into "EventSettings.Track.WeatherPath" (marking it
// changed) and maps the weather table onto the current level's environment
// when both exist.
void ApplyDevMenuWeather(const KCORE::PropertyPath& weatherPath);

// A page whose constructor writes one "WeatherDevMenuItem" component entry
// under it per child table of "Data.Weather".
class AnimateWeatherDebug : public DevMenu {
 public:
  static constexpr const char* kClassName = "AnimateWeatherDebug";
  static constexpr const char* kWeatherRoot = "Data.Weather";
  AnimateWeatherDebug(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  const KCORE::Array<KCORE::PropertyPath>& GetCreatedEntries() const { return entries_; }

 private:
  KCORE::Array<KCORE::PropertyPath> entries_;
};

// One weather, named by the entry's last path part.
class WeatherDevMenuItem : public DevMenuItemToggle {
 public:
  static constexpr const char* kClassName = "WeatherDevMenuItem";
  WeatherDevMenuItem(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                     const KCORE::PropertyPath& name);
  void Init() override;
  KCORE::String GetMenuName() const override { return weatherName_; }
  // Every frame: checked exactly while its weather is the event's.
  void BeginFrame(const KENGINE::FrameRecord& frame) override;
  void OnEnable() override;
  bool IsCurrentWeather() const;
  const KCORE::PropertyPath& GetWeatherPath() const { return weatherPath_; }

 private:
  KCORE::String weatherName_;
  KCORE::PropertyPath weatherPath_;
};

}  // namespace KGAME
