#pragma once
// The world determinism scene, shared by the determinism tests and the
// program that runs it from sources built for the host processor.

#include "SceneFixture.h"

#include "kcollide/joint/Joint.h"

#include <memory>
#include <vector>

namespace KCTEST {

// A pile of boxes and balls dropped onto a sloped mesh, a hinged chain with a
// motor and a stop, and a box pushed every tick by an input.
struct BusyScene {
  Scene s;
  std::vector<std::unique_ptr<KC::HingeJoint>> hinges;
  KC::Body* pushed = nullptr;

  BusyScene() {
    std::vector<KC::KdBuildTriangle> slope(2);
    slope[0].p[0] = Vector3(-8, 0.5f, -8);
    slope[0].p[1] = Vector3(-8, 0.5f, 8);
    slope[0].p[2] = Vector3(8, -0.5f, -8);
    slope[1].p[0] = Vector3(8, -0.5f, -8);
    slope[1].p[1] = Vector3(-8, 0.5f, 8);
    slope[1].p[2] = Vector3(8, -0.5f, 8);
    s.AddMesh(slope);
    for (int i = 0; i < 24; ++i) {
      const float x = -2.0f + 0.9f * static_cast<float>(i % 5), z = -1.0f + 0.7f * static_cast<float>(i / 5);
      const float y = 2.0f + 0.6f * static_cast<float>(i);
      KC::Body* b = (i % 3 == 2) ? s.AddSphere(Vector3(x, y, z), 0.35f, 2.0f)
                                 : s.AddBox(Vector3(x, y, z), Vector3(0.4f, 0.3f, 0.35f), 1.0f + 0.1f * static_cast<float>(i));
      b->motion.angularVelocity = Vector3(0.1f * static_cast<float>(i), 0.3f, -0.2f);
      s.world.WakeBody(b);
    }
    KC::Body* previous = nullptr;
    for (int i = 0; i < 6; ++i) {
      KC::Body* link = s.AddBox(Vector3(5.0f + 0.6f * static_cast<float>(i), 6, 3), Vector3(0.3f, 0.1f, 0.1f));
      hinges.push_back(std::make_unique<KC::HingeJoint>());
      KC::HingeJoint& h = *hinges.back();
      h.SetBodies(link, previous);
      h.Reset();
      h.SetAnchor(Vector3(4.7f + 0.6f * static_cast<float>(i), 6, 3));
      h.SetAxis(Vector3(0, 0, 1));
      h.StoreRestOrientation();
      h.limit.lowStop = -1.0f;
      h.limit.highStop = 1.0f;
      if (i == 0) {
        h.limit.motorSpeed = 1.5f;
        h.limit.motorTorque = 20.0f;
      }
      h.Attach();
      previous = link;
    }
    s.world.WakeBody(previous);
    pushed = s.AddBox(Vector3(-5, 1, -4), Vector3(0.5f, 0.5f, 0.5f), 3.0f);
    pushed->behaviourFlags |= KC::kBehaviourNeverSleep;
    s.world.WakeBody(pushed);
  }
  ~BusyScene() {
    for (auto& h : hinges) h->Detach();
  }
  void Tick(int tick) {
    // The same input sequence on both worlds.
    pushed->motion.force = Vector3(30.0f * static_cast<float>((tick / 50) % 3 - 1), 0, 15.0f);
    s.Step();
  }
};

// The scene's hash after each of `ticks` ticks.
inline std::vector<uint64_t> BusySceneHashes(int ticks) {
  auto scene = std::make_unique<BusyScene>();
  std::vector<uint64_t> hashes;
  for (int tick = 0; tick < ticks; ++tick) {
    scene->Tick(tick);
    hashes.push_back(scene->s.Hash());
  }
  return hashes;
}

}  // namespace KCTEST
