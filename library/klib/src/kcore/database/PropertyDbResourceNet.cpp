/*
 * Serves a property database whose contents arrive through an editor connection: the owner's most
 * recently attached listener carries out the load, and this class only starts it and polls it.
 * Without a listener, a begun load stays unfinished.
 */
#include "kcore/database/PropertyDbResourceNet.h"

#include "kcore/editor/EditorCommunicatorDbListener.h"

namespace KCORE {

PropertyDbResourceNet::~PropertyDbResourceNet() {
  INTERNAL::PropertyDatabaseInternal* owner = GetOwner();
  EditorCommunicatorDbListener* listener = owner ? owner->GetLastListener() : nullptr;
  if (listener && listener->IsLoaded()) EditorCommunicatorDbListener::Unload(listener);
}

void PropertyDbResourceNet::Begin() {
  INTERNAL::PropertyDatabaseInternal* owner = GetOwner();
  EditorCommunicatorDbListener* listener = owner ? owner->GetLastListener() : nullptr;
  // A request already under way is not repeated, so Load can call Begin again on each step until
  // IsDone clears loading_.
  if (listener && !listener->IsLoaded() && !listener->IsRequestOutstanding()) {
    EditorCommunicatorDbListener::RequestLoad(listener, true);
  }
  loading_ = true;
}

bool PropertyDbResourceNet::IsDone() const {
  INTERNAL::PropertyDatabaseInternal* owner = GetOwner();
  EditorCommunicatorDbListener* listener = owner ? owner->GetLastListener() : nullptr;
  if (loading_ && listener) loading_ = listener->IsRequestOutstanding();
  return !loading_;
}

void PropertyDbResourceNet::Load(LoadingLockerBase*) {
  if (loading_) Begin();
}

PropertyDbResource* PropertyDbSourceFactoryNet::CreateSource(INTERNAL::PropertyDatabaseInternal& node) {
  if (hook_) hook_(context_, node);
  return new PropertyDbResourceNet();
}

}  // namespace KCORE
