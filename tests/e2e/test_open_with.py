"""The file manager's "Open with" entry, turned on, off and followed by
desktop_services_check (built next to the app) as the app changes it, and by the app
itself, and read back by the desktop's own readers: GIO, xdg-mime as xdg-open asks it
(outside GNOME, KDE and Xfce it reads the lists and caches itself), and KDE's KService
(ktraderclient5), each in a new process, in data and configuration folders of the test's
own. A change is also cut at each of its writes by a preload library that kills the process
there, as a crash or a power cut would, and met by another program's writes while it waits
for GIO's helper (a copy of the check whose helper waits for the test's go-ahead).
"""
import ctypes
import json
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import harness
from test_desktop_services import check_binary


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
NOT_REMOVED = "The system could not remove the file manager action. Please try again."
CHANGE_RECORD = ".app.corvale.studio.open-with.change"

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


# A folder that a change makes to ask GIO of a view of the user's data folder starts so.
GIO_VIEW_PREFIX = "corvale-open-with-view-"


class FolderWatch:
    """The names of the folders made in a folder from the watch's start on, as inotify tells
    of them (its events queue in the kernel until read)."""

    IN_CREATE, IN_Q_OVERFLOW, IN_ISDIR = 0x100, 0x4000, 0x40000000

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), self.IN_CREATE) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
        self.names = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def made(self, prefix=GIO_VIEW_PREFIX):
        """The folders made so far whose names start with `prefix`, in the order made."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                at += 16 + length
                if mask & self.IN_Q_OVERFLOW:
                    raise AssertionError("inotify's queue overflowed: folders were made unseen")
                if mask & self.IN_ISDIR:
                    self.names.append(name)
        return [name for name in self.names if name.startswith(prefix)]


class OpenWithEntryTest(unittest.TestCase):
    """The entry turned on and off by desktop_services_check, as GIO and xdg-mime resolve
    the handlers of each accepted type afterwards (a new process each time, so nothing is
    cached); KDE's KService, with applications that KDE ranks, is asked in
    KdeKeepsItsOwnOrderTest."""

    maxDiff = None

    def install_system_apps(self, s, viewer_types=OPEN_WITH_TYPES):
        """The system's viewers, and nothing of the user's: the session's fake browser goes.
        A second system data folder (system2) and a system config folder start empty."""
        os.remove(os.path.join(s.data_home, "applications", "corvale-e2e-fake-browser.desktop"))
        os.remove(os.path.join(s.config_home, "mimeapps.list"))
        system = os.path.join(s.root, "system")
        apps = os.path.join(system, "applications")
        os.makedirs(apps)
        for name, types in ((VIEWER, viewer_types), (OTHER, ("image/png",)),
                            (VIEWER_TWO, ("image/png", "application/pdf"))):
            with open(os.path.join(apps, name), "w", encoding="utf-8") as f:
                f.write(desktop_entry(name, types))
        subprocess.run(["update-desktop-database", apps], check=True, timeout=30)
        system2 = os.path.join(s.root, "system2")
        os.makedirs(os.path.join(system2, "applications"))
        config = os.path.join(s.root, "system-config")
        os.makedirs(config)
        # /usr/share stays for the shared MIME database. xdg-mime reads the files only on
        # a desktop it has no method of its own for.
        s.env.update(XDG_DATA_DIRS=f"{system}:{system2}:/usr/share", XDG_CONFIG_DIRS=config,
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

    def readers(self, s, types, sessions):
        """Each type's whole `gio mime` output (our entry's lines left out) and
        `xdg-mime query default` answer, in each session (a name and the variables that
        make it), every question asked of a new process."""
        asked = {}
        for session, variables in sessions.items():
            env = {k: v for k, v in {**s.env, **variables}.items() if v is not None}
            for mime in types:
                for reader, command in (("gio", ["gio", "mime"]), ("xdg-mime", ["xdg-mime", "query", "default"])):
                    asked[(session, mime, reader)] = subprocess.Popen(
                        command + [mime], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        answers = {}
        for key, proc in asked.items():
            out, _ = proc.communicate(timeout=60)
            answers[key] = "\n".join(line for line in out.splitlines() if OPEN_WITH_ENTRY not in line)
        return answers

    def changes(self, s, *states, binary=None, env=None):
        """The answers of changes started together in one process, in the order given."""
        proc = s.launch_app(["open-with", *states], binary=binary or check_binary(), env=env)
        proc.wait(60)
        out, err = s.app_output(proc)
        self.assertEqual(proc.returncode, 0, err)
        return [json.loads(line) for line in out.splitlines() if '"changed"' in line]

    def change(self, s, state, binary=None, env=None):
        [answer] = self.changes(s, state, binary=binary, env=env)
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
        """desktop_services_check (with the page bridge and GIO's probe beside it) in a folder
        of this name."""
        folder = os.path.join(s.root, folder_name)
        os.makedirs(folder)
        source = os.path.dirname(check_binary())
        shutil.copytree(os.path.join(source, "web-extensions"), os.path.join(folder, "web-extensions"))
        shutil.copy2(os.path.join(source, "corvale-studio-gio-apps"), folder)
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
            # Lists the data folder still has from GLib before 2.41: an added association that
            # GIO passes over, as the application is not installed or the user took it away.
            "a missing application in the data folder's list": (
                {("data", "mimeapps.list"): "[Added Associations]\nimage/png=gone.desktop;\n"},
                {"image/png": {"gio": OTHER, "xdg-mime": OTHER}}),
            "an application the user took away, in the data folder's list": (
                {("config", "mimeapps.list"): f"[Removed Associations]\nimage/png={OTHER};\n",
                 ("data", "mimeapps.list"): f"[Added Associations]\nimage/png={OTHER};\n"},
                {"image/png": {"gio": VIEWER, "xdg-mime": OTHER}}),
            # A default of the user's that the system's cache lists after another: GIO's
            # lists keep the cache's order.
            "the user's default, listed second by the cache": (
                {("config", "mimeapps.list"): f"[Default Applications]\nimage/png={VIEWER_TWO};\n"},
                {"image/png": {"gio": VIEWER_TWO, "xdg-mime": VIEWER_TWO}}),
            # Two lines of the user's; GLib reads the last, which names no installed
            # application: the pin says what the first says, and only the pin goes.
            "a line of the user's that says what the pin says": (
                {("data", "mimeapps.list"): f"[Added Associations]\nimage/png=gone.desktop;{OTHER};\n"
                                            "image/png=gone.desktop;\n"},
                {"image/png": {"gio": OTHER, "xdg-mime": OTHER}}),
            # A default for a type that the application does not list, in a third data
            # folder's list: it stays out of GIO's lists of that type.
            "a default in a third data folder": (
                {("system2", "mimeapps.list"): f"[Default Applications]\napplication/pdf={OTHER};\n"},
                {"application/pdf": {"gio": OTHER, "xdg-mime": OTHER}}),
        }
        with harness.Session() as s:
            self.install_system_apps(s)
            folders = {"config": s.config_home, "data": os.path.join(s.data_home, "applications"),
                       "system2": os.path.join(s.root, "system2", "applications")}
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
        them), and the whole of what `gio mime` says but for our entry, while on and after off;
        the entry offered while on; the files as they were."""
        for path, text in paths.items():
            self.write_bytes(path, text.encode())
        before = self.both_defaults(s)
        self.assertEqual({t: before[t] for t in expected}, expected)
        offered = self.handlers(s)
        said = self.readers(s, OPEN_WITH_TYPES, {"session": {}})

        self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": True, "value": True, "registered": True})
        self.assertEqual(self.both_defaults(s), before)
        self.assertEqual(self.readers(s, OPEN_WITH_TYPES, {"session": {}}), said)
        on = self.handlers(s)
        for mime in OPEN_WITH_TYPES:
            self.assertIn(OPEN_WITH_ENTRY, on[mime]["offered"], mime)

        self.assertEqual(self.change(s, "off"), {"event": "changed", "ok": True, "value": False, "registered": False})
        self.assertEqual(self.both_defaults(s), before)
        self.assertEqual(self.handlers(s), offered)
        self.assertEqual(self.readers(s, OPEN_WITH_TYPES, {"session": {}}), said)
        for path, text in paths.items():
            self.assertEqual(self.read_bytes(path), text.encode(), path)

    def test_a_list_that_gio_does_not_read_is_refused_and_kept(self):
        # GLib's key-file reader refuses each list whole: pins in it would do nothing, or
        # (xdg-mime's group going first in the older list) make GLib read its defaults.
        lists = {"byte-order mark": ("mimeapps.list", f"\ufeff[Added Associations]\nimage/png={VIEWER};\n".encode()),
                 "stray line": ("mimeapps.list", f"my defaults\n[Default Applications]\ntext/plain={VIEWER};\n".encode()),
                 "a key line before the older list's group": (
                     "defaults.list", f"audio/ogg={OTHER};\n[Default Applications]\naudio/ogg={VIEWER_TWO};\n".encode())}
        with harness.Session() as s:
            self.install_system_apps(s)
            for what, (name, data) in lists.items():
                with self.subTest(what):
                    path = self.user_file(s, name)
                    self.write_bytes(path, data)
                    before = self.handlers(s)
                    self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": False, "error": NOT_ADDED,
                                                            "registered": False})
                    self.assertEqual(self.handlers(s), before)
                    self.assertEqual(self.leftovers(s), [name])
                    self.assertEqual(self.read_bytes(path), data)
                    os.remove(path)

    def test_a_line_the_user_changes_in_our_group_keeps_their_older_list_read(self):
        # xdg-mime's pins go first in the older list, in a group of ours. The user changes one
        # of them while on: off leaves it, under its header, so that GLib still reads the
        # file and the user's default there still counts.
        users = f"[Default Applications]\naudio/ogg={VIEWER_TWO};\n".encode()
        with harness.Session() as s:
            self.install_system_apps(s)
            path = self.user_file(s, "defaults.list")
            self.write_bytes(path, users)
            before = self.defaults(s)
            self.assertEqual(before["audio/ogg"], VIEWER_TWO)
            self.assertTrue(self.change(s, "on")["ok"])
            on = self.read_bytes(path)
            self.assertTrue(on.startswith(b"[X-Corvale Kept Defaults]\nimage/png="), on)
            edited = re.sub(rb"\nimage/png=[^\n]*\n", f"\nimage/png={VIEWER_TWO};\n".encode(), on, count=1)
            self.write_bytes(path, edited)
            self.assertFalse(self.change(s, "off")["value"])
            self.assertEqual(self.read_bytes(path),
                             f"[X-Corvale Kept Defaults]\nimage/png={VIEWER_TWO};\n".encode() + users)
            self.assertEqual(self.defaults(s)["audio/ogg"], VIEWER_TWO)

    def test_files_near_what_a_change_reads_go_on_and_off_twice(self):
        # A line of 20,000 applications no longer installed (about 600 KB), which the pin
        # repeats, and a cache a few hundred bytes short of 1 MiB.
        gone = "".join(f"org.example.Gone{i}.desktop;" for i in range(20000))
        cache = "[MIME Cache]\n"
        while len(cache) < 1048576 - 400:
            cache += f"text/x-type{len(cache)}=org.example.Editor.desktop;\n"
        files = {"a list with a line of 20,000 ids": ("mimeapps.list", f"[Added Associations]\nimage/png={gone}\n"),
                 "a cache near 1 MiB": ("mimeinfo.cache", cache)}
        with harness.Session() as s:
            self.install_system_apps(s)
            for what, (name, text) in files.items():
                with self.subTest(what):
                    path = self.user_file(s, name)
                    self.write_bytes(path, text.encode())
                    before = self.both_defaults(s)
                    for _ in range(2):
                        self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": True, "value": True,
                                                                "registered": True})
                        self.assertEqual(self.change(s, "off"), {"event": "changed", "ok": True, "value": False,
                                                                 "registered": False})
                        self.assertEqual(self.read_bytes(path), text.encode())
                    self.assertEqual(self.both_defaults(s), before)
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

    def test_a_rebuild_of_the_folders_cache_while_on_keeps_every_default(self):
        # Installers of per-user applications run update-desktop-database on the folder: its
        # cache is written anew from the entries, ours among them, in any order.
        cases = {
            "nothing of the user's": {},
            "the user's viewer in the folder's cache": {
                "userviewer.desktop": desktop_entry("userviewer.desktop", ("image/png", "image/gif")),
                "mimeinfo.cache": "[MIME Cache]\nimage/gif=userviewer.desktop;\nimage/png=userviewer.desktop;\n"},
            "a missing application in the folder's list": {
                "mimeapps.list": "[Added Associations]\nimage/png=gone.desktop;\n"},
        }
        with harness.Session() as s:
            self.install_system_apps(s)
            apps = os.path.join(s.data_home, "applications")
            for what, files in cases.items():
                with self.subTest(what):
                    for name, text in files.items():
                        self.write_bytes(os.path.join(apps, name), text.encode())
                    before = self.both_defaults(s)
                    try:
                        self.assertTrue(self.change(s, "on")["ok"])
                        subprocess.run(["update-desktop-database", apps], check=True, timeout=30, env=s.env)
                        with open(os.path.join(apps, "mimeinfo.cache"), encoding="utf-8") as f:
                            self.assertIn(f"image/png={OPEN_WITH_ENTRY};" if not files else OPEN_WITH_ENTRY, f.read())
                        self.assertEqual(self.both_defaults(s), before)
                        self.assertEqual(self.change(s, "off")["value"], False)
                        self.assertEqual(self.both_defaults(s), before)
                    finally:
                        self.change(s, "off")
                        for name in os.listdir(apps):
                            os.remove(os.path.join(apps, name))

    # What a user may have beside the entry, all of it given back byte for byte.
    CUT_USERS = {
        ("config", "mimeapps.list"): f"[Removed Associations]\nimage/png={OTHER};\n",
        ("data", "mimeapps.list"): f"[Added Associations]\nimage/png={OTHER};\n# mine\n",
        ("data", "mimeinfo.cache"): "[MIME Cache]\nimage/gif=userviewer.desktop;\n",
        ("data", "userviewer.desktop"): desktop_entry("userviewer.desktop", ("image/gif",)),
        ("data", "defaults.list"): "[Default Applications]\ntext/plain=usereditor.desktop;\n",
    }

    def put_users_files(self, s, names=None):
        """The user's files of CUT_USERS in place (those named, by their folder and name); their
        paths and bytes."""
        folders = {"config": s.config_home, "data": os.path.join(s.data_home, "applications")}
        paths = {os.path.join(folders[folder], name): text.encode() for (folder, name), text in self.CUT_USERS.items()
                 if names is None or (folder, name) in names}
        for path, data in paths.items():
            self.write_bytes(path, data)
        return paths

    def assert_as_the_user_had_them(self, s, paths):
        for path, data in paths.items():
            self.assertEqual(self.read_bytes(path), data, path)
        apps = os.path.join(s.data_home, "applications")
        self.assertEqual(sorted(os.listdir(apps)), sorted(os.path.basename(p) for p in paths if p.startswith(apps)))

    def cut(self, s, state, at):
        """The change to `state` killed right after its write number `at` in the folder; the
        check program's exit status (0 when the change had fewer writes)."""
        library = os.environ.get("CORVALE_KILL_AT_WRITE_LIB") or os.path.join(
            os.path.dirname(check_binary()), "tests", "libkill_at_write.so")
        self.assertTrue(os.path.exists(library), f"{library} is not built")
        proc = s.launch_app(["open-with", state], binary=check_binary(),
                            env={"LD_PRELOAD": library, "CORVALE_KILL_FOLDER": os.path.join(s.data_home, "applications"),
                                 "CORVALE_KILL_AT_WRITE": str(at)})
        proc.wait(60)
        return proc.returncode

    def test_a_change_cut_at_any_write_is_taken_back_by_the_next(self):
        # The user's files there are edited; those not there are made for the entry, and
        # must go again.
        starts = {"all of the user's files": None, "none of them": (),
                  "only their list": (("data", "mimeapps.list"),)}
        for what, names in starts.items():
            with self.subTest(what), harness.Session() as s:
                self.install_system_apps(s)
                paths = self.put_users_files(s, names)
                before = self.both_defaults(s)
                for state in ("on", "off"):
                    # Cut after each write in turn, until the change has fewer writes than that.
                    for at in range(1, 30):
                        if state == "off":
                            self.assertTrue(self.change(s, "on")["ok"])
                        status = self.cut(s, state, at)
                        if status != -signal.SIGKILL:
                            self.assertEqual(status, 0, f"{state} with a kill after write {at}")
                            break
                        with self.subTest(state=state, cut_after_write=at):
                            # A new launch turns it off: everything is as it was.
                            self.assertEqual(self.change(s, "off"), {"event": "changed", "ok": True, "value": False,
                                                                     "registered": False})
                            self.assert_as_the_user_had_them(s, paths)
                    # The record, the pins, the entry, the cache (and the record again).
                    self.assertGreater(at, 4, state)
                    self.change(s, "off")
                    self.assert_as_the_user_had_them(s, paths)
                self.assertEqual(self.both_defaults(s), before)

    def test_a_launch_takes_back_a_change_cut_short(self):
        with harness.Session() as s:
            self.install_system_apps(s)
            paths = self.put_users_files(s)
            apps = os.path.join(s.data_home, "applications")
            # Killed once the entry is written, before the cache lists it.
            at = 1
            while not os.path.exists(os.path.join(apps, OPEN_WITH_ENTRY)):
                self.assertEqual(self.cut(s, "on", at), -signal.SIGKILL)
                if not os.path.exists(os.path.join(apps, OPEN_WITH_ENTRY)):
                    self.change(s, "off")
                at += 1
            app = s.launch_app()
            harness.wait_for(lambda: not os.path.exists(os.path.join(apps, CHANGE_RECORD)),
                             what="the launch to take the cut change back")
            self.assert_as_the_user_had_them(s, paths)
            self.assertIsNone(app.poll())

    # Sessions of different desktops read different lists: each keeps every reader's answer
    # whichever session turns the entry on.
    SESSIONS = {"GNOME": {"XDG_CURRENT_DESKTOP": "GNOME"}, "KDE": {"XDG_CURRENT_DESKTOP": "KDE"},
                "XFCE": {"XDG_CURRENT_DESKTOP": "XFCE"}, "X-Generic": {"XDG_CURRENT_DESKTOP": "X-Generic"},
                "no desktop": {"XDG_CURRENT_DESKTOP": None},
                "XFCE with its menu prefix": {"XDG_CURRENT_DESKTOP": "XFCE", "XDG_MENU_PREFIX": "xfce-"}}

    def test_turned_on_in_any_session_every_session_keeps_its_answers(self):
        with harness.Session() as s:
            self.install_system_apps(s)
            # KDE's default for PNG, from a list of the system's that only KDE reads; the
            # user's own default for PDF under GNOME; a cache of the system's that only the
            # xfce- menu prefix reads.
            self.write_bytes(os.path.join(s.root, "system-config", "kde-mimeapps.list"),
                             f"[Default Applications]\nimage/png={VIEWER_TWO};\n".encode())
            self.write_bytes(os.path.join(s.config_home, "gnome-mimeapps.list"),
                             f"[Default Applications]\napplication/pdf={OTHER};\n".encode())
            self.write_bytes(os.path.join(s.root, "system", "applications", "xfce-mimeinfo.cache"),
                             f"[MIME Cache]\nimage/png={VIEWER_TWO};\n".encode())
            types = ("image/png", "application/pdf")
            before = self.readers(s, types, self.SESSIONS)
            # The sessions do differ.
            self.assertNotEqual(before[("KDE", "image/png", "gio")], before[("no desktop", "image/png", "gio")])
            self.assertNotEqual(before[("GNOME", "application/pdf", "gio")], before[("XFCE", "application/pdf", "gio")])
            self.assertNotEqual(before[("XFCE with its menu prefix", "image/png", "xdg-mime")],
                                before[("XFCE", "image/png", "xdg-mime")])
            for session, variables in self.SESSIONS.items():
                with self.subTest(turned_on_in=session):
                    self.assertTrue(self.change(s, "on", env=variables)["ok"])
                    self.assertEqual(self.readers(s, types, self.SESSIONS), before)
                    self.assertFalse(self.change(s, "off", env=variables)["value"])
                    self.assertEqual(self.readers(s, types, self.SESSIONS), before)
                    self.assertEqual(self.leftovers(s), [])

    def test_xdg_mime_keeps_what_its_last_steps_and_config_folders_give(self):
        # No list or cache names these types: xdg-mime finds the user's entry that no cache
        # lists, and one in another data folder without a cache, by scanning the entries
        # (where ours would win); a default that only a config folder's list gives.
        scanned = ("video/quicktime", "audio/flac", "image/gif")
        with harness.Session() as s:
            self.install_system_apps(s, tuple(t for t in OPEN_WITH_TYPES if t not in scanned))
            self.write_bytes(self.user_file(s, "myplayer.desktop"),
                             desktop_entry("myplayer.desktop", ("video/quicktime",)).encode())
            self.write_bytes(os.path.join(s.root, "system2", "applications", "flacplayer.desktop"),
                             desktop_entry("flacplayer.desktop", ("audio/flac",)).encode())
            self.write_bytes(os.path.join(s.root, "system-config", "mimeapps.list"),
                             f"[Default Applications]\nimage/gif={OTHER};\n".encode())
            answers = lambda: {t: a["xdg-mime"] for t, a in self.both_defaults(s, scanned).items()}
            before = answers()
            self.assertEqual(before, {"video/quicktime": "myplayer.desktop", "audio/flac": "flacplayer.desktop",
                                      "image/gif": OTHER})
            self.assertTrue(self.change(s, "on")["ok"])
            self.assertEqual(answers(), before)
            self.assertFalse(self.change(s, "off")["value"])
            self.assertEqual(answers(), before)
            self.assertEqual(self.leftovers(s), ["myplayer.desktop"])

    def test_xdg_mime_keeps_its_scans_first_entry_in_a_language_locale(self):
        # Entries that no list or cache names, in the user's folder (and its sub-folders) and
        # in another data folder: two of equal preference, which the order of the shell's
        # globs decides between, or a preference ending in a CR or a blank beside an entry
        # without one. Asked in en_US.UTF-8, made here, whose collation orders each tied pair
        # the other way than bytes. xdg-mime as installed runs in /bin/sh, dash here, whose
        # globs are in byte order in any locale; a copy that runs in bash (as where /bin/sh
        # is bash) comes first on the path of the app and of the questions.
        def entry(name, type_, more=""):
            return desktop_entry(name, (type_,)) + more
        rows = {  # type: xdg-mime's answer in dash and in bash, and the entries (under the session's root)
            "video/quicktime": ("myplayer-hd.desktop", "myplayer.desktop", {
                "data/applications/myplayer.desktop": entry("myplayer", "video/quicktime"),
                "data/applications/myplayer-hd.desktop": entry("myplayer-hd", "video/quicktime")}),
            "audio/flac": ("Bviewer.desktop", "aviewer.desktop", {
                "data/applications/aviewer.desktop": entry("aviewer", "audio/flac"),
                "data/applications/Bviewer.desktop": entry("Bviewer", "audio/flac")}),
            "video/ogg": ("two.desktop", "one.desktop", {
                "data/applications/players/one.desktop": entry("one", "video/ogg"),
                "data/applications/players-hd/two.desktop": entry("two", "video/ogg")}),
            "image/gif": ("gifview-hd.desktop", "gifview.desktop", {
                "system2/applications/gifview.desktop": entry("gifview", "image/gif"),
                "system2/applications/gifview-hd.desktop": entry("gifview-hd", "image/gif")}),
            "audio/ogg": ("crlf.desktop", "a-plain.desktop", {
                "data/applications/a-plain.desktop": entry("a-plain", "audio/ogg"),
                "data/applications/crlf.desktop":
                    entry("crlf", "audio/ogg", "InitialPreference=5\n").replace("\n", "\r\n")}),
            "image/webp": ("blank.desktop", "blank.desktop", {
                "data/applications/b-plain.desktop": entry("b-plain", "image/webp"),
                "data/applications/blank.desktop": entry("blank", "image/webp", "InitialPreference=5 \n")}),
        }
        for shell in ("dash", "bash"):
            with self.subTest(shell=shell), harness.Session() as s:
                self.install_system_apps(s, tuple(t for t in OPEN_WITH_TYPES if t not in rows))
                locales = os.path.join(s.root, "locales")
                os.makedirs(locales)
                subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", os.path.join(locales, "en_US.UTF-8")],
                               check=True, timeout=120)
                s.env.update(LOCPATH=locales, LC_ALL="en_US.UTF-8")
                sorted_there = subprocess.run(["sort"], input="myplayer-hd.desktop\nmyplayer.desktop\n", env=s.env,
                                              capture_output=True, text=True, check=True, timeout=30).stdout
                self.assertEqual(sorted_there, "myplayer.desktop\nmyplayer-hd.desktop\n")
                if shell == "bash":
                    programs = os.path.join(s.root, "bash-programs")
                    os.makedirs(programs)
                    script = self.read_bytes(shutil.which("xdg-mime")).partition(b"\n")[2]
                    self.write_bytes(os.path.join(programs, "xdg-mime"), b"#!/bin/bash\n" + script)
                    os.chmod(os.path.join(programs, "xdg-mime"), 0o755)
                    s.env["PATH"] = f"{programs}:{s.env['PATH']}"
                for *_, files in rows.values():
                    for path, text in files.items():
                        os.makedirs(os.path.dirname(os.path.join(s.root, path)), exist_ok=True)
                        self.write_bytes(os.path.join(s.root, path), text.encode())
                answers = lambda: {t: a["xdg-mime"] for t, a in self.both_defaults(s, tuple(rows)).items()}
                before = answers()
                self.assertEqual(before, {t: in_dash if shell == "dash" else in_bash
                                          for t, (in_dash, in_bash, _) in rows.items()})
                self.assertTrue(self.change(s, "on")["ok"])
                self.assertEqual(answers(), before)
                self.assertFalse(self.change(s, "off")["value"])
                self.assertEqual(answers(), before)
                self.assertEqual(self.leftovers(s), sorted({p.split("/")[2] for *_, files in rows.values()
                                                            for p in files if p.startswith("data/")}))

    def test_lists_with_very_long_lines_go_on_and_off(self):
        # Kept from GLib before 2.41: thousands of applications no longer installed.
        def ids(name, count):
            return "".join(f"org.example.{name}{i}.desktop;" for i in range(count))
        lists = {"one line of 5,000 ids": f"[Added Associations]\nimage/png={ids('Gone', 5000)}\n",
                 "long lines for several types": f"[Added Associations]\nimage/png={ids('A', 1500)}\n"
                                                 f"video/mp4={ids('B', 1500)}\naudio/mpeg={ids('C', 1500)}\n"}
        with harness.Session() as s:
            self.install_system_apps(s)
            path = self.user_file(s, "mimeapps.list")
            for what, text in lists.items():
                with self.subTest(what):
                    self.write_bytes(path, text.encode())
                    before = self.both_defaults(s)
                    self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": True, "value": True,
                                                            "registered": True})
                    self.assertEqual(self.both_defaults(s), before)
                    self.assertEqual(self.change(s, "off"), {"event": "changed", "ok": True, "value": False,
                                                             "registered": False})
                    self.assertEqual(self.read_bytes(path), text.encode())
                    self.assertEqual(self.leftovers(s), ["mimeapps.list"])
                    self.assertEqual(self.both_defaults(s), before)

    def test_turned_on_again_after_the_user_edits_their_line(self):
        # Their line names an application that is not installed: the pin repeats it. They
        # then add one that is; turned on again, GIO gives theirs, as it does with it off.
        with harness.Session() as s:
            self.install_system_apps(s)
            path = self.user_file(s, "mimeapps.list")
            self.write_bytes(path, b"[Added Associations]\nimage/png=gone.desktop;\n")
            self.assertTrue(self.change(s, "on")["ok"])
            edited = self.read_bytes(path).replace(b"image/png=gone.desktop;\n",
                                                   f"image/png=gone.desktop;{VIEWER_TWO};\n".encode(), 1)
            self.write_bytes(path, edited)
            self.assertTrue(self.change(s, "on")["ok"])
            on = self.readers(s, ("image/png",), {"session": {}})
            self.assertFalse(self.change(s, "off")["value"])
            self.assertEqual(self.read_bytes(path), f"[Added Associations]\nimage/png=gone.desktop;{VIEWER_TWO};\n".encode())
            self.assertEqual(on, self.readers(s, ("image/png",), {"session": {}}))
            self.assertIn(VIEWER_TWO, on[("session", "image/png", "gio")].partition("\n")[0])

    def test_a_change_gives_up_on_a_folder_another_program_keeps_locked(self):
        # Another process of ours, hung while it changes the entry, or any program holding
        # the same lock on the folder.
        with harness.Session() as s:
            self.install_system_apps(s)
            apps = os.path.join(s.data_home, "applications")
            before = self.handlers(s)
            holder = subprocess.Popen(["flock", apps, "sh", "-c", "echo held; exec sleep 600"],
                                      stdout=subprocess.PIPE, text=True, start_new_session=True)
            try:
                self.assertEqual(holder.stdout.readline().strip(), "held")
                self.assertEqual(self.changes(s, "on", "off"),
                                 [{"event": "changed", "ok": False, "error": NOT_ADDED, "registered": False},
                                  {"event": "changed", "ok": False, "error": NOT_REMOVED, "registered": False}])
                self.assertEqual(self.leftovers(s), [])
            finally:
                os.killpg(holder.pid, signal.SIGKILL)  # flock and the command that keeps its lock
                holder.wait(30)
                holder.stdout.close()
            self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": True, "value": True, "registered": True})
            self.assertFalse(self.change(s, "off")["value"])
            self.assertEqual(self.handlers(s), before)


# KDE's own reading of the same files (KService), with two image programs as a KDE desktop
# has them: a viewer that KDE prefers (InitialPreference), a third one below it, and an
# editor that the system's cache lists first, so that GIO's first association differs.
KVIEWER = "org.example.KViewer.desktop"
KTHIRD = "org.example.KThird.desktop"
KEDITOR = "org.example.KEditor.desktop"
KDE_TYPES = ("image/png", "image/jpeg")
KDE_SESSIONS = {"KDE": {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5"},
                "GNOME": {"XDG_CURRENT_DESKTOP": "GNOME", "KDE_SESSION_VERSION": None}}
# Ubuntu's, whose GLib reads ubuntu- and gnome-mimeapps.list, and one that xdg-mime has no
# method of its own for (it reads the lists and caches itself).
EVERY_SESSION = {**KDE_SESSIONS, "ubuntu:GNOME": {"XDG_CURRENT_DESKTOP": "ubuntu:GNOME", "KDE_SESSION_VERSION": None},
                 "X-Generic": {"XDG_CURRENT_DESKTOP": "X-Generic", "KDE_SESSION_VERSION": None}}
TURNED_ON = {"event": "changed", "ok": True, "value": True, "registered": True}
TURNED_OFF = {"event": "changed", "ok": True, "value": False, "registered": False}
FOLLOWED_AND_REWRITTEN = {"event": "followed", "outcome": "rewritten", "registered": True}
# A follow-up that planned anew and found nothing to write; one that found nothing changed
# since the last plan (and the entry as then), and so planned nothing.
FOLLOWED_UNCHANGED = {"event": "followed", "outcome": "unchanged", "registered": True}
FOLLOWED_NOT_PLANNED = {"event": "followed", "outcome": "not_planned", "registered": True}
# A follow-up that another program's write foiled: it gives way, and the next one (which
# that write's notice brings the running app) plans from what that program left.
FOLLOWED_FOILED = {"event": "followed", "outcome": "foiled", "registered": True}
# GIO's call that takes an application away from a type (as an "Open with" dialog's
# "Forget association" does): a [Removed Associations] line in ~/.config/mimeapps.list.
_GIO_TAKES_AWAY = """
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
Gio.DesktopAppInfo.new(sys.argv[1]).remove_supports_type(sys.argv[2])
"""
# A file manager's "Reset" of a type (GIO's call): the user's lines of the type go from
# ~/.config/mimeapps.list, its default, added and removed associations alike.
_GIO_RESETS = """
import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
Gio.AppInfo.reset_type_associations(sys.argv[1])
"""
# KService finds applications only through a menu; Plasma installs one, this is the least.
KDE_MENU = ("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
            "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n")


class KdeKeepsItsOwnOrderTest(unittest.TestCase):
    """KService (ktraderclient5, as Dolphin, kde-open5 and xdg-mime in a KDE session ask it)
    answers the same before, while on and after off, in the sessions of each desktop, and so
    do GIO and xdg-mime; a choice the user makes in KDE's settings while on wins and stays,
    and applications installed or removed while on are ranked as in a home never turned on.
    What changes while on is followed at the next launch, and while the app runs: then every
    reader answers as in a home never turned on that got the same change."""

    maxDiff = None
    change, changes, read_bytes, write_bytes, leftovers, copy_of_check, cut = (
        OpenWithEntryTest.change, OpenWithEntryTest.changes, OpenWithEntryTest.read_bytes,
        OpenWithEntryTest.write_bytes, OpenWithEntryTest.leftovers, OpenWithEntryTest.copy_of_check,
        OpenWithEntryTest.cut)

    def install_kde_apps(self, s):
        os.remove(os.path.join(s.data_home, "applications", "corvale-e2e-fake-browser.desktop"))
        os.remove(os.path.join(s.config_home, "mimeapps.list"))
        system = os.path.join(s.root, "system")
        os.makedirs(os.path.join(system, "applications"))
        self.put_system_apps(s)
        config = os.path.join(s.root, "system-config")
        os.makedirs(os.path.join(config, "menus"))
        self.write_bytes(os.path.join(config, "menus", "kf5-applications.menu"), KDE_MENU.encode())
        s.env.update(XDG_DATA_DIRS=f"{system}:/usr/share", XDG_CONFIG_DIRS=config, XDG_CURRENT_DESKTOP="KDE",
                     KDE_SESSION_VERSION="5")

    def put_system_apps(self, s):
        """The system's three image programs and its cache, and nothing else in its folder."""
        apps = os.path.join(s.root, "system", "applications")
        for name in os.listdir(apps):
            os.remove(os.path.join(apps, name))
        for name, preference in ((KVIEWER, "InitialPreference=10\n"), (KTHIRD, "InitialPreference=5\n"),
                                 (KEDITOR, "")):
            self.write_bytes(os.path.join(apps, name), (desktop_entry(name, KDE_TYPES) + preference).encode())
        # As update-desktop-database may order them: the editor first.
        self.write_bytes(os.path.join(apps, "mimeinfo.cache"),
                         ("[MIME Cache]\n" + "".join(f"{t}={KEDITOR};{KTHIRD};{KVIEWER};\n" for t in KDE_TYPES)).encode())

    def ask_readers(self, s, sessions, env=None):
        """Every reader started, in each session, for each type: KService's order, xdg-mime's
        answer and `gio mime`; each a new process with a cache of its own, so nothing KDE
        built before answers. env adds to every session's variables."""
        asked = {}
        for session, variables in sessions.items():
            for mime in KDE_TYPES:
                for reader, command in (("kservice", ["ktraderclient5", "--mimetype", mime, "--servicetype",
                                                      "Application", "--short"]),
                                        ("xdg-mime", ["xdg-mime", "query", "default", mime]),
                                        ("gio", ["gio", "mime", mime])):
                    cache = tempfile.mkdtemp(dir=s.root, prefix="cache-")
                    merged = {**s.env, **(env or {}), **variables, "XDG_CACHE_HOME": cache}
                    asked[(session, mime, reader)] = subprocess.Popen(
                        command, env={k: v for k, v in merged.items() if v is not None},
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return asked

    def answers_of(self, asked, keep_ours=False):
        """The readers' answers: KService's order as desktop ids, the others' text; our entry
        left out unless kept."""
        answers = {}
        for (session, mime, reader), proc in asked.items():
            out, _ = proc.communicate(timeout=120)
            answers[(session, mime, reader)] = (
                [os.path.basename(line) for line in out.splitlines() if line.startswith("/")]
                if reader == "kservice" else out.rstrip("\n"))
        return answers if keep_ours else self.ours_left_out(answers)

    def ours_left_out(self, answers):
        return {key: [i for i in value if i != OPEN_WITH_ENTRY] if key[2] == "kservice"
                else "\n".join(line for line in value.splitlines() if OPEN_WITH_ENTRY not in line)
                for key, value in answers.items()}

    def all_readers(self, s, sessions=KDE_SESSIONS, env=None, keep_ours=False):
        """In each session, for each type: KService's order (desktop ids), xdg-mime's answer,
        and the whole of `gio mime`; our entry left out unless kept."""
        return self.answers_of(self.ask_readers(s, sessions, env), keep_ours)

    def first_apps(self, answers):
        return {key: value[0] if value else None for key, value in answers.items() if key[2] == "kservice"}

    def on_and_off_keep_every_answer(self, s, paths, sessions=KDE_SESSIONS, turned_on_in=KDE_SESSIONS):
        """With the files given (path: text) in place, turned on and off from each session
        named: every reader in every session answers as before while on and after off, the
        files come back byte for byte and nothing of ours is left. What they answered before."""
        before = None
        try:
            for session in turned_on_in:
                with self.subTest(turned_on_in=session):
                    for path, text in paths.items():
                        self.write_bytes(path, text.encode())
                    before = before or self.all_readers(s, sessions)
                    try:
                        self.assertEqual(self.change(s, "on", env=sessions[session]), TURNED_ON)
                        self.assertEqual(self.all_readers(s, sessions), before)
                        self.assertEqual(self.change(s, "off", env=sessions[session]), TURNED_OFF)
                        self.assertEqual(self.all_readers(s, sessions), before)
                        for path, text in paths.items():
                            self.assertEqual(self.read_bytes(path), text.encode(), path)
                        self.assertEqual(self.leftovers(s), [])
                    finally:
                        self.change(s, "off")
        finally:
            for path in paths:
                os.remove(path)
        return before

    def test_kde_gio_and_xdg_mime_answer_the_same_before_on_and_off(self):
        # By folder ("config" ~/.config, "system" the system's applications folder) and
        # name: what each row adds.
        kde_settings = (f"[Added Associations]\nimage/png={KTHIRD};{KVIEWER};{KEDITOR};\n\n"
                        f"[Default Applications]\nimage/png={KTHIRD};\n")
        rows = {
            "InitialPreference deciding": {},
            # Only KDE's sessions read it, from a folder that KService ranks below the user's.
            "a system kde-mimeapps.list default": {
                ("system", "kde-mimeapps.list"): f"[Default Applications]\nimage/jpeg={KTHIRD};\n"},
            # KDE's default is GIO's first application, which KService ranks last elsewhere.
            "a system kde-mimeapps.list default that GIO lists first": {
                ("system", "kde-mimeapps.list"): f"[Default Applications]\nimage/png={KEDITOR};\n"},
            "the user's list as KDE's file-type settings write it": {("config", "mimeapps.list"): kde_settings},
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            folders = {"config": s.config_home, "system": os.path.join(s.root, "system", "applications")}
            start = self.all_readers(s)
            # KDE and GIO disagree, and KService is really asked.
            self.assertEqual(start[("KDE", "image/png", "kservice")], [KVIEWER, KTHIRD, KEDITOR])
            self.assertIn(KEDITOR, start[("KDE", "image/png", "gio")].partition("\n")[0])
            for what, files in rows.items():
                with self.subTest(row=what):
                    self.on_and_off_keep_every_answer(s, {os.path.join(folders[folder], name): text
                                                          for (folder, name), text in files.items()})
            self.assertEqual(self.all_readers(s), start)

    def test_a_choice_made_in_kdes_settings_while_on_wins_and_stays(self):
        # KDE's file-type settings, choosing the editor first and taking the viewer away,
        # write the user's ~/.config/mimeapps.list this way.
        chosen = (f"[Added Associations]\nimage/png={KEDITOR};{KTHIRD};\n\n"
                  f"[Default Applications]\nimage/png={KEDITOR};\n\n"
                  f"[Removed Associations]\nimage/png={KVIEWER};\n")
        with harness.Session() as s:
            self.install_kde_apps(s)
            users_list = os.path.join(s.config_home, "mimeapps.list")
            self.write_bytes(users_list, chosen.encode())
            chosen_alone = self.all_readers(s)
            self.assertEqual(chosen_alone[("KDE", "image/png", "kservice")], [KEDITOR, KTHIRD])
            os.remove(users_list)

            self.assertTrue(self.change(s, "on")["ok"])
            self.write_bytes(users_list, chosen.encode())
            self.assertEqual(self.all_readers(s), chosen_alone)
            self.assertFalse(self.change(s, "off")["value"])
            self.assertEqual(self.all_readers(s), chosen_alone)
            self.assertEqual(self.read_bytes(users_list), chosen.encode())
            self.assertEqual(self.leftovers(s), [])

    def files_of_record_form(self, s, form):
        """Rewrites what "on" wrote in one of the record's forms that are read and taken out,
        never written: "without KConfig lines" (GIO's pins alone, with no line that KConfig
        reads in a pin's place, which put GIO's first first in KDE; what they made recorded
        under the [Default Applications] form's key), or "with paths ahead" (the system paths
        of what KDE listed before the pinned application ahead of it on its line, and a KDE
        session's own first pinned in the user's kde-mimeapps.list); the list and the entry's
        record alike."""
        apps = os.path.join(s.data_home, "applications")
        system = os.path.join(s.root, "system", "applications")
        ahead = "".join(os.path.join(system, app) + ";" for app in (KVIEWER, KTHIRD))
        list_path, entry_path = os.path.join(apps, "mimeapps.list"), os.path.join(apps, OPEN_WITH_ENTRY)
        listed = re.sub(r"^\\x[0-9a-f]{2}.*\n", "", self.read_bytes(list_path).decode(), flags=re.M)
        entry = self.read_bytes(entry_path).decode().replace("InitialPreference=0\n", "")
        # In both forms GIO's pin names its first application alone.
        listed = listed.replace(f"={KEDITOR};{KTHIRD};{KVIEWER};\n", f"={KEDITOR};\n")
        entry = entry.replace(f"={KEDITOR}\\:{KTHIRD}\\:{KVIEWER};", f"={KEDITOR};")
        self.assertIn(f"image/png={KEDITOR};\n", listed)
        if form == "without KConfig lines":
            entry = entry.replace("X-Corvale-Kept-Associations-Made", "X-Corvale-Kept-Defaults-Made")
        else:
            record = re.search(r"^X-Corvale-Kept-Associations=.*$", entry, flags=re.M).group(0)
            kept = record
            for mime in KDE_TYPES:
                listed = listed.replace(f"{mime}={KEDITOR};", f"{mime}={ahead}{KEDITOR};")
                kept = kept.replace(f"{mime}={KEDITOR};", f"{mime}={ahead.replace(';', chr(92) + ';')}{KEDITOR};")
            entry = entry.replace(record, kept)
            entry += (f"X-Corvale-Kept-Session-Defaults-kde=image/jpeg={KTHIRD};\n"
                      "X-Corvale-Session-Defaults-Made-kde=file\n")
            self.write_bytes(os.path.join(apps, "kde-mimeapps.list"),
                             f"[Default Applications]\nimage/jpeg={KTHIRD};\n".encode())
        self.write_bytes(list_path, listed.encode())
        self.write_bytes(entry_path, entry.encode())

    def test_an_entry_whose_record_is_of_another_form_goes_and_is_replaced(self):
        # Off, or on again, gives every reader its own answers back, and leaves nothing.
        with harness.Session() as s:
            self.install_kde_apps(s)
            before = self.all_readers(s)
            for form in ("without KConfig lines", "with paths ahead"):
                for then in ("off", "on"):
                    with self.subTest(form=form, then=then):
                        self.assertTrue(self.change(s, "on")["ok"])
                        self.files_of_record_form(s, form)
                        moved = self.first_apps(self.all_readers(s))
                        if form == "without KConfig lines":
                            self.assertEqual(moved[("KDE", "image/png", "kservice")], KEDITOR)
                        else:
                            self.assertEqual(moved[("KDE", "image/jpeg", "kservice")], KTHIRD)
                        answer = self.change(s, then)
                        self.assertEqual(answer["value"], then == "on", answer)
                        self.assertEqual(self.all_readers(s), before)
                        self.assertFalse(self.change(s, "off")["value"])
                        self.assertEqual(self.all_readers(s), before)
                        self.assertEqual(self.leftovers(s), [])

    def test_defaults_of_several_desktops_keep_every_sessions_answers(self):
        # The system's lists of KDE and of GNOME, each giving a default (type, application)
        # that the other desktop's sessions do not read; GLib reads gnome-mimeapps.list in
        # ubuntu:GNOME too.
        every_desktop = ("KDE", "GNOME", "ubuntu:GNOME")
        rows = {  # the defaults, and the sessions turning the entry on
            "a default of each, for different types": (
                {"kde": ("image/png", KTHIRD), "gnome": ("image/jpeg", KTHIRD)}, every_desktop),
            "a default of each, different applications for one type": (
                {"kde": ("image/png", KTHIRD), "gnome": ("image/png", KEDITOR)}, every_desktop),
            "GNOME's list alone": ({"gnome": ("image/jpeg", KTHIRD)}, ("ubuntu:GNOME",)),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            apps = os.path.join(s.root, "system", "applications")
            for what, (defaults, turned_on_in) in rows.items():
                with self.subTest(row=what):
                    before = self.on_and_off_keep_every_answer(
                        s, {os.path.join(apps, f"{desktop}-mimeapps.list"): f"[Default Applications]\n{mime}={app};\n"
                            for desktop, (mime, app) in defaults.items()},
                        EVERY_SESSION, turned_on_in)
                    # Each list is read where it should be, and only there.
                    firsts = self.first_apps(before)
                    self.assertEqual(firsts[("KDE", "image/png", "kservice")],
                                     defaults["kde"][1] if "kde" in defaults else KVIEWER)
                    self.assertEqual(firsts[("X-Generic", "image/png", "kservice")], KVIEWER)
                    mime, app = defaults["gnome"]
                    self.assertEqual(firsts[("ubuntu:GNOME", mime, "kservice")], app)
                    self.assertIn(app, before[("ubuntu:GNOME", mime, "gio")].partition("\n")[0])

    def twin_home(self, s):
        """Data and config folders as the user's are now, for a home where the entry is never
        turned on: the variables that put them in place."""
        twin = {"XDG_DATA_HOME": os.path.join(s.root, "twin", "data"),
                "XDG_CONFIG_HOME": os.path.join(s.root, "twin", "config")}
        shutil.copytree(s.data_home, twin["XDG_DATA_HOME"])
        shutil.copytree(s.config_home, twin["XDG_CONFIG_HOME"])
        return twin

    def test_kde_orders_as_a_home_never_on_after_applications_change_while_on(self):
        # What the user or their software centre does: an application written (or, None,
        # removed) in the user's applications folder ("apps", in the twin's too) or in
        # flatpak's exports, which come first in the data folders; those in place at "on",
        # then each step. KDE's first stands ahead of GIO's first (the editor) each time.
        viewer = desktop_entry(KVIEWER, KDE_TYPES) + "InitialPreference=10\n"
        viewer_without_png = desktop_entry(KVIEWER, ("image/jpeg",)) + "InitialPreference=10\n"
        third_first = desktop_entry(KTHIRD, KDE_TYPES) + "InitialPreference=20\n"
        rows = {
            # KDE's menu editor keeps its edits of a system application as a copy in the
            # user's folder.
            "a copy of KDE's first, made and removed": ((), (("apps", KVIEWER, viewer), ("apps", KVIEWER, None))),
            "a copy of KDE's first without PNG, made and removed": (
                (), (("apps", KVIEWER, viewer_without_png), ("apps", KVIEWER, None))),
            # Ranked first where it is found first, and no longer once it goes.
            "a version of the third installed by flatpak, uninstalled": (
                (("flatpak", KTHIRD, third_first),), (("flatpak", KTHIRD, None),)),
            "a copy of the third in the user's folder, removed": (
                (("apps", KTHIRD, third_first),), (("apps", KTHIRD, None),)),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            flatpak = os.path.join(s.home, ".local", "share", "flatpak", "exports", "share")
            os.makedirs(os.path.join(flatpak, "applications"))
            s.env["XDG_DATA_DIRS"] = f"{flatpak}:{s.env['XDG_DATA_DIRS']}"
            twin = self.twin_home(s)
            folders = {"flatpak": (flatpak,), "apps": (s.data_home, twin["XDG_DATA_HOME"])}
            # No desktop's own list here: KDE's session and xdg-mime's generic one say it all.
            sessions = {k: EVERY_SESSION[k] for k in ("KDE", "X-Generic")}

            def assert_as_in_the_twin(step, followed=False):
                """Every reader answers as in the twin. Where the step is `followed`,
                KService and xdg-mime do so at once, and GIO (whose pins name the
                applications it associated when they were planned) once a launch of the
                app has followed the step."""
                ours, twins = self.ours_and_twins(s, twin, sessions)
                if followed:
                    self.assertEqual({k: v for k, v in ours.items() if k[2] != "gio"},
                                     {k: v for k, v in twins.items() if k[2] != "gio"}, step)
                    self.assertIn(self.follow(s), (FOLLOWED_AND_REWRITTEN, FOLLOWED_UNCHANGED))
                    ours, twins = self.ours_and_twins(s, twin, sessions)
                self.assertEqual(ours, twins, step)
                return twins

            for what, (at_on, steps) in rows.items():
                with self.subTest(what):
                    try:
                        for place, name, text in at_on:
                            for folder in folders[place]:
                                self.write_bytes(os.path.join(folder, "applications", name), text.encode())
                        self.assertEqual(self.change(s, "on"), TURNED_ON)
                        assert_as_in_the_twin("on")
                        for place, name, text in steps:
                            for folder in folders[place]:
                                path = os.path.join(folder, "applications", name)
                                if text is None:
                                    os.remove(path)
                                else:
                                    self.write_bytes(path, text.encode())
                            answers = assert_as_in_the_twin(f"{name} {'removed' if text is None else 'written'}",
                                                            followed=True)
                            # The step does change KDE's order.
                            if text is not None and "image/png" in text:
                                self.assertEqual(answers[("KDE", "image/png", "kservice")][0], name)
                            elif text is not None:
                                self.assertNotIn(name, answers[("KDE", "image/png", "kservice")])
                        self.assertEqual(self.change(s, "off"), TURNED_OFF)
                        assert_as_in_the_twin("off")
                        self.assertEqual(self.leftovers(s), [])
                    finally:
                        self.change(s, "off")
                        for folder in (flatpak, s.data_home, twin["XDG_DATA_HOME"]):
                            for name in os.listdir(os.path.join(folder, "applications")):
                                os.remove(os.path.join(folder, "applications", name))

    def test_kdes_first_in_a_data_folder_with_a_list_separator_in_its_path(self):
        # KDE's first application, in a data folder after the system's (GIO's first is the
        # system cache's), whose path holds a character that a list value separates or
        # escapes with.
        first = "org.example.KFirst.desktop"
        with harness.Session() as s:
            self.install_kde_apps(s)
            for character in (";", "\\"):
                with self.subTest(character=character):
                    folder = os.path.join(s.root, f"more{character}apps")
                    os.makedirs(os.path.join(folder, "applications"))
                    s.env["XDG_DATA_DIRS"] = f"{os.path.join(s.root, 'system')}:{folder}:/usr/share"
                    files = {os.path.join(folder, "applications", first):
                             desktop_entry(first, KDE_TYPES) + "InitialPreference=20\n",
                             os.path.join(folder, "applications", "mimeinfo.cache"):
                             "[MIME Cache]\n" + "".join(f"{t}={first};\n" for t in KDE_TYPES)}
                    before = self.on_and_off_keep_every_answer(s, files)
                    self.assertEqual(self.first_apps(before)[("KDE", "image/png", "kservice")], first)
                    self.assertIn(KEDITOR, before[("KDE", "image/png", "gio")].partition("\n")[0])

    def test_our_entry_is_never_first_among_applications_kde_ranks_alike(self):
        # No InitialPreference anywhere: KService orders them by a hash that each process
        # seeds anew, so each session is asked with a few fixed seeds, each giving one order.
        unranked = [f"org.example.Unranked{c}.desktop" for c in "ABCDE"]
        with harness.Session() as s:
            self.install_kde_apps(s)
            apps = os.path.join(s.root, "system", "applications")
            for name in (KVIEWER, KTHIRD, KEDITOR):
                os.remove(os.path.join(apps, name))
            for name in unranked:
                self.write_bytes(os.path.join(apps, name), desktop_entry(name, KDE_TYPES).encode())
            self.write_bytes(os.path.join(apps, "mimeinfo.cache"),
                             ("[MIME Cache]\n" + "".join(f"{t}={';'.join(unranked)};\n" for t in KDE_TYPES)).encode())
            sessions = {f"{session}, seed {seed}": {**variables, "QT_HASH_SEED": str(seed)}
                        for session, variables in KDE_SESSIONS.items() for seed in range(4)}
            before = self.all_readers(s, sessions)
            # The seeds do give different orders.
            self.assertGreater(len({tuple(before[(session, "image/png", "kservice")]) for session in sessions}), 1)
            self.assertEqual(self.change(s, "on"), TURNED_ON)
            on = self.all_readers(s, sessions, keep_ours=True)
            for key, order in on.items():
                if key[2] == "kservice":
                    self.assertIn(OPEN_WITH_ENTRY, order, key)
                    self.assertNotEqual(order[0], OPEN_WITH_ENTRY, key)
            self.assertEqual(self.ours_left_out(on), before)
            self.assertEqual(self.change(s, "off"), TURNED_OFF)
            self.assertEqual(self.all_readers(s, sessions), before)
            self.assertEqual(self.leftovers(s), [])

    # ---- following what changes while on --------------------------------------------------

    def follow(self, s, env=None, binary=None):
        """What a launch of the app does with the entry, done by desktop_services_check (or
        a copy of it): its answer."""
        proc = s.launch_app(["open-with", "follow"], binary=binary or check_binary(), env=env)
        proc.wait(harness.DEFAULT_TIMEOUT)
        out, err = s.app_output(proc)
        self.assertEqual(proc.returncode, 0, err)
        [answer] = [json.loads(line) for line in out.splitlines() if '"followed"' in line]
        return answer

    def ours_and_twins(self, s, twin, sessions=EVERY_SESSION):
        """Every reader's answers in this home and in the twin, asked side by side."""
        ours, twins = self.ask_readers(s, sessions), self.ask_readers(s, sessions, env=twin)
        return self.answers_of(ours), self.answers_of(twins)

    @staticmethod
    def gio_first(answer):
        found = re.match(r"Default application for .*: (\S+)$", answer.partition("\n")[0])
        return found.group(1) if found else None

    def empty_users_folders(self, s):
        """The user's applications folder and ~/.config emptied (the app's settings folder
        there too)."""
        for folder in (os.path.join(s.data_home, "applications"), s.config_home):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)

    def users_folders_without_cache(self, data_home):
        names = os.listdir(os.path.join(data_home, "applications"))
        return sorted(name for name in names if name != "mimeinfo.cache")

    def test_a_launch_follows_what_changed_while_on_as_a_home_never_on(self):
        # Each row: a change made to both homes (or once, to the system's folder, which both
        # read) while the entry is on and the app does not run; whether GIO answers as in the
        # twin at once (its pin names its whole order, so that an application taken away or
        # uninstalled falls through to the next); and GIO's first for PNG after the change.
        kmine = "org.example.KMine.desktop"

        def gio_takes_away(s, data, config, env):
            subprocess.run([harness.PYTHON, "-c", _GIO_TAKES_AWAY, KEDITOR, "image/png"], env={**s.env, **env},
                           check=True, timeout=harness.DEFAULT_TIMEOUT)

        def kde_takes_away(s, data, config, env):
            # As KDE's file-type settings write it, the editor taken away from PNG.
            self.write_bytes(os.path.join(config, "mimeapps.list"),
                             f"[Added Associations]\nimage/png={KVIEWER};{KTHIRD};\n\n"
                             f"[Removed Associations]\nimage/png={KEDITOR};\n".encode())

        def uninstalled(s):
            apps = os.path.join(s.root, "system", "applications")
            os.remove(os.path.join(apps, KEDITOR))
            subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)

        def menu_editors_copy(s, data, config, env):
            # No cache rebuilt: a menu editor writes the entry alone.
            self.write_bytes(os.path.join(data, "applications", KEDITOR),
                             desktop_entry(KEDITOR, ("image/jpeg",)).encode())

        def users_own_app(s, data, config, env):
            apps = os.path.join(data, "applications")
            self.write_bytes(os.path.join(apps, kmine), (desktop_entry(kmine, KDE_TYPES) + "InitialPreference=7\n").encode())
            subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT,
                           env={**s.env, **env})

        def kconfig_rewrites_the_list(s, data, config, env):
            subprocess.run(["kwriteconfig5", "--file", os.path.join(data, "applications", "mimeapps.list"),
                            "--group", "Added Associations", "--key", "text/plain", OTHER],
                           check=True, timeout=harness.DEFAULT_TIMEOUT, env={**s.env, **env})

        # The follow-up then: a change of the configuration lists leaves GIO's pins as they
        # are (they name what the data folders give), and so it writes nothing.
        rows = {
            "GIO's first taken away from PNG by GIO": ("homes", gio_takes_away, True, KTHIRD, FOLLOWED_UNCHANGED),
            "GIO's first taken away from PNG in KDE's file-type settings": (
                "homes", kde_takes_away, True, KVIEWER, FOLLOWED_UNCHANGED),
            "GIO's first uninstalled": ("system", uninstalled, True, KTHIRD, FOLLOWED_AND_REWRITTEN),
            "a menu editor's copy of GIO's first without PNG": (
                "homes", menu_editors_copy, False, KTHIRD, FOLLOWED_AND_REWRITTEN),
            "an application of the user's, their folder's cache rebuilt": (
                "homes", users_own_app, False, kmine, FOLLOWED_AND_REWRITTEN),
            "the data folder's list rewritten by KConfig": (
                "homes", kconfig_rewrites_the_list, False, KEDITOR, FOLLOWED_AND_REWRITTEN),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            for what, (where, step, gio_at_once, first_for_png, followed) in rows.items():
                with self.subTest(row=what):
                    shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
                    twin = self.twin_home(s)
                    try:
                        self.assertEqual(self.change(s, "on"), TURNED_ON)
                        if where == "system":
                            step(s)
                        else:
                            for data, config, env in ((s.data_home, s.config_home, {}),
                                                      (twin["XDG_DATA_HOME"], twin["XDG_CONFIG_HOME"], twin)):
                                step(s, data, config, env)
                        if gio_at_once:
                            ours, twins = self.ours_and_twins(s, twin)
                            self.assertEqual({k: v for k, v in ours.items() if k[2] == "gio"},
                                             {k: v for k, v in twins.items() if k[2] == "gio"})
                        self.assertEqual(self.follow(s), followed)
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        # The step did what the row says: GIO's first for PNG, in every session.
                        self.assertEqual({self.gio_first(v) for k, v in twins.items() if k[1:] == ("image/png", "gio")},
                                         {first_for_png})
                        # Followed once, there is nothing more to follow.
                        self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
                        self.assertEqual(self.change(s, "off"), TURNED_OFF)
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(self.leftovers(s), self.users_folders_without_cache(twin["XDG_DATA_HOME"]))
                    finally:
                        self.change(s, "off")
                        self.empty_users_folders(s)
                        self.put_system_apps(s)

    def files_as_they_are(self, s):
        """The user's applications folder, each file in it and ~/.config/mimeapps.list: the
        bytes (none for the folder), and when and where each was last written."""
        apps = os.path.join(s.data_home, "applications")
        paths = [apps, *(os.path.join(apps, name) for name in sorted(os.listdir(apps)))]
        if os.path.exists(os.path.join(s.config_home, "mimeapps.list")):
            paths.append(os.path.join(s.config_home, "mimeapps.list"))
        found = {}
        for path in paths:
            stat = os.lstat(path)
            found[path] = (None if path == apps else self.read_bytes(path), stat.st_mtime_ns, stat.st_ctime_ns,
                           stat.st_ino)
        return found

    def end_app(self, s, app):
        """Asks the app to end, as the desktop does at log-out: it ends, and cleanly."""
        app.send_signal(signal.SIGTERM)
        try:
            self.assertEqual(app.wait(harness.DEFAULT_TIMEOUT), 0, s.app_output(app))
        except subprocess.TimeoutExpired:
            self.fail(f"the app still ran {harness.DEFAULT_TIMEOUT:g} s after SIGTERM")

    def turned_on_by_the_app(self, s, launches):
        """The page's answers to "on" so far, once there are `launches` of them (the page of
        quit/turn-on.html turns the entry on once the test's flag is up)."""
        def answers():
            found = [report for report in s.reports() if report.get("event") == "changed"]
            return found if len(found) >= launches else None
        answers = harness.wait_for(answers, what=f"the page's answer number {launches}")
        self.assertEqual(len(answers), launches, answers)
        self.assertTrue(answers[-1].get("ok"), answers)
        return answers

    def test_a_launch_with_nothing_changed_writes_nothing(self):
        with harness.Session(root_file="quit/turn-on.html") as s:
            self.install_kde_apps(s)
            # The user's own lines beside ours: KDE's settings, and an association of theirs.
            self.write_bytes(os.path.join(s.config_home, "mimeapps.list"),
                             f"[Added Associations]\nimage/png={KTHIRD};{KVIEWER};{KEDITOR};\n\n"
                             f"[Default Applications]\nimage/png={KTHIRD};\n".encode())
            self.write_bytes(os.path.join(s.data_home, "applications", "mimeapps.list"),
                             f"[Added Associations]\nimage/jpeg={KTHIRD};\n".encode())
            self.assertEqual(self.change(s, "on"), TURNED_ON)
            written = self.files_as_they_are(s)
            self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
            self.assertEqual(self.files_as_they_are(s), written)

            # The app's own entry: its page turns it on; at its next launch it follows first,
            # then the page turns it on again (its changes run in the order they came).
            s.raise_flag("turnon")
            app = s.launch_app()
            self.turned_on_by_the_app(s, 1)
            self.end_app(s, app)
            with open(os.path.join(s.data_home, "applications", OPEN_WITH_ENTRY), encoding="utf-8") as f:
                self.assertIn(f'Exec="{os.environ["CORVALE_BIN"]}" --open-file %f\n', f.read())
            written = self.files_as_they_are(s)
            app = s.launch_app()
            s.wait_window("^Corvale Studio$")
            self.turned_on_by_the_app(s, 2)
            self.end_app(s, app)
            self.assertEqual(self.files_as_they_are(s), written)

    def once_as_in_the_twin(self, s, twin, ask=None):
        """Every reader's answers here and in the twin (or what `ask` gives), once they are
        the same."""
        asked = []

        def as_in_the_twin():
            asked[:] = ask() if ask else self.ours_and_twins(s, twin)
            return asked[0] == asked[1]
        try:
            harness.wait_for(as_in_the_twin, interval=0.2, what="every reader to answer as in the twin")
        except AssertionError:
            self.assertEqual(*asked)
            raise
        return asked

    def running_app_turned_on(self, s, users=None):
        """KDE's applications in the system's folder, the user's files given (by their path)
        in place, a twin home, and the app launched with its page turning the entry on: the
        system's applications folder, the twin's variables and the app."""
        self.install_kde_apps(s)
        for path, data in (users or {}).items():
            self.write_bytes(path, data)
        twin = self.twin_home(s)
        app = s.launch_app()
        s.raise_flag("turnon")
        self.turned_on_by_the_app(s, 1)
        return os.path.join(s.root, "system", "applications"), twin, app

    def test_the_running_app_follows_applications_installed_and_removed(self):
        kfresh = "org.example.KFresh.desktop"
        with harness.Session(root_file="quit/turn-on.html") as s:
            apps, twin, app = self.running_app_turned_on(s)
            ours, twins = self.ours_and_twins(s, twin)
            self.assertEqual(ours, twins)

            # GIO's first uninstalled, and an application that both KDE and GIO put first
            # installed, as a package manager does.
            os.remove(os.path.join(apps, KEDITOR))
            self.write_bytes(os.path.join(apps, kfresh), (desktop_entry(kfresh, KDE_TYPES) + "InitialPreference=15\n").encode())
            subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
            asked = self.once_as_in_the_twin(s, twin)
            # Only a follow-up of the running app makes GIO's first so here: its pins named
            # the uninstalled editor, then the third.
            self.assertEqual({self.gio_first(v) for k, v in asked[1].items() if k[2] == "gio"}, {kfresh})
            self.assertEqual(asked[1][("KDE", "image/png", "kservice")][0], kfresh)
            self.assertIsNone(app.poll(), s.app_output(app))

            # Removed again, and the app asked to end at once: a follow-up under way or still
            # to come holds it up in no way.
            os.remove(os.path.join(apps, kfresh))
            subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
            self.end_app(s, app)
            self.assertEqual(self.change(s, "off"), TURNED_OFF)
            ours, twins = self.ours_and_twins(s, twin)
            self.assertEqual(ours, twins)
            self.assertEqual(self.leftovers(s), [])

    def test_a_path_in_the_users_list_keeps_kdes_order_through_on_follow_and_off(self):
        # KService takes an application's entry by its path in a list's value; GIO passes
        # such an item over. Only our KConfig line tells KService what the user's line says.
        with harness.Session() as s:
            self.install_kde_apps(s)
            path = lambda name: os.path.join(s.root, "system", "applications", name)
            rows = {  # the user's list; KDE's first and GIO's first for PNG with it
                "an application's path": (f"[Added Associations]\nimage/png={path(KTHIRD)};\n", KTHIRD, KEDITOR),
                "a path, then an id": (f"[Added Associations]\nimage/png={path(KEDITOR)};{KTHIRD};\n"
                                       f"image/jpeg={path(KTHIRD)};\n", KEDITOR, KTHIRD),
            }
            users_list = os.path.join(s.data_home, "applications", "mimeapps.list")
            for what, (text, kdes_first, gios_first) in rows.items():
                with self.subTest(row=what):
                    try:
                        self.write_bytes(users_list, text.encode())
                        before = self.all_readers(s, EVERY_SESSION)
                        self.assertEqual(self.first_apps(before)[("KDE", "image/png", "kservice")], kdes_first)
                        self.assertEqual(self.gio_first(before[("KDE", "image/png", "gio")]), gios_first)
                        self.assertEqual(self.change(s, "on"), TURNED_ON)
                        self.assertEqual(self.all_readers(s, EVERY_SESSION), before)
                        self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
                        self.assertEqual(self.all_readers(s, EVERY_SESSION), before)
                        self.assertEqual(self.change(s, "off"), TURNED_OFF)
                        self.assertEqual(self.all_readers(s, EVERY_SESSION), before)
                        self.assertEqual(self.read_bytes(users_list), text.encode())
                        self.assertEqual(self.leftovers(s), ["mimeapps.list"])
                    finally:
                        self.change(s, "off")
                        os.remove(users_list)

    def test_a_list_kconfig_reads_as_immutable_before_the_pins_is_refused(self):
        # After a "[$i]" line KConfig keeps the first line of a key, not the last: a pin's
        # KConfig line after it would go unread, and GIO's pin would stand first in KDE.
        mine = "[Added Associations]\nimage/png=mine.desktop;\n"
        rows = {  # the user's list; whether "on" is refused
            "[$i] first": (f"[$i]\n{mine}", True),
            "[$i] between groups": (f"[Default Applications]\ntext/plain=mine.desktop;\n[$i]\n{mine}", True),
            "[$i] last, the pins' group to be made after it": (
                "[Default Applications]\ntext/plain=mine.desktop;\n[$i]\n", True),
            "[$i] after the pins' places": (f"{mine}image/jpeg=mine.desktop;\n[$i]\n"
                                            "[Default Applications]\ntext/plain=mine.desktop;\n", False),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            users_list = os.path.join(s.data_home, "applications", "mimeapps.list")
            # KService does keep the first line there, while GIO takes the last.
            self.write_bytes(users_list, f"[$i]\n[Added Associations]\nimage/png={KTHIRD};\nimage/png={KEDITOR};\n".encode())
            kept = self.all_readers(s, {"KDE": KDE_SESSIONS["KDE"]})
            self.assertEqual(kept[("KDE", "image/png", "kservice")][0], KTHIRD)
            self.assertEqual(self.gio_first(kept[("KDE", "image/png", "gio")]), KEDITOR)
            for what, (text, refused) in rows.items():
                with self.subTest(row=what):
                    try:
                        self.write_bytes(users_list, text.encode())
                        before = self.all_readers(s, EVERY_SESSION)
                        if refused:
                            self.assertEqual(self.change(s, "on"), {"event": "changed", "ok": False,
                                                                    "error": NOT_ADDED, "registered": False})
                        else:
                            self.assertEqual(self.change(s, "on"), TURNED_ON)
                            self.assertEqual(self.all_readers(s, EVERY_SESSION), before)
                            self.assertEqual(self.change(s, "off"), TURNED_OFF)
                        self.assertEqual(self.read_bytes(users_list), text.encode())
                        self.assertEqual(self.leftovers(s), ["mimeapps.list"])
                        self.assertEqual(self.all_readers(s, EVERY_SESSION), before)
                    finally:
                        self.change(s, "off")

    # ---- following while other programs write --------------------------------------------

    def install_for_user(self, s, homes, name, types, preference):
        """A per-user install as installers make one, in each home (its data folder and the
        variables that make it): the application's entry written, then the folder's cache
        rebuilt by update-desktop-database."""
        for data, env in homes:
            apps = os.path.join(data, "applications")
            self.write_bytes(os.path.join(apps, name),
                             (desktop_entry(name, types) + f"InitialPreference={preference}\n").encode())
            subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT,
                           env={**s.env, **env})

    def cached_apps(self, data_home):
        """Every application that the data folder's cache lists."""
        with open(os.path.join(data_home, "applications", "mimeinfo.cache"), encoding="utf-8") as f:
            lines = f.read().splitlines()[1:]
        return {app for line in lines for app in line.partition("=")[2].split(";") if app}

    def check_with_a_held_helper(self, s):
        """A copy of desktop_services_check whose GIO helper, started while the file `hold`
        is there, makes the file `started`, then waits for `hold` to go before it answers:
        the copy's path, `hold` and `started`."""
        program = self.copy_of_check(s, "held-helper")
        helper = os.path.join(os.path.dirname(program), "corvale-studio-gio-apps")
        real = os.path.join(os.path.dirname(program), "gio-apps")
        os.rename(helper, real)
        hold, started = (shlex.quote(os.path.join(s.root, name)) for name in ("hold", "helper-started"))
        self.write_bytes(helper, (f"#!/bin/sh\nif [ -e {hold} ]; then\n    : > {started}\n"
                                  f"    while [ -e {hold} ]; do sleep 0.02; done\nfi\n"
                                  f"exec {shlex.quote(real)} \"$@\"\n").encode())
        os.chmod(helper, 0o755)
        return program, os.path.join(s.root, "hold"), os.path.join(s.root, "helper-started")

    def while_gios_helper_is_held(self, s, held, state, meanwhile):
        """A change to `state` (or a follow-up) by the copy `held` makes; `meanwhile` done
        while its GIO helper waits, then the helper let go: the change's answer."""
        program, hold, started = held
        self.write_bytes(hold, b"")
        if os.path.exists(started):
            os.remove(started)
        proc = s.launch_app(["open-with", state], binary=program)
        harness.wait_for(lambda: os.path.exists(started) or proc.poll() is not None, what="GIO's helper to be asked")
        self.assertIsNone(proc.poll(), s.app_output(proc))
        try:
            meanwhile()
        finally:
            os.remove(hold)
        proc.wait(harness.DEFAULT_TIMEOUT)
        out, err = s.app_output(proc)
        self.assertEqual(proc.returncode, 0, err)
        [answer] = [json.loads(line) for line in out.splitlines() if '"changed"' in line or '"followed"' in line]
        return answer

    def test_an_install_while_gios_helper_answers_is_kept(self):
        # Two per-user installs close together: the second comes while a follow-up of the
        # first, or an "on", waits for GIO's helper (held until the install is done). The
        # folder's cache as update-desktop-database wrote it then lists both applications,
        # and a change that planned from the cache as it was must not write over it: "on"
        # plans again at once, the follow-up gives way to the next. Every change is the
        # copy's, whose entry it is.
        kmine, klate = "org.example.KMine.desktop", "org.example.KLate.desktop"
        with harness.Session() as s:
            self.install_kde_apps(s)
            held = self.check_with_a_held_helper(s)
            change = lambda state: self.change(s, state, binary=held[0])
            for during in ("a follow-up", "on"):
                with self.subTest(during=during):
                    shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
                    twin = self.twin_home(s)
                    homes = ((s.data_home, {}), (twin["XDG_DATA_HOME"], twin))
                    second = lambda: self.install_for_user(s, homes, klate, ("image/jpeg",), 12)
                    try:
                        if during == "on":
                            self.install_for_user(s, homes, kmine, KDE_TYPES, 7)
                            self.assertEqual(self.while_gios_helper_is_held(s, held, "on", second), TURNED_ON)
                        else:
                            self.assertEqual(change("on"), TURNED_ON)
                            self.install_for_user(s, homes, kmine, KDE_TYPES, 7)
                            self.assertEqual(self.while_gios_helper_is_held(s, held, "follow", second),
                                             FOLLOWED_FOILED)
                            self.assertEqual(self.follow(s, binary=held[0]), FOLLOWED_AND_REWRITTEN)
                        for data in (s.data_home, twin["XDG_DATA_HOME"]):
                            self.assertLessEqual({kmine, klate}, self.cached_apps(data), data)
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(change("off"), TURNED_OFF)
                        self.assertLessEqual({kmine, klate}, self.cached_apps(s.data_home))
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(self.leftovers(s), self.users_folders_without_cache(twin["XDG_DATA_HOME"]))
                    finally:
                        change("off")
                        self.empty_users_folders(s)

    def test_a_type_reset_while_the_app_is_not_running_answers_as_a_home_never_on(self):
        # An added association in a configuration folder's list names every application GIO
        # associates with PNG; then the type is reset there while the app does not run: by
        # the user in a file manager ("Reset": GIO's call takes their lines of the type out
        # of ~/.config/mimeapps.list), or by the administrator, whose line in the system's
        # list goes. GIO falls through at once to what the data folders give, as in the
        # twin, never to the entry.
        rows = {  # the list ("config" ~/.config, "system" the system's config folder) and its text
            "the user's line in the system's order": (
                "config", f"[Added Associations]\nimage/png={KEDITOR};{KTHIRD};{KVIEWER};\n"),
            "KDE's settings: the user's order, and a default": (
                "config", f"[Added Associations]\nimage/png={KTHIRD};{KVIEWER};{KEDITOR};\n\n"
                          f"[Default Applications]\nimage/png={KTHIRD};\n"),
            "the system's line in its own order": (
                "system", f"[Added Associations]\nimage/png={KVIEWER};{KTHIRD};{KEDITOR};\n"),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            for what, (where, text) in rows.items():
                with self.subTest(what):
                    path = os.path.join(s.config_home if where == "config" else os.path.join(s.root, "system-config"),
                                        "mimeapps.list")
                    self.write_bytes(path, text.encode())
                    shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
                    twin = self.twin_home(s)
                    try:
                        self.assertEqual(self.change(s, "on"), TURNED_ON)
                        if where == "config":
                            for env in ({}, twin):
                                subprocess.run([harness.PYTHON, "-c", _GIO_RESETS, "image/png"], env={**s.env, **env},
                                               check=True, timeout=harness.DEFAULT_TIMEOUT)
                            # The reset took the user's lines of the type away.
                            self.assertNotIn(b"image/png", self.read_bytes(path))
                        else:
                            os.remove(path)
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual({self.gio_first(v) for k, v in twins.items() if k[1:] == ("image/png", "gio")},
                                         {KEDITOR})
                        self.assertIn(self.follow(s), (FOLLOWED_AND_REWRITTEN, FOLLOWED_UNCHANGED))
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(self.change(s, "off"), TURNED_OFF)
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.users_files_as_in_the_twin(s, twin)
                        self.assertEqual(self.leftovers(s), [])
                    finally:
                        self.change(s, "off")
                        self.empty_users_folders(s)
                        if os.path.exists(path):
                            os.remove(path)

    # The user's own lines in their data folder's list and in ~/.config's (as KDE's file-type
    # settings write it), by folder and name: none of them names PNG, whose answers come
    # from the pins alone.
    USERS_LISTS = {
        ("data", "mimeapps.list"): f"[Added Associations]\nimage/jpeg={KTHIRD};\n# mine\n",
        ("config", "mimeapps.list"): f"[Added Associations]\nimage/jpeg={KVIEWER};{KTHIRD};{KEDITOR};\n\n"
                                     f"[Default Applications]\nimage/jpeg={KVIEWER};\n",
    }

    def users_path(self, s, home, folder, name):
        """The path of a user's file in this home (`home` None) or in the twin's."""
        data, config = (s.data_home, s.config_home) if home is None else (home["XDG_DATA_HOME"],
                                                                           home["XDG_CONFIG_HOME"])
        return os.path.join(os.path.join(data, "applications") if folder == "data" else config, name)

    def take_away(self, s, twin, at_on, folder, name, how):
        """A file of the user's "deleted" (in the twin too where it has one), or "given back"
        the bytes it had at "on" (`at_on`, by path), which the twin's still has."""
        path = self.users_path(s, None, folder, name)
        if how == "given back":
            self.assertEqual(at_on[path], self.read_bytes(self.users_path(s, twin, folder, name)))
            self.write_bytes(path, at_on[path])
            return
        os.remove(path)
        if os.path.exists(self.users_path(s, twin, folder, name)):
            os.remove(self.users_path(s, twin, folder, name))

    # A system application that no cache lists, for a type that xdg-mime then answers from
    # its scan of the entries: the user's folder goes first there, and our entry, without a
    # preference above the player's, would win. So its pin stands in defaults.list.
    KPLAYER, SCANNED = "org.example.KPlayer.desktop", "video/quicktime"

    def install_unlisted_player(self, s):
        self.write_bytes(os.path.join(s.root, "system", "applications", self.KPLAYER),
                         desktop_entry(self.KPLAYER, (self.SCANNED,)).encode())

    def readers_and_scan(self, s, twin):
        """Every reader's answers here and in the twin (ours_and_twins), and xdg-mime's for
        SCANNED where it reads the files itself."""
        ours, twins = self.ours_and_twins(s, twin)
        session = {k: v for k, v in {**s.env, **EVERY_SESSION["X-Generic"]}.items() if v is not None}
        for answers, env in ((ours, {}), (twins, twin)):
            answers[("X-Generic", self.SCANNED, "xdg-mime")] = subprocess.run(
                ["xdg-mime", "query", "default", self.SCANNED], env={**session, **env}, capture_output=True,
                text=True, check=True, timeout=harness.DEFAULT_TIMEOUT).stdout.strip()
        return ours, twins

    def test_a_list_deleted_or_given_back_its_old_text_while_on_is_followed_at_the_next_launch(self):
        # The pins, or the user's lists with them, go while on and the app does not run: GIO
        # (or xdg-mime, for a pin in defaults.list) would answer the entry. The next launch
        # puts them back, as the readers read them in a twin that met the same change. Each
        # row: the user's lists at "on" (of USERS_LISTS), and the steps (folder, name, how).
        data_list, config_list = ("data", "mimeapps.list"), ("config", "mimeapps.list")
        rows = {
            "the data folder's list, the pins alone": ((), ((*data_list, "deleted"),)),
            "the data folder's list with the user's lines": ((data_list,), ((*data_list, "deleted"),)),
            "the data folder's list and ~/.config's": (
                (data_list, config_list), ((*data_list, "deleted"), (*config_list, "deleted"))),
            "the data folder's list given back its text from before on": ((data_list,), ((*data_list, "given back"),)),
            "defaults.list": ((), (("data", "defaults.list", "deleted"),)),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            for what, (users, steps) in rows.items():
                with self.subTest(row=what):
                    self.install_unlisted_player(s)
                    at_on = {self.users_path(s, None, folder, name): self.USERS_LISTS[(folder, name)].encode()
                             for folder, name in users}
                    for path, data in at_on.items():
                        self.write_bytes(path, data)
                    shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
                    twin = self.twin_home(s)
                    try:
                        self.assertEqual(self.change(s, "on"), TURNED_ON)
                        self.assertIn(f"{self.SCANNED}={self.KPLAYER};".encode(),
                                      self.read_bytes(self.users_path(s, None, "data", "defaults.list")))
                        for folder, name, how in steps:
                            self.take_away(s, twin, at_on, folder, name, how)
                        # Some reader answers otherwise than in the twin until it is followed.
                        ours, twins = self.readers_and_scan(s, twin)
                        self.assertNotEqual(ours, twins)
                        self.assertEqual(self.follow(s), FOLLOWED_AND_REWRITTEN)
                        ours, twins = self.readers_and_scan(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
                        self.assertEqual(self.change(s, "off"), TURNED_OFF)
                        ours, twins = self.readers_and_scan(s, twin)
                        self.assertEqual(ours, twins)
                        self.users_files_as_in_the_twin(s, twin)
                    finally:
                        self.change(s, "off")
                        self.empty_users_folders(s)
                        self.put_system_apps(s)

    def test_the_running_app_follows_lists_deleted_or_given_back_their_old_text(self):
        # The same changes while the app runs, one after another: each is followed within
        # seconds, with no launch. The steps: (folder, name, how).
        data_list, config_list = ("data", "mimeapps.list"), ("config", "mimeapps.list")
        steps = (
            ((*data_list, "given back"),),
            ((*data_list, "deleted"), (*config_list, "deleted")),
            # Now the pins alone are in the data folder's list.
            ((*data_list, "deleted"),),
            (("data", "defaults.list", "deleted"),),
        )
        with harness.Session(root_file="quit/turn-on.html") as s:
            users = {self.users_path(s, None, folder, name): text.encode()
                     for (folder, name), text in self.USERS_LISTS.items()}
            _, twin, app = self.running_app_turned_on(s, users)
            ask = lambda: self.readers_and_scan(s, twin)
            self.install_unlisted_player(s)
            self.once_as_in_the_twin(s, twin, ask)
            self.assertIn(f"{self.SCANNED}={self.KPLAYER};".encode(),
                          self.read_bytes(self.users_path(s, None, "data", "defaults.list")))
            for step in steps:
                with self.subTest(step=step):
                    for folder, name, how in step:
                        self.take_away(s, twin, users, folder, name, how)
                    self.once_as_in_the_twin(s, twin, ask)
            self.assertIsNone(app.poll(), s.app_output(app))
            self.end_app(s, app)
            self.assertEqual(self.change(s, "off"), TURNED_OFF)
            ours, twins = ask()
            self.assertEqual(ours, twins)
            self.users_files_as_in_the_twin(s, twin)
            self.assertEqual(self.leftovers(s), [])

    def test_views_are_made_in_the_temporary_folder_where_the_runtime_folder_is_not_the_users_own(self):
        # GIO is asked of a view of the user's data folder, a folder made for one question:
        # in $XDG_RUNTIME_DIR only where that is the user's own, private and writable, else
        # in $TMPDIR. There a view that a process of this user left behind when it ended
        # goes, and nothing else: another user's, a running process's, a name of another
        # form, a file or a link of that name (nor what the link leads to).
        kmine = "org.example.KMine.desktop"

        def read_only(folder):
            subprocess.run(["mount", "--bind", folder, folder], check=True, timeout=30)
            subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True, timeout=30)
            return folder, lambda: subprocess.run(["umount", folder], check=True, timeout=30)

        def open_to_others(folder):
            os.chmod(folder, 0o755)
            return folder, None

        def a_link(folder):
            os.rename(folder, folder + "-linked")
            os.symlink(folder + "-linked", folder)
            return folder + "-linked", None

        def another_users(folder):
            os.chown(folder, 4242, 4242)
            return folder, None

        rows = {"read-only": read_only, "readable by others": open_to_others,
                "a link to a private folder": a_link, "another user's": another_users}
        ended = subprocess.Popen(["true"])
        ended.wait()
        gone = ended.pid
        left_behind = f"{GIO_VIEW_PREFIX}{gone}-Ab12Cd"
        not_ours = {  # name: what it is (a folder, of another user, a file, a link)
            f"{GIO_VIEW_PREFIX}{gone}-Ef34Gh": "another user's",
            f"{GIO_VIEW_PREFIX}{os.getpid()}-Ij56Kl": "folder",
            f"{GIO_VIEW_PREFIX}{gone}-Mn78O": "folder",
            f"{GIO_VIEW_PREFIX}{gone}-Pq90Rst": "folder",
            f"{GIO_VIEW_PREFIX}{gone}": "folder",
            f"{GIO_VIEW_PREFIX}{gone}-Uv12Wx": "file",
            f"{GIO_VIEW_PREFIX}{gone}-Yz34Ab": "link",
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            for n, (what, make) in enumerate(rows.items()):
                with self.subTest(what):
                    runtime, temporary = os.path.join(s.root, f"runtime-{n}"), os.path.join(s.root, f"tmp-{n}")
                    os.mkdir(runtime, 0o700)
                    os.mkdir(temporary)
                    os.chmod(temporary, 0o1777)
                    os.mkdir(os.path.join(temporary, left_behind))
                    self.write_bytes(os.path.join(temporary, left_behind, "mimeapps.list"), b"")
                    linked = os.path.join(s.root, f"linked-{n}")
                    os.makedirs(linked)
                    self.write_bytes(os.path.join(linked, "kept"), b"")
                    for name, kind in not_ours.items():
                        path = os.path.join(temporary, name)
                        if kind == "file":
                            self.write_bytes(path, b"")
                        elif kind == "link":
                            os.symlink(linked, path)
                        else:
                            os.mkdir(path)
                            if kind == "another user's":
                                os.chown(path, 4242, 4242)
                    watched, undo = make(runtime)
                    env = {"XDG_RUNTIME_DIR": runtime, "TMPDIR": temporary}
                    shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
                    twin = self.twin_home(s)
                    try:
                        with FolderWatch(watched) as in_runtime, FolderWatch(temporary) as in_temporary:
                            self.assertEqual(self.change(s, "on", env=env), TURNED_ON)
                            self.install_for_user(s, ((s.data_home, {}), (twin["XDG_DATA_HOME"], twin)),
                                                  kmine, KDE_TYPES, 7)
                            self.assertEqual(self.follow(s, env=env), FOLLOWED_AND_REWRITTEN)
                            ours, twins = self.ours_and_twins(s, twin)
                            self.assertEqual(ours, twins)
                            self.assertEqual(self.change(s, "on", env=env), TURNED_ON)
                            self.assertEqual(self.change(s, "off", env=env), TURNED_OFF)
                            self.assertEqual(in_runtime.made(), [])
                            # The follow-up's and "on"'s.
                            self.assertGreaterEqual(len(in_temporary.made()), 2, in_temporary.made())
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(self.leftovers(s), self.users_folders_without_cache(twin["XDG_DATA_HOME"]))
                        views_in = lambda folder: sorted(n for n in os.listdir(folder) if n.startswith(GIO_VIEW_PREFIX))
                        self.assertEqual(views_in(watched), [])
                        self.assertEqual(views_in(temporary), sorted(not_ours))
                        self.assertEqual(os.listdir(linked), ["kept"])
                    finally:
                        if undo:
                            undo()
                        self.change(s, "off")
                        self.empty_users_folders(s)

    def users_files_as_in_the_twin(self, s, twin):
        """Each file of the user's applications folder and of ~/.config, byte for byte as in
        the twin."""
        files = lambda folder: sorted(name for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name)))
        for ours, twins in ((os.path.join(s.data_home, "applications"),
                             os.path.join(twin["XDG_DATA_HOME"], "applications")),
                            (s.config_home, twin["XDG_CONFIG_HOME"])):
            self.assertEqual(files(ours), files(twins), ours)
            for name in files(ours):
                self.assertEqual(self.read_bytes(os.path.join(ours, name)), self.read_bytes(os.path.join(twins, name)),
                                 name)

    def test_follow_ups_cut_in_a_row_leave_the_entry_on(self):
        # A follow-up killed at a write is taken back at the next launch, which turns the
        # entry on again; that launch is killed too, at each of its writes in turn, and so
        # is the one after it. The launch that then completes leaves the entry on, as the
        # user turned it, and off gives the user's files back byte for byte.
        users = {
            "mimeapps.list": f"[Added Associations]\nimage/jpeg={KTHIRD};\n# mine\n",
            "defaults.list": "[Default Applications]\ntext/plain=usereditor.desktop;\n",
            "mimeinfo.cache": "[MIME Cache]\nimage/gif=userviewer.desktop;\n",
            "userviewer.desktop": desktop_entry("userviewer.desktop", ("image/gif",)),
        }
        with harness.Session() as s:
            self.install_kde_apps(s)
            apps = os.path.join(s.data_home, "applications")
            system = os.path.join(s.root, "system", "applications")
            for at in range(1, 40):
                self.empty_users_folders(s)
                self.put_system_apps(s)
                for name, text in users.items():
                    self.write_bytes(os.path.join(apps, name), text.encode())
                shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
                twin = self.twin_home(s)
                self.assertEqual(self.change(s, "on"), TURNED_ON)
                # GIO's first uninstalled, which the follow-ups follow.
                os.remove(os.path.join(system, KEDITOR))
                subprocess.run(["update-desktop-database", system], check=True, timeout=harness.DEFAULT_TIMEOUT)
                self.assertEqual(self.cut(s, "follow", 2), -signal.SIGKILL)
                if self.cut(s, "follow", at) != -signal.SIGKILL:
                    break
                with self.subTest(cut_again_after_write=at):
                    self.cut(s, "follow", at)
                    answer = self.follow(s)
                    self.assertTrue(answer["registered"], answer)
                    self.assertIn(answer["outcome"], ("rewritten", "unchanged", "not_planned"), answer)
                    self.assertTrue(os.path.exists(os.path.join(apps, OPEN_WITH_ENTRY)))
                    ours, twins = self.ours_and_twins(s, twin)
                    self.assertEqual(ours, twins)
                    self.assertEqual(self.change(s, "off"), TURNED_OFF)
                    self.users_files_as_in_the_twin(s, twin)
            # The take-back and the entry turned on again: the record, the pins, the entry,
            # the cache, the record again, each at least once.
            self.assertGreater(at, 5)
            self.change(s, "off")
            self.users_files_as_in_the_twin(s, twin)

    def test_each_change_is_planned_once(self):
        # A follow-up plans where what the readers read has changed since the last plan
        # (the brief of which the app keeps in its settings folder), and records the brief
        # once planned, also where it had nothing to write: the next one plans nothing.
        # Rows: the system's cache rewritten without moving a pin.
        cache = lambda s: os.path.join(s.root, "system", "applications", "mimeinfo.cache")

        def reordered(s):
            header, *lines = self.read_bytes(cache(s)).decode().splitlines(True)
            self.write_bytes(cache(s), (header + "".join(reversed(lines))).encode())

        def another_type(s):
            self.write_bytes(cache(s), self.read_bytes(cache(s)) + f"text/x-notes={KEDITOR};\n".encode())

        rows = {"its lines in another order": reordered, "a line of a type the entry does not list": another_type}
        with harness.Session() as s:
            self.install_kde_apps(s)
            twin = self.twin_home(s)
            brief = os.path.join(s.config_home, "app.corvale.studio", "open-with-brief")
            entry = os.path.join(s.data_home, "applications", OPEN_WITH_ENTRY)
            for what, rewrite in rows.items():
                with self.subTest(what):
                    try:
                        self.assertEqual(self.change(s, "on"), TURNED_ON)
                        written = self.files_as_they_are(s)
                        self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
                        self.assertTrue(os.path.exists(brief))
                        self.assertNotIn(b"X-Corvale-Planned-State", self.read_bytes(entry))
                        rewrite(s)
                        self.assertEqual(self.follow(s), FOLLOWED_UNCHANGED)
                        self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
                        self.assertEqual(self.files_as_they_are(s), written)
                        ours, twins = self.ours_and_twins(s, twin)
                        self.assertEqual(ours, twins)
                        self.assertEqual(self.change(s, "off"), TURNED_OFF)
                    finally:
                        self.change(s, "off")
                        self.put_system_apps(s)

            # An entry that holds its brief in its own X-Corvale-Planned-State line, with no
            # brief in the settings folder, then GIO's first uninstalled: followed, and the
            # line goes.
            self.assertEqual(self.change(s, "on"), TURNED_ON)
            os.remove(brief)
            self.write_bytes(entry, self.read_bytes(entry) + b"X-Corvale-Planned-State=2350-27f16e00baeb0b49\n")
            os.remove(os.path.join(s.root, "system", "applications", KEDITOR))
            without_editor = "".join(f"{t}={KTHIRD};{KVIEWER};\n" for t in KDE_TYPES)
            self.write_bytes(cache(s), f"[MIME Cache]\n{without_editor}".encode())
            self.assertEqual(self.follow(s), FOLLOWED_AND_REWRITTEN)
            self.assertNotIn(b"X-Corvale-Planned-State", self.read_bytes(entry))
            self.assertTrue(os.path.exists(brief))
            ours, twins = self.ours_and_twins(s, twin)
            self.assertEqual(ours, twins)
            self.assertEqual({self.gio_first(v) for k, v in twins.items() if k[1:] == ("image/png", "gio")}, {KTHIRD})
            self.assertEqual(self.follow(s), FOLLOWED_NOT_PLANNED)
            self.assertEqual(self.change(s, "off"), TURNED_OFF)
            ours, twins = self.ours_and_twins(s, twin)
            self.assertEqual(ours, twins)
            self.assertEqual(self.leftovers(s), [])

    def test_the_running_app_follows_a_stream_of_installs_in_a_few_follow_ups(self):
        # A package manager uninstalls GIO's first, then installs and removes applications
        # one after another, each with the folder's cache rebuilt, 50 changes or more: GLib
        # tells of them all along. The running app follows once they pause, and now and
        # then while they go on (the stream goes on until it has), not once each; then every
        # reader answers as in the twin. Each follow-up that plans asks GIO of a view it
        # makes in the runtime folder.
        with harness.Session(root_file="quit/turn-on.html") as s:
            apps, twin, app = self.running_app_turned_on(s)
            self.once_as_in_the_twin(s, twin)
            with FolderWatch(s.runtime_dir) as views:
                os.remove(os.path.join(apps, KEDITOR))
                subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
                n = 0
                while True:
                    # Installed, then removed again at the next change; the last one stays.
                    name = f"org.example.KBurst{n - n % 2}.desktop"
                    if n % 2 == 0:
                        self.write_bytes(os.path.join(apps, name),
                                         (desktop_entry(name, KDE_TYPES) + f"InitialPreference={20 + n}\n").encode())
                    else:
                        os.remove(os.path.join(apps, name))
                    subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
                    n += 1
                    if n >= 49 and n % 2 == 1 and views.made():
                        break
                    self.assertLess(n, 600, "no follow-up while the stream of changes went on")
                    time.sleep(0.1)
                ours, twins = self.once_as_in_the_twin(s, twin)
                self.assertEqual(twins[("KDE", "image/png", "kservice")][0], name)
                self.assertIsNone(app.poll(), s.app_output(app))
                self.end_app(s, app)
                planned = views.made()
            # A follow-up comes once its group of notices ends: after a pause of a second, or
            # once they have gone on for the longest wait (4 s, and longer while follow-ups
            # are foiled). The changes here come 0.1 s and one update-desktop-database run
            # apart, well under a second even on a loaded machine, so every group holds two
            # changes at least, whatever the stream's length: a machine that slows the
            # stream down makes it last longer and so plan more often, but never more than
            # once for every two changes (the uninstall counted).
            changes = n + 1
            self.assertLessEqual(len(planned), (changes + 1) // 2,
                                 f"{len(planned)} follow-ups planned for {changes} changes")
            self.assertEqual(self.change(s, "off"), TURNED_OFF)
            ours, twins = self.ours_and_twins(s, twin)
            self.assertEqual(ours, twins)
            self.assertEqual(self.leftovers(s), [])
