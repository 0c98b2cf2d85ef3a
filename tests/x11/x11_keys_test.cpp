#include "backend/x11/x11_keys.h"

#include <gtest/gtest.h>

namespace corvale::x11 {
namespace {

TEST(X11Keys, Win32CombinationsInX11Terms) {
  struct Case {
    std::uint32_t modifiers;
    std::uint32_t key;
    std::optional<std::uint32_t> keysym;
    std::optional<std::uint16_t> state;  // with Alt on Mod1
    std::optional<std::string> trigger;
  };
  const Case cases[] = {
      {7, 0x44, 0x64, kControlMask | kMod1Mask | kShiftMask, "CTRL+ALT+SHIFT+d"},
      {3, 0x30, 0x30, kControlMask | kMod1Mask, "CTRL+ALT+0"},
      {6, 0x5A, 0x7a, kControlMask | kShiftMask, "CTRL+SHIFT+z"},
      {6, 0x70, 0xffbe, kControlMask | kShiftMask, "CTRL+SHIFT+F1"},
      {3, 0x7B, 0xffc9, kControlMask | kMod1Mask, "CTRL+ALT+F12"},
      {3, 0x20, std::nullopt, kControlMask | kMod1Mask, std::nullopt},   // space: no mapping
      {3, 0x7C, std::nullopt, kControlMask | kMod1Mask, std::nullopt},   // F13
      {0, 0x44, 0x64, std::nullopt, std::nullopt},                       // no modifier
      {0x4003, 0x44, 0x64, std::nullopt, std::nullopt},                  // an unknown bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.modifiers << "+" << c.key);
    EXPECT_EQ(keysym_for_virtual_key(c.key), c.keysym);
    EXPECT_EQ(modifier_state_for(c.modifiers, kMod1Mask), c.state);
    EXPECT_EQ(portal_trigger(c.modifiers, c.key), c.trigger);
  }
  // Alt on another modifier bit of this keyboard.
  EXPECT_EQ(modifier_state_for(1, 0x20), std::optional<std::uint16_t>(0x20));
}

TEST(X11Keys, LockVariants) {
  EXPECT_EQ(lock_variants(kControlMask, 0x10),
            (std::vector<std::uint16_t>{kControlMask, kControlMask | kLockMask, kControlMask | 0x10,
                                        kControlMask | 0x10 | kLockMask}));
  EXPECT_EQ(lock_variants(kControlMask, 0), (std::vector<std::uint16_t>{kControlMask, kControlMask | kLockMask}));
}

TEST(X11Keys, KeycodesAndModifierBitsFromAKeyboardMapping) {
  // Keycodes 8 to 12, two keysyms each.
  KeyboardMap keyboard{8, 2, {
      0x64, 0x44,                      // 8: d D
      kKeysymNumLock, 0,               // 9: Num_Lock
      0x61, 0x64,                      // 10: a, d on its second level
      kKeysymAltR, 0,                  // 11: Alt_R
      0x64, 0x44,                      // 12: d D again
  }};
  EXPECT_EQ(keyboard.keycodes_for(0x64), (std::vector<std::uint8_t>{8, 12}));
  EXPECT_EQ(keyboard.keycodes_for(0x61), (std::vector<std::uint8_t>{10}));
  EXPECT_EQ(keyboard.keycodes_for(0x44), (std::vector<std::uint8_t>{8, 12}));  // only on a later level
  EXPECT_TRUE(keyboard.keycodes_for(0x7a).empty());

  // Rows Shift, Lock, Control, Mod1 .. Mod5, one keycode each.
  const std::uint8_t modifier_map[] = {0, 0, 0, 11, 9, 0, 0, 0};
  const std::uint32_t num_lock[] = {kKeysymNumLock};
  const std::uint32_t alt[] = {kKeysymAltL, kKeysymAltR};
  const std::uint32_t missing[] = {0xffe7};
  EXPECT_EQ(modifier_mask_for(keyboard, modifier_map, 1, num_lock), 0x10);  // Mod2
  EXPECT_EQ(modifier_mask_for(keyboard, modifier_map, 1, alt), kMod1Mask);
  EXPECT_EQ(modifier_mask_for(keyboard, modifier_map, 1, missing), 0);
}

}  // namespace
}  // namespace corvale::x11
