/*
 * Translates between SDL scancodes, Windows virtual keys and keyboard-device scan codes. All three
 * functions search the one table kKeys from the top, each by a different column, so adding a key
 * takes a single row. The order of the rows matters where two keys share a virtual key, because
 * the first match wins. MapVirtualKeyA also tells left from right for the modifier keys, which the
 * table itself doesn't.
 */
#include "platform/input/Keyboard.h"

#include <SDL2/SDL_scancode.h>

namespace PLATFORM {
namespace {

struct KeyEntry {
  int sdl;
  // Holds the generic code for modifiers: both shift keys carry VK_SHIFT, and only the scan code
  // tells them apart.
  uint8_t vk;
  uint8_t scan;  // keyboard-device scan code, 0x80 for extended keys
};

// Each key has its own SDL and scan code, but VK_SHIFT, VK_CONTROL, VK_MENU and VK_RETURN appear
// twice, with the left or main key first. An extended key is its plain partner plus 0x80: Enter is
// 0x1C and keypad Enter 0x9C. Letters and digits use their ASCII character as virtual key.
// Function keys count up from VK_F1, so F12 is VK_F1 + 11, but their scan codes jump from 0x44 at
// F10 to 0x57 at F11.
constexpr KeyEntry kKeys[] = {
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01}, {SDL_SCANCODE_1, '1', 0x02}, {SDL_SCANCODE_2, '2', 0x03},
    {SDL_SCANCODE_3, '3', 0x04}, {SDL_SCANCODE_4, '4', 0x05}, {SDL_SCANCODE_5, '5', 0x06},
    {SDL_SCANCODE_6, '6', 0x07}, {SDL_SCANCODE_7, '7', 0x08}, {SDL_SCANCODE_8, '8', 0x09},
    {SDL_SCANCODE_9, '9', 0x0A}, {SDL_SCANCODE_0, '0', 0x0B}, {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D}, {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F}, {SDL_SCANCODE_Q, 'Q', 0x10}, {SDL_SCANCODE_W, 'W', 0x11},
    {SDL_SCANCODE_E, 'E', 0x12}, {SDL_SCANCODE_R, 'R', 0x13}, {SDL_SCANCODE_T, 'T', 0x14},
    {SDL_SCANCODE_Y, 'Y', 0x15}, {SDL_SCANCODE_U, 'U', 0x16}, {SDL_SCANCODE_I, 'I', 0x17},
    {SDL_SCANCODE_O, 'O', 0x18}, {SDL_SCANCODE_P, 'P', 0x19}, {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B}, {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D}, {SDL_SCANCODE_A, 'A', 0x1E}, {SDL_SCANCODE_S, 'S', 0x1F},
    {SDL_SCANCODE_D, 'D', 0x20}, {SDL_SCANCODE_F, 'F', 0x21}, {SDL_SCANCODE_G, 'G', 0x22},
    {SDL_SCANCODE_H, 'H', 0x23}, {SDL_SCANCODE_J, 'J', 0x24}, {SDL_SCANCODE_K, 'K', 0x25},
    {SDL_SCANCODE_L, 'L', 0x26}, {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28}, {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B},
    {SDL_SCANCODE_Z, 'Z', 0x2C}, {SDL_SCANCODE_X, 'X', 0x2D}, {SDL_SCANCODE_C, 'C', 0x2E},
    {SDL_SCANCODE_V, 'V', 0x2F}, {SDL_SCANCODE_B, 'B', 0x30}, {SDL_SCANCODE_N, 'N', 0x31},
    {SDL_SCANCODE_M, 'M', 0x32}, {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38}, {SDL_SCANCODE_SPACE, VK_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A}, {SDL_SCANCODE_F1, VK_F1, 0x3B},
    {SDL_SCANCODE_F2, VK_F1 + 1, 0x3C}, {SDL_SCANCODE_F3, VK_F1 + 2, 0x3D}, {SDL_SCANCODE_F4, VK_F1 + 3, 0x3E},
    {SDL_SCANCODE_F5, VK_F1 + 4, 0x3F}, {SDL_SCANCODE_F6, VK_F1 + 5, 0x40}, {SDL_SCANCODE_F7, VK_F1 + 6, 0x41},
    {SDL_SCANCODE_F8, VK_F1 + 7, 0x42}, {SDL_SCANCODE_F9, VK_F1 + 8, 0x43}, {SDL_SCANCODE_F10, VK_F1 + 9, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45}, {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46},
    {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, 0x47}, {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, 0x48},
    {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, 0x49}, {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A},
    {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, 0x4B}, {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, 0x4C},
    {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, 0x4D}, {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E},
    {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, 0x4F}, {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, 0x50},
    {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, 0x51}, {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53}, {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56},
    {SDL_SCANCODE_F11, VK_F1 + 10, 0x57}, {SDL_SCANCODE_F12, VK_F1 + 11, 0x58},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x9C}, {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x9D},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0xB5}, {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0xB7},
    {SDL_SCANCODE_RALT, VK_MENU, 0xB8}, {SDL_SCANCODE_PAUSE, VK_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, VK_HOME, 0xC7}, {SDL_SCANCODE_UP, VK_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0xC9},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0xCB}, {SDL_SCANCODE_RIGHT, VK_RIGHT, 0xCD}, {SDL_SCANCODE_END, VK_END, 0xCF},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0xD1},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, VK_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0xDB}, {SDL_SCANCODE_RGUI, VK_RWIN, 0xDC},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0xDD},
};

}  // namespace

// Either output may be null when the caller doesn't need it. For a key without a row the result is
// false and the outputs are not written, so they must not be read then.
bool TranslateScancode(int sdlScancode, uint32_t* virtualKey, uint32_t* scanCode) {
  for (const KeyEntry& key : kKeys) {
    if (key.sdl != sdlScancode) continue;
    if (virtualKey) *virtualKey = key.vk;
    if (scanCode) *scanCode = key.scan;
    return true;
  }
  return false;
}

// Shared virtual keys give the first row: VK_SHIFT finds the left shift, VK_RETURN the main Enter
// key. Sided codes such as VK_LSHIFT have no row and are not found. The output may be null to ask
// only whether the key exists.
bool FindScancodeOfKey(uint32_t virtualKey, int* sdlScancode) {
  for (const KeyEntry& key : kKeys) {
    if (key.vk != virtualKey) continue;
    if (sdlScancode) *sdlScancode = key.sdl;
    return true;
  }
  return false;
}

// Supports one direction only, scan code to sided virtual key; another map type gives 0. Extended
// keys are expected in the table's form with 0x80 added, such as 0x9D for right control.
uint32_t MapVirtualKeyA(uint32_t code, uint32_t mapType) {
  if (mapType != MAPVK_VSC_TO_VK_EX) return 0;
  // The sided keys the generic codes stand for.
  switch (code) {
    // These cases must come before the table search, which would answer 0x2A with the generic
    // VK_SHIFT.
    case 0x2A: return VK_LSHIFT;
    case 0x36: return VK_RSHIFT;
    case 0x1D: return VK_LCONTROL;
    case 0x9D: return VK_RCONTROL;
    case 0x38: return VK_LMENU;
    case 0xB8: return VK_RMENU;
    default: break;
  }
  // The remaining codes come straight from the table: 0x1E gives 'A' and 0x9C gives VK_RETURN.
  for (const KeyEntry& key : kKeys)
    if (key.scan == code) return key.vk;
  // Zero means that no key has this scan code.
  return 0;
}

}  // namespace PLATFORM
