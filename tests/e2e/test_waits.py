"""A wait on a person or another program holds no worker of the app, in the real engine; a
drag that no held mouse button carries is refused at once."""
import unittest

import harness
import page_requests
from test_capture_and_drag import app_window, remember_saved_file

DRAG_FAILED = "Could not drag this file. Use Show in folder instead."


class OneWorkerTest(unittest.TestCase):
    def test_calls_are_answered_while_a_save_dialog_stays_open(self):
        with harness.Session(root_file="waits/dialog.html", portal={"answer": "never"}) as s:
            s.launch_app(env={"CORVALE_WORKER_THREADS": "1"})
            s.wait_portal({"method": "SaveFile"})
            # Before, the dialog's wait held the only worker for up to 300 seconds.
            r = s.wait_report({"event": "answered"}, timeout=30)
            self.assertEqual(r["action"], {"ok": None})
            self.assertEqual(r["cancel"], {"ok": None})
            self.assertFalse(r["saveSettled"], "the dialog was answered")

    def test_calls_are_answered_while_the_user_drags(self):
        with harness.Session(root_file="waits/drag-held.html") as s:
            remember_saved_file(s)
            s.launch_app(env={"CORVALE_WORKER_THREADS": "1"})
            window = app_window(s)
            ready = s.wait_report({"event": "ready"}, timeout=60)
            s.xdotool("windowfocus", "--sync", window)
            x, y = page_requests.screen_point(s, window, ready["point"])
            s.xdotool("mousemove", x, y, "mousedown", "1")
            try:
                # The page's own drag starts after a few pixels and hands over to the app.
                for step in range(1, 6):
                    s.xdotool("mousemove", x + 4 * step, y + 2 * step)
                # Before, the drag held the only worker until the button was released.
                held = s.wait_report({"event": "held"}, timeout=30)
            finally:
                # Let go over the page, which leaves the drop alone. Before, the dropped file
                # started a load, which stopped the page's request in flight (its report that
                # the call was answered, one time in three).
                s.xdotool("mouseup", "1")
            dragged = s.wait_report({"event": "dragged"})
        self.assertEqual(held["other"], {"ok": None})
        self.assertFalse(held["draggedYet"], "the drag was over before the button was released")
        self.assertEqual(dragged["reply"], {"ok": None})


class UnheldDragTest(unittest.TestCase):
    def test_a_drag_without_a_held_button_is_refused_at_once(self):
        # Before, some of these calls started drags that waited for a release that never came.
        with harness.Session(root_file="waits/drag-unheld.html") as s:
            remember_saved_file(s)
            s.launch_app()
            r = s.wait_report({"event": "unheld"}, timeout=60)
        self.assertEqual(r["replies"], [{"err": DRAG_FAILED, "type": "string"}] * 6)


if __name__ == "__main__":
    unittest.main()
