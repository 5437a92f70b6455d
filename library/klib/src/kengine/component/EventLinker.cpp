/*
 * Shared base code for event links: it numbers link types, describes an end as text, finds the
 * state or component at a path, and passes links to a ComponentLoader, which connects them once
 * creation is done.
 */
#include "kengine/component/EventLinker.h"

#include <atomic>

#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KENGINE {
namespace EVENTLINKER_INTERNAL {

namespace {
std::atomic<unsigned int> gNextTypeId{0};
}  // namespace

InternalEventLinkerBase::~InternalEventLinkerBase() = default;

// A null class or member is shown as a question mark, so a null class with member OnHit starts
// with "?::OnHit".
std::string InternalEventLinkerBase::DescribeEnd(const char* className, const char* member,
                                                 const KCORE::PropertyPath& path) {
  std::string text = className ? className : "?";
  text += "::";
  text += member ? member : "?";
  text += ' ';
  text += path.ToString().c_str();
  return text;
}

// Relaxed order is enough, as the ids need only be distinct; the first is 0.
unsigned int InternalEventLinkerBase::NextTypeId() { return gNextTypeId.fetch_add(1, std::memory_order_relaxed); }

KCORE::StateBase* InternalEventLinkerBase::FindState(GameClientServerBase* owner, const KCORE::PropertyPath& path) {
  if (!owner || path.IsEmpty() || !owner->HasStateMachine()) return nullptr;
  return owner->GetStateMachine().FindObject(path);
}

GameComponent* InternalEventLinkerBase::FindComponent(GameClientServerBase* owner, const KCORE::PropertyPath& path) {
  if (!owner || path.IsEmpty()) return nullptr;
  return owner->GetComponent(path);
}

// Without a loader the link is dropped silently and will not be connected through this route.
void QueueLink(ComponentLoader* loader, const boost::shared_ptr<InternalEventLinkerBase>& link) {
  if (loader) loader->AddLink(link);
}

void RemoveQueuedLink(ComponentLoader* loader, const boost::shared_ptr<InternalEventLinkerBase>& link) {
  if (loader) loader->RemoveLink(link);
}

}  // namespace EVENTLINKER_INTERNAL
}  // namespace KENGINE
