#pragma once
// Reading a value the server owns through the client's mirror of it: the
// server's value is copied in first (when the client has a server), then
// the mirror is read; without a server the mirror's own value stands.

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"

namespace KGAME {

template <class T>
T ReadServerValue(KENGINE::GameClient* client, const KCORE::Property<T>& mirror, const T& fallback) {
  if (!mirror.IsBound()) return fallback;
  if (client) client->PullServerProperty(mirror.GetBlock());
  return mirror.Get();
}

template <class T>
KCORE::Array<T> ReadServerArray(KENGINE::GameClient* client, const KCORE::PropertyArray<T>& mirror) {
  if (!mirror.IsBound()) return {};
  if (client) client->PullServerProperty(mirror.GetBlock());
  return mirror.Get();
}

}  // namespace KGAME

namespace KGAME {

// The same for a value found by its full client path.
template <class T>
T ReadServerValueAt(KENGINE::GameClient* client, const KCORE::PropertyPath& path, const T& fallback) {
  KCORE::Property<T> mirror;
  if (!mirror.Bind(path, fallback, KCORE::PropertyPoolCreation::Reader)) return fallback;
  return ReadServerValue(client, mirror, fallback);
}

template <class T>
KCORE::Array<T> ReadServerArrayAt(KENGINE::GameClient* client, const KCORE::PropertyPath& path) {
  KCORE::PropertyArray<T> mirror;
  if (!mirror.Bind(path, KCORE::Array<T>(), KCORE::PropertyPoolCreation::Reader)) return {};
  return ReadServerArray(client, mirror);
}

}  // namespace KGAME
