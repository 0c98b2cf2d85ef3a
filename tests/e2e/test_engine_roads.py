"""What pages hand the app through the web engine's own roads, in the real engine."""
import unittest

import harness


class ArgumentsTest(unittest.TestCase):
    def test_lone_surrogates_read_as_replacement_characters(self):
        with harness.Session(root_file="engine-roads/arguments.html") as s:
            s.launch_app()
            r = s.wait_report({"event": "arguments"})
            # Before: the whole argument text was refused, and the call answered
            # "missing required key busy".
            self.assertEqual(r["activity"], {"ok": None})
            self.assertEqual(r["taskEvent"], {"ok": None})
            titles = [task["title"] for task in r["tasks"]["ok"]]
            self.assertEqual(titles, ["Report \ufffd"])


if __name__ == "__main__":
    unittest.main()
