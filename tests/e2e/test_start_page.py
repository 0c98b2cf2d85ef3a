"""The app's own pages in the real engine: the start page, the recovery page and the host keeper.

The start and recovery pages run twice: in the app on corvale://localhost, observed through the
stand-in's request log, the fake browser and screenshots; and in frames of a service page with a
stand-in probe and bridge (scenarios/start-script.js), where the cases that the app cannot
produce yet (a stored last tool, a failing probe at a chosen moment) are driven directly.
"""
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APP_SHELL = os.path.normpath(os.path.join(HERE, "..", "..", "app-shell"))
PRIMARY = harness.SERVICE_ORIGINS[0]
SHOTS = os.environ.get("CORVALE_E2E_WORK") or os.path.join(HERE, "..", "..", "build", "e2e")
RECOVERY_FAILURE = "Could not reopen this page. Close Corvale and open it again."
HOME = PRIMARY + "/?app=desktop"

# The retry button's background, at rest and under the pointer.
RETRY_COLOURS = ((0x25, 0x1B, 0x32), (0x33, 0x23, 0x40))
# The recovery page's gradient centre (#251738) and its message colour (#fda4af, with room for
# anti-aliasing; no other text of the page comes near it).
RECOVERY_GLOW = (0x25, 0x17, 0x38)
MESSAGE_PINK = ((200, 255), (130, 190), (140, 200))


# ---- the screen ------------------------------------------------------------------------------

class Shot:
    """One screenshot's pixels."""

    def __init__(self, path):
        pb = GdkPixbuf.Pixbuf.new_from_file(path)
        self.width, self.height = pb.get_width(), pb.get_height()
        self.channels, self.stride = pb.get_n_channels(), pb.get_rowstride()
        self.pixels = pb.get_pixels()

    def pixel(self, x, y):
        at = y * self.stride + x * self.channels
        return tuple(self.pixels[at:at + 3])

    def find(self, ranges, box=None):
        """Points whose red, green and blue lie in the (low, high) ranges, inside box (x, y, w, h)."""
        klass = lambda lo, hi: b"[" + re.escape(bytes([lo])) + b"-" + re.escape(bytes([hi])) + b"]"
        pattern = re.compile(b"(?=" + b"".join(klass(lo, hi) for lo, hi in ranges) + b")")
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        points = []
        for y in range(y0, y0 + h):
            start = y * self.stride + x0 * self.channels
            row = self.pixels[start:start + w * self.channels]
            points += [(x0 + m.start() // self.channels, y) for m in pattern.finditer(row)
                       if m.start() % self.channels == 0]
        return points


def exactly(colour):
    return tuple((c, c) for c in colour)


def window_box(s):
    """(x, y, width, height) of the main window on the screen."""
    out = s.xdotool("getwindowgeometry", s.wait_window("^Corvale Studio$"))
    x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
    w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
    return x, y, w, h


def below_app_bar(box):
    """The window less the strip at its top where the injected app bar sits."""
    x, y, w, h = box
    return x, y + 40, w, h - 40


def shoot(s, name=None):
    path = os.path.join(SHOTS, name) if name else os.path.join(s.root, "logs", "screen.png")
    return Shot(s.screenshot(path))


def retry_button(shot, box):
    """Centre of the visible "Try again" button, or None."""
    for colour in RETRY_COLOURS:
        points = shot.find(exactly(colour), box)
        if len(points) >= 1000:
            xs, ys = [p[0] for p in points], [p[1] for p in points]
            return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
    return None


def wait_retry_button(s, box):
    return harness.wait_for(lambda: retry_button(shoot(s), box), interval=0.2,
                            what='the offline box with its "Try again" button')


def click(s, point):
    s.xdotool("mousemove", point[0], point[1], "click", "1")


def manifest_requests(s):
    return [q for q in s.requests() if q["path"] == "/manifest.json"]


def documents(s):
    return [q["path"] for q in s.requests() if q["dest"] == "document"]


# ---- a copy of the stand-in site with the app's pages under /app-shell/ -----------------------

def configured(name):
    """The text of app-shell/NAME.in with its variables filled in as the build does it."""
    with open(os.path.join(APP_SHELL, name + ".in"), encoding="utf-8") as f:
        text = f.read().replace("@CORVALE_PRIMARY_ORIGIN@", PRIMARY)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        raise AssertionError(f"{name}.in has variables this test does not configure: {left}")
    return text


def build_site(dest):
    """The e2e site plus the start and recovery pages, configured as the build does it, with
    a stand-in probe and bridge in front of startup.js (scenarios/start-fakes.js)."""
    shutil.copytree(os.path.join(HERE, "site"), dest)
    pages = os.path.join(dest, "app-shell")
    os.mkdir(pages)
    with open(os.path.join(pages, "startup.js"), "w", encoding="utf-8") as f:
        f.write(configured("startup.js"))
    index = configured("index.html")
    hook = '<script src="startup.js"></script>'
    if index.count(hook) != 1:
        raise AssertionError("index.html must load startup.js once, as " + hook)
    with open(os.path.join(pages, "index.html"), "w", encoding="utf-8") as f:
        f.write(index.replace(hook, '<script src="/scenarios/start-fakes.js"></script>\n' + hook))
    for name in ("startup.css", "recovery.html", "recovery.js", "icon.png"):
        if os.path.exists(os.path.join(APP_SHELL, name)):
            shutil.copy(os.path.join(APP_SHELL, name), pages)


# ---- the start page in the app ----------------------------------------------------------------

class StartPageTest(unittest.TestCase):
    def test_any_answer_to_the_probe_opens_the_service_home(self):
        for status in (None, 500):
            with self.subTest(manifest_status=status), \
                    harness.Session(root_file="scenarios/state-probe.html", manifest_status=status) as s:
                s.launch_app()
                s.wait_request({"path": "/?app=desktop", "dest": "document"})
                requests = s.requests()
                probes = [i for i, q in enumerate(requests) if q["path"] == "/manifest.json"]
                opened = [i for i, q in enumerate(requests) if q["path"] == "/?app=desktop"]
                self.assertEqual(len(probes), 1, requests)
                self.assertEqual(requests[probes[0]], {"host": "www.corvale.app", "method": "GET",
                                                       "path": "/manifest.json", "dest": "empty"})
                self.assertLess(probes[0], opened[0])
                self.assertEqual(documents(s), ["/?app=desktop"])

    def test_offline_box_then_try_again_once_the_service_is_back(self):
        with harness.Session(root_file="scenarios/state-probe.html") as s:
            s.stop_standin()
            s.launch_app()
            box = below_app_bar(window_box(s))
            # That the failure, not the probe's timer, ended the attempt is checked in a
            # frame with the page's own abort signal (test_a_network_failure_ends_the_attempt).
            button = wait_retry_button(s, box)
            shoot(s, "start-offline.png")
            self.assertEqual(s.requests(), [])

            s.start_standin()
            click(s, button)
            s.wait_request({"path": "/?app=desktop", "dest": "document"})
            self.assertEqual(len(manifest_requests(s)), 1)

    # A step that must fall inside one of the page's attempts counts only when the stand-in
    # saw that attempt's probe given up more than a second after the step ended. On a busy
    # machine a step may come later than that; it is then done again in a fresh attempt, up
    # to this many times in all.
    LATE_STEPS_ALLOWED = 4

    def test_probe_timeout_and_triggers_during_an_attempt(self):
        late = []
        while True:
            with harness.Session(root_file="scenarios/state-probe.html", manifest_hang=True) as s:
                if self.timeout_and_triggers(s, late):
                    return

    def timeout_and_triggers(self, s, late):
        """The test's steps in one session: true once done, false when the triggers came too
        late, which leaves the session in a state the test cannot know."""
        s.launch_app()
        box = below_app_bar(window_box(s))
        probes = 1
        s.wait_request({"path": "/manifest.json"})
        while True:
            # While the probe runs the loader shows and no retry button.
            time.sleep(3)
            running = shoot(s, "start-page.png")
            looked = time.monotonic()
            # The page's own timer ends the attempt: the stand-in sees it give the probe up
            # after 10 s.
            button = wait_retry_button(s, box)
            if self.in_time(late, looked, self.probe_given_up(s, probes),
                            "the screen was read after the attempt had ended"):
                break
            # Reading the screen changed nothing in the app: "Try again" starts the fresh attempt.
            probes = self.try_again(s, button, probes)
        self.assertIsNone(retry_button(running, box))

        # "Try again" starts one new attempt; clicks and Enter during it start nothing and
        # leave its timer alone.
        probes = self.try_again(s, button, probes)
        s.xdotool("mousemove", *button, "click", "--repeat", "3", "--delay", "100", "1", "key", "Return")
        triggered = time.monotonic()
        running = shoot(s)
        looked = time.monotonic()
        button = wait_retry_button(s, box)
        if not self.in_time(late, max(triggered, looked), self.probe_given_up(s, probes),
                            "the triggers came after the attempt had ended"):
            # A click after the attempt's end starts another, which the page may not have
            # asked the stand-in for yet: no count can be trusted here, so start afresh.
            return False
        self.assertIsNone(retry_button(running, box))
        self.assertEqual(len(manifest_requests(s)), probes)

        # A network failure ends the attempt too (before its timer: see the frames test);
        # once the service is back, "Try again" opens it.
        probes = self.try_again(s, button, probes)
        s.stop_standin()
        button = wait_retry_button(s, box)
        s.start_standin(manifest_hang=False)
        click(s, button)
        s.wait_request({"path": "/?app=desktop", "dest": "document"})
        self.assertEqual(len(manifest_requests(s)), probes + 1)
        return True

    def in_time(self, late, ended, held, what):
        """Whether a step that ended at `ended` (time.monotonic()) came over a second before
        the page gave the held probe up; a late one is noted (on standard error too), and fails
        the test once more than LATE_STEPS_ALLOWED came late."""
        if ended < held["to"] - 1:
            return True
        late.append(f"{what} ({ended:.1f} not less than {held['to'] - 1:.1f})")
        print(f"done again: {late[-1]}", file=sys.stderr)
        if len(late) > self.LATE_STEPS_ALLOWED:
            self.fail(f"{len(late)} steps came too late: " + "; ".join(late))
        return False

    def try_again(self, s, button, probes):
        """Clicks "Try again" and waits for the one probe of the attempt it starts."""
        click(s, button)
        harness.wait_for(lambda: len(manifest_requests(s)) == probes + 1, what=f"probe {probes + 1}")
        return probes + 1

    def probe_given_up(self, s, count):
        """The count-th probe that the page gave up, held by the stand-in for the page's 10 s
        (measured from the connection's start, so the TLS handshake counts as waited)."""
        held = harness.wait_for(lambda: len(s.connections()) >= count and s.connections(),
                                what=f"the page to give up probe {count}")[count - 1]
        self.assertEqual(held["path"], "/manifest.json")
        self.assertGreaterEqual(held["to"] - held["from"], 9.0)
        self.assertLess(held["to"] - held["from"], 15.0)
        return held

    def test_last_tool_of_the_shell_store_is_opened(self):
        with harness.Session(root_file="scenarios/state-probe.html") as s:
            folder = os.path.join(s.config_home, "app.corvale.studio")
            os.makedirs(folder)
            with open(os.path.join(folder, "desktop-state.json"), "w", encoding="utf-8") as f:
                json.dump({"placement": None, "lastTool": "/tools/image/resize", "lastSaveDir": None,
                           "downloads": []}, f)
            s.launch_app()
            paths = ("/tools/image/resize?app=desktop", "/?app=desktop")
            opened = s.wait_request(lambda q: q["dest"] == "document" and q["path"] in paths)
            if opened["path"] == "/?app=desktop":  # say why, when the command itself failed
                probe = s.wait_report({"event": "state-probe"})
                self.assertIn("ok", probe["result"], "desktop_state failed")
            self.assertEqual(opened["path"], "/tools/image/resize?app=desktop")
            self.assertEqual(len(manifest_requests(s)), 1)


# ---- the start and recovery page scripts, driven in frames -------------------------------------

class PageScriptsInFramesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site_root = tempfile.mkdtemp(prefix="corvale-site-")
        cls.site = os.path.join(cls.site_root, "site")
        build_site(cls.site)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.site_root, ignore_errors=True)

    @classmethod
    def run_scripts(cls):
        if not hasattr(cls, "report"):
            with harness.Session(site=cls.site, root_file="scenarios/start-script.html") as s:
                s.launch_app()
                cls.report = s.wait_report({"event": "start-script"}, timeout=120)
        if "error" in cls.report:
            raise AssertionError(cls.report["error"])
        return cls.report

    def test_last_tool_rule(self):
        rules = self.run_scripts()["rules"]
        tools = {"tool": "/tools/image/resize", "toolAllCharacters": "/tools/Ab9/_x-y/z"}
        probe = ["fetch", PRIMARY + "/manifest.json", {"cache": "no-store", "mode": "no-cors", "signal": True}]
        read = ["invoke", "desktop_state", {}]
        self.assertEqual(len(rules), 17)
        for name, result in rules.items():
            with self.subTest(name):
                self.assertEqual(result["landed"], PRIMARY + tools.get(name, "/") + "?app=desktop")
                self.assertEqual(result["log"], [probe] if name == "noBridge" else [probe, read])

    def test_one_attempt_at_a_time(self):
        steps = self.run_scripts()["triggers"]
        connecting = {"loader": True, "offline": False, "status": "Connecting to Corvale...", "calls": 0}
        offline = {**connecting, "loader": False, "offline": True}
        opening = {"loader": True, "offline": False, "status": "Opening Corvale...", "calls": 1, "probes": 3}
        self.assertEqual(steps["started"], {**connecting, "probes": 1})
        self.assertEqual(steps["triggeredWhileRunning"], {**connecting, "probes": 1})
        self.assertEqual(steps["failed"], {**offline, "probes": 1})
        self.assertEqual(steps["online"], {**connecting, "probes": 2})
        self.assertEqual(steps["retried"], {**connecting, "probes": 3})
        self.assertEqual(steps["answered"], opening)
        self.assertEqual(steps["triggeredWhileReading"], opening)
        self.assertEqual(steps["landed"], PRIMARY + "/tools/after-retry?app=desktop")
        self.assertEqual(steps["pending"], 0)

    def test_probe_is_aborted_after_ten_seconds(self):
        timeout = self.run_scripts()["timeout"]
        self.assertEqual(timeout["before"], {"loader": True, "offline": False, "status": "Connecting to Corvale...",
                                             "probes": 1, "calls": 0})
        self.assertEqual(timeout["after"], {"loader": False, "offline": True, "status": "Connecting to Corvale...",
                                            "probes": 1, "calls": 0})
        self.assertGreaterEqual(timeout["abortedAfterMs"], 9950)
        self.assertLess(timeout["abortedAfterMs"], 12000)

    def test_a_network_failure_ends_the_attempt(self):
        unreachable = self.run_scripts()["unreachable"]
        self.assertEqual(unreachable["after"], {"loader": False, "offline": True, "status": "Connecting to Corvale...",
                                                "probes": 1, "calls": 0})
        # Ended by the failure: the timer's abort never came.
        self.assertFalse(unreachable["aborted"])

    def test_recovery_buttons_call_anew_and_show_the_failure(self):
        steps = self.run_scripts()["recovery"]
        reopen = ["desktop_support_action", {"action": "reopen_tool"}]
        helps = ["desktop_support_action", {"action": "help"}]
        self.assertEqual(steps["initialMessage"], "")
        self.assertEqual(steps["messageRole"], "status")
        self.assertEqual(steps["afterReopenFails"], {"message": RECOVERY_FAILURE, "calls": [reopen]})
        self.assertEqual(steps["afterHelpFailsTwice"],
                         {"message": RECOVERY_FAILURE, "calls": [reopen, helps, helps], "disabled": False})
        # A success changes nothing on the page; calls still pending block no click.
        self.assertEqual(steps["afterSuccess"], {"message": "", "calls": 4})
        self.assertEqual(steps["whilePending"], {"calls": 6, "waiting": 2, "disabled": False, "message": ""})
        self.assertEqual(steps["withoutBridge"], {"message": RECOVERY_FAILURE, "calls": 6})


# ---- the recovery page in the app ---------------------------------------------------------------

class RecoveryPageTest(unittest.TestCase):
    def test_recovery_page_buttons(self):
        with harness.Session(root_file="scenarios/to-recovery.html") as s:
            s.launch_app()
            probe = s.wait_report({"event": "support-probe"})
            # The command exists (it refuses an action it does not know).
            self.assertNotIn("not found", probe["result"].get("err", ""))
            x, y, w, h = box = window_box(s)

            # The page's own style applies (its nonce admits it): the backdrop's glow is there.
            glow = (x + w * 4 // 10, y + h * 2 // 10)
            near = lambda colour: all(abs(a - b) <= 6 for a, b in zip(colour, RECOVERY_GLOW))
            harness.wait_for(lambda: near(shoot(s).pixel(*glow)), interval=0.2,
                             what="the recovery page's backdrop")
            time.sleep(0.3)
            self.assertLess(len(shoot(s, "recovery-page.png").find(MESSAGE_PINK, box)), 20)

            # Keyboard: a click on the page's empty corner, then Tab reaches "Reopen Corvale".
            click(s, (x + 12, y + h - 12))
            s.xdotool("key", "Tab", "Tab", "Return")
            s.wait_browser(lambda line: line == PRIMARY + "/help")
            s.xdotool("key", "Return")
            harness.wait_for(lambda: s.browser_opened().count(PRIMARY + "/help") == 2,
                             what="a second help page")
            s.xdotool("key", "shift+Tab", "Return")
            s.wait_report({"event": "service-home", "page": PRIMARY + "/"})


# ---- the host keeper ---------------------------------------------------------------------------

class HostKeeperTest(unittest.TestCase):
    @classmethod
    def keeper_report(cls):
        if not hasattr(cls, "report"):
            # The page must be able to enter the back-forward cache, which WebKit refuses to an
            # HTTPS page sent with "Cache-Control: no-store".
            with harness.Session(root_file="scenarios/host-keeper.html", cacheable=True) as s:
                s.launch_app()
                cls.report = s.wait_report({"event": "keeper"})
        if "error" in cls.report:
            raise AssertionError(cls.report["error"])
        return cls.report

    def test_hosts_stay_direct_children_of_body(self):
        r = self.keeper_report()
        self.assertEqual(r["mountType"], "function")
        self.assertEqual(r["mountReturns"], [True, True, True])
        self.assertEqual(r["afterMount"], ["test-host-1", "test-host-2"])
        # Mounted twice, host 1 keeps one entry: after a new body it still comes first.
        self.assertEqual(r["afterBodyReplaced"], {"hosts": ["test-host-1", "test-host-2"], "inNewBody": True,
                                                  "atEnd": True, "sameShadow": True, "listenerKept": True,
                                                  "copies": 2})
        self.assertEqual(r["afterMove"], {"parentIsBody": True, "last": True})
        self.assertEqual(r["afterRemove"], {"parentIsBody": True, "hosts": ["test-host-1", "test-host-2"]})
        self.assertEqual(r["withoutBody"], {"returned": True, "connected": False})
        every = ["test-host-1", "test-host-2", "test-host-3"]
        self.assertEqual(r["bodyBack"], every)
        self.assertEqual(r["afterChildrenReplaced"], every)

    def test_page_globals_are_fixed(self):
        fixed = {"descriptor": [False, False, False], "assignKept": True, "deleted": False,
                 "redefined": "TypeError", "keptAfterAll": True}
        seen_globals = self.keeper_report()["globals"]
        for name in ("__CORVALE_NATIVE_UI__", "__IS_CORVALE_DESKTOP__", "__CORVALE_QUICK_DROP__",
                     "__CORVALE_DESKTOP_VERSION__"):
            self.assertIn(name, seen_globals)
        for name, seen in seen_globals.items():
            with self.subTest(name):
                self.assertEqual({k: seen[k] for k in fixed}, fixed)
                if "frozen" in seen or name == "__CORVALE_NATIVE_UI__":
                    self.assertEqual((seen["frozen"], seen["membersKept"]), (True, True))

    def test_keeper_pauses_in_the_back_forward_cache(self):
        r = self.keeper_report()
        self.assertTrue(r["restoredFromCache"], "the page was loaded afresh, not restored from the cache")
        self.assertTrue(r["hiddenHostStaysRemoved"])
        self.assertTrue(r["reattachedAtOnce"])
        # Only the host removed while hidden moved: it is back, at the end of body.
        self.assertEqual(r["afterReturn"], ["test-host-1", "test-host-3", "test-host-2"])
        self.assertEqual(r["keeperActiveAgain"], ["test-host-1", "test-host-2", "test-host-3"])


if __name__ == "__main__":
    unittest.main()
