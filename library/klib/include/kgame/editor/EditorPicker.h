#pragma once
// The editor's picking and placement checks: what the camera points at, the
// pulsing highlight of the hovered or held object, whether the held object
// may stay where it is, where a new object goes, and the edited objects
// handed to the track's AI as obstacles. The object grabber owns one picker
// and feeds it its state each call; everything runs on the main thread.

#include <cstdint>
#include <vector>

#include "kcore/debug/LineBatch.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kgame/editor/EditorCameraDirector.h"
#include "kgame/track/SectorManager.h"

namespace KC {
class World;
}
namespace KVISUAL {
class SceneObjectSet;
}

namespace KGAME {

class EditorContentCatalogue;
class EditorObjectsManager;
class EditorStartGridMarkers;
class Track;
struct EditorObject;

// The held object's placement status.
enum EditorPlacementStatus : int {
  kPlacementValid = 0,
  kPlacementOnStartGrid = 1,  // overlaps a start-grid marker
  kPlacementCrowded = 2,      // too many objects around the position
  kPlacementOverLimits = 3,   // the editor's budgets are exceeded
};

// The grabber's density settings (its "ObjectLimitRadius1" ... values).
struct EditorDensityLimits {
  float radius1 = 10.0f;
  float radius2 = 30.0f;
  int32_t dynamicLimit1 = 64;
  int32_t dynamicLimit2 = 192;
  int32_t staticLimit1 = 64;
  int32_t maxIntersectingDynamics = 16;

  // Reads "ObjectLimitRadius1", "ObjectLimitRadius2", "DynamicObjectLimit1",
  // "DynamicObjectLimit2", "StaticObjectLimit1" and "MaxIntersectingDynamics"
  // under `table` of the current property pool; a missing value keeps the
  // default above.
  static EditorDensityLimits Read(const KCORE::PropertyPath& table);
};

// An editor object seen by the camera director (position and box).
class EditorObjectSubject : public EditorCameraSubject {
 public:
  explicit EditorObjectSubject(const EditorObject* object = nullptr) : object_(object) {}
  void Set(const EditorObject* object) { object_ = object; }
  const EditorObject* Get() const { return object_; }
  KCORE::Vector3 GetCameraSubjectPosition() const override;
  KCORE::Vector3 GetCameraSubjectHalfExtents() const override;

 private:
  const EditorObject* object_;
};

// The grabber's state that picking and drawing depend on.
struct EditorPickState {
  EditorCameraDirector* director = nullptr;
  const EditorObject* held = nullptr;
  bool paused = false;
  bool deletionPending = false;
  bool gridMode = false;
  // DrawHighlight draws only in editor mode, not test driving, past the
  // first frame and without a pending test-drive request.
  bool editorMode = true;
  bool testDriving = false;
  bool firstFrame = false;
  bool testDriveRequested = false;
};

class EditorPicker {
 public:
  static constexpr float kRayLength = 1000.0f;
  static constexpr float kNoHit = 8000.0f;
  static constexpr int kMaxObstacles = 2048;
  static constexpr int kMaxProxies = 256;
  // While an object is held the grid cell is drawn in this colour.
  static constexpr uint32_t kHeldGridColour = 0xFF00FF00u;

  // `objects`: the objects manager (its scene and limits are used); `world`:
  // the physics world the level ray and the proxy count use (none: no level
  // hits, no proxies).
  EditorPicker(EditorObjectsManager* objects, EditorContentCatalogue* catalogue, KC::World* world = nullptr);
  ~EditorPicker();
  EditorPicker(const EditorPicker&) = delete;
  EditorPicker& operator=(const EditorPicker&) = delete;

  void SetWorld(KC::World* world) { world_ = world; }
  void SetMarkers(const EditorStartGridMarkers* markers) { markers_ = markers; }
  void SetDensityLimits(const EditorDensityLimits& limits) { density_ = limits; }
  const EditorDensityLimits& GetDensityLimits() const { return density_; }

  // Picks the nearest object box along the camera's forward row (the level
  // in front of it hides nothing farther than the level hit); sets the
  // director's target to the picked point.
  void PickUnderCursor(const EditorPickState& state);
  EditorObject* GetHovered() const { return hovered_; }
  void ClearHovered() { hovered_ = nullptr; }
  bool IsCursorValid() const { return cursorValid_; }
  const KCORE::Vector3& GetCursorPoint() const { return cursorPoint_; }

  // The pulsing highlight colour at frame time t (alpha 0xFF, red = blue).
  static uint32_t HighlightColour(float t);
  // Fills the highlight batch (emptied first) for the frame time t.
  void DrawHighlight(const EditorPickState& state, float t);
  KCORE::LineBatch& GetLineBatch() { return lines_; }
  // Registers the highlight batch with the process line-batch manager (and
  // removes it again on destruction).
  void RegisterLineBatch();

  // Status of the object where it stands; null gives kPlacementValid.
  int CheckPlacement(const EditorObject* object) const;
  // Where a new catalogue object goes: the director's target point (the held
  // object's position while one is held), snapped in grid mode, facing +z
  // or, outside grid mode on the route, along it. `sectors` may be null.
  KCORE::Matrix4 PlacementFrame(const EditorPickState& state, const SectorManager* sectors) const;

  // Obstacle records of the undeleted objects whose item is an AI (reset)
  // obstacle, in map order, at most `maximum`; answers the count.
  int CollectAIObstacles(TrackObstacle* out, int maximum) const;
  int CollectResetObstacles(TrackObstacle* out, int maximum) const;
  // Applies both kinds to the track's sectors now (later builds ask the
  // obstacle sources the grabber registers).
  void ExportObstacles(Track* track) const;
  void ExportObstacles(SectorManager* sectors) const;

 private:
  int CollectObstacles(TrackObstacle* out, int maximum, bool reset) const;
  void AddBoxMarker(const EditorObject& object, uint32_t colour);
  void AddGridCell(const KCORE::Vector3& point, uint32_t colour);

  EditorObjectsManager* objects_;
  EditorContentCatalogue* catalogue_;
  KC::World* world_;
  const EditorStartGridMarkers* markers_ = nullptr;
  EditorDensityLimits density_;
  EditorObject* hovered_ = nullptr;
  EditorObjectSubject hoveredSubject_;
  bool cursorValid_ = false;
  KCORE::Vector3 cursorPoint_;
  KCORE::LineBatch lines_;
  bool registered_ = false;
  mutable std::vector<EditorObject*> scratch_;
};

// Whether two oriented boxes overlap (separating axes; touching counts).
// Each box: its transform (rows are axes, translation last), the centre
// offset in its axes and its half extents.
bool EditorBoxesOverlap(const KCORE::Matrix4& a, const KCORE::Vector3& aCentre, const KCORE::Vector3& aHalf,
                        const KCORE::Matrix4& b, const KCORE::Vector3& bCentre, const KCORE::Vector3& bHalf);

}  // namespace KGAME
