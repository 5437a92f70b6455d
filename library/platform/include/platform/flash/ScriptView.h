#pragma once
// Script objects and the view that holds them (see ScriptValue.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/flash/ScriptValue.h"

namespace PLATFORM::FLASH {

class ScriptView;

using ScriptFunction = std::function<CallResult(const std::vector<Value>& args)>;

class ScriptObject {
 public:
  ScriptObject(ScriptView* view, ObjectId id, std::string name, std::string className)
      : view_(view), id_(id), name_(std::move(name)), className_(std::move(className)) {}

  ObjectId GetId() const { return id_; }
  const std::string& GetName() const { return name_; }
  const std::string& GetClassName() const { return className_; }
  ScriptView* GetView() const { return view_; }

  // Members: an unset member reads undefined.
  void SetMember(const std::string& name, Value value) { members_[name] = std::move(value); }
  Value GetMember(const std::string& name) const;
  bool HasMember(const std::string& name) const { return members_.count(name) != 0; }
  void RemoveMember(const std::string& name) { members_.erase(name); }

  // Functions: installing a name again replaces the earlier function.
  void SetFunction(const std::string& name, ScriptFunction function) { functions_[name] = std::move(function); }
  void RemoveFunction(const std::string& name) { functions_.erase(name); }
  bool HasFunction(const std::string& name) const { return functions_.count(name) != 0; }
  std::vector<std::string> GetFunctionNames() const;
  // Refused, with a message, when no function has the name.
  CallResult Call(const std::string& name, const std::vector<Value>& args);

  // What the engine keeps with the object (its own object behind it).
  void SetHost(void* host) { host_ = host; }
  void* GetHost() const { return host_; }

 private:
  ScriptView* view_;
  ObjectId id_;
  std::string name_;
  std::string className_;
  std::map<std::string, Value> members_;
  std::map<std::string, ScriptFunction> functions_;
  void* host_ = nullptr;
};

// Holds objects under unique names; ids are never reused, so a stale
// reference stays stale.
class ScriptView {
 public:
  ScriptView() = default;
  ScriptView(const ScriptView&) = delete;
  ScriptView& operator=(const ScriptView&) = delete;

  // Null when the name is empty or already taken.
  ScriptObject* Create(const std::string& name, const std::string& className);
  // False when no object has the name.
  bool Remove(const std::string& name);
  ScriptObject* Find(const std::string& name) const;
  ScriptObject* Get(ObjectId id) const;
  std::size_t GetCount() const { return objects_.size(); }

  // Calls an object's function by name (what menus and tests do); refused,
  // with a message, for an unknown object or function. A function may remove
  // objects, its own included: the call holds its own copy of the function.
  CallResult Call(const std::string& objectName, const std::string& function, const std::vector<Value>& args);

 private:
  std::map<std::string, std::unique_ptr<ScriptObject>> objects_;
  ObjectId nextId_ = 1;
};

}  // namespace PLATFORM::FLASH
