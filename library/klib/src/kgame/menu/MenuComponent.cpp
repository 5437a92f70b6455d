/*
 * Base for menu screens whose content is a separate movie loaded into a shared view. Init resolves
 * the view and the movie path, Preload starts the load and hangs a native listener on it, and
 * either that listener or the time limit in UpdateLoad ends it. The loading, loaded and failed
 * flags steer this, and a failed screen is not tried again. A finished load attaches the screen's
 * root clip, on which visibility, focus and member lookups then work. The free functions at the
 * end walk member paths, place clips for a screen size and switch clip visibility.
 */
#include "kgame/menu/MenuComponent.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kengine/flash/FlashViewComponent.h"
#include "kgame/menu/MasterMenu.h"

namespace KGAME {

namespace {

using PLATFORM::KIT::KitValue;

double MenuComponentNumber(const KitValue& clip, const char* name) {
  KitValue value;
  clip.GetMember(name, &value);
  return value.IsNumeric() ? value.GetNumber() : 0.0;
}

// A text member as a string; false when it is missing or no string.
bool MenuComponentText(const KitValue& object, const char* name, std::string* out) {
  KitValue value;
  if (!object.GetMember(name, &value) || !value.IsString()) return false;
  *out = value.GetString();
  return true;
}

// The kit's navigation names in the menus' terms.
const char* MenuComponentNavName(const std::string& nav) {
  if (nav == "escape") return "escape-gamepad_B";
  if (nav == "enter") return "enter-gamepad_A";
  return nullptr;
}

}  // namespace

// The loader's "init" listener: a native function of the view's movie that
// reaches the screen while the screen is there (the movie may hold the
// function longer).
class MenuComponent::LoadCallback : public PLATFORM::KIT::KitFunctionHandler {
 public:
  explicit LoadCallback(MenuComponent* screen) : screen_(screen) {}
  void Detach() { screen_ = nullptr; }
  void Call(const PLATFORM::KIT::KitCallParams& params) override {
    // The local copy is needed: OnSWFLoaded detaches this handler, which clears screen_, and
    // FinishLoad is still to be called after it.
    MenuComponent* screen = screen_;
    if (!screen || screen->loaded_) return;
    screen->OnSWFLoaded(params.argCount > 0 ? params.args[0] : KitValue());
    screen->FinishLoad();
  }

 private:
  MenuComponent* screen_;
};

MenuComponent::MenuComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

MenuComponent::~MenuComponent() {
  // The movie can hold the load function longer than the screen lives, so the handler must be
  // detached here. The content is unbound before the view it was attached to is released.
  Unload();
  if (callback_) callback_->Detach();
  content_.Unbind();
  if (view_) view_->Release();
}

void MenuComponent::SetView(KENGINE::FlashViewComponent* view) {
  if (view == view_) return;
  // The new reference is taken before the old one is given up, so that releasing the old view
  // cannot take the new one with it.
  if (view) view->AddRef();
  if (view_) view_->Release();
  view_ = view;
}

void MenuComponent::Init() {
  ClientComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (owner) masterMenu_ = dynamic_cast<MasterMenu*>(owner->GetComponent(KCORE::PropertyPath("MasterMenu")));
  // A view given through SetView beforehand wins over the property, as does a movie path already
  // set in swfPath_ below.
  if (!view_ && owner) {
    // The menu rules write the view as a path, other writers as text.
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    const KCORE::PropertyPath key = GetFullPath() + KCORE::PropertyPath("FlashView");
    KCORE::PropertyPath path;
    if (const KCORE::PropertyPath* value = pool ? pool->GetValuePtr<KCORE::PropertyPath>(key) : nullptr) {
      path = *value;
    } else if (const KCORE::String* text = pool ? pool->GetValuePtr<KCORE::String>(key) : nullptr) {
      path = KCORE::PropertyPath(text->c_str());
    }
    if (!path.IsEmpty()) SetView(dynamic_cast<KENGINE::FlashViewComponent*>(owner->GetComponent(path)));
  }
  if (swfPath_.IsEmpty()) {
    KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
    if (pool) swfPath_ = pool->GetString(GetFullPath() + KCORE::PropertyPath("SWFPath"), KCORE::String());
  }
}

bool MenuComponent::HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent&) { return false; }

bool MenuComponent::Preload(const KCORE::String& path) {
  if (loaded_ || loading_ || failed_) return false;
  PLATFORM::KIT::KitMovie* movie = view_ ? view_->GetPlatformMovie() : nullptr;
  // Having no movie yet is not a failure: no flag is set, so the caller can try again later.
  if (!movie) return false;
  KitValue root = movie->GetRoot();
  KitValue loader;
  if (!root.Invoke("preloadComponent", &loader, {KitValue(path.c_str())}) || !loader.IsObject()) {
    // A refusal by the movie is final, since this flag blocks later calls of Preload.
    failed_ = true;
    KCORE::DebugPrint("Default", "menu: screen movie '%s' of %s was not loaded; the menu goes on without it\n",
                      path.c_str(), GetFullPath().ToString().c_str());
    return false;
  }
  loader_ = loader;
  if (callback_) callback_->Detach();
  callback_ = std::make_shared<LoadCallback>(this);
  loadFunction_ = movie->CreateFunction(callback_);
  // The function is stored in the loader and read back. The value read back is the one registered,
  // and OnSWFLoaded reads the same member again to remove the listener.
  loader_.SetMember("onSWFLoaded", loadFunction_);
  KitValue installed;
  loader_.GetMember("onSWFLoaded", &installed);
  loader_.GetMember("contentLoaderInfo", &loaderInfo_);
  loaderInfo_.Invoke("addEventListener", nullptr, {KitValue("init"), installed});
  loading_ = true;
  loadSeconds_ = 0.0f;
  return true;
}

void MenuComponent::UpdateLoad(float seconds) {
  if (!loading_) return;
  loadSeconds_ += seconds;
  if (loadSeconds_ < kLoadTimeLimitSeconds) return;
  KCORE::DebugPrint("Default", "menu: screen movie '%s' of %s did not load within %g s; the menu goes on without it\n",
                    swfPath_.c_str(), GetFullPath().ToString().c_str(), static_cast<double>(kLoadTimeLimitSeconds));
  loading_ = false;
  failed_ = true;
  // From here on a late "init" finds no screen and does nothing, so a screen given up as failed
  // cannot still become loaded.
  if (callback_) callback_->Detach();
  loaderInfo_.Invoke("removeEventListener", nullptr, {KitValue("init"), loadFunction_});
  loaderInfo_ = KitValue();
  loadFunction_ = KitValue();
  Unload();
}

// Looks up the screen's root clip under the loader and attaches it as the content. An override has
// to call this before it binds widgets, because content lookups depend on that attachment.
void MenuComponent::OnSWFLoaded(KFLASH::Value) {
  KitValue component;
  if (view_) {
    inputWidget_.SetValue(GetMemberByPath(loader_, "content.component"));
    component = inputWidget_.GetValue();
    if (component.IsObject()) content_.Attach(*view_, component);
  }
  KitValue installed;
  loader_.GetMember("onSWFLoaded", &installed);
  loaderInfo_.Invoke("removeEventListener", nullptr, {KitValue("init"), installed});
  loader_.DeleteMember("onSWFLoaded");
  if (callback_) callback_->Detach();
  loadFunction_ = KitValue();
  loaderInfo_ = KitValue();
  // A movie without a component still counts as loaded, so it neither waits for the time limit nor
  // gets loaded again.
  if (!component.IsObject()) {
    KCORE::DebugPrint("Default", "menu: screen movie '%s' has no \"component\"; the menu goes on without it\n",
                      swfPath_.c_str());
  }
  inputWidget_.AddEventListener("input", this, &MenuComponent::OnInput);
  loaded_ = true;
  loading_ = false;
}

void MenuComponent::FinishLoad() {
  // The listener is gone: the function dies with the movie's last use.
  callback_.reset();
}

void MenuComponent::OnInput(KFLASH::Value) {}

void MenuComponent::Unload() {
  if (!loader_.IsObject()) return;
  KitValue loader = loader_;
  // Emptied before the call, so a second Unload, such as the destructor's after a timeout, finds
  // no loader and returns.
  loader_ = KitValue();
  loader.Invoke("unloadAndStop");
}

void MenuComponent::SetVisible(bool visible) {
  visible_ = visible;
  SetClipVisible(content_.GetObjectValue(), visible);
}

bool MenuComponent::SetFocusTarget(const KFLASH::Value& target) {
  KitValue content = content_.GetObjectValue();
  return content.IsObject() && content.SetMember("focusTarget", target);
}

bool MenuComponent::SetFocus(KFLASH::MenuFlashComponent* widget) {
  return SetFocusValue(widget ? widget->GetValue() : KitValue::Null());
}

bool MenuComponent::SetFocusValue(const KFLASH::Value& value) {
  // Done before the movie is looked up, so the focus is remembered even if it cannot be set now. A
  // null widget clears the memory.
  if (masterMenu_) masterMenu_->RememberFocus(value);
  KitValue content = content_.GetObjectValue();
  PLATFORM::KIT::KitMovie* movie = content.IsObject() ? content.GetMovie() : nullptr;
  if (!movie) return false;
  // The kit's stage focus is the movie's focus.
  return movie->SetFocus(value.IsObject() ? value : KitValue());
}

// Leaves the remembered focus alone, unlike SetFocus(nullptr), so a later click on the stage can
// bring it back.
bool MenuComponent::ClearFocus() {
  KitValue content = content_.GetObjectValue();
  PLATFORM::KIT::KitMovie* movie = content.IsObject() ? content.GetMovie() : nullptr;
  return movie && movie->SetFocus(KitValue());
}

KFLASH::Value MenuComponent::GetContentMember(const char* path) const {
  return GetMemberByPath(content_.GetObjectValue(), path);
}

bool MenuComponent::SetMemberAlpha(const char* path, float alpha) {
  KitValue clip = GetContentMember(path);
  PLATFORM::KIT::KitDisplayInfo info;
  if (!clip.GetDisplayInfo(&info)) return false;
  // The display information holds alpha in percent.
  info.mask = PLATFORM::KIT::KitDisplayInfo::kAlpha;
  info.alpha = static_cast<double>(alpha) * 100.0;
  return clip.SetDisplayInfo(info);
}

// Accepts two event shapes. With a "details" object, its value and navEquivalent are compared as
// they are. Without one, the short nav name is translated first: value "keyUp" with nav "escape"
// matches "keyUp" and "escape-gamepad_B", while "up" has no translation and is compared unchanged.
bool MenuComponent::IsInput(const KFLASH::Value& event, const char* value, const char* navigation) {
  if (!value || !navigation) return false;
  std::string got;
  std::string nav;
  KitValue details = GetMemberByPath(event, "details");
  if (details.IsObject()) {
    if (!MenuComponentText(details, "value", &got) || !MenuComponentText(details, "navEquivalent", &nav)) return false;
  } else {
    if (!MenuComponentText(event, "value", &got) || !MenuComponentText(event, "nav", &nav)) return false;
    if (const char* name = MenuComponentNavName(nav)) nav = name;
  }
  return got == value && nav == navigation;
}

// The widget is set up even when the path finds nothing; the result tells the caller whether the
// control exists.
bool MenuComponent::BindWidget(KFLASH::MenuFlashComponent& widget, const char* path) {
  KitValue control = GetContentMember(path);
  widget.SetValue(control);
  widget.SetAudioOwner(GetOwner());
  widget.AddDefaultListeners();
  return control.IsObject();
}

void MenuComponent::Select(const char* word) {
  if (masterMenu_) masterMenu_->SetSelection(word);
}

// Follows the dots one member at a time: "content.component" reads "content", then "component"
// from that. A missing step makes the current value empty, so the remaining steps, and the result,
// are empty too.
KFLASH::Value GetMemberByPath(const KFLASH::Value& object, const char* path) {
  if (!path) return KitValue();
  KitValue current = object;
  const char* part = path;
  while (true) {
    const char* dot = std::strchr(part, '.');
    const std::string name = dot ? std::string(part, static_cast<size_t>(dot - part)) : std::string(part);
    KitValue next;
    if (!current.IsObject() || !current.GetMember(name, &next)) next = KitValue();
    current = next;
    if (!dot) return current;
    part = dot + 1;
  }
}

void LayoutClip(const KFLASH::Value& clip, bool centreX, bool centreY, bool scaleWidth, bool scaleHeight) {
  LayoutClip(clip, centreX, centreY, scaleWidth, scaleHeight, KENGINE::FlashViewComponent::kStageWidth,
             KENGINE::FlashViewComponent::kStageHeight);
}

void LayoutClip(const KFLASH::Value& clip, bool centreX, bool centreY, bool scaleWidth, bool scaleHeight,
                float screenWidth, float screenHeight) {
  if (!clip.IsObject()) return;
  const double W = static_cast<double>(screenWidth);
  const double H = static_cast<double>(screenHeight);
  double x = MenuComponentNumber(clip, "x");
  double y = MenuComponentNumber(clip, "y");
  double w = MenuComponentNumber(clip, "width");
  double h = MenuComponentNumber(clip, "height");
  double cx = 0.0;
  double cy = 0.0;
  if (centreX) {
    // The centre is scaled, not the corner: at screen width 1280, x 412 and width 200 have their
    // centre at 512, which moves to 640, so x becomes 540.
    cx = (x + 0.5 * w) * (W / 1024.0);
    x = cx - 0.5 * w;
  } else if (x > 512.0) {
    // Right of the middle, the distance to the right edge is kept: at screen width 1280, x 900
    // lies 124 from the edge and becomes 1156. At 512 or less x stays as it is.
    x = W - (1024.0 - x);
  }
  if (centreY) {
    cy = (y + 0.5 * h) * (H / 720.0);
    y = cy - 0.5 * h;
  } else if (y > 360.0) {
    y = H - (720.0 - y);
  }
  if (scaleWidth || scaleHeight) {
    if (scaleWidth && scaleHeight) {
      w = w * W / 1024.0;
      h = h * H / 720.0;
    } else if (scaleWidth) {
      const double nw = w * W / 1024.0;
      // The height follows in proportion: at screen width 1280, 200 by 100 becomes 250 by 125. A
      // zero width leaves the height alone, which avoids dividing by zero.
      h = w != 0.0 ? h * (nw / w) : h;
      w = nw;
    } else {
      const double nh = h * H / 720.0;
      w = h != 0.0 ? w * (nh / h) : w;
      h = nh;
    }
    // The size has changed since x was computed, so a centred clip is placed again round the same
    // centre: 640 with width 250 gives x 515.
    if (centreX) x = cx - 0.5 * w;
    if (centreY) y = cy - 0.5 * h;
  }
  KitValue target = clip;
  target.SetMember("x", KitValue(x));
  target.SetMember("y", KitValue(y));
  target.SetMember("width", KitValue(w));
  target.SetMember("height", KitValue(h));
}

bool SetClipVisible(const KFLASH::Value& clip, bool visible) {
  PLATFORM::KIT::KitDisplayInfo info;
  KitValue target = clip;
  if (!target.GetDisplayInfo(&info)) return false;
  info.mask = PLATFORM::KIT::KitDisplayInfo::kVisible;
  info.visible = visible;
  return target.SetDisplayInfo(info);
}

}  // namespace KGAME
