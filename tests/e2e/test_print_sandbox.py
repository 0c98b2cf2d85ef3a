"""The print sandbox of files.js in the real engine: a document that a print tool writes into
the window that window.open gives it loads nothing from the network, whichever way it is
written, while the same document in a plain frame does (so the probe can see a fetch)."""
import time
import unittest

import harness

PRINT_POLICY = ("default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'; font-src data:; "
                "script-src 'none'; form-action 'none'; base-uri 'none'")
ROADS = ("open-write", "write-only", "dom")
# Parts of the control document that a plain frame fetches at once.
CONTROL_FETCHES = {("www.corvale.app", "/probe/control-link.css"), ("elsewhere.test", "/probe/control-img.png")}
SETTLE = 1.0  # after the control's fetches arrived, a fetch of the others would have too


def probe_requests(s):
    return {(r["host"], r["path"]) for r in s.requests() if r["path"].startswith("/probe/")}


class PrintSandboxTest(unittest.TestCase):
    def test_written_document_fetches_nothing(self):
        with harness.Session(root_file="print-sandbox/start.html") as s:
            s.launch_app()
            ready = s.wait_report({"event": "ready"}, timeout=60)
            self.assertEqual(ready["downloads"], "object", "files.js is not installed on the tool page")
            window = s.wait_window("^Corvale Studio$")
            for road in ROADS:
                with self.subTest(road):
                    # A trusted click on the tool's Print button, then its window.open.
                    s.xdotool("mousemove", "--window", window, 400, 400, "click", "1")
                    printed = s.wait_report({"event": "printed-" + road})
                    self.assertNotIn("error", printed)
                    self.assertTrue(printed["sandboxed"], printed)
                    self.assertEqual(printed["policy"], PRINT_POLICY)
                    self.assertTrue(printed["policyFirst"], printed)
                    self.assertEqual(printed["titleColor"], "rgb(1, 2, 3)", "inline styles must still apply")
            s.wait_report({"event": "control-written"})
            harness.wait_for(lambda: CONTROL_FETCHES <= probe_requests(s), what="the control frame's fetches")
            time.sleep(SETTLE)
            fetched = {r for r in probe_requests(s) if not r[1].startswith("/probe/control-")}
            self.assertEqual(fetched, set(), "the print frame fetched remote parts")


if __name__ == "__main__":
    unittest.main()
