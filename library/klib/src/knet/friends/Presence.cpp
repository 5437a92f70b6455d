/*
 * Holds a fixed table of presence entries and drives the platform's presence object at the end of
 * a frame while the active profile is online. The constructor fills the table before Init hands
 * its address to the platform object, so presences_ must keep its place after that. In a frame
 * without an online profile, updates_ does not advance.
 */
#include "knet/friends/Presence.h"

#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"

namespace NETWORK {

PresenceManagerGame::PresenceManagerGame(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                                         const KCORE::PropertyPath& name)
    : KENGINE::ClientComponent(owner, parentPath, name) {
  using G = Presence::Group;
  presences_.push_back(std::make_unique<Presence>(G::Initial, 0));
  for (int32_t id : {1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19})
    presences_.push_back(std::make_unique<Presence>(G::Menu, id));
  for (int32_t id : {6, 7, 8}) presences_.push_back(std::make_unique<Presence>(G::PreRaceSelection, id));
  for (int32_t id = 20; id <= 31; ++id) presences_.push_back(std::make_unique<Presence>(G::InGame, id));
}

void PresenceManagerGame::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  platform_->SetPresences(&presences_);
}

void PresenceManagerGame::EndFrame(const KENGINE::FrameRecord& frame) {
  ClientComponent::EndFrame(frame);
  KENGINE::ProfileManager* profiles = KENGINE::ProfileManager::GetInstance();
  const KENGINE::Profile* profile = profiles ? profiles->GetActiveProfile() : nullptr;
  if (!profile || !profile->IsOnline()) return;
  platform_->Update(frame);
  ++updates_;
}

// The table covers ids 0 to 31 except 18, so 18 gives null like an id out of range.
const Presence* PresenceManagerGame::FindPresence(int32_t id) const {
  for (const auto& presence : presences_)
    if (presence->GetId() == id) return presence.get();
  return nullptr;
}

}  // namespace NETWORK
