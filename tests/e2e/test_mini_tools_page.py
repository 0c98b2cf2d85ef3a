"""The mini tools page in the real engine, driven the way a user drives it.

The page's markup, style sheet and script run unchanged in frames of a service page, with a
stand-in bridge, clipboard and clock put in front of the script (site/mini-tools/fakes.js), so
that every answer of the native side, failures and slow replies included, can be chosen. The
calculator's table of cases lives here; the scenario (site/mini-tools/page.js) types each one
into the page and reports what the page showed.
"""
import json
import os
import shutil
import tempfile
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
APP_SHELL = os.path.normpath(os.path.join(HERE, "..", "..", "app-shell"))

DIV_ZERO = "A number cannot be divided by zero."
SIGNS = "Check the signs and brackets in your calculation."
BRACKETS = "Check the brackets in your calculation."
TOO_DEEP = "This calculation has too many brackets."
TOO_LARGE = "This result is too large."
UNFINISHED = "Finish the calculation first."
ONLY_NUMBERS = "Use numbers and +, −, × or ÷."

# Expression -> its result, or the sentence it fails with.
CALCULATIONS = {
    "2+3×4": "14",
    "(2+3)×4": "20",
    "10−4−3": "3",
    "12÷4÷3": "1",
    "10+5%": "10.05",
    "50%%": "0.005",
    "200%×3": "6",
    "-(-3)": "3",
    "--3": "3",
    "+4": "4",
    "-2%": "-0.02",
    " 1 + 2\t": "3",
    "0.1+0.2": "0.3",
    "2÷3": "0.666666666667",
    "1÷3×3": "1",
    "123456789012345": "123456789012000",
    "1e21×10": "1e+22",
    "1e-7": "1e-7",
    ".5+.5": "1",
    "5.": "5",
    "2E3": "2000",
    "1e+2": "100",
    "0×-1": "0",
    "(" * 39 + "7" + ")" * 39: "7",
    "(" * 40 + "7" + ")" * 40: TOO_DEEP,
    "-" * 39 + "7": "-7",
    "-" * 40 + "7": TOO_DEEP,
    "1÷0": DIV_ZERO,
    "1÷(2−2)": DIV_ZERO,
    "1÷-0": DIV_ZERO,
    "0÷0": DIV_ZERO,
    "1÷0.0e5": DIV_ZERO,
    "2(3)": SIGNS,
    "(2)3": SIGNS,
    "2)": SIGNS,
    "2e": SIGNS,
    "1.2.3": SIGNS,
    "(2+3": BRACKETS,
    "((1)": BRACKETS,
    "2+": UNFINISHED,
    "×3": UNFINISHED,
    "()": UNFINISHED,
    "2××3": UNFINISHED,
    "%": UNFINISHED,
    "e5": UNFINISHED,
    "1e400": TOO_LARGE,
    "1e308×10": TOO_LARGE,
    "1e400−1e400": TOO_LARGE,
    "": ONLY_NUMBERS,
    "   ": ONLY_NUMBERS,
    "2^3": ONLY_NUMBERS,
    "alert(1)": ONLY_NUMBERS,
    "0x10": ONLY_NUMBERS,
    "1,5": ONLY_NUMBERS,
    "1" * 201: ONLY_NUMBERS,
    "1" * 200: "1.11111111111e+199",
    "1 " * 100 + "1": "1.11111111111e+100",  # white space does not count towards the limit
}


def build_site(dest):
    """The e2e site plus the mini tools page under /app-shell/, with the stand-ins of
    site/mini-tools/fakes.js in front of its script, and the calculator table."""
    shutil.copytree(os.path.join(HERE, "site"), dest)
    pages = os.path.join(dest, "app-shell")
    os.mkdir(pages)
    with open(os.path.join(APP_SHELL, "mini-tools.html"), encoding="utf-8") as f:
        page = f.read()
    hook = '<script src="mini-tools.js" defer></script>'
    if page.count(hook) != 1:
        raise AssertionError("mini-tools.html must load its script once, as " + hook)
    with open(os.path.join(pages, "mini-tools.html"), "w", encoding="utf-8") as f:
        f.write(page.replace(hook, '<script src="/mini-tools/fakes.js"></script>\n' + hook))
    for name in ("mini-tools.css", "mini-tools.js", "icon.png"):
        shutil.copy(os.path.join(APP_SHELL, name), pages)
    with open(os.path.join(dest, "mini-tools", "expressions.js"), "w", encoding="utf-8") as f:
        f.write("window.MINI_EXPRESSIONS = " + json.dumps(list(CALCULATIONS)) + ";\n")


class MiniToolsPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site_root = tempfile.mkdtemp(prefix="corvale-mini-site-")
        site = os.path.join(cls.site_root, "site")
        build_site(site)
        try:
            with harness.Session(site=site, root_file="mini-tools/page.html") as s:
                s.launch_app()
                report = s.wait_report({"event": "mini-page"}, timeout=60)
        finally:
            shutil.rmtree(cls.site_root, ignore_errors=True)
        if "error" in report:
            raise AssertionError(report["error"])
        cls.results = report["results"]

    def result(self, name):
        value = self.results[name]
        if isinstance(value, dict) and set(value) == {"error"}:
            self.fail(f"scenario {name} broke: {value['error']}")
        return value

    # ---- calculator ----

    def test_calculator_table(self):
        outcomes = self.result("table")
        for expression, expected in CALCULATIONS.items():
            with self.subTest(expression=expression):
                shown = outcomes[expression]
                if expected[0].isdigit() or expected[0] == "-":
                    self.assertEqual(shown, {"input": expected, "hint": f"{expression} = {expected}"})
                else:
                    self.assertEqual(shown, {"input": expression, "hint": expected})

    def test_calculator_keys_and_typing(self):
        r = self.result("controls")
        start = "Type a calculation or use the keys below."
        press_enter = "Press Enter to calculate."
        self.assertEqual(r["initial"], {"input": "", "hint": start})
        # The calculator is the tab shown at load.
        self.assertEqual(r["tabs"], [["tab-calculator", "true", False], ["tab-notes", "false", True],
                                     ["tab-timer", "false", True], ["tab-colors", "false", True]])
        self.assertEqual(r["keyed"], {"input": "2+3×4", "hint": press_enter})
        self.assertEqual(r["equals"], {"input": "14", "hint": "2+3×4 = 14"})
        # After a result a digit or "(" starts anew; an operator goes on from the result.
        self.assertEqual(r["digitAfterResult"], {"input": "5", "hint": press_enter})
        self.assertEqual(r["operatorAfterResult"], {"input": "6", "hint": "5+1 = 6"})
        self.assertEqual(r["bracketAfterResult"], {"input": "(", "hint": press_enter})
        self.assertEqual(r["cleared"], {"input": "", "hint": start, "focused": True})
        self.assertEqual(r["deleted"]["input"], "12−")
        self.assertEqual(r["selectionDeleted"]["input"], "−")
        self.assertEqual(r["selectionReplaced"]["input"], "9+2")
        self.assertEqual(r["atLimit"], {"length": 200, "hint": press_enter})
        self.assertEqual(r["overLimit"], {"length": 200, "hint": press_enter})
        self.assertTrue(r["enterPrevented"])
        self.assertEqual(r["enter"], {"input": "42", "hint": "6×7 = 42"})
        self.assertFalse(r["digitKeyPrevented"])  # the engine types the digit itself
        self.assertEqual(r["digitTyped"]["input"], "")
        self.assertTrue(r["equalsKeyPrevented"])
        self.assertEqual(r["operatorTyped"], {"input": "2", "hint": "1+1 = 2"})
        self.assertEqual(r["ctrlKeyKeepsResult"]["input"], "")
        self.assertEqual(r["failureKeepsInput"], {"input": "2(3)", "hint": SIGNS})
        self.assertEqual(r["copied"], {"clipboard": ["42"], "message": "Result copied.", "hint": DIV_ZERO,
                                       "input": "1/0"})

    # ---- colours ----

    def test_colour_values_and_copies(self):
        r = self.result("colours")
        self.assertEqual(r["initial"], {"hex": "#8B5CF6", "picker": "#8b5cf6", "rgb": "139, 92, 246",
                                        "hsl": "258°, 90%, 66%", "state": "Keep up to six colors while this window is open.",
                                        "invalid": None})
        self.assertEqual(r["copies"], {"clipboard": ["hsl(258, 90%, 66%)", "rgb(139, 92, 246)", "#8B5CF6"],
                                       "message": "Color copied."})
        self.assertEqual(r["conversions"], {
            "#808080": ["128, 128, 128", "0°, 0%, 50%"],
            "#FF0000": ["255, 0, 0", "0°, 100%, 50%"],
            "#00ff00": ["0, 255, 0", "120°, 100%, 50%"],
            "#0000FF": ["0, 0, 255", "240°, 100%, 50%"],
            "#FF0080": ["255, 0, 128", "330°, 100%, 50%"],
            "#000000": ["0, 0, 0", "0°, 0%, 0%"],
            "#FFFFFF": ["255, 255, 255", "0°, 0%, 100%"],
            "#123456": ["18, 52, 86", "210°, 65%, 20%"],
        })

    def test_hex_input(self):
        r = self.result("colours")
        self.assertEqual(r["short"], {"hex": "#AABBCC", "picker": "#aabbcc", "rgb": "170, 187, 204",
                                      "hsl": "210°, 25%, 73%", "state": "Color updated.", "invalid": None})
        self.assertEqual(r["trimmed"]["hex"], "#0A0B0C")
        invalid = "Enter a hex color such as #8B5CF6."
        # A bad value leaves the colour as it was and marks the field.
        self.assertEqual(r["invalid"], {"hex": "#12345", "picker": "#0a0b0c", "rgb": "10, 11, 12",
                                        "hsl": r["trimmed"]["hsl"], "state": invalid, "invalid": "true"})
        self.assertEqual(r["copyInvalid"], {"clipboard": [], "message": "Choose a valid hex color first."})
        self.assertEqual((r["notHex"]["state"], r["notHex"]["invalid"]), (invalid, "true"))
        self.assertEqual((r["picked"]["hex"], r["picked"]["state"], r["picked"]["invalid"]),
                         ("#112233", "Color updated.", None))

    def test_kept_colours(self):
        r = self.result("colours")
        order = ["#000003", "#000007", "#000006", "#000005", "#000004", "#000002"]
        self.assertEqual(r["kept"], {"swatches": [[c, "Use " + c] for c in order],
                                     "state": "Color kept for this window."})
        self.assertEqual(r["swatchUsed"]["hex"], "#000006")

    def test_copy_failures(self):
        r = self.result("copyRefused")
        self.assertEqual(r["refused"], "Copy is unavailable. Select the text and press Ctrl+C.")
        self.assertEqual(r["emptyCalc"], ONLY_NUMBERS)
        self.assertEqual(r["emptyNote"], "There is nothing to copy yet.")

    # ---- tabs ----

    def test_tabs(self):
        r = self.result("tabs")
        def tabs(selected):
            names = ["calculator", "notes", "timer", "colors"]
            return [["tab-" + n, str(n == selected).lower(), 0 if n == selected else -1, n != selected] for n in names]
        self.assertEqual(r["initial"], tabs("calculator"))
        self.assertEqual(r["clicked"], {"tabs": tabs("timer"), "message": ""})
        self.assertTrue(r["rightPrevented"])
        self.assertEqual([r["right"], r["wrapped"], r["leftWrapped"], r["home"]],
                         ["tab-colors", "tab-calculator", "tab-colors", "tab-calculator"])
        self.assertEqual(r["end"], {"focused": "tab-colors", "tabs": tabs("colors")})

    # ---- note ----

    def test_note_edit_save_and_reports(self):
        r = self.result("noteEditing")
        self.assertEqual(r["loaded"], {"state": "Use Save note to keep this on your device.", "count": "0 / 16,000",
                                       "save": True, "disabled": False})
        self.assertEqual(r["pin"], ["false", "Keep on top"])
        self.assertEqual(r["calls"], [["desktop_mini_data", {}]])
        self.assertEqual(r["typed"], {"state": "Unsaved changes", "count": "3 / 16,000", "save": False,
                                      "disabled": False})
        self.assertEqual(r["back"], {"state": "Saved on this device", "count": "0 / 16,000", "save": True,
                                     "disabled": False})
        self.assertTrue(r["ctrlSPrevented"])
        dirty = lambda on: ["desktop_mini_action", {"action": "dirty", "enabled": on}]
        # "dirty" follows each change of the unsaved state, not each keystroke; no report after a save.
        self.assertEqual(r["saved"], {"state": "Saved on this device", "count": "7 / 16,000", "save": True,
                                      "disabled": False,
                                      "calls": [["desktop_mini_data", {}], dirty(True), dirty(False), dirty(True),
                                                ["desktop_mini_save_note", {"note": "keep me"}]]})
        self.assertTrue(r["cleanCtrlSPrevented"])
        self.assertEqual(r["saveCallsAfterCleanCtrlS"], 1)
        self.assertEqual(r["copied"], {"clipboard": ["keep me!"], "message": "Note copied."})

    def test_loaded_note_and_pin(self):
        self.assertEqual(self.result("noteLoaded"), {"state": "Saved on this device", "value": "groceries",
                                                     "count": "9 / 16,000", "pin": ["true", "Pinned on top"]})
        # Fields of another type count as an empty note and an unpinned window.
        self.assertEqual(self.result("noteOddReply"), {"state": "Use Save note to keep this on your device.",
                                                       "value": "", "disabled": False, "pin": "false"})

    def test_note_that_cannot_be_opened(self):
        r = self.result("noteUnavailable")
        failed = {"state": "Could not open your saved note. Close and reopen mini tools to try again.",
                  "disabled": True, "save": True}
        self.assertEqual(r["refused"], failed)
        self.assertEqual(r["bare"], {**failed, "pinMessage": "Could not change pinning. Please try again."})

    def test_note_failures(self):
        r = self.result("noteFailures")
        self.assertEqual(r["dirtyRefused"], "Could not protect this unsaved note. Keep this window open and try Save note.")
        self.assertEqual(r["saving"], {"state": "Saving note…", "readOnly": True, "save": True})
        self.assertEqual(r["savesWhileSaving"], 1)
        self.assertEqual(r["failed"], {"state": "Could not save. Your text is still here—please try again.",
                                       "value": "draft", "readOnly": False, "save": False})

    def test_reports_keep_their_order_and_a_save_waits_for_them(self):
        r = self.result("queueOrder")
        self.assertEqual(r["startedFirst"], [["start", "dirty", True]])
        self.assertEqual(r["beforeRelease"], [["start", "dirty", True]])
        self.assertEqual(r["order"], [["start", "dirty", True], ["end", "dirty", True],
                                      ["start", "dirty", False], ["end", "dirty", False],
                                      ["start", "dirty", True], ["end", "dirty", True], ["save", "ab"]])
        self.assertEqual(r["state"], "Saved on this device")

    # ---- pin ----

    def test_pin(self):
        r = self.result("pin")
        self.assertEqual(r["pending"], ["false", "Keep on top", "true"])
        self.assertEqual(r["call"], [["pin", True]])
        self.assertEqual(r["pinned"], ["true", "Pinned on top", None])
        self.assertEqual(r["refused"], {"view": ["true", "Pinned on top", None],
                                        "message": "Could not change pinning. Please try again.",
                                        "calls": [["pin", True], ["pin", False]]})

    # ---- timer ----

    def test_timer_run_pause_end(self):
        r = self.result("timer")
        ready = "Ready when you are"
        self.assertEqual(r["initial"], {"shown": "25:00", "button": "Start timer", "state": ready,
                                        "title": "Corvale Mini Tools", "inputsDisabled": False,
                                        "pressed": ["false", "false", "true"]})
        self.assertEqual(r["running"], {"shown": "25:00", "button": "Pause timer", "state": "Timer running",
                                        "title": "25:00 · Corvale Timer", "inputsDisabled": True,
                                        "pressed": ["false", "false", "true"], "actions": [["timer", True]]})
        self.assertEqual(r["presetWhileRunning"], "Pause the timer before changing its duration.")
        self.assertEqual(r["ticking"], "12:35")
        self.assertEqual(r["paused"], {"shown": "12:35", "button": "Continue timer", "state": "Paused",
                                       "title": "Corvale Mini Tools", "inputsDisabled": False,
                                       "pressed": ["false", "false", "true"],
                                       "actions": [["timer", True], ["timer", False]]})
        self.assertEqual((r["changedWhilePaused"]["shown"], r["changedWhilePaused"]["button"],
                          r["changedWhilePaused"]["pressed"]), ("25:05", "Start timer", ["false"] * 3))
        self.assertEqual((r["tooLong"]["message"], r["tooLong"]["reports"], r["tooLong"]["button"]),
                         ("Choose a time between one second and three hours.", 0, "Start timer"))
        self.assertEqual(r["emptyMinutes"]["shown"], "00:00")
        self.assertEqual(r["preset"], {"shown": "15:00", "button": "Start timer", "state": ready,
                                       "title": "Corvale Mini Tools", "inputsDisabled": False,
                                       "pressed": ["false", "true", "false"], "minutes": "15", "seconds": "0",
                                       "last": ["timer", False]})
        self.assertEqual(r["ended"], {"shown": "00:00", "button": "Start again", "state": "Time’s up. Take a breather.",
                                      "title": "Time’s up · Corvale Mini Tools", "inputsDisabled": False,
                                      "pressed": ["false"] * 3, "last": ["timer", False]})
        self.assertEqual((r["startAgain"]["shown"], r["startAgain"]["button"]), ("00:02", "Pause timer"))
        self.assertEqual((r["reset"]["shown"], r["reset"]["button"], r["reset"]["state"], r["reset"]["last"]),
                         ("00:02", "Start timer", ready, ["timer", False]))

    def test_timer_report_failures_change_nothing(self):
        r = self.result("timerRefused")
        self.assertEqual(r["start"], {"shown": "25:00", "button": "Start timer", "state": "Ready when you are",
                                      "message": "Could not start or pause the timer. Please try again."})
        self.assertEqual(r["reset"]["message"], "Could not reset the timer. Please try again.")

    def test_one_timer_command_at_a_time(self):
        r = self.result("timerBusy")
        self.assertEqual(r["whileWaiting"], {"reports": 1, "message": "Pause the timer before changing its duration.",
                                             "button": "Start timer"})
        self.assertEqual(r["after"], {"button": "Pause timer", "state": "Timer running", "actions": [["timer", True]]})

    def test_leaving_the_page_stops_the_timer_without_a_report(self):
        self.assertEqual(self.result("pageHide"), {"shown": "25:00", "actions": [["timer", True]]})

    # ---- close confirmation ----

    def test_close_dialog_texts_and_keep_open(self):
        r = self.result("closeDescriptions")
        self.assertEqual(r["clean"], {"open": True, "description": "Close this window and return to Corvale?",
                                      "saveShown": False, "error": "", "errorShown": False})
        self.assertEqual(r["kept"], {"open": False, "last": ["cancel_close", False]})
        self.assertEqual(r["note"]["description"], "Your note has unsaved changes. Save it before you close?")
        self.assertTrue(r["note"]["saveShown"])
        self.assertEqual(r["escape"], {"prevented": True, "open": False, "last": ["cancel_close", False]})
        both = "Your note has unsaved changes, and closing this window will stop the timer."
        self.assertEqual((r["both"]["description"], r["both"]["saveShown"]), (both, True))
        self.assertEqual(r["again"], r["both"])
        self.assertEqual(r["timer"], {"open": True, "description": "Closing this window will stop the timer.",
                                      "saveShown": False, "error": "", "errorShown": False})

    def test_close_anyway(self):
        r = self.result("closeAnyway")
        self.assertEqual(r["call"], ["close", None])
        self.assertEqual(r["refused"], {"error": "Could not close this window. Please try again.", "open": True})
        self.assertEqual((r["reopened"]["error"], r["reopened"]["errorShown"]), ("", False))

    def test_save_and_close(self):
        r = self.result("saveAndClose")
        self.assertEqual(r["saving"], ["desktop_mini_data", "desktop_mini_action", "desktop_mini_save_note"])
        self.assertEqual(r["busy"], "Please wait a moment, then try again.")
        self.assertEqual(r["saveFailed"], {"error": "Your note could not be saved. Keep this window open and try again.",
                                           "calls": ["desktop_mini_data", "desktop_mini_action", "desktop_mini_save_note"]})
        save = ["desktop_mini_save_note", {"note": "to keep"}]
        self.assertEqual(r["saved"], {"calls": [["desktop_mini_action", {"action": "dirty", "enabled": True}], save, save,
                                                ["desktop_mini_action", {"action": "close", "enabled": None}]],
                                      "error": "", "state": "Saved on this device"})

    def test_close_waits_for_a_timer_command(self):
        r = self.result("timerBlocksClose")
        self.assertEqual(r["busy"], "Please wait a moment, then try again.")
        self.assertEqual(r["after"], [["timer", True], ["close", None]])


if __name__ == "__main__":
    unittest.main()
