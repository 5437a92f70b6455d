/*
 * Keeps the registered components and walks them through the frame hooks. Registering or dropping
 * one, or changing an order pattern, marks the lists dirty, and the next BeginFrame rebuilds a
 * sorted list per hook from components_. Render has two lists: a rebuild fills the spare one and
 * SyncFrame flips to it. Components note their own places in the lists, so they can be blanked
 * without a search. Around that sit lookups by path, the wait for a database before loading, and
 * an ordered teardown.
 */
#include "kengine/engine/GameClientServerBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/container/RadixSort.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameEngineState.h"
#include "kengine/engine/HookTiming.h"
#include "kengine/sync/Replication.h"

namespace KENGINE {

namespace {

constexpr int kMaxLevels = 10;
constexpr int kNoScore = 0x7fffffff;

std::atomic<HookTimeSink*> g_hookTimeSink{nullptr};

}  // namespace

// The release store pairs with the acquire load below, so a thread that sees the sink sees it
// fully built. A walk keeps the sink it loaded, so a replaced sink must outlive walks under way.
void SetHookTimeSink(HookTimeSink* sink) { g_hookTimeSink.store(sink, std::memory_order_release); }
HookTimeSink* GetHookTimeSink() { return g_hookTimeSink.load(std::memory_order_acquire); }

namespace {

// RunHook's walk with each call timed, taken only while a sink is set.
template <void (GameComponent::*Slot)(const FrameRecord&)>
void RunTimedHookWalk(HookTimeSink& timing, const FrameRecord& frame, const ComponentList& list, uint8_t bit) {
  KCORE::ThreadContext* context = KCORE::GetThreadContext();
  KCORE::ScopedDebugSource* const saved = context->currentDebugSource;
  // The size is read again at each step and null entries are skipped, since a hook may unregister
  // components while the walk runs.
  for (std::size_t i = 0; i < list.Size(); ++i) {
    GameComponent* component = list[i];
    if (!component || !component->WantsHook(bit)) continue;
    context->currentDebugSource = component->GetDebugSource();
    const auto start = std::chrono::steady_clock::now();
    (component->*Slot)(frame);
    // The clock stops before the sink is called, which keeps the sink's own cost out of the
    // figure.
    const auto spent = std::chrono::steady_clock::now() - start;
    timing.AddHookTime(*component, bit,
                       static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
  }
  context->currentDebugSource = saved;
}

}  // namespace

// Each pattern is walked level by level beside the path; '*' absorbs the
// characters of one level. Among the matching patterns the best is the one
// that, at the first level where they differ, absorbs fewer characters.
int MatchOrderPattern(const char* path, const OrderPatternList& patterns) {
  int best[kMaxLevels];
  for (int& b : best) b = kNoScore;
  int result = -1;
  for (std::size_t index = 0; index < patterns.Size(); ++index) {
    const char* pat = patterns[index].c_str();
    const char* p = path;
    int level = 0;
    int wildcards = 0;
    int score[kMaxLevels];
    for (int& s : score) s = kNoScore;
    // Path unit.a against u*t.*: u matches, the star absorbs n and i, and t ends it, so level 0
    // scores 2; the last star absorbs a, so level 1 scores 1.
    while (*p && *pat) {
      if (*p == '.') {
        // The level ends while a star is still open: star and dot are stepped over. If the star
        // ends the pattern, the walk stops here and a path with a further level fails.
        if (*pat == '*') {
          ++pat;
          if (*pat) ++pat;
        } else if (*pat == '.') {
          ++pat;
        } else {
          break;
        }
        ++p;
        if (level < kMaxLevels) score[level] = wildcards;
        wildcards = 0;
        ++level;
        continue;
      }
      if (*pat == '*') {
        // The star ends at the first character equal to the one after it; no later one is tried.
        if (pat[1] != '\0' && pat[1] == *p) {
          pat += 2;
        } else {
          ++wildcards;
        }
        ++p;
      } else {
        if (*pat != *p) break;
        ++pat;
        ++p;
      }
    }
    if (level < kMaxLevels) score[level] = wildcards;
    const bool matches = *p == '\0' && (*pat == '\0' || (pat[0] == '*' && pat[1] == '\0'));
    if (!matches) continue;
    bool better = false;
    for (int l = 0; l <= level && l < kMaxLevels; ++l) {
      if (score[l] < best[l]) {
        better = true;
        break;
      }
    }
    if (better) {
      result = static_cast<int>(index);
      for (int l = 0; l < kMaxLevels; ++l) best[l] = score[l];
    }
  }
  return result;
}

GameClientServerBase::GameClientServerBase(GameEngine* engine, const KCORE::PropertyPath& basePath)
    : engine_(engine), changeList_(61), basePath_(basePath), loadingLocker_(nullptr) {
  componentLoader_ = new ComponentLoader(ComponentLoader::kDefaultBucketCount);
  stateFactory_ = new StateFactoryMap();
  transitionFactory_ = new TransitionFactoryMap();
  choiceFactory_ = new ChoiceFactoryMap();
  stateMachine_ = new KCORE::StateMachine(KCORE::StateMachine::kDefaultBuckets);
  stateMachine_->SetStateFactory(stateFactory_);
  stateMachine_->SetTransitionFactory(transitionFactory_);
  stateMachine_->SetChoiceFactory(choiceFactory_);
  RegisterEngineStateCreators(*stateFactory_, *transitionFactory_);
  components_.Reserve(kMaxHookListSize);
  updateList_.Reserve(kMaxHookListSize);
  beginFrameList_.Reserve(kMaxHookListSize);
  endFrameList_.Reserve(kMaxHookListSize);
  syncFrameList_.Reserve(kMaxHookListSize);
  renderLists_[0].Reserve(kMaxHookListSize);
  renderLists_[1].Reserve(kMaxHookListSize);
  sortKeys_.Reserve(kMaxHookListSize);
  sortValues_.Reserve(kMaxHookListSize);
  if (KCORE::PropertyPool::GetCurrent()) baseTable_.Bind(basePath_);
}

// Shutdown still calls into the loader, so the loader is deleted after it.
GameClientServerBase::~GameClientServerBase() {
  Shutdown();
  if (frameJournal_) {
    frameJournal_->ClearCurrent();
    delete frameJournal_;
    frameJournal_ = nullptr;
  }
  baseTable_.Release();
  changeList_.Clear();
  delete componentLoader_;
  componentLoader_ = nullptr;
}

ComponentFactory& GameClientServerBase::GetComponentFactory() { return componentLoader_->GetComponentFactory(); }

void GameClientServerBase::RegisterLocalProperty(KCORE::PropertyBlockBase*) {}
void GameClientServerBase::PullServerProperty(KCORE::PropertyBlockBase*) {}
void GameClientServerBase::RegisterRemoteFunction(KCORE::PropertyFunctionHandle*) {}
void GameClientServerBase::RegisterRemoteReceiver(KCORE::PropertyFunctionHandle*) {}

void GameClientServerBase::SetLoadingLocker(KCORE::LoadingLockerBase* locker) { loadingLocker_ = locker; }

// Notes the game tick before the hooks and the real tick after them, so during the hooks
// lastUpdateTime_ still holds the value of the previous update.
void GameClientServerBase::Update(const FrameRecord& frame) {
  updateGameTime_ = frame.gameTicks.tickTimeMs;
  if (HookTimeSink* timing = GetHookTimeSink()) {
    RunTimedHookWalk<&GameComponent::Update>(*timing, frame, updateList_, HookBits::Update);
  } else {
    RunHook<&GameComponent::Update>(frame, updateList_, HookBits::Update);
  }
  lastUpdateTime_ = frame.realTicks.tickTimeMs;
}

void GameClientServerBase::UpdatePredict(const FrameRecord& frame) {
  if (HookTimeSink* timing = GetHookTimeSink()) {
    RunTimedHookWalk<&GameComponent::UpdatePredict>(*timing, frame, updatePredictList_, HookBits::UpdatePredict);
  } else {
    RunHook<&GameComponent::UpdatePredict>(frame, updatePredictList_, HookBits::UpdatePredict);
  }
}

// Rebuilds before the walk starts, because a rebuild clears the list a walk is indexing. A
// component registered later in the frame gets its hooks from the next rebuild on.
void GameClientServerBase::BeginFrame(const FrameRecord& frame) {
  if (listsDirty_) SortUpdates();
  if (HookTimeSink* timing = GetHookTimeSink()) {
    RunTimedHookWalk<&GameComponent::BeginFrame>(*timing, frame, beginFrameList_, HookBits::BeginFrame);
  } else {
    RunHook<&GameComponent::BeginFrame>(frame, beginFrameList_, HookBits::BeginFrame);
  }
}

void GameClientServerBase::EndFrame(const FrameRecord& frame) {
  if (HookTimeSink* timing = GetHookTimeSink()) {
    RunTimedHookWalk<&GameComponent::EndFrame>(*timing, frame, endFrameList_, HookBits::EndFrame);
  } else {
    RunHook<&GameComponent::EndFrame>(frame, endFrameList_, HookBits::EndFrame);
  }
}

// The new render list becomes current here, not when it is built. Several rebuilds before one
// SyncFrame refill the same spare list and cause a single flip.
void GameClientServerBase::SyncFrame(const FrameRecord& frame) {
  if (renderListPending_) {
    renderIndex_ ^= 1u;
    renderListPending_ = false;
  }
  if (HookTimeSink* timing = GetHookTimeSink()) {
    RunTimedHookWalk<&GameComponent::SyncFrame>(*timing, frame, syncFrameList_, HookBits::SyncFrame);
  } else {
    RunHook<&GameComponent::SyncFrame>(frame, syncFrameList_, HookBits::SyncFrame);
  }
}

void GameClientServerBase::RegisterComponent(GameComponent* component) {
  listsDirty_ = true;
  component->listSlots_[0] = static_cast<int32_t>(components_.Size());
  components_.PushBack(component);
}

// These slot numbers also index listSlots_ and are passed by SortUpdates. A new hook list needs a
// number here, a build call there and a higher kListSlotCount.
ComponentList& GameClientServerBase::ListAt(int slot) {
  switch (slot) {
    case 0: return components_;
    case 1: return updateList_;
    case 2: return updatePredictList_;
    case 3: return beginFrameList_;
    case 4: return endFrameList_;
    case 5: return syncFrameList_;
    case 6: return renderLists_[0];
    default: return renderLists_[1];
  }
}

// Waits for the render first, as it may be reading a list. Entries are set to null, not erased, so
// the places noted by other components stay right; the next SortUpdates closes the gaps.
void GameClientServerBase::UnregisterComponent(GameComponent* component) {
  WaitForRender();
  listsDirty_ = true;
  for (int slot = 0; slot < GameComponent::kListSlotCount; ++slot) {
    ComponentList& list = ListAt(slot);
    const int32_t index = component->listSlots_[slot];
    component->listSlots_[slot] = -1;
    if (index >= 0 && static_cast<std::size_t>(index) < list.Size() && list[index] == component) {
      list[index] = nullptr;
    } else if (index >= 0) {
      // A place noted before the list was cleared: look the whole list over.
      for (GameComponent*& entry : list) {
        if (entry == component) entry = nullptr;
      }
    }
  }
}

// A path already under the base comes back unchanged, so callers may pass relative or full paths.
KCORE::PropertyPath GameClientServerBase::MakeFullPath(const KCORE::PropertyPath& path) const {
  if (basePath_.IsPrefixOf(path)) return path;
  return basePath_ + path;
}

// The entry kComponentInstanceName under the path holds the component's address as a 64-bit
// number. A missing pool or entry, an array or another type gives null. No reference to the
// component is taken for the caller.
GameComponent* GameClientServerBase::GetComponent(const KCORE::PropertyPath& path) const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return nullptr;
  const KCORE::PropertyPath entry = MakeFullPath(path) + KCORE::PropertyPath(kComponentInstanceName);
  KCORE::PropertyBlockBase* block = pool->FindBlock(entry);
  if (!block || block->IsArray() || block->GetType() != KCORE::PropertyTypeOf<uint64_t>::value) return nullptr;
  block->Acquire();
  const uint64_t value = static_cast<KCORE::PropertyBlock<uint64_t>*>(block)->GetValue();
  block->Release();
  return reinterpret_cast<GameComponent*>(static_cast<uintptr_t>(value));
}

// Builds a regular expression that has to match the whole relative or full path. Unlike in
// MatchOrderPattern, a star runs across levels; # means one or more digits. So unit#.* finds
// unit12.body but not unit.body.
ComponentList GameClientServerBase::FindComponentsByPattern(const char* pattern) const {
  ComponentList found;
  if (!pattern) return found;
  std::string expression;
  for (const char* c = pattern; *c; ++c) {
    switch (*c) {
      case '*': expression += ".*"; break;
      case '#': expression += "[0-9]+"; break;
      case '.': case '\\': case '+': case '?': case '(': case ')': case '[': case ']':
      case '{': case '}': case '^': case '$': case '|':
        expression += '\\';
        expression += *c;
        break;
      default: expression += *c;
    }
  }
  const std::regex re(expression);
  for (GameComponent* component : components_) {
    if (!component) continue;
    const KCORE::PropertyPath& full = component->GetFullPath();
    const KCORE::String fullText = full.ToString();
    const KCORE::String relative = basePath_.IsPrefixOf(full) ? full.RemovePrefix(basePath_).ToString() : fullText;
    if (std::regex_match(fullText.c_str(), re) || std::regex_match(relative.c_str(), re)) found.PushBack(component);
  }
  return found;
}

// The position in the result is the number in the path: with unit0 and unit2 present, unit# gives
// three entries, the middle one null. Only the first # is a placeholder; a later one is literal
// text of the suffix.
ComponentList GameClientServerBase::FindComponentsByIndex(const char* pattern) const {
  ComponentList found;
  const char* hash = pattern ? std::strchr(pattern, '#') : nullptr;
  if (!hash) return found;
  const std::string prefix(pattern, hash);
  const std::string suffix(hash + 1);
  long highest = -1;
  for (GameComponent* component : components_) {
    if (!component) continue;
    const KCORE::PropertyPath& full = component->GetFullPath();
    const KCORE::String relative = basePath_.IsPrefixOf(full) ? full.RemovePrefix(basePath_).ToString() : full.ToString();
    for (const std::string& text : {std::string(relative.c_str()), std::string(full.ToString().c_str())}) {
      if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
      // The limit of six digits lets the number fit a long and bounds the list filled below to a
      // million entries.
      if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      highest = std::max(highest, std::stol(digits));
    }
  }
  for (long i = 0; i <= highest; ++i) {
    const std::string path = prefix + std::to_string(i) + suffix;
    found.PushBack(GetComponent(KCORE::PropertyPath(path.c_str())));
  }
  return found;
}

// Takes an array ended by a null pointer; a null array just clears the target. The base path is
// put in front without a test, so patterns have to be relative.
void GameClientServerBase::SetOrderPatterns(const char* const* patterns, OrderPatternList& target) {
  target.Clear();
  for (const char* const* p = patterns; p && *p; ++p) {
    target.PushBack((basePath_ + KCORE::PropertyPath(*p)).ToString());
  }
  listsDirty_ = true;
}

// Sorts the components that want the hook by pattern index and notes their new places. The key and
// value arrays are scratch space shared between calls. Keys 2, -1 and 0 are sorted as 0, 2 and
// 0xffffffff.
void GameClientServerBase::BuildHookList(int slot, uint8_t bit, const OrderPatternList& patterns) {
  ComponentList& list = ListAt(slot);
  list.Clear();
  sortKeys_.Clear();
  sortValues_.Clear();
  for (GameComponent* component : components_) {
    if (!component) continue;
    // Cleared before the mask test, so a component that gave up the hook keeps no stale place.
    component->listSlots_[slot] = -1;
    if (!(component->GetUpdateMask() & bit)) continue;
    // Unmatched components get -1, which sorts after every matched one.
    sortKeys_.PushBack(static_cast<uint32_t>(component->GetUpdateOrderKey(patterns, bit)));
    sortValues_.PushBack(reinterpret_cast<uintptr_t>(component));
  }
  KCORE::RadixSort(sortKeys_.Data(), sortValues_.Data(), sortKeys_.Size(), 0);
  for (uint64_t value : sortValues_) {
    auto* component = reinterpret_cast<GameComponent*>(static_cast<uintptr_t>(value));
    component->listSlots_[slot] = static_cast<int32_t>(list.Size());
    list.PushBack(component);
  }
}

void GameClientServerBase::SortUpdates() {
  // Drops the emptied slots in one pass, keeping the order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < components_.Size(); ++i) {
    if (!components_[i]) continue;
    // From A, null, C the list becomes A, C: C moves from place 2 to 1 and its noted place
    // follows.
    components_[i]->listSlots_[0] = static_cast<int32_t>(kept);
    components_[kept++] = components_[i];
  }
  components_.Resize(kept);
  BuildHookList(1, HookBits::Update, updatePatterns_);
  BuildHookList(2, HookBits::UpdatePredict, updatePatterns_);
  BuildHookList(3, HookBits::BeginFrame, beginFramePatterns_);
  BuildHookList(4, HookBits::EndFrame, endFramePatterns_);
  BuildHookList(5, HookBits::SyncFrame, syncFramePatterns_);
  // With renderIndex_ 0 this builds slot 7, with 1 slot 6, so the current list is left untouched.
  BuildHookList(6 + static_cast<int>(renderIndex_ ^ 1u), HookBits::Render, renderPatterns_);
  listsDirty_ = false;
  renderListPending_ = true;
}

void GameClientServerBase::InitPendingComponents() {
  // Init may create components: the size is read at every step.
  for (std::size_t i = 0; i < components_.Size(); ++i) {
    GameComponent* component = components_[i];
    if (component && !component->IsInitialized()) component->Init();
  }
}

void GameClientServerBase::InitStateMachine() {
  KCORE::StateMachineContext* context = CreateStateContext();
  // CreateStateContext may hand back the context already in use, which must then not be deleted.
  if (context != stateContext_) delete stateContext_;
  stateContext_ = context;
  if (stateMachine_) stateMachine_->SetContext(stateContext_);
  RegisterStates(*stateFactory_);
  RegisterTransitions(*transitionFactory_);
  RegisterChoices(*choiceFactory_);
  LoadStateMachine();
}

void GameClientServerBase::RegisterComponentClasses() {
  RegisterComponentFactories(GetComponentFactory());
  OnComponentFactoriesRegistered();
}

// Starts loading at once when there is nothing to wait for; otherwise the handle is kept and
// OnComponentDatabase goes on from there. A new call drops an earlier wait.
void GameClientServerBase::LoadComponents(const KCORE::PropertyPath& databasePath) {
  componentDatabase_.Reset();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->FindResourceHandler() : nullptr;
  KCORE::ResourceHandle database = handler ? handler->GetDatabase(databasePath) : KCORE::ResourceHandle();
  // Without a database behind the path the rules find what the tree holds now.
  if (!database || database.IsLoaded()) {
    StartComponentLoad();
    return;
  }
  componentDatabase_ = std::move(database);
  componentDatabase_.SetCallback(&GameClientServerBase::OnComponentDatabase, this);
}

void GameClientServerBase::OnComponentDatabase(void* object, void*, KCORE::ResourceBase&, uint32_t event) {
  if (event != KCORE::ResourceEvent::Loaded) return;
  auto* self = static_cast<GameClientServerBase*>(object);
  // Reset comes before the load: a LoadComponents call made during it may store a new handle,
  // which a later reset would throw away.
  self->componentDatabase_.Reset();
  self->StartComponentLoad();
}

void GameClientServerBase::StartComponentLoad() {
  CreateLoadRuleSets();
  componentLoader_->Start(this, basePath_);
}

void GameClientServerBase::ResetReplication() {
  changeList_.Clear();
  ResetStreams();
  if (frameJournal_) {
    frameJournal_->Reset();
    frameJournal_->SetCatchUpPending(true);
  }
}

// Nulls the pointers it deletes, so the destructor can run it again after an explicit call. The
// loader object stays until then.
void GameClientServerBase::Shutdown() {
  WaitForRender();
  componentDatabase_.Reset();
  delete choiceFactory_;
  choiceFactory_ = nullptr;
  delete transitionFactory_;
  transitionFactory_ = nullptr;
  delete stateFactory_;
  stateFactory_ = nullptr;
  // The loader's components go first, in its own release order; its links
  // into the machine's states are gone before the states are.
  componentLoader_->Release(true);
  componentLoader_->GetComponentFactory().Clear();
  // The machine before its context: states leaving at deletion still read it.
  delete stateMachine_;
  stateMachine_ = nullptr;
  delete stateContext_;
  stateContext_ = nullptr;
  // Releasing one component may release others: index, and re-read the size.
  for (std::size_t i = 0; i < components_.Size(); ++i) {
    GameComponent* component = components_[i];
    if (!component) continue;
    components_[i] = nullptr;
    component->owner_ = nullptr;  // it unregisters itself no more
    component->Release();
  }
  components_.Clear();
  // With their owner cut, the components did not blank their entries in these lists, which hold
  // old pointers until cleared.
  updateList_.Clear();
  updatePredictList_.Clear();
  beginFrameList_.Clear();
  endFrameList_.Clear();
  syncFrameList_.Clear();
  renderLists_[0].Clear();
  renderLists_[1].Clear();
}

}  // namespace KENGINE
