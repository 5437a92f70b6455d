/*
 * Connects the save manager's progress hooks to the menu overlay. Each hook looks the overlay up
 * again when it is called and keeps nothing between calls, so an overlay made or removed halfway
 * through an operation is handled.
 */
#include "global/ProfileSaveManagerGame_PC.h"

#include <string>

#include "kgame/overlay/MenuOverlay2.h"

namespace {

// Localisation keys are plain ASCII.
KCORE::WString SaveNoticeKey(const char* key) {
  std::u16string wide;
  // Widened through unsigned char because char may be signed: a byte 0xE9 must become 0x00E9,
  // where a direct cast could sign-extend it to 0xFFE9.
  for (const char* c = key; *c; ++c) wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
  return KCORE::WString(std::u16string_view(wide));
}

}  // namespace

void ProfileSaveManagerGame_PC::OnSaveStarted() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->ShowNotice(SaveNoticeKey("$SAVING"));
}

void ProfileSaveManagerGame_PC::OnLoadStarted() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->ShowNotice(SaveNoticeKey("$LOADING"));
}

void ProfileSaveManagerGame_PC::OnListStarted() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get())
    overlay->ShowNoticeText(SaveNoticeKey("$LIST_TRACKS"));
}

void ProfileSaveManagerGame_PC::OnDeleteStarted() {
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) overlay->ShowNoticeText(SaveNoticeKey("$DELETING"));
}

void ProfileSaveManagerGame_PC::OnOperationFinished() {
  // The marked notice, then whichever kind is still up.
  if (KGAME::MenuOverlay2* overlay = KGAME::MenuOverlay2::Get()) {
    overlay->HideNotice();
    overlay->FadeOutNotice();
  }
}
