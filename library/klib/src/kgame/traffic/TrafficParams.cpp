// Traffic group parameters and the vehicle list read from the property tree.

#include <cerrno>
#include <cstdlib>

#include "kcore/file/File.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/traffic/TrafficGroup.h"

namespace KGAME {
namespace {

using KCORE::PropertyPath;

std::string TrafficParamsPathText(const PropertyPath& path) {
  std::string s;
  for (int i = 0; i < path.GetPartCount(); ++i) {
    if (i) s += '.';
    s += path.GetPartName(i);
  }
  return s;
}

// Null covers an empty table path, no current pool and no such block alike, so callers need a
// single test.
KCORE::PropertyBlockBase* TrafficParamsFind(const PropertyPath& table, const char* name) {
  if (table.IsEmpty()) return nullptr;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  return pool ? pool->FindBlock(table + PropertyPath(name)) : nullptr;
}

// The value of a number block of any numeric type, as a double.
bool TrafficParamsNumber(KCORE::PropertyBlockBase* block, double& out) {
  if (!block || block->IsArray()) return false;
  // The type tag must be checked before the cast, as static_cast verifies nothing. For any other
  // type the result is false and out keeps its old value.
  switch (block->GetType()) {
    case KCORE::PROPERTY_INT:
      out = static_cast<KCORE::PropertyBlock<int>*>(block)->GetValue();
      return true;
    case KCORE::PROPERTY_UINT32:
      out = static_cast<KCORE::PropertyBlock<unsigned int>*>(block)->GetValue();
      return true;
    case KCORE::PROPERTY_FLOAT:
      out = static_cast<KCORE::PropertyBlock<float>*>(block)->GetValue();
      return true;
    case KCORE::PROPERTY_BOOL:
      out = static_cast<KCORE::PropertyBlock<bool>*>(block)->GetValue() ? 1.0 : 0.0;
      return true;
    default:
      return false;
  }
}

// Looks a name up in the override table first and in the group second, and collects the names it
// could not read so that one error can list them together. It holds references, so both paths must
// outlive it.
struct TrafficParamsReader {
  const PropertyPath& group;
  const PropertyPath& override;
  std::string missing;

  KCORE::PropertyBlockBase* Find(const char* name, const char* overrideName) {
    if (overrideName) {
      // An override that exists wins even when its type is wrong: Number then reports the name as
      // missing and does not try the group's own value.
      if (KCORE::PropertyBlockBase* b = TrafficParamsFind(override, overrideName)) return b;
    }
    return TrafficParamsFind(group, name);
  }
  double Number(const char* name, const char* overrideName, double fallback) {
    double v = fallback;
    if (!TrafficParamsNumber(Find(name, overrideName), v)) {
      missing += missing.empty() ? "" : ", ";
      missing += name;
      return fallback;
    }
    return v;
  }
};

// Not-a-number, zero and negative input give 0, and fractions are cut, so 2.9 gives 2. Large
// values stop at 1000000, which keeps the cast within the range of the type.
uint32_t TrafficParamsCount(double v) {
  if (!(v > 0.0)) return 0;
  if (v > 1.0e6) return 1000000u;
  return static_cast<uint32_t>(v);
}

}  // namespace

// Splits "sedan:max3" into the name "sedan" and the maximum 3; without a suffix the maximum is -1.
// The outputs may already be written when it returns false, so they count only on success.
bool ParseTrafficVehicleName(const std::string& entry, std::string& name, int32_t& maximum, std::string& error) {
  maximum = -1;
  const size_t at = entry.find(":max");
  name = entry.substr(0, at);
  if (at != std::string::npos) {
    const std::string digits = entry.substr(at + 4);
    // Six digits reach at most 999999, which fits the 32-bit result. An empty count or one with a
    // sign is refused.
    bool ok = !digits.empty() && digits.size() <= 6;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (!ok) {
      error = "bad suffix '" + entry.substr(at) + "' in '" + entry + "' (\":max\" takes a count)";
      return false;
    }
    maximum = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
  }
  if (name.empty()) {
    error = "empty vehicle name in '" + entry + "'";
    return false;
  }
  // The path has to stay relative, with forward slashes only. Refusing a colon also catches an
  // unknown suffix still in the name, as in "sedan:min3".
  if (!KCORE::IsRelativeDataPath(name.c_str()) || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos) {
    error = "vehicle name '" + name + "' leaves the data tree";
    return false;
  }
  for (char c : name) {
    // The cast keeps bytes above 127 from turning negative where char is signed, which would make
    // them look like control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      error = "vehicle name in '" + entry + "' holds a control character";
      return false;
    }
  }
  return true;
}

// Reads every value before judging, so that one error names all the problems found. The output is
// therefore partly or wholly filled even on false and must not be used then.
bool ReadTrafficGroupParams(const PropertyPath& groupPath, const PropertyPath& overridePath, TrafficGroupParams& out,
                            std::string& error) {
  TrafficParamsReader r{groupPath, overridePath, {}};
  KCORE::PropertyBlockBase* name = TrafficParamsFind(groupPath, "GroupName");
  if (name && !name->IsArray() && name->GetType() == KCORE::PROPERTY_POOLSTRING) {
    out.groupName = static_cast<KCORE::PropertyBlock<KCORE::String>*>(name)->GetValue().c_str();
  } else {
    r.missing = "GroupName";
  }
  // The fallbacks used from here on lie inside the ranges checked below, so a missing value is not
  // reported a second time as out of range.
  out.density = TrafficParamsCount(r.Number("TrafficDensity", "TrafficDensity", 0.0));
  out.spawnDelayMs = TrafficParamsCount(r.Number("SpawnDelayMs", "TrafficSpawnDelayMs", 0.0));
  out.speedScale = static_cast<float>(r.Number("SpeedScale", "TrafficSpeedScale", 1.0));
  out.idealDistance = static_cast<float>(r.Number("IdealDistanceToObstacle", "TrafficIdealDistanceToObstacle", 0.0));
  out.idealDistanceDelta = static_cast<float>(r.Number("IdealDistanceDelta", "TrafficIdealDistanceDelta", 0.0));
  out.dropToGround = r.Number("DropToGround", "TrafficDropToGround", 0.0) != 0.0;
  out.dropToGroundAdjustMax =
      static_cast<float>(r.Number("DropToGroundAdjustMax", "TrafficDropToGroundAdjustMax", 0.0));
  out.minimumActivationMass = static_cast<float>(
      r.Number("MinimumActivationCollisionMass", "TrafficMinimumActivationCollisionMass", 0.0));
  out.despawnPlayerDistance =
      static_cast<float>(r.Number("DespawnPlayerDistance", "TrafficDespawnPlayerDistance", 0.0));
  // Not-a-number or negative rates and distances would stall or reverse
  // the lanes; they are refused like missing values.
  const float checked[] = {out.speedScale, out.idealDistance, out.idealDistanceDelta, out.despawnPlayerDistance};
  const char* checkedNames[] = {"SpeedScale", "IdealDistanceToObstacle", "IdealDistanceDelta", "DespawnPlayerDistance"};
  std::string bad;
  // A density beyond what a group can make would only exhaust memory.
  if (out.density > TrafficGroup::kMaxVehicles) bad = "TrafficDensity";
  for (int i = 0; i < 4; ++i) {
    // Written as a negated range because not-a-number fails both comparisons and is then caught
    // like a value outside it.
    if (!(checked[i] >= 0.0f && checked[i] <= 1.0e6f)) bad += std::string(bad.empty() ? "" : ", ") + checkedNames[i];
  }

  out.vehicles.clear();
  // An absent list is no error and leaves vehicles empty. An override list replaces the group's
  // list; the two are not merged.
  KCORE::PropertyBlockBase* list = r.Find("Vehicles", "TrafficVehicles");
  std::string listError;
  if (list) {
    if (list->IsArray() && list->GetType() == KCORE::PROPERTY_POOLSTRING) {
      const auto& values = static_cast<KCORE::PropertyArrayBlock<KCORE::String>*>(list)->GetValue();
      for (size_t i = 0; i < values.Size(); ++i) out.vehicles.emplace_back(values[i].c_str());
    } else {
      listError = "\"Vehicles\" is not a list of names";
    }
  }
  if (r.missing.empty() && bad.empty() && listError.empty()) return true;
  // A group "A.B" without a speed scale gives "traffic group A.B: missing SpeedScale;", and
  // further kinds of problem follow in the same line.
  error = "traffic group " + TrafficParamsPathText(groupPath) + ":";
  if (!r.missing.empty()) error += " missing " + r.missing + ";";
  if (!bad.empty()) error += " out of range " + bad + ";";
  if (!listError.empty()) error += " " + listError + ";";
  return false;
}

std::string TrafficPathText(const KCORE::PropertyPath& path) { return TrafficParamsPathText(path); }

}  // namespace KGAME
