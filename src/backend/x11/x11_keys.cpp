/*
 * Turns Win32-style hot-key modifiers and virtual-key codes into X11 keysyms and modifier states,
 * and into trigger strings for the shortcuts portal. KeyboardMap answers which keycodes carry a
 * keysym. modifier_mask_for finds which of the eight modifier bits a set of keysyms is bound to.
 */
#include "backend/x11/x11_keys.h"

#include <algorithm>

namespace corvale::x11 {

namespace {

// The Win32 hot-key values this mapping understands.
constexpr std::uint32_t kWinAlt = 1;
constexpr std::uint32_t kWinControl = 2;
constexpr std::uint32_t kWinShift = 4;

constexpr std::uint32_t kKeysymF1 = 0xffbe;

bool is_digit_key(std::uint32_t key) { return key >= 0x30 && key <= 0x39; }
bool is_letter_key(std::uint32_t key) { return key >= 0x41 && key <= 0x5A; }
// Twelve codes, 0x70 to 0x7B, which portal_trigger names F1 to F12.
bool is_function_key(std::uint32_t key) { return key >= 0x70 && key <= 0x7B; }

}  // namespace

std::optional<std::uint32_t> keysym_for_virtual_key(std::uint32_t key) {
  if (is_digit_key(key)) return key;                   // XK_0 .. XK_9 share the code
  if (is_letter_key(key)) return key - 0x41 + 0x61;    // XK_a .. XK_z
  // For example, 0x72 gives kKeysymF1 + 2, the keysym two past F1.
  if (is_function_key(key)) return kKeysymF1 + (key - 0x70);
  return std::nullopt;
}

std::optional<std::uint16_t> modifier_state_for(std::uint32_t modifiers, std::uint16_t alt_mask) {
  // Zero modifiers is refused, and so is any bit outside Alt, Control and Shift. For example, 8
  // gives nullopt.
  if (modifiers == 0 || (modifiers & ~(kWinAlt | kWinControl | kWinShift)) != 0) return std::nullopt;
  std::uint16_t state = 0;
  // The caller chooses which mask stands for Alt.
  if (modifiers & kWinAlt) state |= alt_mask;
  if (modifiers & kWinControl) state |= kControlMask;
  if (modifiers & kWinShift) state |= kShiftMask;
  return state;
}

// A grab must match whatever lock keys are on: the state alone and with Caps Lock, plus both again
// with Num Lock when its mask is known and differs from Lock. That gives 2 or 4 states.
std::vector<std::uint16_t> lock_variants(std::uint16_t state, std::uint16_t num_lock_mask) {
  std::vector<std::uint16_t> variants = {state, static_cast<std::uint16_t>(state | kLockMask)};
  if (num_lock_mask != 0 && num_lock_mask != kLockMask) {
    variants.push_back(static_cast<std::uint16_t>(state | num_lock_mask));
    variants.push_back(static_cast<std::uint16_t>(state | num_lock_mask | kLockMask));
  }
  return variants;
}

// The modifier check only validates here. Letters come out lower case, and the prefixes are always
// ordered CTRL, ALT, SHIFT. For example, modifiers 2|4 with key 0x41 give "CTRL+SHIFT+a", and Alt
// with 0x71 gives "ALT+F2".
std::optional<std::string> portal_trigger(std::uint32_t modifiers, std::uint32_t key) {
  if (!modifier_state_for(modifiers, kMod1Mask)) return std::nullopt;
  std::string name;
  if (is_digit_key(key) || is_letter_key(key)) {
    name.assign(1, static_cast<char>(*keysym_for_virtual_key(key)));
  } else if (is_function_key(key)) {
    name.push_back('F');
    name.append(std::to_string(key - 0x70 + 1));
  } else {
    return std::nullopt;
  }
  std::string trigger;
  if (modifiers & kWinControl) trigger.append("CTRL+");
  if (modifiers & kWinAlt) trigger.append("ALT+");
  if (modifiers & kWinShift) trigger.append("SHIFT+");
  trigger.append(name);
  return trigger;
}

// keysyms is a flat table of per_keycode columns per keycode, starting at min_keycode. Keycodes
// below it, or whose row runs past the table, answer false.
bool KeyboardMap::has(std::uint8_t keycode, std::uint32_t keysym) const {
  if (keycode < min_keycode || per_keycode <= 0) return false;
  std::size_t first = static_cast<std::size_t>(keycode - min_keycode) * static_cast<std::size_t>(per_keycode);
  if (first + static_cast<std::size_t>(per_keycode) > keysyms.size()) return false;
  auto row = keysyms.begin() + static_cast<std::ptrdiff_t>(first);
  return std::find(row, row + per_keycode, keysym) != row + per_keycode;
}

// Keycodes whose first column holds the keysym are preferred; only when there are none is any
// column accepted.
std::vector<std::uint8_t> KeyboardMap::keycodes_for(std::uint32_t keysym) const {
  std::vector<std::uint8_t> first_column;
  std::vector<std::uint8_t> anywhere;
  if (per_keycode <= 0) return first_column;
  std::size_t count = keysyms.size() / static_cast<std::size_t>(per_keycode);
  // The 255 bound keeps keycodes within eight bits.
  for (std::size_t i = 0; i < count && min_keycode + i <= 255; ++i) {
    auto keycode = static_cast<std::uint8_t>(min_keycode + i);
    if (keysyms[i * static_cast<std::size_t>(per_keycode)] == keysym) first_column.push_back(keycode);
    if (has(keycode, keysym)) anywhere.push_back(keycode);
  }
  return first_column.empty() ? anywhere : first_column;
}

// modifier_map holds eight rows of per_modifier keycodes. The first row with a keycode carrying
// any of the keysyms gives its bit, so row 3 gives 0x8. Zero means none were found.
std::uint16_t modifier_mask_for(const KeyboardMap& keyboard, std::span<const std::uint8_t> modifier_map,
                                int per_modifier, std::span<const std::uint32_t> keysyms) {
  if (per_modifier <= 0) return 0;
  for (std::size_t row = 0; row < 8; ++row) {
    for (int column = 0; column < per_modifier; ++column) {
      std::size_t at = row * static_cast<std::size_t>(per_modifier) + static_cast<std::size_t>(column);
      // A map shorter than eight full rows yields 0 rather than a partial answer.
      if (at >= modifier_map.size()) return 0;
      std::uint8_t keycode = modifier_map[at];
      // A zero keycode marks an empty slot in its row.
      if (keycode == 0) continue;
      for (std::uint32_t keysym : keysyms) {
        if (keyboard.has(keycode, keysym)) return static_cast<std::uint16_t>(1u << row);
      }
    }
  }
  return 0;
}

}  // namespace corvale::x11
