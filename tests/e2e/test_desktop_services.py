"""GtkDesktop's desktop services against fake ones on the session bus.

desktop_services_check (built next to the app) calls one service per run and prints what it
answered; the fakes log what reached them: the xdg portal's FileChooser for the file
dialogs, FileManager1, Notifications, and dbus-monitor for the launcher's signal. The
"Open with" entry is read back by GIO itself, in data and configuration folders of the
test's own.
"""
import json
import os
import re
import shutil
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


# The accepted types as the entry lists them, a viewer that the system offers for all of
# them, and a second application that a user may have chosen.
OPEN_WITH_TYPES = ("image/png", "image/jpeg", "image/webp", "image/gif", "image/bmp", "image/avif",
                   "application/pdf", "audio/mpeg", "audio/x-wav", "audio/mp4", "audio/ogg", "video/ogg",
                   "audio/flac", "video/mp4", "video/webm", "video/quicktime")
OPEN_WITH_ENTRY = "app.corvale.studio.open-with.desktop"
VIEWER = "org.example.Viewer.desktop"
OTHER = "org.example.Other.desktop"
VIEWER_TWO = "org.example.ViewerTwo.desktop"
NOT_SAVED = "The system could not save the file manager action."
NOT_ADDED = "The system could not add the file manager action."

_GIO_HANDLERS = """
import json, sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
answer = {}
for mime in sys.argv[1:]:
    default = Gio.AppInfo.get_default_for_type(mime, False)
    answer[mime] = {"default": default.get_id() if default else None,
                    "offered": sorted(a.get_id() for a in Gio.AppInfo.get_all_for_type(mime))}
print(json.dumps(answer))
"""


def desktop_entry(name, types):
    return (f"[Desktop Entry]\nType=Application\nName={name}\nExec=/bin/true %f\n"
            f"MimeType={';'.join(types)};\n")


class OpenWithEntryTest(unittest.TestCase):
    """The entry turned on and off by desktop_services_check, as GIO and xdg-mime resolve
    the handlers of each accepted type afterwards (a new process each time, so nothing is
    cached)."""

    maxDiff = None

    def install_system_apps(self, s):
        """The system's viewers, and nothing of the user's: the session's fake browser goes."""
        os.remove(os.path.join(s.data_home, "applications", "corvale-e2e-fake-browser.desktop"))
        os.remove(os.path.join(s.config_home, "mimeapps.list"))
        system = os.path.join(s.root, "system")
        apps = os.path.join(system, "applications")
        os.makedirs(apps)
        for name, types in ((VIEWER, OPEN_WITH_TYPES), (OTHER, ("image/png",)),
                            (VIEWER_TWO, ("image/png", "application/pdf"))):
            with open(os.path.join(apps, name), "w", encoding="utf-8") as f:
                f.write(desktop_entry(name, types))
        subprocess.run(["update-desktop-database", apps], check=True, timeout=30)
        config = os.path.join(s.root, "system-config")
        os.makedirs(config)
        # /usr/share stays for the shared MIME database. xdg-mime reads the files only on
        # a desktop it has no method of its own for.
        s.env.update(XDG_DATA_DIRS=f"{system}:/usr/share", XDG_CONFIG_DIRS=config,
                     XDG_CURRENT_DESKTOP="X-Generic")

    def handlers(self, s, types=OPEN_WITH_TYPES):
        done = subprocess.run([harness.PYTHON, "-c", _GIO_HANDLERS, *types], env=s.env,
                              capture_output=True, text=True, timeout=30, check=True)
        return json.loads(done.stdout)

    def defaults(self, s, types=OPEN_WITH_TYPES):
        return {t: h["default"] for t, h in self.handlers(s, types).items()}

    def both_defaults(self, s, types=OPEN_WITH_TYPES):
        """Each type's default as `gio mime` and as `xdg-mime query default` answer it, every
        question asked of a new process."""
        asked = {(mime, reader): subprocess.Popen(command + [mime], env=s.env, stdout=subprocess.PIPE,
                                                  stderr=subprocess.DEVNULL, text=True)
                 for mime in types
                 for reader, command in (("gio", ["gio", "mime"]), ("xdg-mime", ["xdg-mime", "query", "default"]))}
        answers = {mime: {} for mime in types}
        for (mime, reader), proc in asked.items():
            out, _ = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0, (mime, reader))
            if reader == "gio":
                found = re.match(r"Default application for .*: (\S+)$", out.partition("\n")[0])
                answers[mime][reader] = found.group(1) if found else None
            else:
                answers[mime][reader] = out.strip() or None
        return answers

    def changes(self, s, *states, binary=None):
        """The answers of changes started together in one process, in the order given."""
        proc = s.launch_app(["open-with", *states], binary=binary or check_binary())
        proc.wait(60)
        out, err = s.app_output(proc)
        self.assertEqual(proc.returncode, 0, err)
        return [json.loads(line) for line in out.splitlines() if '"changed"' in line]

    def change(self, s, state, binary=None):
        [answer] = self.changes(s, state, binary=binary)
        return answer

    def user_file(self, s, name):
        return os.path.join(s.data_home, "applications", name)

    def read_bytes(self, path):
        with open(path, "rb") as f:
            return f.read()

    def write_bytes(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def leftovers(self, s):
        """What is left in the user's applications folder besides the desktop's own cache,
        which must not name the entry."""
        apps = os.path.join(s.data_home, "applications")
        names = sorted(os.listdir(apps)) if os.path.isdir(apps) else []
        if "mimeinfo.cache" in names:
            with open(os.path.join(apps, "mimeinfo.cache"), encoding="utf-8") as f:
                self.assertNotIn(OPEN_WITH_ENTRY, f.read())
            names.remove("mimeinfo.cache")
        return names

    def copy_of_check(self, s, folder_name):
        """desktop_services_check (with the page bridge beside it) in a folder of this name."""
        folder = os.path.join(s.root, folder_name)
        os.makedirs(folder)
        source = os.path.dirname(check_binary())
        shutil.copytree(os.path.join(source, "web-extensions"), os.path.join(folder, "web-extensions"))
        return shutil.copy2(check_binary(), os.path.join(folder, "desktop_services_check"))

    def test_turning_it_on_and_off_leaves_every_default_as_it_was(self):
        # What the user has: files by folder ("config" ~/.config, "data" the applications
        # folder of the entry) and their text; and the defaults, by type, that they make.
        # The system's own order makes OTHER the first application for PNG.
        cases = {
            "nothing of the user's": ({}, {"image/png": {"gio": OTHER, "xdg-mime": OTHER},
                                           "video/mp4": {"gio": VIEWER, "xdg-mime": VIEWER}}),
            "the user's choices of every kind": (
                # Chosen with "Open with" (an added association): GIO takes it, xdg-mime the
                # first application of the system's MIME cache. A default of the user's, in
                # ~/.config and in the data folder's list; their own entry in the data folder.
                {("config", "mimeapps.list"): f"[Default Applications]\nvideo/webm={OTHER};\n\n"
                                              f"[Added Associations]\nimage/png={VIEWER_TWO};\n"
                                              f"application/pdf={VIEWER_TWO};\nvideo/mp4={OTHER};\n",
                 ("data", "mimeapps.list"): f"[Default Applications]\naudio/ogg={VIEWER_TWO};\n",
                 ("data", "userviewer.desktop"): desktop_entry("userviewer.desktop", ("image/gif",)),
                 ("data", "mimeinfo.cache"): "[MIME Cache]\nimage/gif=userviewer.desktop;\n"},
                {"image/png": {"gio": VIEWER_TWO, "xdg-mime": OTHER},
                 "application/pdf": {"gio": VIEWER_TWO, "xdg-mime": VIEWER},
                 "video/mp4": {"gio": OTHER, "xdg-mime": VIEWER},
                 "video/webm": {"gio": OTHER, "xdg-mime": OTHER},
                 "audio/ogg": {"gio": VIEWER_TWO, "xdg-mime": VIEWER_TWO},
                 "image/gif": {"gio": "userviewer.desktop", "xdg-mime": "userviewer.desktop"},
                 "image/jpeg": {"gio": VIEWER, "xdg-mime": VIEWER}}),
        }
        with harness.Session() as s:
            self.install_system_apps(s)
            folders = {"config": s.config_home, "data": os.path.join(s.data_home, "applications")}
            for what, (files, expected) in cases.items():
                paths = {os.path.join(folders[folder], name): text for (folder, name), text in files.items()}
                with self.subTest(what):
                    try:
                        self.on_then_off_keeps_the_defaults(s, paths, expected)
                        self.assertEqual(self.leftovers(s), sorted(name for (folder, name) in files
                                                                   if folder == "data" and name != "mimeinfo.cache"))
                    finally:
                        self.change(s, "off")
                        for path in paths:
                            os.remove(path)

    def on_then_off_keeps_the_defaults(self, s, paths, expected):
        """With the user's files in place: both readers' defaults before (`expected` a part of
        them), while on and after off; the entry offered while on; the files as they were."""
        for path, text in paths.items():
            self.write_bytes(path, text.encode())
        before = self.both_defaults(s)
        self.assertEqual({t: before[t] for t in expected}, expected)
        offered = self.handlers(s)

        self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": True, "value": True, "registered": True})
        self.assertEqual(self.both_defaults(s), before)
        on = self.handlers(s)
        for mime in OPEN_WITH_TYPES:
            self.assertIn(OPEN_WITH_ENTRY, on[mime]["offered"], mime)

        self.assertEqual(self.change(s, "off"), {"event": "changed", "ok": True, "value": False, "registered": False})
        self.assertEqual(self.both_defaults(s), before)
        self.assertEqual(self.handlers(s), offered)
        for path, text in paths.items():
            self.assertEqual(self.read_bytes(path), text.encode(), path)

    def test_a_list_that_gio_does_not_read_is_refused_and_kept(self):
        # GLib's key-file reader refuses either list whole: pins in it would do nothing.
        lists = {"byte-order mark": f"\ufeff[Added Associations]\nimage/png={VIEWER};\n".encode(),
                 "stray line": f"my defaults\n[Default Applications]\ntext/plain={VIEWER};\n".encode()}
        with harness.Session() as s:
            self.install_system_apps(s)
            path = self.user_file(s, "mimeapps.list")
            for what, data in lists.items():
                with self.subTest(what):
                    self.write_bytes(path, data)
                    before = self.handlers(s)
                    self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": False, "error": NOT_ADDED,
                                                            "registered": False})
                    self.assertEqual(self.handlers(s), before)
                    self.assertEqual(self.leftovers(s), ["mimeapps.list"])
                    self.assertEqual(self.read_bytes(path), data)
                    os.remove(path)

    def test_every_type_of_the_users_entries_keeps_its_default(self):
        # The user's own entries, which the folder's cache does not list (there is none, or it
        # is older than they are): the desktop does not offer them, and must not start to.
        stale_cache = b"[MIME Cache]\nimage/png=userviewer.desktop;\n"
        types = (*OPEN_WITH_TYPES, "text/plain", "text/markdown")
        with harness.Session() as s:
            self.install_system_apps(s)
            for name, mime in (("usereditor.desktop", "text/plain"), ("usernotes.desktop", "text/markdown"),
                               ("userviewer.desktop", "image/png")):
                with open(self.user_file(s, name), "w", encoding="utf-8") as f:
                    f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec=/bin/true %f\n"
                            f"MimeType={mime};\n")
            cache = self.user_file(s, "mimeinfo.cache")
            for cached in (None, stale_cache):
                with self.subTest(cache=cached):
                    if cached:
                        self.write_bytes(cache, cached)
                    before = self.defaults(s, types)
                    self.assertEqual(before["image/png"], "userviewer.desktop" if cached else OTHER)
                    self.assertTrue(self.change(s, "on")["ok"])
                    self.assertEqual(self.defaults(s, types), before)
                    self.assertFalse(self.change(s, "off")["value"])
                    self.assertEqual(self.defaults(s, types), before)
                    if cached:
                        self.assertEqual(self.read_bytes(cache), cached)
                    else:
                        self.assertFalse(os.path.exists(cache))
                    self.assertEqual(self.leftovers(s), ["usereditor.desktop", "usernotes.desktop",
                                                         "userviewer.desktop"])

    def test_changes_sent_together_leave_every_default_as_it_was(self):
        # Started together, the changes run in the order given: the last one decides.
        with harness.Session() as s:
            self.install_system_apps(s)
            before = self.handlers(s)
            entry = self.user_file(s, OPEN_WITH_ENTRY)
            for round_ in range(6):
                states = ("off", "on") if round_ % 2 == 0 else ("on", "off")
                with self.subTest(round=round_, states=states):
                    self.assertTrue(self.change(s, "on")["ok"])
                    answers = self.changes(s, *states)
                    self.assertEqual([a["value"] for a in answers], [state == "on" for state in states], answers)
                    self.assertEqual(os.path.exists(entry), states[-1] == "on")
                    self.assertEqual(self.defaults(s), {t: before[t]["default"] for t in OPEN_WITH_TYPES})
                    self.assertFalse(self.change(s, "off")["value"])
                    self.assertEqual(self.handlers(s), before)
                    self.assertEqual(self.leftovers(s), [])

    def test_only_an_entry_the_desktop_starts_is_reported_as_working(self):
        with harness.Session() as s:
            self.install_system_apps(s)
            before = self.handlers(s)
            # GLib refuses a "%" in the program's path however the entry writes it.
            refused = self.change(s, "on", binary=self.copy_of_check(s, "100% sure"))
            self.assertEqual(refused, {"event": "changed", "ok": False, "error": NOT_SAVED, "registered": False})
            self.assertEqual(self.leftovers(s), [])
            self.assertEqual(self.handlers(s), before)

            # Characters that need quoting in the entry: the desktop starts the program with the file.
            program = self.copy_of_check(s, "it's $HOME `x` \\ 1")
            self.assertTrue(self.change(s, "on", binary=program)["ok"])
            launches = os.path.join(s.root, "launches.jsonl")
            picture = os.path.join(s.home, "a picture.png")
            open(picture, "wb").close()
            subprocess.run(["gio", "launch", os.path.join(s.data_home, "applications", OPEN_WITH_ENTRY), picture],
                           env={**s.env, "CORVALE_CHECK_LAUNCHES": launches}, check=True, timeout=30)
            started = harness.wait_for(lambda: os.path.exists(launches) and harness._json_lines(launches),
                                       what="the program started from the entry")
            self.assertEqual(started, [{"program": program, "args": ["--open-file", picture]}])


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
