"""What pages hand the app through the web engine's own roads, in the real engine."""
import json
import os
import time
import unittest

import harness


def click(s, window, x, y):
    s.xdotool("mousemove", "--window", window, x, y, "click", "1")


def files_under(folder):
    """Every file below folder, relative, with its bytes; hidden folders (the toolkit's
    own state) aside."""
    found = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def remembered_downloads(s):
    path = os.path.join(s.config_home, "app.corvale.studio", "desktop-state.json")
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f).get("downloads", [])
    except FileNotFoundError:
        return []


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


class RefusedNavigationTest(unittest.TestCase):
    def test_links_and_forms_that_leave_start_no_load(self):
        with harness.Session(root_file="engine-roads/refused-links.html") as s:
            s.launch_app()
            s.wait_report({"event": "ready"})
            window = s.wait_window("^Corvale Studio$")
            # An external link, the sign-in hand-over and a form to another site, each
            # clicked while the page's request is in flight.
            expected = ["https://elsewhere.test/outside", "https://www.corvale.app/auth/desktop-sync?from=app",
                        "https://elsewhere.test/search?q=blue+whale"]
            for y, url in zip((150, 300, 450), expected):
                click(s, window, 400, y)
                s.wait_browser(url)  # one program per click: the next click waits for it
            self.assertEqual(s.browser_opened(), expected)
            # Before, each refusal started a load, which failed the fetch ("Load failed").
            self.assertEqual(s.wait_report({"event": "fetch"})["ok"], True)
            click(s, window, 400, 600)
            s.wait_report({"event": "probe"})
            self.assertEqual(len([r for r in s.reports() if r.get("event") == "ready"]), 1)
            leaving = [q for q in s.requests() if q["path"].startswith(("/outside", "/search", "/auth"))]
            self.assertEqual(leaving, [])


class CallsAfterRefusalTest(unittest.TestCase):
    def test_the_pages_calls_are_answered_after_each_refused_navigation(self):
        with harness.Session(root_file="engine-roads/calls-after-refusal.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "refused"}, timeout=90)
            # Before, every road but the plain link (refused before it starts a load) left
            # the page's calls carrying the refused address: "Command desktop_state not
            # allowed by ACL" until a reload.
            roads = ("link", "stopped-link", "script", "form", "redirect")
            self.assertEqual(r["results"], {road: {"before": "answered", "after": "answered", "samePage": True}
                                            for road in roads})
            self.assertEqual(len([q for q in s.requests() if q["path"].startswith("/__redirect")]), 1)
            self.assertEqual([q for q in s.requests() if q["host"] == "elsewhere.test"], [])
            self.assertEqual(s.browser_opened(), [])  # nobody clicked


class BlankPageTest(unittest.TestCase):
    def test_a_blank_page_never_replaces_the_service_page(self):
        with harness.Session(root_file="engine-roads/blank.html") as s:
            s.launch_app()
            s.wait_report({"event": "ready"})
            window = s.wait_window("^Corvale Studio$")
            click(s, window, 400, 150)  # a link to about:blank: nothing happens
            time.sleep(1)
            click(s, window, 400, 300)
            s.wait_report({"event": "probe"})  # before: a blank page, which reports nothing
            self.assertEqual(s.browser_opened(), [])
            # A script that takes the window to about:blank: the service page comes back.
            click(s, window, 400, 450)
            s.wait_report(lambda r: r.get("event") == "ready" and
                          len([x for x in s.reports() if x.get("event") == "ready"]) == 2)
            click(s, window, 400, 300)
            s.wait_report(lambda r: r.get("event") == "probe" and
                          len([x for x in s.reports() if x.get("event") == "probe"]) == 2)


class TopNavigationTest(unittest.TestCase):
    def test_another_sites_frame_cannot_move_the_window_without_a_click(self):
        with harness.Session(root_file="engine-roads/top-navigation.html") as s:
            s.launch_app()
            s.wait_report({"event": "tried"})
            time.sleep(0.5)
            self.assertEqual([q for q in s.requests() if q["path"].startswith("/engine-roads/landed")], [])
            # The page's own navigation to the same place goes ahead.
            landed = s.wait_report({"event": "landed"})
            self.assertEqual(landed["page"], "https://www.corvale.app/engine-roads/landed.html?by=page")


class EngineDownloadTest(unittest.TestCase):
    def test_downloads_are_refused_off_the_service_and_saved_through_the_dialog_on_it(self):
        with harness.Session(root_file="engine-roads/downloads.html", portal=True) as s:
            documents, downloads = (os.path.join(s.home, d) for d in ("Documents", "Downloads"))
            for folder, text in ((documents, b"old numbers\n"), (downloads, b"saved by the user\n")):
                os.makedirs(folder)
                with open(os.path.join(folder, "report.txt"), "wb") as f:
                    f.write(text)
            s.script_portal(answer="path", path=os.path.join(documents, "report.txt"))
            before = files_under(s.home)
            s.launch_app()
            s.wait_report({"event": "frames-done"})
            time.sleep(1)
            # Third-party frames: a download link, a Blob, attachments, also sandboxed.
            # Before, each wrote its file into ~/Downloads unasked, and one of the same
            # name as the user's file deleted that file.
            self.assertEqual([r for r in s.portal_requests() if r.get("method") == "SaveFile"], [])
            self.assertEqual(files_under(s.home), before)

            # The service page's own attachment: the dialog, which asked before replacing.
            asked = s.wait_portal({"method": "SaveFile"})
            self.assertEqual((asked["title"], asked["current_name"]), ("Save your file", "report.txt"))
            harness.wait_for(lambda: files_under(documents) == {"report.txt": b"quarterly numbers\n"},
                             what="the saved file")
            harness.wait_for(lambda: [d["status"] for d in remembered_downloads(s)] == ["complete"],
                             what="the remembered download")
            saved = remembered_downloads(s)[0]
            self.assertEqual((saved["name"], saved["path"]), ("report.txt", os.path.join(documents, "report.txt")))

            # Cancelled in the dialog: nothing is written, and the list says so.
            s.script_portal(answer="cancel")
            click(s, s.wait_window("^Corvale Studio$"), 400, 450)
            harness.wait_for(lambda: [d["status"] for d in remembered_downloads(s)] == ["cancelled", "complete"],
                             what="the cancelled download")
            self.assertEqual(files_under(documents), {"report.txt": b"quarterly numbers\n"})
            self.assertEqual(files_under(downloads), {"report.txt": b"saved by the user\n"})

    def test_a_body_cut_short_fails_and_the_users_file_stays(self):
        with harness.Session(root_file="engine-roads/cut-short.html", portal=True) as s:
            documents = os.path.join(s.home, "Documents")
            os.makedirs(documents)
            with open(os.path.join(documents, "report.txt"), "wb") as f:
                f.write(b"old numbers\n")
            # Over the user's file (the dialog asked before replacing it), then to a free name.
            s.script_portal(answer="path", path=os.path.join(documents, "report.txt"))
            s.launch_app()
            harness.wait_for(lambda: [d["status"] for d in remembered_downloads(s)] == ["failed"],
                             what="the download over the user's file to fail")
            s.script_portal(answer="path", path=os.path.join(documents, "fresh.txt"))
            click(s, s.wait_window("^Corvale Studio$"), 400, 450)
            harness.wait_for(lambda: [d["status"] for d in remembered_downloads(s)] == ["failed", "failed"],
                             what="the download to a free name to fail")
            self.assertEqual([(d["name"], d["bytes"]) for d in remembered_downloads(s)],
                             [("fresh.txt", 3_000_000), ("report.txt", 3_000_000)])
            # Nothing of either body is left: no fragment, no temporary, no engine partial.
            self.assertEqual(files_under(documents), {"report.txt": b"old numbers\n"})
            self.assertEqual(sorted(os.listdir(documents)), ["report.txt"])


if __name__ == "__main__":
    unittest.main()
