#include "kgame/overlay/SessionTextChat.h"

namespace KGAME {

const OverlayTextChat::Entry& SessionTextChat::GetHistoryEntry(std::size_t index) const {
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
