#pragma once
// The signed-in profile's achievements: entries (an identifier and an
// unlocked flag each) bound to the achievement components the game places
// under "Achievements.*" of its client. Nothing in the game creates an entry
// or an achievement component yet, so a binding links nothing; the manager
// is what the profile side relies on being there.

#include <cstdint>
#include <memory>
#include <vector>

#include "kengine/component/GameComponent.h"

namespace KENGINE {

class GameClientServerBase;
class Profile;
struct AchievementEntry;

// A component that stands for one achievement: its identifier, and the
// entry bound to it (null while unbound).
class AchievementComponent : public ClientComponent {
 public:
  using ClientComponent::ClientComponent;
  virtual uint32_t GetAchievementId() const = 0;
  AchievementEntry* GetEntry() const { return entry_; }
  void SetEntry(AchievementEntry* entry) { entry_ = entry; }

 private:
  AchievementEntry* entry_ = nullptr;
};

struct AchievementEntry {
  uint32_t id = 0;
  bool unlocked = false;
  AchievementComponent* component = nullptr;
};

class AchievementManagerPC {
 public:
  static constexpr std::size_t kReservedEntries = 50;

  explicit AchievementManagerPC(GameClientServerBase* client);
  // Destroys the entries without touching the components (which may be
  // gone); Reset first while they live.
  ~AchievementManagerPC();
  AchievementManagerPC(const AchievementManagerPC&) = delete;
  AchievementManagerPC& operator=(const AchievementManagerPC&) = delete;

  // Adds an entry (none exist in the game).
  AchievementEntry& AddEntry(uint32_t id);
  const std::vector<std::unique_ptr<AchievementEntry>>& GetEntries() const { return entries_; }
  // Links each achievement component under the client's "Achievements.*"
  // with the first entry of its identifier, both ways; components without
  // an entry, and other components there, are skipped. Answers how many
  // were linked.
  std::size_t BindComponents();
  // Clears every entry's unlocked flag; answers true (success).
  bool Init();
  // Drops the entries (unlinking their components), clears the status and
  // forgets the profile.
  void Reset();
  // The profile that took the manager (Profile::SetAchievementManager).
  Profile* GetProfile() const { return profile_; }
  void SetProfile(Profile* profile) { profile_ = profile; }

 private:
  GameClientServerBase* client_;
  Profile* profile_ = nullptr;
  std::vector<std::unique_ptr<AchievementEntry>> entries_;
};

}  // namespace KENGINE
