#pragma once
// "GlobalData": keeps the track, localisation, launcher and AI databases
// referenced for the whole run, so that games loaded one after another do
// not load them again.

#include "kcore/resource/Resource.h"
#include "kengine/component/GameComponent.h"

class GlobalData : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "GlobalData";
  static constexpr int kDatabaseCount = 4;
  static const char* const kDatabasePaths[kDatabaseCount];

  // Takes the handles from the current property pool's database handler
  // (which loads a database on demand); a path without a database leaves
  // its handle empty.
  GlobalData(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  // Releases the handles in reverse order.
  ~GlobalData() override;

  const KCORE::ResourceHandle& GetDatabase(int index) const { return databases_[index]; }

 private:
  KCORE::ResourceHandle databases_[kDatabaseCount];
};
