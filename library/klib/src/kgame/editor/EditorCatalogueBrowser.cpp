/*
 * Keeps the state of a browser over the object catalogue: whether it is open, and which category
 * and item are selected. Input events open it, step through it and close it, and a change leaves a
 * mark. A caller collects that mark with TakeChanged and then asks CurrentItem what to show.
 */
#include "kgame/editor/EditorCatalogueBrowser.h"

#include "kgame/editor/EditorContent.h"

namespace KGAME {

namespace {

// Meant for single steps: with a count of 5, an index of 5 becomes 0 and -1 becomes 4.
int32_t BrowserWrapped(int32_t index, int32_t count) {
  if (index >= count) return 0;
  if (index < 0) return count - 1;
  return index;
}

}  // namespace

EditorCatalogueBrowser::EditorCatalogueBrowser(EditorBrowserHost* host, const EditorContentCatalogue* catalogue)
    : host_(host), catalogue_(catalogue) {}

// True means that the event was used up. While open, the browser takes pointer and button events
// even when their code does nothing, so they do not act on what lies behind it.
bool EditorCatalogueBrowser::HandleInput(const EditorBrowserEvent& event) {
  if (!open_) {
    // With an object held or hovered, the event is left for others and the browser stays closed.
    if (host_ && host_->HoldsOrHoversObject()) return false;
    if (event.kind != EditorBrowserEvent::kPointerButton || event.code != kSecondaryButton) return false;
    open_ = true;
    changed_ = true;
    return true;
  }
  // Closing by the primary button or kClose keeps the shown object; this way out also has the host
  // drop it.
  const auto discard = [this] {
    open_ = false;
    if (host_) host_->DiscardShownObject();
  };
  switch (event.kind) {
    case EditorBrowserEvent::kPointerButton:
      if (event.code == kPrimaryButton) open_ = false;
      else if (event.code == kSecondaryButton) discard();
      return true;
    case EditorBrowserEvent::kButtonPress:
      switch (event.code) {
        case kClose: open_ = false; break;
        case kDiscard: discard(); break;
        case kPreviousItem: StepItem(-1); break;
        case kNextItem: StepItem(+1); break;
        case kNextCategory: StepCategory(+1); break;
        case kPreviousCategory: StepCategory(-1); break;
        default: break;
      }
      return true;
    case EditorBrowserEvent::kOther:
      break;
  }
  return false;
}

// Reading clears the mark, so a second reader would miss the change.
bool EditorCatalogueBrowser::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

EditorContentItem* EditorCatalogueBrowser::CurrentItem() const {
  // The catalogue clamps both indices and answers null for a category
  // without placeable items.
  if (!catalogue_) return nullptr;
  return catalogue_->GetItem(category_, item_);
}

void EditorCatalogueBrowser::StepItem(int direction) {
  if (!catalogue_) return;
  const int32_t n = catalogue_->GetItemCount(category_);
  if (n <= 1) return;
  item_ = BrowserWrapped(item_ + direction, n);
  changed_ = true;
}

void EditorCatalogueBrowser::StepCategory(int direction) {
  if (!catalogue_) return;
  const int32_t n = catalogue_->GetCategoryCount();
  if (n < 2) return;
  // At most one full turn: when no category has a placeable item there is
  // nothing to stop at, and the selection stays.
  int32_t index = category_;
  for (int32_t tries = 0; tries < n; ++tries) {
    index = BrowserWrapped(index + direction, n);
    if (catalogue_->GetItemCount(index) > 0) {
      // The item index is not reset. CurrentItem relies on the catalogue's clamping instead: index
      // 7 in a category of three items yields the one at index 2.
      category_ = index;
      changed_ = true;
      return;
    }
  }
}

}  // namespace KGAME
