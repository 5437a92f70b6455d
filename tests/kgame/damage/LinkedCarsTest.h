#pragma once
// A client and a server of one process joined by the loop-back link, with
// the tables "Cars.Car<i>" (their "CarId" set to i) on both sides; the
// components made through Make are released, the last made first.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LoopbackLink.h"

namespace damagetest {

class LinkedCarsTest : public ::testing::Test {
 protected:
  explicit LinkedCarsTest(int cars = 1) : cars_(cars) {}

  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    server_ = std::make_unique<KENGINE::GameServer>(nullptr, "Server");
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    link_ = std::make_unique<KENGINE::LoopbackLink>(client_.get(), server_.get());
    for (int i = 0; i < cars_; ++i) {
      for (const char* side : {"Server.", "Client."}) {
        const std::string car = side + Car(i);
        tables_.push_back(std::make_unique<KCORE::PropertyTable>(car.c_str()));
        pool_.SetValue(KCORE::PropertyPath((car + ".CarId").c_str()), i);
      }
    }
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    link_.reset();
    client_.reset();
    server_.reset();
    tables_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }

  // Creates and initialises a component under the given table.
  template <class T>
  T* Make(KENGINE::GameClientServerBase* owner, const std::string& parent, const char* name) {
    T* c = new T(owner, KCORE::PropertyPath(parent.c_str()), KCORE::PropertyPath(name));
    c->Init();
    made_.push_back(c);
    return c;
  }
  // The same under car 0.
  template <class T>
  T* Make(KENGINE::GameClientServerBase* owner, const char* name) {
    return Make<T>(owner, Car(0), name);
  }

  static std::string Car(int i) { return "Cars.Car" + std::to_string(i); }
  static KENGINE::FrameRecord Tick(int stepMs) {
    KENGINE::FrameRecord frame;
    frame.gameTicks.tickStepMs = static_cast<uint32_t>(stepMs);
    return frame;
  }

  const int cars_;
  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameServer> server_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KENGINE::LoopbackLink> link_;
  std::vector<std::unique_ptr<KCORE::PropertyTable>> tables_;
  std::vector<KENGINE::GameComponent*> made_;
};

}  // namespace damagetest
