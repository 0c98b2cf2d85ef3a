"""A saved file dragged out of the downloads list and let go over the app's own page, in the
real engine: a real press, moves and release (XTest), ten rounds each onto a page with a
drop zone and onto one without. The page stays, its calls are answered after every round,
and every drag call answers once."""
import time
import unittest

import harness
import page_requests
from test_capture_and_drag import app_window, remember_saved_file

ROUNDS = 10


def drag_onto_the_page(s, window, request):
    """Holds the button on the request's source, moves until the app's drag has reached
    the page, then lets go over the request's target."""
    x, y = page_requests.screen_point(s, window, request["from"])
    tx, ty = page_requests.screen_point(s, window, request["to"])
    s.xdotool("mousemove", x, y, "mousedown", "1")
    try:
        # The page's own drag starts after a few pixels and hands over to the app, whose
        # drag the page then sees enter.
        for step in range(1, 6):
            s.xdotool("mousemove", x + 4 * step, y + 2 * step)
        round_ = request["round"]
        deadline = time.monotonic() + 30
        step = 0
        while not [r for r in s.reports() if r.get("event") == "entered" and r["round"] == round_]:
            if time.monotonic() > deadline:
                raise AssertionError(f"the app's drag never reached the page in round {round_}")
            step += 1
            s.xdotool("mousemove", x + 20 + step % 2 * 3, y + 10)
            time.sleep(0.1)
        for step in range(1, 9):
            s.xdotool("mousemove", x + (tx - x) * step // 8, y + (ty - y) * step // 8)
            time.sleep(0.05)
        for step in range(4):
            s.xdotool("mousemove", tx + 3 * (step % 2), ty + step)
            time.sleep(0.1)
    finally:
        s.xdotool("mouseup", "1")
    time.sleep(0.5)
    s.xdotool("key", "F9")  # tells the page that the round's drop is over
    s.wait_report(lambda r: r.get("event") == "round" and r["round"] == round_)


def drop_rounds(test, root_file):
    with harness.Session(root_file=root_file) as s:
        saved = remember_saved_file(s)
        s.launch_app()
        window = app_window(s)
        s.xdotool("windowfocus", "--sync", window)
        done = page_requests.serve(s, window, "done", timeout=240,
                                   handlers={"await-drag": lambda r: drag_onto_the_page(s, window, r)})
        with open(saved, "rb") as f:
            content = f.read()
        opened = s.browser_opened()
        ready = [r for r in s.requests() if r["path"].startswith("/drop/page.html")]
    test.assertNotIn("error", done)
    test.assertEqual(len(done["rounds"]), ROUNDS)
    for r in done["rounds"]:
        with test.subTest(round=r["round"], from_row=r["fromRow"]):
            # Before, every call after the first drop was refused ("Command desktop_state
            # not allowed by ACL") until a reload.
            test.assertEqual((r["answer"], r["samePage"]), ("answered", True))
            # A load started for the dropped file would have stopped it ("Load failed").
            test.assertEqual(r["request"], "slow")
            if not r["fromRow"]:
                test.assertEqual(r["replies"], [{"ok": None}])  # once, when the drag was over
    test.assertEqual(done["errors"], [])
    # Nothing opened, nothing reloaded: the page was loaded once.
    test.assertEqual(opened, [])
    test.assertEqual(len(ready), 1)
    return done, content


class DropOnPageTest(unittest.TestCase):
    def test_a_page_with_a_drop_zone_gets_each_drop_and_keeps_its_calls(self):
        done, content = drop_rounds(self, "drop/zone.html")
        self.assertEqual([r["drops"] for r in done["rounds"]], list(range(1, ROUNDS + 1)))
        # WebKitGTK 2.50 lets no page read a dropped file (its dataTransfer lists no files,
        # from any program); where the engine does hand one over, it is the saved file.
        for drop in done["drops"]:
            self.assertIn(drop["files"], ([], [{"name": "Corvale capture.png", "hex": content.hex()}]))

    def test_a_page_without_one_stays_as_it_was_and_keeps_its_calls(self):
        done, _ = drop_rounds(self, "drop/plain.html")
        self.assertEqual(done["drops"], [])


if __name__ == "__main__":
    unittest.main()
