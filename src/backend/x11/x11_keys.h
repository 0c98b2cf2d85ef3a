// The Win32 hot-key data (modifier mask, virtual-key code) in X11 terms: keysyms,
// modifier state bits, the keycodes of a keyboard mapping, and the portal's trigger text.
// Pure data work, so that the mapping is tested without an X server.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvale::x11 {

// X modifier state bits.
inline constexpr std::uint16_t kShiftMask = 1;
inline constexpr std::uint16_t kLockMask = 2;
inline constexpr std::uint16_t kControlMask = 4;
inline constexpr std::uint16_t kMod1Mask = 8;

inline constexpr std::uint32_t kKeysymNumLock = 0xff7f;
inline constexpr std::uint32_t kKeysymAltL = 0xffe9;
inline constexpr std::uint32_t kKeysymAltR = 0xffea;

// The keysym of a digit, letter (lower case, as keyboards list it first) or F1 to F12;
// nothing for any other virtual-key code.
std::optional<std::uint32_t> keysym_for_virtual_key(std::uint32_t key);

// The X state of a Win32 mask made of Alt, Control and Shift; nothing for an empty mask or
// any other bit. `alt_mask` is the modifier bit that holds Alt on this keyboard.
std::optional<std::uint16_t> modifier_state_for(std::uint32_t modifiers, std::uint16_t alt_mask);

// The states under which one combination is grabbed: as is, and with Caps Lock and Num
// Lock on in every mix, so that a lock light never disables a shortcut. Without a Num
// Lock modifier (`num_lock_mask` 0) only the Caps Lock variants.
std::vector<std::uint16_t> lock_variants(std::uint16_t state, std::uint16_t num_lock_mask);

// The shortcut as the GlobalShortcuts portal names a trigger ("CTRL+ALT+SHIFT+d");
// nothing when the modifiers or the key have no mapping.
std::optional<std::string> portal_trigger(std::uint32_t modifiers, std::uint32_t key);

// A keyboard mapping as the server lists it: `per_keycode` keysyms for each keycode from
// `min_keycode` on.
struct KeyboardMap {
  std::uint8_t min_keycode = 8;
  int per_keycode = 0;
  std::vector<std::uint32_t> keysyms;

  bool has(std::uint8_t keycode, std::uint32_t keysym) const;
  // The keycodes whose first keysym is `keysym`; when none, those that have it anywhere.
  std::vector<std::uint8_t> keycodes_for(std::uint32_t keysym) const;
};

// The modifier bit (Shift ... Mod5) whose keycodes in the modifier map produce one of
// `keysyms`; 0 when none does. `modifier_map` holds 8 rows of `per_modifier` keycodes.
std::uint16_t modifier_mask_for(const KeyboardMap& keyboard, std::span<const std::uint8_t> modifier_map,
                                int per_modifier, std::span<const std::uint32_t> keysyms);

}  // namespace corvale::x11
