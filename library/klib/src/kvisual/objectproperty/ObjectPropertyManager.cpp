/*
 * Turns name lists such as "b.x#s.y" into property sheets, each made once and then shared through
 * a cache. Init loads five record collections, builds a default sheet from their first entries,
 * loads the surfaces and hands the surface contacts to the physics world. GetSheet starts a new
 * sheet from the default and lays the named records over it in list order. Reload repeats this
 * inside the existing sheets, so pointers to them stay valid.
 */
#include "kvisual/objectproperty/ObjectPropertyManager.h"

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/StringSplitter.h"
#include "kengine/components/Integrator.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KVISUAL {

namespace {

ObjectPropertyManager* g_manager = nullptr;

// A dotted-path setting; a string setting is taken as its text, and a
// missing one is created empty.
KCORE::PropertyPath ReadPathSetting(const KCORE::PropertyPath& path) {
  KCORE::Property<KCORE::PropertyPath> asPath;
  if (asPath.BindExisting(path)) return asPath.Get();
  KCORE::Property<KCORE::String> asText;
  if (asText.BindExisting(path)) return KCORE::PropertyPath(asText.Get());
  asPath.Bind(path, KCORE::PropertyPath());
  return asPath.IsBound() ? asPath.Get() : KCORE::PropertyPath();
}

// Copies the record of the name over a sheet's group; false when none.
template <class Collection, class Group>
bool CopyRecord(Collection& collection, const KCORE::String& name, Group& group) {
  const Group* record = collection.Find(name);
  if (record) group = *record;
  return record != nullptr;
}

}  // namespace

// Reads the settings and opens the databases only; collections and sheets wait for Init. The sheet
// creator is set here because both sheet collections need it before they can make a sheet.
ObjectPropertyManager::ObjectPropertyManager(KENGINE::GameClientServerBase* owner,
                                             const KCORE::PropertyPath& parentPath, const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  g_manager = this;
  databasePath_ = ReadPathSetting(GetFullPath() + KCORE::PropertyPath("DatabasePath"));
  surfacePath_ = MakePropertyString("SurfacePath").GetOr(KCORE::String());
  tireDynamicsPath_ = MakePropertyString("TireDynamicsPath").GetOr(KCORE::String());
  SetSheetCreator(&CreateObjectPropertySheet);

  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->GetResourceHandler() : nullptr;
  if (!handler) return;
  KCORE::Array<KCORE::PropertyDatabaseInfo> list;
  handler->ListDatabases(databasePath_, list);
  for (const KCORE::PropertyDatabaseInfo& info : list) {
    YieldLoading(__LINE__, __FILE__);
    databases_.PushBack(handler->GetDatabase(info.path));
  }
}

ObjectPropertyManager::~ObjectPropertyManager() {
  if (g_manager == this) g_manager = nullptr;
  // The default sheet is an entry of cache_, so the pointer is only dropped here, not deleted.
  defaultSheet_ = nullptr;
  surface_.Clear();
  body_.Clear();
  effect_.Clear();
  traffic_.Clear();
  gameplay_.Clear();
  cache_.Clear();
  databases_.Clear();
}

ObjectPropertyManager* ObjectPropertyManager::GetInstance() { return g_manager; }

// Gameplay records and cached sheets get the same creator, so that Overlay works between sheets of
// the same kind. Sheets made earlier are not replaced.
void ObjectPropertyManager::SetSheetCreator(SheetCreator creator) {
  gameplay_.GetPolicy().creator = creator;
  cache_.GetPolicy().creator = creator;
}

const ObjectPropertySheet* ObjectPropertyManager::FindGameplay(const KCORE::String& key) {
  ObjectPropertySheet** sheet = gameplay_.Find(key);
  // Find gives the address of the stored pointer, hence the extra step; an unknown key gives null.
  return sheet ? *sheet : nullptr;
}

// The first letter of each prefix is what ApplySheetNames switches on, so the two must be changed
// together.
void ObjectPropertyManager::LoadCollections() {
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  surface_.Load(databasePath_ + KCORE::PropertyPath("Surface"), KCORE::String("s."), locker);
  body_.Load(databasePath_ + KCORE::PropertyPath("Body"), KCORE::String("b."), locker);
  effect_.Load(databasePath_ + KCORE::PropertyPath("Effect"), KCORE::String("e."), locker);
  traffic_.Load(databasePath_ + KCORE::PropertyPath("Traffic"), KCORE::String("t."), locker);
  gameplay_.Load(databasePath_ + KCORE::PropertyPath("Gameplay"), KCORE::String("g."), locker);
}

// Entry 0 of each collection serves as the default. Four groups are copied whole, then the first
// gameplay record is laid over them, so the properties it defines win. Requires loaded
// collections.
void ObjectPropertyManager::BuildDefaultSheet() {
  if (!defaultSheet_) return;
  ObjectPropertySheet& sheet = *defaultSheet_;
  sheet.surface = surface_[0];
  sheet.body = body_[0];
  sheet.effect = effect_[0];
  sheet.traffic = traffic_[0];
  sheet.Overlay(*gameplay_[0]);
}

void ObjectPropertyManager::Init() {
  ClientComponent::Init();
  LoadCollections();
  // defaultSheet_ is still null during this call, so CreateSheet copies no base. The empty key
  // makes GetSheet with an empty list return the default sheet itself.
  defaultSheet_ = CreateSheet(KCORE::String());
  BuildDefaultSheet();
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  // The loading lock is released while the surfaces load and taken again before the world is
  // linked.
  locker.Unlock(__LINE__, __FILE__);
  LoadSurfaces();
  locker.Lock(__LINE__, __FILE__);
  LinkWorld();
}

// Must follow LoadSurfaces, whose contacts it passes on. If no integrator is found, world_ becomes
// null and Reset then does nothing.
void ObjectPropertyManager::LinkWorld() {
  if (!GetOwner()) return;
  // The setting is a component path, written as a path or as its text.
  KENGINE::Integrator* integrator = ResolveComponentProperty<KENGINE::Integrator>("Integrator");
  KCORE::Property<KCORE::PropertyPath> path;
  if (!integrator && path.BindExisting(GetFullPath() + KCORE::PropertyPath("Integrator")) && !path.Get().IsEmpty()) {
    integrator = dynamic_cast<KENGINE::Integrator*>(GetOwner()->GetComponent(path.Get()));
  }
  world_ = integrator ? integrator->GetWorld() : nullptr;
  if (world_) world_->SetSurfaces(surfaces_.GetContacts(), SurfaceTable::kCapacity);
}

void ObjectPropertyManager::Reset(const KENGINE::FrameRecord&) {
  if (world_) world_->SetSurfaces(surfaces_.GetContacts(), SurfaceTable::kCapacity);
}

ObjectPropertySheet* ObjectPropertyManager::GetSheetByIndex(uint32_t index) const {
  return index < cache_.Size() ? cache_[index] : nullptr;
}

ObjectPropertySheet* ObjectPropertyManager::CreateSheet(const KCORE::String& key) {
  ObjectPropertySheet* sheet = cache_.GetPolicy().Make();
  // Appending first gives the index; it is written to the sheet only after the base copy, because
  // CopyBaseFrom brings the default sheet's index with it.
  const uint32_t index = cache_.Append(key, sheet);
  if (defaultSheet_) sheet->CopyBaseFrom(*defaultSheet_);
  sheet->sheetIndex = index;
  return sheet;
}

// The list text itself is the key, so "b.x#s.y" and "s.y#b.x" give two separate sheets. A repeated
// list returns the same pointer.
ObjectPropertySheet* ObjectPropertyManager::GetSheet(const KCORE::String& list) {
  if (ObjectPropertySheet** cached = cache_.Find(list)) return *cached;
  ObjectPropertySheet* sheet = CreateSheet(list);
  ApplySheetNames(*sheet, list);
  return sheet;
}

// Names are applied from left to right and later ones win. A b, e, s or t record replaces its
// whole group, while a g record changes only the properties it defines: in "g.x#b.y" the body of
// b.y overwrites body values that came from g.x.
void ObjectPropertyManager::ApplySheetNames(ObjectPropertySheet& sheet, const KCORE::String& list) {
  if (list.IsEmpty()) return;
  KCORE::StringSplitter splitter(list, KCORE::String("#"));
  do {
    const KCORE::String name = splitter.Current();
    // In a do-while loop, continue goes on to the condition, so Next still runs and an empty piece
    // is merely skipped.
    if (name.IsEmpty()) continue;
    bool found = false;
    switch (name[0]) {
      case 'b': found = CopyRecord(body_, name, sheet.body); break;
      case 'e': found = CopyRecord(effect_, name, sheet.effect); break;
      case 's': found = CopyRecord(surface_, name, sheet.surface); break;
      case 't': found = CopyRecord(traffic_, name, sheet.traffic); break;
      case 'g':
        if (ObjectPropertySheet** record = gameplay_.Find(name)) sheet.Overlay(**record), found = true;
        break;
      default:
        break;
    }
    // Sheet-name lists come with the level's data: a name that reaches no
    // record is left out, and said.
    if (!found) KCORE::DebugOut("ObjectProperties: '%s' names no record; ignored\n", name.c_str());
  } while (splitter.Next());
}

void ObjectPropertyManager::Reload() {
  LoadCollections();
  BuildDefaultSheet();
  if (!defaultSheet_) return;
  // Every cached sheet, found through its list, starts again from the
  // default sheet; the objects holding it see the new values.
  for (const auto& entry : cache_.GetNames()) {
    ObjectPropertySheet* sheet = cache_[entry.value];
    // Saved because CopyBaseFrom overwrites it with the default's index, and GetSheetByIndex
    // relies on position and index agreeing. For the default sheet itself the copy and the empty
    // list both return at once.
    const uint32_t index = sheet->sheetIndex;
    sheet->CopyBaseFrom(*defaultSheet_);
    ApplySheetNames(*sheet, entry.key);
    sheet->sheetIndex = index;
  }
}

void ObjectPropertyManager::LoadSurfaces() {
  // Surfaces get their sheets through GetSheet, so they share cached sheets with objects that use
  // the same list.
  surfaces_.Load(surfacePath_.c_str(), tireDynamicsPath_.c_str(),
                 [this](const KCORE::String& list) { return GetSheet(list); });
}

}  // namespace KVISUAL
