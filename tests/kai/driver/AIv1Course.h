#pragma once
// Small courses for the AIv1 tests, built straight into route sectors: a
// straight along +z and a loop with a left-hand bend. Roads are 10 m wide,
// sectors 5 m long, the racing line in the middle unless set.

#include <cmath>
#include <memory>

#include "kgame/track/RouteSector.h"

namespace KAI_TEST {

struct AIv1Course {
  std::unique_ptr<KGAME::RouteSectorArray> route = std::make_unique<KGAME::RouteSectorArray>();
  float length = 0.0f;
  bool closed = false;

  KGAME::RouteSector* At(int i) { return &route->sectors[static_cast<std::size_t>(i)]; }
  int Count() const { return static_cast<int>(route->sectors.size()); }

  // Links the sectors and fills lengths, widths and distances from the
  // start edges.
  void Finish() {
    auto& s = route->sectors;
    const int n = Count();
    float distance = 0.0f;
    for (int i = 0; i < n; ++i) {
      KGAME::RouteSector& r = s[static_cast<std::size_t>(i)];
      r.index = i;
      r.route = route.get();
      r.previous = i > 0 ? &s[static_cast<std::size_t>(i - 1)] : (closed ? &s.back() : nullptr);
      r.next = i + 1 < n ? &s[static_cast<std::size_t>(i + 1)] : (closed ? &s.front() : nullptr);
      r.width = (r.right - r.left).Length();
      const KCORE::Vector3 e = r.right - r.left;
      r.edgeNormal = KCORE::Vector3(-e.z, 0.0f, e.x) * (1.0f / r.width);
      if (r.racelineFraction == 0.0f) r.racelineFraction = 0.5f;
      r.curveRadius = 1000000.0f;
    }
    for (int i = 0; i < n; ++i) {
      KGAME::RouteSector& r = s[static_cast<std::size_t>(i)];
      r.distance = distance;
      if (r.next) {
        const KCORE::Vector3 a = (r.left + r.right) * 0.5f;
        const KCORE::Vector3 b = (r.next->left + r.next->right) * 0.5f;
        r.length = (b - a).Length();
      } else {
        r.length = 5.0f;
      }
      distance += r.length;
    }
    length = distance;
    route->trackLength = distance;
  }

  void Add(const KCORE::Vector3& left, const KCORE::Vector3& right) {
    KGAME::RouteSector r;
    r.left = left;
    r.right = right;
    route->sectors.push_back(r);
  }
};

// A straight of n sectors along +z from z = 0, x in [-5, 5] (left at -x).
inline std::unique_ptr<AIv1Course> MakeStraight(int n) {
  auto c = std::make_unique<AIv1Course>();
  for (int i = 0; i < n; ++i) c->Add(KCORE::Vector3(-5.0f, 0.0f, 5.0f * i), KCORE::Vector3(5.0f, 0.0f, 5.0f * i));
  c->Finish();
  return c;
}

// A straight of `straight` sectors along +z, then a left-hand quarter bend
// of radius 25 m (centre line) in `bend` sectors, then a straight along -x.
inline std::unique_ptr<AIv1Course> MakeBend(int straight, int bend, int after) {
  auto c = std::make_unique<AIv1Course>();
  for (int i = 0; i < straight; ++i) {
    c->Add(KCORE::Vector3(-5.0f, 0.0f, 5.0f * i), KCORE::Vector3(5.0f, 0.0f, 5.0f * i));
  }
  const float z0 = 5.0f * straight;
  const float cx = -25.0f;  // bend centre at (-25, z0)
  for (int i = 0; i < bend; ++i) {
    const float a = 1.5707963f * static_cast<float>(i) / static_cast<float>(bend);
    const float ca = std::cos(a), sa = std::sin(a);
    c->Add(KCORE::Vector3(cx + 20.0f * ca, 0.0f, z0 + 20.0f * sa), KCORE::Vector3(cx + 30.0f * ca, 0.0f, z0 + 30.0f * sa));
  }
  const float z1 = z0 + 25.0f;
  for (int i = 0; i < after; ++i) {
    const float x = cx - 5.0f * i;
    c->Add(KCORE::Vector3(x, 0.0f, z1 - 5.0f), KCORE::Vector3(x, 0.0f, z1 + 5.0f));
  }
  c->Finish();
  for (int i = straight; i < straight + bend; ++i) {
    c->At(i)->curveRadius = 25.0f;
    c->At(i)->curveDirection = -1;
  }
  for (int i = 0; i < straight; ++i) c->At(i)->nextCurveDirection = -1;
  return c;
}

}  // namespace KAI_TEST
