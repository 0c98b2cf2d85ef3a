"""The mini tools window in the real engine: opening, the close protocol of both windows,
keep-on-top under a window manager, and the clipboard.

The main window shows site/mini-tools/window.html, which reports unsaved work (so the main
window's own confirmation asks it before closing), opens the mini tools window twice at once
and reports each confirmation request. The mini tools page is the app's own page; it is driven
with the keyboard, as a user would, and watched on the screen and on disk.
"""
import contextlib
import os
import re
import subprocess
import time
import unittest

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from Xlib import X, display as xdisplay, protocol  # noqa: E402

import harness  # noqa: E402
import xwin  # noqa: E402

PYTHON = harness.PYTHON
MINI_TITLE = "^Corvale Mini Tools$"
MAIN_TITLE = "^Corvale Studio$"
# The close dialog's own background; nothing else of the page has this colour.
DIALOG_BACKGROUND = (0x15, 0x11, 0x1F)
# The violet of the calculator's "=" button, the largest coloured area of the first tab.
EQUALS_BUTTON = ((115, 155), (45, 65), (205, 240))
# The text and icon of the pressed pin button (#efe6ff), which no other part has; dimmed
# while the button is marked disabled, they have none of it.
PINNED_BUTTON = ((0xef, 0xef), (0xe6, 0xe6), (0xff, 0xff))
MENU = "_NET_WM_WINDOW_TYPE_POPUP_MENU"

_READ_CLIPBOARD = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""


def note_file(s):
    return os.path.join(s.config_home, "app.corvale.studio", "mini-tools-note.txt")


def window_properties(s, window_id, *names):
    """The window's properties by name (their values as lists), the names of the atoms in its
    state and allowed actions, and its size hints; window_id None is the root window."""
    d = xdisplay.Display(s.display)
    try:
        window = d.screen().root if window_id is None else d.create_resource_object("window", int(window_id))
        values = {}
        for name in names:
            prop = window.get_full_property(d.intern_atom(name), 0)
            values[name] = list(prop.value) if prop else []
        atom_lists = ("_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS")
        values["atoms"] = {atom: d.get_atom_name(atom) for name in atom_lists for atom in values.get(name, [])}
        values["hints"] = None if window_id is None else window.get_wm_normal_hints()
        return values
    finally:
        d.close()


def allowed_actions(s, window_id):
    """What the window manager lets the user do with the window (_NET_WM_ALLOWED_ACTIONS)."""
    return set(window_properties(s, window_id, "_NET_WM_ALLOWED_ACTIONS")["atoms"].values())


def ask_to_maximise(s, window_id):
    """Asks the window manager to maximise the window, as its frame's button or a pager does."""
    d = xdisplay.Display(s.display)
    try:
        window = d.create_resource_object("window", int(window_id))
        atoms = [d.intern_atom(name) for name in ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")]
        event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("_NET_WM_STATE"),
                                             data=(32, [1, atoms[0], atoms[1], 2, 0]))  # add; from a user
        d.screen().root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.flush()
    finally:
        d.close()


def maximised(s, window_id):
    states = window_properties(s, window_id, "_NET_WM_STATE")["atoms"].values()
    return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= set(states)


@contextlib.contextmanager
def openbox(s):
    """openbox managing the session's display while the block runs."""
    with open(os.path.join(s.logs, "openbox.log"), "wb") as log:
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=s.env, stdin=subprocess.DEVNULL,
                              stdout=log, stderr=log)
    try:
        harness.wait_for(lambda: window_properties(s, None, "_NET_SUPPORTING_WM_CHECK")["_NET_SUPPORTING_WM_CHECK"],
                         what="openbox")
        yield
    finally:
        harness.Session._stop(wm)


def kept_above(s, window_id):
    return "_NET_WM_STATE_ABOVE" in window_properties(s, window_id, "_NET_WM_STATE")["atoms"].values()


def windows_named(s, regex):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", regex], env=s.env,
                          capture_output=True, text=True)
    return done.stdout.split()


def geometry(s, window):
    out = s.xdotool("getwindowgeometry", window)
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
    return x, y, w, h


def count_pixels(s, window, ranges):
    """How many pixels of the window lie in the (low, high) ranges of red, green and blue."""
    path = s.screenshot(os.path.join(s.root, "logs", "screen.png"))
    shot = GdkPixbuf.Pixbuf.new_from_file(path)
    channels, stride, pixels = shot.get_n_channels(), shot.get_rowstride(), shot.get_pixels()
    x0, y0, w, h = geometry(s, window)
    x0, y0 = max(0, x0), max(0, y0)
    w, h = min(w, shot.get_width() - x0), min(h, shot.get_height() - y0)
    (r0, r1), (g0, g1), (b0, b1) = ranges
    count = 0
    for y in range(y0, y0 + h):
        row = pixels[y * stride + x0 * channels:y * stride + (x0 + w) * channels]
        count += sum(1 for i in range(0, len(row), channels)
                     if r0 <= row[i] <= r1 and g0 <= row[i + 1] <= g1 and b0 <= row[i + 2] <= b1)
    return count


def dialog_pixels(s, window):
    return count_pixels(s, window, tuple((c, c) for c in DIALOG_BACKGROUND))


def wait_dialog(s, window, shown=True, timeout=harness.DEFAULT_TIMEOUT):
    what = "the close dialog" + ("" if shown else " to go")
    return harness.wait_for(lambda: (dialog_pixels(s, window) > 15000) == shown, timeout, interval=0.3, what=what)


def close_until_dialog(s, window, mini):
    """Asks `window` to close until the mini tools page shows its close dialog (a synthetic
    close message can be lost under load; a repeated request is handled like the first)."""
    def shown(timeout):
        try:
            return wait_dialog(s, mini, timeout=timeout)
        except AssertionError:
            return False
    return xwin.close_until(s.display, window, shown, wait=8)


def keys(s, window, *names):
    s.xdotool("windowfocus", "--sync", window)
    s.xdotool("key", "--delay", "60", *names)


def type_text(s, window, text):
    s.xdotool("windowfocus", "--sync", window)
    s.xdotool("type", "--delay", "60", text)


def open_mini(s):
    """Starts the app on the scenario page; the mini tools window's id once its page shows
    and had a moment to load its note (keys sent before would go nowhere)."""
    app = s.launch_app()
    opened = s.wait_report({"event": "opened"})
    mini = s.wait_window(MINI_TITLE)
    harness.wait_for(lambda: count_pixels(s, mini, EQUALS_BUTTON) > 2000, timeout=60, interval=0.3,
                     what="the mini tools page")
    time.sleep(0.5)
    return app, opened, mini


def confirmations(s):
    return [r for r in s.reports() if r.get("event") == "confirm-close"]


class MiniToolsWindowTest(unittest.TestCase):
    def test_two_quick_opens_give_one_window(self):
        with harness.Session(root_file="mini-tools/window.html") as s:
            _, opened, mini = open_mini(s)
            self.assertEqual(opened["opens"], [{"ok": None}, {"ok": None}])
            # The mini tools commands are not for the main window.
            self.assertEqual(opened["noteHere"]["err"], "Command desktop_mini_data not allowed by ACL")
            time.sleep(1)
            self.assertEqual(windows_named(s, MINI_TITLE), [mini])
            self.assertEqual(geometry(s, mini)[2:], (380, 540))
            props = window_properties(s, mini, "_MOTIF_WM_HINTS")
            self.assertEqual((props["hints"].min_width, props["hints"].min_height), (320, 420))
            # The window manager is told what it offers: Motif's functions field lists resize,
            # move, minimise and close (not "all but maximise", which some read the other way).
            flags, functions = props["_MOTIF_WM_HINTS"][:2]
            self.assertTrue(flags & 0x1)
            self.assertEqual(functions, 0x2 | 0x4 | 0x8 | 0x20, f"functions {functions:#x}")

    def test_unsaved_note_holds_both_closes_until_the_page_lets_go(self):
        with harness.Session(root_file="mini-tools/window.html") as s:
            app, _, mini = open_mini(s)
            main = s.wait_window(MAIN_TITLE)
            # Pin button, calculator tab, then the notes tab and its text area.
            keys(s, mini, "Tab", "Tab", "Right", "Tab")
            type_text(s, mini, "abc")
            # The page's context menu offers nothing that reloads the page (and drops the note).
            s.xdotool("mousemove", "--window", mini, "190", "25", "click", "3")
            harness.wait_for(lambda: xwin.shown_of_type(s.display, MENU), what="the context menu")
            s.xdotool("key", "--delay", "100", "Down", "Return", "Escape")
            harness.wait_for(lambda: not xwin.shown_of_type(s.display, MENU), what="the context menu to close")

            # Its own close is held while the note is unsaved; "Keep open" keeps it.
            self.assertTrue(close_until_dialog(s, mini, mini), "the mini tools page was never asked")
            keys(s, mini, "Escape")
            wait_dialog(s, mini, shown=False)

            # A close of the main window is held too, and handed to the mini tools page.
            self.assertTrue(close_until_dialog(s, main, mini), "the mini tools page was never asked")
            self.assertEqual(confirmations(s), [])
            self.assertIsNone(app.poll())

            # "Save note & close": the note is saved, the mini tools window goes, and the held
            # close of the main window comes back once, to the main page's own confirmation.
            keys(s, mini, "Tab", "Tab", "Return")
            harness.wait_for(lambda: not windows_named(s, MINI_TITLE), what="the mini tools window to close")
            s.wait_report({"event": "confirm-close"})
            self.assertEqual(app.wait(timeout=60), 0)
            self.assertEqual([c["count"] for c in confirmations(s)], [1])
            with open(note_file(s), encoding="utf-8") as f:
                self.assertEqual(f.read(), "abc")
            self.assertEqual([n for n in os.listdir(os.path.dirname(note_file(s))) if n.startswith(".mini-note-")], [])

    def test_under_a_window_manager_it_pins_above_others_and_never_maximises(self):
        with harness.Session(root_file="mini-tools/window.html") as s, openbox(s):
            _, _, mini = open_mini(s)
            main = s.wait_window(MAIN_TITLE)
            # openbox offers maximise to every resizable window, whatever the Motif hint says;
            # asked to maximise, the main window does and the mini tools window stays as it was.
            self.assertLessEqual({"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
                                  "_NET_WM_ACTION_CLOSE"}, allowed_actions(s, mini))
            size = geometry(s, mini)[2:]
            # Asked again until the main window is maximised (a request that came before the
            # window manager had taken a window on does nothing); the mini tools window, asked
            # first each time, has been asked by then, and ends up as it was.
            harness.wait_for(lambda: ask_to_maximise(s, mini) or ask_to_maximise(s, main) or maximised(s, main),
                             interval=1.0, what="the main window maximised")
            harness.wait_for(lambda: not maximised(s, mini) and geometry(s, mini)[2:] == size,
                             what="the mini tools window as it was")

            self.assertFalse(kept_above(s, mini))  # it opens unpinned
            keys(s, mini, "Tab", "space")
            harness.wait_for(lambda: kept_above(s, mini), what="the window kept above")
            # The page dims its button until the reply is in: the next press waits for it.
            harness.wait_for(lambda: count_pixels(s, mini, PINNED_BUTTON) > 20, interval=0.3,
                             what="the pin button pressed and ready")
            keys(s, mini, "space")
            harness.wait_for(lambda: not kept_above(s, mini), what="the window no longer above")

    def test_copied_result_reaches_the_clipboard(self):
        with harness.Session(root_file="mini-tools/window.html") as s:
            _, _, mini = open_mini(s)
            # Pin button, calculator tab, the calculation; then past the 20 keys to "Copy result".
            keys(s, mini, "Tab", "Tab", "Tab")
            type_text(s, mini, "6*7")
            keys(s, mini, "Return", *["Tab"] * 21, "Return")
            read = lambda: subprocess.run([PYTHON, "-c", _READ_CLIPBOARD], env=s.env, capture_output=True,
                                          text=True, timeout=30).stdout
            self.assertEqual(harness.wait_for(lambda: read() == "42" and "42", what="the result on the clipboard"),
                             "42")


if __name__ == "__main__":
    unittest.main()
