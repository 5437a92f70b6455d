#pragma once
// Turns the "@Component" entries written under an owner's base path into live
// components, one small step at a time so that the loading thread can run it
// in the slices the main thread hands over: queued load-rule sets run first,
// each entry is created by class name, the components are initialised in the
// owner's initialisation order and activated together once all are ready.
// The rules also hand it the event links of the load, connected once every
// component exists, and static-choice settings of the owner's state machine,
// applied for as long as the load lives.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/property/PropertyList.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kengine/sync/EngineLinks.h"
#include "kengine/component/GameComponent.h"

namespace KENGINE {

class GameClientServerBase;
struct FrameRecord;

namespace EVENTLINKER_INTERNAL {
class InternalEventLinkerBase;
}
using EventLinkHolder = boost::shared_ptr<EVENTLINKER_INTERNAL::InternalEventLinkerBase>;

// One choice of the owner's state machine that a load overrides: the
// `KCORE::StaticChoice` at the path takes the value (its transition name)
// while the load lives; the value it had is put back on release.
class StaticChoiceRecord {
 public:
  StaticChoiceRecord(const KCORE::PropertyPath& path, const char* value) : path_(path), value_(value ? value : "") {}

  const KCORE::PropertyPath& GetPath() const { return path_; }
  const KCORE::String& GetValue() const { return value_; }
  const KCORE::String& GetSavedValue() const { return savedValue_; }
  bool IsApplied() const { return applied_; }

 private:
  friend class ComponentLoader;
  KCORE::PropertyPath path_;
  KCORE::String value_;
  KCORE::String savedValue_;
  bool applied_ = false;
};

// A link between classes not built yet, written by name: it waits in the
// loader, listed but never connected, until the code that builds its last
// class writes it as a typed link.
struct PendingLinkRow {
  std::string sourceClass;
  std::string event;
  std::string sourcePath;
  std::string targetClass;
  std::string handler;
  std::string targetPath;

  bool operator==(const PendingLinkRow& o) const {
    return sourceClass == o.sourceClass && event == o.event && sourcePath == o.sourcePath &&
           targetClass == o.targetClass && handler == o.handler && targetPath == o.targetPath;
  }
  // "Source::Event <source path> -> Target::Handler <target path>".
  std::string Describe() const;
};

// A setting whose bound source was missing when it was written.
struct UnboundSetting {
  KCORE::PropertyPath path;
  KCORE::PropertyPath source;
};

// A running set of load rules queued in a component loader.
class ComponentLoadRuleSetBase {
 public:
  virtual ~ComponentLoadRuleSetBase() = default;
  // True while the set still has work.
  virtual bool Step() = 0;
  // A new idle set of the same kind on the same loader.
  virtual ComponentLoadRuleSetBase* Clone() const = 0;
};

class ComponentLoader : public KCORE::PropertyList, public KCORE::ResourceBase {
 public:
  static constexpr std::size_t kDefaultBucketCount = 8009;
  enum State : uint32_t { Idle = 0, Creating = 1, Initialising = 2, Releasing = 3 };

  explicit ComponentLoader(std::size_t bucketCount = kDefaultBucketCount);
  ComponentLoader(const ComponentLoader&) = delete;
  ComponentLoader& operator=(const ComponentLoader&) = delete;
  ~ComponentLoader() override;

  // Appends a link to the pending links (connected at the end of creation).
  virtual void AddLink(const EventLinkHolder& link);
  // Deletes the first pending link that equals the given one; links already
  // connected are not looked at.
  virtual void RemoveLink(const EventLinkHolder& link);
  // Takes ownership of the record and appends it to the pending choices.
  virtual void AddStaticChoice(StaticChoiceRecord* record);
  // Deletes the first pending record with the path.
  virtual void RemoveStaticChoice(const KCORE::PropertyPath& path);
  // Appends a waiting link row; removing takes out the first equal row.
  void AddLinkRow(PendingLinkRow row) { linkRows_.push_back(std::move(row)); }
  void RemoveLinkRow(const PendingLinkRow& row);
  const std::vector<PendingLinkRow>& GetLinkRows() const { return linkRows_; }
  // Records a setting left unbound; true the first time the pair is met
  // in this load (the caller reports it then).
  bool NoteUnboundSetting(const KCORE::PropertyPath& path, const KCORE::PropertyPath& source);
  const std::vector<UnboundSetting>& GetUnboundSettings() const { return unbound_; }

  // True when every entry under the base path has been turned into a
  // component and at least one created component still waits for Init.
  bool IsLoaded() const override;
  void Accept(KCORE::ResourceVisitor& visitor) override { visitor.VisitComponentLoader(*this); }

  // Begins a load into the owner: the tree under its base path is searched.
  // A source path unrelated to the base path is copied there first.
  void Start(GameClientServerBase* owner, const KCORE::PropertyPath& sourcePath);
  // One loading step; true while work remains.
  bool Step();
  bool IsBusy() const { return state_ != Idle || waiting_; }
  bool IsWaiting() const { return waiting_; }
  void EnableActivation() { activationEnabled_ = true; }
  // Activates the load once it is complete and activation is enabled.
  void ActivateAll(const FrameRecord& frame);
  // Resets every created component in initialisation order.
  void ResetAll(const FrameRecord& frame);
  // all == false: stops the components' hooks now, the following steps release
  // them; all == true: releases everything before returning.
  void Release(bool all);
  // Takes ownership of the set; sets run first queued, first run.
  void AddRuleSet(ComponentLoadRuleSetBase* set);
  const KCORE::Array<ComponentLoadRuleSetBase*>& GetRuleSets() const { return ruleSets_; }

  // The loader creating or initialising on the calling thread, or null.
  static ComponentLoader* GetCurrent();

  ComponentFactory& GetComponentFactory() { return factory_; }
  GameClientServerBase* GetOwner() const { return owner_; }
  const KCORE::PropertyPath& GetBasePath() const { return basePath_; }
  State GetState() const { return state_; }
  bool IsActivated() const { return activated_; }
  const KCORE::String& GetStatusText() const { return status_; }
  const KCORE::Array<GameComponent*>& GetCreated() const { return created_; }
  const KCORE::Array<EventLinkHolder>& GetPendingLinks() const { return pendingLinks_; }
  const KCORE::Array<EventLinkHolder>& GetConnectedLinks() const { return connectedLinks_; }
  const KCORE::Array<StaticChoiceRecord*>& GetPendingChoices() const { return pendingChoices_; }
  const KCORE::Array<StaticChoiceRecord*>& GetAppliedChoices() const { return appliedChoices_; }
  // Entries whose class name no creator knew, in the order met.
  const KCORE::Array<KCORE::PropertyPath>& GetFailedEntries() const { return failed_; }

  // The loader as the engine's loading thread sees it.
  LoaderLink* GetLink() { return &link_; }

 private:
  class Link final : public LoaderLink {
   public:
    explicit Link(ComponentLoader* loader) : loader_(loader) {}
    bool IsBusy() const override { return loader_->IsBusy(); }
    bool IsWaiting() const override { return loader_->IsWaiting(); }
    void Step() override { loader_->Step(); }
    void ActivateAll() override;

   private:
    ComponentLoader* loader_;
  };

  bool CreateNext();
  bool ParseNextRuleSet();
  bool WaitForResources();
  void FinishCreation();
  void ApplyChoice(StaticChoiceRecord& record);
  void RestoreChoice(StaticChoiceRecord& record);
  // Unlinks and drops the links; restores (last first) and deletes the records.
  static void DropLinks(KCORE::Array<EventLinkHolder>& links);
  void DropChoices(KCORE::Array<StaticChoiceRecord*>& records);
  bool InitializeNext();
  void ReleaseComponents();
  void SortByInitOrder(KCORE::Array<GameComponent*>& components);
  void YieldLoading(int line);
  void SetCurrent(bool current);
  bool FindNextEntry(KCORE::PropertyPath* entry) const;
  bool IsHandled(const KCORE::PropertyPath& entry) const;

  ComponentFactory factory_;
  KCORE::PropertyPath basePath_;
  GameClientServerBase* owner_ = nullptr;
  KCORE::PropertyPath componentKey_;
  KCORE::PropertyPath instanceKey_;
  KCORE::Array<GameComponent*> created_;
  KCORE::Array<GameComponent*> toInitialise_;
  KCORE::Array<GameComponent*> initialised_;
  KCORE::Array<EventLinkHolder> pendingLinks_;
  KCORE::Array<EventLinkHolder> connectedLinks_;
  KCORE::Array<StaticChoiceRecord*> pendingChoices_;
  KCORE::Array<StaticChoiceRecord*> appliedChoices_;
  std::vector<PendingLinkRow> linkRows_;
  std::vector<UnboundSetting> unbound_;
  State state_ = Idle;
  bool waiting_ = false;
  bool activated_ = true;
  bool activationEnabled_ = false;
  bool releaseRequested_ = false;
  KCORE::Array<ComponentLoadRuleSetBase*> ruleSets_;
  KCORE::String status_;
  // Entries already turned into a component (or failed) during this load.
  KCORE::Array<KCORE::PropertyPath> handled_;
  KCORE::Array<KCORE::PropertyPath> failed_;
  KCORE::Array<uint32_t> sortKeys_;
  KCORE::Array<uint64_t> sortValues_;
  Link link_{this};
};

}  // namespace KENGINE
