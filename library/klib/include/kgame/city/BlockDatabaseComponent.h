#pragma once
// The block database as a component, so that the level finds it by path (the
// in-game rules point "Track.BlockDatabase" at "GlobalData.BlockDatabase").
// It reads the table named by its "TablePath" at Init; a table that does not
// load leaves the database empty and its reason in "LoadError".

#include "kcore/property/Property.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kgame/city/BlockDatabase.h"

namespace KGAME {

class BlockDatabaseComponent : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "BlockDatabase";
  static constexpr const char* kDefaultTablePath = "data/city/BlockDatabase.txt";

  BlockDatabaseComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  ~BlockDatabaseComponent() override;

  void Init() override;
  // Reads the table again (after an edit of the file or of "TablePath").
  bool Reload();

  const BlockDatabase& GetDatabase() const { return database_; }

 private:
  KCORE::Property<KCORE::String> tablePath_;
  KCORE::Property<KCORE::String> loadError_;
  BlockDatabase database_;
};

}  // namespace KGAME
