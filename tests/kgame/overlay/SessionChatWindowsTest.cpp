// Two processes in one game session on loopback, each with its network game
// (socket, communicator, peer, session) and the overlay's chat window
// attached to the session's text chat as the lobby attaches it: the lines
// typed in one window appear in the other's with the sender's name in its
// colour and the text escaped; a line whose length byte or name was forged
// is refused and shown nowhere.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kgame/overlay/OverlayTestSupport.h"
#include "knet/NetTestSupport.h"
#include "knet/chat/TextChat.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/NetworkGame.h"
#include "knet/peer/Peer.h"
#include "knet/session/LocalAddresses.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/PacketBuffer.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using overlay_test::OverlayFixture;
namespace KIT = PLATFORM::KIT;

constexpr uint64_t kHostPlayer = 11;
constexpr uint64_t kGuestPlayer = 12;

uint16_t gPublishedPort = 0;

// The machine's record as its session tells the others: this loopback port.
NETWORK::NETID PublishedRecord() {
  NETWORK::NETID record{};
  record.id = NETWORK::MachineIdentity();
  record.addresses[0] = htonl(0x7F000001);
  record.ports[0] = htons(gPublishedPort);
  return record;
}

// One process's network game over a socket of its own: the game's buffer a
// child of the communicator's, as the application holds it, so that the
// game's end takes its buffer out under the lock.
struct ChatMachine {
  NETWORK::UdpEndpoint socket;
  NETWORK::HierarchicalPacketBuffer parent;
  NETWORK::NetworkCommunicator communicator;
  NETWORK::NetworkGame game{&communicator, nullptr, nullptr};

  bool Start() {
    if (!socket.Open(NETWORK::MakeLoopbackAddress(0))) return false;
    gPublishedPort = NETWORK::GetPort(socket.GetLocalAddress());
    NETWORK::SetLocalAddressProvider(PublishedRecord);
    if (!game.CreateBufferAndPeer(&parent)) return false;
    socket.SetPacketBuffer(&parent);
    if (!communicator.AddEndpoint(&socket)) return false;
    auto session = std::make_unique<NETWORK::GameSession>();
    session->Initialise(game.GetPeer(), nullptr);
    game.SetSession(std::move(session));
    return true;
  }
  ~ChatMachine() {
    game.TearDown();
    communicator.RemoveEndpoint(&socket);
  }
  NETWORK::GameSessionBase& Session() { return *game.GetSession(); }
  void Step() {
    game.Update(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Names this machine's player once it has one.
  bool NameLocalPlayer(const char* name) {
    NETWORK::SessionPlayerBase* player = Session().GetLocalPlayer(0);
    NETWORK::ReplicatedPlayer* data = player ? player->GetData() : nullptr;
    if (!data) return false;
    if (std::string(data->name.Get().c_str()) != name) data->name.Set(KCORE::String(name));
    return true;
  }
};

class SessionChatWindowsTest : public OverlayFixture {
 protected:
  // The overlay finds the session as the game's overlay finds the
  // matchmaking's, and the lobby attaches the chat.
  void AttachToSession(ChatMachine& machine) {
    overlay_->SetSessionFinder([&machine] { return machine.game.GetSession(); });
    overlay_->OpenChatInput();
    overlay_->AttachChat();
  }
  // Types the line into the window and sends it (action 0).
  void Type(const char* text) {
    KIT::KitValue field;
    ASSERT_TRUE(overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatWindow.chatMessage", &field));
    field.SetText(text);
    Release(0);
  }
  // The window's log lines, sorted.
  std::vector<std::string> Shown() {
    KIT::KitValue lines;
    overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatHistory", &lines);
    std::vector<std::string> shown;
    for (uint32_t i = 0; i < lines.GetArraySize(); ++i) {
      KIT::KitValue line;
      lines.GetElement(i, &line);
      shown.push_back(line.GetString());
    }
    std::sort(shown.begin(), shown.end());
    return shown;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  static std::string Line(const char* name, const std::string& text) {
    return "<font color='#" + std::string(KGAME::OverlayChatWidget::ColourOfName(name).c_str()) + "'>" + name +
           "</font> " + text;
  }
  template <class Predicate>
  bool RunUntil(ChatMachine& machine, Predicate done, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      machine.Step();
      Frames(1);
    }
    return true;
  }
};

// The guest: joins the host's session, types two lines, sends a line with
// a forged length byte and one whose name has no terminator through its
// peer, and waits for the host's answer in its own window.
TEST_F(SessionChatWindowsTest, GuestChild) {
  const char* port = std::getenv("KGAME_CHAT_HOST_PORT");
  if (!port) GTEST_SKIP() << "run by SessionChatWindowsTest.TwoProcessesChatThroughTheirSessionsChatWindows";
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  ChatMachine machine;
  ASSERT_TRUE(machine.Start());
  AttachToSession(machine);
  ASSERT_NE(overlay_->GetChatSession(), nullptr);
  NETWORK::SessionDescription d;
  d.sessionId = uint32_t(std::strtoul(std::getenv("KGAME_CHAT_SESSION"), nullptr, 10));
  d.hostRecord.identity = uint32_t(std::strtoul(std::getenv("KGAME_CHAT_HOST_IDENTITY"), nullptr, 10));
  d.hostRecord.addresses[0] = 0x7F000001;
  d.hostRecord.ports[0] = uint16_t(std::atoi(port));
  d.hostAddress.id = d.hostRecord.identity;
  d.hostAddress.addresses[0] = htonl(0x7F000001);
  d.hostAddress.ports[0] = htons(d.hostRecord.ports[0]);
  NETWORK::GameSessionBase& session = machine.Session();
  ASSERT_TRUE(session.Join(d, kGuestPlayer));
  ASSERT_TRUE(RunUntil(machine, [&] {
    return session.GetState() == NETWORK::SessionState::kInSession && session.GetPlayerCount() == 2 &&
           machine.NameLocalPlayer("Guest");
  })) << "never in the host's session";

  Type("hello from afar");
  // The frame's length is the length byte: a forged one reaches the chat as
  // a frame too short for the name it claims.
  std::array<uint8_t, 256> forged{};
  forged[0] = NETWORK::TextChat::kMessageKind;
  forged[1] = 20;
  machine.game.GetPeer()->SendToAllPeers(forged.data());
  NETWORK::TextChat::BuildMessage("forged", "Liar", forged);
  std::fill(forged.begin() + NETWORK::TextChat::kNameOffset, forged.begin() + NETWORK::TextChat::kTextOffset, 'L');
  machine.game.GetPeer()->SendToAllPeers(forged.data());
  Type("<b>second</b> line");

  NETWORK::TextChat& chat = *session.GetTextChat();
  ASSERT_TRUE(RunUntil(machine, [&] { return chat.GetCount() >= 3; })) << "no answer from the host";
  Frames(1);
  EXPECT_EQ(Shown(), Sorted({Line("Guest", "&lt;b&gt;second&lt;/b&gt; line"), Line("Guest", "hello from afar"),
                             Line("Host", "hi back")}));
  EXPECT_EQ(chat.GetRefusedCount(), 0u);
  // A moment for the acknowledgements before the session is left.
  const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < linger) machine.Step();
}

TEST_F(SessionChatWindowsTest, TwoProcessesChatThroughTheirSessionsChatWindows) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  ChatMachine machine;
  ASSERT_TRUE(machine.Start());
  NETWORK::GameSessionBase& session = machine.Session();
  session.SetHostSettings("Pit", 4, 0);
  ASSERT_TRUE(session.Create(kHostPlayer));
  ASSERT_TRUE(RunUntil(machine, [&] { return session.IsActive() && machine.NameLocalPlayer("Host"); }));
  // Without a session the lobby's chat stays detached; with one it opens.
  overlay_->AttachChat();
  EXPECT_EQ(overlay_->GetChatSession(), nullptr);
  AttachToSession(machine);
  ASSERT_EQ(overlay_->GetChatSession(), &session);
  EXPECT_TRUE(overlay_->IsChatOpen());

  const pid_t child = knet_test::SpawnTestChild(
      "SessionChatWindowsTest.GuestChild",
      {"KGAME_CHAT_HOST_PORT=" + std::to_string(NETWORK::GetPort(machine.socket.GetLocalAddress())),
       "KGAME_CHAT_HOST_IDENTITY=" + std::to_string(machine.game.GetBuffer()->GetLocalIdentity()),
       "KGAME_CHAT_SESSION=" + std::to_string(uint32_t(session.GetData()->sessionId.Get().value))});
  ASSERT_GT(child, 0);
  NETWORK::TextChat& chat = *session.GetTextChat();
  const bool heard = RunUntil(machine, [&] {
    // The host names the guest's player too, so no update of its own puts
    // the name back.
    NETWORK::SessionPlayerBase* guest = session.FindPlayerById(kGuestPlayer);
    NETWORK::ReplicatedPlayer* data = guest ? guest->GetData() : nullptr;
    if (data && data->name.Get().IsEmpty()) data->name.Set(KCORE::String("Guest"));
    return chat.GetCount() + chat.GetRefusedCount() >= 4;
  });
  if (!heard) kill(child, SIGKILL);
  ASSERT_TRUE(heard) << chat.GetCount() << " lines, " << chat.GetRefusedCount() << " refused";
  EXPECT_EQ(chat.GetCount(), 2u);
  EXPECT_EQ(chat.GetRefusedCount(), 2u) << "the forged length and the unterminated name";
  Frames(1);
  EXPECT_EQ(Shown(), Sorted({Line("Guest", "&lt;b&gt;second&lt;/b&gt; line"), Line("Guest", "hello from afar")}));
  Type("hi back");
  EXPECT_EQ(std::string(chat.GetMessage(0).name.c_str()), "Host");
  // The session carries the answer while the guest waits for it.
  int status = 0;
  const bool ended = RunUntil(machine, [&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the guest never ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the guest did not see the answer";
  // The session leaves: the chat goes with it and the window lets go.
  machine.game.TearDown();
  Frames(1);
  EXPECT_EQ(overlay_->GetChatSession(), nullptr);
  EXPECT_EQ(overlay_->GetTextChat(), nullptr);
}

}  // namespace
