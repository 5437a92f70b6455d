#pragma once
// A listener of the editor link attached to a database node: the network
// database source asks it for the database's data, and the link tells it
// when the data has arrived.

#include <cstdint>

namespace KCORE {

namespace INTERNAL {
class PropertyDatabaseInternal;
}

class EditorCommunicatorDbListener {
 public:
  using Event = void (*)(void* context, EditorCommunicatorDbListener& listener);

  // Attaches itself to the node; the events go to the link.
  EditorCommunicatorDbListener(INTERNAL::PropertyDatabaseInternal* node, Event load, Event unload, void* context);
  ~EditorCommunicatorDbListener();
  EditorCommunicatorDbListener(const EditorCommunicatorDbListener&) = delete;
  EditorCommunicatorDbListener& operator=(const EditorCommunicatorDbListener&) = delete;

  // Does nothing when the database is loaded or a request is outstanding;
  // otherwise marks a request outstanding and fires the load event.
  static void RequestLoad(EditorCommunicatorDbListener* listener, bool now);
  // Fires the unload event and clears the loaded flag.
  static void Unload(EditorCommunicatorDbListener* listener);

  bool IsRequestOutstanding() const { return requestOutstanding_ != 0; }
  bool IsLoaded() const { return loaded_ != 0; }
  // The link: the data has arrived.
  void SetLoaded() {
    requestOutstanding_ = 0;
    loaded_ = 1;
  }
  INTERNAL::PropertyDatabaseInternal* GetNode() const { return node_; }
  // Leaves the node (before the node goes away).
  void Detach();

 private:
  INTERNAL::PropertyDatabaseInternal* node_;
  Event load_;
  Event unload_;
  void* context_;
  uint8_t requestOutstanding_ = 0;
  uint8_t loaded_ = 0;
};

}  // namespace KCORE
