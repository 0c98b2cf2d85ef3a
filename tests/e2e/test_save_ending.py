"""An app that ends in the middle of a save: SIGTERM, SIGINT and SIGHUP end it as a close that
goes ahead does (the save discarded, its record "interrupted", the store written, exit 0),
also while one of its file dialogs is open; after a SIGKILL the next start removes the
partial file that the killed app left, also the one that the web engine was writing for a
download of its own, and the temporary files of settings writes cut short."""
import json
import os
import signal
import unittest

import harness
from test_saving import temp_files


def saved_downloads(s):
    path = os.path.join(s.config_home, "app.corvale.studio", "desktop-state.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)["downloads"]


def start_long_save(s):
    """Starts the app on a page that leaves a save open after its first chunks; returns it then."""
    s.script_portal(answer="path", path=os.path.join(s.home, "long.bin"))
    app = s.launch_app()
    report = s.wait_report({"event": "writing"}, timeout=60)
    assert report["downloads"][0]["status"] == "saving", report
    assert temp_files(s.home), "no temporary file while writing"
    return app


class SignalsTest(unittest.TestCase):
    def test_signals_end_the_app_through_the_close_road(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name), harness.Session(root_file="save-road/writing.html",
                                                         portal={"answer": "cancel"}) as s:
                app = start_long_save(s)
                app.send_signal(sig)
                self.assertEqual(app.wait(30), 0)
                self.assertEqual(temp_files(s.home), [])
                self.assertEqual(saved_downloads(s)[0]["status"], "interrupted")


# Long enough for a loaded machine; far below a dialog's own limit (300 s, or none).
ENDS_WITHIN = 20


class DialogAtTheEndTest(unittest.TestCase):
    """The dialog is dismissed and the app ends at once, instead of waiting for the user."""

    def test_signals_end_the_app_with_the_save_dialog_open(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name), harness.Session(root_file="waits/dialog.html",
                                                         portal={"answer": "never"}) as s:
                app = s.launch_app()
                s.wait_portal({"method": "SaveFile"})
                app.send_signal(sig)
                self.assertEqual(app.wait(ENDS_WITHIN), 0)
                self.assertEqual(saved_downloads(s)[0]["status"], "interrupted")
                self.assertEqual(temp_files(s.home), [])

    def test_the_toolkits_own_dialogs_go_with_the_app(self):
        # Without the portal, GTK shows its own modal dialog over the main window.
        for page, title, records in (("waits/dialog.html", "Save your file", ["interrupted"]),
                                     ("waits/picker.html", "Choose a favorite save folder", [])):
            with self.subTest(title), harness.Session(root_file=page) as s:
                app = s.launch_app()
                s.wait_window(f"^{title}$", timeout=60)
                app.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait(ENDS_WITHIN), 0)
                self.assertEqual([row["status"] for row in saved_downloads(s)], records)

    def test_a_signal_ends_the_app_with_the_folder_picker_open(self):
        with harness.Session(root_file="waits/picker.html", portal={"answer": "never"}) as s:
            app = s.launch_app()
            s.wait_portal({"method": "OpenFile"})
            app.send_signal(signal.SIGINT)
            self.assertEqual(app.wait(ENDS_WITHIN), 0)


class KilledAppTest(unittest.TestCase):
    def test_next_start_removes_what_a_killed_app_left(self):
        with harness.Session(root_file="save-road/writing.html", portal={"answer": "cancel"}) as s:
            app = start_long_save(s)
            app.send_signal(signal.SIGKILL)
            app.wait(30)
            left = temp_files(s.home)
            self.assertEqual(len(left), 1, left)
            # A file of the same form that no save of the app made stays.
            foreign = os.path.join(s.home, ".corvale-save-AbC123")
            with open(foreign, "wb") as f:
                f.write(b"not the app's")
            # Settings writes that kills cut short, over many runs.
            settings = os.path.join(s.config_home, "app.corvale.studio")
            stale = [".desktop-settings-Ab12Cd", ".desktop-settings-x9Y8z7", ".desktop-comfort-Ab12Cd",
                     ".desktop-workbench-Ab12Cd", ".mini-note-Ab12Cd", ".live-save-files-Ab12Cd"]
            for name in stale:
                with open(os.path.join(settings, name), "wb") as f:
                    f.write(b"{")
            s.start_standin(root_file="save-road/idle.html")
            s.launch_app()
            s.wait_report({"event": "idle"}, timeout=60)
            harness.wait_for(lambda: temp_files(s.home) == [foreign], what="the partial file to be removed")
            self.assertEqual([n for n in os.listdir(settings) if n.startswith(".")], [])
            # A later launch only hands over: the running instance's write in progress stays.
            writing = os.path.join(settings, ".desktop-settings-Live01")
            with open(writing, "wb") as f:
                f.write(b"{")
            self.assertEqual(s.launch_app().wait(30), 0)
            self.assertTrue(os.path.exists(writing))

    def test_next_start_removes_what_a_killed_engine_download_left(self):
        with harness.Session(root_file="engine-roads/stalled.html", portal=True) as s:
            s.script_portal(answer="path", path=os.path.join(s.home, "big.bin"))
            app = s.launch_app()
            # The engine writes beside the app's temporary file, under its own suffix.
            partial = harness.wait_for(
                lambda: [p for p in temp_files(s.home)
                         if p.endswith(".wkdownload") and os.path.getsize(p) == 458_752],
                what="the engine's partial file")[0]
            # The app and its engine processes go together (a power cut, a logout).
            os.killpg(app.pid, signal.SIGKILL)
            app.wait(30)
            self.assertTrue(os.path.exists(partial))
            s.start_standin(root_file="save-road/idle.html")
            s.launch_app()
            s.wait_report({"event": "idle"}, timeout=60)
            harness.wait_for(lambda: temp_files(s.home) == [], what="the engine's partial file to be removed")


if __name__ == "__main__":
    unittest.main()
