"""An app asked to end while a change of the "Open with" entry waits for GIO's helper
(corvale-studio-gio-apps), which hangs as GIO may on a stalled network folder or module: it
ends at once, the helper and what it started with it, and the next launch, with the real
helper, finds nothing of ours half-written and turns the entry on. A helper that prints
without end is refused at what the app can use of its answer: the change fails with its
sentence and the app goes on, its memory as it was.

The app runs from a copy whose folder holds the helper of each case: it looks for the
helper beside its executable first."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

import harness
from test_desktop_services import check_binary

# A bound against a hang only, long enough for a loaded machine.
ENDS_WITHIN = 60
# The app's own limit on the helper, which it times from the helper's start: an app that
# waited the helper out ends only after it. That start is the kernel's record of the
# helper's process (on CLOCK_BOOTTIME), not when the test saw it.
HELPER_LIMIT = 10
# What the app's memory may grow by while it refuses a helper printing without end: far
# above what it keeps of an answer (about 1 MiB), far below what it would read meanwhile.
MEMORY_GROWTH = 64 << 20

NOT_ADDED = "The system could not add the file manager action."
CHANGE_RECORD = ".app.corvale.studio.open-with.change"
OPEN_WITH_ENTRY = "app.corvale.studio.open-with.desktop"

# Each fake helper first records its process ids in MARKER, whole.
_RECORD = """#!/usr/bin/python3
import json, os, subprocess, sys
def record(pids):
    with open({marker!r} + ".new", "w") as f:
        json.dump(pids, f)
    os.replace({marker!r} + ".new", {marker!r})
"""
# Hangs in a process of its own that holds the output too, as a module's helper may.
HANGS = _RECORD + """
child = subprocess.Popen(["sleep", "600"])
record([os.getpid(), child.pid])
child.wait()
"""
# Prints one line without end.
FLOODS = _RECORD + """
record([os.getpid()])
chunk = b"x" * (1 << 20)
sys.stdout.buffer.write(b"image/png=")
while True:
    sys.stdout.buffer.write(chunk)
"""


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name (the state first), or None
    when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().rpartition(")")[2].split()
    except (FileNotFoundError, ProcessLookupError):
        return None


def state(pid):
    """The process's state letter ("Z" for one that ended unreaped), or None when it is gone."""
    fields = stat_fields(pid)
    return fields[0] if fields else None


def started_at(pid):
    """When the process was started, in seconds on CLOCK_BOOTTIME (the kernel's record)."""
    return int(stat_fields(pid)[19]) / os.sysconf("SC_CLK_TCK")


class QuitWithAHungHelperTest(unittest.TestCase):
    def copy_of_app(self, s, helper):
        """The app in a folder of its own with this fake helper beside it; the helper's marker."""
        folder = os.path.join(s.root, "app-with-fake-helper")
        os.makedirs(folder)
        source = os.path.dirname(os.environ["CORVALE_BIN"])
        shutil.copytree(os.path.join(source, "web-extensions"), os.path.join(folder, "web-extensions"))
        os.symlink(os.path.join(source, "libcorvale-studio-app.so"), os.path.join(folder, "libcorvale-studio-app.so"))
        marker = os.path.join(s.root, "helper-started.json")
        probe = os.path.join(folder, "corvale-studio-gio-apps")
        with open(probe, "w", encoding="utf-8") as f:
            f.write(helper.format(marker=marker))
        os.chmod(probe, 0o755)
        self.addCleanup(self.end_helper, marker)
        return shutil.copy2(os.environ["CORVALE_BIN"], os.path.join(folder, "corvale-studio")), marker

    @staticmethod
    def end_helper(marker):
        """After a failure: a helper the app left running (it has a process group of its own)."""
        try:
            with open(marker, encoding="utf-8") as f:
                pids = json.load(f)
        except FileNotFoundError:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @staticmethod
    def helper_started(marker):
        def read():
            try:
                with open(marker, encoding="utf-8") as f:
                    return json.load(f)
            except FileNotFoundError:
                return None
        return harness.wait_for(read, what="the app to start its helper")

    def users_files(self, s):
        """What the user has beside the entry: their list, and the session's fake browser."""
        apps = os.path.join(s.data_home, "applications")
        with open(os.path.join(apps, "mimeapps.list"), "w", encoding="utf-8") as f:
            f.write("[Added Associations]\nimage/png=corvale-e2e-fake-browser.desktop;\n# mine\n")
        return self.folder(s)

    @staticmethod
    def folder(s):
        """The user's applications folder and ~/.config/mimeapps.list, name by name."""
        apps = os.path.join(s.data_home, "applications")
        paths = [os.path.join(apps, name) for name in os.listdir(apps)] + [os.path.join(s.config_home, "mimeapps.list")]
        found = {}
        for path in paths:
            with open(path, "rb") as f:
                found[path] = f.read()
        return found

    def test_the_app_ends_at_once_and_the_next_launch_turns_it_on(self):
        for name in ("SIGTERM", "SIGINT"):
            with self.subTest(name), harness.Session(root_file="quit/turn-on.html") as s:
                binary, marker = self.copy_of_app(s, HANGS)
                before = self.users_files(s)
                app = s.launch_app(binary=binary)
                s.wait_window("^Corvale Studio$")
                s.raise_flag("turnon")
                pids = self.helper_started(marker)
                spawned = started_at(pids[0])

                app.send_signal(getattr(signal, name))
                try:
                    self.assertEqual(app.wait(ENDS_WITHIN), 0, s.app_output(app))
                except subprocess.TimeoutExpired:
                    self.fail(f"the app still ran {ENDS_WITHIN} s after {name}")
                self.assertLess(time.clock_gettime(time.CLOCK_BOOTTIME), spawned + HELPER_LIMIT,
                                "the app waited for its helper until its limit")
                # The helper and its own process are killed; a zombie is one that ended.
                harness.wait_for(lambda: all(state(pid) in (None, "Z") for pid in pids),
                                 what="the helper's processes to end")
                # The change gave up before any write.
                self.assertEqual(self.folder(s), before)

                # With the real helper, as installed. (The first page may still report the
                # app's end to its call.)
                again = s.launch_app()
                s.wait_report({"event": "changed", "ok": True})
                apps = os.path.join(s.data_home, "applications")
                self.assertTrue(os.path.exists(os.path.join(apps, OPEN_WITH_ENTRY)))
                self.assertFalse(os.path.exists(os.path.join(apps, CHANGE_RECORD)))
                again.send_signal(signal.SIGTERM)
                self.assertEqual(again.wait(ENDS_WITHIN), 0)
                off = subprocess.run([check_binary(), "open-with", "off"], env=s.env, capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual(off.returncode, 0, off.stderr)
                self.assertEqual(self.folder(s), before)

    def test_a_helper_printing_without_end_is_refused_and_the_app_goes_on(self):
        with harness.Session(root_file="quit/turn-on.html") as s:
            binary, marker = self.copy_of_app(s, FLOODS)
            before = self.users_files(s)
            app = s.launch_app(binary=binary)
            s.wait_window("^Corvale Studio$")
            # The page runs, waiting for the flag.
            s.wait_request(lambda r: r["path"].startswith("/__flag"))
            memory = self.peak_memory(app)

            s.raise_flag("turnon")
            answer = s.wait_report({"event": "changed"})
            self.assertEqual(answer, {"event": "changed", "err": NOT_ADDED, "type": "string"})
            self.assertIsNone(app.poll(), s.app_output(app))
            self.assertLess(self.peak_memory(app) - memory, MEMORY_GROWTH)
            # Killed, and reaped by the app, which still runs.
            [helper] = self.helper_started(marker)
            self.assertIsNone(state(helper))
            self.assertEqual(self.folder(s), before)

    @staticmethod
    def peak_memory(app):
        """The most memory the app's process has held so far (VmHWM), in bytes."""
        with open(f"/proc/{app.pid}/status", encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmHWM for the app")


if __name__ == "__main__":
    unittest.main()
