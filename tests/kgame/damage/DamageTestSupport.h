/*
 * Builds an in-process server with hitpoint damage and frag tracking for a chosen number of cars,
 * all working from one property pool that the fixture owns. A hit enters through CarHit, which
 * hands a report to the victim's momentum tracker; that tracker's event leads on to the damage
 * rules, while a car's health announces wrecks and repairs. Frame time reaches the components only
 * through Tick. The constructor makes the pool the current one and the destructor leaves none
 * current, so the lifetimes of two fixtures must not overlap.
 */
#pragma once
// A server of one process with a few cars' damage components linked as the
// server load rules link them, and a gameplay damage table of constant curves.

#include <memory>
#include <string>
#include <vector>

#include "kcore/math/HermiteCurve.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/time/FrameRecord.h"
#include "kengine/component/Event.h"
#include "kengine/engine/GameServer.h"
#include "kgame/damage/DamageProtection.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/reset/ServerCarLife.h"

namespace damagetest {

// One key is enough, as there is no second one to interpolate towards: Constant(0.5f) stands for
// 0.5 at whatever speed the curve is sampled.
inline KCORE::HermiteCurve Constant(float value) {
  KCORE::HermiteCurve c;
  c.AddKey(0.0f, value);
  return c;
}

// Borrowed pointers to one car's components, valid only while the DamageServer that made them
// lives. The sectorDestroyed event fills the list in order of arrival, repeats included.
struct Car {
  KGAME::ServerCarHealth* health = nullptr;
  KGAME::ServerMomentumTracker* momentum = nullptr;
  KGAME::ServerPlayerHitpointDamage* damage = nullptr;
  KGAME::ServerPlayerRivalTracker* rival = nullptr;
  KGAME::ServerDamageProtection* protection = nullptr;
  KGAME::ServerCutsceneProtection* cutscene = nullptr;
  KGAME::ServerPlayerFragHelper* fragHelper = nullptr;
  std::vector<int> destroyed;
  void Destroyed(int sector) { destroyed.push_back(sector); }
};

class DamageServer {
 public:
  static constexpr const char* kTable = "Data.TestCar.Gameplay.RacingDamage";

  // Order matters here: the pool becomes current, then come the values, the components, their
  // Init, and last the event links and the damage table. cars_ gets its final size up front
  // because the sectorDestroyed links keep the addresses of its elements, which a later resize
  // would leave dangling.
  explicit DamageServer(int cars, int tagTimeMs = 5000, int rivalTimeMs = -1) : cars_(static_cast<std::size_t>(cars)) {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    pool_.SetValue(KCORE::PropertyPath(KGAME::ServerFragTracker::kTagTimePath), tagTimeMs);
    pool_.SetValue(KCORE::PropertyPath("Settings.Gameplay.GameModes.Racing.RivalTime"), rivalTimeMs);
    SetTuning(3.0f, 0.5f, 0.0f);
    server_ = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    for (int i = 0; i < cars; ++i) {
      // Pool keys begin with the server's name, while the components below get their parent
      // without it: car 2 has its id at Server.Cars.Car2.CarId but is made under Cars.Car2.
      const std::string car = "Server.Cars.Car" + std::to_string(i);
      pool_.SetValue(KCORE::PropertyPath((car + ".CarId").c_str()), i);
      // Holds the path of the time, not the time itself, so all cars share the one rivalTimeMs
      // stored above.
      pool_.SetValue(KCORE::PropertyPath((car + ".RivalTracker.TimePath").c_str()),
                     KCORE::String("Settings.Gameplay.GameModes.Racing.RivalTime"));
    }
    frags = Make<KGAME::ServerFragTracker>("", "FragTracker");
    rules = Make<KGAME::ServerHitpointDamageRules>("DamageRules", "HitpointDamageRules");
    for (int i = 0; i < cars; ++i) {
      const std::string p = "Cars.Car" + std::to_string(i);
      Car& c = cars_[static_cast<std::size_t>(i)];
      c.health = Make<KGAME::ServerCarHealth>(p.c_str(), "CarHealth");
      c.momentum = Make<KGAME::ServerMomentumTracker>(p.c_str(), "MomentumTracker");
      c.rival = Make<KGAME::ServerPlayerRivalTracker>(p.c_str(), "RivalTracker");
      c.protection = Make<KGAME::ServerDamageProtection>(p.c_str(), "DamageProtection");
      c.cutscene = Make<KGAME::ServerCutsceneProtection>(p.c_str(), "CutsceneProtection");
      c.fragHelper = Make<KGAME::ServerPlayerFragHelper>(p.c_str(), "FragHelper");
      c.damage = Make<KGAME::ServerPlayerHitpointDamage>(p.c_str(), "HitpointDamage");
    }
    frags->Init();
    rules->Init();
    for (Car& c : cars_) {
      for (KENGINE::GameComponent* comp : std::initializer_list<KENGINE::GameComponent*>{
               c.health, c.momentum, c.rival, c.protection, c.cutscene, c.fragHelper, c.damage}) {
        comp->Init();
      }
      using E = KENGINE::Event;
      c.momentum->damageReceived.Subscribe(E::Bind(rules, &KGAME::ServerHitpointDamageRules::OnDamageReceived));
      c.health->wrecked.Subscribe(E::Bind(frags, &KGAME::ServerFragTracker::OnWrecked));
      c.health->repaired.Subscribe(E::Bind(frags, &KGAME::ServerFragTracker::OnRepaired));
      // A repair goes to both the frag tracker and the rules, a wreck to the frag tracker alone.
      c.health->repaired.Subscribe(E::Bind(rules, &KGAME::ServerHitpointDamageRules::OnCarRepaired));
      c.cutscene->protectionSet.Subscribe(E::Bind(c.protection, &KGAME::ServerDamageProtection::SetEnabled));
      c.fragHelper->shockwaveFragReported.Subscribe(E::Bind(frags, &KGAME::ServerFragTracker::OnShockwaveFrag));
      c.damage->sectorDestroyed.Subscribe(E::Bind(&c, &Car::Destroyed));
      c.damage->OnDamageTableLoaded(KCORE::PropertyPath(kTable));
    }
  }
  ~DamageServer() {
    // Reverse order of creation releases the cars' components before the rules and the frag
    // tracker their events point to.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) (*it)->Release();
    components_.clear();
    server_.reset();
    // pool_ is destroyed after this body has run, so the current pool is cleared first and cannot
    // dangle.
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // A copy would share the raw component pointers and release them a second time.
  DamageServer(const DamageServer&) = delete;
  DamageServer& operator=(const DamageServer&) = delete;

  // Every curve constant: the scale gives `damage` at any speed.
  void SetTuning(float damage, float penetration, float threshold, float armorPoints = 10.0f,
                 float armorScale = 1.0f) {
    const std::string t = kTable;
    auto path = [&](const char* key) { return KCORE::PropertyPath((t + "." + key).c_str()); };
    pool_.SetValue(path("ArmorPoints"), armorPoints);
    pool_.SetValue(path("ArmorDamageScale"), armorScale);
    for (const char* key : {"CarCollisionDamageScale", "StaticEnvironmentDamageScale", "DynamicEnvironmentDamageScale"}) {
      pool_.SetValue(path(key), Constant(damage));
    }
    pool_.SetValue(path("ArmorDamagePenetration"), Constant(penetration));
    for (const char* key : {"CarCollisionDamageThreshold", "StaticEnvironmentDamageThreshold",
                            "DynamicEnvironmentDamageThreshold", "ShockwaveDamageThreshold"}) {
      pool_.SetValue(path(key), threshold);
    }
  }
  // SetTuning only writes to the pool; calling this afterwards announces the table again to each
  // car's damage component.
  void Reload() {
    for (Car& c : cars_) c.damage->OnDamageTableLoaded(KCORE::PropertyPath(kTable));
  }

  // One server tick of the rules and the trackers at the given time.
  void Tick(uint32_t timeMs, uint32_t stepMs) {
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, timeMs);
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, stepMs);
    // The shared rules and frag tracker run before the cars' own rival trackers and damage. The
    // other car components get no update here.
    rules->Update(frame);
    frags->Update(frame);
    for (Car& c : cars_) {
      c.rival->Update(frame);
      c.damage->Update(frame);
    }
  }

  // A report of car `victim`'s client: hit by `source` along the velocity.
  void CarHit(int victim, int source, KCORE::Vector3 velocity) {
    KGAME::DamageReport report;
    // The two lists are parallel, one velocity for each source. The id is cut to eight bits, so it
    // must lie within 0 to 255: -1 would arrive as 255.
    report.sources.push_back(static_cast<uint8_t>(source));
    report.velocities.push_back(velocity);
    car(victim).momentum->Receive(report);
  }

  Car& car(int i) { return cars_[static_cast<std::size_t>(i)]; }
  KCORE::PropertyPool& Pool() { return pool_; }
  KENGINE::GameServer* Server() const { return server_.get(); }

  KGAME::ServerFragTracker* frags = nullptr;
  KGAME::ServerHitpointDamageRules* rules = nullptr;

 private:
  template <class T>
  T* Make(const char* parent, const char* name) {
    // The list keeps the component for the destructor to release; callers must not release the
    // returned pointer themselves.
    T* c = new T(server_.get(), KCORE::PropertyPath(parent), KCORE::PropertyPath(name));
    components_.push_back(c);
    return c;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server_;
  std::vector<KENGINE::GameComponent*> components_;
  std::vector<Car> cars_;
};

}  // namespace damagetest
