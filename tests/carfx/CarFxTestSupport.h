/*
 * Gives a car effect test a property pool and a game client that last only as long as the test's
 * scope. The write helpers go through whichever pool is current, so a PoolScope has to be alive
 * before anything is written. Tests that use both declare the PoolScope first, so the client and
 * its components are gone before the pool is.
 */
#pragma once
// A property pool of its own and a client for the car effect tests, with
// helpers that write data tables as the databases would.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"

namespace carfxtest {

class PoolScope {
 public:
  PoolScope() : previous_(KCORE::PropertyPool::GetCurrent()) { KCORE::PropertyPool::MakeCurrent(&pool_); }
  // Runs before pool_ is destroyed, so the current pointer is never left on a dead pool. Putting
  // back the previous one lets scopes nest, as long as they end in reverse order.
  ~PoolScope() { KCORE::PropertyPool::MakeCurrent(previous_); }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;
  KCORE::PropertyPool& Pool() { return pool_; }

 private:
  KCORE::PropertyPool* previous_;
  KCORE::PropertyPool pool_;
};

template <class T>
void Write(const std::string& path, const T& value) {
  KCORE::PropertyPool::GetCurrent()->Create<T>(KCORE::PropertyPath(path.c_str()), value, nullptr, 0);
  // Writing the value again covers a path that already exists: a test can write OverrideDistance
  // as 10 and later as 0, and readers get the 0.
  KCORE::PropertyPool::GetCurrent()->SetValue<T>(KCORE::PropertyPath(path.c_str()), value);
}

inline void WriteText(const std::string& path, const std::string& text) {
  Write<KCORE::String>(path, KCORE::String(text.c_str()));
}

inline void WriteTexts(const std::string& path, const std::vector<std::string>& texts) {
  KCORE::Array<KCORE::String> array;
  for (const std::string& t : texts) array.PushBack(KCORE::String(t.c_str()));
  bool existed = false;
  auto* block =
      KCORE::PropertyPool::GetCurrent()->CreateArray<KCORE::String>(KCORE::PropertyPath(path.c_str()), array, &existed, 0);
  // Needed only for an array that was there before; a new one already holds the values passed to
  // CreateArray.
  if (existed && block) block->SetValue(array);
}

inline void WriteFloats(const std::string& path, const std::vector<float>& values) {
  KCORE::Array<float> array;
  for (float v : values) array.PushBack(v);
  bool existed = false;
  auto* block = KCORE::PropertyPool::GetCurrent()->CreateArray<float>(KCORE::PropertyPath(path.c_str()), array, &existed, 0);
  if (existed && block) block->SetValue(array);
}

// A frame of a running game (a 16 ms tick).
inline KENGINE::FrameRecord Frame(uint32_t frameMs = 0) {
  KENGINE::FrameRecord frame;
  frame.gameTicks.tickStepMs = 16;
  frame.gameTime.tickTimeMs = frameMs;
  return frame;
}

// The client every component here belongs to ("Client").
class ClientScope {
 public:
  ClientScope() : client_(std::make_unique<KENGINE::GameClient>(nullptr, "Client")) {}
  ~ClientScope() {
    // Newest first, and while client_ is still alive, because members are destroyed after this
    // body. The scope owns what Make returns, so tests must not release it themselves.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) (*it)->Release();
  }
  ClientScope(const ClientScope&) = delete;
  ClientScope& operator=(const ClientScope&) = delete;

  template <class T>
  T* Make(const char* name, const char* parent = "Cars.Car0") {
    T* c = new T(client_.get(), KCORE::PropertyPath(parent), KCORE::PropertyPath(name));
    components_.push_back(c);
    return c;
  }
  KENGINE::GameClient& Client() { return *client_; }

 private:
  std::unique_ptr<KENGINE::GameClient> client_;
  std::vector<KENGINE::GameComponent*> components_;
};

}  // namespace carfxtest
