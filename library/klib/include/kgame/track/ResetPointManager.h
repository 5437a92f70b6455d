#pragma once
// The track's reset points: the scene objects whose names hold
// "resetpoint", gathered when the level has loaded, and the nearest of them
// to a position.

#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KVISUAL {
class SceneObjectSet;
}

namespace KGAME {

class Track;

struct ResetPoint {
  std::string name;
  KCORE::Matrix4 transform;  // rotation rows and the position in row 3
};

class ResetPointManager {
 public:
  explicit ResetPointManager(Track* owner = nullptr) : owner_(owner) {}
  virtual ~ResetPointManager() = default;

  // Gathers the static and dynamic objects of the set whose names contain
  // "resetpoint" (case-insensitive), in the set's order.
  void Gather(const KVISUAL::SceneObjectSet& set);
  void Add(const char* name, const KCORE::Matrix4& transform) { points_.push_back({name, transform}); }
  void Clear() { points_.clear(); }

  // The nearest point (squared distance below 1e9; the earlier wins a tie):
  // position and orientation (no translation) become its. With none, the
  // origin and the identity, and false.
  bool FindNearest(KCORE::Vector3* position, KCORE::Matrix4* orientation) const;

  const std::vector<ResetPoint>& GetPoints() const { return points_; }
  Track* GetOwner() const { return owner_; }

 private:
  Track* owner_;
  std::vector<ResetPoint> points_;
};

}  // namespace KGAME
