#pragma once
// The start points (where the cars stand at the start) from the start
// piece's `trsp` records, and the checkpoints (gates across the road with
// their distance along the main route) from every piece's `trcp` records.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/track/TrackPieces.h"

namespace KGAME {

class SectorManager;
struct RouteSector;

struct StartRecord {
  KCORE::Vector3 position;
  KCORE::Matrix4 orientation;  // rows right, up, forward; no translation
};

class StartpointManager {
 public:
  static constexpr int kCapacity = CourseLimits::kMaxStartRecords;
  virtual ~StartpointManager() = default;
  // From the first (start) piece only; a piece without start points leaves
  // the records as they were. False (error named) when it holds more than 32.
  bool Build(const TrackPiece* pieces, int count, std::string* error);
  int32_t GetCount() const { return static_cast<int32_t>(records_.size()); }
  const StartRecord& Get(int32_t i) const { return records_[i]; }
  const std::vector<StartRecord>& GetRecords() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  std::vector<StartRecord> records_;
};

struct CheckpointRecord {
  KCORE::Vector3 left;      // y = 0
  KCORE::Vector3 right;     // y = 0
  KCORE::Vector3 position;  // midpoint, y = 0
  KCORE::Vector3 normal;    // horizontal unit normal, in the driving direction
  float halfWidth = 0.0f;
  float routeDistance = 0.0f;  // along the main route from the start
  int32_t sectorIndex = 0;     // in its route
  uint8_t onRoute = 0;
};

class CheckpointManager {
 public:
  static constexpr int kCapacity = CourseLimits::kMaxCheckpoints;
  virtual ~CheckpointManager() = default;
  // Gates from every piece in chain order (vertices swapped on reversed
  // pieces), each prepared against the sectors. False (error named, list
  // left as it was) when the course holds more than 256.
  bool Build(const TrackPiece* pieces, int count, const SectorManager& sectors, std::string* error);
  static void PrepareCheckpoint(CheckpointRecord& checkpoint, const RouteSector* hint, const SectorManager& sectors);
  int32_t GetCount() const { return static_cast<int32_t>(records_.size()); }
  const CheckpointRecord& Get(int32_t i) const { return records_[i]; }
  const std::vector<CheckpointRecord>& GetRecords() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  std::vector<CheckpointRecord> records_;
};

}  // namespace KGAME
