/*
 * Renders what a component loader currently holds as lines of text. DescribeComposition gathers
 * entries and values as key and line pairs and sorts them, then appends unbound settings, choices,
 * links, waiting rows and skipped entries in the order the loader gives them. Relative and
 * WithoutRoot shorten paths under the given root, while DescribeValue and Element print property
 * blocks. Without a current property pool, values show no link source and skipped entries no name.
 */
#include "kengine/loadrule/CompositionDump.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/EventLinker.h"

namespace KENGINE {

namespace {

// The root itself and paths outside it are returned whole.
std::string Relative(const KCORE::PropertyPath& path, const KCORE::PropertyPath& root) {
  if (!root.IsEmpty() && root.IsPrefixOf(path) && !(root == path)) return path.RemovePrefix(root).ToString().c_str();
  return path.ToString().c_str();
}

// Does on plain text what the overload above does on paths. With root "a.b", "a.b.c" gives "c",
// while "a.bc" stays whole because the character after the prefix is not a dot.
std::string Relative(const std::string& text, const std::string& root) {
  if (!root.empty() && text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
      text[root.size()] == '.') {
    return text.substr(root.size() + 1);
  }
  return text;
}

const char* TypeName(KCORE::PropertyType type) {
  switch (type) {
    case KCORE::PROPERTY_INT:
      return "int";
    case KCORE::PROPERTY_UINT32:
      return "uint";
    case KCORE::PROPERTY_FLOAT:
      return "float";
    case KCORE::PROPERTY_BOOL:
      return "bool";
    case KCORE::PROPERTY_POOLSTRING:
      return "string";
    case KCORE::PROPERTY_PROPERTYPATH:
      return "path";
    default:
      return KCORE::GetPropertyTypeName(type);
  }
}

// Prints one element by the block's type. A null address or a type without a case gives "?", and
// %g keeps six significant digits, so 0.1234567 shows as 0.123457 and close floats can look equal.
std::string Element(KCORE::PropertyBlockBase& block, int index) {
  void* at = block.GetValueAddress(index);
  if (!at) return "?";
  char text[64];
  switch (block.GetType()) {
    case KCORE::PROPERTY_INT:
      std::snprintf(text, sizeof text, "%d", *static_cast<const int*>(at));
      return text;
    case KCORE::PROPERTY_UINT32:
      std::snprintf(text, sizeof text, "%u", *static_cast<const unsigned int*>(at));
      return text;
    case KCORE::PROPERTY_FLOAT:
      std::snprintf(text, sizeof text, "%g", static_cast<double>(*static_cast<const float*>(at)));
      return text;
    case KCORE::PROPERTY_BOOL:
      return *static_cast<const bool*>(at) ? "true" : "false";
    case KCORE::PROPERTY_POOLSTRING:
      return "\"" + std::string(static_cast<const KCORE::String*>(at)->c_str()) + "\"";
    case KCORE::PROPERTY_PROPERTYPATH:
      return static_cast<const KCORE::PropertyPath*>(at)->ToString().c_str();
    default:
      return "?";
  }
}

// A link's text with the root taken off the paths it names.
std::string WithoutRoot(std::string text, const std::string& root) {
  if (root.empty()) return text;
  // The leading space and closing dot limit matches to whole path segments at the start of a word:
  // with root "a.b", "x a.b.c" becomes "x c", and "a.bc" is left alone.
  const std::string from = " " + root + ".";
  // Searching on from one past the kept space takes at most one root off each path and keeps the
  // loop moving forward.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    text.replace(at, from.size(), " ");
  }
  return text;
}

}  // namespace

std::string DescribeValue(KCORE::PropertyBlockBase& block) {
  if (!block.IsArray()) return Element(block, 0);
  std::string text = "[";
  for (int i = 0; i < block.GetElementCount(); ++i) {
    if (i) text += ", ";
    text += Element(block, i);
  }
  return text + "]";
}

std::vector<std::string> DescribeComposition(const ComponentLoader& loader, const KCORE::PropertyPath& root) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const std::string rootText = root.ToString().c_str();
  const KCORE::PropertyPath entryName(kComponentEntryName);

  // (sort key, line): an entry sorts as its component's path, ahead of the
  // settings below it.
  std::vector<std::pair<std::string, std::string>> held;
  loader.ForEachEntry([&](KCORE::PropertyBlockBase* block) {
    if (!block) return;
    const KCORE::PropertyPath& path = block->GetPath();
    // A single string under the entry name stands for the component, so it is keyed by its parent
    // path. An array or another type under that name falls through and prints as a value.
    if (path.GetLast() == entryName && block->GetType() == KCORE::PROPERTY_POOLSTRING && !block->IsArray()) {
      const std::string at = Relative(path.GetParent(), root);
      const auto* name = static_cast<const KCORE::String*>(block->GetValueAddress(0));
      held.emplace_back(at, "entry " + at + " " + (name ? name->c_str() : "?"));
      return;
    }
    const std::string at = Relative(path, root);
    std::string line = "value " + at + " " + TypeName(block->GetType()) + (block->IsArray() ? "[]" : "");
    const KCORE::PropertyPath source = pool ? pool->GetLinkPath(block, -1) : KCORE::PropertyPath();
    if (!source.IsEmpty()) {
      line += " <- " + std::string(source.ToString().c_str());
    } else {
      line += " = " + DescribeValue(*block);
    }
    held.emplace_back(at, std::move(line));
  });
  // Comparing the line after the key makes the order independent of how the loader walks its
  // entries. A shorter path sorts before one that extends it, as "door" before "door.speed".
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;  // "entry" before "value" at one path
  });

  std::vector<std::string> lines;
  lines.reserve(held.size());
  for (auto& item : held) lines.push_back(std::move(item.second));
  for (const UnboundSetting& unbound : loader.GetUnboundSettings()) {
    lines.push_back("unbound " + Relative(unbound.path, root) + " <- " + unbound.source.ToString().c_str());
  }
  // Pending and applied choices print alike, so a choice that moves from one list to the other
  // changes at most its place.
  for (const auto* choices : {&loader.GetPendingChoices(), &loader.GetAppliedChoices()}) {
    for (const StaticChoiceRecord* choice : *choices) {
      lines.push_back("choice " + std::string(choice->GetPath().ToString().c_str()) + " = " +
                      choice->GetValue().c_str());
    }
  }
  for (const auto* links : {&loader.GetPendingLinks(), &loader.GetConnectedLinks()}) {
    for (const EventLinkHolder& link : *links) {
      if (!link) continue;
      lines.push_back("link " + WithoutRoot(link->Describe(), rootText));
    }
  }
  for (const PendingLinkRow& row : loader.GetLinkRows()) {
    // Shortening is done on a copy, because the row belongs to the loader and Describe must see
    // the shortened paths.
    PendingLinkRow shown = row;
    shown.sourcePath = Relative(row.sourcePath, rootText);
    shown.targetPath = Relative(row.targetPath, rootText);
    lines.push_back("waiting " + shown.Describe());
  }
  for (const KCORE::PropertyPath& failed : loader.GetFailedEntries()) {
    const KCORE::String name = pool ? pool->GetString(failed + entryName, KCORE::String()) : KCORE::String();
    lines.push_back("skipped " + Relative(failed, root) + " " + name.c_str());
  }
  return lines;
}

}  // namespace KENGINE
