"""The app bar and the app menu (menu.js) in the real engine.

A service page of the desktop site (site/desktop/) drives the menu from inside the page and
reports what it saw; the app-local start page is driven with real keys. Screenshots of the bar
and the open menu go to the e2e work folder (build/e2e/app-bar-*.png).
"""
import json
import os
import re
import unittest

import harness
from test_start_page import Shot, window_box

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(HERE, "site", "desktop")
SHOTS = os.environ.get("CORVALE_E2E_WORK") or os.path.join(HERE, "..", "..", "build", "e2e")
PRIMARY = harness.SERVICE_ORIGINS[0]

SERVICE_ITEMS = ["#Your workspace", "Home", "Reload page", "Open files", "Your tasks", "Downloads",
                 "Show last download", "Capture and edit", "Mini tools", "Display & reading", "Focus mode",
                 "Tool layout", "Appearance", "App preferences", "|", "Check for updates", "Privacy preferences",
                 "Help center", "About Corvale", "|", "Exit Corvale"]
SPACE_RULES = ("body .h-screen:has(> main > #app-main-content){height:calc(100dvh - 34px)!important;"
               "margin-top:34px}body .h-screen:has(> main > #app-main-content) aside.fixed{top:34px!important;"
               "height:calc(100dvh - 34px)!important}")
BAR_DARK = ((0x08, 0x20), (0x08, 0x18), (0x10, 0x2a))   # the bar's gradient, #161122 to #0b0c14
ROW_ICON = ((0xa0, 0xd0), (0x88, 0xb8), (0xcc, 0xf5))   # #bba7e7
EXIT_ICON = ((0xb8, 0xe0), (0x80, 0xa8), (0x90, 0xb8))  # #cf97a6


def version():
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(corvale_studio VERSION (\S+)", f.read()).group(1)


def shoot(s, name):
    return Shot(s.screenshot(os.path.join(SHOTS, name)))


def icon_rows(shot, window, colour):
    """How many rows of the open menu show an icon of that colour: runs of lines in the
    panel's icon column, at least 15 pixels apart (rows are 38 px high, icons 16)."""
    x, y, _, h = window
    lines = sorted({py for _, py in shot.find(colour, (x + 20, y + 40, 30, h - 60))})
    return sum(1 for i, line in enumerate(lines) if i == 0 or line - lines[i - 1] >= 15)


def menu_painted(shot, window):
    """The shot once the menu's last row (Exit Corvale, rose) shows, else None."""
    return shot if icon_rows(shot, window, EXIT_ICON) == 1 else None


def bar_is_drawn(shot, window):
    x, y, w, _ = window
    return all(shot.find(BAR_DARK, (px, y + 8, 1, 1)) for px in (x + w // 3, x + w // 2, x + w - 200))


class ServicePageMenuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reports = {}
        with harness.Session(site=SITE, root_file="menu.html") as s:
            s.launch_app()
            for name in ("bar", "keys", "events", "closing", "toast"):
                cls.reports[name] = s.wait_report({"event": name}, timeout=60)
            s.wait_report({"event": "menu-open"})
            cls.window = window_box(s)
            # The engine paints a moment later on a loaded machine.
            cls.shot = harness.wait_for(lambda: menu_painted(shoot(s, "app-bar-service-menu.png"), cls.window),
                                        interval=0.3, what="the open menu")

    def report(self, name):
        report = self.reports[name]
        self.assertNotIn("error", report, report.get("stack"))
        return report

    def test_bar_and_rows(self):
        bar = self.report("bar")
        self.assertEqual(bar["hostStyle"], ["fixed", "0px 0px auto", "34px", "2147483500", "isolate"])
        self.assertFalse(bar["captureIgnored"])
        self.assertTrue(bar["parentIsBody"])
        self.assertEqual(bar["version"], "Linux · " + version())
        self.assertEqual(bar["name"], "Corvale Studio")
        self.assertEqual(bar["logo"], PRIMARY + "/icon-192.png")
        self.assertEqual(bar["button"], ["menu", "false", "Corvale app menu", "corvale-app-actions"])
        self.assertEqual(bar["panel"], ["menu", "Corvale app actions", ""])
        self.assertEqual(bar["items"], SERVICE_ITEMS)
        self.assertEqual(bar["hints"], [["Reload page", "Ctrl R"], ["Downloads", "Ctrl J"],
                                        ["Focus mode", "Ctrl Shift F"], ["Exit Corvale", "Alt F4"]])
        self.assertEqual(bar["delays"], [f"{16 * i}ms" for i in range(18)])
        self.assertIn("exit", bar["exitClass"].split())
        # The service's frame and sidebar start under the bar.
        self.assertEqual(bar["space"], SPACE_RULES)
        self.assertTrue(bar["spaceInHead"])
        self.assertEqual((bar["frameTop"], bar["frameHeight"], bar["asideTop"]), (34, 34, 34))

    def test_keys(self):
        self.assertEqual(self.report("keys")["seen"], [
            ["ArrowDown on the button", True, "Home"],
            ["ArrowUp", "Exit Corvale", False],      # wraps to the last row; default prevented
            ["ArrowDown", "Home", False],            # and back to the first
            ["End", "Exit Corvale", False],
            ["ArrowDown", "Home", False],
            ["ArrowDown", "Reload page", False],
            ["Home", "Home", False],
            ["ArrowUp", "Exit Corvale", False],
            ["Escape in the panel", False, "button"],
            ["Escape on the button", False, "button"],
            ["click", True, "button"],               # a click leaves the focus where it was
            ["click again", False],
        ])

    def test_event_rows_raise_plain_events_and_close_the_menu(self):
        events = self.report("events")
        self.assertEqual(events["received"], [
            [name, "Event", False] for name in (
                "corvale:open-incoming", "corvale:open-tasks", "corvale:capture", "corvale:open-comfort",
                "corvale:toggle-focus", "corvale:open-layout", "corvale:open-appearance", "corvale:open-workbench")])
        self.assertEqual(events["closedAfter"], [True] * 8)

    def test_closing_triggers(self):
        closing = self.report("closing")
        self.assertEqual(closing, {**closing, "pressOutside": False, "pressOnBar": True, "windowBlur": False,
                                   "tab": False, "focusLeft": False})

    def test_failed_row_shows_one_toast_that_goes_away(self):
        toast = self.report("toast")
        self.assertEqual(toast["toasts"], ["Save a file first, then use this menu to find it."])
        self.assertFalse(toast["open"])

    def test_screenshot_shows_the_bar_and_the_open_menu(self):
        self.assertTrue(bar_is_drawn(self.shot, self.window))
        self.assertEqual(icon_rows(self.shot, self.window, ROW_ICON), 17)
        self.assertEqual(icon_rows(self.shot, self.window, EXIT_ICON), 1)


class StartPageMenuTest(unittest.TestCase):
    def test_start_page_menu_has_the_twelve_app_rows(self):
        # The probe never answers: the start page stays while the test looks at it.
        with harness.Session(site=SITE, root_file="menu.html", manifest_hang=True) as s:
            s.launch_app()
            s.wait_request({"path": "/manifest.json"})
            window = window_box(s)
            x, y, _, _ = window
            harness.wait_for(lambda: bar_is_drawn(shoot(s, "app-bar-start-page.png"), window),
                             interval=0.2, what="the bar on the start page")
            s.xdotool("mousemove", x + 60, y + 17, "click", "1")
            # Under load the engine can show the last row before it has painted every icon.
            shot = harness.wait_for(
                lambda: (lambda shot: shot if shot and icon_rows(shot, window, ROW_ICON) >= 11 else None)(
                    menu_painted(shoot(s, "app-bar-start-menu.png"), window)),
                interval=0.3, what="the open menu with its icons")
            self.assertEqual(icon_rows(shot, window, ROW_ICON), 11)


class MenuActionsTest(unittest.TestCase):
    """The rows that the native side carries out, on a service page."""

    def checked(self, report):
        self.assertNotIn("error", report, report.get("stack"))
        return report

    def test_exit_last_download_panels_reload_key_and_help(self):
        with harness.Session(site=SITE, root_file="menu-actions.html", portal={"answer": "cancel"},
                             file_manager=True) as s:
            folder = os.path.join(s.home, "Chosen")
            os.makedirs(folder)
            target = os.path.join(folder, "menu.txt")
            s.script_portal(answer="path", path=target)
            app = s.launch_app()

            exiting = self.checked(s.wait_report({"event": "exit-during-save"}, timeout=60))
            self.assertEqual((exiting["asked"], exiting["shown"]["title"], exiting["outcome"], exiting["toasts"]),
                             (1, "Leave unfinished work?", "saved", []))
            self.assertIsNone(app.poll(), "the app closed although the user kept working")

            self.assertEqual(self.checked(s.wait_report({"event": "last-download"}))["toasts"], [])
            s.wait_file_manager(lambda call: target in json.dumps(call))

            rows = self.checked(s.wait_report({"event": "panel-rows"}))
            self.assertEqual((rows["kinds"], rows["navigation"]), (["downloads", "about"], "navigate"))

            # WebKitGTK has no reload key of its own: the app's Ctrl+R reloads the page,
            # unless the page keeps the key for itself.
            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowfocus", "--sync", window)
            s.xdotool("key", "--window", window, "ctrl+r")
            self.assertEqual(self.checked(s.wait_report({"event": "reloaded"}))["navigation"], "reload")
            s.wait_report({"event": "kept-key"})
            s.xdotool("key", "--window", window, "ctrl+r")
            self.assertGreaterEqual(self.checked(s.wait_report({"event": "not-reloaded"}))["seen"], 1)

            # Help opens in the main window itself, not in the browser.
            s.wait_request({"path": "/help", "dest": "document"})
            self.assertEqual(s.browser_opened(), [])


if __name__ == "__main__":
    unittest.main()
