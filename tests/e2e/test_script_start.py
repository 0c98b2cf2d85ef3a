"""The page scripts start on their own: one that throws as it starts is reported on the console
with its name, and every other script still starts, in the real engine with the real scripts.

The app runs with tests/gtk/throw_at_start.cpp preloaded, which makes the named script's main
function throw first thing and keeps the page's console errors for the stand-in page
(scenarios/script-start.html) to report with what each script left on the page.
"""
import os
import unittest

import harness

# What each page script leaves on a service page once it has started.
MARKS = {
    "ui": {"globals": ["__CORVALE_NATIVE_UI__"]},
    "files": {"globals": ["__CORVALE_NATIVE_DOWNLOADS__"]},
    "menu": {"hosts": ["corvale-desktop-menu"]},
    "desktop": {"hosts": ["corvale-desktop-panels"]},
    "appearance": {"hosts": ["corvale-desktop-appearance"]},
    "workspace": {"hosts": ["corvale-desktop-workspace"], "globals": ["__CORVALE_NATIVE_WORKSPACE__"]},
    "comfort": {"hosts": ["corvale-desktop-comfort"]},
    "workbench": {"hosts": ["corvale-desktop-workbench"]},
}


def preload_library():
    explicit = os.environ.get("CORVALE_THROW_AT_START_LIB")
    if explicit:
        return explicit
    return os.path.join(os.path.dirname(os.environ.get("CORVALE_BIN", "")), "tests", "libthrow_at_start.so")


def marks_of(scripts, kind):
    return sorted(mark for script in scripts for mark in MARKS[script].get(kind, []))


class ScriptStartTest(unittest.TestCase):
    def started(self, throwing):
        """The stand-in page's report, with `throwing` (a script's name, or None) made to throw."""
        library = preload_library()
        self.assertTrue(os.path.exists(library), f"{library} is not built")
        with harness.Session(root_file="scenarios/script-start.html") as s:
            s.launch_app(env={"LD_PRELOAD": library, "CORVALE_THROW_AT_START": throwing})
            return s.wait_report({"event": "started"}, timeout=60)

    def test_every_other_script_starts_after_one_throws(self):
        # The host keeper first: the kit is made before it and still reaches every script, which
        # then mount their hosts without it. The app bar's script throws where the hosted page's
        # markup is not what it expects. None: the scripts as shipped start without a word.
        for throwing in (None, "ui", "menu"):
            with self.subTest(throwing=throwing):
                report = self.started(throwing)
                others = [name for name in MARKS if name != throwing]
                self.assertEqual(report["hosts"], marks_of(others, "hosts"))
                self.assertEqual(sorted(report["globals"]), marks_of(others, "globals"))
                expected = [] if throwing is None else [f"The page script {throwing} did not start: "
                                                        "Error: thrown at start"]
                self.assertEqual(report["consoleErrors"], expected)


if __name__ == "__main__":
    unittest.main()
