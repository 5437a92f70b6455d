/*
 * Holds the naming rules that tie scene objects to prefabs and wake groups, and the pattern
 * matcher used on object names. Keys, prefixes and markers are derived from text alone, so equal
 * input gives equal results without any stored state. NamePattern has to be compiled before it can
 * match; until then, or after a failed compile, it matches nothing.
 */
#include "kvisual/prefab/PrefabNames.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kcore/container/Hash.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPath.h"

namespace KVISUAL {

namespace {

std::string PrefabNamesLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Lowering the text first makes the key independent of case, so "Yard.Crate" and "yard.crate"
// share one key.
uint32_t PrefabInstanceKey(const std::string& instancePath) {
  const KCORE::PropertyPath path(PrefabNamesLower(instancePath).c_str());
  return KCORE::Crc32String(path.ToString().c_str());
}

// Keeps the marker's parent path and adds the dot, so that a member's name can be appended
// directly. A marker without a parent gives an empty prefix.
std::string PrefabInstancePrefix(const std::string& markerName) {
  const KCORE::PropertyPath parent = KCORE::PropertyPath(markerName.c_str()).GetParent();
  if (parent.IsEmpty()) return std::string();
  return std::string(parent.ToString().c_str()) + ".";
}

std::string PrefabMarker(const std::string& prefabName) { return "!" + PrefabNamesLower(prefabName) + "!"; }

std::string PrefabKeySuffix(uint32_t key) { return key ? std::to_string(key) : std::string(); }

// The key runs through the first "_" after the "@": "Box@a_1" and "Box@a_2" both give "Box@a_".
// Without that "_" it is the whole name, and without "@" it is empty, meaning no group.
std::string WakeGroupKey(const std::string& name) {
  const size_t at = name.find('@');
  if (at == std::string::npos) return std::string();
  const size_t underscore = name.find('_', at + 1);
  if (underscore == std::string::npos) return name;
  return name.substr(0, underscore + 1);
}

// Returns pairs of start index and length. The names must be sorted: "Ball", "Box@a_1", "Box@a_2",
// "Cup@b" give (1, 2) and (3, 1).
std::vector<std::pair<size_t, size_t>> WakeGroupRuns(const std::vector<std::string>& sortedNames) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t i = 0;
  while (i < sortedNames.size()) {
    const std::string key = WakeGroupKey(sortedNames[i]);
    if (key.empty()) {
      ++i;
      continue;
    }
    // A key without its "_" is the whole name: only equal names join it.
    const bool whole = key.size() == sortedNames[i].size() && key.back() != '_';
    size_t end = i + 1;
    while (end < sortedNames.size() &&
           (whole ? sortedNames[end] == key : sortedNames[end].compare(0, key.size(), key) == 0)) {
      ++end;
    }
    runs.emplace_back(i, end - i);
    i = end;
  }
  return runs;
}

// Splits at the last "#". "Yard.Lamp#Top" gives the object "Yard.Lamp" and the dummy "Lamp_Top":
// the dummy's name repeats the last part of the object's name, with "_" in place of "#".
DummyRef ParseDummyRef(const std::string& text) {
  DummyRef ref;
  const size_t hash = text.rfind('#');
  if (hash == std::string::npos) {
    ref.object = text;
    return ref;
  }
  ref.object = text.substr(0, hash);
  const size_t dot = ref.object.rfind('.');
  const size_t start = dot == std::string::npos ? 0 : dot + 1;
  ref.dummy = text.substr(start);
  ref.dummy[hash - start] = '_';
  ref.hasDummy = true;
  return ref;
}

std::string EscapeRegex(const std::string& text) {
  static const char kSpecial[] = "\\^$.|?*+()[]{}";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    // std::strchr also finds the terminating zero of kSpecial, so a zero character in the text has
    // to be excluded separately.
    if (std::strchr(kSpecial, c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

struct NamePattern::Impl {
  boost::regex expression;
  std::string pattern;
  std::string source;
  // Mutable because Matches is const; it limits the message about a costly pattern to one per
  // compiled expression.
  mutable bool reportedGiveUp = false;
};

NamePattern::NamePattern() = default;
NamePattern::~NamePattern() = default;
NamePattern::NamePattern(NamePattern&&) noexcept = default;
NamePattern& NamePattern::operator=(NamePattern&&) noexcept = default;

bool NamePattern::Compile(const std::string& pattern, const std::string& source) {
  // The old expression is dropped first and the new one stored only after success, so a failed
  // compile never leaves the previous pattern active.
  impl_.reset();
  auto impl = std::make_unique<Impl>();
  impl->pattern = pattern;
  impl->source = source;
  try {
    impl->expression = boost::regex(pattern, boost::regex::perl | boost::regex::icase);
  } catch (const std::exception& error) {
    KCORE::DebugOut("Prefab: the pattern \"%.128s\" of '%s' does not compile (%s); it matches nothing\n",
                    pattern.c_str(), source.c_str(), error.what());
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool NamePattern::IsValid() const { return impl_ != nullptr; }

bool NamePattern::Matches(const std::string& name) const {
  return Matches(name.data(), name.data() + name.size());
}

bool NamePattern::Matches(const char* begin, const char* end) const {
  if (!impl_) return false;
  try {
    // The whole range must match, not just a part of it: "Lid" does not accept "Lid2", while
    // "Lid.*" does. Case is ignored through the flag set in Compile.
    return boost::regex_match(begin, end, impl_->expression);
  } catch (const std::exception& error) {
    // The matcher's complexity limit: the pattern is too costly for a name.
    if (!impl_->reportedGiveUp) {
      KCORE::DebugOut("Prefab: the pattern \"%.128s\" of '%s' is too complex to match (%s); it matches nothing\n",
                      impl_->pattern.c_str(), impl_->source.c_str(), error.what());
      impl_->reportedGiveUp = true;
    }
    return false;
  }
}

}  // namespace KVISUAL
