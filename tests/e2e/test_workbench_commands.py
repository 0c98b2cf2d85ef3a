"""The workbench commands in the real application: favourite folders through the folder
picker (the fake portal answers), and the file manager's "Open with" entry."""
import json
import os
import subprocess
import unittest

import harness

ENTRY = "app.corvale.studio.open-with.desktop"


def stored_prefs(session):
    with open(os.path.join(session.config_home, "app.corvale.studio", "desktop-workbench.json"),
              encoding="utf-8") as f:
        return json.load(f)


class WorkbenchCommandsTest(unittest.TestCase):
    def test_folders_and_the_open_with_entry(self):
        with harness.Session(root_file="workbench-commands/commands.html", portal=True) as s:
            real = os.path.join(s.home, "Pictures for Corvale")
            os.makedirs(real)
            link = os.path.join(s.home, "pictures-link")
            os.symlink(real, link)
            plain_file = os.path.join(s.home, "notes.txt")
            open(plain_file, "w").close()
            s.script_portal(queue=[{"answer": "path", "path": link}, {"answer": "cancel"},
                                   {"answer": "uri", "uri": "sftp://example.test/music"},
                                   {"answer": "path", "path": os.path.join(s.home, "gone")},
                                   {"answer": "path", "path": plain_file}])
            s.launch_app()

            s.wait_report({"event": "explorer-on"})
            entry = os.path.join(s.data_home, "applications", ENTRY)
            with open(entry, encoding="utf-8") as f:
                text = f.read()
            self.assertIn(f'Exec="{os.environ["CORVALE_BIN"]}" --open-file %f\n', text)
            mime = subprocess.run(["gio", "mime", "image/png"], env=s.env, capture_output=True, text=True,
                                  timeout=30)
            self.assertIn(ENTRY, mime.stdout)

            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowfocus", "--sync", window)
            s.xdotool("key", "--window", window, "c")
            steps = s.wait_report({"event": "steps"})["steps"]

            self.assertEqual(steps["wrongKind"], {"err": "Choose a folder category shown here.", "type": "string"})
            self.assertEqual(steps["chosen"]["ok"]["folders"], {"images": real})
            self.assertEqual(steps["cancelled"], {"ok": None})
            self.assertEqual(steps["remote"]["err"], "Choose a folder on this computer.")
            self.assertEqual(steps["gone"]["err"], "That folder is unavailable.")
            self.assertEqual(steps["notFolder"]["err"], "Choose an existing folder.")
            self.assertEqual(steps["cleared"]["ok"]["folders"], {"images": real})
            self.assertEqual(steps["explorerOn"], {"ok": True})
            self.assertTrue(steps["stateOn"]["ok"]["explorerEnabled"])
            self.assertFalse(steps["stateOn"]["ok"]["packaged"])
            self.assertEqual(steps["explorerOff"], {"ok": False})
            self.assertFalse(steps["stateOff"]["ok"]["explorerEnabled"])
            self.assertFalse(os.path.exists(entry))
            # Five picks were asked for, titled as the picker should be.
            picks = [e for e in s.portal_requests() if e.get("method") == "OpenFile"]
            self.assertEqual(len(picks), 5)
            self.assertTrue(all(p["title"] == "Choose a favorite save folder" and p["directory"] for p in picks))


class PreferencesPanelTest(unittest.TestCase):
    def test_the_panel_saves_a_folder_and_a_shortcut_through_the_real_commands(self):
        with harness.Session(root_file="workbench-commands/panel-saves.html", portal=True) as s:
            pictures = os.path.join(s.home, "Pictures")
            os.makedirs(pictures)
            s.script_portal(queue=[{"answer": "path", "path": pictures}, {"answer": "path", "path": pictures},
                                   {"answer": "cancel"}])
            s.launch_app()
            r = s.wait_report({"event": "panel-saves"}, timeout=90)
            self.assertNotIn("error", r, r.get("stack"))
            self.assertEqual(r["imagesRow"], pictures)
            # Choosing the folder already saved saves it again, and says so; a closed picker
            # saves nothing, and the panel does not say it did.
            self.assertEqual(r["afterSame"], "Folder preference saved.")
            self.assertIn(r["afterCancel"], ("", None))
            self.assertEqual(r["switchOn"], "true")
            state = r["state"]["ok"]
            self.assertEqual(state["folders"], {"images": pictures})
            self.assertEqual(state["shortcuts"][0], {"action": "quick_drop", "modifiers": 6, "key": 0x4B,
                                                     "enabled": True})
            self.assertIsNone(state["shortcutError"])
            self.assertEqual(r["active"], {"ok": True})
            self.assertEqual(stored_prefs(s), {"folders": {"images": pictures}, "shortcuts": state["shortcuts"]})

            s.xdotool("key", "ctrl+shift+k")
            s.wait_report({"event": "shortcut", "name": "quick-drop"})


if __name__ == "__main__":
    unittest.main()
