#pragma once
// The overlay above every menu and the race's HUD: modal popups (messages
// with one or two buttons, a server error, the logos, the advertisement
// shown while the game quits), the dimmer behind some of them, input taken
// first while a popup is queued or up, the switch of the texts between the
// keyboard's and the pad's wording, progress notices, the loading screen's
// picture and the chat window.
//
// Requests are queued (10 slots) and taken one at a time, at most one every
// 100 ms, from EndFrame. Each popup is a movie of its own (under
// "/data/menu/as3/popups/", by kind) loaded when it is taken and drawn above
// the overlay's movie; a popup movie that is missing or damaged is reported
// by name and the popup closes. Closing the quit advertisement (kind 3), by
// any means, asks the application to quit and leaves it on screen.
//
// Without a Flash loader (the headless run, flow tests) the queue, the
// popups' buttons and callbacks work the same; only nothing is drawn.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kengine/flash/MenuFlashComponent.h"
#include "platform/flash/KitValue.h"

namespace KENGINE {
class AudioSource;
}
namespace NETWORK {
class GameSessionBase;
}

namespace KGAME {

// A session's text chat as the overlay's chat window sees it
// (SessionTextChat over a game session's chat).
class OverlayTextChat {
 public:
  static constexpr std::size_t kHistorySize = 64;
  struct Entry {
    KCORE::String name;
    KCORE::String text;
    uint32_t stamp = 0;
  };
  virtual ~OverlayTextChat() = default;
  // Entry 0 is the newest; at most kHistorySize entries.
  virtual std::size_t GetHistorySize() const = 0;
  virtual const Entry& GetHistoryEntry(std::size_t index) const = 0;
  // Sends a line; it reaches the history (and so the window) later.
  virtual void SendMessage(const KCORE::String& sender, const KCORE::String& text) = 0;
  // The name the local player sends under.
  virtual KCORE::String GetLocalPlayerName() const = 0;
};

// The chat window's widget over the overlay movie's "ingameChat" clip.
class OverlayChatWidget : public KFLASH::MenuIngameChat {
 public:
  // The clip's members; hides the window and the log area.
  void Bind(PLATFORM::KIT::KitValue clip);
  void SetInputActive(bool on);
  void SetLogVisible(bool visible);
  bool IsLogVisible() const { return logVisible_; }
  void FocusMessage();
  KCORE::String GetMessageText() const;
  void ClearMessage();
  void ClearHistory();
  // Hands the movie "<font color='#rrggbb'>name</font> text", the colour
  // made from the name; the name and the text are escaped (they come from
  // other players).
  void AddLogLine(const KCORE::String& name, const KCORE::String& text);
  // "rrggbb" from the name's bytes (h = h * 31 + c over signed chars).
  static KCORE::String ColourOfName(const KCORE::String& name);
  bool SetFocusTarget(const PLATFORM::KIT::KitValue& target) override;

 private:
  PLATFORM::KIT::KitValue window_;
  PLATFORM::KIT::KitValue logArea_;
  PLATFORM::KIT::KitValue message_;
  bool logVisible_ = false;
};

class MenuOverlay2 : public KENGINE::FlashViewComponent {
 public:
  static constexpr const char* kClassName = "MenuOverlay2";
  static constexpr int32_t kQueueSlots = 10;
  static constexpr int32_t kPacingMs = 100;
  static constexpr float kNoticeFadeSeconds = 0.3f;
  static constexpr float kImageFadeSeconds = 0.3f;
  // The 'T' key opens the chat.
  static constexpr uint32_t kChatKey = 84;

  enum Kind : int32_t { kMessage = 0, kServerError = 1, kLogos = 2, kQuitAdvert = 3, kKindCount = 4 };
  // The popup movie of each kind.
  static const char* const kPopupMovies[kKindCount];

  using Callback = std::function<void()>;
  using InputHandler = std::function<void(const KENGINE::FrameRecord&, const KCORE::InputEvent&)>;
  // The stand-in era's popup answer: (input kind, button) on a release.
  using PopupCallback = std::function<void(int kind, int button)>;

  // A loaded popup movie (shared by the copies of a record).
  struct PopupContent;

  // One request, and later one shown popup.
  struct Popup {
    int32_t kind = kMessage;
    std::vector<KCORE::WString> texts;
    std::vector<KCORE::WString> labels;
    // Gets every input event while the popup is on top; the owner tells
    // handlers apart (records compare by it).
    InputHandler inputHandler;
    const void* inputHandlerOwner = nullptr;
    bool exclusive = false;
    Callback acceptCallback;  // the first button
    Callback backCallback;    // the second button
    std::shared_ptr<PopupContent> content;
    // Kind, exclusive flag, handler owner, texts and labels; not the
    // callbacks or the movie.
    bool operator==(const Popup& other) const;
  };

  MenuOverlay2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
               const KCORE::PropertyPath& name);
  ~MenuOverlay2() override;

  // The one overlay of the run (null before it is made and after it goes).
  static MenuOverlay2* Get();

  void Init() override;
  void Activate(const KENGINE::FrameRecord& frame) override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  void Render(const KENGINE::FrameRecord& frame) override;
  // Input first: popups and input capture take every event; otherwise the
  // chat decides. Also follows the device used last.
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // ---- Popups
  void ShowPopup(const KCORE::WString& text, const KCORE::WString& label, Callback accept);
  void ShowPopupTwoButtons(const KCORE::WString& text, const KCORE::WString& label0, const KCORE::WString& label1,
                           Callback accept, Callback back);
  void ShowCustomPopup(const KCORE::WString& text, const KCORE::WString& label0, const KCORE::WString& label1,
                       InputHandler handler, const void* handlerOwner, int32_t kind, bool exclusive);
  // The common step; dropped once an exclusive request has been queued.
  void QueuePopup(const Popup& request);
  // Closes the top popup (a quit advertisement asks for the quit instead).
  void ClosePopup();
  void BeginInputCapture() { inputCaptured_ = true; }
  void EndInputCapture() { inputCaptured_ = false; }
  bool IsInputCaptured() const { return inputCaptured_; }

  // The operations the game states call by their earlier names.
  // A two-button question whose answer comes as (3, button) on the release
  // of action 0 or 1 (a custom kind-0 popup with that handler).
  void ShowPopup(const char* text, const char* first, const char* second, PopupCallback callback);
  // Queues the quit advertisement (a bare kind-3 request), then calls
  // `finished` so the caller can leave; the game quits when the
  // advertisement closes.
  void StartQuitSequence(const std::function<void()>& finished = nullptr);
  // Closes the shown popups and drops the queued requests, except the quit
  // advertisement, and detaches the chat.
  void ResetOverlay();
  void SetChatPosition(bool inRace) { SetRaceLayout(inRace); }
  void SetChatRaceMode(bool inRace) { SetChatLogVisible(inRace); }
  void ResetChatEntry() { CloseChatInput(); }
  // Presses a button of the top popup as a release of that action (scripts
  // and tests); a request still queued is shown first.
  void PressPopupButton(int button);

  // Queued or shown.
  bool HasPopup() const { return popupActive_; }
  bool IsPopupActive() const { return popupActive_; }
  bool IsPopupReady() const { return popupReady_; }
  int32_t GetQueuedCount() const { return writeCount_ - readCount_; }
  const std::vector<Popup>& GetShownPopups() const { return shown_; }
  const Popup* GetTopPopup() const { return shown_.empty() ? nullptr : &shown_.back(); }
  bool IsExclusiveQueued() const { return exclusiveQueued_; }
  // A quit advertisement was queued or its closing asked for the quit.
  bool IsQuitRequested() const { return quitQueued_ || quitAsked_; }
  bool IsQuitAsked() const { return quitAsked_; }
  int32_t GetDimmerUsers() const { return dimmerUsers_; }
  bool IsDimmerShown() const { return dimmerShown_; }

  // ---- Notices and the loading screen
  void ShowNotice(const KCORE::WString& text);
  void HideNotice();
  void ShowNoticeText(const KCORE::WString& text);
  void FadeOutNotice();
  bool IsNoticeShown() const { return noticeShown_; }
  // The notice's last text, and whether its last fade was in (true) or out;
  // kept with or without a movie.
  const KCORE::WString& GetNoticeText() const { return noticeText_; }
  bool IsNoticeUp() const { return noticeUp_; }
  // Shows or hides the loading screen, loading the picture at `image` when
  // shown (null: none); nothing when it is already in that state.
  void ShowLoadingScreen(bool show, const char* image);
  bool IsLoadingScreenShown() const { return loadingShown_; }
  const KCORE::String& GetLoadingImage() const { return loadingImage_; }
  bool IsImageLoaded() const;
  // A number member of the loaded picture ("x", "width", "alpha"); 0 without one.
  double GetImageValue(const char* member) const;
  // Where a picture of w x h goes on a screen of sw x sh: along its longer
  // side it fills the screen, on the other it is centred (a square picture
  // counts as tall).
  static void FitImageToScreen(double w, double h, double sw, double sh, double* x, double* y, double* width,
                               double* height);

  // ---- Chat
  // Finds the game session the application is in (the game's matchmaking
  // holds it); null when there is none.
  using SessionFinder = std::function<NETWORK::GameSessionBase*()>;
  void SetSessionFinder(SessionFinder finder) { sessionFinder_ = std::move(finder); }
  // Attaches to the text chat of the session the finder gives and opens the
  // window; without a session it says so and leaves the chat detached. The
  // finder is asked again each frame while attached: once it gives another
  // session or none, the chat detaches (the chat went with its session).
  void AttachChat();
  // The same with a chat given (null: none).
  void AttachChat(OverlayTextChat* chat);
  void DetachChat();
  NETWORK::GameSessionBase* GetChatSession() const { return chatSession_; }
  void OpenChatInput();
  void CloseChatInput();
  void SetRaceLayout(bool inRace);
  void SetChatLogVisible(bool visible);
  bool IsChatOpen() const { return chatOpen_; }
  bool IsChatFocused() const { return chatFocused_; }
  bool IsRaceLayout() const { return raceLayout_; }
  OverlayTextChat* GetTextChat() const { return textChat_; }
  OverlayChatWidget& GetChat() { return chat_; }

  // The component at "Audio.InGame", else at "Audio.Menu", else null.
  KENGINE::AudioSource* GetAudio() const;

  // Fired with the index of the input device used last when it changes
  // (0 the keyboard and mouse, 1 the pad).
  KENGINE::Event InputDeviceChanged;
  int32_t GetLastInputDevice() const { return lastInputDevice_; }

  // Where messages go (a failed popup or picture); tests read them.
  const std::vector<KCORE::String>& GetMessages() const { return messages_; }

 private:
  struct ImageContent;
  void ShowNextPopup();
  void LoadPopupMovie(std::size_t index);
  bool PlacePopup(Popup& popup);
  void FailPopup(std::size_t index, const char* path, const std::string& reason);
  void AddDimmerUser();
  void AskQuit();
  void OnChatFocusEvent(PLATFORM::KIT::KitValue event);
  void ClosePopupAt(std::size_t index);
  void AfterPopupClosed();
  void ClosePopupMatching(const Popup& request);
  void DropQueue();
  void HandlePopupInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event);
  bool HandleChatInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event);
  void FollowInputDevice(int32_t device);
  void FeedChat();
  bool HitTestMember(const PopupContent& content, const char* member, float x, float y) const;
  void GetStageCursor(float* x, float* y) const;
  // Tweens of the overlay's own clips through its movie's "tweenTo".
  void Tween(const PLATFORM::KIT::KitValue& target, float seconds, double alpha, double scaleX, double scaleY,
             const char* ease);
  void FadeTo(const PLATFORM::KIT::KitValue& target, float seconds, double alpha);
  void FadeDimmer(bool in);
  void SetNoticeText(const KCORE::WString& text);
  void BindClips();
  void LoadImage(const char* path);
  void UnloadImage();
  void Note(const std::string& message);

  bool popupActive_ = false;
  bool noticeShown_ = false;
  bool noticeUp_ = false;
  KCORE::WString noticeText_;
  bool chatOpen_ = false;
  bool chatFocused_ = false;
  bool raceLayout_ = false;
  bool inputCaptured_ = false;
  bool exclusiveQueued_ = false;
  int32_t lastInputDevice_ = 0;
  Popup queue_[kQueueSlots];
  int32_t readCount_ = 0;
  int32_t writeCount_ = 0;
  std::vector<Popup> shown_;
  int32_t pacingCountdown_ = 0;
  bool pacingReady_ = true;
  OverlayTextChat* textChat_ = nullptr;
  SessionFinder sessionFinder_;
  // The session whose chat is attached, and the view over that chat.
  NETWORK::GameSessionBase* chatSession_ = nullptr;
  std::unique_ptr<OverlayTextChat> sessionChat_;
  bool clipsBound_ = false;
  PLATFORM::KIT::KitValue dimmer_;
  PLATFORM::KIT::KitValue loadingClip_;
  PLATFORM::KIT::KitValue notification_;
  PLATFORM::KIT::KitValue notificationText_;
  PLATFORM::KIT::KitValue imageContainer_;
  std::shared_ptr<ImageContent> image_;
  // What the render thread draws: taken in SyncFrame.
  std::mutex drawLock_;
  std::shared_ptr<ImageContent> drawnImage_;
  std::vector<std::shared_ptr<PopupContent>> drawnPopups_;
  OverlayChatWidget chat_;
  uint32_t lastChatStamp_ = 0;
  int32_t dimmerUsers_ = 0;
  bool dimmerShown_ = false;
  bool popupReady_ = false;
  bool loadingShown_ = false;
  KCORE::String loadingImage_;
  bool quitQueued_ = false;
  bool quitAsked_ = false;
  std::vector<KCORE::String> messages_;
};

}  // namespace KGAME
