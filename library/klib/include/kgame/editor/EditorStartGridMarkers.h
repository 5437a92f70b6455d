#pragma once
// The editor's start-grid markers: one instance of the marker scene on each
// start point of the track, which placement checks keep clear, drawn as
// translucent columns through the highlight's line batch while shown. Owned
// by the object grabber; main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kcore/debug/LineBatch.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kgame/track/TrackGates.h"
#include "kvisual/object/DynamicObjectSpawner.h"

namespace KCORE {
class LoadingLockerBase;
}

namespace KGAME {

class Track;

class EditorStartGridMarkers {
 public:
  static constexpr const char* kSceneName = "Data/Art/Editor_advanced/object/start_grid_object.scne";
  // The marker's box stands this far above the ground.
  static constexpr float kGroundClearance = 0.05f;
  // Render-state numbers of the markers' material.
  static constexpr uint32_t kMaterialStates[4] = {3, 1, 1, 16};
  static constexpr uint32_t kColumnColour = 0x8000C0FFu;

  // Ground height under a point (mode "lowest"); values at or beyond
  // 5e36 mean nothing was found (height 0 is used then).
  using GroundProbe = std::function<float(const KCORE::Vector3&)>;

  struct Marker {
    KCORE::Matrix4 transform;  // rotation of the start point, box 0.05 above the ground
  };

  EditorStartGridMarkers();
  ~EditorStartGridMarkers();
  EditorStartGridMarkers(const EditorStartGridMarkers&) = delete;
  EditorStartGridMarkers& operator=(const EditorStartGridMarkers&) = delete;

  // Loads the marker scene once (the loading window handed to the main
  // thread meanwhile when a locker is given) and takes the box of its first
  // object's shape; the loaded objects are taken out of the scene and the
  // world again at once. False when the scene is missing; the markers then
  // use a 1 × 1 × 1 box.
  bool LoadMarkerScene(KCORE::LoadingLockerBase* locker = nullptr);
  // One marker per start record, replacing earlier ones; hidden.
  int PlaceMarkers(const std::vector<StartRecord>& starts, const GroundProbe& ground);
  // The track's start records and the current level's ground.
  int PlaceMarkers(const Track& track);
  void ShowMarkers(bool show) { shown_ = show; }
  bool IsShown() const { return shown_; }
  void Clear();

  int GetMarkerCount() const { return static_cast<int>(markers_.size()); }
  const Marker& GetMarker(int i) const { return markers_[static_cast<size_t>(i)]; }
  const KCORE::Vector3& GetBoxCentre() const { return boxCentre_; }
  const KCORE::Vector3& GetBoxHalfExtents() const { return boxHalf_; }
  const std::string& GetSceneName() const { return sceneName_; }
  const uint32_t* GetMaterialStates() const { return materialStates_; }
  bool IsSceneLoaded() const { return loaded_; }

  // Whether the box (transform, centre offset, half extents) overlaps any
  // marker's box.
  bool Overlaps(const KCORE::Matrix4& transform, const KCORE::Vector3& centre, const KCORE::Vector3& half) const;

  // One vertex of the marker: position in the frame of the marker's matrix
  // and an ARGB colour (16 bytes).
  struct MarkerVertex {
    float x, y, z;
    uint32_t colour;
  };
  static constexpr int kMarkerRings = 4;
  // The marker's band as a triangle list of 18 x `segments` vertices
  // (6 x `segments` triangles): four rings of `segments` points on a circle
  // of radius 1/√2 around the local origin, at angles 2π(j + 0.5)/n, from
  // the top, at heights 1.5a - 0.5, 0.06a - 0.5, 0.01a - 0.5 and -0.5 (a the
  // colour's alpha over 255) with alphas 0, 102a, 128a and 255a (truncated);
  // the top two rings in the colour, the bottom two white. So the band
  // glows solid white at the bottom and fades out upwards, and a colour of
  // alpha 0 leaves nothing to see. Empty for fewer than one segment.
  static std::vector<MarkerVertex> BuildMarker(uint32_t colour, int segments);
  // The marker's triangles' edges placed by the matrix, each in the colour
  // of the vertex it starts from.
  static void DrawMarkerColumn(KCORE::LineBatch& lines, const KCORE::Matrix4& matrix, uint32_t colour, int sides);
  // Every marker's column, when shown.
  void Draw(KCORE::LineBatch& lines) const;

 private:
  std::string sceneName_ = kSceneName;
  KVISUAL::DynamicObjectSpawner spawner_;
  bool loaded_ = false;
  std::vector<Marker> markers_;
  uint32_t materialStates_[4] = {0, 0, 0, 0};
  KCORE::Vector3 boxCentre_;
  KCORE::Vector3 boxHalf_{0.5f, 0.5f, 0.5f};
  bool shown_ = false;
};

}  // namespace KGAME
