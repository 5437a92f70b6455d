/*
 * Builds, starts and tears down one tree of components described by entries in the property pool.
 * Start fixes the base path, then repeated calls of Step do the work: Creating turns entries into
 * components while rule sets may write further entries, FinishCreation links events and applies
 * static choices, and Initialising runs Init on one component per step. After that the state is
 * Idle and ActivateAll can switch the components on. created_ carries the loader's own reference
 * to a component, while toInitialise_ and initialised_ merely borrow the same pointers. Releasing
 * undoes links and choices before it lets go of the components.
 */
#include "kengine/component/ComponentLoader.h"

#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/container/RadixSort.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/statemachine/StateMachine.h"
#include "kcore/thread/ThreadContext.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/EventLinker.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KENGINE {

namespace {
const char* const kLoaderSource = "library/klib/src/kengine/ComponentLoader";

// Depth first, in the order of the tables' children: the first table holding
// an entry not yet handled; handled entries still have their children searched.
template <class Pred>
KCORE::PropertyBlockTable* SearchTables(const KCORE::PropertyBlockTable* table, uint32_t componentId,
                                        uint32_t instanceId, Pred accept) {
  for (KCORE::PropertyBlockTable* child : table->GetTables()) {
    if (!child) continue;
    // A table is an entry when it has the component key but no instance key. GameComponent's
    // constructor creates the instance key, so a path that already has a component is passed over.
    // The table the search starts from is not tested itself.
    if (child->FindChild(componentId) && !child->FindChild(instanceId) && accept(child)) return child;
    if (KCORE::PropertyBlockTable* found = SearchTables(child, componentId, instanceId, accept)) return found;
  }
  return nullptr;
}
}  // namespace

ComponentLoader::ComponentLoader(std::size_t bucketCount)
    : KCORE::PropertyList(bucketCount),
      KCORE::ResourceBase("ComponentLoader"),
      componentKey_(kComponentEntryName), instanceKey_(kComponentInstanceName) {}

ComponentLoader::~ComponentLoader() {
  // owner_ must still be alive here: the release yields through its locker and looks up static
  // choices in its state machine.
  Release(true);
  for (ComponentLoadRuleSetBase* set : ruleSets_) delete set;
  ruleSets_.Clear();
  if (GetCurrent() == this) SetCurrent(false);
}

ComponentLoader* ComponentLoader::GetCurrent() {
  return static_cast<ComponentLoader*>(KCORE::GetThreadContext()->currentComponentLoader);
}

// The pointer lives in the thread context, so threads do not share a current loader. Passing false
// clears it whichever loader was set, which is why the destructor compares first.
void ComponentLoader::SetCurrent(bool current) {
  KCORE::GetThreadContext()->currentComponentLoader = current ? this : nullptr;
}

void ComponentLoader::YieldLoading(int line) {
  if (owner_ && owner_->GetLoadingLocker()) owner_->GetLoadingLocker()->Yield(line, kLoaderSource);
}

void ComponentLoader::AddLink(const EventLinkHolder& link) {
  if (link) pendingLinks_.PushBack(link);
}

// Takes out the first pending link that Equals the given one, even if it sits in a different
// holder. Links already connected are not touched.
void ComponentLoader::RemoveLink(const EventLinkHolder& link) {
  if (!link) return;
  for (std::size_t i = 0; i < pendingLinks_.Size(); ++i) {
    if (pendingLinks_[i] && pendingLinks_[i]->Equals(link)) {
      pendingLinks_.EraseAt(i);
      return;
    }
  }
}

// The loader owns the record from here on and deletes it in RemoveStaticChoice or DropChoices, so
// callers must not delete it themselves.
void ComponentLoader::AddStaticChoice(StaticChoiceRecord* record) {
  if (record) pendingChoices_.PushBack(record);
}

void ComponentLoader::RemoveStaticChoice(const KCORE::PropertyPath& path) {
  for (std::size_t i = 0; i < pendingChoices_.Size(); ++i) {
    if (pendingChoices_[i]->GetPath() == path) {
      delete pendingChoices_[i];
      pendingChoices_.EraseAt(i);
      return;
    }
  }
}

std::string PendingLinkRow::Describe() const {
  return sourceClass + "::" + event + " " + sourcePath + " -> " + targetClass + "::" + handler + " " + targetPath;
}

void ComponentLoader::RemoveLinkRow(const PendingLinkRow& row) {
  for (auto it = linkRows_.begin(); it != linkRows_.end(); ++it) {
    if (*it == row) {
      linkRows_.erase(it);
      return;
    }
  }
}

// Returns true the first time a pair of path and source is seen and false for repeats, until
// ReleaseComponents empties the list.
bool ComponentLoader::NoteUnboundSetting(const KCORE::PropertyPath& path, const KCORE::PropertyPath& source) {
  for (const UnboundSetting& known : unbound_) {
    if (known.path == path && known.source == source) return false;
  }
  unbound_.push_back(UnboundSetting{path, source});
  return true;
}

bool ComponentLoader::IsLoaded() const {
  KCORE::PropertyPath entry;
  return !FindNextEntry(&entry) && !toInitialise_.IsEmpty();
}

// Takes ownership: a set is deleted once its Step returns false, or by the destructor if the load
// never got that far.
void ComponentLoader::AddRuleSet(ComponentLoadRuleSetBase* set) {
  if (set) ruleSets_.PushBack(set);
}

void ComponentLoader::Start(GameClientServerBase* owner, const KCORE::PropertyPath& sourcePath) {
  owner_ = owner;
  basePath_ = owner ? owner->GetBasePath() : KCORE::PropertyPath();
  factory_.owner = owner;
  // The source tree is copied below the base path only when the two are unrelated. If one contains
  // the other, or they are equal, the entries are used where they are.
  if (!sourcePath.IsEmpty() && !sourcePath.IsPrefixOf(basePath_) && !basePath_.IsPrefixOf(sourcePath)) {
    CopySubtree(sourcePath, basePath_, kCreateMissing);
  }
  handled_.Clear();
  failed_.Clear();
  state_ = Creating;
  activated_ = false;
}

// Does one unit of work and returns true while more is to be done. False means the loader has come
// to rest in Idle: finished, released, or stopped by a fatal disk error.
bool ComponentLoader::Step() {
  if (state_ == Idle && !releaseRequested_) return false;
  waiting_ = false;
  status_.Clear();
  // A requested full release overrides whatever phase the load was in.
  if (releaseRequested_) state_ = Releasing;
  switch (state_) {
    case Creating:
      if (CreateNext()) return true;
      if (ParseNextRuleSet()) return true;
      if (CreateNext()) return true;  // a finished rule set may have written entries
      if (!ruleSets_.IsEmpty()) return true;  // the next set is taken up by the next step
      if (WaitForResources()) return true;
      if (KCORE::HasFatalDiskErrorOccurred()) {
        state_ = Idle;
        return false;
      }
      FinishCreation();
      return true;
    case Initialising:
      if (KCORE::HasFatalDiskErrorOccurred()) {
        state_ = Idle;
        return false;
      }
      if (InitializeNext()) return true;
      if (WaitForResources()) return true;
      // Reached only when no component waits for Init and the resource handlers are idle;
      // ActivateAll relies on this state.
      state_ = Idle;  // complete; activation follows
      return false;
    case Releasing:
      ReleaseComponents();
      state_ = Idle;
      return false;
    case Idle:
      break;
  }
  return false;
}

bool ComponentLoader::IsHandled(const KCORE::PropertyPath& entry) const {
  for (const KCORE::PropertyPath& path : handled_) {
    if (path == entry) return true;
  }
  return false;
}

// Searches from the base path anew on every call, so entries written by a rule set since the last
// call are found too. Without a pool, a base path or a table there, it reports that nothing is
// left.
bool ComponentLoader::FindNextEntry(KCORE::PropertyPath* entry) const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool || basePath_.IsEmpty()) return false;
  const KCORE::PropertyBlockTable* root = pool->FindTable(basePath_);
  if (!root) return false;
  const uint32_t componentId = componentKey_.GetPartId(0);
  const uint32_t instanceId = instanceKey_.GetPartId(0);
  KCORE::PropertyBlockTable* found = SearchTables(root, componentId, instanceId, [this](KCORE::PropertyBlockTable* t) {
    return !IsHandled(t->GetPath());
  });
  if (!found) return false;
  *entry = found->GetPath();
  return true;
}

bool ComponentLoader::CreateNext() {
  KCORE::PropertyPath componentPath;
  if (!FindNextEntry(&componentPath)) return false;
  // Marked before anything can fail, so a placeholder or an unknown class is not picked again and
  // the search moves on.
  handled_.PushBack(componentPath);
  // The loader stays current on this thread over the following steps, until FinishCreation clears
  // it.
  SetCurrent(true);
  factory_.owner = owner_;

  KCORE::PropertyPath entryPath = componentPath;
  entryPath.AppendPath(componentKey_);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // An entry a rule took out again stays behind as a placeholder: no component.
  if (KCORE::PropertyBlockBase* entry = pool->FindBlock(entryPath); entry && entry->IsPlaceholder()) return true;
  const KCORE::String className = pool->GetString(entryPath, KCORE::String());
  // The factory gets paths relative to the base. With a base of one part and an entry of three,
  // the relative path has two: the first is the parent, the second the name.
  const KCORE::PropertyPath relative = componentPath.RemovePrefix(basePath_);
  status_ = KCORE::String("Creating component: ") + entryPath.ToString();
  YieldLoading(__LINE__);

  GameComponent* component = nullptr;
  if (!className.IsEmpty()) {
    component = factory_.Create(owner_, relative.GetParent(), relative.GetLast(), className.c_str());
  }
  if (!component) {
    // The entry stays in the tree; it is never tried again in this load.
    failed_.PushBack(componentPath);
    KCORE::DebugOut("ComponentLoader: unknown component class \"%s\" at %s\n", className.c_str(),
                    componentPath.ToString().c_str());
    return true;
  }
  // Both enable masks stay zero through creation and Init; ActivateAll sets them to HookBits::All.
  component->SetEnableMaskA(0);
  component->SetEnableMaskB(0);
  created_.PushBack(component);
  toInitialise_.PushBack(component);
  return true;
}

// False means either that there was no set or that the front one has just finished and been
// deleted. Step tells the two apart by checking ruleSets_ afterwards.
bool ComponentLoader::ParseNextRuleSet() {
  if (ruleSets_.IsEmpty()) return false;
  status_ = "Parsing rules";
  if (ruleSets_[0]->Step()) return true;
  delete ruleSets_[0];
  ruleSets_.EraseAt(0);
  return false;
}

// Leaves waiting_ set only while the resource handlers are busy, which also holds back
// ActivateAll.
bool ComponentLoader::WaitForResources() {
  waiting_ = true;
  KCORE::ResourceManager* manager = KCORE::ResourceManager::Get();
  if (manager && !manager->AreHandlersIdle()) return true;
  waiting_ = false;
  return false;
}

// Sorts through two parallel arrays, keys and pointers stored as integers, then writes the
// pointers back in key order. Null slots get key -1 as well.
void ComponentLoader::SortByInitOrder(KCORE::Array<GameComponent*>& components) {
  if (!owner_ || components.Size() < 2) return;
  sortKeys_.Clear();
  sortValues_.Clear();
  for (GameComponent* component : components) {
    const int key = component ? component->GetUpdateOrderKey(owner_->GetInitOrderPatterns(), HookBits::InitOrder) : -1;
    // As an unsigned value -1 becomes 0xFFFFFFFF, the largest key, so keys 2, -1, 0 come out as 0,
    // 2, -1.
    sortKeys_.PushBack(static_cast<uint32_t>(key));  // unmatched (-1) sorts last
    sortValues_.PushBack(reinterpret_cast<uintptr_t>(component));
  }
  KCORE::RadixSort(sortKeys_.Data(), sortValues_.Data(), sortKeys_.Size(), 0);
  for (std::size_t i = 0; i < components.Size(); ++i) {
    components[i] = reinterpret_cast<GameComponent*>(static_cast<uintptr_t>(sortValues_[i]));
  }
}

void ComponentLoader::FinishCreation() {
  // Set before the first yield below, so whoever runs meanwhile already sees creation as over.
  state_ = Initialising;
  SetCurrent(false);
  // Each link leaves the pending list before it is linked: the yield hands
  // the main thread control, and a release there must not see it twice.
  while (!pendingLinks_.IsEmpty()) {
    EventLinkHolder link = pendingLinks_[0];
    pendingLinks_.EraseAt(0);
    YieldLoading(__LINE__);
    // Linking waits until all entries have been handled, so that both ends of a link can exist
    // whatever order they were created in.
    link->Link(owner_);
    connectedLinks_.PushBack(link);
  }
  while (!pendingChoices_.IsEmpty()) {
    StaticChoiceRecord* record = pendingChoices_[0];
    pendingChoices_.EraseAt(0);
    ApplyChoice(*record);
    appliedChoices_.PushBack(record);
  }
  // The sort touches only this load's components: the main thread may run
  // meanwhile.
  KCORE::LoadingLockerBase* locker = owner_ ? owner_->GetLoadingLocker() : nullptr;
  if (locker) locker->Unlock(__LINE__, kLoaderSource);
  SortByInitOrder(toInitialise_);
  if (locker) locker->Lock(__LINE__, kLoaderSource);
}

namespace {
// Gives null when there is no state machine, the path is empty, or what is found there is not a
// StaticChoice.
KCORE::StaticChoice* FindStaticChoice(GameClientServerBase* owner, const KCORE::PropertyPath& path) {
  if (!owner || !owner->HasStateMachine() || path.IsEmpty()) return nullptr;
  return dynamic_cast<KCORE::StaticChoice*>(owner->GetStateMachine().FindChoiceByPath(path));
}
}  // namespace

void ComponentLoader::ApplyChoice(StaticChoiceRecord& record) {
  KCORE::StaticChoice* choice = FindStaticChoice(owner_, record.path_);
  if (!choice) {
    // Stays unapplied: releasing it later changes nothing.
    KCORE::DebugOut("ComponentLoader: no static choice at %s\n", record.path_.ToString().c_str());
    return;
  }
  // The old name must be read before it is overwritten, since RestoreChoice puts it back.
  record.savedValue_ = choice->GetTransitionName();
  choice->SetTransitionName(record.value_.c_str());
  record.applied_ = true;
}

void ComponentLoader::RestoreChoice(StaticChoiceRecord& record) {
  if (!record.applied_) return;
  record.applied_ = false;
  // Looked up again: the machine may have dropped the choice meanwhile.
  if (KCORE::StaticChoice* choice = FindStaticChoice(owner_, record.path_)) {
    choice->SetTransitionName(record.savedValue_.c_str());
  }
}

void ComponentLoader::DropLinks(KCORE::Array<EventLinkHolder>& links) {
  // Unlinked explicitly: a copy of the holder kept elsewhere must not keep
  // a listener alive on a component about to go.
  for (EventLinkHolder& link : links) {
    if (link) link->Unlink();
  }
  links.Clear();
}

void ComponentLoader::DropChoices(KCORE::Array<StaticChoiceRecord*>& records) {
  // Last applied first, so that two records on one choice leave its
  // original value behind.
  for (std::size_t i = records.Size(); i-- > 0;) {
    // If the original is A, record 1 saves A and sets B, and record 2 saves B and sets C. Undoing
    // 2 and then 1 gives B, then A; the other way round would end at B.
    RestoreChoice(*records[i]);
    delete records[i];
  }
  records.Clear();
}

// Handles the front of toInitialise_, which FinishCreation has sorted. The loader is current only
// for the duration of this call, so code run by Init can reach it through GetCurrent.
bool ComponentLoader::InitializeNext() {
  SetCurrent(true);
  if (toInitialise_.IsEmpty()) {
    SetCurrent(false);
    return false;
  }
  GameComponent* component = toInitialise_[0];
  KCORE::PropertyPath full = component->GetParentPath();
  full.AppendPath(component->GetName());
  status_ = KCORE::String("Initializing component: ") + full.ToString();
  YieldLoading(__LINE__);
  component->Init();
  initialised_.PushBack(component);
  toInitialise_.EraseAt(0);
  SetCurrent(false);
  return true;
}

// Does nothing until loading has come to rest in Idle with no resources pending. It also clears
// activationEnabled_, so a later load needs that flag set again.
void ComponentLoader::ActivateAll(const FrameRecord& frame) {
  if (activated_ || !activationEnabled_ || state_ != Idle || waiting_) return;
  while (!initialised_.IsEmpty()) {
    // Taken from the back, so components are activated in the reverse of the order in which they
    // were initialised.
    GameComponent* component = initialised_.Back();
    component->SetEnableMaskA(HookBits::All);
    component->SetEnableMaskB(HookBits::All);
    component->Activate(frame);
    initialised_.PopBack();
  }
  Clear();
  activated_ = true;
  activationEnabled_ = false;
}

void ComponentLoader::ResetAll(const FrameRecord& frame) {
  // Released slots may be null; they sort to the end and are skipped below. The new order of
  // created_ stays.
  SortByInitOrder(created_);
  for (std::size_t i = 0; i < created_.Size(); ++i) {
    if (created_[i]) created_[i]->Reset(frame);
  }
}

// With all false, links and choices are undone and update masks zeroed, but the components stay
// alive until a later Step reaches ReleaseComponents. With all true, everything goes before the
// call returns.
void ComponentLoader::Release(bool all) {
  if (!all) {
    state_ = Releasing;
    DropLinks(connectedLinks_);
    DropChoices(appliedChoices_);
    // A load abandoned before its link step leaves nothing for the next one.
    DropLinks(pendingLinks_);
    DropChoices(pendingChoices_);
    for (GameComponent* component : created_) {
      if (component) component->SetUpdateMask(0);
    }
    return;
  }
  state_ = Releasing;
  releaseRequested_ = true;
  // The Releasing branch finishes the whole job and returns false, so a single call is enough.
  while (Step()) {
  }
}

void ComponentLoader::ReleaseComponents() {
  // Links go before the components they reach; after a partial release
  // these lists are empty already, unless a link step ran meanwhile.
  DropLinks(pendingLinks_);
  DropChoices(pendingChoices_);
  DropLinks(connectedLinks_);
  DropChoices(appliedChoices_);
  // A partial release has already zeroed the masks, so this is needed only for a full one.
  if (releaseRequested_) {
    for (GameComponent* component : created_) {
      if (component) component->SetUpdateMask(0);
    }
  }
  // Components others still hold go in a later pass, once only the loader
  // holds them; a pass that frees nothing ends the release.
  bool releasedAny = true;
  bool remaining = true;
  // Say created_ is B, A and A holds B. Pass one skips B at count 2 and frees A; if that drops A's
  // hold, pass two finds B at count 1 and frees it. Two components holding each other stop the
  // loop, because a pass frees nothing.
  while (releasedAny && remaining) {
    releasedAny = false;
    remaining = false;
    for (GameComponent*& component : created_) {
      if (!component) continue;
      if (component->GetRefCount() != 1) {
        remaining = true;
        continue;
      }
      status_ = KCORE::String("Releasing component: ") + component->GetName().ToString();
      component->Release();
      // Cleared before the yield, so that code walking created_ in the meantime skips the freed
      // component.
      component = nullptr;
      releasedAny = true;
      YieldLoading(__LINE__);
    }
  }
  // Still held elsewhere: the loader's own reference goes, the last holder
  // frees the component.
  for (GameComponent* component : created_) {
    if (component) component->Release();
  }
  created_.Clear();
  // These two hold borrowed pointers that may be dangling by now, so they must be emptied along
  // with created_.
  toInitialise_.Clear();
  initialised_.Clear();
  handled_.Clear();
  linkRows_.clear();
  unbound_.clear();
  Clear();
  releaseRequested_ = false;
  state_ = Idle;
}

void ComponentLoader::Link::ActivateAll() {
  FrameRecord frame{};
  loader_->ActivateAll(frame);
}

}  // namespace KENGINE
