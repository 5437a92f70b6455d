/*
 * Feeds the overlay's text chat from a game session: history lines come from the session's chat
 * object, and the local player's name from the session's local player 0.
 */
#include "kgame/overlay/SessionTextChat.h"

#include "knet/gamesession/GameSession.h"
#include "knet/gamesession/SessionPlayer.h"

namespace KGAME {

SessionTextChat::SessionTextChat(NETWORK::GameSessionBase& session)
    : chat_(*session.GetTextChat()), session_(&session) {}

KCORE::String SessionTextChat::GetLocalPlayerName() const {
  if (!session_) return localName_;
  NETWORK::SessionPlayerBase* player = session_->GetLocalPlayer(0);
  NETWORK::ReplicatedPlayer* data = player ? player->GetData() : nullptr;
  return data ? data->name.Get() : KCORE::String();
}

const OverlayTextChat::Entry& SessionTextChat::GetHistoryEntry(std::size_t index) const {
  // Every index from kHistorySize up shares the slot kHistorySize, and a returned reference is
  // overwritten by the next call for the same slot.
  const uint32_t at = index < NETWORK::TextChat::kHistorySize ? static_cast<uint32_t>(index)
                                                              : NETWORK::TextChat::kHistorySize;
  const NETWORK::TextChat::Entry& line = chat_.GetMessage(at);
  Entry& entry = entries_[at];
  entry.name = line.name;
  entry.text = line.text;
  entry.stamp = line.serial;
  return entry;
}

}  // namespace KGAME
