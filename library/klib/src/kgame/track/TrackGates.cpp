/*
 * Turns the start points and checkpoints stored in the course pieces into world-space records.
 * Start points come from the first piece alone, which PieceBuilder::Chain makes the start piece,
 * while checkpoints are gathered from all pieces in chain order. Each gate is then flattened and
 * located on the route, so the sectors have to be ready before the checkpoints are built.
 */
#include "kgame/track/TrackGates.h"

#include <cmath>

#include "kgame/track/SectorManager.h"

namespace KGAME {

using KCORE::Matrix4;
using KCORE::Vector3;

namespace {

// The `trcp` record's fields.
struct GateCheckpointView {
  float positionInRoute[3];
  float leftVertex[3];
  float rightVertex[3];
};
static_assert(sizeof(GateCheckpointView) == 36);

Vector3 GateVector(const float* v) { return Vector3(v[0], v[1], v[2]); }

}  // namespace

bool StartpointManager::Build(const TrackPiece* pieces, int count, std::string* error) {
  if (!pieces || count <= 0) return true;
  const TrackPiece& start = pieces[0];
  const KVISUAL::RecordArray& points = start.scene->startpoints;
  if (points.count == 0) return true;
  if (points.count > static_cast<uint32_t>(CourseLimits::kMaxSceneStartPoints)) {
    if (error) *error = start.name + ": " + std::to_string(points.count) + " start points (at most 32)";
    return false;
  }
  // The old list is dropped only after the count has passed, so a failed build leaves it intact.
  records_.clear();
  for (uint32_t i = 0; i < points.count; ++i) {
    // The point's own matrix comes first and the piece's placement second; swapping them would
    // apply the placement in the point's local frame.
    const Matrix4 world = static_cast<const Matrix4*>(points.data)[i] * start.placement;
    StartRecord record;
    record.position = world.GetTranslation();
    record.orientation = world;
    record.orientation.SetTranslation(Vector3());
    records_.push_back(record);
  }
  return true;
}

bool CheckpointManager::Build(const TrackPiece* pieces, int count, const SectorManager& sectors, std::string* error) {
  size_t total = 0;
  for (int j = 0; pieces && j < count; ++j) total += pieces[j].scene->checkpoints.count;
  if (total > static_cast<size_t>(kCapacity)) {
    if (error) *error = "the course holds " + std::to_string(total) + " checkpoints (at most 256)";
    return false;
  }
  if (total == 0) return true;
  records_.clear();
  for (int j = 0; j < count; ++j) {
    const TrackPiece& piece = pieces[j];
    const auto* gates = static_cast<const GateCheckpointView*>(piece.scene->checkpoints.data);
    for (uint32_t i = 0; i < piece.scene->checkpoints.count; ++i) {
      CheckpointRecord record;
      const Vector3 l = piece.placement.TransformPoint(GateVector(gates[i].leftVertex));
      const Vector3 r = piece.placement.TransformPoint(GateVector(gates[i].rightVertex));
      // Driven backwards, the gate's sides swap so its normal still points ahead.
      record.left = piece.reversed ? r : l;
      record.right = piece.reversed ? l : r;
      records_.push_back(record);
    }
  }
  for (CheckpointRecord& record : records_) PrepareCheckpoint(record, nullptr, sectors);
  return true;
}

// Flattens the gate to height zero before measuring it. Left (0, 0, 0) and right (10, 0, 0) give
// position (5, 0, 0), normal (0, 0, 1) and half width 5.
void CheckpointManager::PrepareCheckpoint(CheckpointRecord& c, const RouteSector* hint, const SectorManager& sectors) {
  c.left.y = 0.0f;
  c.right.y = 0.0f;
  c.position = (c.left + c.right) * 0.5f;
  const Vector3 d = c.right - c.left;
  c.normal = Vector3(-d.z, 0.0f, d.x).Normalized();
  c.halfWidth = d.Length() * 0.5f;
  const RouteSector* s = sectors.FindSector(c.position, hint);
  if (!s) {
    c.onRoute = 0;
    c.routeDistance = 0.0f;
    return;
  }
  c.onRoute = 1;
  // A gate halfway through a sector of length 20 that starts at 200 lies at 210.
  c.routeDistance = s->distance + s->length * s->ProgressFraction(c.position);
  c.sectorIndex = s->index;
}

}  // namespace KGAME
