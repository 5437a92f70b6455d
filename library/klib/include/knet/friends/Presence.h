#pragma once
// Presence: the states the game can show other players (a menu, choosing a
// race, in a game) and the component that hands the frame to the platform's
// presence manager while the player is online. On the PC the platform's
// manager accepts every call and does nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "kengine/component/GameComponent.h"

namespace NETWORK {

class Presence {
 public:
  enum class Group { Initial, Menu, PreRaceSelection, InGame };
  Presence(Group group, int32_t id) : group_(group), id_(id) {}
  virtual ~Presence() = default;
  int32_t GetId() const { return id_; }
  Group GetGroup() const { return group_; }

 private:
  Group group_;
  int32_t id_;
};

// The platform's hook.
class PresenceManager {
 public:
  virtual ~PresenceManager() = default;
  virtual void SetPresences(const std::vector<std::unique_ptr<Presence>>* presences) = 0;
  virtual void Update(const KENGINE::FrameRecord& frame) = 0;
  virtual void Reset() = 0;
};

class PresenceManager_PC : public PresenceManager {
 public:
  void SetPresences(const std::vector<std::unique_ptr<Presence>>*) override {}
  void Update(const KENGINE::FrameRecord&) override {}
  void Reset() override {}
};

// "Network.PresenceManagerGame", hooked to EndFrame.
class PresenceManagerGame : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PresenceManagerGame";
  static constexpr size_t kPresenceCount = 31;

  PresenceManagerGame(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);

  void Init() override;
  // With an active profile that is online, the platform's manager gets the
  // frame; otherwise nothing.
  void EndFrame(const KENGINE::FrameRecord& frame) override;

  const std::vector<std::unique_ptr<Presence>>& GetPresences() const { return presences_; }
  // Null for an id the table lacks (there is no 18).
  const Presence* FindPresence(int32_t id) const;
  // Not owned; the PC's do-nothing manager until one is set.
  void SetPlatformManager(PresenceManager* manager) { platform_ = manager ? manager : &pc_; }
  uint32_t GetUpdateCount() const { return updates_; }

 private:
  std::vector<std::unique_ptr<Presence>> presences_;
  PresenceManager_PC pc_;
  PresenceManager* platform_ = &pc_;
  uint32_t updates_ = 0;
};

}  // namespace NETWORK
