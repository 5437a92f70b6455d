/*
 * Sorts the time spent in component hooks into named parts of the race and totals it per part.
 * Each hook time is charged to a part chosen from the component's full path and whether its owner
 * is a game server; the choice is cached by component address, so the path is matched again only
 * when it changes or is empty. The list of part names fixes the index shared by the cached parts,
 * the nanosecond totals and the reported seconds.
 */
#include "TestRunTiming.h"

#include <cstring>

#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameServer.h"

namespace {

// First match wins: a part's prefix or, where it starts with '*', a text
// anywhere in the path.
struct TestRunPartRule {
  const char* pattern;
  const char* part;
};

// Order decides: "Client.Cars.Car1.Boost" is matched as "Cars.Car1.Boost" and counts as Boost,
// because "*Boost" stands before "Cars.". Each part here must be spelled as in TestRunPartNames,
// or its time falls to "Other".
constexpr TestRunPartRule kTestRunClientParts[] = {
    {"Engine.Physics", "Physics"},
    {"*Particle", "Particles"},
    {"*Effect", "Effects"},
    {"*SkidMark", "Effects"},
    {"SoftBodyDeformManager", "Damage"},
    {"*Damage", "Damage"},
    {"*Deform", "Damage"},
    {"*Momentum", "Damage"},
    {"AI", "AI"},
    {"*.AI", "AI"},
    {"*IndividualAI", "AI"},
    {"*BaseController", "AI"},
    {"*Handicap", "AI"},
    {"TrafficManager", "Traffic"},
    {"Traffic", "Traffic"},
    {"*Camera", "Cameras"},
    {"ViewportManager", "Cameras"},
    {"Visualizer", "Rendering"},
    {"Audio", "Audio"},
    {"*Sound", "Audio"},
    {"*Boost", "Boost"},
    {"GameRules", "Rules"},
    {"Game.", "Rules"},
    {"RaceStateHelper", "Rules"},
    {"DerbyRules", "Rules"},
    {"*RacePosition", "Rules"},
    {"*SectorStatus", "Rules"},
    {"*RaceResults", "Rules"},
    {"*CarReset", "Rules"},
    {"*CarHealth", "Rules"},
    {"Trigger", "Rules"},
    {"Cars.", "Cars"},
    {"Track", "Level"},
    {"Engine.StateMachine", "Flow"},
    {"Engine.PropertyPool", "Flow"},
};

bool TestRunPartMatches(const char* path, const char* pattern) {
  if (pattern[0] == '*') return std::strstr(path, pattern + 1) != nullptr;
  return std::strncmp(path, pattern, std::strlen(pattern)) == 0;
}

}  // namespace

const std::vector<const char*>& TestRunPartNames() {
  // "Other" must stay last, as AddHookTime takes the last index as its fallback.
  static const std::vector<const char*> names = {
      "Physics", "Cars",    "AI",    "Rules", "Damage", "Effects", "Particles", "Traffic", "Boost",
      "Cameras", "Rendering", "Audio", "Level", "Flow", "Other"};
  return names;
}

const char* TestRunPartOf(const char* fullPath, bool server) {
  if (!fullPath) return "Other";
  // The server's components: the race's rules and standing, the cars'
  // authority; its AI and damage rules still count as AI and damage.
  if (server) {
    // AI is tested first, so a server path holding both "AI" and "Damage" counts as AI.
    if (std::strstr(fullPath, "AI")) return "AI";
    if (std::strstr(fullPath, "Damage") || std::strstr(fullPath, "Frag")) return "Damage";
    if (std::strstr(fullPath, "Boost")) return "Boost";
    return "Rules";
  }
  // Below the client's base ("Client.").
  const char* dot = std::strchr(fullPath, '.');
  const char* path = dot ? dot + 1 : fullPath;
  for (const TestRunPartRule& rule : kTestRunClientParts) {
    if (TestRunPartMatches(path, rule.pattern)) return rule.part;
  }
  return "Other";
}

TestRunPartTimer::TestRunPartTimer() : thread_(std::this_thread::get_id()) {
  nanoseconds_.assign(TestRunPartNames().size(), 0);
}

void TestRunPartTimer::AddHookTime(const KENGINE::GameComponent& component, uint8_t, uint64_t nanoseconds) {
  // Hooks on other threads are dropped before the cache and totals are touched, which take no lock
  // here.
  if (std::this_thread::get_id() != thread_) return;
  Seen& seen = seen_[&component];
  // A component made where a released one was gets its own part.
  if (seen.path != component.GetFullPath() || seen.path.IsEmpty()) {
    seen.path = component.GetFullPath();
    // A null owner fails the cast and counts as the client's.
    const bool server = dynamic_cast<const KENGINE::GameServer*>(component.GetOwner()) != nullptr;
    const char* part = TestRunPartOf(seen.path.ToString().c_str(), server);
    const std::vector<const char*>& names = TestRunPartNames();
    seen.part = names.size() - 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::strcmp(names[i], part) == 0) seen.part = i;
    }
  }
  nanoseconds_[seen.part] += nanoseconds;
}

std::vector<TestRunPartTime> TestRunPartTimer::Parts() const {
  std::vector<TestRunPartTime> parts;
  const std::vector<const char*>& names = TestRunPartNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Nanoseconds to seconds: 2,500,000 becomes 0.0025. Parts with no time are listed too, as 0.
    parts.push_back({names[i], static_cast<double>(nanoseconds_[i]) * 1e-9});
  }
  return parts;
}
