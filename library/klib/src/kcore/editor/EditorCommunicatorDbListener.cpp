/*
 * Connects one database node to the editor link. It attaches to the node when built and detaches
 * when destroyed, and turns load and unload requests into callbacks with the stored context.
 */
#include "kcore/editor/EditorCommunicatorDbListener.h"

#include "kcore/database/PropertyDatabase.h"

namespace KCORE {

EditorCommunicatorDbListener::EditorCommunicatorDbListener(INTERNAL::PropertyDatabaseInternal* node, Event load,
                                                           Event unload, void* context)
    : node_(node), load_(load), unload_(unload), context_(context) {
  if (node_) node_->AttachListener(this);
}

EditorCommunicatorDbListener::~EditorCommunicatorDbListener() { Detach(); }

void EditorCommunicatorDbListener::Detach() {
  // Clearing node_ afterwards makes a second Detach harmless.
  if (node_) node_->DetachListener(this);
  node_ = nullptr;
}

void EditorCommunicatorDbListener::RequestLoad(EditorCommunicatorDbListener* listener, bool /*now*/) {
  // While a request is outstanding or the node is loaded, further requests send nothing.
  if (!listener || listener->loaded_ || listener->requestOutstanding_) return;
  listener->requestOutstanding_ = 1;
  if (listener->load_) listener->load_(listener->context_, *listener);
}

void EditorCommunicatorDbListener::Unload(EditorCommunicatorDbListener* listener) {
  if (!listener) return;
  // The callback still sees loaded_ as it was, since the flag is cleared afterwards.
  if (listener->unload_) listener->unload_(listener->context_, *listener);
  listener->loaded_ = 0;
}

}  // namespace KCORE
