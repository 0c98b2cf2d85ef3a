"""What pages hand the app through the web engine's own roads, in the real engine."""
import time
import unittest

import harness


class ArgumentsTest(unittest.TestCase):
    def test_lone_surrogates_read_as_replacement_characters(self):
        with harness.Session(root_file="engine-roads/arguments.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "arguments"})
            # Before: the whole argument text was refused, and the call answered
            # "missing required key busy".
            self.assertEqual(r["activity"], {"ok": None})
            self.assertEqual(r["taskEvent"], {"ok": None})
            titles = [task["title"] for task in r["tasks"]["ok"]]
            self.assertEqual(titles, ["Report \ufffd"])


def peak_memory_kib(pid):
    """The process's peak resident memory (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class BoundedCallsTest(unittest.TestCase):
    def test_calls_over_the_cap_are_refused_before_they_reach_the_app(self):
        with harness.Session(root_file="engine-roads/bounds.html") as s:
            app = s.launch_app()
            r = s.wait_report({"event": "bounds"}, timeout=60)
            for key, command in (("json", "desktop_state"), ("bytes", "write_download"),
                                 ("headers", "desktop_state")):
                with self.subTest(key):
                    self.assertRegex(r[key].get("err", ""),
                                     rf"^invalid args `payload` for command `{command}`: a call of \d+ bytes "
                                     r"is larger than the 1048576 bytes a call may carry$")
            self.assertEqual(r["note"], "answered")
            # The 128 MiB call never crossed: the app would have held it at least twice
            # (the message and its text) before reading it.
            self.assertLess(peak_memory_kib(app.pid), 192 * 1024)


class CurrentAddressTest(unittest.TestCase):
    def test_address_changed_while_loading_is_the_current_page(self):
        with harness.Session(root_file="engine-roads/current-url.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "open-tool"})
            self.assertEqual(r["page"], "https://www.corvale.app/tools/image/resize?view=1")
            self.assertEqual((r["taskEvent"], r["openTool"]), ({"ok": None}, {"ok": None}))
            # The page already shows the tool: "Open tool" leaves it alone. Before, the app
            # still held the address from before the page's pushState and loaded the tool again.
            self.assertEqual([q["path"] for q in s.requests() if q["path"].startswith("/tools/")], [])
            self.assertEqual([x for x in s.reports() if x.get("event") == "reloaded"], [])


class LaunchTest(unittest.TestCase):
    def test_programs_start_only_for_a_user_gesture_and_once_per_gesture(self):
        with harness.Session(root_file="engine-roads/gestures.html") as s:
            s.launch_app()
            s.wait_report({"event": "noisy-done"})
            time.sleep(1)
            # A third-party frame's 20 window.open calls, its programmatic mailto clicks and
            # navigations, and a sandboxed frame's refresh to a mailto link: nobody asked.
            self.assertEqual(s.browser_opened(), [])
            window = s.wait_window("^Corvale Studio$")
            s.xdotool("mousemove", "--window", window, 400, 360, "click", "1")
            s.wait_browser(lambda line: line.startswith("mailto:"))
            s.xdotool("mousemove", "--window", window, 400, 540, "click", "1")
            s.wait_browser(lambda line: "clicked" in line)
            time.sleep(1)
            # One program per click; the mail client gets no file to attach.
            self.assertEqual(s.browser_opened(), ["mailto:someone@example.com?subject=Hi&body=x",
                                                  "https://elsewhere.test/clicked-0"])


if __name__ == "__main__":
    unittest.main()
