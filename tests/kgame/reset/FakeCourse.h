#pragma once
// A course of our own for the placers: a main loop of sectors 10 m long on
// a circle, an optional side route that leaves and rejoins it, start
// records, checkpoints and reset points, every field open to a test.

#include <cmath>
#include <vector>

#include "kgame/reset/CarResetPlacers.h"
#include "kgame/reset/ResetPlacement.h"

namespace resettest {

using KCORE::Matrix4;
using KCORE::Vector3;

class FakeCourse : public KGAME::ResetCourse {
 public:
  struct Sector {
    Vector3 point;
    Vector3 direction;
    int next = -1;
    int previous = -1;
    bool allowed = true;
    bool blocked = false;
    bool main = true;
    bool sideStart = false;
    float distance = 0.0f;
  };
  struct Gate {
    Vector3 left, right;
  };
  struct Point {
    Vector3 position;
    Matrix4 orientation;
  };

  // A straight-sided loop: sectors along +x at z = 0, then back along -x at
  // z = 100, joined at the ends, 10 m apart; sector i's distance is 10 i.
  explicit FakeCourse(int perSide = 10) {
    const int count = 2 * perSide;
    for (int i = 0; i < count; ++i) {
      Sector s;
      const bool out = i < perSide;
      const float along = static_cast<float>(out ? i : count - 1 - i) * 10.0f;
      s.point = Vector3(along, 0.0f, out ? 0.0f : 100.0f);
      s.direction = out ? Vector3(1.0f, 0.0f, 0.0f) : Vector3(-1.0f, 0.0f, 0.0f);
      s.next = (i + 1) % count;
      s.previous = (i + count - 1) % count;
      s.distance = 10.0f * static_cast<float>(i);
      sectors.push_back(s);
    }
    length = 10.0f * static_cast<float>(count);
    for (int car = 0; car < 8; ++car) {
      Point p;
      p.position = Vector3(-5.0f - 5.0f * static_cast<float>(car), 0.0f, 0.0f);
      starts.push_back(p);
    }
  }

  // A side route of two sectors leaving after `from` and rejoining at `to`.
  void AddSideRoute(int from, int to) {
    const int first = static_cast<int>(sectors.size());
    for (int k = 0; k < 2; ++k) {
      Sector s = sectors[static_cast<std::size_t>(from)];
      s.point.z -= 20.0f;
      s.point.x += 5.0f + 10.0f * static_cast<float>(k);
      s.main = false;
      s.sideStart = k == 0;
      s.previous = k == 0 ? from : first;
      s.next = k == 0 ? first + 1 : to;
      s.distance += 5.0f + 10.0f * static_cast<float>(k);
      sectors.push_back(s);
    }
  }

  int SectorCount() const override { return static_cast<int>(sectors.size()); }
  int FirstSector() const override { return sectors.empty() ? -1 : 0; }
  int Next(int s) const override { return Valid(s) ? At(s).next : -1; }
  int Previous(int s) const override { return Valid(s) ? At(s).previous : -1; }
  Vector3 ResetPoint(int s) const override { return At(s).point; }
  Vector3 ResetDirection(int s) const override { return At(s).direction; }
  bool ResetAllowed(int s) const override { return Valid(s) && At(s).allowed; }
  bool ResetBlocked(int s) const override { return !Valid(s) || At(s).blocked; }
  bool OnMainRoute(int s) const override { return Valid(s) && At(s).main; }
  bool StartsSideRoute(int s) const override { return Valid(s) && At(s).sideStart; }
  float Distance(int s) const override { return At(s).distance; }
  float Length() const override { return length; }
  bool StartPoint(int carId, Vector3& position, Matrix4& orientation) const override {
    if (carId < 0 || carId >= static_cast<int>(starts.size())) return false;
    position = starts[static_cast<std::size_t>(carId)].position;
    orientation = starts[static_cast<std::size_t>(carId)].orientation;
    return true;
  }
  int CheckpointCount() const override { return static_cast<int>(gates.size()); }
  bool Checkpoint(int i, Vector3& left, Vector3& right) const override {
    if (i < 0 || i >= CheckpointCount()) return false;
    left = gates[static_cast<std::size_t>(i)].left;
    right = gates[static_cast<std::size_t>(i)].right;
    return true;
  }
  int ResetPointCount() const override { return static_cast<int>(points.size()); }
  bool ResetPointAt(int i, Vector3& position, Matrix4& orientation) const override {
    position = points[static_cast<std::size_t>(i)].position;
    orientation = points[static_cast<std::size_t>(i)].orientation;
    return true;
  }

  bool Valid(int s) const { return s >= 0 && s < SectorCount(); }
  const Sector& At(int s) const { return sectors[static_cast<std::size_t>(s)]; }

  std::vector<Sector> sectors;
  std::vector<Gate> gates;
  std::vector<Point> points;
  std::vector<Point> starts;
  float length = 0.0f;
};

// A race position tracker that counts what it is told.
class FakeTracker : public KGAME::ResetCheckpointTracker {
 public:
  int GetNextCheckpoint() const override { return next; }
  void PassCheckpoint() override {
    ++next;
    ++passed;
  }
  int next = 0;
  int passed = 0;
};

class FakeSectorSource : public KGAME::ResetSectorSource {
 public:
  KGAME::ResetSectorState GetResetSectorState() const override { return state; }
  KGAME::ResetSectorState state;
};

}  // namespace resettest
