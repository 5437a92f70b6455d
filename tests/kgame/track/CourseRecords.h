#pragma once
// Scene records built in memory for course tests: AI routes with their
// points, start points, checkpoints and sub-scenes. Sub-scene references
// resolve through ResolveCourseScene to the scenes of the current registry.

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/track/TrackPieces.h"
#include "kvisual/loader/LevelRecords.h"

namespace tracktest {

using KCORE::Matrix4;
using KCORE::Vector3;

struct CoursePoint {
  Vector3 left, right;
  float safe[2] = {0.0f, 1.0f};
  float race[2] = {0.0f, 1.0f};
};

class CourseScene {
 public:
  CourseScene() { scene_ = KVISUAL::SceneRecord{}; }
  CourseScene(const CourseScene&) = delete;
  CourseScene& operator=(const CourseScene&) = delete;

  // Returns the route's index in the scene.
  int AddRoute(const std::vector<CoursePoint>& points, int start, int end, const char* name = "") {
    auto& records = points_.emplace_back();
    for (const CoursePoint& p : points) {
      KVISUAL::RouteSectorRecord r{};
      r.leftBorder[0] = p.left.x;
      r.leftBorder[1] = p.left.y;
      r.leftBorder[2] = p.left.z;
      r.rightBorder[0] = p.right.x;
      r.rightBorder[1] = p.right.y;
      r.rightBorder[2] = p.right.z;
      r.safeBorders[0] = p.safe[0];
      r.safeBorders[1] = p.safe[1];
      r.racelineBorders[0] = p.race[0];
      r.racelineBorders[1] = p.race[1];
      records.push_back(r);
    }
    names_.emplace_back(name);
    KVISUAL::RouteRecord route{};
    route.mainrouteStart = start;
    route.mainrouteEnd = end;
    routes_.push_back(route);
    return static_cast<int>(routes_.size()) - 1;
  }
  void AddStart(const Matrix4& orientation) { starts_.push_back(orientation); }
  void AddGate(const Vector3& left, const Vector3& right) {
    gates_.push_back({0, 0, 0, left.x, left.y, left.z, right.x, right.y, right.z});
  }
  // A sub-scene instance of a registered scene (its registry slot).
  void AddSub(uint32_t slot, const Matrix4& transformation, uint32_t flags = 0) {
    KVISUAL::SubsceneRecord sub{};
    sub.transformation = transformation;
    sub.flags = flags;
    sub.subscene.slot = slot;
    subs_.push_back(sub);
  }

  // The record, its arrays pointing into this object.
  const KVISUAL::SceneRecord* Get() {
    for (size_t i = 0; i < routes_.size(); ++i) {
      routes_[i].sectors = Array(points_[i]);
      routes_[i].customProperty.length = static_cast<uint32_t>(names_[i].size());
      routes_[i].customProperty.text = names_[i].data();
    }
    scene_.airoutes = Array(routes_);
    scene_.startpoints = Array(starts_);
    scene_.checkpoints = Array(gates_);
    scene_.subscenes = Array(subs_);
    return &scene_;
  }

 private:
  template <class T>
  static KCORE::RecordArray Array(std::vector<T>& v) {
    KCORE::RecordArray a{};
    a.count = static_cast<uint32_t>(v.size());
    a.data = v.empty() ? nullptr : v.data();
    return a;
  }

  KVISUAL::SceneRecord scene_;
  std::deque<std::vector<KVISUAL::RouteSectorRecord>> points_;
  std::deque<std::string> names_;
  std::vector<KVISUAL::RouteRecord> routes_;
  std::vector<Matrix4> starts_;
  std::vector<std::array<float, 9>> gates_;
  std::vector<KVISUAL::SubsceneRecord> subs_;
};

// The scenes sub-scene slots name: slot k is registry()[k - 1].
inline std::vector<CourseScene*>& CourseRegistry() {
  static std::vector<CourseScene*> scenes;
  return scenes;
}
inline const KVISUAL::SceneRecord* ResolveCourseScene(const KCORE::RecordReference& reference) {
  auto& scenes = CourseRegistry();
  if (reference.slot == 0 || reference.slot > scenes.size()) return nullptr;
  return scenes[reference.slot - 1]->Get();
}

// Points of a straight along +z at x from x0 (left) to x0 + width (right),
// one every `step` from z0.
inline std::vector<CoursePoint> StraightPoints(int count, float x0, float width, float z0, float step, float y = 0.0f) {
  std::vector<CoursePoint> points;
  for (int i = 0; i < count; ++i) {
    CoursePoint p;
    p.left = Vector3(x0, y, z0 + step * static_cast<float>(i));
    p.right = Vector3(x0 + width, y, z0 + step * static_cast<float>(i));
    points.push_back(p);
  }
  return points;
}

// A closed square loop driven counter-clockwise seen from above (+x along
// its south side), the left border inside at `inner`, the right outside at
// `outer`, with diagonal corner edges and `perSide` points along each side
// between the corners. The first point is the south-west corner; the last
// point repeats it (the piece's two ends meet).
inline std::vector<CoursePoint> LoopPoints(float inner, float outer, int perSide, float y = 0.0f) {
  std::vector<CoursePoint> points;
  auto add = [&](Vector3 l, Vector3 r) {
    CoursePoint p;
    p.left = l;
    p.right = r;
    points.push_back(p);
  };
  const float span = 2.0f * inner;
  for (int side = 0; side < 4; ++side) {
    // Corner, then the side's points; rotate (x, z) by quarter turns.
    auto turn = [&](Vector3 v) {
      for (int k = 0; k < side; ++k) v = Vector3(-v.z, v.y, v.x);
      return v;
    };
    add(turn(Vector3(-inner, y, -inner)), turn(Vector3(-outer, y, -outer)));
    for (int i = 1; i <= perSide; ++i) {
      const float x = -inner + span * static_cast<float>(i) / static_cast<float>(perSide + 1);
      add(turn(Vector3(x, y, -inner)), turn(Vector3(x, y, -outer)));
    }
  }
  points.push_back(points.front());
  return points;
}

}  // namespace tracktest
