"""Key grabs by another X client, as a program that holds a global shortcut would make."""
from Xlib import X, XK, display, error

MODIFIERS = {"ctrl": X.ControlMask, "alt": X.Mod1Mask, "shift": X.ShiftMask}
# Grabbed with Caps Lock and Num Lock (Mod2 on the X server's default keymap) in every mix.
LOCKS = (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask)


class OtherClient:
    def __init__(self, display_name):
        self.display = display.Display(display_name)
        self.root = self.display.screen().root

    def grab(self, combo):
        """Grabs "ctrl+alt+shift+g"; False when another client holds it (BadAccess)."""
        *mods, key = combo.split("+")
        mask = 0
        for m in mods:
            mask |= MODIFIERS[m]
        keycode = self.display.keysym_to_keycode(XK.string_to_keysym(key))
        refused = error.CatchError(error.BadAccess)
        for lock in LOCKS:
            self.root.grab_key(keycode, mask | lock, False, X.GrabModeAsync, X.GrabModeAsync, onerror=refused)
        self.display.sync()
        return refused.get_error() is None

    def close(self):
        self.display.close()


def is_free(display_name, combo):
    """Whether another client could grab the combination now (nobody holds it)."""
    client = OtherClient(display_name)
    try:
        return client.grab(combo)
    finally:
        client.close()
