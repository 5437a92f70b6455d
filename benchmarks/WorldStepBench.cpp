// The rigid-body world step against Debian's ODE (quick-step solver) and
// Bullet (sequential impulses) on the same three scenes, with the same step
// (0.016 s), 10 solver iterations and gravity, sleeping off everywhere:
//   pile    - 10 x 10 x 10 boxes falling onto a plane
//   pyramid - a 20-layer pyramid of boxes resting on a plane
//   chains  - 100 chains of 10 boxes joined by hinges, hanging from the world
// Each benchmark builds the scene in all three engines and steps each 300
// times, alternating which engine goes first, and reports steps per second
// and the ratios of our time to each peer's (below 1: we are faster). It also
// reports what each side did: entries our world's fixed stores dropped, and
// for the pyramid how far each engine's top box moved from its start. Bullet
// carries its contact forces over from one step to the next (warm starting);
// our solver starts every step from zero, and with 10 sweeps the awake
// 20-layer pyramid sinks, leans and (after the 300 steps) falls.

#include "kcollide/joint/Joint.h"
#include "kcollide/math/KcMath.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"

#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <chrono>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

using KCORE::Vector3;

// Shared by all three engines. OurWorld::Step also hands over the step as 16 whole milliseconds,
// so a change here needs the same change there. 300 steps cover 4.8 simulated seconds.
constexpr float kDt = 0.016f;
constexpr int kSteps = 300;
constexpr float kHalf = 0.5f;

// What a scene is made of, engine-neutral.
struct SceneBox {
  // Centre of the box in world space; the boxes start unrotated, which BulletWorld's hinge pivots
  // rely on.
  Vector3 position;
  // Half the edge lengths. Bullet's box shape takes them as they are, while ODE wants full edges
  // and gets them doubled.
  Vector3 half;
};
// Bodies are named by their index in SceneSpec::boxes, so each engine has to create its bodies in
// that order. Anchor and axis are in world space at the start pose.
struct SceneHinge {
  int body1;
  int body2;  // -1: the world
  Vector3 anchor;
  Vector3 axis;
};
struct SceneSpec {
  std::vector<SceneBox> boxes;
  std::vector<SceneHinge> hinges;
  bool floor = true;
};

// Unit cubes at a spacing of 1.1 start with gaps of 0.1. The lowest centres are at y = 3.0, so the
// bottom faces have 2.5 to fall.
SceneSpec Pile() {
  SceneSpec s;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      for (int z = 0; z < 10; ++z) {
        s.boxes.push_back({Vector3(1.1f * static_cast<float>(x), 3.0f + 1.1f * static_cast<float>(y),
                                   1.1f * static_cast<float>(z)),
                           Vector3(kHalf, kHalf, kHalf)});
      }
    }
  }
  return s;
}

// Layer n holds 20 - n boxes and is shifted by half a box per layer, 210 boxes in all. Faces touch
// exactly: centres lie at y = 0.5, 1.5 and so on. The top box, at (9.5, 19.5, 0), is pushed last,
// and SecondsFor depends on that when it measures the last box.
SceneSpec Pyramid() {
  SceneSpec s;
  for (int layer = 0; layer < 20; ++layer) {
    for (int i = 0; i < 20 - layer; ++i) {
      s.boxes.push_back({Vector3(static_cast<float>(i) * 1.0f + 0.5f * static_cast<float>(layer),
                                 kHalf + static_cast<float>(layer) * 1.0f, 0),
                         Vector3(kHalf, kHalf, kHalf)});
    }
  }
  return s;
}

SceneSpec Chains() {
  SceneSpec s;
  s.floor = false;
  for (int c = 0; c < 100; ++c) {
    // Lays the chains out as a 10 x 10 grid: chain 23 gets x = 18 and z = 2.
    const float x = 6.0f * static_cast<float>(c % 10), z = 1.0f * static_cast<float>(c / 10);
    for (int i = 0; i < 10; ++i) {
      // Taken before the push, so it is the index this box is about to get.
      const int index = static_cast<int>(s.boxes.size());
      s.boxes.push_back({Vector3(x + 0.5f * static_cast<float>(i) + 0.25f, 20.0f, z), Vector3(0.25f, 0.05f, 0.05f)});
      // The anchor is the box's near end, which is also the far end of the box before it: box 1
      // spans x + 0.5 to x + 1.0 and hangs at x + 0.5. The first box of a chain hangs from the
      // world.
      s.hinges.push_back({index, i == 0 ? -1 : index - 1, Vector3(x + 0.5f * static_cast<float>(i), 20.0f, z),
                          Vector3(0, 0, 1)});
    }
  }
  return s;
}

// --- ours -------------------------------------------------------------------

struct OurWorld {
  // Declared first and so destroyed last. The world is given raw pointers to the bodies and the
  // floor record below, which is why the destructor takes them out before the members go.
  KC::World world;
  std::vector<std::unique_ptr<KC::kpShapeBox>> shapes;
  std::vector<std::unique_ptr<KC::Body>> bodies;
  std::vector<std::unique_ptr<KC::HingeJoint>> hinges;
  std::unique_ptr<KC::kpShapeTriangleMesh> floorShape;
  KC::StaticRecord floorRecord;
  KENGINE::FrameRecord frame;

  explicit OurWorld(const SceneSpec& spec) {
    world.SetStepLength(kDt);
    if (spec.floor) {
      std::vector<KC::KdBuildTriangle> tris(2);
      // Two triangles form a 400 x 400 square at y = 0, both wound so that (p1 - p0) x (p2 - p0)
      // points up. The peers use an unbounded plane at the same height.
      const float h = 200.0f;
      tris[0].p[0] = Vector3(-h, 0, -h);
      tris[0].p[1] = Vector3(-h, 0, h);
      tris[0].p[2] = Vector3(h, 0, -h);
      tris[1].p[0] = Vector3(h, 0, -h);
      tris[1].p[1] = Vector3(-h, 0, h);
      tris[1].p[2] = Vector3(h, 0, h);
      std::vector<uint8_t> blob;
      KC::KdBuildOptions options;
      options.gridUnitsPerWorldUnit = 32.0f;
      KC::BuildKdTreeBlob(tris, options, &blob, nullptr);
      auto* tree = new KC::LKDTree;
      tree->Load(blob.data(), blob.data() + blob.size());
      floorShape = std::make_unique<KC::kpShapeTriangleMesh>(tree);
      floorRecord.shape = floorShape.get();
      world.AddStaticProxy(&floorRecord);
    }
    for (const SceneBox& b : spec.boxes) {
      const float data[6] = {0, 0, 0, b.half.x, b.half.y, b.half.z};
      shapes.push_back(std::make_unique<KC::kpShapeBox>(data));
      bodies.push_back(std::make_unique<KC::Body>());
      KC::Body& body = *bodies.back();
      body.shape = shapes.back().get();
      body.collisionCategory = body.collisionMask = 1;
      body.mass = 1.0f;
      body.motion.inverseMass = 1.0f;
      const Vector3 h = b.half;
      // Inertia of a solid box per unit of mass, from half edges: the unit cube gives (0.25 +
      // 0.25) / 3 = 1/6 on each axis. The inverse below is a plain reciprocal only because the
      // mass is 1; another mass would have to be divided out too.
      body.unitInertia = Vector3((h.y * h.y + h.z * h.z) / 3.0f, (h.x * h.x + h.z * h.z) / 3.0f,
                                 (h.x * h.x + h.y * h.y) / 3.0f);
      body.motion.inverseInertia =
          Vector3(1.0f / body.unitInertia.x, 1.0f / body.unitInertia.y, 1.0f / body.unitInertia.z);
      body.behaviourFlags = KC::kBehaviourStaticWorld | KC::kBehaviourNeverSleep;
      body.SetTransform(KC::Matrix4::Translation(b.position));
      world.AddBody(&body);
    }
    // Runs after all bodies exist, since a hinge looks up its bodies by index. An index of -1
    // becomes a null second body.
    for (const SceneHinge& j : spec.hinges) {
      hinges.push_back(std::make_unique<KC::HingeJoint>());
      KC::HingeJoint& h = *hinges.back();
      h.SetBodies(bodies[static_cast<size_t>(j.body1)].get(),
                  j.body2 >= 0 ? bodies[static_cast<size_t>(j.body2)].get() : nullptr);
      h.Reset();
      h.SetAnchor(j.anchor);
      h.SetAxis(j.axis);
      h.StoreRestOrientation();
      h.Attach();
    }
    for (auto& b : bodies) world.WakeBody(b.get());
  }
  // Hinges let go while their bodies still exist, then the bodies and the floor leave the world.
  // Only after that do the members free the objects themselves.
  ~OurWorld() {
    for (auto& h : hinges) h->Detach();
    for (auto& b : bodies) world.RemoveBody(b.get());
    if (floorShape) world.RemoveStaticProxy(&floorRecord);
  }
  void Step() {
    // Gravity is applied here as a force, since this world is given no gravity setting, unlike the
    // peers. It is assigned and not added, so whatever the previous step left in the field is
    // overwritten.
    for (auto& b : bodies) b->motion.force = Vector3(0, -9.81f * b->mass, 0);
    frame.gameTicks.tickStepMs = 16;
    world.Step(frame);
    world.EndFrame(frame);
    // Taken once a frame, as the scene takes them for its impact effects.
    world.CollisionRecords().clear();
  }
  Vector3 Position(size_t i) const { return bodies[i]->GetPosition(); }
};

// --- ODE ----------------------------------------------------------------------

struct OdeWorld {
  dWorldID world;
  dSpaceID space;
  // Holds the contact joints of one step only; Step empties it after solving.
  dJointGroupID contacts;
  std::vector<dBodyID> bodies;

  explicit OdeWorld(const SceneSpec& spec) {
    world = dWorldCreate();
    space = dHashSpaceCreate(nullptr);
    contacts = dJointGroupCreate(0);
    dWorldSetGravity(world, 0, -9.81, 0);
    dWorldSetQuickStepNumIterations(world, 10);
    // Each step corrects about a tenth of the remaining joint error, and the small CFM softens the
    // constraints slightly, which keeps the solver stable.
    dWorldSetERP(world, 0.1);
    dWorldSetCFM(world, 1e-5);
    // The plane y = 0, facing up. It has no body, so Near sees a null body for it and the contact
    // is attached to the static environment.
    if (spec.floor) dCreatePlane(space, 0, 1, 0, 0);
    for (const SceneBox& b : spec.boxes) {
      dBodyID body = dBodyCreate(world);
      dMass m;
      // Takes the total mass, 1 as in the other engines, and full edge lengths.
      dMassSetBoxTotal(&m, 1.0, 2 * b.half.x, 2 * b.half.y, 2 * b.half.z);
      dBodySetMass(body, &m);
      dBodySetPosition(body, b.position.x, b.position.y, b.position.z);
      dGeomID geom = dCreateBox(space, 2 * b.half.x, 2 * b.half.y, 2 * b.half.z);
      dGeomSetBody(geom, body);
      bodies.push_back(body);
    }
    for (const SceneHinge& j : spec.hinges) {
      dJointID h = dJointCreateHinge(world, nullptr);
      // The joint must be attached before its anchor and axis are set, because ODE stores both
      // relative to the attached bodies. A null second body means the static environment.
      dJointAttach(h, bodies[static_cast<size_t>(j.body1)], j.body2 >= 0 ? bodies[static_cast<size_t>(j.body2)] : nullptr);
      dJointSetHingeAnchor(h, j.anchor.x, j.anchor.y, j.anchor.z);
      dJointSetHingeAxis(h, j.axis.x, j.axis.y, j.axis.z);
    }
  }
  // Destroying the space frees the geoms in it, and destroying the world frees its bodies and the
  // hinges, so neither is released one by one.
  ~OdeWorld() {
    dJointGroupDestroy(contacts);
    dSpaceDestroy(space);
    dWorldDestroy(world);
  }
  // Called by dSpaceCollide for each pair of geoms that may touch, with the OdeWorld as data.
  // Bodies already joined by a hinge get no contacts, or neighbouring chain boxes, which share an
  // end, would push against their own joint.
  static void Near(void* data, dGeomID a, dGeomID b) {
    auto* self = static_cast<OdeWorld*>(data);
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    if (ba && bb && dAreConnected(ba, bb)) return;
    dContact c[4];
    // Asks for at most four contact points. The stride is that of dContact, so each point lands in
    // the geom field of its own array entry.
    const int n = dCollide(a, b, 4, &c[0].geom, sizeof(dContact));
    for (int i = 0; i < n; ++i) {
      // ODE reads soft_cfm only when its flag is set in mode. The Approx1 flag makes mu a
      // coefficient that scales with the normal force, where it would otherwise be a fixed force
      // limit.
      c[i].surface.mode = dContactApprox1 | dContactSoftCFM;
      c[i].surface.mu = 0.7;
      c[i].surface.soft_cfm = 1e-5;
      dJointID j = dJointCreateContact(self->world, self->contacts, &c[i]);
      dJointAttach(j, ba, bb);
    }
  }
  void Step() {
    // The order matters: colliding fills the contact group, the quick step solves with it, and
    // emptying it keeps stale contacts out of the next step.
    dSpaceCollide(space, this, &Near);
    dWorldQuickStep(world, kDt);
    dJointGroupEmpty(contacts);
  }
  Vector3 Position(size_t i) const {
    const dReal* p = dBodyGetPosition(bodies[i]);
    return Vector3(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
  }
};

// --- Bullet -------------------------------------------------------------------

struct BulletWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  // Built from the addresses of the four members above, so it must stay declared after them; it is
  // then also destroyed before them.
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<btDefaultMotionState>> states;
  std::vector<std::unique_ptr<btHingeConstraint>> hinges;

  explicit BulletWorld(const SceneSpec& spec) {
    world.setGravity(btVector3(0, -9.81f, 0));
    world.getSolverInfo().m_numIterations = 10;
    if (spec.floor) {
      shapes.push_back(std::make_unique<btStaticPlaneShape>(btVector3(0, 1, 0), 0));
      // The floor becomes bodies[0], and its mass of 0 makes it static. Box i is therefore
      // bodies[i + 1] in scenes with a floor.
      Add(shapes.back().get(), btVector3(0, 0, 0), 0.0f);
    }
    boxes = spec.boxes.size();
    for (const SceneBox& b : spec.boxes) {
      shapes.push_back(std::make_unique<btBoxShape>(btVector3(b.half.x, b.half.y, b.half.z)));
      Add(shapes.back().get(), btVector3(b.position.x, b.position.y, b.position.z), 1.0f);
    }
    const size_t first = spec.floor ? 1 : 0;
    for (const SceneHinge& j : spec.hinges) {
      btRigidBody& a = *bodies[first + static_cast<size_t>(j.body1)];
      const btVector3 anchor(j.anchor.x, j.anchor.y, j.anchor.z), axis(j.axis.x, j.axis.y, j.axis.z);
      // Bullet wants pivots in each body's own frame. Subtracting the centre is enough only
      // because the bodies are unrotated here, and the axis can be passed unchanged for the same
      // reason. A chain box gets (-0.25, 0, 0), and the box before it (0.25, 0, 0).
      const btVector3 pivotA = anchor - a.getCenterOfMassPosition();
      if (j.body2 >= 0) {
        btRigidBody& b = *bodies[first + static_cast<size_t>(j.body2)];
        hinges.push_back(std::make_unique<btHingeConstraint>(a, b, pivotA, anchor - b.getCenterOfMassPosition(), axis, axis));
      } else {
        hinges.push_back(std::make_unique<btHingeConstraint>(a, pivotA, axis));
      }
      // The true turns off collisions between the two linked bodies, as the dAreConnected test
      // does for ODE.
      world.addConstraint(hinges.back().get(), true);
    }
  }
  // A mass of 0 leaves the inertia at zero and gives a static body. The body keeps raw pointers to
  // its motion state and shape, so both are held in member vectors.
  void Add(btCollisionShape* shape, const btVector3& position, float mass) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btTransform t;
    t.setIdentity();
    t.setOrigin(position);
    states.push_back(std::make_unique<btDefaultMotionState>(t));
    btRigidBody::btRigidBodyConstructionInfo info(mass, states.back().get(), shape, inertia);
    info.m_friction = 0.7f;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    // Bodies at rest must go on costing solver time, or the settled scenes would get cheaper for
    // Bullet alone.
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
  }
  // Constraints go before the bodies they link, and both before the vectors free them, because the
  // world outlives those vectors.
  ~BulletWorld() {
    for (auto& h : hinges) world.removeConstraint(h.get());
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
  // With zero substeps Bullet takes exactly one step of the given length. A positive count would
  // collect time and run its own number of fixed steps.
  void Step() { world.stepSimulation(kDt, 0, kDt); }
  Vector3 Position(size_t i) const {
    // The difference is the number of floor bodies in front of the boxes. In the pyramid 211 - 210
    // = 1, so box 209 is bodies[210].
    const btVector3& p = bodies[i + (bodies.size() - boxes)]->getWorldTransform().getOrigin();
    return Vector3(p.x(), p.y(), p.z());
  }
  size_t boxes = 0;
};

// The distance the last box of the scene (the pyramid's top) moved from its start.
template <typename W>
double SecondsFor(const SceneSpec& spec, double* lastBoxMoved, int32_t* peakContacts = nullptr) {
  // Building the world stays outside the clock, and so does tearing it down, since the time is
  // taken before w goes out of scope.
  W w(spec);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSteps; ++i) w.Step();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Needs a scene with at least one box; with none the subtraction would wrap around.
  const size_t last = spec.boxes.size() - 1;
  *lastBoxMoved = (w.Position(last) - spec.boxes[last].position).Length();
  // Resolved at compile time because the peers' world members have no Statistics().
  if constexpr (std::is_same_v<W, OurWorld>) {
    if (peakContacts) *peakContacts = w.world.Statistics()[6];
  }
  return seconds;
}

uint32_t DroppedEntries() {
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(KC::Limit::Count); ++i) dropped += KC::LimitHits(static_cast<KC::Limit>(i));
  return dropped;
}

// Each engine is built anew from the one spec in every iteration. Times add up over the
// iterations, while the distances and the peak contact count are overwritten and so come from the
// last one. The limit counters are reset once, so the dropped count covers the whole run.
void RunScene(benchmark::State& state, SceneSpec (*make)(), bool stands = false) {
  const SceneSpec spec = make();
  double ours = 0, ode = 0, bullet = 0;
  double oursMoved = 0, odeMoved = 0, bulletMoved = 0;
  int32_t peak = 0;
  bool oursFirst = true;
  KC::ResetLimitHits();
  for (auto _ : state) {
    // Our world runs first in odd iterations and last in even ones; ODE runs before Bullet in
    // both.
    if (oursFirst) ours += SecondsFor<OurWorld>(spec, &oursMoved, &peak);
    ode += SecondsFor<OdeWorld>(spec, &odeMoved);
    bullet += SecondsFor<BulletWorld>(spec, &bulletMoved);
    if (!oursFirst) ours += SecondsFor<OurWorld>(spec, &oursMoved, &peak);
    oursFirst = !oursFirst;
  }
  const double steps = static_cast<double>(kSteps) * static_cast<double>(state.iterations());
  state.counters["ours_steps_per_s"] = steps / ours;
  state.counters["ode_steps_per_s"] = steps / ode;
  state.counters["bullet_steps_per_s"] = steps / bullet;
  state.counters["ours_peak_contacts"] = peak;
  state.counters["ours_dropped"] = DroppedEntries();
  // All sides ran the same number of steps, so the ratio of total times needs no scaling: 2 s
  // against 4 s gives 0.5.
  state.counters["ratio_ode"] = ours / ode;
  state.counters["ratio_bullet"] = ours / bullet;
  if (stands) {
    state.counters["ours_top_moved_m"] = oursMoved;
    state.counters["ode_top_moved_m"] = odeMoved;
    state.counters["bullet_top_moved_m"] = bulletMoved;
  }
}

// A global, so ODE is initialised before main runs a benchmark and closed again at exit.
struct OdeInit {
  OdeInit() { dInitODE(); }
  ~OdeInit() { dCloseODE(); }
} gOdeInit;

void BM_WorldStepVsPeers_Pile(benchmark::State& state) { RunScene(state, &Pile); }
void BM_WorldStepVsPeers_Pyramid(benchmark::State& state) { RunScene(state, &Pyramid, true); }
void BM_WorldStepVsPeers_Chains(benchmark::State& state) { RunScene(state, &Chains); }

// A fixed, even count, so each of the two running orders is used once.
BENCHMARK(BM_WorldStepVsPeers_Pile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WorldStepVsPeers_Pyramid)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WorldStepVsPeers_Chains)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
