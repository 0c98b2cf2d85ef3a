"""In-page saving in the real engine: files.js, the save commands and the save dialog.

Each scenario page (site/scenarios/save-*.js) saves through the injected script and reports
what the page saw: the notice, the promise, the "corvale:file-saved" events and the download
rows of desktop_state. The save dialog is the fake portal; the test answers each request in
turn, and checks the files in the chosen folder and the launcher signals on the session bus.
"""
import glob
import hashlib
import os
import re
import subprocess
import threading
import time
import unittest

import harness

TEMP_PREFIX = ".corvale-save-"
CHOOSE_FAILED = "Could not open the save window. Please try again."
TIMEOUT = 60


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def temp_files(root):
    return sorted(glob.glob(os.path.join(root, "**", TEMP_PREFIX + "*"), recursive=True))


class TempWatcher(threading.Thread):
    """Remembers every temporary save file seen in a folder while the scenario runs, so that
    "none left" below means something."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder, self.seen, self.done = folder, set(), threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                self.seen.update(n for n in os.listdir(self.folder) if n.startswith(TEMP_PREFIX))
            except FileNotFoundError:
                pass
            time.sleep(0.005)

    def stop(self):
        self.done.set()
        self.join(5)


class LauncherMonitor:
    """com.canonical.Unity.LauncherEntry Update signals on the session bus, via dbus-monitor."""

    RULE = "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"

    def __init__(self, session):
        self.path = os.path.join(session.logs, "launcher.txt")
        with open(self.path, "wb") as out:
            self.proc = subprocess.Popen(["dbus-monitor", "--session", self.RULE], env=session.env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        # It prints the NameAcquired/NameLost of its own connection once it is monitoring.
        harness.wait_for(lambda: os.path.getsize(self.path) > 0, what="dbus-monitor")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)

    def updates(self):
        """(launcher URI, progress or None, progress-visible or None) per Update signal."""
        with open(self.path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = []
        for block in re.split(r"\n(?=\S)", text):
            if "member=Update" not in block:
                continue
            uri = re.search(r'string "([^"]*)"', block)
            progress = re.search(r'string "progress"\s+variant\s+double (\S+)', block)
            visible = re.search(r'string "progress-visible"\s+variant\s+boolean (true|false)', block)
            found.append((uri.group(1) if uri else None, float(progress.group(1)) if progress else None,
                          visible.group(1) == "true" if visible else None))
        return found


class SavingCase(unittest.TestCase):
    def run_scenario(self, page, answers, steps, monitor_launcher=False):
        """Runs one scenario page with the dialog answers given; returns (session folder, the
        reports by step name, the SaveFile requests, launcher updates, temp names seen)."""
        with harness.Session(root_file=page, portal={"answer": "cancel"}) as s:
            folder = os.path.join(s.home, "Chosen")
            os.makedirs(folder)
            # The n-th save dialog takes the n-th answer.
            s.script_portal(queue=[{**a, "path": os.path.join(folder, a["path"])} if "path" in a else a
                                   for a in answers])
            watcher = TempWatcher(folder)
            launcher = LauncherMonitor(s) if monitor_launcher else None
            watcher.start()
            try:
                s.launch_app()
                reports = {name: s.wait_report({"event": name}, timeout=TIMEOUT) for name in steps}
            finally:
                watcher.stop()
                if launcher:
                    launcher.stop()
            for name, report in reports.items():
                self.assertNotIn("error", report, f"step {name}")
            leftovers = temp_files(s.root)
            self.assertEqual(leftovers, [], "temporary save files left behind")
            requests = [r for r in s.portal_requests() if r.get("method") == "SaveFile"]
            result = dict(folder=folder, reports=reports, requests=requests,
                               launcher=launcher.updates() if launcher else None, temps=watcher.seen,
                               files=sorted(os.listdir(folder)),
                               contents={n: sha256_of(os.path.join(folder, n)) for n in os.listdir(folder)},
                               sizes={n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)})
        return result


class SavedFilesTest(SavingCase):
    def test_saves_arrive_whole_and_are_listed(self):
        out = self.run_scenario("scenarios/save-blob.html", [
            {"answer": "path", "path": "anchor.bin"},
            {"answer": "path", "path": "from-data.txt"},
            {"answer": "path", "path": "empty.txt"},
        ], ["anchor", "data-url", "empty"], monitor_launcher=True)
        folder, anchor = out["folder"], out["reports"]["anchor"]

        # The anchor's Blob, byte for byte, under the chosen name; the dialog proposed the
        # page's name made safe, and no click event reached the page.
        self.assertEqual(out["files"], ["anchor.bin", "empty.txt", "from-data.txt"])
        self.assertEqual(out["sizes"]["anchor.bin"], anchor["size"])
        self.assertEqual(out["contents"]["anchor.bin"], anchor["sha256"])
        self.assertTrue(out["temps"], "no temporary file was seen next to the target")
        first = out["requests"][0]
        self.assertEqual((first["title"], first["current_name"]), ("Save your file", "report_final.bin"))
        self.assertEqual(anchor["clickEvents"], 0)
        self.assertNotIn("clickResult", anchor)  # undefined
        self.assertEqual((anchor["first"]["title"], anchor["first"]["text"]), ("Download", "Preparing your download."))

        done = anchor["done"]
        self.assertEqual((done["title"], done["text"], done["role"]), ("File saved", "Saved to " + folder, "status"))
        self.assertIn("Show in folder", done["buttons"])
        self.assertEqual((done["zIndex"], done["position"], done["shadow"], done["parentIsBody"]),
                         ("2147483647", "fixed", False, True))
        self.assertEqual(anchor["fileSaved"], [{"name": "report:final.bin"}])

        row = anchor["downloads"][0]
        self.assertEqual({k: row[k] for k in ("name", "bytes", "written", "status", "folder", "hasTool")},
                         {"name": "anchor.bin", "bytes": anchor["size"], "written": anchor["size"],
                          "status": "complete", "folder": folder, "hasTool": False})

        # window.open of a data: URL: taken (null returned), named from its type.
        data = out["reports"]["data-url"]
        self.assertIsNone(data["opened"])
        self.assertEqual(out["requests"][1]["current_name"], "Corvale-download.txt")
        text = b"Corvale saved this text.\n"
        self.assertEqual(out["contents"]["from-data.txt"], hashlib.sha256(text).hexdigest())
        self.assertEqual([r["status"] for r in data["downloads"]], ["complete", "complete"])
        self.assertEqual(data["fileSaved"][-1], {"name": "Corvale-download.txt"})

        # An empty Blob: no chunk, still saved; the card gives 1 KB and offers no hand-off.
        empty = out["reports"]["empty"]
        self.assertEqual(empty["result"], "saved")
        self.assertEqual(out["sizes"]["empty.txt"], 0)
        self.assertIn("TXT \u00b7 1 KB", empty["card"])
        self.assertNotIn("Use in another tool", empty["done"]["buttons"])
        self.assertEqual([(r["name"], r["status"], r["bytes"]) for r in empty["downloads"]],
                         [("empty.txt", "complete", 0), ("from-data.txt", "complete", len(text)),
                          ("anchor.bin", "complete", anchor["size"])])

        # The launcher showed the progress while writing and hid it once nothing was saving.
        updates = out["launcher"]
        self.assertTrue(updates, "no LauncherEntry Update signal")
        self.assertTrue(all(u[0] and u[0].startswith("application://") for u in updates), updates)
        shown = [u[1] for u in updates if u[2] is True]
        self.assertTrue(any(p is not None and 0 < p <= 1 for p in shown), updates)
        self.assertIs(updates[-1][2], False, updates[-1])


class EndedSavesTest(SavingCase):
    def test_cancel_close_and_failure_leave_nothing(self):
        out = self.run_scenario("scenarios/save-cancel.html", [
            {"answer": "path", "path": "by-button.bin"},
            {"answer": "path", "path": "by-event.bin"},
            {"answer": "cancel"},
            {"answer": "path", "path": os.path.join("missing", "failed.txt")},  # no temp file there
        ], ["cancel-button", "cancel-event", "dialog-closed", "dialog-failed"])
        r = out["reports"]
        self.assertEqual(out["files"], [], "a cancelled or failed save wrote a file")
        self.assertTrue(out["temps"], "no temporary file was seen while writing")

        for name, saved_as in (("cancel-button", "by-button.bin"), ("cancel-event", "by-event.bin")):
            with self.subTest(name):
                step = r[name]
                self.assertEqual(step["outcome"], {"value": "cancelled"})
                self.assertEqual((step["after"]["title"], step["after"]["text"]), ("Download", "Save cancelled."))
                row = step["downloads"][0]
                self.assertEqual((row["name"], row["status"]), (saved_as, "cancelled"))
                self.assertLess(row["written"], row["bytes"])
        # An event naming another save changed nothing; the right id stopped it.
        event = r["cancel-event"]
        self.assertGreaterEqual(event["later"], event["before"] + 2)
        self.assertEqual(event["downloads"][0]["id"], event["savingId"])

        closed = r["dialog-closed"]
        self.assertEqual(closed["outcome"], {"value": "cancelled"})
        self.assertEqual(closed["after"]["text"], "Save cancelled.")
        self.assertEqual([(d["name"], d["status"], d["written"]) for d in closed["downloads"][:1]],
                         [("closed.txt", "cancelled", 0)])

        # begin_download refused (the chosen folder does not exist): the stage's own sentence,
        # never the native one, with a retry.
        failed = r["dialog-failed"]
        self.assertEqual(failed["outcome"], {"error": CHOOSE_FAILED})
        self.assertEqual((failed["after"]["title"], failed["after"]["text"], failed["after"]["role"]),
                         ("Download not saved", CHOOSE_FAILED, "alert"))
        self.assertEqual(failed["after"]["buttons"], ["Try again", "\u00d7"])
        self.assertEqual(failed["downloads"][0]["status"], "failed")
        self.assertEqual(len(out["requests"]), 4)

    def test_reload_during_a_save_interrupts_it(self):
        out = self.run_scenario("scenarios/save-reload.html", [{"answer": "path", "path": "reloaded.bin"}],
                                ["before-reload", "after-reload"])
        before = out["reports"]["before-reload"]
        self.assertGreaterEqual(before["progress"], 2)
        self.assertEqual(before["downloads"][0]["status"], "saving")
        self.assertTrue(out["temps"], "no temporary file was seen while writing")
        self.assertEqual(out["files"], [])
        row = out["reports"]["after-reload"]["downloads"][0]
        self.assertEqual(row["name"], "reloaded.bin")
        self.assertLess(row["written"], row["bytes"])
        # Two roads end this save: the new document's load start marks it "interrupted", and
        # the old document's page hide sends cancel_download, which marks it "cancelled" when it
        # arrives first (in this engine it does, since the hide runs before the commit). Either
        # way it is neither still saving nor a failure.
        self.assertIn(row["status"], ("interrupted", "cancelled"))


if __name__ == "__main__":
    unittest.main()
