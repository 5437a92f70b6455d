/*
 * Builds managed joints from property tables and owns them until they are destroyed. Load walks
 * the tables, the factory makes an object from each entry's type name, and the joints that load go
 * into the list that ResetAll and DestroyAll run through.
 */
#include "kvisual/joint/ManagedJointManager.h"

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/joint/ManagedJointKinds.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KVISUAL {

ManagedJointManager::ManagedJointManager(const JointObjectLookup* objects) : objects_(objects) {
  RegisterClass<ManagedFixedJoint>(ManagedFixedJoint::kClassName);
  RegisterClass<ManagedUniversalJoint>(ManagedUniversalJoint::kClassName);
  RegisterClass<ManagedHingeJoint>(ManagedHingeJoint::kClassName);
  RegisterClass<ManagedBallSocketJoint>(ManagedBallSocketJoint::kClassName);
}

ManagedJointManager::~ManagedJointManager() {
  DestroyAll();
  factory_.Clear();
}

int ManagedJointManager::Load(const KCORE::PropertyPath& path, const KCORE::String& context) {
  KCORE::PropertyTable table;
  if (!table.Bind(path)) return 0;
  return LoadTable(table, ManagedJointContext{context, objects_});
}

int ManagedJointManager::LoadTable(const KCORE::PropertyTable& table, const ManagedJointContext& context) {
  int made = 0;
  for (KCORE::PropertyBlockTable* block : table.GetSubTables()) {
    KCORE::PropertyTable entry(block);
    // A table with subtables is treated as a group: its own values are not read, and only its
    // leaves become joints.
    if (!entry.GetSubTables().IsEmpty()) {
      made += LoadTable(entry, context);
      continue;
    }
    KCORE::String type;
    ReadPropertyValue(entry, "Type", type);
    ManagedJoint* joint = factory_.Create(type.c_str());
    // A type the factory cannot make is passed over and does not count.
    if (!joint) continue;
    // A joint whose table lacks what it needs is not kept half made.
    if (!joint->Load(entry.GetPath(), context)) {
      delete joint;
      continue;
    }
    joints_.PushBack(joint);
    ++made;
  }
  return made;
}

void ManagedJointManager::ResetAll() {
  // Enable also clears the broken mark, so joints that broke are attached again.
  for (ManagedJoint* joint : joints_) joint->Enable();
}

void ManagedJointManager::DestroyAll() {
  for (ManagedJoint* joint : joints_) {
    // Detaching comes first, while the joint still exists to be taken off its bodies.
    joint->Disable();
    delete joint;
  }
  joints_.Clear();
}

}  // namespace KVISUAL
