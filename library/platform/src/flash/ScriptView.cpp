/*
 * Keeps objects by name, each with members and callable functions, and routes a call first by
 * object name and then by function name. The view's map owns the objects; callers get plain
 * pointers, which are dead once Remove erases the entry. A missing object or function comes back
 * as a refused result that names it, while a missing member reads as a default Value.
 */
#include "platform/flash/ScriptView.h"

namespace PLATFORM::FLASH {

Value ScriptObject::GetMember(const std::string& name) const {
  const auto it = members_.find(name);
  return it == members_.end() ? Value() : it->second;
}

std::vector<std::string> ScriptObject::GetFunctionNames() const {
  std::vector<std::string> names;
  names.reserve(functions_.size());
  for (const auto& entry : functions_) names.push_back(entry.first);
  return names;
}

CallResult ScriptObject::Call(const std::string& name, const std::vector<Value>& args) {
  const auto it = functions_.find(name);
  if (it == functions_.end()) return CallResult::Refused(name_ + ": no function \"" + name + "\"");
  // A copy: the function may remove itself, or its object, while it runs.
  const ScriptFunction function = it->second;
  return function(args);
}

ScriptObject* ScriptView::Create(const std::string& name, const std::string& className) {
  // An empty or taken name yields null before nextId_ advances, so a refused call uses up no id.
  if (name.empty() || objects_.count(name) != 0) return nullptr;
  auto object = std::make_unique<ScriptObject>(this, nextId_++, name, className);
  ScriptObject* raw = object.get();
  objects_.emplace(name, std::move(object));
  return raw;
}

bool ScriptView::Remove(const std::string& name) { return objects_.erase(name) != 0; }

ScriptObject* ScriptView::Find(const std::string& name) const {
  const auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second.get();
}

ScriptObject* ScriptView::Get(ObjectId id) const {
  if (id == kNoObject) return nullptr;
  // A linear scan, because the map is keyed by name and not by id.
  for (const auto& entry : objects_) {
    if (entry.second->GetId() == id) return entry.second.get();
  }
  return nullptr;
}

CallResult ScriptView::Call(const std::string& objectName, const std::string& function,
                            const std::vector<Value>& args) {
  ScriptObject* object = Find(objectName);
  if (!object) return CallResult::Refused("no object \"" + objectName + "\"");
  return object->Call(function, args);
}

}  // namespace PLATFORM::FLASH
