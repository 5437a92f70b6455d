/*
 * Queues and plays popup movies above the game, and runs the overlay's notices, loading-screen
 * picture and text chat. A popup request waits in a ring until EndFrame, paced by a countdown,
 * lets ShowNextPopup move it to shown_ and load its movie; input then goes to the popup shown
 * last. With no popup active and no capture of input, events go to the chat instead. Loading,
 * layout and chat-log state set before the overlay's own movie has started is kept in members and
 * applied by BindClips. SyncFrame captures the extra movies and passes shared references to Render
 * under drawLock_.
 */
#include "kgame/overlay/MenuOverlay2.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/input/InputController.h"
#include "kcore/input/InputManager.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Localization.h"
#include "kcore/thread/LoadingLocker.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/CoreApplication.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/flash/FlashKitHost.h"
#include "kengine/flash/FlashLoader.h"
#include "kgame/overlay/SessionTextChat.h"
#include "knet/gamesession/GameSession.h"

namespace KGAME {

namespace KIT = PLATFORM::KIT;

namespace {

// Holds the overlay constructed last. It is atomic, so Get can read it from another thread, but it
// does not keep the overlay alive.
std::atomic<MenuOverlay2*> g_menuOverlay2Instance{nullptr};

constexpr double kMenuOverlay2StageCentreX = KENGINE::FlashViewComponent::kStageWidth * 0.5;
constexpr double kMenuOverlay2StageCentreY = KENGINE::FlashViewComponent::kStageHeight * 0.5;

// A value that is no object, or lacks the member, gives an empty value. Callers can therefore
// chain lookups through clips that a movie may not have and test just the final result.
KIT::KitValue MenuOverlay2Member(const KIT::KitValue& object, const char* name) {
  KIT::KitValue out;
  if (!object.IsObject() || !object.GetMember(name, &out)) return KIT::KitValue();
  return out;
}

// Missing members and members that are not numbers both give the fallback, so layout code needs no
// checks of its own.
double MenuOverlay2Number(const KIT::KitValue& object, const char* name, double fallback = 0.0) {
  const KIT::KitValue value = MenuOverlay2Member(object, name);
  return value.IsNumeric() ? value.GetNumber() : fallback;
}

std::u16string MenuOverlay2Wide(const KCORE::WString& text) { return std::u16string(text.c_str(), text.Length()); }

KCORE::WString MenuOverlay2WideOf(const char* text) {
  std::u16string wide = KIT::KitUtf8ToUtf16(text ? text : "");
  return KCORE::WString(wide.data(), wide.size());
}

// A tween of a display object through its movie's "tweenTo"(target,
// seconds, {alpha, scaleX, scaleY, ease}); a movie without one gets the
// end values at once, so what it shows is right if not animated.
void MenuOverlay2TweenIn(KIT::KitMovie* movie, const KIT::KitValue& target, float seconds, double alpha,
                         double scaleX, double scaleY, const char* ease) {
  if (!movie || !target.IsObject()) return;
  KIT::KitValue root = movie->GetRoot();
  KIT::KitValue tween;
  if (root.GetMember("tweenTo", &tween) && tween.IsFunction()) {
    KIT::KitValue properties = movie->CreateObject();
    properties.SetMember("alpha", KIT::KitValue(alpha));
    properties.SetMember("scaleX", KIT::KitValue(scaleX));
    properties.SetMember("scaleY", KIT::KitValue(scaleY));
    properties.SetMember("ease", KIT::KitValue(ease));
    const KIT::KitValue args[] = {target, KIT::KitValue(static_cast<double>(seconds)), properties};
    // A failed call does not end the function: it falls through to the direct assignment below,
    // and the target still reaches its end values.
    if (root.Invoke("tweenTo", nullptr, args, 3)) return;
  }
  // SetMember needs a value that is not const. The copy refers to the same display object, so the
  // changes show on the target.
  KIT::KitValue copy = target;
  copy.SetMember("alpha", KIT::KitValue(alpha));
  copy.SetMember("scaleX", KIT::KitValue(scaleX));
  copy.SetMember("scaleY", KIT::KitValue(scaleY));
}

}  // namespace

// A popup's own movie: made from its file when the popup is taken, drawn
// above the overlay until the popup goes. Draws keep it alive on the render
// thread after it has been closed.
struct MenuOverlay2::PopupContent {
  // Members are destroyed in reverse order, so the movie goes before the definition it was made
  // from. Keep that order when adding fields.
  std::shared_ptr<KFLASH::FlashKitMovieDef> definition;
  std::unique_ptr<KFLASH::FlashKitMovie> movie;
  KIT::KitMovie* kit = nullptr;
  // Declared last: let go of before the movie it lives in.
  KIT::KitValue root;
};

// The loading screen's picture: a movie of one image element, made from
// text anchored in the picture's folder, drawn below the overlay.
struct MenuOverlay2::ImageContent {
  std::shared_ptr<KFLASH::FlashKitMovieDef> definition;
  std::unique_ptr<KFLASH::FlashKitMovie> movie;
  KIT::KitMovie* kit = nullptr;
  // Refers to an element inside the movie, so it has to stay declared after it and be let go of
  // first.
  KIT::KitValue picture;
  double alpha = 0.0;
};

// LoadPopupMovie indexes this table with the popup's kind, so the order of the paths must match
// the numbering of the kinds.
const char* const MenuOverlay2::kPopupMovies[kKindCount] = {
    "/data/menu/as3/popups/message.swf", "/data/menu/as3/popups/servererror.swf",
    "/data/menu/as3/popups/companylogos.swf", "/data/menu/as3/popups/ostraquitad.swf"};

// The callbacks and the movie take no part in the comparison. Two requests with the same kind,
// owner, flag and wording therefore count as equal, and a search finds the earlier one.
bool MenuOverlay2::Popup::operator==(const Popup& other) const {
  return kind == other.kind && exclusive == other.exclusive && inputHandlerOwner == other.inputHandlerOwner &&
         texts == other.texts && labels == other.labels;
}

// ---------------------------------------------------------------------------
// The chat widget.

void OverlayChatWidget::Bind(KIT::KitValue clip) {
  SetValue(clip);
  // The window is looked up before the message field, which is a member of the window and not of
  // the clip. Both the window and the log start hidden, whatever the movie's own script left them
  // as.
  window_ = GetObjectMember(GetValue(), kWindow);
  logArea_ = GetObjectMember(GetValue(), "chatLogArea");
  message_ = GetObjectMember(window_, kMessage);
  if (window_.IsObject()) window_.SetMember("visible", KIT::KitValue(false));
  if (logArea_.IsObject()) logArea_.SetMember("visible", KIT::KitValue(false));
}

void OverlayChatWidget::SetInputActive(bool on) {
  if (window_.IsObject()) window_.SetMember("visible", KIT::KitValue(on));
  // The log and the typing window are not shown together: opening the window hides the log, and
  // closing it brings the log back only if logVisible_ asks for it.
  if (logVisible_ && logArea_.IsObject()) logArea_.SetMember("visible", KIT::KitValue(!on));
  if (on) FocusMessage();
}

void OverlayChatWidget::SetLogVisible(bool visible) {
  logVisible_ = visible;
  if (!logArea_.IsObject()) return;
  // The window's state is read from the clip itself. With the window open, the wish to see the log
  // is just remembered, and SetInputActive(false) acts on it later.
  const bool windowShown = MenuOverlay2Member(window_, "visible").GetBool();
  logArea_.SetMember("visible", KIT::KitValue(visible && !windowShown));
}

void OverlayChatWidget::FocusMessage() {
  if (KIT::KitMovie* movie = GetMovie(); movie && message_.IsObject()) movie->SetFocus(message_);
}

KCORE::String OverlayChatWidget::GetMessageText() const {
  std::string text;
  if (message_.IsObject()) message_.GetText(&text);
  return KCORE::String(text.c_str());
}

void OverlayChatWidget::ClearMessage() { ClearChatMessage(); }

void OverlayChatWidget::ClearHistory() {
  KIT::KitValue history = GetObjectMember(window_, "history");
  if (history.IsObject()) history.SetText("");
  KIT::KitValue lines = GetControlMember("chatHistory");
  if (lines.IsArray()) lines.ClearElements();
}

KCORE::String OverlayChatWidget::ColourOfName(const KCORE::String& name) {
  // The hash is h * 31 + character, and its upper three bytes become the colour, so one name has
  // the same colour everywhere. For "ab" it is 97 * 31 + 98 = 3105, or 0x00000c21, which gives
  // "00000c"; the lowest byte is dropped. Going through signed char keeps the result the same
  // where plain char is unsigned. The buffer holds six digits and the terminator.
  uint32_t h = 0;  // wraps as the signed sum would
  for (const char c : name) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  const int32_t s = static_cast<int32_t>(h);
  char colour[8];
  std::snprintf(colour, sizeof colour, "%02x%02x%02x", static_cast<unsigned>((s >> 24) & 255),
                static_cast<unsigned>((s >> 16) & 255), static_cast<unsigned>((s >> 8) & 255));
  return KCORE::String(colour);
}

void OverlayChatWidget::AddLogLine(const KCORE::String& name, const KCORE::String& text) {
  if (!HasControl()) return;
  // Other players' names and lines are escaped: they show as typed.
  const std::string line = "<font color='#" + std::string(ColourOfName(name).c_str()) + "'>" +
                           KIT::KitEscapeHtml(name.c_str()) + "</font> " + KIT::KitEscapeHtml(text.c_str());
  KIT::KitValue clip = GetValue();
  const KIT::KitValue arg(line);
  clip.Invoke("addLogLine", nullptr, &arg, 1);
}

bool OverlayChatWidget::SetFocusTarget(const KIT::KitValue& target) {
  // The control gives up its own focus first, and then passes it to the target. The first member
  // that cannot be set ends the work, so a false result may leave some of them changed.
  for (const char* member : {"tabEnabled", "mouseEnabled", "focusable"}) {
    if (!SetControlMember(member, KIT::KitValue(false))) return false;
  }
  return SetControlMember("focusTarget", target);
}

// ---------------------------------------------------------------------------

MenuOverlay2::MenuOverlay2(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name)
    : KENGINE::FlashViewComponent(owner, parentPath, name) {
  g_menuOverlay2Instance.store(this);
  // Its movie shows notices, the loading screen and the chat as told; the
  // popups, which answer and close, are movies of their own and play
  // whether drawn or not.
  SetPlaysOnlyWhenDrawn(true);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // The setting is read once, at construction. Without a property pool, or with the value missing
  // or false, the overlay does not register itself with the client as input overlay.
  const bool* override = pool ? pool->GetValuePtr<bool>(GetFullPath() + KCORE::PropertyPath("OverrideInput")) : nullptr;
  if (override && *override) {
    if (auto* client = dynamic_cast<KENGINE::GameClient*>(owner)) client->SetInputOverlay(this);
  }
}

MenuOverlay2::~MenuOverlay2() {
  // The exchange needs a variable it can overwrite when it fails, hence the local copy. It clears
  // the global pointer only if that still names this overlay, so a newer one stays registered.
  MenuOverlay2* self = this;
  g_menuOverlay2Instance.compare_exchange_strong(self, nullptr);
  if (auto* client = dynamic_cast<KENGINE::GameClient*>(GetOwner())) {
    if (client->GetInputOverlay() == this) client->SetInputOverlay(nullptr);
  }
  // Render copies these references under the same lock, so they are not dropped while it is
  // reading them.
  std::lock_guard<std::mutex> guard(drawLock_);
  drawnImage_.reset();
  drawnPopups_.clear();
}

MenuOverlay2* MenuOverlay2::Get() { return g_menuOverlay2Instance.load(); }

void MenuOverlay2::Init() {
  KENGINE::FlashViewComponent::Init();
  BindClips();
}

void MenuOverlay2::Activate(const KENGINE::FrameRecord& frame) {
  KENGINE::FlashViewComponent::Activate(frame);
  BindClips();
}

// The movie arrives from the loader's worker some frames after Init: its
// clips are taken once it is there.
void MenuOverlay2::BindClips() {
  if (clipsBound_) return;
  KIT::KitMovie* movie = GetPlatformMovie();
  // Its script sets up what is read here at the movie's first advance.
  if (!movie || !movie->IsStarted()) return;
  // Set before the lookups, so the binding runs once even if clips are missing. Missing members
  // are reported below, and the code that uses them checks for an object first.
  clipsBound_ = true;
  KIT::KitValue root = movie->GetRoot();
  dimmer_ = MenuOverlay2Member(root, "bg");
  loadingClip_ = MenuOverlay2Member(root, "loading");
  notification_ = MenuOverlay2Member(root, "notification");
  notificationText_ = MenuOverlay2Member(notification_, "notificationText");
  imageContainer_ = MenuOverlay2Member(root, "imageContainer");
  for (const char* required : {"tweenTo", "bg", "loading", "notification", "imageContainer", "ingameChat"}) {
    if (!root.HasMember(required)) {
      Note(std::string("overlay: movie \"") + GetFileName().c_str() + "\" has no \"" + required + "\"");
    }
  }
  // ShowLoadingScreen may have been called before the movie was there; the state it stored is
  // applied now.
  if (loadingClip_.IsObject()) loadingClip_.SetMember("visible", KIT::KitValue(loadingShown_));
  chat_.Bind(MenuOverlay2Member(root, "ingameChat"));
  chat_.AddEventListener("focusIn", this, &MenuOverlay2::OnChatFocusEvent);
  chat_.AddEventListener("focusOut", this, &MenuOverlay2::OnChatFocusEvent);
  // Passing the stored layout and log visibility back through their setters applies what was asked
  // for while there was no clip to change.
  SetRaceLayout(raceLayout_);
  chat_.SetLogVisible(chat_.IsLogVisible());
}

void MenuOverlay2::Note(const std::string& message) {
  KCORE::DebugPrint("Default", "%s\n", message.c_str());
  messages_.emplace_back(message.c_str());
}

// ---------------------------------------------------------------------------
// Popups.

void MenuOverlay2::ShowPopup(const KCORE::WString& text, const KCORE::WString& label, Callback accept) {
  Popup request;
  request.texts.push_back(text);
  request.labels.push_back(label);
  request.acceptCallback = std::move(accept);
  QueuePopup(request);
}

void MenuOverlay2::ShowPopupTwoButtons(const KCORE::WString& text, const KCORE::WString& label0,
                                       const KCORE::WString& label1, Callback accept, Callback back) {
  Popup request;
  request.texts.push_back(text);
  request.labels.push_back(label0);
  request.labels.push_back(label1);
  request.acceptCallback = std::move(accept);
  request.backCallback = std::move(back);
  QueuePopup(request);
}

void MenuOverlay2::ShowCustomPopup(const KCORE::WString& text, const KCORE::WString& label0,
                                   const KCORE::WString& label1, InputHandler handler, const void* handlerOwner,
                                   int32_t kind, bool exclusive) {
  Popup request;
  request.kind = kind;
  request.texts.push_back(text);
  request.labels.push_back(label0);
  request.labels.push_back(label1);
  request.inputHandler = std::move(handler);
  request.inputHandlerOwner = handlerOwner;
  request.exclusive = exclusive;
  QueuePopup(request);
}

// The two counters only grow until DropQueue, and their difference is the number of waiting
// requests. With ten slots, readCount_ 3 and writeCount_ 12 mean nine are waiting, and the next
// goes into slot 12 % 10 = 2. After an exclusive request has been accepted, later ones are refused
// without a message.
void MenuOverlay2::QueuePopup(const Popup& request) {
  if (exclusiveQueued_) return;
  // Ten waiting requests at most (no caller makes more): an eleventh would
  // overwrite the oldest, so it is refused instead.
  if (writeCount_ - readCount_ >= kQueueSlots) {
    Note("overlay: popup queue full; a request was dropped");
    return;
  }
  exclusiveQueued_ = request.exclusive;
  // Set at queueing and not at showing, so HandleInput already holds input back from the game
  // while the request waits for its turn.
  popupActive_ = true;
  if (request.kind == kQuitAdvert) quitQueued_ = true;
  queue_[writeCount_ % kQueueSlots] = request;
  // The movie is made when the request is shown, so a copied request must not bring one along.
  queue_[writeCount_ % kQueueSlots].content.reset();
  ++writeCount_;
}

void MenuOverlay2::DropQueue() {
  for (Popup& slot : queue_) slot = Popup();
  // Equal counters mean an empty queue. The slots are cleared as well, to release the callbacks
  // they hold.
  readCount_ = 0;
  writeCount_ = 0;
}

void MenuOverlay2::ShowNextPopup() {
  const int32_t slot = readCount_ % kQueueSlots;
  // Copied out before the slot is cleared. The copy also lets an exclusive request survive the
  // DropQueue below, which empties the whole ring.
  Popup request = queue_[slot];
  if (readCount_ != writeCount_) {
    queue_[slot] = Popup();
    ++readCount_;
  }
  if (request.exclusive) {
    // A quit advertisement never leaves: stop when nothing more closes.
    while (!shown_.empty()) {
      const std::size_t before = shown_.size();
      ClosePopup();
      if (shown_.size() == before) break;
    }
    DropQueue();
  }
  shown_.push_back(std::move(request));
  // The new popup is at the end of shown_, where HandlePopupInput looks for the one that gets
  // input. Loading may fail and remove it again at once.
  LoadPopupMovie(shown_.size() - 1);
}

void MenuOverlay2::FailPopup(std::size_t index, const char* path, const std::string& reason) {
  Note(std::string("overlay: popup movie \"") + (path ? path : "(none)") + "\" not shown: " + reason +
       "; the popup closes");
  // A quit advertisement that cannot show still ends the game.
  if (shown_[index].kind == kQuitAdvert) AskQuit();
  ClosePopupAt(index);
}

// The popup's movie is small and read from the data files: it loads on the
// main thread, with the engine's loading window released meanwhile. A file
// that is missing or refused, or a movie without "initPopup", closes the
// popup with a message naming the file.
void MenuOverlay2::LoadPopupMovie(std::size_t index) {
  Popup& popup = shown_[index];
  KFLASH::FlashLoader* loader = GetLoader();
  KFLASH::FlashKitBackend* backend = loader ? loader->GetBackend() : nullptr;
  if (!backend) {
    // Nothing is drawn without the kit: the popup works by its buttons alone.
    popupReady_ = true;
    return;
  }
  const char* path = popup.kind >= 0 && popup.kind < kKindCount ? kPopupMovies[popup.kind] : nullptr;
  if (!path) {
    FailPopup(index, nullptr, "kind " + std::to_string(popup.kind) + " has no movie");
    return;
  }
  auto content = std::make_shared<PopupContent>();
  std::string error;
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  // Between here and Lock no path returns, so the locker is held again before any failure is
  // handled. Keep early returns out of this stretch.
  locker.Unlock(__LINE__, __FILE__);
  content->definition = backend->CreateMovieDef(path, 0, 0, &error);
  if (content->definition) content->movie = content->definition->CreateInstance(0, &error);
  locker.Lock(__LINE__, __FILE__);
  content->kit = content->movie ? KFLASH::FlashKitHostMovie::From(content->movie.get()) : nullptr;
  if (!content->kit) {
    FailPopup(index, path, error.empty() ? std::string("not a movie of the kit") : error);
    return;
  }
  // Its script runs and its first frame is entered ("init").
  content->movie->Advance(0.0f, 0);
  content->root = content->kit->GetRoot();
  KIT::KitValue init;
  if (!content->root.IsObject() || !content->root.GetMember("initPopup", &init) || !init.IsFunction()) {
    const std::string& last = content->kit->GetLastError();
    FailPopup(index, path, last.empty() ? std::string("it has no \"initPopup\"") : last);
    return;
  }
  // PlacePopup reaches the movie through popup.content, so it is set first. If placing fails,
  // FailPopup erases the record and the content with it.
  popup.content = content;
  if (!PlacePopup(popup)) {
    const std::string& last = content->kit->GetLastError();
    FailPopup(index, path, last.empty() ? std::string("\"initPopup\" failed") : last);
  }
}

bool MenuOverlay2::PlacePopup(Popup& popup) {
  PopupContent& content = *popup.content;
  KIT::KitMovie* kit = content.kit;
  KIT::KitValue root = content.root;
  // Invisible until the tween at the end of placing, so the popup is not seen before its texts,
  // position and scale are set.
  root.SetMember("alpha", KIT::KitValue(0.0));
  KIT::KitValue texts = kit->CreateArray();
  for (const KCORE::WString& text : popup.texts) texts.PushBack(KIT::KitValue(MenuOverlay2Wide(text)));
  KIT::KitValue labels = kit->CreateArray();
  for (const KCORE::WString& label : popup.labels) labels.PushBack(KIT::KitValue(MenuOverlay2Wide(label)));
  const KIT::KitValue args[] = {texts, labels};
  if (!root.Invoke("initPopup", nullptr, args, 2)) return false;
  // The popup's clips are laid out around its root's origin, which goes to
  // the centre of the stage (the canvas centres the stage on the screen).
  root.SetMember("x", KIT::KitValue(kMenuOverlay2StageCentreX));
  root.SetMember("y", KIT::KitValue(kMenuOverlay2StageCentreY));
  switch (popup.kind) {
    case kLogos: {
      KIT::KitValue bg = MenuOverlay2Member(root, "bg");
      if (bg.IsObject()) {
        // The root sits at the centre of the stage, so a background that is to start at the
        // stage's top left corner needs minus half the stage in both directions.
        bg.SetMember("x", KIT::KitValue(-kMenuOverlay2StageCentreX));
        bg.SetMember("y", KIT::KitValue(-kMenuOverlay2StageCentreY));
        bg.SetMember("width", KIT::KitValue(static_cast<double>(kStageWidth)));
        bg.SetMember("height", KIT::KitValue(static_cast<double>(kStageHeight)));
      }
      AddDimmerUser();
      MenuOverlay2TweenIn(kit, root, 0.0f, 1.0, 1.0, 1.0, "linear.easenone");
      break;
    }
    case kQuitAdvert: {
      const double width = MenuOverlay2Number(root, "contentWidth", MenuOverlay2Number(root, "width"));
      const double height = MenuOverlay2Number(root, "contentHeight", MenuOverlay2Number(root, "height"));
      double scale = 1.0;
      // The smaller ratio is taken, so the whole content fits and keeps its shape. Content half as
      // wide and a quarter as high as the stage has ratios 2 and 4 and is scaled by 2. A size of
      // zero keeps scale 1 and avoids the division.
      if (width > 0.0 && height > 0.0) scale = std::min(kStageWidth / width, kStageHeight / height);
      root.SetMember("scaleX", KIT::KitValue(scale));
      root.SetMember("scaleY", KIT::KitValue(scale));
      AddDimmerUser();
      MenuOverlay2TweenIn(kit, root, 0.0f, 1.0, scale, scale, "linear.easenone");
      break;
    }
    default:
      // Starts at no size at all, and the tween grows it to full size in 0.4 seconds while it
      // fades in.
      root.SetMember("scaleX", KIT::KitValue(0.0));
      root.SetMember("scaleY", KIT::KitValue(0.0));
      MenuOverlay2TweenIn(kit, root, 0.4f, 1.0, 1.0, 1.0, "back.easeout");
      break;
  }
  // From here on HandleInput turns clicks on the popup's buttons into actions. A popup that failed
  // to place does not get this far.
  popupReady_ = true;
  return true;
}

void MenuOverlay2::AddDimmerUser() {
  // The fade starts for the first user alone; a further one raises the count without restarting
  // it.
  if (!dimmerShown_) FadeTo(dimmer_, 0.2f, 0.5);
  ++dimmerUsers_;
  dimmerShown_ = true;
}

void MenuOverlay2::AskQuit() {
  quitAsked_ = true;
  // quitAsked_ is set even when there is no application object to ask, so the wish to quit is
  // still recorded.
  if (KENGINE::CoreApplication* application = KENGINE::CoreApplication::GetInstance()) application->RequestQuit();
}

void MenuOverlay2::ClosePopup() {
  if (shown_.empty()) {
    popupReady_ = false;
    return;
  }
  // A quit advertisement is not removed: closing it asks the application to quit and leaves it on
  // show. Callers that loop until shown_ is empty must allow for this, as ShowNextPopup does.
  if (shown_.back().kind == kQuitAdvert) {
    AskQuit();
    return;
  }
  ClosePopupAt(shown_.size() - 1);
}

void MenuOverlay2::ClosePopupAt(std::size_t index) {
  // The movie goes with the record (draws still holding it finish first).
  shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(index));
  if (dimmerUsers_ > 0 && --dimmerUsers_ == 0 && dimmerShown_) {
    dimmerShown_ = false;
    FadeTo(dimmer_, 0.1f, 0.0);
  }
  if (shown_.empty()) popupActive_ = false;
  popupReady_ = false;
}

void MenuOverlay2::ClosePopupMatching(const Popup& request) {
  auto found = std::find(shown_.begin(), shown_.end(), request);
  if (found == shown_.end()) return;
  if (shown_.back().kind == kQuitAdvert) {
    AskQuit();
    return;
  }
  ClosePopupAt(static_cast<std::size_t>(found - shown_.begin()));
}

// ---------------------------------------------------------------------------
// The operations the states call by their earlier names.

void MenuOverlay2::ShowPopup(const char* text, const char* first, const char* second, PopupCallback callback) {
  // The answer closes the question before the caller hears it, so the
  // caller may ask the next one at once.
  InputHandler handler = [this, callback](const KENGINE::FrameRecord&, const KCORE::InputEvent& event) {
    // Only the release of action 0 or 1 answers the question. Other events leave the popup open.
    if (event.type != KCORE::InputEvent::ControlUp || (event.action != 0 && event.action != 1)) return;
    const int button = static_cast<int>(event.action);
    ClosePopup();
    // ClosePopup has erased the record that held this handler. The callback is still alive because
    // HandlePopupInput runs a copy of the handler, so that copy must stay.
    if (callback) callback(static_cast<int>(KCORE::InputEvent::ControlUp), button);
  };
  ShowCustomPopup(MenuOverlay2WideOf(text), MenuOverlay2WideOf(first), MenuOverlay2WideOf(second),
                  std::move(handler), this, kMessage, false);
}

void MenuOverlay2::StartQuitSequence(const std::function<void()>& finished) {
  Popup request;
  request.kind = kQuitAdvert;
  QueuePopup(request);
  // Called as soon as the request has been handed to the queue, before the advertisement is shown
  // and whether or not the request was accepted.
  if (finished) finished();
}

void MenuOverlay2::ResetOverlay() {
  // Runs from the end because ClosePopupAt erases from shown_; the indexes still to be visited do
  // not move.
  for (std::size_t i = shown_.size(); i-- > 0;) {
    if (shown_[i].kind != kQuitAdvert) ClosePopupAt(i);
  }
  // Requests still waiting go too, but for the quit advertisement.
  std::vector<Popup> kept;
  for (int32_t count = readCount_; count < writeCount_; ++count) {
    if (queue_[count % kQueueSlots].kind == kQuitAdvert) kept.push_back(queue_[count % kQueueSlots]);
  }
  DropQueue();
  // QueuePopup refuses requests while this flag is set, so it is lifted to put the kept ones back
  // and then restored.
  const bool exclusive = exclusiveQueued_;
  exclusiveQueued_ = false;
  for (const Popup& request : kept) QueuePopup(request);
  exclusiveQueued_ = exclusiveQueued_ || exclusive;
  popupActive_ = !shown_.empty() || GetQueuedCount() > 0;
  DetachChat();
}

void MenuOverlay2::PressPopupButton(int button) {
  // A press can come before pacing has let the popup out. The waiting request is then shown at
  // once, so the button has something to act on.
  if (shown_.empty() && popupActive_ && GetQueuedCount() > 0) ShowNextPopup();
  if (shown_.empty() || button < 0) return;
  KCORE::InputEvent event;
  event.type = KCORE::InputEvent::ControlUp;
  event.action = static_cast<uint32_t>(button);
  KENGINE::FrameRecord frame;
  HandlePopupInput(frame, event);
}

// ---------------------------------------------------------------------------
// Frames.

void MenuOverlay2::EndFrame(const KENGINE::FrameRecord& frame) {
  KENGINE::FlashViewComponent::EndFrame(frame);
  BindClips();
  const int32_t elapsedMs = static_cast<int32_t>(frame.realTime.frameSpanMs);
  if (!pacingReady_) {
    // With 100 ms left, frames of 40 ms leave 60, 20 and then -20, so the third frame makes the
    // overlay ready. The countdown also runs with no request waiting, so a later one need not wait
    // for it.
    pacingCountdown_ -= elapsedMs;
    if (pacingCountdown_ <= 0) pacingReady_ = true;
  }
  if (pacingReady_ && readCount_ != writeCount_ && popupActive_) {
    // The countdown starts again with each popup taken, so one frame takes at most one request
    // from the queue.
    pacingCountdown_ = kPacingMs;
    pacingReady_ = false;
    ShowNextPopup();
  }
  // The popups' movies play; one that reaches its last frame closes by
  // itself (the later ones first).
  const float seconds = frame.realTime.frameSpanSeconds;
  // Finished popups are gathered as copies first, because closing one erases from shown_ and would
  // break the loop over it.
  std::vector<Popup> finished;
  for (const Popup& popup : shown_) {
    if (!popup.content) continue;
    popup.content->movie->Advance(seconds, 2);
    const uint32_t total = popup.content->root.GetTotalFrames();
    // A movie with one frame is on its last frame from the start, so it is left out; it waits for
    // an answer instead.
    if (total != 1 && total == popup.content->root.GetCurrentFrame()) finished.push_back(popup);
  }
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) ClosePopupMatching(*it);
  // The loading screen's picture only shows.
  if (image_ && IsDrawn()) {
    image_->movie->Advance(seconds, 2);
    if (image_->alpha < 1.0) {
      // The fade is linear and follows real time: a frame lasting a quarter of kImageFadeSeconds
      // adds 0.25, and four such frames reach 1. It stands still while the overlay is not drawn,
      // so the picture does not fade in unseen.
      image_->alpha = std::min(1.0, image_->alpha + static_cast<double>(seconds) / kImageFadeSeconds);
      image_->picture.SetMember("alpha", KIT::KitValue(image_->alpha));
    }
  }
  FeedChat();
}

void MenuOverlay2::SyncFrame(const KENGINE::FrameRecord& frame) {
  KENGINE::FlashViewComponent::SyncFrame(frame);
  std::shared_ptr<ImageContent> image;
  if (image_ && loadingShown_) {
    // Capture comes before the picture is handed over, so a draw finds the state of this frame.
    // The lock is taken only after all the captures and covers just the exchange of the
    // references.
    image_->movie->Capture();
    image = image_;
  }
  std::vector<std::shared_ptr<PopupContent>> popups;
  for (const Popup& popup : shown_) {
    if (!popup.content) continue;
    popup.content->movie->Capture();
    popups.push_back(popup.content);
  }
  std::lock_guard<std::mutex> guard(drawLock_);
  drawnImage_ = std::move(image);
  drawnPopups_ = std::move(popups);
}

void MenuOverlay2::Render(const KENGINE::FrameRecord& frame) {
  std::shared_ptr<ImageContent> image;
  std::vector<std::shared_ptr<PopupContent>> popups;
  {
    std::lock_guard<std::mutex> guard(drawLock_);
    // Only the references are copied under the lock; drawing happens after it is released. The
    // copies keep the movies alive until this draw ends, even if the popup is closed meanwhile.
    image = drawnImage_;
    popups = drawnPopups_;
  }
  // The picture lies under the overlay's clips, the popups above them.
  if (image && IsVisible()) image->movie->Draw();
  KENGINE::FlashViewComponent::Render(frame);
  if (!IsVisible()) return;
  for (const auto& popup : popups) popup->movie->Draw();
}

// ---------------------------------------------------------------------------
// Input.

void MenuOverlay2::GetStageCursor(float* x, float* y) const {
  float px = 0.0f;
  float py = 0.0f;
  GetCursorPosition(&px, &py);
  float offsetX = 0.0f;
  float offsetY = 0.0f;
  float scale = 1.0f;
  // Screen position minus the stage's offset, divided by its scale, gives stage units. With an
  // offset of 100 and a scale of 2, a pointer at 500 is at 200 on the stage.
  GetScreenStagePlacement(&offsetX, &offsetY, &scale);
  *x = (px - offsetX) / scale;
  *y = (py - offsetY) / scale;
}

// A button's box in stage units, its own position plus its parents' up to
// the popup's root; the margin of 16 is on the left and top sides only.
bool MenuOverlay2::HitTestMember(const PopupContent& content, const char* member, float x, float y) const {
  KIT::KitValue clip = MenuOverlay2Member(content.root, member);
  // A hidden button (no caption for it) takes no clicks.
  if (!clip.IsDisplayObject() || !MenuOverlay2Member(clip, "visible").GetBool()) return false;
  double px = MenuOverlay2Number(clip, "x");
  double py = MenuOverlay2Number(clip, "y");
  KIT::KitValue parent = MenuOverlay2Member(clip, "parent");
  // The root's own position is added before the loop stops at it, because the root was moved to
  // the stage's centre. The limit of 128 ends the walk if the chain of parents does not reach the
  // root.
  for (int depth = 0; depth < 128 && parent.IsDisplayObject(); ++depth) {
    px += MenuOverlay2Number(parent, "x");
    py += MenuOverlay2Number(parent, "y");
    if (parent == content.root) break;
    parent = MenuOverlay2Member(parent, "parent");
  }
  const double w = MenuOverlay2Number(clip, "width");
  const double h = MenuOverlay2Number(clip, "height");
  // A button at 100 with a width of 50 takes x from 84 to 150, both ends included.
  return px - 16.0 <= x && x <= px + w && py - 16.0 <= y && y <= py + h;
}

// The pad's wording of the texts while the pad is the device used last,
// the keyboard's while the keyboard is.
void MenuOverlay2::FollowInputDevice(int32_t device) {
  // Events without a known device change nothing, and a repeated device does not fire the event
  // again. Other devices than 0 and 1 fire it too, but leave the wording as it is.
  if (device < 0 || device == lastInputDevice_) return;
  lastInputDevice_ = device;
  if (KCORE::Localization* localization = KCORE::Localization::Get()) {
    if (device == 1) localization->SetVariant(0);
    if (device == 0) localization->SetVariant(1);
  }
  InputDeviceChanged.Fire(device);
}

namespace {

// The index of the device that sent the event: its slot in the input
// manager, else by its type (0 keyboard and mouse, 1 the XInput pad, 2 any
// other controller); -1 when the event names none.
int32_t MenuOverlay2DeviceOf(const KCORE::InputEvent& event) {
  if (!event.source) return -1;
  // The slot wins over the type, so the result may be any slot number below kSlots. The type
  // decides only when no slot holds the source.
  if (KCORE::InputManager* input = KCORE::InputManager::GetInstance()) {
    for (uint32_t slot = 0; slot < KCORE::InputManager::kSlots; ++slot) {
      if (input->GetController(static_cast<int32_t>(slot)) == event.source) return static_cast<int32_t>(slot);
    }
  }
  switch (event.source->GetType()) {
    case KCORE::InputController::KeyboardType:
      return 0;
    case KCORE::InputController::XInputPad:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

bool MenuOverlay2::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  // The caller's event is const, and a click may have to be rewritten into an action, so the work
  // is done on a copy.
  KCORE::InputEvent copy = event;
  // A click on a popup's button is that button's action.
  if (popupReady_ && copy.type == KCORE::InputEvent::ControlDown && copy.action == 6 && !shown_.empty() &&
      shown_.back().content) {
    float x = 0.0f;
    float y = 0.0f;
    GetStageCursor(&x, &y);
    // The last two are crossed: "btn2" gives action 3 and "btn3" action 2. A hit turns the press
    // into a release, since the popup handlers act on ControlUp; a press that hits no button goes
    // on unchanged.
    static constexpr struct {
      const char* member;
      uint32_t action;
    } kMenuOverlay2Buttons[] = {{"btn0", 0}, {"btn1", 1}, {"btn2", 3}, {"btn3", 2}};
    for (const auto& button : kMenuOverlay2Buttons) {
      if (HitTestMember(*shown_.back().content, button.member, x, y)) {
        copy.type = KCORE::InputEvent::ControlUp;
        copy.action = button.action;
        break;
      }
    }
  }
  FollowInputDevice(MenuOverlay2DeviceOf(copy));
  // Once a popup is active or input is captured, the event counts as used whatever the popup does
  // with it. The chat and the caller see events only when neither holds.
  if (!popupActive_ && !inputCaptured_) return HandleChatInput(frame, copy);
  KENGINE::FlashViewComponent::HandleInput(frame, copy);
  HandlePopupInput(frame, copy);
  return true;
}

void MenuOverlay2::HandlePopupInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  // A request may be waiting with nothing on show yet. HandleInput still reports the event as
  // used.
  if (shown_.empty()) return;
  const Popup& top = shown_.back();
  const bool release = event.type == KCORE::InputEvent::ControlUp;
  if (top.inputHandler) {
    // Copied: the handler may close its own popup.
    const InputHandler handler = top.inputHandler;
    handler(frame, event);
    return;
  }
  if (top.acceptCallback) {
    if (!release) return;
    if (event.action == 0) {
      // Copied because the callback may close popups and so destroy the record that holds it.
      // Unlike the handler of the char version of ShowPopup, it runs before the popup closes; a
      // popup requested inside it only joins the queue, so ClosePopup still closes this one.
      const Callback accept = top.acceptCallback;
      accept();
      ClosePopup();
    } else if (event.action == 1 && top.backCallback) {
      const Callback back = top.backCallback;
      back();
      ClosePopup();
    }
    return;
  }
  // Reached by popups with neither a handler nor an accept callback, where accept is the one
  // answer possible.
  if (!release || event.action != 0) return;
  // A still popup (or one not drawn) closes on accept; an animated one
  // closes by itself at its last frame.
  if (top.kind == kQuitAdvert || !top.content || top.content->root.GetTotalFrames() == 1) ClosePopup();
}

bool MenuOverlay2::HandleChatInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  const bool release = event.type == KCORE::InputEvent::ControlUp;
  if (!chatOpen_) {
    // 'T' opens the chat; it only opens in a session, but is taken anyway.
    if (release && (event.code & 0xFFu) == kChatKey) {
      OpenChatInput();
      return true;
    }
    return false;
  }
  if (!textChat_) return false;
  KENGINE::FlashViewComponent::HandleInput(frame, event);
  if (release && event.action == 1) {
    CloseChatInput();
  } else if (release && event.action == 0) {
    const KCORE::String text = chat_.GetMessageText();
    // Cleared after the text has been read, and also when it is empty. An empty line is not sent,
    // and the window stays open after sending.
    chat_.ClearMessage();
    if (!text.IsEmpty()) textChat_->SendMessage(textChat_->GetLocalPlayerName(), text);
  }
  // Without the focus, events are reported as unused, so they can still reach the game although
  // the chat window is open.
  if (!chatFocused_) return false;
  if (event.action == 6 || event.action == 7) {
    float x = 0.0f;
    float y = 0.0f;
    GetStageCursor(&x, &y);
    const KIT::KitValue& clip = chat_.GetValue();
    const double cx = MenuOverlay2Number(clip, "x");
    const double cy = MenuOverlay2Number(clip, "y");
    const double cw = MenuOverlay2Number(clip, "width");
    const double ch = MenuOverlay2Number(clip, "height");
    // A press or release outside the clip's box gives up the focus, but is itself still counted as
    // used. Events after it pass through.
    if (!(cx <= x && x <= cx + cw && cy <= y && y <= cy + ch)) chatFocused_ = false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tweens, notices, the loading screen.

void MenuOverlay2::Tween(const KIT::KitValue& target, float seconds, double alpha, double scaleX, double scaleY,
                         const char* ease) {
  MenuOverlay2TweenIn(GetPlatformMovie(), target, seconds, alpha, scaleX, scaleY, ease);
}

void MenuOverlay2::FadeTo(const KIT::KitValue& target, float seconds, double alpha) {
  if (!target.IsObject()) return;
  // The tween sets alpha and both scales together, so the current scales are passed back in and
  // only the alpha changes. A target without readable scales is taken to have 1.
  Tween(target, seconds, alpha, MenuOverlay2Number(target, "scaleX", 1.0), MenuOverlay2Number(target, "scaleY", 1.0),
        "linear.easenone");
}

void MenuOverlay2::SetNoticeText(const KCORE::WString& text) {
  noticeText_ = text;
  if (notificationText_.IsObject()) notificationText_.SetMember("text", KIT::KitValue(MenuOverlay2Wide(text)));
}

void MenuOverlay2::ShowNotice(const KCORE::WString& text) {
  // This mark is what HideNotice checks. A text put up through ShowNoticeText alone does not set
  // it, so HideNotice will not take that text down.
  noticeShown_ = true;
  ShowNoticeText(text);
}

void MenuOverlay2::ShowNoticeText(const KCORE::WString& text) {
  SetNoticeText(text);
  noticeUp_ = true;
  FadeTo(notification_, kNoticeFadeSeconds, 1.0);
}

void MenuOverlay2::HideNotice() {
  if (!noticeShown_) return;
  FadeOutNotice();
  noticeShown_ = false;
}

void MenuOverlay2::FadeOutNotice() {
  noticeUp_ = false;
  FadeTo(notification_, kNoticeFadeSeconds, 0.0);
}

void MenuOverlay2::ShowLoadingScreen(bool show, const char* image) {
  // A call that does not change the state is ignored, its picture included. To show another
  // picture, hide the screen first.
  if (show == loadingShown_) return;
  loadingShown_ = show;
  loadingImage_ = KCORE::String(show && image ? image : "");
  if (loadingClip_.IsObject()) loadingClip_.SetMember("visible", KIT::KitValue(show));
  if (show && image) {
    LoadImage(image);
  } else if (!show) {
    UnloadImage();
  }
}

bool MenuOverlay2::IsImageLoaded() const { return image_ != nullptr; }

double MenuOverlay2::GetImageValue(const char* member) const {
  return image_ ? MenuOverlay2Number(image_->picture, member) : 0.0;
}

void MenuOverlay2::FitImageToScreen(double w, double h, double sw, double sh, double* x, double* y, double* width,
                                    double* height) {
  // The longer side of the picture fills its side of the screen, and the other follows in
  // proportion and is centred. A picture of 2000 by 1000 on 1000 by 600 becomes 1000 by 500 with y
  // = 50; one of 500 by 1000 becomes 300 by 600 with x = 350. The check of h avoids dividing by
  // zero for an empty picture.
  if (w > h) {
    *width = sw;
    *height = h * sw / w;
    *x = 0.0;
    *y = sh / 2.0 - *height / 2.0;
  } else {
    *height = sh;
    *width = h > 0.0 ? w * sh / h : 0.0;
    *y = 0.0;
    *x = sw / 2.0 - *width / 2.0;
  }
}

// The picture is one image element of a small movie of its own, anchored in
// the picture's folder; the kit reads and decodes the file. A picture that
// cannot be read is reported by name and the screen shows without it.
void MenuOverlay2::LoadImage(const char* path) {
  // A picture already loaded is kept; UnloadImage has to run before another can take its place.
  if (image_) return;
  KFLASH::FlashLoader* loader = GetLoader();
  auto* host = loader ? dynamic_cast<KFLASH::FlashKitHost*>(loader->GetBackend()) : nullptr;
  if (!host) return;
  std::string file = path;
  while (!file.empty() && (file[0] == '/' || file[0] == '\\')) file.erase(0, 1);
  std::replace(file.begin(), file.end(), '\\', '/');
  // The file name is split from its folder: "/data/menu/a.png" has become "data/menu/a.png", with
  // folder "data/menu/" and name "a.png". A path without a slash has an empty folder, and one that
  // ends in a slash has no name and is refused below.
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  // The name is placed between quotes in the movie text below, so characters that would end the
  // attribute or start other markup are refused.
  if (name.empty() || name.find('"') != std::string::npos || name.find('<') != std::string::npos ||
      name.find('&') != std::string::npos) {
    Note(std::string("overlay: loading-screen picture \"") + path + "\" not shown: not a file name");
    return;
  }
  const std::string text = "<movie width=\"1024\" height=\"720\" fps=\"30\"><image name=\"picture\" src=\"" + name +
                           "\"/></movie>";
  auto image = std::make_shared<ImageContent>();
  std::string error;
  KCORE::LoadingLockerBase& locker = GetLoadingLocker();
  locker.Unlock(__LINE__, __FILE__);
  std::shared_ptr<KIT::KitMovieDef> def = host->GetKitLoader().CreateMovieFromText(folder + "loadingscreen.xml", text,
                                                                                    &error);
  if (def) {
    image->definition = std::make_shared<KFLASH::FlashKitHostDef>(host, def);
    image->movie = image->definition->CreateInstance(0, &error);
  }
  locker.Lock(__LINE__, __FILE__);
  image->kit = image->movie ? KFLASH::FlashKitHostMovie::From(image->movie.get()) : nullptr;
  if (!image->kit) {
    Note(std::string("overlay: loading-screen picture \"") + path + "\" not shown: " + error);
    return;
  }
  image->movie->Advance(0.0f, 0);
  image->picture = MenuOverlay2Member(image->kit->GetRoot(), "picture");
  const double w = MenuOverlay2Number(image->picture, "width");
  const double h = MenuOverlay2Number(image->picture, "height");
  // Finding the element is not enough: a size of zero means there is no picture to show, and it
  // would give FitImageToScreen nothing to scale.
  if (w <= 0.0 || h <= 0.0) {
    const std::string& last = image->kit->GetLastError();
    Note(std::string("overlay: loading-screen picture \"") + path + "\" not shown: " +
         (last.empty() ? std::string("it could not be read or decoded") : last));
    return;
  }
  // The picture covers the stage: the canvas puts the stage on the screen.
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  FitImageToScreen(w, h, kStageWidth, kStageHeight, &x, &y, &width, &height);
  image->picture.SetMember("x", KIT::KitValue(x));
  image->picture.SetMember("y", KIT::KitValue(y));
  image->picture.SetMember("width", KIT::KitValue(width));
  image->picture.SetMember("height", KIT::KitValue(height));
  image->alpha = 0.0;
  image->picture.SetMember("alpha", KIT::KitValue(0.0));
  // Stored last, so a failure on the way leaves image_ empty, and IsImageLoaded tells whether a
  // picture really is ready.
  image_ = std::move(image);
}

void MenuOverlay2::UnloadImage() {
  // A draw still holding the picture finishes with it.
  image_.reset();
}

// ---------------------------------------------------------------------------
// Chat.

void MenuOverlay2::AttachChat() {
  NETWORK::GameSessionBase* session = sessionFinder_ ? sessionFinder_() : nullptr;
  if (!session || !session->GetTextChat()) {
    Note("overlay: no session's text chat to attach to; the chat stays closed");
    AttachChat(nullptr);
    return;
  }
  auto view = std::make_unique<SessionTextChat>(*session);
  // The view is attached before it is stored, because AttachChat resets both sessionChat_ and
  // chatSession_. Storing it first would destroy the view just made.
  AttachChat(view.get());
  sessionChat_ = std::move(view);
  chatSession_ = session;
}

void MenuOverlay2::AttachChat(OverlayTextChat* chat) {
  chat_.ClearMessage();
  chat_.ClearHistory();
  // Starting from zero makes FeedChat write the new chat's existing history to the log as well,
  // not just lines that arrive later.
  lastChatStamp_ = 0;
  // Without a session nothing of an earlier one is kept.
  textChat_ = chat;
  chatSession_ = nullptr;
  sessionChat_.reset();
  if (!textChat_) {
    CloseChatInput();
    return;
  }
  OpenChatInput();
}

void MenuOverlay2::DetachChat() {
  // The window is closed and the pointer cleared before sessionChat_ is released, since textChat_
  // may point to the view it owns.
  CloseChatInput();
  textChat_ = nullptr;
  chatSession_ = nullptr;
  sessionChat_.reset();
}

void MenuOverlay2::OpenChatInput() {
  // With no chat attached nothing opens, though HandleChatInput still takes the key.
  if (!textChat_) return;
  chat_.SetInputActive(true);
  SetCursorAutoHide(true);
  chatOpen_ = true;
}

void MenuOverlay2::CloseChatInput() {
  chat_.SetInputActive(false);
  SetCursorAutoHide(false);
  chatOpen_ = false;
}

void MenuOverlay2::SetRaceLayout(bool inRace) {
  raceLayout_ = inRace;
  // Only the x position depends on the layout. BindClips calls this again once the clip exists, so
  // the layout may be chosen earlier.
  chat_.SetPosition(inRace ? 44.0 : 600.0, 230.0);
}

void MenuOverlay2::SetChatLogVisible(bool visible) { chat_.SetLogVisible(visible); }

void MenuOverlay2::OnChatFocusEvent(KIT::KitValue event) {
  const std::string type = MenuOverlay2Member(event, "type").GetString();
  if (type == "focusIn") {
    chat_.FocusMessage();
    chatFocused_ = true;
  } else if (type == "focusOut") {
    chatFocused_ = false;
    if (raceLayout_) {
      // In the race, losing the focus closes the typing window.
      chat_.SetInputActive(false);
      SetCursorAutoHide(false);
      chatOpen_ = false;
    }
  }
}

// New lines of the session's chat reach the log, newest first.
void MenuOverlay2::FeedChat() {
  // Only a chat that came from a session is checked here. One passed to AttachChat directly has no
  // session recorded, so its owner must detach it before destroying it.
  if (chatSession_ && (!sessionFinder_ || sessionFinder_() != chatSession_)) {
    // The session left or was replaced: its chat may be gone with it.
    Note("overlay: the session of the chat has ended; the chat is detached");
    DetachChat();
    return;
  }
  if (!textChat_ || textChat_->GetHistorySize() == 0) return;
  const uint32_t newest = textChat_->GetHistoryEntry(0).stamp;
  if (newest <= lastChatStamp_) return;
  const std::size_t count = std::min(textChat_->GetHistorySize(), OverlayTextChat::kHistorySize);
  for (std::size_t i = 0; i < count; ++i) {
    const OverlayTextChat::Entry& entry = textChat_->GetHistoryEntry(i);
    if (entry.stamp <= lastChatStamp_) break;
    chat_.AddLogLine(entry.name, entry.text);
  }
  lastChatStamp_ = newest;
}

KENGINE::AudioSource* MenuOverlay2::GetAudio() const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!owner) return nullptr;
  // The order is the preference: the in-game source is used when it exists, then the menu's, and
  // null is returned when there is neither.
  for (const char* path : {"Audio.InGame", "Audio.Menu"}) {
    if (auto* source = dynamic_cast<KENGINE::AudioSource*>(owner->GetComponent(KCORE::PropertyPath(path)))) {
      return source;
    }
  }
  return nullptr;
}

}  // namespace KGAME
