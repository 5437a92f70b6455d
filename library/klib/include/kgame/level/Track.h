#pragma once
// The level of a race: after the level's scenes are loaded it assembles the
// race course from them: the pieces carrying a main AI route, chained by
// their ends, become the sector manager's routes; the start piece's start
// points and every piece's checkpoints become the start and checkpoint
// lists; the scene objects named "...resetpoint..." the reset points. It
// keeps the track's length and the course's centre and radius. Other parts
// reach it through Level::GetCurrent() (or Track::GetCurrentTrack()).

#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Vector.h"
#include "kgame/level/Level.h"
#include "kgame/track/ResetPointManager.h"
#include "kgame/track/SectorManager.h"
#include "kgame/track/TrackGates.h"
#include "kgame/track/TrackPieces.h"

namespace KGAME {

class Track : public Level {
 public:
  static constexpr const char* kClassName = "Track";

  Track(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
        const KCORE::PropertyPath& name);
  ~Track() override;

  // The level's Init, then the course; then the cars are placed on their sectors.
  void Init() override;
  // The level's Reset, then the visit marks are cleared and the cars placed again.
  void Reset(const KENGINE::FrameRecord& frame) override;

  // The current level when it is a track.
  static Track* GetCurrentTrack() { return dynamic_cast<Track*>(Level::GetCurrent()); }

  // Builds the course from the scene instances of the level's object loader
  // (each entry's scene record and placement). False when refused: the
  // course is then empty and GetCourseError() names the scene and reason.
  bool BuildCourse();
  // Builds the course from explicit scene instances (tests, the fuzz target).
  struct SceneInstance {
    const KVISUAL::SceneRecord* scene;
    const char* name;
    KCORE::Matrix4 placement;
  };
  bool BuildCourse(const SceneInstance* instances, int count, SceneResolver resolver = &ResolveLoadedScene);
  // Gathers the reset points from the level's scene objects.
  void GatherResetPoints();

  SectorManager& GetSectorManager() { return sectors_; }
  const SectorManager& GetSectorManager() const { return sectors_; }
  StartpointManager& GetStartpoints() { return startpoints_; }
  const StartpointManager& GetStartpoints() const { return startpoints_; }
  CheckpointManager& GetCheckpoints() { return checkpoints_; }
  const CheckpointManager& GetCheckpoints() const { return checkpoints_; }
  ResetPointManager& GetResetPoints() { return resetPoints_; }
  const ResetPointManager& GetResetPoints() const { return resetPoints_; }
  const std::vector<TrackPiece>& GetPieces() const { return chain_; }

  float GetTrackLength() const { return sectors_.GetTrackLength(); }
  const KCORE::Vector3& GetCentre() const { return centre_; }
  float GetRadius() const { return radius_; }
  const std::string& GetCourseError() const { return courseError_; }
  // Wall-clock milliseconds of the last course build (for reports only).
  double GetBuildMilliseconds() const { return buildMs_; }

  // The in-game editor's obstacle sources, which every build of a course's
  // sectors asks (one process-wide slot each; an empty source clears it).
  static void SetAIObstacleSource(const ObstacleSource& source) { SectorManager::SetAIObstacleSource(source); }
  static void SetResetObstacleSource(const ObstacleSource& source) { SectorManager::SetResetObstacleSource(source); }
  // The course's sectors take the obstacle sources' current answers again
  // (a test drive starts or ends); cars keep their sectors.
  void RefreshEditorObstacles() { sectors_.RefreshObstacles(); }

  // Forwarded to the sector manager (the in-game editor's objects).
  void ApplyEditorObjects(const TrackObstacle* obstacles, int count) { sectors_.ApplyEditorObjects(obstacles, count); }
  void MarkBlockedSectors(const TrackObstacle* obstacles, int count) { sectors_.MarkBlockedSectors(obstacles, count); }

 protected:
  void OnScenesLoaded() override;

 private:
  bool BuildFromPieces(PieceBuilder& builder);
  void ComputeCentreAndRadius();

  CheckpointManager checkpoints_;
  StartpointManager startpoints_;
  SectorManager sectors_;
  ResetPointManager resetPoints_;
  std::vector<TrackPiece> chain_;
  KCORE::Vector3 centre_;
  float radius_ = 10.0f;
  std::string courseError_;
  double buildMs_ = 0.0;
};

}  // namespace KGAME
