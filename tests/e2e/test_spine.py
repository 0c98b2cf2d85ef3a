"""The application's spine in the real engine: start, bridge, access table, navigation, single instance."""
import fcntl
import os
import subprocess
import unittest

import harness
from test_saving import sha256_of, temp_files

ELSEWHERE = harness.FOREIGN_ORIGIN


def instances_on(settings_home):
    """The app's processes that run with this settings home (its own, not its web engine's)."""
    binary = os.path.realpath(os.environ["CORVALE_BIN"])
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != binary:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"XDG_CONFIG_HOME=" + settings_home.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass  # ended meanwhile
    return found


class BridgeTest(unittest.TestCase):
    def test_service_page_reaches_native_side_and_frames_do_not(self):
        with harness.Session(root_file="scenarios/bridge.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "bridge"})
            frame = s.wait_report({"event": "frame"})

            # The start page opened the primary origin with the desktop query.
            self.assertEqual(r["page"], "https://www.corvale.app/?app=desktop")
            self.assertEqual(r["globals"], [True, True, "0.1.7"])
            self.assertEqual(r["bridge"], "function")
            self.assertEqual(r["versionAfterAssign"], "0.1.7")
            self.assertEqual(r["bridgeAfterAssign"], "function")
            self.assertTrue(r["userAgent"].endswith(" CorvaleStudio/0.1.7"), r["userAgent"])
            self.assertIn("X11; Linux x86_64", r["userAgent"])
            self.assertEqual(r["webkit"], "undefined")

            self.assertEqual(r["openExternal"], {"ok": None})
            s.wait_browser(lambda line: line == f"{ELSEWHERE}/opened?x=1#f")
            refused = {"err": "Command Open_external not allowed by ACL", "type": "string"}
            self.assertEqual(r["wrongCase"], refused)
            self.assertEqual(r["trailingSpace"], {"err": "Command open_external  not allowed by ACL", "type": "string"})
            self.assertEqual(r["menuAbout"], {"ok": None})
            state = r["state"]["ok"]
            self.assertEqual(list(state), ["version", "platform", "webview", "packaged", "lastTool", "busy",
                                           "dirty", "downloads", "storageOk"])
            self.assertEqual((state["version"], state["platform"]), ("0.1.7", "Linux x86_64"))
            self.assertEqual(r["missingArg"]["err"], "invalid args `url` for command `open_external`: "
                             "command open_external missing required key url")
            self.assertEqual(r["rawForJson"]["err"], "invalid args `url` for command `open_external`: "
                             "command open_external expected a value for key url but the IPC call used a bytes payload")
            self.assertEqual(r["badLink"], {"err": "This link cannot be opened.", "type": "string"})

            # A cross-origin frame loads inside the page but gets no bridge and cannot
            # reach the page's.
            self.assertEqual(frame["page"], "https://other.corvale.app/frame.html")
            self.assertEqual(frame["ownBridge"], "undefined")
            self.assertEqual(frame["parentBridge"], "SecurityError")
            self.assertEqual(frame["globals"], "undefined")
            self.assertEqual(s.browser_opened(), [f"{ELSEWHERE}/opened?x=1#f"])


class NavigationTest(unittest.TestCase):
    def test_main_frame_leaves_only_for_the_browser(self):
        with harness.Session(root_file="scenarios/navigation.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "navigation"})
            self.assertEqual(r["page"], "https://www.corvale.app/?app=desktop")
            self.assertEqual(r["visit"], 1)
            self.assertTrue(r["frameLoaded"])
            # Every step ran from a timer, with nobody's gesture: nothing was started
            # (test_engine_roads clicks for real).
            self.assertEqual(s.browser_opened(), [])
            # Nothing refused reached a server; the foreign frame did, as a frame.
            foreign = [(q["host"], q["path"], q["dest"]) for q in s.requests() if q["host"] != "www.corvale.app"]
            self.assertEqual(foreign, [("elsewhere.test", "/embedded.html", "iframe")])


class SingleInstanceTest(unittest.TestCase):
    def test_second_launch_hands_over_and_exits(self):
        with harness.Session(root_file="scenarios/bridge.html") as s:
            first = s.launch_app()
            s.wait_report({"event": "bridge"})
            window = s.wait_window("^Corvale Studio$")
            s.xdotool("windowunmap", "--sync", window)
            second = s.launch_app(["--open-file", "/nonexistent.png"])
            self.assertEqual(second.wait(timeout=harness.DEFAULT_TIMEOUT), 0)
            self.assertIsNone(first.poll())
            # The hidden window is shown again and focused; no other window appears.
            harness.wait_for(lambda: s.xdotool("search", "--onlyvisible", "--name", "^Corvale Studio$").split()
                             == [window], what="the first window to be shown again")
            harness.wait_for(lambda: s.xdotool("getwindowfocus").strip() == window,
                             what="the first window to take the focus")
            self.assertEqual(s.app_output(second), ("", ""))

    def test_second_launch_that_cannot_hand_over_says_so(self):
        with harness.Session() as s:
            # A running instance that holds the guard's lock but never answers.
            with open(os.path.join(s.runtime_dir, "app.corvale.studio.lock"), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                second = s.launch_app(["--open-file", "/nonexistent.png"])
                self.assertEqual(second.wait(timeout=harness.DEFAULT_TIMEOUT), 1)
            self.assertEqual(s.app_output(second), ("", "could not hand over to the running Corvale Studio: "
                                                        "No running instance answered within 1 second.\n"))


    def test_launches_from_other_logins_hand_over_and_leave_the_running_save_alone(self):
        """The same settings folder from another runtime folder, or none (su, cron): each
        launch hands its file to the running instance and ends with 0; nothing else starts,
        and the save in progress finishes with every byte."""
        with harness.Session(root_file="save-road/held.html", portal={"answer": "cancel"}) as s:
            target = os.path.join(s.home, "held.bin")
            s.script_portal(answer="path", path=target)
            first = s.launch_app()
            writing = s.wait_report({"event": "writing"}, timeout=60)
            self.assertNotIn("error", writing, writing.get("stack"))
            self.assertEqual(writing["answers"], [{"value": 65536}] * 4)
            partial = temp_files(s.home)
            self.assertEqual(len(partial), 1, partial)

            other_login = os.path.join(s.root, "other-login")
            os.mkdir(other_login, 0o700)
            logins = {"another runtime folder": {"XDG_RUNTIME_DIR": other_login},
                      "no runtime folder": {"XDG_RUNTIME_DIR": None}}
            launched = {}
            for n, (name, env) in enumerate(logins.items()):
                path = os.path.join(s.home, f"handed-{n}.png")
                with open(path, "wb") as f:
                    f.write(b"\x89PNG\r\n\x1a\n" + bytes([n]) * 32)
                later = s.launch_app(["--open-file", path], env=env)
                try:
                    code = later.wait(30)
                except subprocess.TimeoutExpired:
                    code = None  # it became a second instance
                launched[name] = (code, s.app_output(later)[1], os.path.basename(path))

            # The save first: what a second instance's start-up sweep would have taken.
            s.raise_flag("finish")
            finished = s.wait_report({"event": "finished", "token": writing["token"]}, timeout=60)
            self.assertNotIn("error", finished, finished.get("stack"))
            self.assertNotIn("error", finished["finished"])
            self.assertEqual(sha256_of(target), finished["sha256"])
            self.assertEqual(temp_files(s.home), [])

            for name, (code, stderr, _) in launched.items():
                self.assertEqual((name, code, stderr), (name, 0, ""))
            self.assertIsNone(first.poll())
            self.assertEqual(instances_on(s.config_home), [first.pid])
            names = [file for _, _, file in launched.values()]
            s.wait_report(lambda r: r.get("event") == "incoming" and r["names"] == names)


class StartFailureTest(unittest.TestCase):
    def test_a_start_that_cannot_build_the_app_says_why_and_ends_with_101(self):
        with harness.Session() as s:
            app = s.launch_app(env={"DISPLAY": ""})
            self.assertEqual(app.wait(timeout=30), 101)
            self.assertEqual(s.app_output(app), ("", "could not start Corvale Studio: cannot open the display\n"))


if __name__ == "__main__":
    unittest.main()
