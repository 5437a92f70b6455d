#pragma once
// The editor's catalogue browser: opened with the secondary pointer button
// while nothing is held or hovered, it shows the current catalogue item as
// the held object and steps through items and categories. The grabber
// offers it every event before its own handlers and replaces the shown
// object when TakeChanged answers true.

#include <cstdint>

namespace KGAME {

class EditorContentCatalogue;
struct EditorContentItem;

// What the browser needs of the grabber it serves.
class EditorBrowserHost {
 public:
  virtual ~EditorBrowserHost() = default;
  virtual bool HoldsOrHoversObject() const = 0;
  // Marks the shown (held) object for deletion and lets it go.
  virtual void DiscardShownObject() = 0;
};

// The editor's events as the browser sees them.
struct EditorBrowserEvent {
  enum Kind : uint32_t {
    kPointerButton,  // code: the pointer button (6 primary, 7 secondary)
    kButtonPress,    // code: the logical editor button (16 to 31)
    kOther,          // analog motion, releases: never used here
  };
  Kind kind = kOther;
  uint32_t code = 0;
};

class EditorCatalogueBrowser {
 public:
  static constexpr uint32_t kPrimaryButton = 6;
  static constexpr uint32_t kSecondaryButton = 7;
  static constexpr uint32_t kClose = 16;
  static constexpr uint32_t kDiscard = 17;
  static constexpr uint32_t kPreviousItem = 20;
  static constexpr uint32_t kNextItem = 21;
  static constexpr uint32_t kNextCategory = 22;
  static constexpr uint32_t kPreviousCategory = 23;

  EditorCatalogueBrowser(EditorBrowserHost* host, const EditorContentCatalogue* catalogue);

  // True when the event was used.
  bool HandleInput(const EditorBrowserEvent& event);
  // The changed flag, cleared.
  bool TakeChanged();
  // The catalogue's item at the indices (clamped there); null when the
  // current category has no placeable item.
  EditorContentItem* CurrentItem() const;
  void StepItem(int direction);
  // Steps to the next category with a placeable item; when none has one
  // the indices stay and nothing changes.
  void StepCategory(int direction);

  bool IsOpen() const { return open_; }
  void Close() { open_ = false; }
  int GetCategoryIndex() const { return category_; }
  int GetItemIndex() const { return item_; }
  bool IsChanged() const { return changed_; }

 private:
  bool open_ = false;
  EditorBrowserHost* host_;
  const EditorContentCatalogue* catalogue_;
  int32_t category_ = 0;
  int32_t item_ = 0;
  bool changed_ = false;
};

}  // namespace KGAME
