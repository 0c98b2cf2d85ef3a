"""End-to-end test harness: one isolated desktop session per `Session`.

A session owns a temp root (HOME and the XDG folders), an Xvfb display, a private
session bus, the stand-in hosted service on 127.0.0.1:443 and a fake default browser.
It must run inside sandbox.sh (run-e2e.sh does that), where the service host names
resolve to loopback and the system CA bundle trusts the test CA.

    with Session(root_file="scenarios/x.html") as s:
        app = s.launch_app(["--flag"])
        report = s.wait_report(lambda r: r.get("event") == "ready")

Fake desktop services on the session bus are opt-in:
    Session(portal={"answer": "path", "path": "/x"},   # xdg portal FileChooser (fake_portal.py);
                                                       # also sets GTK_USE_PORTAL=1 for the app
            file_manager=True,                         # or "fail" / "hang" (fake_file_manager.py)
            notifications=True)                        # or "fail" (fake_notifications.py)
Their calls: portal_requests(), file_manager_calls(), notifications() and the wait_* forms.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
# The hosted service's origins, from the one list the application is built from.
with open(os.path.join(HERE, "..", "..", "access", "service-origins.txt"), encoding="utf-8") as _origins:
    SERVICE_ORIGINS = tuple(line.strip() for line in _origins if line.strip())
OTHER_SUBDOMAIN = "https://other.corvale.app"
FOREIGN_ORIGIN = "https://elsewhere.test"
# How long a wait goes on before it fails: a guard against a hang, ample for a machine
# under heavy load. A test checks when the app acts by the page's or the stand-in's clock,
# never by how long a wait took.
DEFAULT_TIMEOUT = 90.0

# Inherited variables that would point a child at the developer's real session.
_SESSION_VARS = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER",
                 "XAUTHORITY", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                 "GTK_USE_PORTAL")

_SCREENSHOT = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
Gdk.init([])
root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
shot.savev(sys.argv[1], "png", [], [])
"""


def wait_for(probe, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls probe() until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def _matcher(predicate):
    if callable(predicate):
        return predicate
    if isinstance(predicate, dict):  # a dict matches entries holding all its items
        return lambda e: isinstance(e, dict) and all(e.get(k) == v for k, v in predicate.items())
    return lambda e: e == predicate


def _json_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    # A line still being written has no newline yet: leave it for the next poll.
    return [json.loads(line) for line in text.split("\n")[:-1] if line]


def _read_line(fd, timeout, what):
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(f"{what} did not start within {timeout:g} s")
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{what} exited during start-up")
        data += chunk
    return data.decode().strip()


class Session:
    def __init__(self, *, site=None, root_file=None, manifest_status=None,
                 manifest_hang=False, screen="1600x1000x24", portal=None, file_manager=False,
                 notifications=False, cacheable=False):
        self.standin_options = dict(site=site, root_file=root_file,
                                    manifest_status=manifest_status, manifest_hang=manifest_hang,
                                    refuse=False, cacheable=cacheable)
        self.screen = screen
        # portal: None, True (every request cancelled) or the first script (see fake_portal.py).
        self.portal = {"answer": "cancel"} if portal is True else portal
        self.file_manager = "answer" if file_manager is True else file_manager
        self.notifications_mode = "answer" if notifications is True else notifications
        self._fakes = []
        self._apps = []
        self._xvfb = self._bus = self._standin = None
        self.root = None

    # ---- life cycle -------------------------------------------------------------------
    def __enter__(self):
        if os.environ.get("CORVALE_E2E_SANDBOX") != "1":
            raise RuntimeError("e2e tests must run inside tests/e2e/sandbox.sh (see run-e2e.sh)")
        try:
            self._make_root()
            self._start_xvfb()
            self._start_bus()
            self._start_desktop_fakes()
            self.start_standin()
            self._install_browser()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops everything this session started; safe to call more than once."""
        for proc in self._apps:
            self._stop(proc, group=True)
        self._apps = []
        self.stop_standin()
        for proc in self._fakes:
            self._stop(proc)
        self._fakes = []
        for proc in (self._bus, self._xvfb):
            self._stop(proc)
        if self._bus:
            self._bus.stdout.close()
        self._bus = self._xvfb = None
        if self.root and os.environ.get("CORVALE_E2E_KEEP"):
            print(f"e2e session kept: {self.root}", file=sys.stderr)
        elif self.root:
            shutil.rmtree(self.root, ignore_errors=True)
        self.root = None

    @staticmethod
    def _stop(proc, group=False):
        """SIGTERM, then SIGKILL after 5 s; group=True also ends what the process left behind."""
        if proc is None:
            return
        def kill(sig):
            try:
                os.killpg(proc.pid, sig) if group else proc.send_signal(sig)
            except ProcessLookupError:
                pass
        if proc.poll() is None or group:
            kill(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                kill(signal.SIGKILL)
                proc.wait(5)
            if group:
                kill(signal.SIGKILL)

    def _make_root(self):
        self.root = tempfile.mkdtemp(prefix="corvale-e2e-")
        p = lambda *parts: os.path.join(self.root, *parts)
        self.home, self.config_home, self.data_home = p("home"), p("config"), p("data")
        self.cache_home, self.runtime_dir, self.logs = p("cache"), p("runtime"), p("logs")
        for d in (self.home, self.config_home, self.data_home, self.cache_home, self.logs):
            os.makedirs(d)
        os.mkdir(self.runtime_dir, 0o700)
        self.request_log, self.report_log = p("logs", "requests.jsonl"), p("logs", "reports.jsonl")
        self.connection_log = p("logs", "connections.jsonl")
        self.browser_log = p("logs", "browser.log")
        self.portal_log, self.portal_script = p("logs", "portal.jsonl"), p("portal-script.json")
        self.file_manager_log = p("logs", "file-manager.jsonl")
        self.notifications_log = p("logs", "notifications.jsonl")
        self.env = {k: v for k, v in os.environ.items() if k not in _SESSION_VARS}
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=self.config_home,
                        XDG_DATA_HOME=self.data_home, XDG_CACHE_HOME=self.cache_home,
                        XDG_RUNTIME_DIR=self.runtime_dir, GDK_BACKEND="x11", NO_AT_BRIDGE="1")

    def _log_file(self, name):
        return open(os.path.join(self.logs, name), "ab")

    def _log_tail(self, name, lines=20):
        with open(os.path.join(self.logs, name), errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def _start_xvfb(self):
        r, w = os.pipe()
        try:
            with self._log_file("xvfb.log") as log:
                self._xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
                     "-nolisten", "tcp", "-noreset"],
                    pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            os.close(w)
            w = None
            try:
                self.display = ":" + _read_line(r, DEFAULT_TIMEOUT, "Xvfb")
            except RuntimeError as e:
                raise RuntimeError(f"{e}; it said:\n{self._log_tail('xvfb.log')}") from None
        finally:
            os.close(r)
            if w is not None:
                os.close(w)
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        address = "unix:path=" + os.path.join(self.runtime_dir, "bus")
        with self._log_file("dbus.log") as log:
            self._bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--address=" + address, "--print-address"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(
            self._bus.stdout.fileno(), DEFAULT_TIMEOUT, "dbus-daemon")

    # ---- fake desktop services on the session bus ---------------------------------------
    def _start_desktop_fakes(self):
        if self.portal is not None:
            self.script_portal(**self.portal)
            self._start_fake("fake_portal.py", ["--log", self.portal_log,
                                                "--script", self.portal_script])
            # GTK 3 takes its file dialogs to org.freedesktop.portal.Desktop only when told.
            self.env["GTK_USE_PORTAL"] = "1"
        if self.file_manager:
            self._start_fake("fake_file_manager.py", ["--log", self.file_manager_log,
                                                      "--mode", self.file_manager])
        if self.notifications_mode:
            self._start_fake("fake_notifications.py", ["--log", self.notifications_log]
                             + (["--fail"] if self.notifications_mode == "fail" else []))

    def _start_fake(self, script, args):
        """Starts a fake and waits until it owns its bus name (so nothing real is activated)."""
        r, w = os.pipe()
        try:
            with self._log_file(script.replace(".py", ".log")) as log:
                self._fakes.append(subprocess.Popen(
                    [PYTHON, os.path.join(HERE, script), *args, "--ready-fd", str(w)],
                    pass_fds=(w,), env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log))
            os.close(w)
            w = None
            _read_line(r, DEFAULT_TIMEOUT, f"{script} (see logs/{script.replace('.py', '.log')})")
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

    def script_portal(self, **answer):
        """Sets how the fake portal answers the next requests, e.g. answer="path", path="/x";
        answer="cancel" / "other" / "never" / "error"; delay=seconds."""
        temp = self.portal_script + ".tmp"
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(answer, f)
        os.replace(temp, self.portal_script)

    def portal_requests(self):
        """FileChooser requests, Request.Close calls and sent responses, in order."""
        return _json_lines(self.portal_log)

    def file_manager_calls(self):
        return _json_lines(self.file_manager_log)

    def notifications(self):
        return _json_lines(self.notifications_log)

    def wait_portal(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_entry(self.portal_requests, predicate, timeout, "a portal request")

    def wait_file_manager(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_entry(self.file_manager_calls, predicate, timeout, "a file manager call")

    def wait_notification(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_entry(self.notifications, predicate, timeout, "a notification")

    def _install_browser(self):
        subprocess.run([PYTHON, os.path.join(HERE, "fake_browser.py"), "--install",
                        self.data_home, self.config_home, self.browser_log], check=True)

    # ---- stand-in service ---------------------------------------------------------------
    def start_standin(self, **options):
        """(Re)starts the stand-in; options override those given to Session()."""
        self.stop_standin()
        self.standin_options.update(options)
        o = self.standin_options
        certs = os.environ["CORVALE_E2E_CERTS"]
        cmd = [PYTHON, os.path.join(HERE, "standin.py"),
               "--cert", os.path.join(certs, "leaf.pem"), "--key", os.path.join(certs, "leaf.key"),
               "--request-log", self.request_log, "--report-log", self.report_log,
               "--connection-log", self.connection_log]
        if o["site"]:
            cmd += ["--site", o["site"]]
        if o["root_file"]:
            cmd += ["--root-file", o["root_file"]]
        if o["manifest_status"] is not None:
            cmd += ["--manifest-status", str(o["manifest_status"])]
        if o["manifest_hang"]:
            cmd.append("--manifest-hang")
        if o["refuse"]:
            cmd.append("--refuse")
        if o["cacheable"]:
            cmd.append("--cacheable")
        r, w = os.pipe()
        try:
            with self._log_file("standin.log") as log:
                self._standin = subprocess.Popen(cmd + ["--ready-fd", str(w)], pass_fds=(w,),
                                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            os.close(w)
            w = None
            _read_line(r, DEFAULT_TIMEOUT, "standin.py (see logs/standin.log)")
        finally:
            os.close(r)
            if w is not None:
                os.close(w)

    def stop_standin(self):
        """Stops the stand-in: connections to port 443 are refused from now on."""
        self._stop(self._standin)
        self._standin = None

    # ---- the app ------------------------------------------------------------------------
    def launch_app(self, args=(), env=None, binary=None, cwd=None):
        """Starts the app (CORVALE_BIN) in its own process group, output captured to files.

        env adds to the session's variables; a value of None leaves that variable out.
        The Popen gets .stdout_path and .stderr_path; read them with app_output()."""
        binary = binary or os.environ.get("CORVALE_BIN")
        if not binary:
            raise RuntimeError("set CORVALE_BIN to the app binary")
        n = len(self._apps)
        out, err = (os.path.join(self.logs, f"app-{n}.{s}") for s in ("stdout", "stderr"))
        with open(out, "wb") as o, open(err, "wb") as e:
            merged = {k: v for k, v in {**self.env, **(env or {})}.items() if v is not None}
            proc = subprocess.Popen([binary, *args], env=merged,
                                    cwd=cwd or self.home, stdin=subprocess.DEVNULL,
                                    stdout=o, stderr=e, start_new_session=True)
        proc.stdout_path, proc.stderr_path = out, err
        self._apps.append(proc)
        return proc

    @staticmethod
    def app_output(proc):
        """(stdout, stderr) captured so far, as text."""
        def read(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        return read(proc.stdout_path), read(proc.stderr_path)

    # ---- observations -------------------------------------------------------------------
    def raise_flag(self, name):
        """From now on the stand-in answers GET /__flag?name=NAME with 204 (alphanumeric names)."""
        with open(os.path.join(self.logs, "flag-" + name), "w"):
            pass

    def reports(self):
        return _json_lines(self.report_log)

    def requests(self):
        """Requests seen by the stand-in: dicts with host, method, path, dest."""
        return _json_lines(self.request_log)

    def connections(self):
        """Connections the stand-in held or refused, timed on the machine's monotonic clock
        (time.monotonic()): {"event": "held", "path", "from", "to"} for a /manifest.json that
        manifest_hang held until the client gave up, {"event": "refused", "at"} under refuse."""
        return _json_lines(self.connection_log)

    def browser_opened(self):
        """One line per fake-browser launch (its arguments; local files come as paths)."""
        try:
            with open(self.browser_log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def _wait_entry(self, source, predicate, timeout, what):
        match = _matcher(predicate)
        try:
            return wait_for(lambda: next((e for e in source() if match(e)), None),
                            timeout, what=what)
        except AssertionError as e:
            raise AssertionError(f"{e}; seen: {source()!r}") from None

    def wait_report(self, predicate, timeout=DEFAULT_TIMEOUT):
        """First report matching predicate (a callable or a dict of expected items)."""
        return self._wait_entry(self.reports, predicate, timeout, "a report")

    def wait_request(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_entry(self.requests, predicate, timeout, "a request")

    def wait_connection(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_entry(self.connections, predicate, timeout, "a held or refused connection")

    def wait_browser(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self._wait_entry(self.browser_opened, predicate, timeout, "a browser launch")

    # ---- the display --------------------------------------------------------------------
    def xdotool(self, *args, timeout=DEFAULT_TIMEOUT):
        """Runs xdotool on this display and returns its stdout, stripped."""
        done = subprocess.run(["xdotool", *map(str, args)], env=self.env, timeout=timeout,
                              check=True, capture_output=True, text=True)
        return done.stdout.strip()

    def wait_window(self, name_regex, timeout=DEFAULT_TIMEOUT):
        """Id of the first visible window whose title matches, once there is one."""
        def probe():
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_regex],
                                  env=self.env, capture_output=True, text=True)
            return done.stdout.split()[0] if done.stdout.split() else None
        return wait_for(probe, timeout, interval=0.1, what=f"a window named /{name_regex}/")

    def screenshot(self, path):
        """Saves the whole screen as PNG (GDK through python3-gi)."""
        subprocess.run([PYTHON, "-c", _SCREENSHOT, path], env=self.env, check=True,
                       timeout=DEFAULT_TIMEOUT, capture_output=True)
        return path
