#include "global/NetworkStandIns.h"

#include "kcore/property/Property.h"

void NetworkMatchMaking::Init() {
  KENGINE::ClientComponent::Init();
  KCORE::Property<uint32_t> timer;
  if (timer.BindExisting(GetFullPath() + KCORE::PropertyPath("Timer"))) timer_ = timer.Get();
}
