#pragma once
// Picks the garage scene's weather once per client: one of the garage's
// candidate weather paths, drawn uniformly from the thread's MT19937
// generator, is written into the component's "GarageWeatherPath". Data-made
// components read it by path.

#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kengine/component/GameComponent.h"

class PathRandomizer : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PathRandomizer";
  static constexpr const char* kWeatherListPath = "Data.Track.GarageSet.Garage1.WeatherPaths";
  static constexpr const char* kDefaultWeatherPath = "OH.NOES.NO.WEATHER";

  PathRandomizer(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  ~PathRandomizer() override;

  // Draws once and writes the chosen path; an empty list keeps the default
  // (there is nothing to pick, and no index may be read).
  void Init() override;

  // The index a draw selects among n candidates: the draw over 2^32, scaled
  // to just below n so the largest draw still names the last entry.
  static uint32_t PickIndex(uint32_t draw, uint32_t count);

  const KCORE::PropertyPath& GetGarageWeatherPath() const { return garageWeatherPath_.Get(); }

 private:
  KCORE::PropertyArray<KCORE::PropertyPath> weatherPaths_;
  KCORE::Property<KCORE::PropertyPath> garageWeatherPath_;
};
