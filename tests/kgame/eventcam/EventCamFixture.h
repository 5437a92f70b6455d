#pragma once
// Small worlds for the action-camera tracker tests: static boxes of the
// level's collision (walls, a ground slab, a shell around a point), dynamic
// boxes that count in the probes, and subject bodies that do not.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/math/MathRandom.h"
#include "kcore/math/Matrix4.h"
#include "kgame/chasecam/CameraMath.h"

namespace eventcam_test {

using KCORE::Vector3;

// A closed box of static collision from lo to hi (all six faces).
class EventCamStaticBox {
 public:
  EventCamStaticBox(KC::World& world, const Vector3& lo, const Vector3& hi) : world_(world) {
    std::vector<KC::KdBuildTriangle> tris;
    auto quad = [&](const Vector3& a, const Vector3& u, const Vector3& v) {
      KC::KdBuildTriangle t;
      t.p[0] = a;
      t.p[1] = a + u;
      t.p[2] = a + v;
      tris.push_back(t);
      t.p[0] = a + u;
      t.p[1] = a + u + v;
      t.p[2] = a + v;
      tris.push_back(t);
    };
    const Vector3 d = hi - lo;
    const Vector3 x(d.x, 0.0f, 0.0f), y(0.0f, d.y, 0.0f), z(0.0f, 0.0f, d.z);
    quad(lo, y, x);
    quad(lo + z, x, y);
    quad(lo, z, y);
    quad(lo + x, y, z);
    quad(lo + y, z, x);
    quad(lo, x, z);
    KC::KdBuildOptions options;
    options.gridUnitsPerWorldUnit = 32.0f;
    std::vector<uint8_t> blob;
    KC::BuildKdTreeBlob(tris, options, &blob, nullptr);
    auto* tree = new KC::LKDTree;  // the mesh shape owns its tree
    tree->Load(blob.data(), blob.data() + blob.size());
    shape_ = std::make_unique<KC::kpShapeTriangleMesh>(tree);
    record_.shape = shape_.get();
    world_.AddStaticProxy(&record_);
  }
  ~EventCamStaticBox() { world_.RemoveStaticProxy(&record_); }
  EventCamStaticBox(const EventCamStaticBox&) = delete;
  EventCamStaticBox& operator=(const EventCamStaticBox&) = delete;

 private:
  KC::World& world_;
  std::unique_ptr<KC::kpShapeTriangleMesh> shape_;
  KC::StaticRecord record_;
};

// A body with a box shape: `category` 0x10 makes it count in the probes
// (added to the world); 0 makes a subject the probes never see.
class EventCamBox {
 public:
  EventCamBox(const Vector3& centre, const Vector3& half, uint32_t category = 0, KC::World* world = nullptr)
      : world_(world) {
    const float box[6] = {0.0f, 0.0f, 0.0f, half.x, half.y, half.z};
    shape_ = std::make_unique<KC::kpShapeBox>(box);
    body.shape = shape_.get();
    body.collisionCategory = category;
    MoveTo(centre);
    if (world_) {
      world_->AddBody(&body);
      added_ = true;
    }
  }
  ~EventCamBox() {
    if (world_) world_->RemoveBody(&body);
    body.shape = nullptr;
  }
  EventCamBox(const EventCamBox&) = delete;
  EventCamBox& operator=(const EventCamBox&) = delete;

  // Places the body with its forward axis along the horizontal `forward`.
  void MoveTo(const Vector3& centre, const Vector3& forward = Vector3(0.0f, 0.0f, 1.0f)) {
    const Vector3 f = forward.Normalized();
    const Vector3 right = Vector3(0.0f, 1.0f, 0.0f).Cross(f);
    KCORE::Matrix4 m = KCORE::Matrix4::Identity();
    m.SetRow3(0, right);
    m.SetRow3(1, Vector3(0.0f, 1.0f, 0.0f));
    m.SetRow3(2, f);
    m.SetTranslation(centre);
    body.SetTransform(m);
    if (added_) world_->UpdateBody(&body);
  }

  KC::Body body;

 private:
  std::unique_ptr<KC::kpShapeBox> shape_;
  KC::World* world_;
  bool added_ = false;
};

// The cameras' generator seeded for a test and put back afterwards.
class EventCamSeed {
 public:
  explicit EventCamSeed(uint32_t seed) : saved_(KGAME::CameraMath::CameraRandom()) {
    KGAME::CameraMath::CameraRandom().Seed(seed);
  }
  ~EventCamSeed() { KGAME::CameraMath::CameraRandom() = saved_; }
  EventCamSeed(const EventCamSeed&) = delete;
  EventCamSeed& operator=(const EventCamSeed&) = delete;

 private:
  KCORE::RandomMT saved_;
};

}  // namespace eventcam_test
