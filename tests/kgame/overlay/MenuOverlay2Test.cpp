// The overlay above the menus: popups queued and taken at most one every
// 100 ms, input taken first while a popup is up, the buttons' callbacks, the
// quit advertisement quitting, the texts' wording following the device used
// last, the notice's 0.3 s fades, broken popup movies, the loading picture's
// fit, the chat that has no session to attach to, and a session's text chat
// whose lines come from another process. With the shipped overlay and popup
// movies (data/menu/as3) loaded by the engine's loader.

#include "kgame/overlay/MenuOverlay2.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kcore/input/InputController.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Localization.h"
#include "kengine/components/FlashComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitAdapters.h"
#include "kengine/flash/FlashLoader.h"
#include "kgame/overlay/OverlayTestSupport.h"
#include "kgame/overlay/SessionTextChat.h"
#include "knet/NetTestSupport.h"
#include "knet/chat/TextChat.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using KGAME::MenuOverlay2;
namespace KIT = PLATFORM::KIT;
namespace fs = std::filesystem;

class OverlayTestDevice : public KCORE::InputController {
 public:
  explicit OverlayTestDevice(uint32_t type) { type_ = type; }
  bool WasActionPressed(uint32_t) const override { return false; }
  uint32_t IsActionActive(uint32_t) const override { return 0; }
  bool Init(uint32_t) override { return true; }
  void Shutdown() override {}
};

class OverlayTestChat : public KGAME::OverlayTextChat {
 public:
  std::size_t GetHistorySize() const override { return entries.size(); }
  const Entry& GetHistoryEntry(std::size_t index) const override { return entries[index]; }
  void SendMessage(const KCORE::String& sender, const KCORE::String& text) override {
    sent.push_back(std::string(sender.c_str()) + ": " + text.c_str());
  }
  KCORE::String GetLocalPlayerName() const override { return KCORE::String("me"); }
  std::vector<Entry> entries;
  std::vector<std::string> sent;
};

struct OverlayDeviceCounter {
  void OnChanged(int device) { devices.push_back(device); }
  std::vector<int> devices;
};

using MenuOverlay2Test = overlay_test::OverlayFixture;

TEST_F(MenuOverlay2Test, RequestsAreTakenOneEvery100MsAndStayQueuedUntilAccepted) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(MenuOverlay2::Get(), overlay_);
  EXPECT_EQ(client_->GetInputOverlay(), overlay_) << "\"OverrideInput\" makes it the client's first input";
  int accepted = 0;
  overlay_->ShowPopup(u"$FIRST", u"$MENU_OK", [&] { ++accepted; });
  overlay_->ShowPopup(u"$SECOND", u"$MENU_OK", [&] { ++accepted; });
  EXPECT_TRUE(overlay_->IsPopupActive());
  EXPECT_EQ(overlay_->GetQueuedCount(), 2);
  // Frames of 33 ms: the first is taken at once, the second once 100 ms
  // have passed (after the fourth frame 1 ms is left).
  const struct {
    int frame;
    std::size_t shown;
  } kSteps[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}};
  for (const auto& step : kSteps) {
    Frames(1);
    EXPECT_EQ(overlay_->GetShownPopups().size(), step.shown) << "frame " << step.frame;
  }
  EXPECT_TRUE(overlay_->GetMessages().empty()) << overlay_->GetMessages().front().c_str();
  // Both movies are there, the second on top; accept goes to it.
  ASSERT_EQ(overlay_->GetShownPopups().size(), 2u);
  EXPECT_EQ(overlay_->GetTopPopup()->texts.front(), KCORE::WString(u"$SECOND"));
  EXPECT_TRUE(overlay_->GetTopPopup()->content != nullptr);
  EXPECT_TRUE(Release(0));
  EXPECT_EQ(accepted, 1);
  ASSERT_EQ(overlay_->GetShownPopups().size(), 1u);
  EXPECT_EQ(overlay_->GetTopPopup()->texts.front(), KCORE::WString(u"$FIRST"));
  EXPECT_FALSE(overlay_->IsPopupReady()) << "clicks wait for the next placed popup";
  EXPECT_TRUE(Release(0));
  EXPECT_EQ(accepted, 2);
  EXPECT_FALSE(overlay_->IsPopupActive());
  EXPECT_FALSE(Release(0)) << "nothing up: the game gets the event";
}

TEST_F(MenuOverlay2Test, InputIsTakenFirstWhilePopupsAreQueuedOrShownOrInputIsCaptured) {
  MakeOverlay(false);
  // Nothing up: keys reach the game.
  EXPECT_FALSE(Input(KCORE::InputEvent::ControlDown, 11));
  overlay_->ShowPopup(u"$Q", u"$MENU_OK", nullptr);
  EXPECT_TRUE(Input(KCORE::InputEvent::ControlDown, 11)) << "queued, not yet shown";
  Frames(1);
  EXPECT_TRUE(Input(KCORE::InputEvent::ControlDown, 11));
  overlay_->ClosePopup();
  EXPECT_FALSE(Input(KCORE::InputEvent::ControlDown, 11));
  overlay_->BeginInputCapture();
  EXPECT_TRUE(Input(KCORE::InputEvent::ControlDown, 11));
  overlay_->EndInputCapture();
  EXPECT_FALSE(Input(KCORE::InputEvent::ControlDown, 11));
}

TEST_F(MenuOverlay2Test, ButtonsCallTheirCallbacksAndClose) {
  MakeOverlay(false);
  struct Case {
    const char* name;
    bool twoButtons;
    uint32_t action;
    const char* heard;
    bool closed;
  };
  const Case kCases[] = {
      {"one button, accept", false, 0, "accept", true},
      {"one button, back", false, 1, "", false},
      {"two buttons, accept", true, 0, "accept", true},
      {"two buttons, back", true, 1, "back", true},
      {"two buttons, a press is no answer", true, 7, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string heard;
    if (c.twoButtons) {
      overlay_->ShowPopupTwoButtons(u"$Q", u"$A", u"$B", [&] { heard = "accept"; }, [&] { heard = "back"; });
    } else {
      overlay_->ShowPopup(u"$Q", u"$A", [&] { heard = "accept"; });
    }
    Frames(4);  // past the pacing of the previous case
    ASSERT_EQ(overlay_->GetShownPopups().size(), 1u);
    EXPECT_TRUE(Release(c.action));
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(overlay_->GetShownPopups().empty(), c.closed);
    while (!overlay_->GetShownPopups().empty()) overlay_->ClosePopup();
  }
}

TEST_F(MenuOverlay2Test, TheQuitAdvertisementQuitsWhenItClosesAndStaysOnScreen) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  // The pause state's way: confirm, then the bare kind-3 request.
  bool left = false;
  overlay_->StartQuitSequence([&] { left = true; });
  EXPECT_TRUE(left);
  EXPECT_TRUE(overlay_->IsQuitRequested());
  EXPECT_FALSE(overlay_->IsQuitAsked());
  Frames(1);
  ASSERT_EQ(overlay_->GetShownPopups().size(), 1u);
  EXPECT_EQ(overlay_->GetTopPopup()->kind, MenuOverlay2::kQuitAdvert);
  EXPECT_TRUE(overlay_->IsDimmerShown());
  EXPECT_TRUE(overlay_->GetMessages().empty()) << overlay_->GetMessages().front().c_str();
  // A caller's close asks for the quit and leaves it up.
  overlay_->ClosePopup();
  EXPECT_TRUE(overlay_->IsQuitAsked());
  EXPECT_EQ(overlay_->GetShownPopups().size(), 1u);
}

// The quit advertisement alone on screen, shown.
void ShowQuitAdvertisement(MenuOverlay2* overlay) {
  MenuOverlay2::Popup request;
  request.kind = MenuOverlay2::kQuitAdvert;
  overlay->QueuePopup(request);
}

TEST_F(MenuOverlay2Test, TheQuitAdvertisementEndsByItselfAtItsLastFrame) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  ShowQuitAdvertisement(overlay_);
  Frames(30);
  ASSERT_EQ(overlay_->GetShownPopups().size(), 1u);
  EXPECT_FALSE(overlay_->IsQuitAsked()) << "it plays three seconds";
  Frames(70);
  EXPECT_TRUE(overlay_->IsQuitAsked());
  EXPECT_EQ(overlay_->GetShownPopups().size(), 1u);
}

TEST_F(MenuOverlay2Test, TheQuitAdvertisementEndsOnAccept) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  ShowQuitAdvertisement(overlay_);
  Frames(1);
  ASSERT_EQ(overlay_->GetShownPopups().size(), 1u);
  EXPECT_TRUE(Release(0));
  EXPECT_TRUE(overlay_->IsQuitAsked());
  EXPECT_EQ(overlay_->GetShownPopups().size(), 1u);
}

TEST_F(MenuOverlay2Test, TheTextsFollowTheDeviceUsedLast) {
  MakeOverlay(false);
  OverlayDeviceCounter counter;
  overlay_->InputDeviceChanged.Subscribe(KENGINE::Event::Bind(&counter, &OverlayDeviceCounter::OnChanged));
  OverlayTestDevice keyboard(KCORE::InputController::KeyboardType);
  OverlayTestDevice pad(KCORE::InputController::XInputPad);
  const auto text = [] { return KCORE::Localization::Get()->GetString("POPUP_KEY_0"); };
  EXPECT_EQ(text(), KCORE::WString(u"Enter"));
  Input(KCORE::InputEvent::ControlDown, 11, 0, &keyboard);
  EXPECT_TRUE(counter.devices.empty()) << "the keyboard was the device already";
  Input(KCORE::InputEvent::ControlDown, 11, 0, &pad);
  Input(KCORE::InputEvent::ControlUp, 11, 0, &pad);
  EXPECT_EQ(counter.devices, std::vector<int>{1});
  EXPECT_EQ(KCORE::Localization::Get()->GetVariant(), 0);
  EXPECT_EQ(text(), KCORE::WString(u"A button"));
  Input(KCORE::InputEvent::ControlDown, 11, 0, &keyboard);
  EXPECT_EQ(counter.devices, (std::vector<int>{1, 0}));
  EXPECT_EQ(KCORE::Localization::Get()->GetVariant(), 1);
  EXPECT_EQ(text(), KCORE::WString(u"Enter"));
}

TEST_F(MenuOverlay2Test, NoticesFadeInAndOutOverThreeTenthsOfASecond) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 34);  // a frame of the movie's 30 a second each
  EXPECT_EQ(Alpha("notification"), 0.0);
  overlay_->ShowNotice(u"Saving");
  Frames(4);
  EXPECT_GT(Alpha("notification"), 0.3);
  EXPECT_LT(Alpha("notification"), 0.7);
  Frames(5);
  EXPECT_NEAR(Alpha("notification"), 1.0, 1e-6);
  KIT::KitValue text;
  overlay_->GetPlatformMovie()->GetVariable("notification.notificationText.text", &text);
  EXPECT_EQ(text.GetString(), "Saving");
  // A notice of ShowNoticeText is not taken down by HideNotice; FadeOutNotice
  // takes down either kind.
  overlay_->HideNotice();
  Frames(9);
  EXPECT_NEAR(Alpha("notification"), 0.0, 1e-6);
  EXPECT_FALSE(overlay_->IsNoticeShown());
  overlay_->ShowNoticeText(u"$LIST_TRACKS");
  Frames(9);
  overlay_->HideNotice();
  Frames(9);
  EXPECT_NEAR(Alpha("notification"), 1.0, 1e-6);
  overlay_->FadeOutNotice();
  Frames(9);
  EXPECT_NEAR(Alpha("notification"), 0.0, 1e-6);
}

TEST_F(MenuOverlay2Test, AMissingOrDamagedPopupMovieIsNamedAndThePopupCloses) {
  struct Case {
    const char* name;
    const char* content;  // null: the file is missing
    const char* named;
  };
  const Case kCases[] = {
      {"missing", nullptr, "message.swf"},
      {"not a movie", "<movie width=", "message.swf"},
      {"no initPopup", "<movie width=\"1024\" height=\"720\"><rect name=\"btn0\" width=\"10\" height=\"10\"/></movie>",
       "initPopup"},
      {"initPopup fails", "<movie width=\"1024\" height=\"720\"><script src=\"bad.lua\"/></movie>", "message.swf"},
  };
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream(root_ / "data" / "menu" / "as3" / "popups" / "bad.lua")
      << "function root:initPopup(texts, labels) error('broken') end\n";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path movie = root_ / "data" / "menu" / "as3" / "popups" / "message.gfx";
    fs::remove(movie);
    if (c.content) std::ofstream(movie) << c.content;
    const std::size_t before = overlay_->GetMessages().size();
    bool heard = false;
    overlay_->ShowPopup(u"$Q", u"$MENU_OK", [&] { heard = true; });
    Frames(4);  // taken at once, and the pacing over for the next case
    ASSERT_EQ(overlay_->GetMessages().size(), before + 1);
    const std::string message = overlay_->GetMessages().back().c_str();
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_TRUE(overlay_->GetShownPopups().empty());
    EXPECT_FALSE(overlay_->IsPopupActive()) << "the game has its input back";
    EXPECT_FALSE(Release(0));
    EXPECT_FALSE(heard);
  }
  // The overlay goes on: another kind still shows.
  MenuOverlay2::Popup error;
  error.kind = MenuOverlay2::kServerError;
  overlay_->QueuePopup(error);
  Frames(1);
  EXPECT_EQ(overlay_->GetShownPopups().size(), 1u);
}

TEST_F(MenuOverlay2Test, AfterAnExclusiveRequestEveryLaterOneIsDropped) {
  MakeOverlay(false);
  overlay_->ShowPopup(u"$A", u"$MENU_OK", nullptr);
  Frames(1);
  overlay_->ShowCustomPopup(u"$X", u"$A", u"$B", nullptr, nullptr, MenuOverlay2::kMessage, true);
  overlay_->ShowPopup(u"$LATE", u"$MENU_OK", nullptr);
  EXPECT_EQ(overlay_->GetQueuedCount(), 1);
  Frames(4);
  // Taking the exclusive one closed the other.
  ASSERT_EQ(overlay_->GetShownPopups().size(), 1u);
  EXPECT_EQ(overlay_->GetTopPopup()->texts.front(), KCORE::WString(u"$X"));
  overlay_->ShowPopup(u"$LATER", u"$MENU_OK", nullptr);
  EXPECT_EQ(overlay_->GetQueuedCount(), 0);
}

// Ten requests wait at most; an eleventh would overwrite the oldest waiting
// one in the ring, so it is refused with a message and the ten keep their order.
TEST_F(MenuOverlay2Test, AnEleventhWaitingRequestIsRefusedAndTheTenKeepTheirOrder) {
  MakeOverlay(false);
  for (int i = 0; i < 11; ++i) {
    const std::u16string text = u"$" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    overlay_->ShowPopup(KCORE::WString(text.data(), text.size()), u"$MENU_OK", nullptr);
  }
  EXPECT_EQ(overlay_->GetQueuedCount(), 10);
  ASSERT_EQ(overlay_->GetMessages().size(), 1u);
  for (int i = 0; i < 10; ++i) {
    Frames(4);
    ASSERT_FALSE(overlay_->GetShownPopups().empty());
    EXPECT_EQ(overlay_->GetTopPopup()->texts.front()[1], static_cast<char16_t>(u'A' + i)) << i;
  }
  EXPECT_EQ(overlay_->GetQueuedCount(), 0);
}

TEST_F(MenuOverlay2Test, TheLoadingPictureFillsTheScreenAlongItsLongerSide) {
  const struct {
    double w, h;
    double x, y, width, height;
  } kCases[] = {
      {1920, 1080, 0, 0, 1280, 720},
      {600, 800, 370, 0, 540, 720},
      {500, 500, 280, 0, 720, 720},  // square: as a tall one
      {2000, 500, 0, 200, 1280, 320},
  };
  for (const auto& c : kCases) {
    double x = 0, y = 0, width = 0, height = 0;
    MenuOverlay2::FitImageToScreen(c.w, c.h, 1280, 720, &x, &y, &width, &height);
    EXPECT_DOUBLE_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(y, c.y) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(width, c.width) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(height, c.height) << c.w << "x" << c.h;
  }
}

TEST_F(MenuOverlay2Test, TheLoadingScreenShowsOnceAndAMissingPictureIsNamed) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  overlay_->ShowLoadingScreen(true, "/data/menu/textures/dynamic/loadingscreen_generic.jpg");
  EXPECT_TRUE(overlay_->IsLoadingScreenShown());
  KIT::KitValue visible;
  overlay_->GetPlatformMovie()->GetVariable("loading.visible", &visible);
  EXPECT_TRUE(visible.GetBool());
  ASSERT_EQ(overlay_->GetMessages().size(), 1u);
  EXPECT_NE(std::string(overlay_->GetMessages().front().c_str()).find("loadingscreen_generic.jpg"),
            std::string::npos);
  EXPECT_FALSE(overlay_->IsImageLoaded());
  // Asked again while shown: nothing at all.
  overlay_->ShowLoadingScreen(true, "/data/menu/textures/dynamic/loadingscreen_generic.jpg");
  EXPECT_EQ(overlay_->GetMessages().size(), 1u);
  overlay_->ShowLoadingScreen(false, nullptr);
  overlay_->GetPlatformMovie()->GetVariable("loading.visible", &visible);
  EXPECT_FALSE(visible.GetBool());
#ifdef KLIB_SAMPLE_RECORDS_DIR
  // The build's picture (1280 x 720) loads, covers the stage's width and
  // fades in over 0.3 s; hiding the screen lets it go.
  const fs::path picture = fs::path(KLIB_SAMPLE_RECORDS_DIR) / "data/menu/textures/dynamic/loadingscreen_generic.jpg";
  ASSERT_TRUE(fs::exists(picture));
  fs::create_directories(root_ / "data/menu/textures/dynamic");
  fs::copy_file(picture, root_ / "data/menu/textures/dynamic/loadingscreen_generic.jpg");
  overlay_->ShowLoadingScreen(true, "/data/menu/textures/dynamic/loadingscreen_generic.jpg");
  EXPECT_EQ(overlay_->GetMessages().size(), 1u) << overlay_->GetMessages().back().c_str();
  ASSERT_TRUE(overlay_->IsImageLoaded());
  EXPECT_DOUBLE_EQ(overlay_->GetImageValue("width"), 1024.0);
  EXPECT_DOUBLE_EQ(overlay_->GetImageValue("height"), 576.0);
  EXPECT_DOUBLE_EQ(overlay_->GetImageValue("y"), 72.0);
  EXPECT_DOUBLE_EQ(overlay_->GetImageValue("alpha"), 0.0);
  frame_.realTime.SetMs(KENGINE::FrameTimes::kFrameSpan, 100);
  Frames(1);
  EXPECT_NEAR(overlay_->GetImageValue("alpha"), 1.0 / 3.0, 1e-6);
  Frames(2);
  EXPECT_NEAR(overlay_->GetImageValue("alpha"), 1.0, 1e-6);
  overlay_->ShowLoadingScreen(false, nullptr);
  EXPECT_FALSE(overlay_->IsImageLoaded());
#endif
}

TEST_F(MenuOverlay2Test, WithoutASessionTheChatAttachesToNothingAndKeepsNoStaleChat) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  // 'T' opens nothing without a session.
  EXPECT_TRUE(Input(KCORE::InputEvent::ControlUp, KCORE::InputEvent::kNone, MenuOverlay2::kChatKey));
  EXPECT_FALSE(overlay_->IsChatOpen());
  OverlayTestChat chat;
  chat.entries = {{"abc", "third", 3}, {"b<i>", "second", 2}, {"c", "first", 1}};
  overlay_->AttachChat(&chat);
  EXPECT_TRUE(overlay_->IsChatOpen());
  Frames(1);
  // Newest first, names escaped and coloured by their bytes.
  KIT::KitValue lines;
  overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatHistory", &lines);
  ASSERT_EQ(lines.GetArraySize(), 3u);
  KIT::KitValue line;
  lines.GetElement(0, &line);
  EXPECT_EQ(line.GetString(), "<font color='#000178'>abc</font> third");
  lines.GetElement(1, &line);
  EXPECT_NE(line.GetString().find("b&lt;i&gt;"), std::string::npos) << line.GetString();
  Frames(1);
  overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatHistory", &lines);
  EXPECT_EQ(lines.GetArraySize(), 3u) << "shown once";
  // Attaching again with no session (the lobby entered offline) must not
  // keep the earlier session's chat: nothing is fed and 'T' opens nothing.
  overlay_->CloseChatInput();
  overlay_->AttachChat();
  EXPECT_EQ(overlay_->GetTextChat(), nullptr);
  EXPECT_FALSE(overlay_->IsChatOpen());
  ASSERT_FALSE(overlay_->GetMessages().empty());
  EXPECT_NE(std::string(overlay_->GetMessages().back().c_str()).find("chat"), std::string::npos);
  chat.entries.insert(chat.entries.begin(), {"d", "late", 4});
  Frames(1);
  overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatHistory", &lines);
  EXPECT_EQ(lines.GetArraySize(), 0u) << "history cleared, nothing fed from the old chat";
  Input(KCORE::InputEvent::ControlUp, KCORE::InputEvent::kNone, MenuOverlay2::kChatKey);
  EXPECT_FALSE(overlay_->IsChatOpen());
}

TEST_F(MenuOverlay2Test, TheChatSendsTheTypedLineAndClosesOnBack) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  OverlayTestChat chat;
  overlay_->AttachChat(&chat);
  KIT::KitValue field;
  ASSERT_TRUE(overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatWindow.chatMessage", &field));
  field.SetText("hello");
  Release(0);
  EXPECT_EQ(chat.sent, std::vector<std::string>{"me: hello"});
  Release(0);
  EXPECT_EQ(chat.sent.size(), 1u) << "an empty field sends nothing";
  Release(1);
  EXPECT_FALSE(overlay_->IsChatOpen());
  EXPECT_EQ(KGAME::OverlayChatWidget::ColourOfName(KCORE::String("abc")), KCORE::String("000178"));
}

// A player on the other side of the session: a process of its own with a
// UDP endpoint and the network layer's communicator thread.
struct ChatPeerEndpoint {
  NETWORK::UdpEndpoint endpoint;
  NETWORK::AddressedPacketBuffer buffer;
  NETWORK::NetworkCommunicator communicator;
  bool Open() {
    if (!endpoint.Open(NETWORK::MakeLoopbackAddress(0))) return false;
    endpoint.SetPacketBuffer(&buffer);
    return communicator.AddEndpoint(&endpoint);
  }
  ~ChatPeerEndpoint() { communicator.RemoveEndpoint(&endpoint); }
  void Queue(const NETWORK::NetAddress& to, const uint8_t* message, uint32_t size) {
    {
      NETWORK::ScopedPacketBufferLock lock(buffer);
      buffer.QueueMessage(to, message, size);
    }
    communicator.Wake();
  }
};

// The remote player: sends two lines with forged ones between them (a
// length byte below the fixed part, then a name without its terminator)
// and waits for the answer typed in the other process's chat window.
TEST(SessionChatProcessTest, RemotePlayerChild) {
  const char* port = std::getenv("KGAME_CHAT_PEER_PORT");
  if (!port) GTEST_SKIP() << "run by MenuOverlay2Test.TwoProcessesChatThroughTheSessionsChatWindow";
  const NETWORK::NetAddress other = NETWORK::MakeLoopbackAddress(uint16_t(std::atoi(port)));
  ChatPeerEndpoint self;
  ASSERT_TRUE(self.Open());
  NETWORK::TextChat chat([&](const uint8_t* m, uint32_t n) { self.Queue(other, m, n); });
  chat.Send("hello from afar", "Remote");
  // The frame's length is the length byte, so a forged one reaches the chat
  // as a frame too short for the name it claims.
  std::array<uint8_t, 256> forged{};
  forged[0] = NETWORK::TextChat::kMessageKind;
  forged[1] = 20;
  self.Queue(other, forged.data(), 22);
  const uint32_t size = NETWORK::TextChat::BuildMessage("forged", "Liar", forged);
  std::fill(forged.begin() + NETWORK::TextChat::kNameOffset, forged.begin() + NETWORK::TextChat::kTextOffset, 'L');
  self.Queue(other, forged.data(), size);
  chat.Send("<b>second</b> line", "Remote");
  std::vector<knet_test::ReceivedMessage> got;
  ASSERT_TRUE(knet_test::WaitUntil([&] {
    knet_test::DrainMessages(self.buffer, got);
    for (auto& message : got) chat.OnMessage(message.bytes.data(), uint32_t(message.bytes.size()));
    got.clear();
    return chat.GetCount() >= 3;
  }));
  EXPECT_EQ(std::string(chat.GetMessage(0).name.c_str()), "me");
  EXPECT_EQ(std::string(chat.GetMessage(0).text.c_str()), "hi back");
}

TEST_F(MenuOverlay2Test, TwoProcessesChatThroughTheSessionsChatWindow) {
  MakeOverlay(true);
  ASSERT_FALSE(HasFatalFailure());
  ChatPeerEndpoint self;
  ASSERT_TRUE(self.Open());
  NETWORK::NetAddress remote{};
  bool heard = false;
  NETWORK::TextChat chat([&](const uint8_t* m, uint32_t n) {
    if (heard) self.Queue(remote, m, n);
  });
  KGAME::SessionTextChat view(chat, "me");
  overlay_->AttachChat(&view);
  const pid_t child = knet_test::SpawnTestChild(
      "SessionChatProcessTest.RemotePlayerChild",
      {"KGAME_CHAT_PEER_PORT=" + std::to_string(NETWORK::GetPort(self.endpoint.GetLocalAddress()))});
  ASSERT_GT(child, 0);
  std::vector<knet_test::ReceivedMessage> got;
  const bool all = knet_test::WaitUntil([&] {
    knet_test::DrainMessages(self.buffer, got);
    for (auto& message : got) {
      remote = message.source;
      heard = true;
      chat.OnMessage(message.bytes.data(), uint32_t(message.bytes.size()));
    }
    got.clear();
    Frames(1);
    return chat.GetCount() + chat.GetRefusedCount() >= 4;
  });
  if (!all) kill(child, SIGKILL);
  ASSERT_TRUE(all) << chat.GetCount() << " lines, " << chat.GetRefusedCount() << " refused";
  EXPECT_EQ(chat.GetCount(), 2u);
  EXPECT_EQ(chat.GetRefusedCount(), 2u) << "the forged length and the unterminated name";
  Frames(1);
  // Both lines in the window, the sender's name in its colour and the
  // remote text escaped.
  KIT::KitValue lines;
  overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatHistory", &lines);
  std::vector<std::string> shown;
  for (uint32_t i = 0; i < lines.GetArraySize(); ++i) {
    KIT::KitValue line;
    lines.GetElement(i, &line);
    shown.push_back(line.GetString());
  }
  const std::string colour = KGAME::OverlayChatWidget::ColourOfName("Remote").c_str();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "<font color='#" + colour + "'>Remote</font> &lt;b&gt;second&lt;/b&gt; line",
                       "<font color='#" + colour + "'>Remote</font> hello from afar"}));
  // A line typed in the window goes to the other process.
  KIT::KitValue field;
  ASSERT_TRUE(overlay_->GetPlatformMovie()->GetVariable("ingameChat.chatWindow.chatMessage", &field));
  field.SetText("hi back");
  Release(0);
  EXPECT_EQ(std::string(chat.GetMessage(0).text.c_str()), "hi back");
  EXPECT_TRUE(knet_test::ChildSucceeded(child)) << "the remote player did not get the answer";
}

}  // namespace

