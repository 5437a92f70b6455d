/*
 * Collects the scene objects whose names contain "resetpoint", in either case, and finds the one
 * nearest to a position. FindNearest reads only the list that the last Gather filled, so Gather
 * has to run first. Static objects are stored ahead of dynamic ones, and of two equally distant
 * points the earlier wins.
 */
#include "kgame/track/ResetPointManager.h"

#include <algorithm>
#include <cctype>

#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/SceneObjectSet.h"

namespace KGAME {

namespace {

bool ResetPointNamed(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("resetpoint") != std::string::npos;
}

}  // namespace

void ResetPointManager::Gather(const KVISUAL::SceneObjectSet& set) {
  points_.clear();
  for (const KVISUAL::StaticObject* object : set.GetStaticObjects()) {
    if (object && ResetPointNamed(object->name.c_str())) points_.push_back({object->name.c_str(), object->world});
  }
  for (KVISUAL::DynamicObject* object : set.GetDynamicObjects()) {
    if (object && ResetPointNamed(object->GetName().c_str())) points_.push_back({object->GetName().c_str(), object->GetTransform()});
  }
}

bool ResetPointManager::FindNearest(KCORE::Vector3* position, KCORE::Matrix4* orientation) const {
  const ResetPoint* best = nullptr;
  float bound = 1e9f;
  for (const ResetPoint& point : points_) {
    // Distances stay squared, so the starting bound of 1e9 leaves out points about 31623 units
    // away or further.
    const float d = (point.transform.GetTranslation() - *position).LengthSquared();
    if (d < bound) {
      bound = d;
      best = &point;
    }
  }
  if (!best) {
    *position = KCORE::Vector3();
    *orientation = KCORE::Matrix4();
    return false;
  }
  *position = best->transform.GetTranslation();
  *orientation = best->transform;
  // The position is returned separately, so the orientation keeps no translation.
  orientation->SetTranslation(KCORE::Vector3());
  return true;
}

}  // namespace KGAME
