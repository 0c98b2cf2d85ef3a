"""Global shortcuts in the real application: X11 key grabs under Xvfb, and the
GlobalShortcuts portal (the fake one) for a Wayland session."""
import json
import os
import subprocess
import time
import unittest

import harness
import xgrab

IN_USE = "That shortcut is already in use. Choose another combination."
NO_PORTAL = "This desktop does not let apps use global shortcuts."
CTRL_ALT_SHIFT = 7


def binding(action, key, enabled, modifiers=CTRL_ALT_SHIFT):
    return {"action": action, "modifiers": modifiers, "key": key, "enabled": enabled}


def store_prefs(session, shortcuts):
    """Writes desktop-workbench.json before the app starts; returns its bytes."""
    folder = os.path.join(session.config_home, "app.corvale.studio")
    os.makedirs(folder, exist_ok=True)
    text = json.dumps({"folders": {}, "shortcuts": shortcuts}, separators=(",", ":")).encode()
    with open(os.path.join(folder, "desktop-workbench.json"), "wb") as f:
        f.write(text)
    return text


def stored_prefs(session):
    with open(os.path.join(session.config_home, "app.corvale.studio", "desktop-workbench.json"), "rb") as f:
        return f.read()


def shortcut_events(session):
    return [(r["name"], r["path"]) for r in session.reports() if r.get("event") == "shortcut"]


def press_in_portal(session, shortcut_id):
    """Has the fake portal report a press; returns how many sessions it reached."""
    done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                           "--object-path", "/org/corvale/FakePortal",
                           "--method", "org.corvale.FakePortal.Activate", shortcut_id],
                          env=session.env, check=True, capture_output=True, text=True, timeout=30)
    return int(done.stdout.strip().strip("(),").split()[-1])


STORED_D_AND_F = [binding("quick_drop", 0x44, True), binding("mini", 0x4D, False),
                  binding("capture", 0x53, False), binding("focus", 0x46, True)]


class X11ShortcutsTest(unittest.TestCase):
    def test_presses_reach_service_pages_only_and_a_held_key_is_one_press(self):
        with harness.Session(root_file="workbench-commands/shortcuts.html") as s:
            s.launch_app()
            armed = s.wait_report({"event": "armed"})
            self.assertEqual(armed["before"], {"ok": False})
            self.assertEqual(armed["saved"]["ok"]["shortcuts"][0], binding("quick_drop", 0x44, True))
            self.assertEqual(armed["after"], {"ok": True})

            s.xdotool("key", "ctrl+alt+shift+d")
            s.wait_report({"event": "shortcut", "name": "quick-drop"})
            # On /auth..., /authorize and /checkout... pages the shortcuts do nothing at all.
            for n, path in enumerate(("/auth/sign-in", "/authorize", "/checkout/success"), 1):
                s.wait_report({"event": "moved", "path": path})
                s.xdotool("key", "ctrl+alt+shift+d")
                s.xdotool("key", "ctrl+shift+f")
                s.raise_flag(f"move{n}")
            # The prefix test is case-sensitive: /Auth is an ordinary page.
            s.wait_report({"event": "moved", "path": "/Auth"})
            s.xdotool("key", "ctrl+shift+f")
            s.wait_report({"event": "shortcut", "name": "toggle-focus"})

            s.xdotool("keydown", "ctrl+alt+shift+d")
            time.sleep(1.5)  # long enough for the X server to repeat the key
            s.xdotool("keyup", "ctrl+alt+shift+d")
            s.wait_report(lambda r: r.get("event") == "shortcut" and r["count"] == 3)
            time.sleep(1)
            self.assertEqual(shortcut_events(s), [("quick-drop", "/"), ("toggle-focus", "/Auth"),
                                                  ("quick-drop", "/Auth")])

    def test_a_combination_held_elsewhere_brings_the_previous_bindings_back(self):
        with harness.Session(root_file="workbench-commands/in-use.html") as s:
            stored = store_prefs(s, STORED_D_AND_F)
            other = xgrab.OtherClient(s.display)
            self.assertTrue(other.grab("ctrl+alt+shift+g"))
            s.launch_app()
            report = s.wait_report({"event": "refused"})
            self.assertEqual(report["initial"]["ok"]["shortcuts"], STORED_D_AND_F)
            self.assertEqual(report["refused"], {"err": IN_USE, "type": "string"})
            self.assertEqual(report["after"]["ok"]["shortcuts"], STORED_D_AND_F)
            self.assertIsNone(report["after"]["ok"]["shortcutError"])
            self.assertEqual(report["active"], {"ok": True})
            self.assertEqual(stored_prefs(s), stored)

            # Ctrl+Alt+Shift+H, taken for a moment, was let go; D and F are the app's again.
            self.assertTrue(xgrab.is_free(s.display, "ctrl+alt+shift+h"))
            self.assertFalse(xgrab.is_free(s.display, "ctrl+alt+shift+d"))
            self.assertFalse(xgrab.is_free(s.display, "ctrl+alt+shift+f"))
            s.xdotool("key", "ctrl+alt+shift+d")
            s.wait_report({"event": "shortcut", "name": "quick-drop"})
            other.close()


class PortalShortcutsTest(unittest.TestCase):
    WAYLAND = {"XDG_SESSION_TYPE": "wayland"}

    def test_shortcuts_bind_in_portal_sessions_and_their_presses_raise_the_events(self):
        with harness.Session(root_file="workbench-commands/portal.html", portal=True) as s:
            s.launch_app(env=self.WAYLAND)
            armed = s.wait_report({"event": "armed"})
            self.assertIn("ok", armed["saved"])
            self.assertEqual(armed["active"], {"ok": True})
            binds = [e for e in s.portal_requests() if e.get("method") == "BindShortcuts"]
            self.assertEqual([b["shortcuts"] for b in binds], [
                [["quick_drop", {"description": "Vozez Ired", "preferred_trigger": "CTRL+ALT+SHIFT+d"}]],
                [["focus", {"description": "Focus mode", "preferred_trigger": "CTRL+SHIFT+F1"}]],
            ])
            self.assertFalse(any(e.get("method") == "Close" for e in s.portal_requests()))
            # Each listener's connection named the application before its first portal call.
            sessions = [e for e in s.portal_requests() if e.get("method") == "CreateSession"]
            self.assertEqual([e["app_id"] for e in sessions], ["app.corvale.studio"] * 2)
            registers = [e for e in s.portal_requests() if e.get("method") == "Register"]
            self.assertTrue(registers and all(e["accepted"] for e in registers), registers)

            self.assertEqual(press_in_portal(s, "focus"), 1)
            s.wait_report({"event": "shortcut", "name": "toggle-focus"})
            self.assertEqual(press_in_portal(s, "quick_drop"), 1)
            off = s.wait_report({"event": "switched-off"})
            self.assertEqual((off["result"], off["active"]), ({"ok": False}, {"ok": False}))
            # Both sessions were closed before new ones were bound; focus mode has its own again.
            closed = {e["handle"] for e in s.portal_requests() if e.get("method") == "Close"}
            self.assertEqual(closed, {b["session"] for b in binds})
            self.assertEqual(press_in_portal(s, "quick_drop"), 0)
            self.assertEqual(press_in_portal(s, "focus"), 1)
            s.wait_report(lambda r: r.get("event") == "shortcut" and r["count"] == 3)

    def test_start_up_keeps_the_failure_when_the_portal_refuses_or_is_missing(self):
        for portal, error in (({"answer": "cancel", "shortcuts_taken": ["quick_drop"]}, IN_USE),
                              ({"answer": "cancel", "shortcuts": "absent"}, NO_PORTAL)):
            with self.subTest(portal=portal), harness.Session(root_file="workbench-commands/state.html", portal=portal) as s:
                stored = store_prefs(s, STORED_D_AND_F)
                s.launch_app(env=self.WAYLAND)
                report = s.wait_report({"event": "state"})
                self.assertEqual(report["state"]["ok"]["shortcutError"], error)
                self.assertEqual(report["state"]["ok"]["shortcuts"], STORED_D_AND_F)
                self.assertEqual(report["active"], {"ok": False})
                self.assertEqual(stored_prefs(s), stored)


if __name__ == "__main__":
    unittest.main()
