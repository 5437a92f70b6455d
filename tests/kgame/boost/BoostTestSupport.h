/*
 * Lets boost tests run on a hand-made property pool and game server. BoostServer makes its pool
 * current, writes the boost table and the inputs of the cars, creates the components and gives the
 * boosts their table. A test then changes values in the pool, calls Reload when the table itself
 * changed, and moves time on with Tick. DebugCapture is independent of this and gathers debug text
 * through a listener for as long as it lives.
 */
#pragma once
// A server of one process with a few cars' boost components, the boost
// table of the sample cars' shape and the race started, ticked by hand.

#include <memory>
#include <string>
#include <vector>

#include "kcore/debug/Debug.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameServer.h"
#include "kgame/boost/ServerBoost.h"
#include "kgame/reset/ServerCarLife.h"

namespace boosttest {

inline KCORE::HermiteCurve Constant(float value) {
  KCORE::HermiteCurve c;
  c.AddKey(0.0f, value);
  return c;
}

inline KCORE::PropertyPath P(const std::string& text) { return KCORE::PropertyPath(text.c_str()); }

class BoostServer {
 public:
  static constexpr const char* kTable = "Data.TestCar.Gameplay.Boost";

  explicit BoostServer(int cars, bool ai = false, bool loadTable = true) {
    // The pool comes first because neither the server nor the components are handed it, and
    // SetArray binds by path alone.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    WriteTable(kTable, {2000}, 0.0f, 0.25f);
    pool_.SetValue(P("Settings.Gameplay.Boost.AI.AIBoostGainMultiplier"), 2.0f);
    SetRaceStarted(true);
    server_ = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    // The inputs of every car are in the pool before the first component exists, so Init and the
    // first tick find them.
    for (int i = 0; i < cars; ++i) {
      const std::string car = "Server.Cars.Car" + std::to_string(i);
      pool_.SetValue(P(car + ".CarId"), i);
      pool_.SetValue(P(car + ".Boost.AIPlayer"), ai);
      pool_.SetValue(P(car + ".Boost.EnableRecharge"), true);
      pool_.SetValue(P(car + ".DriftingAmount.Drift"), 0.0f);
      pool_.SetValue(P(car + ".SlipstreamAmount.Amount"), 0.0f);
      pool_.SetValue(P(car + ".AirtimeAmount.Status"), false);
    }
    for (int i = 0; i < cars; ++i) {
      const std::string p = "Cars.Car" + std::to_string(i);
      // A car's health is made before its boost, so it is also initialised earlier and, by the
      // reverse order in the destructor, released later.
      health.push_back(Make<KGAME::ServerCarHealth>(p, "CarHealth"));
      boosts.push_back(Make<KGAME::ServerRageBoost>(p, "Boost"));
    }
    for (KENGINE::GameComponent* c : components_) c->Init();
    if (loadTable) Reload();
  }
  ~BoostServer() {
    // Components go in reverse order of creation while the server still exists; the pool stops
    // being current only after both are gone.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) (*it)->Release();
    components_.clear();
    server_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  BoostServer(const BoostServer&) = delete;
  BoostServer& operator=(const BoostServer&) = delete;

  // A table with constant curves and no recharge but what is set.
  void WriteTable(const std::string& table, const std::vector<int>& burn, float overTime, float cost,
                  std::vector<float> gain = {1.0f}) {
    SetArray(table + ".Burntime", burn);
    SetArray(table + ".BoostGainMul", gain);
    pool_.SetValue(P(table + ".OverTimeRecharge"), overTime);
    // The AI rate is three times the plain one, so a rate of 0.1 gives 0.3 and a test can tell
    // which was read. With an overTime of 0 both are 0.
    pool_.SetValue(P(table + ".OverTimeRechargeAI"), overTime * 3.0f);
    pool_.SetValue(P(table + ".BoostCost"), cost);
  }
  template <class T>
  static void SetArray(const std::string& path, const std::vector<T>& values) {
    KCORE::Array<T> array;
    for (const T& v : values) array.PushBack(v);
    KCORE::PropertyArray<T> handle;
    if (handle.Bind(P(path), array, 0)) handle.Set(array);
  }
  void Set(const std::string& key, float value) { pool_.SetValue(P(std::string(kTable) + "." + key), value); }
  void SetCurve(const std::string& key, const KCORE::HermiteCurve& curve) {
    pool_.SetValue(P(std::string(kTable) + "." + key), curve);
  }
  // Set and SetCurve write only to the pool; a boost is given the table again here.
  void Reload() {
    for (KGAME::ServerRageBoost* b : boosts) b->OnBoostTableLoaded(P(kTable));
  }
  void SetRaceStarted(bool started) { pool_.SetValue(P("Server.GameRules.RaceStarted"), started); }
  void SetInput(int car, const char* key, float value) {
    pool_.SetValue(P("Server.Cars.Car" + std::to_string(car) + "." + key), value);
  }

  // One server tick of every boost.
  void Tick(uint32_t stepMs = 16) {
    // The clock moves before the update, so the first default tick carries the time 16 and not 0.
    // Only the boosts are updated, not the health components or others added through Make.
    now_ += stepMs;
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickTime, now_);
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, stepMs);
    for (KGAME::ServerRageBoost* b : boosts) b->Update(frame);
  }

  KGAME::ServerRageBoost& boost(int i) { return *boosts[static_cast<std::size_t>(i)]; }
  KCORE::PropertyPool& Pool() { return pool_; }

  std::vector<KGAME::ServerCarHealth*> health;
  std::vector<KGAME::ServerRageBoost*> boosts;

  // A further component of this server, released with the others.
  template <class T>
  T* Make(const std::string& parent, const char* name) {
    // The destructor releases the component, so the caller must not. The constructor's Init loop
    // has already run for anything made later by a test, which has to call Init itself.
    T* c = new T(server_.get(), P(parent), KCORE::PropertyPath(name));
    components_.push_back(c);
    return c;
  }

 private:
  // Declared first and therefore destroyed last, after the server.
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server_;
  std::vector<KENGINE::GameComponent*> components_;
  uint32_t now_ = 0;
};

// Collects what a debug target receives while it lives.
class DebugCapture {
 public:
  explicit DebugCapture(const char* target) : target_(target) {
    // A manager that already runs is used and left running; only one created here is released in
    // the destructor. The target's text is kept as a pointer and must outlive the capture.
    created_ = !KCORE::IsDebugManagerActive();
    if (created_) KCORE::CreateDebugManager();
    KCORE::AddDebugListener(target_, &DebugCapture::Hear, this);
  }
  ~DebugCapture() {
    KCORE::RemoveDebugListener(&DebugCapture::Hear, this);
    if (created_) KCORE::ReleaseDebugManager();
  }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  const std::string& Text() const { return text_; }

 private:
  static void Hear(void* self, const char*, const char* text) { static_cast<DebugCapture*>(self)->text_ += text; }
  const char* target_;
  bool created_ = false;
  std::string text_;
};

}  // namespace boosttest
