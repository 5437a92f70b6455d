/*
 * Loads an AI driver's tuning values from a property table into a plain struct of values. One
 * array maps each key name to its field and type, and ReadAIv1ProfileTable walks it, so reading,
 * conversion and reporting are the same for each key. A key that can't be read keeps the value
 * already in the struct, is counted and is reported once per table. The AIv1Profile component does
 * this in its constructor, if it is enabled and names a table. The record of reported keys is
 * shared by the whole process and guarded by a mutex.
 */
#include "kai/driver/AIv1Profile.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"

namespace KAI {

namespace {

enum class AIv1ProfileKeyType { Text, Int, Float };

// Describes one table entry. The member pointers let a single loop write to fields of different
// types without a branch for each key.
struct AIv1ProfileKey {
  const char* name;
  AIv1ProfileKeyType type;
  // Exactly one destination is set, matching the type.
  std::string AIv1ProfileValues::*text;
  int AIv1ProfileValues::*integer;
  float AIv1ProfileValues::*real;
};

constexpr AIv1ProfileKey AIv1ProfileFloatKey(const char* name, float AIv1ProfileValues::*field) {
  return {name, AIv1ProfileKeyType::Float, nullptr, nullptr, field};
}
constexpr AIv1ProfileKey AIv1ProfileIntKey(const char* name, int AIv1ProfileValues::*field) {
  return {name, AIv1ProfileKeyType::Int, nullptr, field, nullptr};
}

using V = AIv1ProfileValues;
// To add a key, extend this list and kKeyCount together: with too few entries the rest would have
// null names. GetAIv1ProfileKeyNames hands the names out in this order.
const AIv1ProfileKey kAIv1ProfileKeys[AIv1Profile::kKeyCount] = {
    {"CarType", AIv1ProfileKeyType::Text, &V::carType, nullptr, nullptr},
    AIv1ProfileIntKey("Skin", &V::skin),
    AIv1ProfileIntKey("CharacterType", &V::characterType),
    AIv1ProfileIntKey("CharacterSkinId", &V::characterSkinId),
    AIv1ProfileFloatKey("Aggression", &V::aggression),
    AIv1ProfileFloatKey("BumpAggression", &V::bumpAggression),
    AIv1ProfileFloatKey("BlockAggression", &V::blockAggression),
    AIv1ProfileFloatKey("OvertakeAggression", &V::overtakeAggression),
    AIv1ProfileFloatKey("ThrottleLimit", &V::throttleLimit),
    AIv1ProfileFloatKey("Avoidance", &V::avoidance),
    AIv1ProfileFloatKey("DamageReaction", &V::damageReaction),
    AIv1ProfileFloatKey("DamageRecovery", &V::damageRecovery),
    AIv1ProfileFloatKey("LookAheadMin", &V::lookAheadMin),
    AIv1ProfileFloatKey("LookAheadMax", &V::lookAheadMax),
    AIv1ProfileFloatKey("LookAheadModifier", &V::lookAheadModifier),
    AIv1ProfileFloatKey("UnderSteerRange", &V::underSteerRange),
    AIv1ProfileFloatKey("OverSteerRange", &V::overSteerRange),
    AIv1ProfileFloatKey("SpinOutRange", &V::spinOutRange),
    AIv1ProfileFloatKey("NeutralSlide", &V::neutralSlide),
    AIv1ProfileFloatKey("NeutralBrakePoint", &V::neutralBrakePoint),
    AIv1ProfileFloatKey("EarlyBrakePoint", &V::earlyBrakePoint),
    AIv1ProfileFloatKey("LateBrakePoint", &V::lateBrakePoint),
    AIv1ProfileFloatKey("SlidingCoefficient", &V::slidingCoefficient),
    AIv1ProfileFloatKey("SlideFrictionScale", &V::slideFrictionScale),
    AIv1ProfileFloatKey("BrakeFrictionScale", &V::brakeFrictionScale),
    AIv1ProfileFloatKey("FrictionAdjust", &V::frictionAdjust),
    AIv1ProfileFloatKey("CoefP", &V::coefP),
    AIv1ProfileFloatKey("CoefI", &V::coefI),
    AIv1ProfileFloatKey("CoefD", &V::coefD),
    AIv1ProfileFloatKey("DerbyFavourCenter", &V::derbyFavourCenter),
    AIv1ProfileFloatKey("DerbyTargetPlayer", &V::derbyTargetPlayer),
    AIv1ProfileFloatKey("DerbyExitCruiseSpeed", &V::derbyExitCruiseSpeed),
    AIv1ProfileFloatKey("DefaultTurbo", &V::defaultTurbo),
    AIv1ProfileFloatKey("SteeringMul", &V::steeringMul),
    AIv1ProfileFloatKey("PowerUpDirMin", &V::powerUpDirMin),
    // Stored squared once read.
    AIv1ProfileFloatKey("PowerUpDistMax", &V::powerUpDistMaxSquared),
};

// Each (table, key) reported once per process.
std::mutex gAIv1ProfileReportedLock;
// Access it only with the lock held. ClearAIv1ProfileReportedMissing empties it, and after that
// the same keys can be reported again.
std::set<std::pair<std::string, std::string>> gAIv1ProfileReported;

// The emplace does the test and the marking in one step under the lock, so two threads that miss
// the same key print one message between them.
void AIv1ProfileReportMissing(const std::string& table, const char* key) {
  std::lock_guard<std::mutex> guard(gAIv1ProfileReportedLock);
  if (!gAIv1ProfileReported.emplace(table, key).second) return;
  KCORE::DebugPrint("AI", "AI profile \"%s\" has no \"%s\"; the default is used\n", table.c_str(), key);
}

// A value of the key's type, converting between the two number types.
bool AIv1ProfileRead(const KCORE::PropertyBlockBase* block, const AIv1ProfileKey& key, AIv1ProfileValues* out) {
  // A false result leaves the output untouched, and that is how a default survives an absent,
  // placeholder, array or wrongly typed entry.
  if (!block || block->IsPlaceholder() || block->IsArray()) return false;
  const void* value = block->GetValueAddress(0);
  if (!value) return false;
  const KCORE::PropertyType type = block->GetType();
  switch (key.type) {
    case AIv1ProfileKeyType::Text:
      // Text is not converted: a number stored under a text key counts as missing.
      if (type != KCORE::PropertyTypeOf<KCORE::String>::value) return false;
      out->*key.text = static_cast<const KCORE::String*>(value)->c_str();
      return true;
    case AIv1ProfileKeyType::Int:
      if (type == KCORE::PropertyTypeOf<int>::value) {
        out->*key.integer = *static_cast<const int*>(value);
        return true;
      }
      if (type == KCORE::PropertyTypeOf<float>::value) {
        // The cast drops the fraction, so 2.9 becomes 2 and -2.9 becomes -2.
        out->*key.integer = static_cast<int>(*static_cast<const float*>(value));
        return true;
      }
      return false;
    case AIv1ProfileKeyType::Float:
      if (type == KCORE::PropertyTypeOf<float>::value) {
        out->*key.real = *static_cast<const float*>(value);
        return true;
      }
      if (type == KCORE::PropertyTypeOf<int>::value) {
        out->*key.real = static_cast<float>(*static_cast<const int*>(value));
        return true;
      }
      return false;
  }
  return false;
}

}  // namespace

// The array is filled on the first call, which C++ makes thread-safe for a local static. It lives
// until the process ends, so callers may keep the pointer but must not free it.
const char* const* GetAIv1ProfileKeyNames() {
  static const struct AIv1ProfileNames {
    const char* names[AIv1Profile::kKeyCount];
    AIv1ProfileNames() {
      for (int i = 0; i < AIv1Profile::kKeyCount; ++i) names[i] = kAIv1ProfileKeys[i].name;
    }
  } table;
  return table.names;
}

// Counts distinct pairs of table and key, so reading the same incomplete table twice does not
// raise the number.
int GetAIv1ProfileReportedMissingCount() {
  std::lock_guard<std::mutex> guard(gAIv1ProfileReportedLock);
  return static_cast<int>(gAIv1ProfileReported.size());
}

void ClearAIv1ProfileReportedMissing() {
  std::lock_guard<std::mutex> guard(gAIv1ProfileReportedLock);
  gAIv1ProfileReported.clear();
}

// Returns how many keys could not be read, including those already reported earlier. The caller's
// values serve as the defaults, except for the power-up distance, which is set here.
int ReadAIv1ProfileTable(const KCORE::PropertyPath& tablePath, AIv1ProfileValues* values) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const std::string table = tablePath.ToString().c_str();
  // The squared field holds the plain distance until the table is read.
  values->powerUpDistMaxSquared = 50.0f;
  int missing = 0;
  for (const AIv1ProfileKey& key : kAIv1ProfileKeys) {
    // Without a current pool each key counts as missing, and the defaults stay.
    const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(tablePath + KCORE::PropertyPath(key.name)) : nullptr;
    if (!AIv1ProfileRead(block, key, values)) {
      ++missing;
      AIv1ProfileReportMissing(table, key.name);
    }
  }
  // Squares the distance once, after the loop: a table value of 30 becomes 900, and an absent one
  // turns 50 into 2500. Since the plain 50 is put back at the start, reading again does not square
  // an old result.
  values->powerUpDistMaxSquared = values->powerUpDistMaxSquared * values->powerUpDistMaxSquared;
  // The human variants have no keys of their own and start as copies. This must follow the loop,
  // or they would miss the table's values.
  values->humanBumpAggression = values->bumpAggression;
  values->humanBlockAggression = values->blockAggression;
  values->humanOvertakeAggression = values->overtakeAggression;
  return missing;
}

// The table is read here and not in Init, so the values are in place as soon as the object exists,
// and siblings can copy them in their own Init.
AIv1Profile::AIv1Profile(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::PropertyPath enabledPath = GetFullPath() + KCORE::PropertyPath("IsEnabled");
  if (pool) {
    // An absent property leaves isEnabled at its default. A disabled profile stops before the
    // table is looked up and keeps its default values.
    if (const bool* enabled = pool->GetValuePtr<bool>(enabledPath)) isEnabled = *enabled;
  }
  if (!isEnabled) return;
  profileTable = MakePropertyString("ProfileTable").GetOr(KCORE::String()).c_str();
  // Without a table every value keeps its default.
  if (profileTable.empty()) return;
  ReadAIv1ProfileTable(KCORE::PropertyPath(profileTable.c_str()), this);
}

AIv1Profile::~AIv1Profile() = default;

}  // namespace KAI
