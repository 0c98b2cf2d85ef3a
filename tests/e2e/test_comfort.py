"""Display comfort in the real engine: the interface size chosen in the panel is applied to
the main web view, kept by page loads and by the next start, and stepped with the zoom keys;
the guide text size enlarges a tool page's guide sections only.

The page reads the web view's zoom back as its own width in CSS pixels: the window is 1360
pixels wide inside, so at 125 % the page is 1088 CSS pixels wide.
"""
import json
import os
import unittest

import harness
import xwin
from test_app_bar import SITE, shoot

INNER_WIDTH = 1360


def comfort_file(s):
    return os.path.join(s.config_home, "app.corvale.studio", "desktop-comfort.json")


class ZoomTest(unittest.TestCase):
    def assertZoomed(self, report, zoom):
        self.assertNotIn("error", report, report.get("stack"))
        self.assertEqual(report["state"]["zoom"], zoom)
        self.assertLessEqual(abs(report["width"] * zoom / 100 - INNER_WIDTH), 2, report)

    def test_zoom_survives_a_page_load_and_a_restart_and_follows_the_keys(self):
        with harness.Session(site=SITE, root_file="comfort.html") as s:
            app = s.launch_app()
            zoomed = s.wait_report({"event": "zoomed"}, timeout=60)
            self.assertZoomed(zoomed, 125)
            self.assertEqual(zoomed["before"], INNER_WIDTH)
            self.assertEqual(zoomed["pressed"], ["125%", "Standard"])
            shoot(s, "panel-comfort-125.png")
            with open(comfort_file(s), "rb") as f:
                self.assertEqual(f.read(), b'{"zoom":125,"reading":100}')
            self.assertZoomed(s.wait_report({"event": "reloaded"}), 125)

            window = s.wait_window("^Corvale Studio$")

            self.assertTrue(xwin.close_until_exited(s.display, window, app), "the app did not close")
            s.launch_app()
            self.assertZoomed(s.wait_report({"event": "restarted"}, timeout=60), 125)

            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowfocus", "--sync", window)
            s.xdotool("key", "--window", window, "ctrl+minus")
            self.assertZoomed(s.wait_report({"event": "stepped-down"}), 110)
            s.xdotool("key", "--window", window, "ctrl+0")
            self.assertZoomed(s.wait_report({"event": "reset"}), 100)
            with open(comfort_file(s), "rb") as f:
                self.assertEqual(json.load(f), {"zoom": 100, "reading": 100})


class ReadingTest(unittest.TestCase):
    def test_guide_text_grows_and_comes_back(self):
        with harness.Session(site=SITE, root_file="to-reading.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "reading"}, timeout=60)
        self.assertNotIn("error", r, r.get("stack"))
        own_p = ["14px", "", "", ""]
        own_li = ["16px", "", "20px", "important"]
        self.assertEqual((r["before"]["p"]["inline"], r["before"]["li"]["inline"]), (own_p, own_li))
        # 14 px with the normal line height at 115 %: 16.1 px on 25.76 px.
        self.assertEqual(r["larger"]["p"], {"size": "16.1px", "line": "25.76px",
                                            "inline": ["16.1px", "important", "25.76px", "important"]})
        # 16 px on 20 px: the line takes 1.5 times the new size, which is more.
        self.assertEqual(r["larger"]["li"]["inline"], ["18.4px", "important", "27.6px", "important"])
        # Text outside the guide sections never changes.
        self.assertEqual(r["larger"]["result"], r["before"]["result"])
        self.assertEqual(r["standard"], r["before"])
        self.assertEqual(r["offTool"], r["before"])
        self.assertEqual(r["back"]["p"]["inline"], ["18.2px", "important", "29.12px", "important"])


if __name__ == "__main__":
    unittest.main()
