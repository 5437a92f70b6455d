#pragma once
// The test run's per-part timing: while installed, the engine's hook walks
// on the main thread are timed component by component and summed into the
// race's parts (physics, cars, AI, rules, ...), told apart by each
// component's path and side. Off unless the test-run file asks for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kengine/engine/HookTiming.h"

// One part's summed hook time.
struct TestRunPartTime {
  std::string name;
  double seconds = 0.0;
};

// The part a component's hooks are counted under, from its full path
// ("Client.Cars.Car0.Forces") and whether it runs on the server ("Physics", "Cars", "AI", "Rules", ...;
// "Other" for the rest).
const char* TestRunPartOf(const char* fullPath, bool server);
// Every part name, in report order.
const std::vector<const char*>& TestRunPartNames();

class TestRunPartTimer final : public KENGINE::HookTimeSink {
 public:
  // Counts the walks of the thread that makes it.
  TestRunPartTimer();
  void AddHookTime(const KENGINE::GameComponent& component, uint8_t bit, uint64_t nanoseconds) override;
  // Every part in report order, those without time included.
  std::vector<TestRunPartTime> Parts() const;

 private:
  struct Seen {
    KCORE::PropertyPath path;
    std::size_t part = 0;
  };
  std::thread::id thread_;
  std::unordered_map<const KENGINE::GameComponent*, Seen> seen_;
  std::vector<uint64_t> nanoseconds_;
};
