#pragma once
// Makes the managed joints of a prefab's joint table by class name, keeps
// them in creation order, re-attaches them on reset and destroys them. The
// four joint classes are registered at construction; an entry whose "Type"
// names no registered class is skipped. The joints find their objects through
// the lookup the owner gives; they must be destroyed (DestroyAll) before the
// objects whose bodies they join.

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/runtime/ClassFactory.h"
#include "kcore/text/String.h"
#include "kvisual/joint/ManagedJoint.h"

namespace KCORE {
class PropertyTable;
}

namespace KVISUAL {

class ManagedJointManager {
 public:
  using Factory = KCORE::ClassFactory<ManagedJoint*()>;

  // Registers "ManagedFixedJoint", "ManagedUniversalJoint",
  // "ManagedHingeJoint" and "ManagedBallSocketJoint".
  explicit ManagedJointManager(const JointObjectLookup* objects = nullptr);
  ~ManagedJointManager();
  ManagedJointManager(const ManagedJointManager&) = delete;
  ManagedJointManager& operator=(const ManagedJointManager&) = delete;

  // Registers a joint class under its class name; a known name keeps its class.
  template <class T>
  void RegisterClass(const char* name) {
    factory_.Register<T>(name);
  }

  // Loads the joints of the table at the path: tables with tables of their
  // own are groups (loaded depth first), the others joint entries. A joint
  // whose Load fails is destroyed. Returns the number made.
  int Load(const KCORE::PropertyPath& path, const KCORE::String& context);
  void ResetAll();
  void DestroyAll();

  const KCORE::Array<ManagedJoint*>& GetJoints() const { return joints_; }
  Factory& GetFactory() { return factory_; }

 private:
  int LoadTable(const KCORE::PropertyTable& table, const ManagedJointContext& context);

  const JointObjectLookup* objects_;
  Factory factory_;
  KCORE::Array<ManagedJoint*> joints_;
};

}  // namespace KVISUAL
