#pragma once
// A session's text chat as the overlay's chat window reads it: the history
// of the network layer's chat, each line stamped with its serial so that the
// window shows every new line once, even several within one millisecond.
// Lines go out under the name of the session's first local player, read as
// each is sent.

#include <vector>

#include "kgame/overlay/MenuOverlay2.h"
#include "knet/chat/TextChat.h"

namespace NETWORK {
class GameSessionBase;
}

namespace KGAME {

class SessionTextChat : public OverlayTextChat {
 public:
  // The chat is not owned and must outlive this view.
  SessionTextChat(NETWORK::TextChat& chat, KCORE::String localName)
      : chat_(chat), localName_(std::move(localName)) {}
  // Over the session's own chat (the session must have one and outlive the
  // view).
  explicit SessionTextChat(NETWORK::GameSessionBase& session);

  std::size_t GetHistorySize() const override { return chat_.GetCount(); }
  const Entry& GetHistoryEntry(std::size_t index) const override;
  void SendMessage(const KCORE::String& sender, const KCORE::String& text) override { chat_.Send(text, sender); }
  KCORE::String GetLocalPlayerName() const override;

 private:
  NETWORK::TextChat& chat_;
  NETWORK::GameSessionBase* session_ = nullptr;
  KCORE::String localName_;
  // Copies handed out by reference; refreshed on each read.
  mutable std::vector<Entry> entries_ = std::vector<Entry>(NETWORK::TextChat::kHistorySize + 1);
};

}  // namespace KGAME
