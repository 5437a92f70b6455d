/*
 * Builds tire marks as triangle strips in a ring of vertices, divided into a ring of segments from
 * head, the oldest, to tail, the newest. AddPoint drags the last vertex pair along with the tire,
 * fixes it after some distance and adds another, while EndStrip closes the strip. The writer works
 * on private arrays without a lock, so calls on one trail must not overlap. Publish copies changed
 * segments under the registry's lock, and VisitVisible and DrawAll read just those copies.
 */
#include "kvisual/skid/SkidMarkTrail.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kcore/debug/Fatal.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/state/Dev.h"

namespace KVISUAL {

namespace {

// Four equal texture columns, one per kind. The high edge stops just short of the next column.
constexpr float kULow[4] = {0.0f, 0.25f, 0.5f, 0.75f};
constexpr float kUHigh[4] = {0.24999f, 0.49999f, 0.74999f, 0.99999f};
constexpr float kExtendDistance = 0.5f;
constexpr float kEndDistance = 0.05f;

// The registration list and the lock over it and every published copy.
struct Registry {
  std::mutex lock;
  SkidMarkTrail* trails[SkidMarkTrail::kMaxRegistered] = {};
  uint32_t count = 0;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// One bit per segment, so kSegments must not exceed 64.
uint64_t Bit(uint32_t segment) { return uint64_t(1) << segment; }

void Set3(float* out, const KCORE::Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}
KCORE::Vector3 Get3(const float* v) { return {v[0], v[1], v[2]}; }

}  // namespace

SkidMarkTrail* SkidMarkTrail::Create() {
  auto* trail = new SkidMarkTrail();
  trail->Reset();
  return trail;
}

void SkidMarkTrail::Destroy(SkidMarkTrail* trail) { delete trail; }

// Leaving the registry first keeps VisitVisible from reaching a trail whose memory is going away.
SkidMarkTrail::~SkidMarkTrail() {
  Unregister();
  FreeBuffers();
}

void SkidMarkTrail::AllocateBuffers() {
  if (!vertices_) vertices_ = new SkidMarkVertex[capacity_]();
  // VisitVisible tests this pointer under the same lock, so it may change only while the lock is
  // held. A repeated call keeps the buffers that exist.
  std::lock_guard<std::mutex> guard(GetRegistry().lock);
  if (!publishedVertices_) publishedVertices_ = new SkidMarkVertex[capacity_]();
}

void SkidMarkTrail::FreeBuffers() {
  delete[] vertices_;
  vertices_ = nullptr;
  std::lock_guard<std::mutex> guard(GetRegistry().lock);
  delete[] publishedVertices_;
  publishedVertices_ = nullptr;
}

// The three colour values are ignored. Alpha scales the intensity of points added from now on.
void SkidMarkTrail::SetColor(float, float, float, float alpha) { alpha_ = alpha; }

void SkidMarkTrail::Reset() {
  // Clearing slot 0 is enough, because a later slot gets its start and count set anew when the
  // tail moves into it.
  segments_[0] = SkidMarkSegment();
  head_ = tail_ = 0;
  {
    std::lock_guard<std::mutex> guard(GetRegistry().lock);
    publishedSegments_[0] = SkidMarkSegment();
    publishedHead_ = publishedTail_ = 0;
  }
  active_ = 0;
  distance_ = 0.0f;
  lastKind_ = 0;
}

// Space from the tail's end round to the head's start. With capacity 100, head start 20 and tail
// end 60 leave 60 free; once wrapped, head start 70 and tail end 30 leave 40. Equal positions mean
// the ring is full.
uint32_t SkidMarkTrail::FreeVertexCount() const {
  const SkidMarkSegment& tail = segments_[tail_];
  if (head_ == tail_) return capacity_ - tail.count;
  const uint32_t hs = segments_[head_].start;
  const uint32_t te = tail.start + tail.count;
  return hs < te ? capacity_ - te + hs : hs - te;
}

void SkidMarkTrail::FreeOldest(uint32_t count) {
  SkidMarkSegment& head = segments_[head_];
  // Trims the front while at least four vertices, one quad, remain; otherwise the whole segment
  // goes. Removing 2 from 10 leaves 8, but a segment of 4 is dropped. The bounds are not shrunk,
  // so they may be larger than what is left.
  if (head.count >= count + 4) {
    head.start += count;
    head.count -= count;
  } else {
    head.count = 0;
    head_ = (head_ + 1) % kSegments;
  }
}

// Weakens the eight pairs the writer will reach next, so old marks thin out before they are
// overwritten. A pair passed over in eight steps keeps about a tenth of its intensity, 0.75 to the
// eighth power.
void SkidMarkTrail::FadeAhead(uint32_t index) {
  auto fade = [this](uint32_t first, uint32_t pairs) {
    for (uint32_t j = 0; j < pairs; ++j) {
      SkidMarkVertex& a = vertices_[first + 2 * j];
      a.intensity *= 0.75f;
      vertices_[first + 2 * j + 1].intensity = a.intensity;
    }
  };
  if (index + 16 <= capacity_) {
    fade(index, 8);
    return;
  }
  // Splits the run at the end of the buffer. From index 90 of 100, five pairs fade up to the end
  // and three from the start.
  const uint32_t toEnd = index < capacity_ ? (capacity_ - index) / 2 : 0;
  fade(index, toEnd);
  fade(0, 8 - toEnd);
}

void SkidMarkTrail::Grow(SkidMarkSegment& segment, const float* position) const {
  const KCORE::Vector3 p = Get3(position);
  segment.boundsMin = {std::min(segment.boundsMin.x, p.x), std::min(segment.boundsMin.y, p.y),
                       std::min(segment.boundsMin.z, p.z)};
  segment.boundsMax = {std::max(segment.boundsMax.x, p.x), std::max(segment.boundsMax.y, p.y),
                       std::max(segment.boundsMax.z, p.z)};
}

void SkidMarkTrail::AddPoint(const float* position, const float* normal, const float* fallbackSide,
                             float intensity, float widthScale, uint32_t kind) {
  if (!position) {
    EndStrip();
    return;
  }
  if (!vertices_ || !normal || !fallbackSide) return;
  // Keeps the kind within the four texture columns.
  kind &= 3;
  const float a = alpha_ * intensity;
  const float w = 2.0f * halfWidth_ * widthScale;
  // Measured before the tail moves, since the count depends on the current tail.
  const uint32_t freeCount = FreeVertexCount();
  uint64_t mask = 0;
  const bool fresh = active_ == 0;
  // A segment's vertices must be contiguous, so reaching the end of the buffer starts a new strip
  // just as a change of kind does.
  const bool newStrip = fresh || kind != lastKind_ || segments_[tail_].start + segments_[tail_].count >= capacity_;

  if (newStrip) {
    // The previous strip's last pair, kept before any freeing can drop it.
    SkidMarkVertex carried[2] = {};
    bool haveCarried = false;
    if (segments_[tail_].count != 0) {
      const uint32_t previous = tail_;
      const SkidMarkSegment& prev = segments_[previous];
      if (prev.count >= 2) {
        carried[0] = vertices_[prev.start + prev.count - 2];
        carried[1] = vertices_[prev.start + prev.count - 1];
        haveCarried = true;
      }
      tail_ = (tail_ + 1) % kSegments;
      // When the segment ring is full, the oldest segment gives up its slot.
      if (tail_ == head_) head_ = (head_ + 1) % kSegments;
      uint32_t start = prev.start + prev.count;
      uint32_t need = 4;
      if (start >= capacity_ - 2) {
        // The unused vertices at the end count as taken too. With capacity 100 and start 98, the
        // strip needs 2 + 4 = 6 and begins at 0.
        need = capacity_ - start + 4;
        start = 0;
      }
      segments_[tail_].start = start;
      segments_[tail_].count = 0;
      mask |= Bit(tail_);
      if (freeCount < need) {
        FreeOldest(need - freeCount);
        mask |= Bit(head_);
      }
    }
    SkidMarkSegment& segment = segments_[tail_];
    SkidMarkVertex* pair = vertices_ + segment.start;
    if (fresh || !haveCarried) {
      for (int i = 0; i < 2; ++i) {
        pair[i] = SkidMarkVertex();
        std::memcpy(pair[i].position, position, sizeof(pair[i].position));
        std::memcpy(pair[i].normal, normal, sizeof(pair[i].normal));
      }
    } else {
      // Starting on the previous strip's last pair lets the mark continue without a gap when the
      // kind changes or the buffer wraps.
      CopyVertex(pair[0], carried[0]);
      CopyVertex(pair[1], carried[1]);
    }
    pair[0].u = kUHigh[kind];
    pair[1].u = kULow[kind];
    pair[0].intensity = pair[1].intensity = a;
    pair[0].width = pair[1].width = w;
    // One fixed pair and one moving pair, the least that makes a quad.
    segment.count += 4;
    distance_ = 0.0f;
    FadeAhead(segment.start + segment.count);
    // Tested against the distance from the previous call, so the pair is fixed where the tire last
    // was, and this call moves the new one.
    mask |= Bit(tail_);
  } else if (distance_ > kExtendDistance) {
    mask |= Bit(tail_);
    if (freeCount < 2) {
      FreeOldest(2);
      mask |= Bit(head_);
    }
    SkidMarkSegment& segment = segments_[tail_];
    const uint32_t end = segment.start + segment.count;
    // Duplicates the moving pair. The old one stays as fixed geometry, and the copy becomes the
    // new moving pair.
    CopyVertex(vertices_[end], vertices_[end - 2]);
    CopyVertex(vertices_[end + 1], vertices_[end - 1]);
    segment.count += 2;
    distance_ = 0.0f;
    FadeAhead(segment.start + segment.count);
  }

  // The moving pair follows the tire.
  SkidMarkSegment& segment = segments_[tail_];
  // The last pair moves; the pair before it is fixed and anchors the distance and direction.
  const uint32_t moving = segment.start + segment.count - 2;
  SkidMarkVertex& q0 = vertices_[moving - 2];
  SkidMarkVertex& q1 = vertices_[moving - 1];
  const KCORE::Vector3 p = Get3(position);
  const KCORE::Vector3 n = Get3(normal);
  const KCORE::Vector3 middle = (Get3(q0.position) + Get3(q1.position)) * 0.5f;
  const KCORE::Vector3 d = p - middle;
  distance_ = d.Length();
  // The cross product of normal and travel points across the mark. Under 0.001 the travel has no
  // usable direction, so the caller's side vector is used.
  const KCORE::Vector3 direction = distance_ > 0.001f ? n.Cross(d * (1.0f / distance_)) : Get3(fallbackSide);
  const KCORE::Vector3 side = direction * (widthScale * halfWidth_);
  const KCORE::Vector3 along = side.Cross(n);
  // Continues from the fixed pair, so the texture coordinate grows with the length of the strip.
  const float v = q0.v + distance_;
  SkidMarkVertex* pair = vertices_ + moving;
  for (int i = 0; i < 2; ++i) {
    Set3(pair[i].position, i == 0 ? p + side : p - side);
    Set3(pair[i].normal, n);
    Set3(pair[i].side, side);
    Set3(pair[i].along, along);
    pair[i].intensity = a;
    pair[i].width = w;
    pair[i].v = v;
    pair[i].u = i == 0 ? kUHigh[kind] : kULow[kind];
  }
  if (newStrip) {
    if (fresh) {
      // The first pair of a fresh strip sits on the moving pair, sides and all,
      // so its first quad has no area and no stale vectors.
      for (int i = 0; i < 2; ++i) {
        SkidMarkVertex& q = i == 0 ? q0 : q1;
        std::memcpy(q.position, pair[i].position, sizeof(q.position));
        std::memcpy(q.side, pair[i].side, sizeof(q.side));
        std::memcpy(q.along, pair[i].along, sizeof(q.along));
      }
    }
    // A new strip's bounds start at its first pair, which drops whatever the slot held before.
    segment.boundsMin = segment.boundsMax = Get3(q0.position);
    Grow(segment, q1.position);
  }
  Grow(segment, pair[0].position);
  Grow(segment, pair[1].position);

  active_ = 1;
  lastKind_ = kind;
  // Just a started or extended strip is published. Between those steps the moving pair changes in
  // the private copy alone.
  if (mask) Publish(mask);
}

void SkidMarkTrail::EndStrip() {
  // The moving pair has hardly left the fixed one, so it is removed rather than leaving a sliver
  // at the end.
  if (active_ && distance_ <= kEndDistance) {
    uint64_t mask = Bit(tail_);
    SkidMarkSegment& segment = segments_[tail_];
    // With just the two starting pairs nothing worth drawing remains, so the slot is emptied and
    // the tail steps back. Adding kSegments first keeps slot 0 from going below zero.
    if (segment.count <= 4) {
      segment = SkidMarkSegment();
      if (tail_ != head_) {
        tail_ = (tail_ + kSegments - 1) % kSegments;
        mask |= Bit(tail_);
      }
    } else {
      segment.count -= 2;
    }
    Publish(mask);
  }
  active_ = 0;
  distance_ = 0.0f;
}

// Head, tail, segments and vertices change under one lock, so a reader sees them from the same
// moment. The lock is not recursive, so the caller must not hold it.
void SkidMarkTrail::Publish(uint64_t mask) {
  std::lock_guard<std::mutex> guard(GetRegistry().lock);
  publishedHead_ = head_;
  publishedTail_ = tail_;
  for (uint32_t i = 0; i < kSegments; ++i) {
    if ((mask & Bit(i)) == 0) continue;
    const SkidMarkSegment& segment = segments_[i];
    publishedSegments_[i] = segment;
    if (segment.count > 0 && publishedVertices_ && vertices_)
      std::memcpy(publishedVertices_ + segment.start, vertices_ + segment.start,
                  segment.count * sizeof(SkidMarkVertex));
  }
}

// Each output may be null to leave it out. The arrays need room for kSegments segments and the
// full vertex capacity.
void SkidMarkTrail::CopyPublished(SkidMarkSegment* segments, uint32_t* head, uint32_t* tail,
                                  SkidMarkVertex* vertices) const {
  std::lock_guard<std::mutex> guard(GetRegistry().lock);
  if (segments) std::copy(publishedSegments_, publishedSegments_ + kSegments, segments);
  if (head) *head = publishedHead_;
  if (tail) *tail = publishedTail_;
  if (vertices && publishedVertices_) std::copy(publishedVertices_, publishedVertices_ + capacity_, vertices);
}

// Registering twice has no effect. The registry keeps plain pointers and does not own the trails.
void SkidMarkTrail::Register() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (uint32_t i = 0; i < registry.count; ++i)
    if (registry.trails[i] == this) return;
  if (registry.count >= kMaxRegistered) {
    K_FATAL("failed to allocate listnodes!");
    return;
  }
  registry.trails[registry.count++] = this;
}

void SkidMarkTrail::Unregister() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (uint32_t i = 0; i < registry.count; ++i) {
    if (registry.trails[i] != this) continue;
    // Closes the gap by shifting, which preserves the order of the remaining trails.
    std::copy(registry.trails + i + 1, registry.trails + registry.count, registry.trails + i);
    registry.trails[--registry.count] = nullptr;
    return;
  }
}

void SkidMarkTrail::UnregisterAll() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::fill(registry.trails, registry.trails + kMaxRegistered, nullptr);
  registry.count = 0;
}

uint32_t SkidMarkTrail::GetRegisteredCount() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.count;
}

KCORE::Frustum SkidMarkTrail::MakeDrawFrustum(const KCORE::Camera& camera) {
  KCORE::FrustumRecord record = camera.frustum;
  // Shortens a local copy of the record, so the camera keeps its own far plane.
  if (record.farPlane > kDrawDistance) record.farPlane = kDrawDistance;
  KCORE::Frustum frustum;
  frustum.Reset();
  frustum.BuildPlanes(record, camera.matrix);
  return frustum;
}

// The visitor runs with the lock held, so it must not call a method that takes it, such as
// Register or CopyPublished. The vertex pointer is meant for use during the call.
uint32_t SkidMarkTrail::VisitVisible(const KCORE::Frustum& frustum, SegmentVisitor visitor, void* user) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  uint32_t visited = 0;
  for (uint32_t t = 0; t < registry.count; ++t) {
    const SkidMarkTrail& trail = *registry.trails[t];
    if (!trail.publishedVertices_) continue;
    // The exit test stands at the end of the body so that the tail is visited too, even when it
    // equals the head.
    for (uint32_t j = trail.publishedHead_ % kSegments;; j = (j + 1) % kSegments) {
      const SkidMarkSegment& segment = trail.publishedSegments_[j];
      // A triangle needs three vertices, and the range must fit in the buffer.
      if (segment.count > 2 && segment.start + segment.count <= trail.capacity_) {
        const KCORE::Vector3 centre = (segment.boundsMin + segment.boundsMax) * 0.5f;
        const KCORE::Vector3 half = (segment.boundsMax - segment.boundsMin) * 0.5f;
        if (!frustum.CullsBox(centre, half, false)) {
          visitor(user, trail, trail.publishedVertices_ + segment.start, segment.count);
          ++visited;
        }
      }
      if (j == trail.publishedTail_ % kSegments) break;
    }
  }
  return visited;
}

void SkidMarkTrail::DrawAll(const KCORE::Camera& camera, KCORE::Material* material) {
  if (GetRegisteredCount() == 0) return;
  KGRAPHICS::LegacyDevice* device = KGRAPHICS::LegacyDevice::Get();
  if (!device) return;
  const KCORE::Frustum frustum = MakeDrawFrustum(camera);
  // The vertices hold final positions, so no world transform may be applied.
  device->SetWorldIdentity();
  device->BeginMaterial(material);
  VisitVisible(
      frustum,
      [](void*, const SkidMarkTrail&, const SkidMarkVertex* vertices, uint32_t count) {
        KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
        PLATFORM::GfxDevice* gfx = dev.GetGfx();
        if (!gfx) return;
        dev.SetVertexFormat(KGRAPHICS::VertexFormat::SkidMarks);
        dev.CommitState();
        // A strip of n vertices makes n - 2 triangles, so 6 vertices give 4.
        gfx->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLESTRIP, count - 2, vertices, sizeof(SkidMarkVertex));
        dev.SetStreams(nullptr, nullptr, 0, 0);
      },
      nullptr);
  device->EndMaterial();
}

}  // namespace KVISUAL
