"""Checks the e2e infrastructure itself: sandbox, stand-in service, fake browser, display."""
import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

import harness

SITE_FILES = {
    "manifest.json": b'{"name": "stand-in"}',
    "index.html": b"<!doctype html><title>index</title>",
    "scenarios/start.html": b"<!doctype html><title>scenario</title>",
    "app.js": b"1;",
    "app.css": b"body{}",
    "logo.png": b"\x89PNG\r\n\x1a\n",
}


def fetch(url, data=None, timeout=10):
    """GET (or POST data) with the system trust store; returns (status, headers, body)."""
    context = ssl.create_default_context()
    with urllib.request.urlopen(url, data=data, timeout=timeout, context=context) as r:
        return r.status, r.headers, r.read()


def _nearest_ancestor_outside_the_sandbox():
    """The pid of the closest ancestor in another mount namespace (the one that started us)."""
    ours, pid = os.readlink("/proc/self/ns/mnt"), os.getpid()
    while pid > 1:
        with open(f"/proc/{pid}/stat") as f:
            pid = int(f.read().rsplit(")", 1)[1].split()[1])
        if os.readlink(f"/proc/{pid}/ns/mnt") != ours:
            return pid
    raise AssertionError("no ancestor outside the sandbox's mount namespace")


class InfraTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = tempfile.mkdtemp(prefix="corvale-e2e-site-")
        for name, content in SITE_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(cls.site, name)), exist_ok=True)
            with open(os.path.join(cls.site, name), "wb") as f:
                f.write(content)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.site)

    def test_every_name_reaches_the_standin_over_trusted_tls(self):
        with harness.Session(site=self.site, root_file="scenarios/start.html") as s:
            status, headers, body = fetch("https://www.corvale.app/manifest.json")
            self.assertEqual((status, body), (200, SITE_FILES["manifest.json"]))
            self.assertEqual(headers["Content-Type"], "application/json")
            self.assertEqual(headers["Cache-Control"], "no-store")

            self.assertEqual(fetch("https://elsewhere.test/")[2], SITE_FILES["scenarios/start.html"])
            for origin in harness.SERVICE_ORIGINS[1:] + (harness.OTHER_SUBDOMAIN,):
                self.assertEqual(fetch(origin + "/index.html")[0], 200, origin)

            self.assertEqual(s.requests()[:2], [
                {"host": "www.corvale.app", "method": "GET", "path": "/manifest.json", "dest": None},
                {"host": "elsewhere.test", "method": "GET", "path": "/", "dest": None}])
            self.assertEqual({r["host"] for r in s.requests()},
                             {"www.corvale.app", "corvale.app", "www.corvale.studio",
                              "corvale.studio", "other.corvale.app", "elsewhere.test"})

    def test_content_types(self):
        with harness.Session(site=self.site) as s:
            for path, expected in [("/index.html", "text/html; charset=utf-8"),
                                   ("/app.js", "text/javascript; charset=utf-8"),
                                   ("/app.css", "text/css; charset=utf-8"),
                                   ("/logo.png", "image/png")]:
                self.assertEqual(fetch("https://corvale.app" + path)[1]["Content-Type"], expected)
            s.wait_request({"path": "/logo.png"})

    def test_reports_are_appended_as_json_lines(self):
        with harness.Session(site=self.site) as s:
            for n in (1, 2):
                body = json.dumps({"event": "probe", "n": n}).encode()
                self.assertEqual(fetch("https://www.corvale.studio/__report", data=body)[0], 204)
            self.assertEqual(s.wait_report({"n": 2}), {"event": "probe", "n": 2})
            self.assertEqual([r["n"] for r in s.reports()], [1, 2])
            with self.assertRaises(urllib.error.HTTPError) as bad:
                fetch("https://www.corvale.app/__report", data=b"[1]")
            self.assertEqual(bad.exception.code, 400)

    def test_manifest_faults_and_stopping(self):
        with harness.Session(site=self.site, manifest_status=503) as s:
            with self.assertRaises(urllib.error.HTTPError) as failed:
                fetch("https://www.corvale.app/manifest.json")
            self.assertEqual(failed.exception.code, 503)

            s.start_standin(manifest_status=None, manifest_hang=True)
            with self.assertRaises((TimeoutError, socket.timeout, urllib.error.URLError)):
                fetch("https://www.corvale.app/manifest.json", timeout=1)
            # Held until the client gave up, on the stand-in's clock from the connection's start.
            held = s.wait_connection({"event": "held"})
            self.assertEqual(held["path"], "/manifest.json")
            self.assertGreaterEqual(held["to"] - held["from"], 1.0)
            self.assertEqual(fetch("https://www.corvale.app/index.html")[0], 200)

            s.start_standin(manifest_hang=False, refuse=True)
            with self.assertRaises((ConnectionError, ssl.SSLError, urllib.error.URLError)):
                fetch("https://www.corvale.app/index.html")
            self.assertEqual([c["event"] for c in s.connections()], ["held", "refused"])

            s.stop_standin()
            with self.assertRaises(urllib.error.URLError) as refused:
                fetch("https://www.corvale.app/index.html")
            self.assertIsInstance(refused.exception.reason, ConnectionRefusedError)

    def test_only_test_names_resolve(self):
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("unknown.corvale.app", 443)

    def test_display_folders_are_the_sandboxes_own(self):
        # Every sandbox's X server is :0, so what a server keeps by its display number (its
        # socket, its compiled keymap) must not reach the folders other sandboxes see.
        outside = f"/proc/{_nearest_ancestor_outside_the_sandbox()}/root"
        self.assertTrue(os.path.isdir(outside + "/tmp"))
        for folder in ("/tmp/.X11-unix", "/var/lib/xkb"):
            with tempfile.NamedTemporaryFile(dir=folder, prefix="server-0.") as mine:
                self.assertFalse(os.path.exists(outside + mine.name), folder)

    def test_gio_opens_links_and_files_in_the_fake_browser(self):
        with harness.Session(site=self.site) as s:
            document = os.path.join(s.home, "notes.txt")
            with open(document, "w") as f:
                f.write("x")
            targets = ["https://x.test/a?b=1", "mailto:someone@x.test",
                       "appstream://app.corvale.studio", "file://" + document, s.home]
            for target in targets:
                subprocess.run(["gio", "open", target], env=s.env, check=True, timeout=30)
            # Local files reach the handler as paths.
            expected = targets[:3] + [document, s.home]
            harness.wait_for(lambda: len(s.browser_opened()) == len(expected), what="5 launches")
            self.assertCountEqual(s.browser_opened(), expected)

    def test_display_bus_and_app_launch(self):
        with harness.Session(site=self.site) as s:
            self.assertEqual(s.xdotool("getdisplaygeometry"), "1600 1000")
            shot = s.screenshot(os.path.join(s.root, "screen.png"))
            with open(shot, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (1600, 1000))

            # The "app" prints its environment and leaves a child behind, as WebKit would.
            code = ("import os, subprocess, sys, time;"
                    "child = subprocess.Popen(['sleep', '60']);"
                    "print(os.environ['DISPLAY'], os.environ['HOME'], child.pid, flush=True);"
                    "print('err', file=sys.stderr, flush=True); time.sleep(60)")
            app = s.launch_app(["-c", code], binary=harness.PYTHON)
            out = harness.wait_for(lambda: s.app_output(app)[0], what="app output").split()
            self.assertEqual(out[:2], [s.display, s.home])
            harness.wait_for(lambda: s.app_output(app)[1] == "err\n", what="app stderr")
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                           env=s.env, check=True, capture_output=True, timeout=10)
        self.assertEqual(app.returncode, -15)  # stopped by the session on exit
        harness.wait_for(lambda: not os.path.exists(f"/proc/{out[2]}"),
                         what="the app's child to be gone")


if __name__ == "__main__":
    unittest.main()
