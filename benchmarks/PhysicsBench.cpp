// The collision kernel against Debian's Bullet on the same scenes: the
// bounding-volume tree (insert, and the update and pair query of 20,000
// moving boxes per frame) against Bullet's dynamic tree (btDbvt), and the
// box-box collider against Bullet's. Each "Ratio" benchmark runs both sides
// alternately and reports peer time / our time (above 1: we are faster).

#include "kcollide/narrow/Contact.h"
#include "kcollide/tree/QuantizedDbvt.h"

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

constexpr int kBoxes = 20000;

// 20,000 boxes of 0.5 to 2 units in a 400 x 50 x 400 world (a few pairs per
// box), moving with constant velocities and bouncing off the walls.
struct MovingScene {
  struct Box {
    float min[3], max[3], v[3];
  };
  std::vector<Box> boxes;

  // The fixed seed gives each benchmark the same boxes, so separately run results for the two
  // trees stay comparable.
  MovingScene() {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> x(-200.0f, 200.0f), y(0.0f, 50.0f), size(0.5f, 2.0f), vel(-10.0f, 10.0f);
    boxes.resize(kBoxes);
    for (Box& b : boxes) {
      b.min[0] = x(rng); b.min[1] = y(rng); b.min[2] = x(rng);
      for (int a = 0; a < 3; ++a) {
        b.max[a] = b.min[a] + size(rng);
        // Vertical speed is cut to a fifth, at most 2 units per second, as the world is only 50
        // high against 400 across.
        b.v[a] = vel(rng) * (a == 1 ? 0.2f : 1.0f);
      }
    }
  }

  // Moves both corners by the same distance, which keeps the box's size; at 10 units per second
  // and 0.016 s that is 0.16 units.
  void Step(float dt) {
    static const float lo[3] = {-200, 0, -200}, hi[3] = {200, 50, 200};
    for (Box& b : boxes) {
      for (int a = 0; a < 3; ++a) {
        const float d = b.v[a] * dt;
        b.min[a] += d;
        b.max[a] += d;
        if (b.min[a] < lo[a] || b.max[a] > hi[a]) b.v[a] = -b.v[a];
      }
    }
  }
};

constexpr float kDt = 0.016f;

// Ours and Peer offer the same constructor and Frame, which is what BM_TreeMovingFrame20k needs of
// its Side parameter.
struct Ours {
  KC::kpQuantizedDbvt tree;
  std::vector<uint32_t> leaves;
  // Room for 200,000 pairs at two entries each; the limit passed to CollectPairs in Frame must not
  // exceed this.
  std::vector<uint32_t> pairs = std::vector<uint32_t>(2 * 200000);

  explicit Ours(const MovingScene& s) {
    tree.SetGrowth(65535, 4096);
    // Peer::Frame repeats this enlargement by hand, with 0.15 of the full extent standing against
    // the 0.3 here, so a change must be made in both.
    tree.SetMargins(0.1f, 0.3f);
    // leaves[i] is the handle of boxes[i]; Frame relies on this shared order.
    for (int i = 0; i < kBoxes; ++i) leaves.push_back(tree.Insert(s.boxes[i].min, s.boxes[i].max, static_cast<uint32_t>(i)));
  }
  // The pairs are collected last, so that they reflect every box's new place. Returns their
  // number.
  int Frame(const MovingScene& s) {
    for (int i = 0; i < kBoxes; ++i) tree.Update(leaves[i], s.boxes[i].min, s.boxes[i].max, s.boxes[i].v);
    tree.Optimize(1);
    return tree.CollectPairs(pairs.data(), 200000);
  }
};

// Bullet calls Process for each overlapping pair of leaves; counting them without storing keeps
// the peer's work small.
struct PairCounter : btDbvt::ICollide {
  int count = 0;
  void Process(const btDbvtNode*, const btDbvtNode*) override { ++count; }
};

// Bullet's dynamic tree.
struct Peer {
  btDbvt tree;
  // The nodes belong to the tree, which frees them; these pointers only serve to find box i's leaf
  // again.
  std::vector<btDbvtNode*> leaves;

  explicit Peer(const MovingScene& s) {
    for (int i = 0; i < kBoxes; ++i) leaves.push_back(tree.insert(Volume(s.boxes[i]), nullptr));
  }
  // Static, so the insert benchmark can convert boxes without building a Peer.
  static btDbvtVolume Volume(const MovingScene::Box& b) {
    return btDbvtVolume::FromMM(btVector3(b.min[0], b.min[1], b.min[2]), btVector3(b.max[0], b.max[1], b.max[2]));
  }
  int Frame(const MovingScene& s) {
    for (int i = 0; i < kBoxes; ++i) {
      btDbvtVolume v = Volume(s.boxes[i]);
      // The same enlargement as ours: margin 0.1, and 0.15 of the box's
      // extent ahead on the side it moves to.
      btVector3 ahead;
      for (int a = 0; a < 3; ++a) {
        const float e = 0.15f * (s.boxes[i].max[a] - s.boxes[i].min[a]);
        // Bullet stretches the box towards the sign of each component. A box 2 units wide moving
        // to +x gets 0.3 more on its max side; a velocity of zero counts as negative.
        ahead[a] = s.boxes[i].v[a] > 0.0f ? e : -e;
      }
      // Bullet leaves the leaf where it is when its enlarged volume still contains v, so only
      // boxes that have left theirs are reinserted.
      tree.update(leaves[i], v, ahead, 0.1f);
    }
    tree.optimizeIncremental(1);
    PairCounter counter;
    // Colliding the tree with itself reports each overlapping pair once and no leaf against
    // itself.
    tree.collideTT(tree.m_root, tree.m_root, counter);
    return counter.count;
  }
};

void BM_TreeInsert20k_Ours(benchmark::State& state) {
  const MovingScene scene;
  // Each iteration fills a new tree, so creating and destroying it is part of the measured time,
  // as in the Bullet version.
  for (auto _ : state) {
    KC::kpQuantizedDbvt tree;
    tree.SetGrowth(65535, 4096);
    for (int i = 0; i < kBoxes; ++i) tree.Insert(scene.boxes[i].min, scene.boxes[i].max, static_cast<uint32_t>(i));
    benchmark::DoNotOptimize(tree.Root());
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_TreeInsert20k_Ours)->Unit(benchmark::kMillisecond);

void BM_TreeInsert20k_Bullet(benchmark::State& state) {
  const MovingScene scene;
  for (auto _ : state) {
    btDbvt tree;
    for (int i = 0; i < kBoxes; ++i) tree.insert(Peer::Volume(scene.boxes[i]), nullptr);
    benchmark::DoNotOptimize(tree.m_root);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_TreeInsert20k_Bullet)->Unit(benchmark::kMillisecond);

// One frame: every box moved, the tree updated, the pairs collected.
template <typename Side>
void BM_TreeMovingFrame20k(benchmark::State& state) {
  MovingScene scene;
  Side side(scene);
  int64_t pairs = 0;
  for (auto _ : state) {
    // Moving the boxes is timed too, at the same cost for both sides; BM_TreeRatio leaves it out.
    scene.Step(kDt);
    pairs += side.Frame(scene);
  }
  // Shows whether both trees report a similar number of pairs, without which their times wouldn't
  // compare.
  state.counters["pairs/frame"] = static_cast<double>(pairs) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK_TEMPLATE(BM_TreeMovingFrame20k, Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TreeMovingFrame20k, Peer)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_TreeRatio(benchmark::State& state) {
  const MovingScene start;
  double oursInsert = 0, peerInsert = 0, oursFrame = 0, peerFrame = 0;
  for (auto _ : state) {
    // Two copies of one start, stepped alike, so both trees see identical boxes in every frame.
    MovingScene a = start, b = start;
    auto t0 = Clock::now();
    Ours ours(a);
    auto t1 = Clock::now();
    Peer peer(b);
    auto t2 = Clock::now();
    oursInsert += Seconds(t0, t1);
    peerInsert += Seconds(t1, t2);
    for (int f = 0; f < 20; ++f) {
      a.Step(kDt);
      b.Step(kDt);
      // The clock starts after both scenes have moved, so only the tree work is counted.
      t0 = Clock::now();
      benchmark::DoNotOptimize(ours.Frame(a));
      t1 = Clock::now();
      benchmark::DoNotOptimize(peer.Frame(b));
      t2 = Clock::now();
      oursFrame += Seconds(t0, t1);
      peerFrame += Seconds(t1, t2);
    }
  }
  // A ratio of summed times, not a mean of ratios: 3 s against 2 s gives 1.5.
  state.counters["insert_bullet_over_ours"] = peerInsert / oursInsert;
  state.counters["frame_bullet_over_ours"] = peerFrame / oursFrame;
}
// The fixed count makes each result the sum of 5 builds and 5 * 20 = 100 frames per side.
BENCHMARK(BM_TreeRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

// Overlapping oriented box pairs: random sizes, turns and offsets.
struct BoxPairs {
  struct Pair {
    // Entries 0 to 2 are left at zero and 3 to 5 are half extents, which is how PeerPairs hands
    // them to btBoxShape.
    float data1[6], data2[6];
    KC::Matrix4 t1, t2;
  };
  std::vector<Pair> pairs;
  BoxPairs() {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> size(0.3f, 2.0f), angle(-3.1f, 3.1f), offset(-1.5f, 1.5f);
    // Candidates without a contact are thrown away and drawn again, so the list ends with exactly
    // 4096 touching pairs and no time goes into quick rejections.
    while (pairs.size() < 4096) {
      Pair p;
      for (int a = 0; a < 3; ++a) {
        p.data1[a] = p.data2[a] = 0.0f;
        p.data1[3 + a] = size(rng);
        p.data2[3 + a] = size(rng);
      }
      p.t1 = KC::Matrix4::RotationEuler(angle(rng), angle(rng), angle(rng));
      // The matrices act on row vectors, so this turns the box first and then shifts it; the
      // offset itself isn't rotated.
      p.t2 = KC::Matrix4::RotationEuler(angle(rng), angle(rng), angle(rng)) *
             KC::Matrix4::Translation(KC::Vector3(offset(rng), offset(rng), offset(rng)));
      KC::Contact c[8];
      if (KC::CollideBoxBox(p.data1, p.t1, p.data2, p.t2, c, 8) > 0) pairs.push_back(p);
    }
  }
};

// The translation is in elements 12 to 14. The last column is dropped, as a btTransform holds only
// a basis and an origin.
btTransform ToBullet(const KC::Matrix4& m) {
  // Rows of our matrix are the axes; Bullet's basis takes them as columns.
  const btMatrix3x3 basis(m.m[0], m.m[4], m.m[8], m.m[1], m.m[5], m.m[9], m.m[2], m.m[6], m.m[10]);
  return btTransform(basis, btVector3(m.m[12], m.m[13], m.m[14]));
}

struct PointCounter : btDiscreteCollisionDetectorInterface::Result {
  int count = 0;
  void setShapeIdentifiersA(int, int) override {}
  void setShapeIdentifiersB(int, int) override {}
  void addContactPoint(const btVector3&, const btVector3&, btScalar) override { ++count; }
};

// Converts all pairs up front, so that the timed Run holds only Bullet's collision work. inputs[i]
// goes with shapes 2i and 2i + 1, and the destructor deletes the shapes.
struct PeerPairs {
  std::vector<btBoxShape*> shapes;
  std::vector<btDiscreteCollisionDetectorInterface::ClosestPointInput> inputs;
  explicit PeerPairs(const BoxPairs& p) {
    for (const auto& pair : p.pairs) {
      auto* a = new btBoxShape(btVector3(pair.data1[3], pair.data1[4], pair.data1[5]));
      auto* b = new btBoxShape(btVector3(pair.data2[3], pair.data2[4], pair.data2[5]));
      // With no margin, the shape's dimensions are the bare half extents that our collider is
      // given.
      a->setMargin(0);
      b->setMargin(0);
      shapes.push_back(a);
      shapes.push_back(b);
      btDiscreteCollisionDetectorInterface::ClosestPointInput in;
      in.m_transformA = ToBullet(pair.t1);
      in.m_transformB = ToBullet(pair.t2);
      inputs.push_back(in);
    }
  }
  ~PeerPairs() {
    for (auto* s : shapes) delete s;
  }
  int Run() {
    PointCounter counter;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // A detector is tied to its two shapes, so each pair needs its own; it merely keeps the two
      // pointers.
      btBoxBoxDetector detector(shapes[2 * i], shapes[2 * i + 1]);
      detector.getClosestPoints(inputs[i], counter, nullptr);
    }
    return counter.count;
  }
};

// Each pair overwrites c, as only the number of contacts matters; returning the total lets the
// caller keep the work from being optimised away.
int RunOurs(const BoxPairs& p) {
  KC::Contact c[8];
  int total = 0;
  for (const auto& pair : p.pairs) total += KC::CollideBoxBox(pair.data1, pair.t1, pair.data2, pair.t2, c, 8);
  return total;
}

void BM_BoxBox_Ours(benchmark::State& state) {
  const BoxPairs pairs;
  for (auto _ : state) benchmark::DoNotOptimize(RunOurs(pairs));
  // Items are box pairs, 4096 per iteration, not contact points.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.pairs.size()));
}
BENCHMARK(BM_BoxBox_Ours);

void BM_BoxBox_Bullet(benchmark::State& state) {
  const BoxPairs pairs;
  PeerPairs peer(pairs);
  for (auto _ : state) benchmark::DoNotOptimize(peer.Run());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.pairs.size()));
}
BENCHMARK(BM_BoxBox_Bullet);

void BM_BoxBoxRatio(benchmark::State& state) {
  const BoxPairs pairs;
  PeerPairs peer(pairs);
  double ours = 0, bullet = 0;
  for (auto _ : state) {
    // Both sides run back to back in each iteration, so a change in processor speed during the run
    // affects them about equally.
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(RunOurs(pairs));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(peer.Run());
    auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    bullet += Seconds(t1, t2);
  }
  state.counters["bullet_over_ours"] = bullet / ours;
}
// 200 passes over 4096 pairs make 819,200 collisions per side.
BENCHMARK(BM_BoxBoxRatio)->Iterations(200);

}  // namespace
