"""Screen capture and drag-out in the real engine.

Capture: the engine's mock capture devices stand in for the desktop's screen-cast portal
(CORVALE_MOCK_CAPTURE_DEVICES=1); a real click on a tool page raises the capture, whose
screen must reach the crop view, while frames inside the page are refused.
Drag-out: a real press, move and release (XTest) from a "Drag file" button onto the window
of another program that takes files (drop_target.py), and Esc during a drag.
"""
import json
import os
import subprocess
import sys
import time
import unittest

import harness
import page_requests
import xwin

HERE = os.path.dirname(os.path.abspath(__file__))


def app_window(s):
    return s.wait_window("^Corvale Studio$")


def remember_saved_file(s):
    """A complete download "saved-1" in the shell store, its file in ~/Pictures; its path."""
    saved = os.path.join(s.home, "Pictures", "Corvale capture.png")
    os.makedirs(os.path.dirname(saved))
    with open(saved, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(100))
    store = os.path.join(s.config_home, "app.corvale.studio")
    os.makedirs(store)
    row = {"id": "saved-1", "name": "Corvale capture.png", "bytes": 108, "written": 108,
           "status": "complete", "created": 1700000000, "path": saved, "tool": None}
    with open(os.path.join(store, "desktop-state.json"), "w", encoding="utf-8") as f:
        json.dump({"placement": None, "lastTool": None, "lastSaveDir": None, "downloads": [row]}, f)
    return saved


class CaptureTest(unittest.TestCase):
    def test_the_page_is_granted_its_frames_are_not(self):
        with harness.Session(root_file="workspace/start-capture.html") as s:
            s.launch_app(env={"CORVALE_MOCK_CAPTURE_DEVICES": "1"})
            window = app_window(s)
            r = page_requests.serve(s, window, "capture", timeout=120)
        self.assertNotIn("error", r)
        # The engine's first mock screen, whole, in the dialog's wide form.
        self.assertEqual(r["main"], {"crop": True, "width": 1920, "height": 1080, "padding": ["16px"] * 4})
        for name in ("other-origin", "same-origin"):
            with self.subTest(name):
                self.assertEqual(r["frames"][name], {"granted": False, "name": "NotAllowedError",
                                                     "message": "Screen capture is not allowed in a frame."})

    def test_without_a_capture_device_the_page_says_it_is_unavailable(self):
        # No portal and no mock devices: the engine fails, and the page says so.
        with harness.Session(root_file="workspace/start-capture.html") as s:
            s.launch_app()
            window = app_window(s)
            r = page_requests.serve(s, window, "capture", timeout=120)
        self.assertNotIn("error", r)
        self.assertFalse(r["main"]["crop"])
        self.assertTrue(r["main"]["status"].startswith("Screen capture is unavailable here."), r["main"])
        self.assertEqual(r["main"]["padding"], ["16px"] * 4)


class DragOutTest(unittest.TestCase):
    def test_a_saved_file_is_dropped_on_another_program_as_a_copy(self):
        with harness.Session(root_file="workspace/start-drag.html", screen="2000x1000x24") as s:
            saved = remember_saved_file(s)
            drops = os.path.join(s.logs, "drops.jsonl")
            target = subprocess.Popen([sys.executable, os.path.join(HERE, "drop_target.py"), drops, "1720", "300"],
                                      env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                self.assertEqual(target.stdout.readline().strip(), "ready")
                s.launch_app()
                window = app_window(s)
                s.xdotool("windowfocus", "--sync", window)

                def drag(request):
                    x, y = page_requests.screen_point(s, window, request["point"])
                    s.xdotool("mousemove", x, y, "mousedown", "1")
                    # The page's own drag starts after a few pixels and hands over to the app,
                    # whose drag shows its icon once the command has reached the main thread.
                    for step in range(1, 6):
                        s.xdotool("mousemove", x + 4 * step, y + 2 * step)
                    harness.wait_for(lambda: xwin.shown_of_type(s.display, "_NET_WM_WINDOW_TYPE_DND"),
                                     what="the app's drag")
                    if request["escape"]:
                        s.xdotool("key", "Escape")
                    else:
                        for step in range(1, 9):
                            s.xdotool("mousemove", x + (1840 - x) * step // 8, y + (500 - y) * step // 8)
                            time.sleep(0.1)
                        # A few moves over the target, so it has seen the drag.
                        for step in range(6):
                            s.xdotool("mousemove", 1830 + 4 * (step % 2), 500 + step)
                            time.sleep(0.15)
                    s.xdotool("mouseup", "1")
                    time.sleep(1.0)
                    s.xdotool("windowfocus", "--sync", window)

                r = page_requests.serve(s, window, "drag", timeout=120, handlers={"await-drag": drag})
            finally:
                target.terminate()
                target.wait(timeout=10)
                target.stdout.close()
            with open(drops, encoding="utf-8") if os.path.exists(drops) else open(os.devnull) as f:
                dropped = [json.loads(line) for line in f]
            kept = os.path.exists(saved)
        self.assertNotIn("error", r)
        self.assertEqual(r["look"], {"draggable": True, "cursor": "grab", "label": "Drag saved file to another app"})
        self.assertEqual(r["errors"], [])
        replies = {step["name"]: step["reply"] for step in r["steps"]}
        # Dropped or cancelled, the drag is over: null either way.
        self.assertEqual(replies["reply-drop"], {"ok": None})
        self.assertEqual(replies["reply-escape"], {"ok": None})
        # Two drops arrived (Esc dropped nothing), each the file's URI, as a copy only.
        uri = "file://" + saved.replace(" ", "%20")
        copy = 2  # GDK_ACTION_COPY
        self.assertEqual(dropped, [{"uris": [uri], "action": copy, "offered": copy}] * 2)
        self.assertTrue(kept)


if __name__ == "__main__":
    unittest.main()
