/*
 * Helpers that check and rewrite property paths, create property blocks from a type known only at
 * run time, and read weights from configuration properties. CanCreateProperty only tests whether a
 * path and type fit the pool; CreatePropertyBlock does not repeat that test.
 */
#include "kcore/serializer/SerializerContext.h"

#include <boost/regex.hpp>

#include "kcore/math/Color.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyTable.h"

namespace KCORE {

// Counts the non-empty parts before a PropertyPath is built, so text with more than kMaxParts is
// refused and path stays unchanged. Repeated dots add nothing: "a..b." has two parts.
bool PathFromUntrustedText(const String& text, PropertyPath& path) {
  int parts = 0;
  bool inPart = false;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    if (text[i] == '.') {
      inPart = false;
    } else if (!inPart) {
      inPart = true;
      ++parts;
    }
  }
  if (parts > PropertyPath::kMaxParts) return false;
  path = PropertyPath(text);
  return true;
}

namespace SerializerContextDetail {

// Replaces the first occurrence of from that covers whole parts. With "a.b" to "x", "ca.b.a.b.d"
// becomes "ca.b.x.d", because the match inside "ca.b" does not start a part. Without a match the
// path comes back as it was.
String RewritePath(const String& path, const String& from, const String& to) {
  if (from.IsEmpty() || from.Length() > path.Length()) return path;
  const std::string_view text = path.View();
  const std::string_view needle = from.View();
  std::size_t at = text.find(needle);
  while (at != std::string_view::npos) {
    const bool startsPart = at == 0 || text[at - 1] == '.';
    const std::size_t end = at + needle.size();
    const bool endsPart = end == text.size() || text[end] == '.';
    if (startsPart && endsPart) {
      String result(text.substr(0, at));
      result.Append(to);
      result.Append(text.data() + end, text.size() - end);
      return result;
    }
    // Moves on by one character, since a valid match may overlap a rejected one, as "a.a" does in
    // "ba.a.a".
    at = text.find(needle, at + 1);
  }
  return path;
}

bool CanCreateProperty(PropertyPool& pool, const PropertyPath& path, uint32_t type, bool isArray) {
  if (path.IsEmpty() || !IsLinkType(type)) return false;
  if (const PropertyBlockBase* existing = pool.FindBlock(path)) {
    return uint32_t(existing->GetType()) == type && existing->IsArray() == isArray;
  }
  // The nearest existing ancestor decides: for "a.b.c" that is "a.b", then "a". It must be a
  // table; with no ancestor at all the path is allowed.
  for (int drop = 1; drop < path.GetPartCount(); ++drop) {
    if (const PropertyBlockBase* parent = pool.FindBlock(path.RemoveLastParts(drop))) {
      return parent->GetType() == PROPERTY_TABLE;
    }
  }
  return true;
}

PropertyBlockBase* CreatePropertyBlock(PropertyPool& pool, const PropertyPath& path, uint32_t type, bool isArray,
                                       uint32_t flags, const uint8_t* functionArguments) {
  PropertyBlockBase* result = nullptr;
  // Only the static type of the tag matters; its value is not read.
  ForPropertyValueType(type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    bool existed = true;
    if constexpr (std::is_same_v<T, PropertyFunctionValue>) {
      // Functions use this fixed value in place of flags, and isArray has no effect on them.
      PropertyBlockFunction* function = pool.CreateFunction(path, &existed, 0x82);
      if (function && !existed && functionArguments) {
        // The caller's array must hold kMaxArguments entries. A function that already existed
        // keeps its own types.
        for (int i = 0; i < PropertyFunctionValue::kMaxArguments; ++i)
          function->GetValue().argumentTypes[i] = functionArguments[i];
      }
      result = function;
    } else if (isArray) {
      result = pool.CreateArray<T>(path, Array<T>(), &existed, flags);
    } else {
      result = pool.Create<T>(path, T{}, &existed, flags);
    }
  });
  return result;
}

uint32_t LookupGroupWeight(PropertyPool& pool, const PropertyPath& configuration, const String& tablePath) {
  const PropertyBlockBase* paths = pool.FindBlock(configuration + PropertyPath("Paths"));
  const PropertyBlockBase* frequencies = pool.FindBlock(configuration + PropertyPath("Frequencies"));
  // These checks must precede the static_casts below, which do not verify the block's type.
  if (!paths || !frequencies || !paths->IsArray() || !frequencies->IsArray() ||
      paths->GetType() != PROPERTY_POOLSTRING || frequencies->GetType() != PROPERTY_UINT32) {
    return 1;
  }
  const auto& patterns = static_cast<const PropertyArrayBlock<String>*>(paths)->GetValue();
  const auto& weights = static_cast<const PropertyArrayBlock<unsigned int>*>(frequencies)->GetValue();
  const std::string text(tablePath.c_str(), tablePath.Length());
  // Patterns and weights pair up by index, and the first match wins; surplus entries of the longer
  // array are ignored.
  for (std::size_t i = 0; i < patterns.Size() && i < weights.Size(); ++i) {
    try {
      // Begin and end: the two-argument form with a length would take the
      // length for syntax flags.
      const boost::regex pattern(patterns[i].c_str(), patterns[i].c_str() + patterns[i].Length());
      // The pattern must match the whole path, not a part of it.
      if (!boost::regex_match(text, pattern)) continue;
    } catch (const std::exception&) {
      continue;  // a pattern that does not compile matches nothing
    }
    const uint32_t w = weights[i];
    // Limits the weight to 1 to 255: 0 gives 1 and 300 gives 255.
    return w < 1 ? 1 : (w > 255 ? 255 : w);
  }
  return 1;
}

uint32_t LookupTerminatorWeight(PropertyPool& pool, const PropertyPath& configuration) {
  const PropertyBlockBase* block = pool.FindBlock(configuration + PropertyPath("Terminator"));
  if (!block || block->IsArray() || block->GetType() != PROPERTY_UINT32) return 1;
  // Returned as stored, without the limits LookupGroupWeight applies.
  return static_cast<const PropertyBlock<unsigned int>*>(block)->GetValue();
}

}  // namespace SerializerContextDetail
}  // namespace KCORE
