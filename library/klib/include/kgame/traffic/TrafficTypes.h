#pragma once
// Where a traffic group's vehicle types and places come from in a level:
// vehicle scene records loaded through the object loader (the first object
// the body, every further object a wheel; '$' parts are ignored), and the
// lane or parking objects of a prefab group, which leave the scene once the
// group has taken their animations and transforms.

#include <string>
#include <vector>

#include "kgame/traffic/TrafficGroup.h"

namespace KVISUAL {
struct PrefabGroup;
}

namespace KGAME {

class SceneTrafficTypeLoader final : public TrafficTypeLoader {
 public:
  bool Load(const std::string& recordName, TrafficVehicleType& out, std::string& error) override;
};

void CollectTrafficPlaces(const KVISUAL::PrefabGroup& group, std::vector<TrafficPlace>& out);
// The group's objects leave the world and the scene: they are only paths.
void RetireTrafficPlaceObjects(const KVISUAL::PrefabGroup& group);

}  // namespace KGAME
