#pragma once
// The naming rules of prefab instances: instance keys and prefixes from
// marker names, wake-group keys, dummy references, and the bounded name
// patterns that level and prefab data give. Every name here comes from data,
// so patterns are compiled and matched without trusting them: a pattern that
// does not compile, or that the matcher gives up on, matches nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KVISUAL {

// The key of a prefab instance: the CRC-32 variant (no inversions) of the
// instance path as a property path normalises it, in lower case. 0 is the
// level itself.
uint32_t PrefabInstanceKey(const std::string& instancePath);

// The prefix of an instance's objects: the marker's parent path and "."
// ("yard.crane01.!crane!" gives "yard.crane01."); empty for a marker
// without parent.
std::string PrefabInstancePrefix(const std::string& markerName);

// The text a marker of the prefab carries: "!" + the lower-case name + "!".
std::string PrefabMarker(const std::string& prefabName);

// A decimal key appended to a name, nothing for key 0.
std::string PrefabKeySuffix(uint32_t key);

// The wake group of an object name: up to and including the first "_" after
// the "@". A name with "@" but no "_" after it is a group of its own (the
// whole name), so it never takes in the objects that follow it. Empty for a
// name without "@".
std::string WakeGroupKey(const std::string& name);

// Runs of a name-sorted list that form wake groups: {first, count} for each.
std::vector<std::pair<size_t, size_t>> WakeGroupRuns(const std::vector<std::string>& sortedNames);

// A "Dummy" array element: object (or holder) name, optionally "#" and a
// dummy number. "yard.post03#2" names the object "yard.post03" and its dummy
// "post03_2".
struct DummyRef {
  std::string object;
  std::string dummy;  // empty without "#"
  bool hasDummy = false;
};
DummyRef ParseDummyRef(const std::string& text);

// The text with every regular-expression metacharacter escaped, so that it
// matches itself only.
std::string EscapeRegex(const std::string& text);

// A case-insensitive Perl-syntax pattern matched against whole names. A
// pattern that does not compile is reported once, naming where it came from,
// and matches nothing; so does a match the matcher abandons for complexity.
class NamePattern {
 public:
  NamePattern();
  ~NamePattern();
  NamePattern(NamePattern&&) noexcept;
  NamePattern& operator=(NamePattern&&) noexcept;

  bool Compile(const std::string& pattern, const std::string& source);
  bool IsValid() const;
  bool Matches(const std::string& name) const;
  bool Matches(const char* begin, const char* end) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace KVISUAL
