"""Workspace tools in the real engine: focus mode and the remembered tool layout.

The stand-in service's pages (site/workspace, site/tools/ws) mimic the service's frame and
router; each scenario page drives the injected workspace script and reports what it saw.
Keys are real key presses (xdotool) into the app's window, asked for by the page step by step
(page_requests.py).
"""
import unittest

import harness
import page_requests

TIMEOUT = 60


def app_window(s):
    return s.wait_window("^Corvale Studio$")


class FocusModeTest(unittest.TestCase):
    maxDiff = None
    def test_event_keys_exit_button_and_path_change(self):
        with harness.Session(root_file="workspace/start-focus.html") as s:
            s.launch_app()
            window = app_window(s)
            s.xdotool("windowfocus", "--sync", window)
            r = page_requests.serve(s, window, "focus")
        self.assertNotIn("error", r)

        # Off: the page as it is. On: sidebar and top bar gone, the main column full width,
        # room at the bottom, and the exit button in its place on the ladder.
        self.assertEqual(r["before"]["on"], False)
        self.assertEqual((r["before"]["look"]["aside"], r["before"]["look"]["exitShown"]), ("block", False))
        on = r["byEvent"]
        self.assertTrue(on["on"])
        self.assertEqual({k: on["look"][k] for k in ("aside", "header", "mainMargin", "contentPadding", "exitShown",
                                                    "exitPlace", "exitZ")},
                         {"aside": "none", "header": "none", "mainMargin": "0px", "contentPadding": "60px",
                          "exitShown": True, "exitPlace": [22, 48], "exitZ": "2147483499"})
        self.assertGreater(on["look"]["mainWidth"], r["before"]["look"]["mainWidth"])
        self.assertFalse(r["byEventAgain"])

        # Ctrl+Shift+F: taken on the page and in a plain control of a shadow root; left to the
        # page in every editable place, whatever the editing attribute's value or the shadow
        # root. Esc leaves focus mode from anywhere, a text field included.
        keys = {k["name"]: (k["on"], k["prevented"]) for k in r["keys"]}
        self.assertEqual(keys, {
            "body": (True, True),
            "textarea": (True, False),
            "input-escape": (False, True),
            "body-on": (True, True),
            "editing-host": (True, False),
            "editing-host-escape": (False, True),
            "body-on-again": (True, True),
            "shadow-editable": (True, False),
            "shadow-button": (False, True),
            "with-alt": (False, False),
            "body-again": (True, True),
            "escape": (False, True),
            "on-for-dialog": (True, True),
        })
        # Esc closes an open dialog of the script and leaves focus mode on.
        self.assertTrue(r["escapeInDialog"]["on"])
        self.assertEqual(r["afterExitButton"], {"on": False, "exitShown": False})
        self.assertTrue(r["onBeforeMove"])
        self.assertFalse(r["afterMove"])

        for seen in r["elsewhere"]:
            with self.subTest(seen["path"]):
                self.assertFalse(seen["on"])
                self.assertEqual((seen["dialog"]["title"], seen["dialog"]["paragraphs"], seen["dialog"]["wide"]),
                                 ("Focus mode", ["Open a tool to work without the sidebar and top navigation."],
                                  False))
                self.assertEqual(seen["padding"], ["19px"] * 4)
        self.assertEqual(r["dashboardKeys"], {"on": False, "prevented": False, "dialogOpen": False})


class ToolLayoutTest(unittest.TestCase):
    def test_stored_layouts_sections_and_the_panel(self):
        with harness.Session(root_file="workspace/start-layout.html") as s:
            s.launch_app()
            window = app_window(s)
            r = page_requests.serve(s, window, "layout", timeout=120)
        self.assertNotIn("error", r)

        # The stored text as read back after the script's next write.
        table = r["table"]
        stored = table["stored"]
        self.assertEqual(stored["/tools/ws/notes"], {
            "width": 800, "balance": 70,
            "details": {"Options": True, "Advanced settings": True, "y" * 120: True}})
        self.assertEqual(stored["/tools/a/w2500"], {"width": 1800, "balance": 30})
        self.assertEqual(stored["/tools/a/w0"], {"balance": 45.5})
        self.assertEqual(stored["/tools/a/wneg"], {})
        self.assertEqual(stored["/tools/a/many"]["details"], {f"n{i}": i % 2 == 0 for i in range(40)})
        # Of 67 tool entries the last 60 stay, in their order; other keys and values go.
        keys = list(stored)
        self.assertEqual(len(keys), 60)
        self.assertEqual(keys[:4], ["/tools/old/7", "/tools/old/8", "/tools/old/9", "/tools/ws/notes"])
        self.assertEqual(keys[-1], "/tools/new/51")
        for dropped in ("/dashboard", "/tools/a/b/c", "/tools/x/widget-test", "/tools/has space",
                        "/tools/an/array", "/tools/a/number", "/tools/a/null"):
            self.assertNotIn(dropped, keys)

        # Applied at install: the clamped width and balance, the stored sections restored
        # (the private one untouched), a section name made of its summary's words.
        applied = table["applied"]
        self.assertEqual({k: applied[k] for k in ("widthMarked", "widthProperty", "columnWidth", "balance",
                                                  "panelProperties", "leftShare")},
                         {"widthMarked": True, "widthProperty": "800px", "columnWidth": 800, "balance": "lg",
                          "panelProperties": ["70fr", "30fr"], "leftShare": 70})
        self.assertEqual(table["sections"], {"Options": False, "Advanced settings": True, "Account settings": False})

        # Stored text: up to 1,000,000 characters is read; past it, or of the wrong shape, nothing.
        self.assertEqual([t["length"] for t in r["texts"][:2]], [1000000, 1000001])
        self.assertEqual({t["name"]: t["widthMarked"] for t in r["texts"]},
                         {"limit": True, "over-limit": False, "array": False, "null": False, "not-json": False})

        # Forty sections per tool; the 41st and the private one are never stored.
        sections = r["sections"]
        self.assertEqual(sections["stored"], {f"Section {i}": i != 1 for i in range(1, 41)})
        self.assertEqual(sections["restored"], {**{f"Section {i}": i != 1 for i in range(1, 41)},
                                                "Section 41": False, "Payment method": False})

        panel = r["panel"]
        opened = panel["opened"]
        self.assertEqual((opened["dialog"]["title"], opened["dialog"]["paragraphs"]),
                         ("Your tool layout",
                          ["Keep this tool comfortable for you. Your choices are remembered on this device."]))
        self.assertEqual(opened["sliders"], [
            {"value": "1440", "min": "800", "max": "1800", "step": "20", "disabled": False, "shown": "1440 px",
             "label": "Workspace width"},
            {"value": "50", "min": "30", "max": "70", "step": "1", "disabled": False, "shown": "50%",
             "label": "Left panel size"}])
        self.assertEqual(panel["width"]["status"], "Layout saved for this tool.")
        self.assertEqual(panel["width"]["stored"], {"width": 1000})
        self.assertEqual((panel["width"]["applied"]["columnWidth"], panel["width"]["sliders"][0]["shown"]),
                         (1000, "1000 px"))
        # A refused write still applies, says so, and leaves the stored text as it was.
        self.assertEqual(panel["unsaved"]["status"], "Applied for now. This device could not save your choice.")
        self.assertEqual((panel["unsaved"]["applied"]["balance"], panel["unsaved"]["applied"]["leftShare"]),
                         ("xl", 40))
        self.assertEqual(panel["unsaved"]["stored"], {"width": 1000})
        # A grid marked for 1280 px and up keeps the page's own columns below that.
        self.assertEqual(panel["narrow"]["balance"], "xl")
        self.assertIsNone(panel["narrow"]["leftShare"], panel["narrow"])

        reset = panel["reset"]
        self.assertFalse(reset["stored"])
        self.assertFalse(reset["applied"]["widthMarked"])
        self.assertIsNone(reset["applied"]["balance"])
        self.assertEqual([s["shown"] for s in reset["sliders"]], ["1440 px", "50%"])
        self.assertEqual([(s["disabled"], s["shown"]) for s in panel["plain"]["sliders"]],
                         [(True, "Not available in this layout")] * 2)
        self.assertEqual((panel["offTool"]["dialog"]["paragraphs"], panel["offTool"]["sliders"]),
                         (["Open a tool to choose its layout."], 0))
        background = panel["background"]
        self.assertGreaterEqual(background["raisedAfter"], 225)
        self.assertFalse(background["layoutOpen"])
        self.assertEqual(background["appearance"], "Workspace appearance")


if __name__ == "__main__":
    unittest.main()
