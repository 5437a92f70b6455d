#pragma once
// Skid-mark trails: the contact points of one tire turned into textured
// strips. The simulation writes its own copy of the strips on the main thread
// and publishes changed segments into a second copy under one lock; the
// render thread draws the published copies of every registered trail.

#include <cstdint>

#include "kcore/math/Frustum.h"
#include "kcore/math/Vector.h"

namespace KCORE {
class Camera;
class Material;
}  // namespace KCORE

namespace KVISUAL {

struct SkidMarkVertex {
  float position[3];
  float normal[3];
  float side[3];
  float along[3];
  float u;
  float v;
  float intensity;
  float width;
};
static_assert(sizeof(SkidMarkVertex) == 64, "the skid-mark shader reads 64-byte vertices");

struct SkidMarkSegment {
  KCORE::Vector3 boundsMin;
  KCORE::Vector3 boundsMax;
  uint32_t start = 0;
  uint32_t count = 0;  // 0: empty
};

class SkidMarkTrail {
 public:
  static constexpr uint32_t kSegments = 64;
  static constexpr uint32_t kVertices = 1024;
  static constexpr uint32_t kMaxRegistered = 128;
  // Frustums for drawing reach at most this far.
  static constexpr float kDrawDistance = 150.0f;

  static SkidMarkTrail* Create();
  static void Destroy(SkidMarkTrail* trail);

  void AllocateBuffers();
  void FreeBuffers();
  void SetWidth(float width) { halfWidth_ = width * 0.5f; }
  void SetColor(float red, float green, float blue, float alpha);
  void Reset();

  // Adds the tire's contact point; a null position ends the strip. Kind 0-3
  // picks the texture column. Does nothing without buffers.
  void AddPoint(const float* position, const float* normal, const float* fallbackSide, float intensity,
                float widthScale, uint32_t kind);
  void EndStrip();

  // Registration for drawing. A trail is listed once; registering beyond the
  // fixed node pool is the fatal "failed to allocate listnodes!".
  void Register();
  // Takes only this trail off the list (a car's teardown unregisters its own).
  void Unregister();
  // Empties the list: every car's marks stop drawing.
  static void UnregisterAll();
  static uint32_t GetRegisteredCount();

  // Draws the published strips of every registered trail with the graphics
  // device: one triangle strip per segment whose box meets the camera's
  // frustum cut at kDrawDistance. Render thread.
  static void DrawAll(const KCORE::Camera& camera, KCORE::Material* material);
  // The published segments that DrawAll would draw, as (trail, vertices,
  // count) in drawing order, under the lock. Returns the number visited.
  using SegmentVisitor = void (*)(void* user, const SkidMarkTrail& trail, const SkidMarkVertex* vertices,
                                  uint32_t count);
  static uint32_t VisitVisible(const KCORE::Frustum& frustum, SegmentVisitor visitor, void* user);
  // The frustum DrawAll culls with.
  static KCORE::Frustum MakeDrawFrustum(const KCORE::Camera& camera);

  // Simulation-side state (main thread).
  uint32_t GetHead() const { return head_; }
  uint32_t GetTail() const { return tail_; }
  const SkidMarkSegment& GetSegment(uint32_t index) const { return segments_[index % kSegments]; }
  const SkidMarkVertex* GetVertices() const { return vertices_; }
  float GetDistance() const { return distance_; }
  bool IsActive() const { return active_ != 0; }
  float GetHalfWidth() const { return halfWidth_; }
  // A copy of the published state taken under the lock.
  void CopyPublished(SkidMarkSegment* segments, uint32_t* head, uint32_t* tail, SkidMarkVertex* vertices) const;

 private:
  SkidMarkTrail() = default;
  ~SkidMarkTrail();

  uint32_t FreeVertexCount() const;
  void Publish(uint64_t mask);
  void FreeOldest(uint32_t count);
  void FadeAhead(uint32_t index);
  static void CopyVertex(SkidMarkVertex& destination, const SkidMarkVertex& source) { destination = source; }
  void Grow(SkidMarkSegment& segment, const float* position) const;

  SkidMarkSegment segments_[kSegments];
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
  SkidMarkVertex* vertices_ = nullptr;
  SkidMarkSegment publishedSegments_[kSegments];
  uint32_t publishedHead_ = 0;
  uint32_t publishedTail_ = 0;
  SkidMarkVertex* publishedVertices_ = nullptr;
  float alpha_ = 1.0f;
  uint32_t capacity_ = kVertices;
  float distance_ = 0.0f;
  uint32_t lastKind_ = 0;
  uint32_t active_ = 0;
  float halfWidth_ = 0.2f;
};

}  // namespace KVISUAL
