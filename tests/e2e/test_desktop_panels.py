"""The desktop panels (desktop.js) in the real engine: downloads, about and updates, the close
confirmation, the offline banner, activity reports and the checkout hand-off.

Scenario pages of the desktop site (site/desktop/) drive the panels from inside the page and
report what they saw; the test plays the user's part outside it (keys, close requests, the
save dialog, the network) and checks what reached the desktop. Screenshots of each panel go to
the e2e work folder (build/e2e/panel-*.png).
"""
import json
import os
import time
import unittest

import harness
import xwin
from test_app_bar import SITE, shoot
from test_start_page import window_box

PRIMARY = harness.SERVICE_ORIGINS[0]
TOOL = "/tools/desk/editor"


def checked(test, report):
    test.assertNotIn("error", report, report.get("stack"))
    return report


class DownloadsPanelTest(unittest.TestCase):
    def test_ctrl_j_then_a_save_in_progress_and_complete(self):
        with harness.Session(site=SITE, root_file="downloads.html", portal={"answer": "cancel"},
                             file_manager=True) as s:
            folder = os.path.join(s.home, "Chosen")
            os.makedirs(folder)
            s.script_portal(answer="path", path=os.path.join(folder, "report.txt"), delay=3)
            s.launch_app()
            ready = checked(self, s.wait_report({"event": "ready"}, timeout=60))
            self.assertEqual((ready["notTaken"], ready["kind"]), ([True, True], None))

            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowfocus", "--sync", window)
            s.xdotool("key", "--window", window, "ctrl+j")
            empty = checked(self, s.wait_report({"event": "empty"}))
            self.assertEqual((empty["empty"]["kind"], empty["empty"]["title"], empty["empty"]["body"],
                              empty["empty"]["focused"]),
                             ("downloads", "Downloads", "Your saved files will appear here.", "Close panel"))
            self.assertIsNone(empty["closed"])

            saving = checked(self, s.wait_report({"event": "saving"}, timeout=60))
            row = saving["saving"]["rows"][0]
            self.assertEqual(row, {**row, "name": "report.txt", "meta": "Saving · 0 B / 1.5 MB", "folder": None,
                                   "progress": {"now": "0", "max": str(1536 * 1024)}, "buttons": ["Cancel save"]})
            # Only a saving row: nothing to clear yet; the list polls while the row saves.
            self.assertEqual(saving["saving"]["buttons"], ["Cancel save"])
            self.assertTrue(saving["redrawn"])
            self.assertEqual(saving["outcome"], "saved")
            done = saving["done"]["rows"][0]
            # "Drag file" comes with the workspace script of service pages.
            self.assertEqual(done, {**done, "meta": "Saved · 1.5 MB", "folder": folder, "progress": None,
                                    "buttons": ["Open file", "Drag file", "Show in folder"]})
            # A row button's marker: the row's id followed directly by its action.
            row_id = saving["id"]
            self.assertEqual(saving["markers"], {"saving": [row_id + "cancel"],
                                                 "done": [row_id + "open_file", row_id + "drag", row_id + "reveal"]})
            shoot(s, "panel-downloads.png")

            reveal = checked(self, s.wait_report({"event": "reveal"}))
            self.assertEqual(reveal["errors"], [])
            s.wait_file_manager(lambda c: os.path.join(folder, "report.txt") in str(c))

            cleared = checked(self, s.wait_report({"event": "cleared"}))
            self.assertEqual(cleared["question"]["body"],
                             "Clear this list? Files on your computer will stay where you saved them. Keep list Clear list")
            self.assertEqual(cleared["after"]["rows"], [])
            self.assertTrue(os.path.isfile(os.path.join(folder, "report.txt")))


class ClosePanelTest(unittest.TestCase):
    def test_every_answer_to_the_close_confirmation(self):
        with harness.Session(site=SITE, root_file="to-close.html") as s:
            app = s.launch_app()
            self.assertTrue(checked(self, s.wait_report({"event": "dirty"}, timeout=60))["dirty"])
            window = s.wait_window("^Corvale Studio$")

            def asked(turn):
                return lambda timeout: self._report_within(s, "asked-" + str(turn), timeout)

            for turn in (1, 2):
                self.assertTrue(xwin.close_until(s.display, window, asked(turn)), f"close {turn} was not asked")
                answer = checked(self, s.wait_report({"event": f"asked-{turn}"}))
                shown = answer["shown"]
                self.assertEqual((shown["title"], shown["buttons"], shown["focused"]),
                                 ("Leave unfinished work?", ["Keep working", "Close Corvale"], "Close panel"))
                self.assertIn("you may have unsaved changes. Closing now can stop it.", shown["body"])
                self.assertTrue(answer["centred"])
                self.assertIsNone(answer["closedPanel"])
                # The panel answered "keep": a later confirmation finds nothing pending.
                self.assertIsNone(answer["lateConfirm"])
                time.sleep(1.5)
                self.assertIsNone(app.poll(), f"the app closed after answer {turn}")

            self.assertTrue(xwin.close_until(s.display, window, asked(3)), "close 3 was not asked")
            self.assertEqual(app.wait(timeout=60), 0)

    @staticmethod
    def _report_within(s, name, timeout):
        try:
            return s.wait_report({"event": name}, timeout=timeout)
        except AssertionError:
            return None


class ActivityTest(unittest.TestCase):
    def test_busy_unsaved_changes_and_tool_page(self):
        with harness.Session(site=SITE, root_file="to-activity.html") as s:
            s.launch_app()
            seen = checked(self, s.wait_report({"event": "activity"}, timeout=90))["seen"]
        self.assertEqual(seen, {
            "installed": [False, False, TOOL],
            "uncountedFields": [False, False, TOOL],   # search, password and email fields
            "typed": [False, True, TOOL],
            "processing": [True, True, TOOL],
            "disabledWithoutBusyWord": [False, True, TOOL],
            "leftTool": [False, False, TOOL],          # off the tool page nothing is unsaved
            "backAndTyped": [False, True, TOOL],
            "fileSaved": [False, False, TOOL],
            "duringBurst": False,                      # the report waits until the page settles
            "afterBurst": [True, False, TOOL],
        })


class UpdatesPanelTest(unittest.TestCase):
    def test_about_updates_and_the_store_hand_offs(self):
        with harness.Session(site=SITE, root_file="to-store.html") as s:
            app = s.launch_app()
            about = checked(self, s.wait_report({"event": "about"}, timeout=60))
            self.assertEqual(about["about"]["title"], "About Corvale")
            self.assertEqual(about["about"]["buttons"],
                             ["Check for updates", "Help center", "Release notes", "Copy app details"])
            self.assertIn("Corvale Studio Version ", about["about"]["body"])
            self.assertIn("Tools for work, study and play.", about["about"]["body"])
            self.assertEqual(about["logo"], PRIMARY + "/icon-192.png")

            updates = checked(self, s.wait_report({"event": "updates"}))
            shown = updates["shown"]
            self.assertEqual(shown["title"], "Updates")
            self.assertEqual(shown["buttons"], ["Open your app store", "Use the Store website"])
            self.assertIn("Move to your app store Installed version: ", shown["body"])
            self.assertIn("Close Corvale when your app store opens", shown["body"])
            self.assertTrue(updates["checked"])
            self.assertEqual(updates["web"], {"status": "The Store website is open in your browser. Corvale will stay open.",
                                              "failed": False})
            s.wait_browser(PRIMARY + "/desktop/linux")

            refused = checked(self, s.wait_report({"event": "refused-while-busy"}))
            self.assertEqual(refused, {**refused, "failed": True,
                                       "status": "Finish your current task or file save before closing Corvale for an update."})
            self.assertNotIn("appstream://app.corvale.studio", s.browser_opened())
            s.raise_flag("looked")

            closing = checked(self, s.wait_report({"event": "store-then-close"}, timeout=60))
            s.wait_browser("appstream://app.corvale.studio")
            # The unsaved changes hold the close that the hand-off asked for.
            self.assertEqual(closing["then"], "Leave unfinished work?")
            self.assertIsNone(app.poll())


class OfflineBannerTest(unittest.TestCase):
    def test_banner_stays_until_the_service_answers(self):
        with harness.Session(site=SITE, root_file="offline.html") as s:
            s.launch_app()
            banner = checked(self, s.wait_report({"event": "banner"}, timeout=60))
            self.assertEqual((banner["count"], banner["role"]), (1, "status"))
            self.assertEqual(banner["text"], "You're offline. Keep this window open to preserve your work. Try again")
            x, y, _, _ = window_box(s)
            point = (x + int(banner["button"][0]), y + int(banner["button"][1]))
            shoot(s, "panel-offline.png")

            # The service does not answer: the banner gives its probe up at its own limit.
            s.start_standin(manifest_hang=True)
            s.xdotool("mousemove", *point, "click", "1")
            s.wait_connection({"event": "held", "path": "/manifest.json"})
            s.raise_flag("givenup")
            s.wait_report(lambda r: r.get("event") == "press" and len(r["log"]) == 1)
            s.start_standin(manifest_hang=False)
            probes = len([q for q in s.requests() if q["path"] == "/manifest.json"])
            s.xdotool("mousemove", *point, "click", "1")
            pressed = checked(self, s.wait_report({"event": "pressed"}, timeout=60))
            self.assertEqual(pressed["log"], ["kept", "removed"])
            self.assertEqual(len([q for q in s.requests() if q["path"] == "/manifest.json"]), probes + 1)
            s.raise_flag("counted")
            checked(self, s.wait_report({"event": "online"}))


class CheckoutTest(unittest.TestCase):
    def test_checkout_wall_hand_off_and_purchase_check(self):
        with harness.Session(site=SITE, root_file="to-checkout.html") as s:
            s.launch_app()
            wall = checked(self, s.wait_report({"event": "wall"}, timeout=60))
            self.assertEqual(wall["label"], "Browser checkout")
            self.assertTrue(wall["wall"].startswith("CORVALE CHECKOUT Continue in your browser. Pay on corvale.app"))
            self.assertIn("Use the same Corvale account in the browser. Checkout in INR · ₹", wall["wall"])
            self.assertEqual((wall["inert"], wall["lock"]), (True, "true"))
            shoot(s, "panel-checkout.png")

            opened = checked(self, s.wait_report({"event": "continue"}))
            self.assertEqual(opened, {"event": "continue", "failed": False, "status":
                                      "Checkout is open in your browser. Return here after paying, then select Check payment."})
            # The query's plan and coupon go along; the known market replaces the currency.
            s.wait_browser(PRIMARY + "/checkout?plan=pro&coupon=SAVE10&market=IN")
            # The purchases already on the account were read before the browser opened.
            self.assertGreaterEqual(len([q for q in s.requests() if q["path"] == "/api/billing/purchases"]), 1)

            check = checked(self, s.wait_report({"event": "check"}))
            self.assertEqual(check["status"], "No new payment is confirmed yet. If you just paid, wait a moment and check "
                                              "again. Make sure you used the same Corvale account in the browser.")
            self.assertEqual(check["refreshed"], 0)

            left = checked(self, s.wait_report({"event": "left"}))
            self.assertEqual(left, {**left, "inert": False, "lock": None})
            looked_up = checked(self, s.wait_report({"event": "market-lookup"}))
            self.assertIn("Checkout in USD · $", looked_up["wall"])
            self.assertTrue(looked_up["inert"])


class PanelsLookTest(unittest.TestCase):
    """Each panel in turn, for a screenshot; the downloads list shows stored downloads."""

    def test_each_panel_as_shown(self):
        with harness.Session(site=SITE, root_file="look.html") as s:
            pictures = os.path.join(s.home, "Pictures")
            os.makedirs(pictures)
            with open(os.path.join(pictures, "photo.png"), "wb") as f:
                f.write(b"\x89PNG" + bytes(1532))
            store = os.path.join(s.config_home, "app.corvale.studio")
            os.makedirs(store)
            row = lambda i, name, size, status, path=None, tool=None: {
                "id": f"d-{i}", "name": name, "bytes": size, "written": size, "status": status,
                "created": 1700000000 + i, "path": path, "tool": tool}
            downloads = [row(1, "photo.png", 1536, "complete", os.path.join(pictures, "photo.png"), "/tools/image/resize"),
                         row(2, "clip.mp4", 2 * 1024 ** 3, "interrupted"),
                         row(3, "notes.txt", 500, "failed"),
                         row(4, "draft.pdf", 5 * 1024 ** 2 // 2, "cancelled", None, "/tools/pdf/merge"),
                         row(5, "gone.txt", 10, "complete", os.path.join(pictures, "gone.txt"))]
            with open(os.path.join(store, "desktop-state.json"), "w", encoding="utf-8") as f:
                json.dump({"placement": None, "lastTool": None, "lastSaveDir": None, "downloads": downloads}, f)
            s.launch_app()
            seen = {}
            while True:
                look = checked(self, s.wait_report(lambda r: r.get("event") == "look" and r["name"] not in seen,
                                                   timeout=60))
                seen[look["name"]] = look
                if look["name"] == "end":
                    break
                time.sleep(1.2)  # the engine paints a moment after the page changed
                shoot(s, f"panel-{look['name']}.png")

        listed = seen["downloads"]
        self.assertEqual([(r["name"], r["meta"], r["folder"], r["buttons"]) for r in listed["rows"]], [
            ("photo.png", "Saved · 1.5 KB", pictures, ["Open file", "Drag file", "Show in folder", "Open tool"]),
            ("clip.mp4", "Interrupted · 2.00 GB", None, []),
            ("notes.txt", "Not saved · 500 B", None, []),
            ("draft.pdf", "Cancelled · 2.5 MB", None, ["Open tool"]),
            ("gone.txt", "Saved · 10 B", pictures, ["Show in folder"]),   # the file is gone: no Open file
        ])
        self.assertEqual(listed["colours"], ["rgb(110, 231, 183)", "rgb(253, 164, 175)", "rgb(253, 164, 175)",
                                             "rgb(196, 181, 253)", "rgb(110, 231, 183)"])
        self.assertEqual(listed["buttons"][-1], "Clear finished downloads")
        self.assertEqual(seen["close"]["title"], "Leave unfinished work?")
        self.assertIn("Checkout in USD · $", seen["checkout"]["wall"])
        self.assertIn("Display & reading Make Corvale easier to use on your screen.", seen["comfort"]["comfort"])


if __name__ == "__main__":
    unittest.main()
