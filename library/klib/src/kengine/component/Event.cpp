#include "kengine/component/Event.h"

#include <algorithm>

namespace KENGINE {

void EventListenerArray::PushBack(const EventListener& listener) {
  if (end_ == capacityEnd_) {
    const std::size_t grown = Size() + Size() / 2;
    Reserve(grown < 2 ? 2 : grown);
  }
  *end_++ = listener;
}

void EventListenerArray::Reserve(std::size_t count) {
  const std::size_t size = Size();
  if (count < size) count = size;
  EventListener* storage = count ? new EventListener[count] : nullptr;
  std::copy(begin_, end_, storage);
  delete[] begin_;
  begin_ = storage;
  end_ = storage + size;
  capacityEnd_ = storage + count;
}

void EventListenerArray::Erase(EventListener* first, EventListener* last) {
  if (first >= last) return;
  EventListener* newEnd = std::copy(last, end_, first);
  end_ = newEnd;
}

void Event::Unsubscribe(const EventListener& listener) {
  for (std::size_t i = 0; i < listeners.Size(); ++i) {
    if (listeners[i] == listener) {
      if (firing_) {
        listeners[i] = EventListener();
      } else {
        listeners.EraseAt(i);
      }
      return;
    }
  }
}

void Event::FireRaw(const void* args) {
  // A handler that fires the same event again does not sweep the entries
  // the outer firing is still walking.
  const bool outer = !firing_;
  firing_ = true;
  // The count is read again at every step: listeners added while firing are
  // called in this firing, and a reallocation is harmless.
  for (std::size_t i = 0; i < listeners.Size(); ++i) {
    const EventListener entry = listeners[i];
    // A member handler needs its object: an entry without a target is kept
    // but not called.
    if (entry.IsEmpty() || !entry.target || !entry.handler) continue;
    entry.handler(entry, args);
  }
  if (!outer) return;
  for (std::size_t i = listeners.Size(); i-- > 0;) {
    if (listeners[i].IsEmpty()) listeners.EraseAt(i);
  }
  firing_ = false;
}

void RpcInvoke0(KCORE::PropertyBlockFunction& block) {
  const KCORE::PropertyFunctionValue& call = block.GetValue();
  if (call.delegate.invoke) call.delegate.invoke(call.delegate.object, call);
}

}  // namespace KENGINE
