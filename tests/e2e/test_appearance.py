"""Workspace appearance in the real engine: the stored choice, where the scene shows, the page
marks, motion only while the window is focused and shown (and never under the reduced-motion
preference), and the dialog's changes.

The stand-in service's pages (site/workspace, site/tools/ws) mimic the service's frame and
router; the scenario page asks the test to move the focus away and back and to hide and show
the window (page_requests.py).
"""
import os
import unittest

import harness
import page_requests


class AppearanceTest(unittest.TestCase):
    maxDiff = None

    def test_choice_scene_paths_marks_and_motion(self):
        with harness.Session(root_file="workspace/start-scene.html") as s:
            s.launch_app()
            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowfocus", "--sync", window)
            r = page_requests.serve(s, window, "scene", timeout=120)
        self.assertNotIn("error", r)

        # An unknown theme reads as the original, still; the ten themes in their order.
        unknown = r["unknownTheme"]
        self.assertIsNone(unknown["scene"])
        self.assertEqual(unknown["controls"], {
            "toolRow": True, "toolTicked": False, "pressed": ["Original"], "motionDisabled": True,
            "motionTicked": False, "hint": "The original background stays still.",
            "status": "Saved on this device. Your files stay the same."})
        self.assertEqual(unknown["buttons"], ["Original", "Quiet Violet", "Midnight", "Soft Aurora", "Warm Dusk",
                                              "Deep Ocean", "Moonlight", "Rose Quartz", "Prism", "Neon Arcade"])

        # This tool's own record wins over the global one; its motion off pauses the scene.
        tool = r["tool"]
        self.assertEqual((tool["scene"]["theme"], tool["scene"]["moving"], tool["scene"]["tones"]),
                         ("rose", "false", ["327", "276"]))
        self.assertTrue(tool["scene"]["beforeMain"])
        self.assertEqual(tool["scene"]["layers"], ["light", "light b", "material", "plane a", "plane b",
                                                   "horizon", "sheen"])
        self.assertEqual(tool["scene"]["attributes"], ["true", "true", "true"])
        self.assertEqual((tool["controls"]["toolTicked"], tool["controls"]["pressed"], tool["controls"]["motionTicked"],
                          tool["controls"]["hint"]), (True, ["Rose Quartz"], False, "Motion is paused."))

        # Written back after a change: bad records gone, the last 60 tool records, null motion on.
        stored = r["toolMotion"]["stored"]
        self.assertEqual((stored["theme"], stored["motion"]), ("ocean", True))
        tools = list(stored["tools"])
        self.assertEqual(len(tools), 60)
        self.assertEqual((tools[0], tools[-1]), ("/tools/t/6", "/tools/ws/notes"))
        self.assertEqual(stored["tools"]["/tools/t/6"], {"theme": "dusk", "motion": True})
        self.assertEqual(stored["tools"]["/tools/t/7"], {"theme": "dusk", "motion": False})
        self.assertEqual(stored["tools"]["/tools/ws/notes"], {"theme": "rose", "motion": True})
        self.assertEqual((r["toolMotion"]["scene"]["moving"], r["toolMotion"]["controls"]["hint"]),
                         ("true", "Softly moving shapes and light."))

        # Unticked, the tool follows the global choice; ticked again, it starts from a copy of it.
        self.assertEqual((r["untick"]["scene"]["theme"], r["untick"]["hasRecord"]), ("ocean", False))
        self.assertEqual(r["untick"]["scene"]["tones"], ["204", "182"])
        self.assertEqual(r["tick"], {"record": {"theme": "rose", "motion": True}, "global": "ocean",
                                     "scene": {**r["tick"]["scene"], "theme": "rose"}})

        scenes = [(p["path"], p["scene"]) for p in r["paths"]]
        self.assertEqual(scenes, [
            ("/tools/ws/wide", "ocean"), ("/dashboard", "ocean"), ("/dashboard", None), ("/", "ocean"),
            ("/tools", "ocean"), ("/tools/share", None), ("/tools/share/x", None), ("/tools/sharepoint", "ocean"),
            ("/tools/support-agent/widget-test", None), ("/tools/a/b/c", None), ("/pricing", None),
            ("/tools/x/widget-test", "ocean")])
        # Page wrappers and the decorative layer are marked only while a scene shows; controls,
        # what lies inside the hidden layer and what lies too deep are left alone.
        by_path = {p["path"]: p["marks"] for p in r["paths"]}
        self.assertEqual(by_path["/tools"], {"surface": ["min-h-screen wrapper"],
                                             "hidden": ["pointer-events-none fixed inset-0 decor"]})
        self.assertEqual(by_path["/tools/share"], {"surface": [], "hidden": []})
        self.assertFalse(r["widgetTestControls"]["toolRow"])
        self.assertEqual(r["marked"], {"background": ["rgba(0, 0, 0, 0)", "none"], "decor": "none", "sceneBox": True})

        rebuilt = r["rebuilt"]
        self.assertEqual((rebuilt["scenes"], rebuilt["scene"]["theme"], rebuilt["scene"]["beforeMain"]),
                         (1, "rose", True))
        self.assertLess(rebuilt["after"], 1000)

        # The four movements: back and forth between their two transforms, easing in and out,
        # each with its own period and its own start within it (the material's from the theme).
        drift = ["translate(-4%, -2%)", "translate(7%, 6%)"]
        self.assertEqual([[(m["duration"], m["delay"], m["direction"], m["iterations"], m["easing"], m["transforms"])
                           for m in layer] for layer in r["movements"]], [
            [(17000, -6000, "alternate", "Infinity", "ease-in-out", drift)],
            [(21000, -10000, "alternate-reverse", "Infinity", "ease-in-out", drift)],
            [(21000, -5000, "alternate", "Infinity", "ease-in-out",
              ["translate(-21px, -7.15px) rotate(-0.7deg)", "translate(21px, 13px) rotate(0.7deg)"])],
            [(14000, -4000, "alternate", "Infinity", "ease-in-out", ["translateX(-43%)", "translateX(43%)"])]])
        # They move only while the window is focused and shown, and then in small steps, as
        # the scene's own clock placed them over 1.5 s of its time: every layer moves, the sharp
        # edges of the material by at most about 1.5 px a step, the soft lights by about 8 px
        # and the faint sheen band by a few percent of the scene's width (placed once a second,
        # they take up to about 17 px, 5 px and 10 %). The part of a step the clock made in a
        # wait that the page's own clock shows it overran does not count (scene.js), so a busy
        # machine that wakes the scene late does not fail it.
        motion = r["motion"]
        self.assertEqual({k: motion[k] for k in ("focused", "blurred", "refocused", "hidden", "shown")},
                         {"focused": "true", "blurred": "false", "refocused": "true", "hidden": "false",
                          "shown": "true"})
        for name in ("advances", "shownAdvances"):
            light, light_b, material, sheen = motion[name]
            self.assertTrue(all(layer["places"] >= 2 and layer["steps"] >= 2 for layer in motion[name]),
                            (name, motion[name]))
            self.assertLessEqual(max(light["step"], light_b["step"]), 10, (name, motion[name]))
            self.assertLessEqual(material["step"], 2.5, (name, motion[name]))
            self.assertLessEqual(sheen["step"], 0.05 * sheen["width"], (name, motion[name]))
        self.assertEqual([layer["places"] for layer in motion["blurredAdvances"]], [1] * 4)
        self.assertEqual(r["printing"], {"during": False, "after": True})

        self.assertEqual(r["unsaved"], {"status": "Applied for now. This device could not save your choice.",
                                        "scene": "midnight", "stored": {"theme": "rose", "motion": True}})
        self.assertEqual(r["otherDocument"], "arcade")

        original = r["original"]
        self.assertIsNone(original["scene"])
        self.assertEqual(original["marks"], {"surface": [], "hidden": []})
        self.assertEqual((original["controls"]["pressed"], original["controls"]["motionDisabled"]),
                         (["Original"], True))
        self.assertEqual((original["stored"]["theme"], original["stored"]["motion"]), ("original", True))

    def test_reduced_motion_keeps_the_scene_still(self):
        with harness.Session(root_file="workspace/start-scene-still.html") as s:
            # The desktop's "animations off" is the engine's reduced-motion preference.
            os.makedirs(os.path.join(s.config_home, "gtk-3.0"))
            with open(os.path.join(s.config_home, "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\ngtk-enable-animations=false\n")
            s.launch_app()
            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowfocus", "--sync", window)
            r = s.wait_report({"event": "scene-still"}, timeout=90)
        self.assertNotIn("error", r, r.get("error"))
        self.assertEqual((r["reduced"], r["moving"], r["movements"]), (True, "false", [0, 0, 0, 0]))
        # The light, its twin, the material and the sheen stay untransformed; plane a keeps
        # its theme's own rotation (19 degrees in "aurora").
        self.assertEqual(r["first"][:4], ["none"] * 4)
        self.assertTrue(r["first"][4].startswith("matrix(0.945"), r["first"][4])
        self.assertEqual(r["later"], r["first"])
        self.assertEqual((r["motionBox"], r["hint"]), ({"disabled": True, "checked": False},
                                                       "Your reduced-motion preference is respected."))


if __name__ == "__main__":
    unittest.main()
