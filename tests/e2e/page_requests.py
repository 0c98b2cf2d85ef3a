"""Carries out what a scenario page asks of the desktop around it, step by step.

A page that needs something only the test can do reports {"event": "await-...", ...} and
waits until it sees the effect: a key press, a click or a drag of the mouse, a window
resize, focus moving away from the app's window and back, the window hidden and shown again.
"""
import time

from Xlib import X, display


class OtherWindow:
    """A plain X window of another client, to take the keyboard focus from the app."""

    def __init__(self, display_name):
        self.display = display.Display(display_name)
        screen = self.display.screen()
        self.window = screen.root.create_window(0, 0, 200, 120, 0, screen.root_depth,
                                                background_pixel=screen.white_pixel,
                                                event_mask=X.ExposureMask)
        self.window.map()
        self.display.sync()

    def take_focus(self):
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()

    def close(self):
        self.window.destroy()
        self.display.close()


def screen_point(session, window, point):
    """A point of the page (CSS pixels from the window's top left) on the screen."""
    geometry = dict(line.split("=", 1) for line in session.xdotool("getwindowgeometry", "--shell", window).splitlines())
    return int(geometry["X"]) + int(point[0]), int(geometry["Y"]) + int(point[1])


def serve(session, window, final_event, timeout=60, handlers=None):
    """Serves the page's requests until its report `final_event` arrives; returns it.
    `handlers` maps further request names to functions of the request."""
    handled = set()
    other = None
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            reports = session.reports()
            for n, r in enumerate(reports):
                if r.get("event") == final_event:
                    return r
                if n in handled or not str(r.get("event", "")).startswith("await-"):
                    continue
                handled.add(n)
                what = r["event"]
                if what == "await-key":
                    session.xdotool("key", "--clearmodifiers", r["step"]["key"])
                elif what == "await-resize":
                    session.xdotool("windowsize", "--sync", window, r["width"], r.get("height", 840))
                elif what == "await-blur":
                    other = other or OtherWindow(session.display)
                    other.take_focus()
                elif what == "await-focus":
                    session.xdotool("windowfocus", "--sync", window)
                elif what == "await-hide":
                    session.xdotool("windowunmap", "--sync", window)
                elif what == "await-click":
                    session.xdotool("mousemove", *screen_point(session, window, r["point"]), "click", "1")
                elif what == "await-select":
                    # A real press, move and release, in a few steps as a hand would.
                    x1, y1 = screen_point(session, window, r["from"])
                    x2, y2 = screen_point(session, window, r["to"])
                    session.xdotool("mousemove", x1, y1, "mousedown", "1")
                    for k in range(1, 5):
                        session.xdotool("mousemove", x1 + (x2 - x1) * k // 4, y1 + (y2 - y1) * k // 4)
                    session.xdotool("mouseup", "1")
                elif what == "await-show":
                    session.xdotool("windowmap", "--sync", window)
                    session.xdotool("windowfocus", "--sync", window)
                elif handlers and what in handlers:
                    handlers[what](r)
                else:
                    raise AssertionError(f"the page asked for something unknown: {r!r}")
            time.sleep(0.03)
        raise AssertionError(f"no {final_event} report; seen: {session.reports()!r}")
    finally:
        if other:
            other.close()
