"""Links dragged out of another program and let go over the app's windows, in the real
engine. A separate X client (drag_source.py) offers a `javascript:` or a `data:` address as
each type a browser puts on a dragged link, alone and all together, and a real press, moves
and release (XTest) drop it on the service page of the main window and on the mini tools
window. Either would ask the stand-in for MARK if it ran or loaded: it never does, nothing
loads in the window, and the page keeps answering. A page that takes drops still gets them.
Link data that is not UTF-8 neither ends the app nor stops either page."""
import base64
import json
import os
import subprocess
import sys
import time
import unittest

import harness
import page_requests
from test_mini_tools_window import keys, note_file, open_mini, type_text

SCREEN = "1920x1200x24"  # room for the drag source beside the app's centred windows
SOURCE_AT = (20, 20)
SOURCE_SIZE = (240, 160)
MARK = "/__dropped"

TYPES = ("text/uri-list", "_NETSCAPE_URL", "text/x-moz-url", "text/plain", "text/html")


def addresses(case):
    """A script and a document that would each ask the stand-in for MARK?case."""
    mark = f"https://www.corvale.app{MARK}?{case}"
    return {"javascript": f"javascript:fetch('{mark}');void 0",
            "data": f"data:text/html,<script>fetch('{mark}')</script>"}


def offer(targets, url):
    return {"targets": targets, "url": url, "title": "drag this into the app"}


def dangerous_drops():
    """(name, offer): each address as each type alone, then as all of them at once, as a
    browser offers a link; last, a script ending in a string, which a `javascript:`
    navigation puts in place of the document."""
    table = []
    for n, targets in enumerate([[t] for t in TYPES] + [list(TYPES)]):
        for kind, url in addresses(n).items():
            table.append((f"{kind} as {' + '.join(targets)}", offer(targets, url)))
    string = f"javascript:fetch('https://www.corvale.app{MARK}?string');'replaced'"
    table.append(("javascript ending in a string as text/uri-list", offer(["text/uri-list"], string)))
    return table


def raw_offer(target, data):
    """`data`, bytes, offered as `target` exactly as given."""
    return {"targets": [target], "bytes": base64.b64encode(data).decode()}


# Link data in Latin-1, as a program that gets the encoding wrong offers it: the engine
# decodes these types as UTF-8, and a Netscape URL it cannot decode once ended the app.
UNDECODABLE_DROPS = [
    ("a Netscape URL with a Latin-1 title", raw_offer("_NETSCAPE_URL", b"https://www.corvale.app/?app=desktop\ncaf\xe9")),
    ("a Netscape URL with a Latin-1 address", raw_offer("_NETSCAPE_URL", b"https://www.corvale.app/caf\xe9\nCaf\xe9")),
    ("a URI list with a Latin-1 line", raw_offer("text/uri-list", b"https://www.corvale.app/caf\xe9\r\n")),
]


class DragSource:
    """drag_source.py on the session's display; `offer` sets what the next drag carries."""

    def __init__(self, s):
        self.s = s
        self.log = os.path.join(s.logs, "drag-source.jsonl")
        with open(os.path.join(s.logs, "drag-source.log"), "wb") as err:
            self.proc = subprocess.Popen(
                [harness.PYTHON, os.path.join(harness.HERE, "drag_source.py"), self.log, *map(str, SOURCE_AT)],
                env=s.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, text=True)
        self._expect("ready")

    def _expect(self, word):
        line = harness._read_line(self.proc.stdout.fileno(), harness.DEFAULT_TIMEOUT, "drag_source.py")
        if line != word:
            raise AssertionError(f"drag_source.py said {line!r}, not {word!r}")

    def offer(self, what):
        self.proc.stdin.write(json.dumps(what) + "\n")
        self.proc.stdin.flush()
        self._expect("offered")

    def events(self, name):
        return [e for e in harness._json_lines(self.log) if e["event"] == name]

    def drop_at(self, x, y, targets):
        """Presses inside the source, moves in steps to (x, y) on the screen and lets go
        there once the window has every type of `targets` it reads (all but
        text/x-moz-url); returns once the drag has ended."""
        sx, sy = SOURCE_AT[0] + SOURCE_SIZE[0] // 2, SOURCE_AT[1] + SOURCE_SIZE[1] // 2
        begun, ended, asked = (len(self.events(name)) for name in ("begin", "end", "get"))
        read = len([t for t in targets if t != "text/x-moz-url"])
        s = self.s
        self._press_until_the_drag_begins(sx, sy, begun)
        try:
            for step in range(1, 11):
                s.xdotool("mousemove", sx + (x - sx) * step // 10, sy + (y - sy) * step // 10)
                time.sleep(0.05)
            harness.wait_for(lambda: len(self.events("get")) >= asked + read, what="the window to read the drag's data")
            for step in range(4):
                s.xdotool("mousemove", x + 3 * (step % 2), y + step)
                time.sleep(0.1)
        finally:
            s.xdotool("mouseup", "1")
        harness.wait_for(lambda: len(self.events("end")) > ended, what="the drag to end")

    def _press_until_the_drag_begins(self, sx, sy, begun, attempts=3):
        """Presses inside the source and moves past the drag threshold, with the button
        left down once the drag has begun. Now and then the window manager has the source
        window under another one at the press; the press is then let go, the source window
        raised and the press made again."""
        s = self.s
        for attempt in range(1, attempts + 1):
            s.xdotool("mousemove", sx, sy, "mousedown", "1")
            for step in range(1, 6):
                s.xdotool("mousemove", sx + 4 * step, sy + 3 * step)
            try:
                harness.wait_for(lambda: len(self.events("begin")) > begun, timeout=30, what="the drag to begin")
                return
            except AssertionError:
                under = s.xdotool("getmouselocation")
                s.xdotool("mouseup", "1")
                if attempt == attempts:
                    raise AssertionError(f"no drag began after {attempts} presses; under the pointer: {under}")
                print(f"press {attempt} began no drag; under the pointer: {under}", file=sys.stderr)
                # A drag that began late ends with the release above.
                harness.wait_for(lambda: len(self.events("end")) >= len(self.events("begin")),
                                 what="a late drag to end")
                begun = len(self.events("begin"))
                for window in s.xdotool("search", "--name", "^Drag source$").split():
                    s.xdotool("windowraise", window)

    def close(self):
        self.proc.stdin.close()
        harness.Session._stop(self.proc)
        self.proc.stdout.close()


def marks(requests):
    """What scripts that ran, or documents that loaded, asked the stand-in for."""
    return [q["path"] for q in requests if q["path"].startswith(MARK)]


def page_report(s, what, app=None):
    """The page's report, or None once the page no longer answers or `app` has ended."""
    def probe():
        report = next((r for r in s.reports() if all(r.get(k) == v for k, v in what.items())), None)
        return report or (app is not None and app.poll() is not None)
    try:
        report = harness.wait_for(probe, what=f"the page's report {what}")
    except AssertionError:
        return None
    return report if isinstance(report, dict) else None


def drop_rounds(s, window, table, app=None):
    """Drops each offer of the table on the page in turn; the page's report of each, up to
    the first round the page no longer answers."""
    source = DragSource(s)
    rounds = []
    try:
        for n, (_, what) in enumerate(table):
            if page_report(s, {"event": "await-drop", "round": n}, app) is None:
                break
            source.offer(what)
            source.drop_at(*page_requests.screen_point(s, window, (700, 500)), what["targets"])
            s.raise_flag(f"dropped{n}")
            answer = page_report(s, {"event": "round", "round": n}, app)
            if answer is None:
                break
            rounds.append(answer)
    finally:
        source.close()
    return rounds


class DroppedLinksTest(unittest.TestCase):

    def test_a_dropped_link_never_runs_or_loads_on_the_service_page(self):
        dangerous = dangerous_drops()
        link = "https://elsewhere.test/dropped"
        # The second pass drops on a page that takes drops itself, and last an ordinary link.
        table = dangerous + dangerous + [("a link to another site", offer(["text/uri-list"], link))]
        with harness.Session(root_file="drop/links.html", screen=SCREEN) as s:
            for n in range(len(dangerous), len(table)):
                s.raise_flag(f"zone{n}")
            s.launch_app()
            s.wait_report({"event": "ready"}, timeout=60)
            rounds = drop_rounds(s, s.wait_window("^Corvale Studio$"), table)
            requests, reports = s.requests(), s.reports()
        for (name, what), r in zip(table, rounds):
            with self.subTest(name, zone=r["round"] >= len(dangerous)):
                # Before, a script offered as a URI list or Netscape URL ran in the page
                # (and the one ending in a string replaced it); a document started a load,
                # refused, which cancelled the page's requests in flight.
                self.assertEqual((r["answer"], r["samePage"], r["held"]), ("answered", True, "open"))
                if r["round"] < len(dangerous):
                    continue
                # The page's own handler gets the drop: its text as offered, its addresses
                # but those no drop may carry. The engine reads no text/x-moz-url: a drag
                # of that type alone never reaches the page.
                self.assertEqual(len(r["drops"]), 0 if what["targets"] == ["text/x-moz-url"] else 1)
                for drop in r["drops"]:
                    if "text/plain" in what["targets"]:
                        self.assertEqual(drop["text"], what["url"])
                    self.assertEqual(drop["uriList"].strip(), link if what["url"] == link else "")
        self.assertEqual(marks(requests), [])
        unanswered = table[len(rounds)][0] if len(rounds) < len(table) else None
        self.assertIsNone(unanswered, "the page no longer answered after this drop")
        self.assertEqual([q for q in requests if q["host"] == "elsewhere.test"], [])
        self.assertEqual(len([q for q in requests if q["path"].split("?")[0] == "/"]), 1)
        self.assertEqual(len([r for r in reports if r.get("event") == "ready"]), 1)

    def test_a_dropped_link_never_runs_or_loads_on_the_mini_tools_window(self):
        with harness.Session(root_file="drop/open-mini.html", screen=SCREEN) as s:
            _, _, mini = open_mini(s)
            source = DragSource(s)
            try:
                for _, what in dangerous_drops():  # over the page's top bar
                    source.offer(what)
                    source.drop_at(*page_requests.screen_point(s, mini, (190, 25)), what["targets"])
            finally:
                source.close()
            # The page is still there and still answers: a note typed now is saved.
            keys(s, mini, "Tab", "Tab", "Right", "Tab")
            type_text(s, mini, "kept")
            keys(s, mini, "ctrl+s")
            harness.wait_for(lambda: os.path.exists(note_file(s)), what="the saved note")
            with open(note_file(s), encoding="utf-8") as f:
                self.assertEqual(f.read(), "kept")
            self.assertEqual(marks(s.requests()), [])

    def test_link_data_that_is_not_utf8_neither_ends_the_app_nor_stops_the_service_page(self):
        with harness.Session(root_file="drop/links.html", screen=SCREEN) as s:
            app = s.launch_app()
            s.wait_report({"event": "ready"}, timeout=60)
            rounds = drop_rounds(s, s.wait_window("^Corvale Studio$"), UNDECODABLE_DROPS, app)
            # Before, the first drop ended the app (SIGABRT inside the engine).
            self.assertIsNone(app.poll(), f"the app ended with {app.poll()} after {len(rounds)} drops")
            requests = s.requests()
        self.assertEqual(len(rounds), len(UNDECODABLE_DROPS))
        for (name, _), r in zip(UNDECODABLE_DROPS, rounds):
            with self.subTest(name):
                # Refused whole: the service address of the first one is not loaded either.
                self.assertEqual((r["answer"], r["samePage"], r["held"]), ("answered", True, "open"))
        self.assertEqual(len([q for q in requests if q["path"].split("?")[0] == "/"]), 1)

    def test_link_data_that_is_not_utf8_neither_ends_the_app_nor_stops_the_mini_tools_window(self):
        with harness.Session(root_file="drop/open-mini.html", screen=SCREEN) as s:
            app, _, mini = open_mini(s)
            source = DragSource(s)
            try:
                for _, what in UNDECODABLE_DROPS:
                    source.offer(what)
                    source.drop_at(*page_requests.screen_point(s, mini, (190, 25)), what["targets"])
                    self.assertIsNone(app.poll(), f"the app ended with {app.poll()}")
            finally:
                source.close()
            keys(s, mini, "Tab", "Tab", "Right", "Tab")
            type_text(s, mini, "kept")
            keys(s, mini, "ctrl+s")
            harness.wait_for(lambda: os.path.exists(note_file(s)) or app.poll() is not None, what="the saved note")
            self.assertIsNone(app.poll(), f"the app ended with {app.poll()}")
            with open(note_file(s), encoding="utf-8") as f:
                self.assertEqual(f.read(), "kept")


if __name__ == "__main__":
    unittest.main()
