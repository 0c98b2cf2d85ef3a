"""The shell core in the real engine: reload, crash recovery, the close protocol, placement."""
import json
import os
import time
import unittest

import harness
import xwin

TOOL = "/tools/image/resize"


def state_file(s):
    return os.path.join(s.config_home, "app.corvale.studio", "desktop-state.json")


class ReloadAndRecoveryTest(unittest.TestCase):
    def test_reload_resets_the_shell_and_a_crash_leads_to_recovery(self):
        with harness.Session(root_file="scenarios/shell.html") as s:
            app = s.launch_app()
            s.wait_report({"event": "busy"})
            after = s.wait_report({"event": "after-reload"})
            self.assertEqual((after["busy"], after["dirty"]), (False, False))
            self.assertEqual(after["lastTool"], TOOL)
            self.assertEqual(after["tasks"], ["interrupted"])

            window = s.wait_window("^Corvale Studio$")
            self.assertGreater(xwin.kill_web_processes(app.pid), 0)
            # The recovery page's first button reopens the last tool page. Until the page has
            # loaded, the keys land nowhere: press again until the tool page reports. The click
            # lands on the page's empty margin, under the app bar.
            reopened = {"event": "tool-page", "page": "https://www.corvale.app" + TOOL}
            deadline = time.monotonic() + 90
            while True:
                s.xdotool("windowfocus", "--sync", window)
                s.xdotool("mousemove", "--window", window, "12", "200", "click", "1")
                s.xdotool("key", "--window", window, "Tab", "Return")
                try:
                    s.wait_report(reopened, timeout=3)
                    break
                except AssertionError:
                    if time.monotonic() > deadline:
                        raise
            self.assertIsNone(app.poll())


class CloseProtocolTest(unittest.TestCase):
    def test_close_waits_for_the_page_then_goes(self):
        with harness.Session(root_file="scenarios/close.html") as s:
            app = s.launch_app()
            s.wait_report({"event": "dirty"})
            window = s.wait_window("^Corvale Studio$")
            def asked(timeout):
                try:
                    return s.wait_report({"event": "confirm-close"}, timeout=timeout)
                except AssertionError:
                    return None

            self.assertTrue(xwin.close_until(s.display, window, asked), "the page was never asked")
            self.assertIsNone(app.poll())  # held until the page answers
            self.assertEqual(app.wait(timeout=90), 0)


class PlacementTest(unittest.TestCase):
    def test_placement_survives_a_restart(self):
        with harness.Session(root_file="scenarios/bridge.html") as s:
            app = s.launch_app()
            s.wait_report({"event": "bridge"})
            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowsize", "--sync", window, "900", "640")
            s.xdotool("windowmove", "--sync", window, "120", "90")
            time.sleep(0.5)

            self.assertTrue(xwin.close_until_exited(s.display, window, app), "the app did not close")
            self.assertEqual(app.returncode, 0)
            with open(state_file(s)) as f:
                placement = json.load(f)["placement"]
            self.assertEqual((placement["x"], placement["y"], placement["width"], placement["height"]),
                             (120, 90, 900, 640))

            s.launch_app()
            window = s.wait_window("^Corvale Studio$")
            geometry = harness.wait_for(lambda: _geometry(s, window) == (120, 90, 900, 640) and _geometry(s, window),
                                        timeout=60, what="the restored placement")
            self.assertEqual(geometry, (120, 90, 900, 640))


def _geometry(s, window):
    values = {}
    for line in s.xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


if __name__ == "__main__":
    unittest.main()
