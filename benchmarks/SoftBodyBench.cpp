// Deformation jobs of a car-sized body (2,000 nodes, 5,500 links, 800 altitude
// constraints, 200 collision spheres, 24 panels): the simulation job on one
// thread, the same job through the runner and its one queue consumer, and a
// ratio against Debian's Bullet soft body stepping the same nodes and links
// with the same iterations and sub-steps (peer time / our time; above 1: we
// are faster). Bullet solves links only; ours also solves the altitude
// constraints and updates the matrices.

#include "kgame/deform/DeformJobs.h"
#include "kgame/deform/SoftBodyDeformManager.h"
#include "kcollide/shape/Shape.h"

#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Builds a block of linked nodes, pushes its top layer in and times the solver on it in three
// ways. Car owns the model and the deformable body; RunOursOnce fills a job record and runs the
// job directly on the calling thread, while the pipeline benchmark posts the same request to the
// manager and flushes. Peer makes a Bullet soft body from the same nodes and links, and the ratio
// benchmark steps both in turn. The bodies are built once per benchmark run, outside the timed
// loop, and are not rebuilt between iterations.
constexpr int kX = 20, kY = 10, kZ = 10;
constexpr int kAltitudes = 800;
constexpr int kSpheres = 200;
constexpr int kPanels = 24;
constexpr float kDt = 0.016f;

// z runs fastest, so (1, 2, 3) is (10 + 2) * 10 + 3 = 123. The loop that adds the nodes must keep
// the same order, or links would join the wrong nodes. The highest index, 1999, fits in 16 bits.
int Index(int x, int y, int z) { return (x * kY + y) * kZ + z; }

struct CarModel {
  std::vector<KC::Vector4> nodes;
  std::vector<uint16_t> links, altitudes;
  CarModel() {
    for (int x = 0; x < kX; ++x)
      for (int y = 0; y < kY; ++y)
        for (int z = 0; z < kZ; ++z) nodes.emplace_back(0.2f * x, 0.15f * y, 0.18f * z, 0.0f);
    for (int x = 0; x < kX; ++x)
      for (int y = 0; y < kY; ++y)
        for (int z = 0; z < kZ; ++z) {
          const int a = Index(x, y, z);
          // Linking only towards the higher neighbour adds each link once: 1900 along x and 1800
          // along each of y and z, 5500 in all.
          if (x + 1 < kX) links.insert(links.end(), {uint16_t(a), uint16_t(Index(x + 1, y, z))});
          if (y + 1 < kY) links.insert(links.end(), {uint16_t(a), uint16_t(Index(x, y + 1, z))});
          if (z + 1 < kZ) links.insert(links.end(), {uint16_t(a), uint16_t(Index(x, y, z + 1))});
          // Four indices make one constraint, so the limit is 3200 entries. The grid has 1539
          // cells that qualify, 81 for each x, so the limit is reached at x = 9 and the far half
          // gets none.
          if (x + 1 < kX && y + 1 < kY && z + 1 < kZ && altitudes.size() < 4 * kAltitudes)
            altitudes.insert(altitudes.end(), {uint16_t(a), uint16_t(Index(x + 1, y, z)), uint16_t(Index(x, y + 1, z)),
                                               uint16_t(Index(x, y, z + 1))});
        }
  }
};

// The car's body, its deformable body with rest frames and 24 panel runs.
struct Car {
  CarModel model;
  KC::Body body;
  std::vector<KCORE::Matrix4> deform, rest;
  std::vector<uint16_t> panelIndices;
  std::unique_ptr<KGAME::Deformable> deformable;
  Car() : deform(KC::kDeformMatricesPerSlot), rest(KC::kDeformMatricesPerSlot) {
    body.mass = 1200.0f;
    const int n = static_cast<int>(model.nodes.size());
    // The sizes passed are numbers of indices, not of constraints: 3200 for the altitudes and
    // 11000 for the links. The spheres take the positions of the last 200 nodes, which are the two
    // layers x = 18 and x = 19.
    auto* soft = new KC::SoftBodyDeformable(&body, n, model.nodes.data(), uint32_t(model.altitudes.size()),
                                            model.altitudes.data(), uint32_t(model.links.size()), model.links.data(),
                                            kSpheres, model.nodes.data() + n - kSpheres, 0.1f);
    deformable = std::make_unique<KGAME::Deformable>("Bench");
    deformable->Bind(soft, &body, deform.data(), rest.data());
    soft->SetStiffnesses(0.3f, 0.3f, 0.0f);
    soft->Finalize();
    // Comes before the roof is pushed in, so the rest frames are built while the nodes are still
    // undented.
    deformable->BuildRestFrames();
    panelIndices.resize(kPanels * 30);
    // 24 panels of 30 make 720 entries, below 800, so the modulo changes nothing here and panel 1
    // gets nodes 30 to 59.
    for (size_t i = 0; i < panelIndices.size(); ++i) panelIndices[i] = uint16_t(i % kAltitudes);
    for (int p = 0; p < kPanels; ++p) {
      KC::PanelRemapRecord r;
      r.count = 30;
      r.indices = new uint16_t[30];
      std::copy(panelIndices.begin() + 30 * p, panelIndices.begin() + 30 * (p + 1), r.indices);
      r.base = uint16_t(KC::kDeformPanelBase + 30 * p);
      deformable->remapTable.push_back(r);
    }
    // Something to solve: the roof pushed in.
    for (int i = 0; i < n; ++i)
      if (model.nodes[i].y > 1.3f) soft->nodes[i].position.y -= 0.05f;
  }
  ~Car() {
    // The deformable was bound to the shape, so it goes before the shape is deleted.
    deformable.reset();
    delete body.shape;
  }
};

struct alignas(128) JobRecord {
  unsigned char bytes[KGAME::kDeformJobRecordSize] = {};
  KCORE::JobHeader* header() { return reinterpret_cast<KCORE::JobHeader*>(bytes); }
};

void RunOursOnce(Car& car, JobRecord& job) {
  // The record is prepared again before every run, so the preparation counts in the measured time.
  car.deformable->PrepareSimulate(job.header(), KC::Vector4(kDt, 0, 0, 0.5f));
  KGAME::DeformSimulateJob(nullptr, job.header());
}

struct Peer {
  // Declared before the body, which keeps a pointer to it, so that it is destroyed after the body.
  btSoftBodyWorldInfo info;
  std::unique_ptr<btSoftBody> body;
  explicit Peer(const CarModel& model) {
    info.m_gravity.setValue(0, 0, 0);
    info.m_sparsesdf.Initialize();
    std::vector<btVector3> x;
    for (const auto& p : model.nodes) x.emplace_back(p.x, p.y, p.z);
    // Spreads the same 1200 mass evenly, 0.6 for each of the 2000 nodes.
    std::vector<btScalar> m(x.size(), 1200.0f / static_cast<float>(x.size()));
    body = std::make_unique<btSoftBody>(&info, int(x.size()), x.data(), m.data());
    for (size_t i = 0; i < model.links.size(); i += 2) body->appendLink(model.links[i], model.links[i + 1]);
    body->m_cfg.piterations = 7;
    body->m_materials[0]->m_kLST = 0.3f;
    // Done after the links are added, because appendLink takes the rest length from the current
    // positions. Dented earlier, the links would already be at rest and leave nothing to solve.
    for (int i = 0; i < body->m_nodes.size(); ++i)
      if (body->m_nodes[i].m_x.y() > 1.3f) body->m_nodes[i].m_x.setY(body->m_nodes[i].m_x.y() - 0.05f);
  }
  void Step() {
    for (int s = 0; s < 3; ++s) {
      // The order matters: the prediction moves the nodes, and the solver then corrects the
      // predicted positions.
      body->predictMotion(kDt);
      body->solveConstraints();
      body->integrateMotion();
    }
  }
};

void BM_DeformSimulateJob(benchmark::State& state) {
  Car car;
  JobRecord job;
  for (auto _ : state) RunOursOnce(car, job);
  state.SetItemsProcessed(state.iterations());
  state.counters["jobs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeformSimulateJob)->Unit(benchmark::kMicrosecond);

// Requests through the runner thread and the "DeformQueue" consumer: 64 per flush.
void BM_DeformPipeline(benchmark::State& state) {
  Car car;
  auto* manager = new KGAME::SoftBodyDeformManager(nullptr, "", "DeformBench");
  std::vector<KGAME::DeformRequest> requests(64);
  for (auto& r : requests) {
    r.type = KGAME::kDeformSimulate;
    // All 64 requests name the same body, so one flush is 64 jobs on it, not work on 64 cars.
    r.target = car.deformable.get();
    r.vectorC = KC::Vector4(kDt, 0, 0, 0.5f);
  }
  for (auto _ : state) {
    manager->PostRequests(requests.data(), uint32_t(requests.size()));
    manager->Flush();
  }
  state.counters["jobs/s"] =
      benchmark::Counter(double(state.iterations() * requests.size()), benchmark::Counter::kIsRate);
  // Released while the car still exists, since the requests point at its deformable.
  manager->Release();
}
// Real time is used because the jobs run on other threads, whose work the calling thread's CPU
// time would miss.
BENCHMARK(BM_DeformPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeformRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Car car;
  Peer peer(car.model);
  JobRecord job;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    RunOursOnce(car, job);
    auto t1 = Clock::now();
    peer.Step();
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  // Peer over ours, so higher is better: 300 microseconds against 200 gives 1.5.
  state.counters["Ratio"] = ours > 0 ? theirs / ours : 0.0;
  state.counters["ours_jobs/s"] = ours > 0 ? double(state.iterations()) / ours : 0.0;
  state.counters["peer_steps/s"] = theirs > 0 ? double(state.iterations()) / theirs : 0.0;
}
BENCHMARK(BM_DeformRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
