"""GtkDesktop's desktop services against fake ones on the session bus.

desktop_services_check (built next to the app) calls one service per run and prints what it
answered; the fakes log what reached them: the xdg portal's FileChooser for the file
dialogs, FileManager1, Notifications, and dbus-monitor for the launcher's signal.
"""
import json
import os
import re
import subprocess
import unittest
import urllib.parse

import harness


def check_binary():
    explicit = os.environ.get("CORVALE_DESKTOP_CHECK")
    if explicit:
        return explicit
    return os.path.join(os.path.dirname(os.environ.get("CORVALE_BIN", "")), "desktop_services_check")


def run_check(session, *args, timeout=60):
    """Runs one scenario of the check program; returns its JSON lines."""
    assert os.path.exists(check_binary()), f"{check_binary()} is not built"
    proc = session.launch_app([str(a) for a in args], binary=check_binary())
    proc.wait(timeout)
    out, err = session.app_output(proc)
    if proc.returncode != 0:
        raise AssertionError(f"desktop_services_check {args} exited {proc.returncode}: {err}")
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def answers(lines):
    return [{k: v for k, v in line.items() if k != "event"} for line in lines if line["event"] == "answer"]


def file_uri(path):
    return "file://" + urllib.parse.quote(path)


class FileDialogTest(unittest.TestCase):
    def test_save_dialog_asks_the_portal_with_the_request_and_answers_once(self):
        with harness.Session(portal=True) as s:
            folder = os.path.join(s.home, "Downloads")
            chosen = os.path.join(folder, "Ünïcode report #1.pdf")
            s.script_portal(answer="path", path=chosen)
            lines = run_check(s, "save", "Save your file", "report 1.pdf", folder)

            request = s.wait_portal({"method": "SaveFile"})
            self.assertEqual((request["title"], request["current_name"], request["current_folder"]),
                             ("Save your file", "report 1.pdf", folder))
            self.assertTrue(request["modal"])
            self.assertFalse(request["directory"])
            self.assertRegex(request["parent_window"], r"^x11:[0-9a-f]+$")  # transient for the window
            # Answered once, on the main thread, although the caller dropped its handle.
            self.assertEqual(answers(lines), [{"ok": True, "path": chosen, "main_thread": True}])
            self.assertEqual(lines[-1], {"event": "done", "answers": 1})

    def test_portal_answers_map_to_a_path_nothing_or_a_failure(self):
        cases = [
            # script, expected answer
            ({"answer": "cancel"}, {"ok": True, "path": None}),
            ({"answer": "other"}, {"ok": True, "path": None}),
            # GTK 3 reports a portal that refuses the request like a dialog closed by the user.
            ({"answer": "error"}, {"ok": True, "path": None}),
            ({"answer": "uri", "uri": "sftp://files.example/share/x.txt"}, {"ok": False}),
        ]
        with harness.Session(portal=True) as s:
            for script, expected in cases:
                with self.subTest(script=script):
                    s.script_portal(**script)
                    got = answers(run_check(s, "save", "Save your file", "x.txt"))
                    self.assertEqual(len(got), 1, got)
                    self.assertEqual({k: got[0].get(k) for k in expected}, expected)
                    if not expected["ok"]:
                        self.assertIn("not on this computer", got[0]["error"])
            # No start folder given: GTK proposes none either.
            self.assertTrue(all("current_folder" not in r for r in s.portal_requests() if "method" in r
                                and r["method"] == "SaveFile"))

    def test_dialog_without_owner_has_no_parent(self):
        with harness.Session(portal={"answer": "cancel"}) as s:
            self.assertEqual(answers(run_check(s, "save-unowned", "Save your file", "x.txt")),
                             [{"ok": True, "path": None, "main_thread": True}])
            self.assertEqual(s.wait_portal({"method": "SaveFile"})["parent_window"], "")

    def test_folder_dialog_asks_for_a_directory(self):
        with harness.Session(portal=True) as s:
            start = os.path.join(s.home, "Music")
            s.script_portal(answer="path", path=s.home)
            lines = run_check(s, "folder", "Choose a folder", start)
            request = s.wait_portal({"method": "OpenFile"})
            self.assertEqual((request["title"], request["directory"], request["current_folder"]),
                             ("Choose a folder", True, start))
            self.assertNotIn("current_name", request)
            self.assertEqual(answers(lines), [{"ok": True, "path": s.home, "main_thread": True}])

    def test_closed_dialog_answers_cancelled_once_and_drops_the_late_answer(self):
        with harness.Session(portal=True) as s:
            s.script_portal(answer="path", path=os.path.join(s.home, "late.txt"), delay=1.0)
            lines = run_check(s, "save-close", "Save your file", "late.txt", 400)

            events = [line["event"] for line in lines]
            self.assertEqual(events, ["shown", "closing", "answer", "done"])
            self.assertEqual(answers(lines), [{"ok": True, "path": None, "main_thread": True}])
            request = s.wait_portal({"method": "SaveFile"})
            # GTK asked the portal to close the request (in its own way, which the portal
            # refuses), and the portal's answer that came after it was dropped.
            s.wait_portal({"method": "Close", "interface": "org.freedesktop.portal.FileChooser",
                           "handle": request["handle"]})
            s.wait_portal({"event": "response", "handle": request["handle"]})
            log = s.portal_requests()
            self.assertLess([e.get("method") for e in log].index("Close"),
                            [e.get("event") for e in log].index("response"))

    def test_without_the_portal_gtk_shows_its_own_dialog_until_closed(self):
        with harness.Session() as s:
            proc = s.launch_app(["save-close", "Save your file", "x.txt", "3000"], binary=check_binary())
            dialog = s.wait_window("^Save your file$")
            owner = s.wait_window("^Desktop services check$")
            self.assertNotEqual(dialog, owner)
            proc.wait(30)
            out, err = s.app_output(proc)
            self.assertEqual(proc.returncode, 0, err)
            lines = [json.loads(line) for line in out.splitlines()]
            self.assertEqual(answers(lines), [{"ok": True, "path": None, "main_thread": True}])
            self.assertEqual(s.portal_requests(), [])


class FileManagerTest(unittest.TestCase):
    def make_file(self, s):
        folder = os.path.join(s.home, "Downloads")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "a b#1.txt")
        with open(path, "w") as f:
            f.write("x")
        return folder, path

    def test_reveal_asks_the_file_manager_to_show_the_item(self):
        with harness.Session(file_manager=True) as s:
            _, path = self.make_file(s)
            [status] = [line for line in run_check(s, "reveal", path) if line["event"] == "status"]
            self.assertTrue(status["ok"], status)
            self.assertEqual(s.file_manager_calls(),
                             [{"method": "ShowItems", "uris": [file_uri(path)], "startup_id": ""}])
            self.assertEqual(s.browser_opened(), [])

    def test_reveal_opens_the_folder_when_no_file_manager_answers(self):
        for mode, at_least_ms in ((False, 0), ("fail", 0), ("hang", 4500)):
            with self.subTest(file_manager=mode), harness.Session(file_manager=mode) as s:
                folder, path = self.make_file(s)
                [status] = [line for line in run_check(s, "reveal", path) if line["event"] == "status"]
                self.assertTrue(status["ok"], status)
                self.assertGreaterEqual(status["ms"], at_least_ms)
                self.assertLess(status["ms"], 15000)
                s.wait_browser(lambda line: line == folder)

    def test_reveal_of_a_missing_file_fails_without_showing_anything(self):
        with harness.Session(file_manager=True) as s:
            missing = os.path.join(s.home, "gone.txt")
            [status] = [line for line in run_check(s, "reveal", missing) if line["event"] == "status"]
            self.assertFalse(status["ok"])
            self.assertEqual((s.file_manager_calls(), s.browser_opened()), ([], []))

    def test_open_hands_the_file_to_its_default_application(self):
        with harness.Session() as s:
            _, path = self.make_file(s)
            [status] = [line for line in run_check(s, "open", path) if line["event"] == "status"]
            self.assertTrue(status["ok"], status)
            s.wait_browser(lambda line: line == path)
            [relative] = [line for line in run_check(s, "open", "a b#1.txt") if line["event"] == "status"]
            self.assertFalse(relative["ok"])
            self.assertEqual(s.browser_opened(), [path])


class NotificationTest(unittest.TestCase):
    def test_notification_reaches_the_daemon(self):
        with harness.Session(notifications=True) as s:
            lines = run_check(s, "notify", "Corvale", "Your file is saved. Return to Corvale to open it.")
            self.assertIn({"event": "notification", "shown": True}, lines)
            self.assertEqual(s.notifications(), [{
                "method": "Notify", "app_name": "Corvale Studio", "replaces_id": 0,
                "app_icon": "app.corvale.studio", "summary": "Corvale",
                "body": "Your file is saved. Return to Corvale to open it.", "actions": [],
                "hints": {"desktop-entry": "app.corvale.studio", "suppress-sound": True}, "expire_timeout": -1}])

    def test_notification_not_shown_when_the_daemon_fails_or_is_absent(self):
        for mode in ("fail", False):
            with self.subTest(notifications=mode), harness.Session(notifications=mode) as s:
                lines = run_check(s, "notify", "Corvale", "body")
                self.assertIn({"event": "notification", "shown": False}, lines)


LAUNCHER_SIGNAL = re.compile(
    r"^signal .* path=(?P<path>\S+); interface=com\.canonical\.Unity\.LauncherEntry; member=Update\n"
    r"(?P<body>(?:   .*\n)*)", re.M)


def parse_update(body):
    """The app URI and properties of one Update signal, from dbus-monitor's text."""
    app_uri = re.search(r'^   string "([^"]*)"', body, re.M).group(1)
    props = {}
    for name, kind, value in re.findall(r'string "([^"]+)"\n\s+variant\s+(double|boolean) (\S+)', body):
        props[name] = float(value) if kind == "double" else value == "true"
    return app_uri, props


class LauncherTest(unittest.TestCase):
    def test_progress_updates_are_seen_on_the_session_bus(self):
        with harness.Session() as s:
            out = os.path.join(s.logs, "monitor.txt")
            with open(out, "wb") as f:
                monitor = subprocess.Popen(
                    ["dbus-monitor", "--address", s.env["DBUS_SESSION_BUS_ADDRESS"],
                     "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                    stdout=f, stderr=subprocess.STDOUT)
            try:
                harness.wait_for(lambda: os.path.getsize(out) > 0, what="dbus-monitor")
                run_check(s, "progress", "0.25", "1.5", "hide")

                def text():
                    with open(out, encoding="utf-8") as f:
                        return f.read()
                harness.wait_for(lambda: len(LAUNCHER_SIGNAL.findall(text())) >= 3, what="three updates")
            finally:
                monitor.terminate()
                monitor.wait(5)
            updates = [(m["path"], *parse_update(m["body"])) for m in LAUNCHER_SIGNAL.finditer(text())]
            app = "application://app.corvale.studio.desktop"
            path = "/app/corvale/studio/launcher"
            self.assertEqual(updates, [
                (path, app, {"progress": 0.25, "progress-visible": True}),
                (path, app, {"progress": 1.0, "progress-visible": True}),  # kept within 0..1
                (path, app, {"progress-visible": False}),
            ])


class PortalSessionTest(unittest.TestCase):
    def test_app_still_reaches_the_service_with_the_portal_in_use(self):
        # GIO takes GTK_USE_PORTAL=1 as a sandbox and asks the portal for proxies and the
        # network's state: the app's pages must load all the same.
        with harness.Session(root_file="scenarios/state-probe.html", portal=True) as s:
            s.launch_app()
            probe = s.wait_report({"event": "state-probe"})
            self.assertIn("ok", probe["result"])
