/*
 * The constructor binds both properties, the weather path with its default; Init then turns one
 * random draw into an index through PickIndex and overwrites that path.
 */
#include "settings/PathRandomizer.h"

#include "kcore/math/MathRandom.h"

PathRandomizer::PathRandomizer(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                               const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  weatherPaths_.Bind(KCORE::PropertyPath(kWeatherListPath));
  garageWeatherPath_.Bind(GetFullPath() + KCORE::PropertyPath("GarageWeatherPath"),
                          KCORE::PropertyPath(kDefaultWeatherPath));
}

PathRandomizer::~PathRandomizer() = default;

uint32_t PathRandomizer::PickIndex(uint32_t draw, uint32_t count) {
  if (count == 0) return 0;
  // With count 4, draw 2147483648 gives 1.9999998, so index 1, and the largest draw gives about
  // 3.9999996, so index 3.
  const double scaled = double(draw) * (1.0 / 4294967296.0) * 0.9999999 * double(count);
  const auto index = static_cast<uint32_t>(scaled);
  // The factor keeps the product below n; the guard only documents it.
  return index < count ? index : count - 1;
}

void PathRandomizer::Init() {
  ClientComponent::Init();
  const auto count = static_cast<uint32_t>(weatherPaths_.Size());
  // PickIndex returns 0 for an empty list too, so emptiness must be tested before indexing.
  if (count == 0 || !garageWeatherPath_.IsBound()) return;
  const uint32_t index = PickIndex(KCORE::GetThreadRandomMT().Next(), count);
  garageWeatherPath_.Set(weatherPaths_[index]);
}
