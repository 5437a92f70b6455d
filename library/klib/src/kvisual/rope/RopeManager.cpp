/*
 * Makes ropes from property tables, hangs each between two scene points as a soft body and draws
 * it as a three-sided tube. The ropes share one vertex and one index array, which creation appends
 * to and RemoveAll empties. Update builds new rings on a simulation step and blends the two latest
 * sets into the vertices on each call. Publish copies the result under a lock, and Submit uploads
 * and queues from that copy alone. Where the registry lock and a manager's publish lock are both
 * held, the registry lock is taken first.
 */
#include "kvisual/rope/RopeManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "kcollide/softbody/SoftBody.h"
#include "kcollide/world/World.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/DetMath.h"
#include "kcore/math/MathGeometry.h"
#include "kcore/math/Quaternion.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/time/FrameRecord.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/render/BatchRenderer.h"

namespace KVISUAL {

using KCORE::Vector3;
using KCORE::Vector4;

namespace {

// The live managers, for the render thread's SubmitAll.
std::mutex& RopeManagerRegistryLock() {
  static std::mutex lock;
  return lock;
}
// Read and changed only with RopeManagerRegistryLock held. A function static, so it exists as soon
// as the first manager is constructed.
std::vector<RopeManager*>& RopeManagerRegistry() {
  static std::vector<RopeManager*> list;
  return list;
}

// Names ending a rope without an object: a static object's dummy, or a dummy
// registered with the scene under that name.
bool RopeManagerFindDummy(const std::vector<ModelDummy>* dummies, const std::string& dummy,
                          const KCORE::Matrix4& world, Vector3& point) {
  if (!dummies) return false;
  for (const ModelDummy& d : *dummies) {
    if (std::strcmp(d.name.c_str(), dummy.c_str()) != 0) continue;
    point = (d.transformation * world).GetTranslation();
    return true;
  }
  return false;
}

// The scene's own names, without an instance scope.
class RopeManagerSceneEnds final : public RopeEndLookup {
 public:
  bool FindRopeEnd(const std::string& object, const std::string& dummy, uint32_t, RopeEnd& end) const override {
    return FindSceneRopeEnd(object, dummy, end);
  }
};

const RopeManagerSceneEnds& RopeManagerDefaultEnds() {
  static const RopeManagerSceneEnds ends;
  return ends;
}

// Reports a missing value and carries on, so one read of a table names all its missing properties.
// The flag is only ever cleared here; the caller sets it to true before the first call.
template <class T>
void RopeManagerRequire(const KCORE::PropertyTable& table, const char* name, T& value, bool& complete) {
  if (ReadPropertyValue(table, name, value)) return;
  KCORE::DebugOut("RopeManager: rope '%s' has no %s; it is not made\n", table.GetPath().ToString().c_str(), name);
  complete = false;
}

bool RopeManagerFinite(float v) { return std::isfinite(v); }

}  // namespace

// Searches dynamic objects first, then static ones, then dummies registered with the scene. An
// object that is found but lacks the dummy ends the search with false. Only a dynamic object sets
// the body, and CreateRopeBetween uses that to choose between an anchor and a fixed end.
bool FindSceneRopeEnd(const std::string& object, const std::string& dummy, RopeEnd& end) {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return false;
  if (DynamicObject* o = scene->FindDynamicObject(object.c_str())) {
    if (!RopeManagerFindDummy(o->GetDummies(), dummy, o->GetTransform(), end.point)) return false;
    end.body = &o->GetBody();
    return true;
  }
  end.body = nullptr;
  if (StaticObject* s = scene->FindStaticObject(object.c_str()))
    return RopeManagerFindDummy(s->dummies, dummy, s->world, end.point);
  // A dummy holder: a dummy registered with the scene under the name.
  KCORE::Matrix4 world;
  if (!scene->FindDummy(dummy.c_str(), &world)) return false;
  end.point = world.GetTranslation();
  return true;
}

// Device side of a manager, used by Submit under the publish lock. The buffers stay null until the
// first Submit that has both ropes and a device.
struct RopeManager::RenderState {
  KGRAPHICS::DevVertexBuffer* vertices = nullptr;
  KGRAPHICS::DevIndexBuffer* indices = nullptr;
  // The published version the buffers were last filled from; a difference makes Submit upload
  // again.
  uint32_t uploadedVersion = 0;
  std::deque<GeometryBatch> batches;  // stable addresses for the renderer's entries

  ~RenderState() {
    if (vertices) vertices->Release();
    if (indices) indices->Release();
  }
};

Rope::~Rope() = default;

RopeManager::RopeManager(KC::World* world)
    : world_(world), vertices_(kVertexCapacity), indices_(kIndexCapacity), render_(std::make_unique<RenderState>()) {
  material_.shader = kShader;
  material_.name = "rope";
  // Registering comes last: from here on SubmitAll may call Submit from the render thread, which
  // needs the material and the render state in place.
  std::lock_guard<std::mutex> guard(RopeManagerRegistryLock());
  RopeManagerRegistry().push_back(this);
}

RopeManager::~RopeManager() {
  {
    // SubmitAll holds this lock for its whole loop, so once the manager has left the list no such
    // loop can still be inside it while the members below are torn down.
    std::lock_guard<std::mutex> guard(RopeManagerRegistryLock());
    auto& list = RopeManagerRegistry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  RemoveAll();
  // The device buffers are released at the device's next frame boundary.
  render_.reset();
}

uint32_t RopeManager::GetLiveCount() {
  std::lock_guard<std::mutex> guard(RopeManagerRegistryLock());
  return uint32_t(RopeManagerRegistry().size());
}

// Missing properties are all reported, but of the range checks only the first that fails. On false
// the settings may be partly filled and must not be used.
bool RopeManager::ReadSettings(const KCORE::PropertyPath& path, RopeSettings& s) {
  KCORE::PropertyTable table;
  if (!table.Bind(path)) return false;
  bool complete = true;
  KCORE::String text;
  const char* names[4] = {"Object1", "Dummy1", "Object2", "Dummy2"};
  std::string* texts[4] = {&s.object1, &s.dummy1, &s.object2, &s.dummy2};
  for (int i = 0; i < 4; ++i) {
    text = KCORE::String();
    RopeManagerRequire(table, names[i], text, complete);
    *texts[i] = text.c_str();
  }
  RopeManagerRequire(table, "Scale", s.scale, complete);
  RopeManagerRequire(table, "Radius", s.radius, complete);
  RopeManagerRequire(table, "Mass", s.mass, complete);
  RopeManagerRequire(table, "NumNodes", s.nodeCount, complete);
  RopeManagerRequire(table, "NumBendingConstraintLevels", s.bendingLevels, complete);
  RopeManagerRequire(table, "kGlobalDamping", s.damping, complete);
  if (!complete) return false;
  const std::string source = path.ToString().c_str();
  const char* why = nullptr;
  // The sign is tested before the cast to unsigned, so a negative count never reaches the upper
  // limit test. Bending levels depend on the node count: 10 nodes allow levels 0 to 8, and 2 nodes
  // allow only 0.
  if (s.nodeCount < 2 || uint32_t(s.nodeCount) > kVertexCapacity / 3)
    why = "NumNodes outside 2 to 1024";
  else if (s.bendingLevels < 0 || s.bendingLevels >= s.nodeCount - 1)
    why = "NumBendingConstraintLevels outside 0 to NumNodes - 2";
  else if (!RopeManagerFinite(s.scale) || !(s.scale > 0.0f))
    why = "Scale not above 0";
  else if (!RopeManagerFinite(s.radius) || s.radius < 0.0f)
    why = "Radius below 0";
  else if (!RopeManagerFinite(s.mass) || !(s.mass > 0.0f))
    why = "Mass not above 0";
  else if (!RopeManagerFinite(s.damping) || s.damping < 0.0f || s.damping > 1.0f)
    why = "kGlobalDamping outside 0 to 1";
  if (why) {
    KCORE::DebugOut("RopeManager: rope '%s' has %s; it is not made\n", source.c_str(), why);
    return false;
  }
  return true;
}

// Walks the tables recursively: an entry with subtables is a group to descend into, one without is
// a rope. A rope that can't be made is left out of the count and does not stop the others.
uint32_t RopeManager::LoadRopes(const KCORE::PropertyPath& path, uint32_t key) {
  KCORE::PropertyTable table;
  if (!table.Bind(path)) return 0;
  uint32_t made = 0;
  for (KCORE::PropertyBlockTable* block : table.GetSubTables()) {
    KCORE::PropertyTable entry(block);
    if (!entry.GetSubTables().IsEmpty()) {
      made += LoadRopes(entry.GetPath(), key);
      continue;
    }
    if (CreateRope(entry.GetPath(), key)) ++made;
  }
  return made;
}

Rope* RopeManager::CreateRope(const KCORE::PropertyPath& path, uint32_t key) {
  RopeSettings settings;
  if (!ReadSettings(path, settings)) return nullptr;
  // The key only matters to a lookup set on the manager; the default one ignores it and searches
  // the whole scene.
  const RopeEndLookup& lookup = lookup_ ? *lookup_ : RopeManagerDefaultEnds();
  RopeEnd first, last;
  // Ends that are not found make no rope, without a message: a prefab may
  // leave an end out of an instance.
  if (!lookup.FindRopeEnd(settings.object1, settings.dummy1, key, first)) return nullptr;
  if (!lookup.FindRopeEnd(settings.object2, settings.dummy2, key, last)) return nullptr;
  return CreateRopeBetween(first, last, settings, path.ToString().c_str());
}

// The manager owns the returned rope, and the pointer is good until RemoveAll. Capacity is checked
// before anything is created, so a refused rope leaves only the refusal count behind.
Rope* RopeManager::CreateRopeBetween(const RopeEnd& first, const RopeEnd& last, const RopeSettings& settings,
                                     const std::string& source) {
  // Settings may come here without passing ReadSettings. The casts need values that are not
  // negative, and the starting direction needs two nodes.
  if (settings.nodeCount < 2 || settings.bendingLevels < 0) return nullptr;
  const uint32_t n = uint32_t(settings.nodeCount);
  // A segment has three sides of two triangles, so 18 indices: 10 nodes take 30 vertices and 9 *
  // 18 = 162 indices. The 64-bit sums can't wrap in the capacity test.
  const uint64_t vertexCount = uint64_t(n) * 3, indexCount = uint64_t(n - 1) * 18;
  if (vertexCursor_ + vertexCount > kVertexCapacity || indexCursor_ + indexCount > kIndexCapacity) {
    ++refused_;
    KCORE::DebugOut("RopeManager: rope '%s' needs %u vertices and %u indices, %u and %u are left; it is not made\n",
                    source.c_str(), unsigned(vertexCount), unsigned(indexCount), unsigned(kVertexCapacity - vertexCursor_),
                    unsigned(kIndexCapacity - indexCursor_));
    return nullptr;
  }
  auto rope = std::unique_ptr<Rope>(new Rope());
  // The last two arguments are 1 for an end without a body and 0 for an end with one; the latter
  // is tied to its body by an anchor below.
  rope->softBody_.reset(KC::SoftBody::CreateRope(Vector4(first.point.x, first.point.y, first.point.z, 0.0f),
                                                 Vector4(last.point.x, last.point.y, last.point.z, 0.0f),
                                                 settings.scale, settings.mass, n, uint32_t(settings.bendingLevels),
                                                 first.body ? 0u : 1u, last.body ? 0u : 1u));
  KC::SoftBody& body = *rope->softBody_;
  body.settings.acceleration = Vector4(0.0f, -9.81f, 0.0f, 0.0f);
  body.settings.damping = settings.damping;
  if (first.body) body.AddAnchor(0, first.body, 1);
  if (last.body) body.AddAnchor(uint16_t(n - 1), last.body, 1);
  const float step = world_ ? world_->stepLength : 0.01f;
  // Done before the body joins the world and before the starting direction is read, so the first
  // rings are built from the settled nodes. Without a world a step of 0.01 is used.
  body.Settle(Vector4(step, step, step, step), int32_t(kSettleSteps));
  rope->radius_ = settings.radius;
  // The direction of the first segment fixes the frame every later ring build starts from. If the
  // two nodes coincide, straight down is used, as a zero vector can't be normalised or give a
  // basis.
  const Vector4 d = body.nodes[1].position - body.nodes[0].position;
  Vector3 direction(d.x, d.y, d.z);
  if (direction.LengthSquared() > 0.0f) direction = direction.Normalized();
  else direction = Vector3(0, -1, 0);
  rope->initialDirection_ = direction;
  if (world_) world_->AddSoftBody(&body);

  // The mesh: three ring vertices per node, six triangles per segment.
  rope->nodeCount_ = n;
  rope->firstVertex_ = vertexCursor_;
  rope->firstIndex_ = indexCursor_;
  uint16_t* out = indices_.data() + indexCursor_;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    for (uint32_t k = 0; k < 3; ++k) {
      // Indices are absolute positions in the shared vertex array. For a rope at vertex 0 with i =
      // 0 and k = 2, p is 2 and q wraps round to 0, giving the triangles 2, 0, 3 and 2, 3, 5.
      const uint16_t p = uint16_t(vertexCursor_ + 3 * i + k);
      const uint16_t q = uint16_t(vertexCursor_ + 3 * i + (k + 1) % 3);
      const uint16_t six[6] = {p, q, uint16_t(q + 3), p, uint16_t(q + 3), uint16_t(p + 3)};
      std::memcpy(out, six, sizeof six);
      out += 6;
    }
  }
  indexCursor_ += uint32_t(indexCount);
  vertexCursor_ += uint32_t(vertexCount);
  rope->rings_[0].resize(vertexCount);
  rope->rings_[1].resize(vertexCount);
  BuildRings(*rope, bufferIndex_);
  // Both halves start out equal, so any blend factor shows the settled shape, including the 0
  // passed to WriteVertices below.
  rope->rings_[bufferIndex_ ^ 1] = rope->rings_[bufferIndex_];
  UpdateBounds(*rope, bufferIndex_);
  ropes_.push_back(std::move(rope));
  WriteVertices(*ropes_.back(), 0.0f);
  // Clears the step times for all ropes of the manager. The next nonzero step then counts as new
  // and its span starts at 0: with a step at 500000 and the present at 508000 the factor is 1.016,
  // clamped to 1, so the latest rings are shown.
  previousStepUs_ = latestStepUs_ = 0;
  Publish();
  return ropes_.back().get();
}

// Fills one half of the rings from the current node positions and leaves the other alone. Each
// build starts from the same stored direction, which keeps vertex k of one half matched to vertex
// k of the other, as WriteVertices needs for its blend.
void RopeManager::BuildRings(Rope& rope, uint32_t half) const {
  const float r = rope.radius_;
  Vector3 offsets[3];
  for (int k = 0; k < 3; ++k) {
    // Corners lie 120 degrees apart in the plane across the rope, which is the frame's second
    // axis. A radius of 0.1 gives (0.1, 0, 0), (-0.05, 0, -0.0866) and (-0.05, 0, 0.0866). The
    // sign sets the order round the ring and with it the winding of the triangles.
    const float angle = float(k) * -2.0943952f;
    offsets[k] = Vector3(r * KCORE::DetMath::Cos(angle), 0.0f, r * KCORE::DetMath::Sin(angle));
  }
  // A frame whose second axis follows the rope, turned from node to node by
  // the shortest arc so that the tube does not twist.
  Vector3 side, across;
  KCORE::MakeOrthonormalBasis(rope.initialDirection_, &side, &across);
  KCORE::Quaternion q = KCORE::Quaternion::FromMatrix(KCORE::Matrix4::FromAxes(side, rope.initialDirection_, across));
  const std::vector<KC::SoftBodyNode>& nodes = rope.softBody_->nodes;
  const uint32_t n = rope.nodeCount_;
  auto at = [&](uint32_t i) { return Vector3(nodes[i].position.x, nodes[i].position.y, nodes[i].position.z); };
  std::vector<Vector3>& ring = rope.rings_[half];
  for (uint32_t i = 0; i < n; ++i) {
    // An end node follows its only segment; an inner node follows the line between its two
    // neighbours, which spreads a bend over both segments.
    Vector3 d = i == 0 ? at(1) - at(0) : i + 1 == n ? at(n - 1) - at(n - 2) : at(i + 1) - at(i - 1);
    // Where the points coincide there is no direction, so the node keeps the frame of the one
    // before it.
    if (d.LengthSquared() > 0.0f) {
      d = d.Normalized();
      const Vector3 axis = q.Rotate(Vector3(0, 1, 0));
      const float dot = axis.Dot(d);
      KCORE::Quaternion turn;
      // w is the cosine of half the angle between the axes, and the scaled cross product has the
      // sine as its length. At 90 degrees dot is 0, so w is 0.7071 and the vector is 1 / 1.4142 =
      // 0.7071 long. The threshold keeps the division away from zero for nearly opposite axes.
      if (1.0f + dot > 1e-6f) {
        const float w = std::sqrt(2.0f * (1.0f + dot)) * 0.5f;
        const Vector3 c = axis.Cross(d) * (1.0f / (2.0f * w));
        turn = KCORE::Quaternion(c.x, c.y, c.z, w);
      } else {
        // Reversed: half a turn about the frame's first axis.
        const Vector3 c = q.Rotate(Vector3(1, 0, 0));
        turn = KCORE::Quaternion(c.x, c.y, c.z, 0.0f);
      }
      // The turn is expressed in world axes, so it multiplies from the left. Normalising at each
      // node stops rounding errors from adding up along the rope.
      q = (turn * q).Normalized();
    }
    for (int k = 0; k < 3; ++k) ring[size_t(i) * 3 + k] = at(i) + q.Rotate(offsets[k]);
  }
}

// Blends from the previous rings at factor 0 to the latest at 1; a coordinate going from 2 to 4 is
// 2.5 at 0.25. This writes only the manager's working array, and Submit sees nothing of it before
// the next Publish.
void RopeManager::WriteVertices(const Rope& rope, float factor) {
  const std::vector<Vector3>& latest = rope.rings_[bufferIndex_];
  const std::vector<Vector3>& previous = rope.rings_[bufferIndex_ ^ 1];
  RopeVertex* out = vertices_.data() + rope.firstVertex_;
  for (size_t j = 0; j < latest.size(); ++j) {
    const Vector3 p = previous[j] + (latest[j] - previous[j]) * factor;
    out[j].position[0] = p.x;
    out[j].position[1] = p.y;
    out[j].position[2] = p.z;
    out[j].colour = kColour;
    out[j].spare[0] = out[j].spare[1] = 0.0f;
  }
}

void RopeManager::UpdateBounds(Rope& rope, uint32_t) {
  const std::vector<KC::SoftBodyNode>& nodes = rope.softBody_->nodes;
  Vector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
  for (const KC::SoftBodyNode& node : nodes) {
    lo = Vector3(std::min(lo.x, node.position.x), std::min(lo.y, node.position.y), std::min(lo.z, node.position.z));
    hi = Vector3(std::max(hi.x, node.position.x), std::max(hi.y, node.position.y), std::max(hi.z, node.position.z));
  }
  rope.boundsMin_ = lo - Vector3(0.5f, 0.5f, 0.5f);
  rope.boundsMax_ = hi + Vector3(0.5f, 0.5f, 0.5f);
}

// Vertices are written and published on every call, but rings are rebuilt only when the step time
// has changed, because the nodes are sampled once per step.
void RopeManager::Update(const KENGINE::FrameRecord& frame) {
  if (ropes_.empty()) return;
  // Records filled by milliseconds only carry them.
  const uint64_t step = frame.gameTicks.tickTimeUs ? frame.gameTicks.tickTimeUs : frame.gameTicks.tickTimeMs * 1000ull;
  bool newStep = false;
  if (step != latestStepUs_) {
    previousStepUs_ = latestStepUs_;
    latestStepUs_ = step;
    // Flipping first turns the latest rings into the previous ones, and BuildRings below then
    // overwrites the older half.
    bufferIndex_ ^= 1;
    newStep = true;
  }
  const KENGINE::FrameTimes& g = frame.gameTime;
  // Microseconds are used if either field is set; otherwise milliseconds are scaled up, so 1200 ms
  // plus a span of 16 ms gives 1216000.
  const uint64_t present = g.frameTimeUs || g.frameSpanUs ? g.frameTimeUs + g.frameSpanUs
                                                          : (uint64_t(g.frameTimeMs) + g.frameSpanMs) * 1000ull;
  // Before a second step there is nothing to blend from: the latest rings.
  float t = 1.0f;
  if (latestStepUs_ != previousStepUs_) {
    // Steps at 100000 and 110000 with the present at 104000 give 4000 / 10000 = 0.4. The
    // differences are read as signed, so a present time before the previous step comes out
    // negative and clamps to 0 instead of wrapping to a huge value.
    const double span = double(int64_t(latestStepUs_ - previousStepUs_));
    const double into = double(int64_t(present - previousStepUs_));
    t = float(std::clamp(into / span, 0.0, 1.0));
  }
  lastFactor_ = t;
  for (auto& rope : ropes_) {
    if (newStep) BuildRings(*rope, bufferIndex_);
    WriteVertices(*rope, t);
    UpdateBounds(*rope, bufferIndex_);
  }
  Publish();
}

// The step times are left alone: with both halves equal the blend factor has no effect until a new
// step builds fresh rings.
void RopeManager::ResetAll() {
  for (auto& rope : ropes_) {
    rope->softBody_->ResetToRest();
    // No blend from where the rope swung to where it rests.
    BuildRings(*rope, bufferIndex_);
    rope->rings_[bufferIndex_ ^ 1] = rope->rings_[bufferIndex_];
    WriteVertices(*rope, 1.0f);
    UpdateBounds(*rope, bufferIndex_);
  }
  Publish();
}

void RopeManager::RemoveAll() {
  for (auto& rope : ropes_) {
    // The world was given the address of a body that the rope owns, so it must let go before
    // clear() destroys the ropes. Rope pointers handed out earlier end here as well.
    if (world_) world_->RemoveSoftBody(rope->softBody_.get());
  }
  ropes_.clear();
  vertexCursor_ = indexCursor_ = 0;
  Publish();
}

// Copies vertices, indices and rope ranges under one lock so that Submit sees a matching set. Only
// the parts up to the cursors are copied, and the new version number tells Submit that its buffers
// are out of date.
void RopeManager::Publish() {
  std::lock_guard<std::mutex> guard(publishLock_);
  publishedVertices_.assign(vertices_.begin(), vertices_.begin() + vertexCursor_);
  publishedIndices_.assign(indices_.begin(), indices_.begin() + indexCursor_);
  publishedRopes_.clear();
  for (const auto& rope : ropes_)
    publishedRopes_.push_back({rope->firstIndex_, rope->GetIndexCount(), (rope->boundsMin_ + rope->boundsMax_) * 0.5f});
  ++publishedVersion_;
}

// The visitor runs with the publish lock held. It must not call anything that publishes or submits
// on this manager, as the mutex is not recursive, and the pointers are only good during the call.
void RopeManager::VisitPublished(PublishedVisitor visitor, void* user) const {
  std::lock_guard<std::mutex> guard(publishLock_);
  visitor(user, publishedVertices_.data(), uint32_t(publishedVertices_.size()), publishedIndices_.data(),
          uint32_t(publishedIndices_.size()));
}

// Returns how many ropes the renderer accepted, or 0 when none are published or there is no device
// yet.
uint32_t RopeManager::Submit(BatchRenderer& renderer, const Vector3& eye) {
  std::lock_guard<std::mutex> guard(publishLock_);
  if (publishedRopes_.empty()) return 0;
  if (!KGRAPHICS::Dev::Instance().GetGfx()) return 0;
  RenderState& r = *render_;
  if (!r.vertices) {
    // Both buffers are made at full capacity, so more ropes never need a larger one.
    r.vertices = KGRAPHICS::DevVertexBuffer::Create(kVertexCapacity * sizeof(RopeVertex), PLATFORM::GUSAGE_DYNAMIC);
    r.vertices->stride = sizeof(RopeVertex);
    r.indices = KGRAPHICS::DevIndexBuffer::Create(kIndexCapacity * sizeof(uint16_t), 0);
    // One version behind on purpose, so that the test below fills the new buffers in this same
    // call.
    r.uploadedVersion = publishedVersion_ - 1;
  }
  if (r.uploadedVersion != publishedVersion_) {
    const uint32_t vertexBytes = uint32_t(publishedVertices_.size() * sizeof(RopeVertex));
    if (uint8_t* to = r.vertices->Lock(0, vertexBytes, PLATFORM::GLOCK_DISCARD)) {
      std::memcpy(to, publishedVertices_.data(), vertexBytes);
      r.vertices->Unlock();
    }
    const uint32_t indexBytes = uint32_t(publishedIndices_.size() * sizeof(uint16_t));
    if (uint8_t* to = r.indices->Lock(0, indexBytes, 0)) {
      std::memcpy(to, publishedIndices_.data(), indexBytes);
      r.indices->Unlock();
    }
    r.batches.resize(publishedRopes_.size());
    for (size_t i = 0; i < publishedRopes_.size(); ++i) {
      const PublishedRope& p = publishedRopes_[i];
      GeometryBatch& b = r.batches[i];
      b = GeometryBatch();
      b.bias[0] = p.centre.x;
      b.bias[1] = p.centre.y;
      b.bias[2] = p.centre.z;
      b.bias[3] = 1.0f;
      b.material = &material_;
      b.vertexBuffer = r.vertices;
      b.indexBuffer = r.indices;
      b.primitiveType = 4;
      b.indexCount = p.indexCount;
      b.startIndex = p.firstIndex;
      b.bucket = uint8_t(kBucket);
      b.vertexStride = sizeof(RopeVertex);
    }
    r.uploadedVersion = publishedVersion_;
  }
  uint32_t queued = 0;
  for (size_t i = 0; i < publishedRopes_.size(); ++i) {
    BatchEntry entry;
    entry.batch = &r.batches[i];
    // The key is the distance from the eye to the middle of the rope's box.
    entry.key = (publishedRopes_[i].centre - eye).Length();
    if (renderer.Add(kBucket, entry)) ++queued;
  }
  return queued;
}

uint32_t RopeManager::SubmitAll(BatchRenderer& renderer, const Vector3& eye) {
  std::lock_guard<std::mutex> guard(RopeManagerRegistryLock());
  uint32_t queued = 0;
  for (RopeManager* manager : RopeManagerRegistry()) queued += manager->Submit(renderer, eye);
  return queued;
}

// A fresh state has no buffers, so the next Submit creates them again and refills them from the
// published copy. Batch entries queued earlier point into the old state, so the renderer must be
// done with them before this runs.
void RopeManager::ReleaseRenderBuffers() {
  std::lock_guard<std::mutex> guard(RopeManagerRegistryLock());
  for (RopeManager* manager : RopeManagerRegistry()) {
    std::lock_guard<std::mutex> inner(manager->publishLock_);
    manager->render_ = std::make_unique<RenderState>();
  }
}

}  // namespace KVISUAL
