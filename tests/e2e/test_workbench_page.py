"""The workbench panel in the real engine: its frame and keyboard, the tasks drawer against
the native task list, the task feed from the service page, and where incoming files may open.

One scenario page (site/workbench/panel.js) runs every step in one app session and reports
what the page saw; the tests below check the reports.
"""
import unittest

import harness

TOOL = "/tools/feed/check"
STEPS = ("frame", "drawer-empty", "feed", "drawer-rows", "incoming-pages")


class WorkbenchPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with harness.Session(root_file="workbench/panel.html") as s:
            s.launch_app()
            cls.reports = {name: s.wait_report({"event": name}, timeout=90) for name in STEPS}
            cls.requests = s.requests()

    def step(self, name):
        report = self.reports[name]
        self.assertNotIn("error", report, report.get("stack"))
        return report

    def test_frame_host_modes_and_keyboard(self):
        r = self.step("frame")
        self.assertEqual(r["host"], {"count": 1, "ignore": "true", "parentIsBody": True, "shadow": True, "style": None})
        self.assertEqual(r["tasksReady"], 1)
        self.assertTrue(r["fetchWrapped"])
        start = r["closedAtStart"]
        self.assertEqual((start["open"], start["hidden"], start["inert"], start["ariaHidden"]), (False, True, True, "true"))

        capture = r["capture"]
        self.assertEqual((capture["title"], capture["subtitle"], capture["drawer"], capture["tabsHidden"]),
                         ("Capture and edit", "Choose what you want to share.", False, True))
        self.assertEqual(capture["body"], ["Pick a screen or window, then crop the image before opening it in a tool.",
                                           "Choose screen or window"])
        self.assertEqual(capture["footer"], ["", "Done"])
        self.assertEqual((capture["inert"], capture["ariaHidden"]), (False, "false"))
        self.assertEqual(r["dialog"], ["dialog", "true", "workbench-heading"])
        self.assertEqual(r["zIndex"], "2147483540")

        # [default prevented, focused control afterwards]
        self.assertEqual(r["tabFromLast"], [True, "Close"])
        self.assertEqual(r["shiftTabFromFirst"], [True, "Done"])
        self.assertEqual(r["tabInMiddle"], [False, "Choose screen or window"])
        self.assertEqual(r["tabFromOutside"], [True, "Close"])

        self.assertTrue(r["escapePrevented"])
        self.assertEqual(r["escapeReachedPage"], 0)
        self.assertEqual((r["afterEscape"]["inert"], r["afterEscape"]["ariaHidden"]), (True, "true"))
        self.assertEqual(r["focusBack"], "outside")
        self.assertFalse(r["escapeWhenClosed"])

        self.assertEqual(r["captureEvents"], 1)
        self.assertFalse(r["afterChoose"]["open"])
        self.assertTrue(r["afterInsideClick"])
        self.assertFalse(r["afterBackdrop"]["open"])

    def test_empty_drawer_and_a_reply_for_a_left_content(self):
        r = self.step("drawer-empty")
        opened = r["opened"]
        self.assertEqual((opened["title"], opened["subtitle"], opened["drawer"]),
                         ("Your tasks", "Tool activity from this app session.", True))
        drawn = r["drawn"]
        self.assertEqual(drawn["body"], ["Keep the tool open while it works. This list does not restart tasks or keep "
                                         "them running after you leave.",
                                         "Nothing here yetYour tool activity will appear here as you work."])
        self.assertEqual(drawn["footer"], ["0 running", "Done"])
        self.assertEqual(r["footerActions"], ["footer:Done"])
        switched = r["afterSwitch"]
        self.assertEqual((switched["title"], switched["drawer"], switched["footer"]), ("Capture and edit", False, ["", "Done"]))
        self.assertEqual(switched["body"][0], "Pick a screen or window, then crop the image before opening it in a tool.")

    def test_tool_requests_are_reported_and_left_untouched(self):
        r = self.step("feed")
        # The page gets exactly what its own fetch gave: the same response or the same error.
        for name, status in (("ok", 200), ("fail", 500), ("blankTitle", 200), ("real", 404), ("longest", 200)):
            with self.subTest(name):
                self.assertEqual((r[name]["sameResponse"], r[name]["status"]), (True, status))
        for name, error in (("thrown", "TypeError"), ("aborted", "AbortError")):
            with self.subTest(name):
                self.assertEqual((r[name]["sameError"], r[name]["errorName"]), (True, error))
        # Requests that are not tool requests pass straight through: the very same promise.
        self.assertEqual([u["samePromise"] for u in r["untracked"]], [True] * len(r["untracked"]))

        requests = [t for t in r["tasks"] if t["kind"] == "request"]
        self.assertEqual([(t["title"], t["tool"], t["status"], t["progress"]) for t in requests], [
            ("Long path", "/tools/" + "b" * 213, "complete", None),
            ("Real request", TOOL, "failed", None),
            ("Abort me", TOOL, "cancelled", None),
            ("Tool request", TOOL, "failed", None),
            ("a" * 89, TOOL, "failed", None),        # never half of a surrogate pair
            ("Resize photos now here", TOOL, "complete", None),  # line break, C0 and C1 controls
        ])
        self.assertEqual(len({t["id"] for t in requests}), len(requests))
        self.assertTrue(all(len(t["id"]) == 36 for t in requests))
        self.assertIn({"host": "www.corvale.app", "method": "POST", "path": "/api/tools/real", "dest": "empty"},
                      self.requests)

        processing = [(t["id"], t["status"], t["progress"]) for t in r["tasks"] if t["kind"] == "processing"]
        self.assertEqual(processing, [("proc-0001", "running", 40), ("proc-0002", "running", None),
                                      ("proc-0003", "complete", None), ("proc-0004", "failed", None),
                                      ("proc-0005", "cancelled", None)])
        self.assertFalse(any(t["title"] in ("Numeric id", "Missing tool", "Untracked") for t in r["tasks"]))

    def test_drawer_rows_actions_refresh_and_clear(self):
        r = self.step("drawer-rows")
        rows = {row["title"]: row for row in r["rows"]}
        self.assertEqual(len(r["rows"]), 11)
        expected = {
            "Process running": ("Working", "running", "Your tool is working.", {"label": "40 percent", "width": "40%", "indeterminate": False}),
            "Process waiting": ("Working", "running", "Your tool is working.", {"label": "Task in progress", "width": "", "indeterminate": True}),
            "Process ready": ("Ready", "complete", "Your tool finished this task.", None),
            "Process failed": ("Could not finish", "failed", "Open the tool or retry if your file is still available.", None),
            "Process stopped": ("Cancelled", "cancelled", "This task was stopped before it finished.", None),
            "Long path": ("Check result", "complete", "Open the tool to see whether your result is ready.", None),
            "Abort me": ("Cancelled", "cancelled", "Open the tool to check its result or try again.", None),
            "Real request": ("Could not finish", "failed", "Open the tool to check its result or try again.", None),
        }
        for title, (tag, state, info, bar) in expected.items():
            with self.subTest(title):
                row = rows[title]
                self.assertEqual((row["tag"], row["state"], row["info"], row["bar"]), (tag, state, info, bar))
                # Without the service page's task actions every row offers only "Open tool".
                self.assertEqual(len(row["buttons"]), 1)
                self.assertTrue(row["buttons"][0].endswith(":Open tool"), row["buttons"])
        self.assertEqual(r["panel"]["footer"], ["2 running", "Clear finished", "Done"])
        self.assertEqual(r["footerActions"], ["footer:Clear finished", "footer:Done"])

        self.assertEqual(r["actionButtons"], [["proc-0003:View result", "proc-0003:Open tool"],
                                              ["proc-0004:Retry", "proc-0004:Open tool"]])
        self.assertTrue(r["retryDisabledWhileRunning"])
        self.assertEqual(r["retryFalse"], "Your file is no longer available. Open the tool and choose it again.")
        self.assertEqual(r["retryThrew"], "Could not retry. Open the tool to try again.")
        self.assertFalse(r["viewTrue"]["open"])

        # Ten reports in a burst: one refresh (two at most when the machine stalls between them).
        self.assertIn(r["refreshes"], (1, 2))
        self.assertEqual(r["lastProgress"], {"label": "59 percent", "width": "59%", "indeterminate": False})
        self.assertEqual(r["focusKept"], {"action": "proc-0001:Open tool", "newElement": True})

        self.assertEqual(r["afterClear"], {"rows": ["Process running", "Process waiting"], "footer": ["2 running", "Done"]})
        self.assertEqual(r["clearEvents"], 1)
        self.assertEqual(r["nativeAfterClear"], ["running", "running"])
        self.assertFalse(r["afterOpenTool"]["open"])
        self.assertEqual(r["stillHere"], TOOL)

    def test_incoming_panel_stays_away_from_sign_in_and_checkout(self):
        r = self.step("incoming-pages")
        for path in ("/auth", "/auth/login", "/checkout", "/checkout/pay"):
            self.assertFalse(r[path], path)
        self.assertEqual(r["/authors"], "Choose a tool before anything starts processing.")


if __name__ == "__main__":
    unittest.main()
