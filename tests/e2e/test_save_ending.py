"""An app that ends in the middle of a save: SIGTERM, SIGINT and SIGHUP end it as a close that
goes ahead does (the save discarded, its record "interrupted", the store written, exit 0),
also while one of its file dialogs is open; after a SIGKILL the next start removes the
partial file that the killed app left."""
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
            s.start_standin(root_file="save-road/idle.html")
            s.launch_app()
            s.wait_report({"event": "idle"}, timeout=60)
            harness.wait_for(lambda: temp_files(s.home) == [foreign], what="the partial file to be removed")


if __name__ == "__main__":
    unittest.main()
