#pragma once
// The client component that owns the property data of object kinds: five
// collections loaded from the property tree (surface, body, effect, traffic
// and gameplay records, each inheriting down its tree), the cache of sheets
// resolved from sheet-name lists ("s.asphalt#b.crate#g.boost"), whose
// positions are the sheet indices that bodies, contacts and surfaces carry,
// and the surface table. One manager exists at a time.

#include <cstdint>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kengine/component/GameComponent.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"
#include "kvisual/objectproperty/PropertyCollection.h"
#include "kvisual/surface/SurfaceTable.h"

namespace KENGINE {
class PhysicsWorld;
}

namespace KVISUAL {

class ObjectPropertyManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ObjectPropertyManager";
  using SheetCreator = SheetRecords::Creator;

  // Reads "DatabasePath", "SurfacePath" and "TireDynamicsPath" from the
  // component's table and holds the databases under DatabasePath.
  ObjectPropertyManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  ~ObjectPropertyManager() override;

  // The one manager, or null.
  static ObjectPropertyManager* GetInstance();

  // Loads the collections, makes the default sheet, loads the surface table
  // and links it to the world of the "Integrator" component.
  void Init() override;
  // Hands the surface table to the linked world again.
  void Reset(const KENGINE::FrameRecord& frame) override;

  // The cached sheet of a list, resolved on first use; never null.
  ObjectPropertySheet* GetSheet(const KCORE::String& list);
  // The cached sheet at a sheet index, or null past the cache.
  ObjectPropertySheet* GetSheetByIndex(uint32_t index) const;
  uint32_t GetSheetCount() const { return static_cast<uint32_t>(cache_.Size()); }
  ObjectPropertySheet* GetDefaultSheet() const { return defaultSheet_; }
  // Appends a sheet under the key, starting from the default sheet.
  ObjectPropertySheet* CreateSheet(const KCORE::String& key);
  // Applies the "#"-separated record names in order to the sheet.
  void ApplySheetNames(ObjectPropertySheet& sheet, const KCORE::String& list);
  // Loads every collection again and re-resolves every cached sheet in
  // place: pointers and indices stay valid. The surface table stays.
  void Reload();
  // Fills the surface table from the file at SurfacePath.
  void LoadSurfaces();

  // Installs the creator of the gameplay sheets and of the sheet cache
  // (before Init).
  void SetSheetCreator(SheetCreator creator);

  const SurfaceTable& GetSurfaceTable() const { return surfaces_; }
  KENGINE::PhysicsWorld* GetWorld() const { return world_; }
  const KCORE::PropertyPath& GetDatabasePath() const { return databasePath_; }
  const KCORE::String& GetSurfacePath() const { return surfacePath_; }
  std::size_t GetDatabaseCount() const { return databases_.Size(); }

  // Records by key ("s.asphalt"), or null; record 0 of each is its root.
  const SurfaceProperties* FindSurface(const KCORE::String& key) { return surface_.Find(key); }
  const BodyProperties* FindBody(const KCORE::String& key) { return body_.Find(key); }
  const EffectProperties* FindEffect(const KCORE::String& key) { return effect_.Find(key); }
  const TrafficProperties* FindTraffic(const KCORE::String& key) { return traffic_.Find(key); }
  const ObjectPropertySheet* FindGameplay(const KCORE::String& key);
  std::size_t GetBodyCount() const { return body_.Size(); }
  std::size_t GetGameplayCount() const { return gameplay_.Size(); }

 private:
  void LoadCollections();
  void BuildDefaultSheet();
  void LinkWorld();

  PropertyCollection<GroupRecords<SurfaceProperties>> surface_;
  PropertyCollection<GroupRecords<BodyProperties>> body_;
  PropertyCollection<GroupRecords<EffectProperties>> effect_;
  PropertyCollection<GroupRecords<TrafficProperties>> traffic_;
  PropertyCollection<SheetRecords> gameplay_;
  PropertyCollection<SheetRecords> cache_;
  ObjectPropertySheet* defaultSheet_ = nullptr;
  SurfaceTable surfaces_;
  KENGINE::PhysicsWorld* world_ = nullptr;
  KCORE::String surfacePath_;
  KCORE::String tireDynamicsPath_;
  KCORE::PropertyPath databasePath_;
  KCORE::Array<KCORE::ResourceHandle> databases_;
};

}  // namespace KVISUAL
