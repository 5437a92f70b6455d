/*
 * Sorts out names, boxes and constraint order for a soft body, keeping no state between calls.
 */
#include "kcollide/deform/DeformGroups.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KC {

bool PinsItsNodes(const char* groupName) { return groupName && std::strstr(groupName, "_fixed"); }

bool GroupBox(const float* box, Vector4* centre, Vector4* half) {
  // A null pointer or any non-finite value gives negative half extents and false, so a caller can
  // tell it from a real box.
  if (!box || !std::all_of(box, box + 6, [](float v) { return std::isfinite(v); })) {
    *centre = Vector4(0.0f, 0.0f, 0.0f, 1.0f);
    *half = Vector4(-1.0f, -1.0f, -1.0f, 1.0f);
    return false;
  }
  *centre = Vector4(box[0], box[1], box[2], 1.0f);
  *half = Vector4(box[3], box[4], box[5], 1.0f);
  return true;
}

// Computes each constraint's new slot without moving it. Constraints with an unpinned node keep
// their order at the front; fully pinned ones fill the tail in reverse. For pinned, free, pinned,
// free the places are 3, 0, 2, 1 and activeCount is 2.
AltitudeOrder FinalAltitudeOrder(const std::vector<uint8_t>& pinned, const SoftBodyAltitude* constraints,
                                 uint32_t count) {
  auto allPinned = [&](const SoftBodyAltitude& c) {
    return std::all_of(std::begin(c.nodes), std::end(c.nodes),
                       [&](uint16_t n) { return n < pinned.size() && pinned[n] != 0; });
  };
  AltitudeOrder order;
  order.place.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!allPinned(constraints[i])) order.place[i] = order.activeCount++;
  uint32_t tail = order.activeCount;
  for (uint32_t i = count; i-- > 0;)
    if (allPinned(constraints[i])) order.place[i] = tail++;
  return order;
}

}  // namespace KC
