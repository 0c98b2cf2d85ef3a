"""The save road in the real engine: chunks of the save commands sent with several in flight,
a web-process crash in the middle of a save, a route change during a save."""
import json
import os
import unittest

import harness
import xwin
from test_saving import sha256_of, temp_files

REFUSED = {"error": "Could not save this file. Please try again."}
C = 65536
OK = {"value": C}
# Per case: the answers to its chunks, in order, and whether the save could be finished.
CHUNK_CASES = {
    "in-order": ([OK, OK, OK, OK], True),
    "out-of-order": ([OK, REFUSED, OK, REFUSED], False),
    "duplicate": ([OK, REFUSED, OK, REFUSED, OK], True),
    "oversized": ([REFUSED, OK, REFUSED, OK], True),
    "past-size": ([OK, REFUSED, {"value": 100}], True),
    "stale-token": ([OK, REFUSED, OK], True),
    "past-the-ring": ([OK] * 40, True),
    "small-chunks": ([{"value": 1000}] * 3, True),
    "body-shapes": ([OK] * 3, True),
}
RING_MAPPING = "/memfd:corvale-ring"


def ring_mappings(pid):
    """How many shared rings the process has mapped."""
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as f:
        return sum(RING_MAPPING in line for line in f)


def saved_downloads(s):
    path = os.path.join(s.config_home, "app.corvale.studio", "desktop-state.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)["downloads"]


class ChunksInFlightTest(unittest.TestCase):
    def test_chunks_in_flight_are_answered_as_one_at_a_time(self):
        with harness.Session(root_file="save-road/chunks.html", portal={"answer": "cancel"}) as s:
            target = os.path.join(s.home, "case.bin")
            s.script_portal(answer="path", path=target)
            s.launch_app()
            last = None
            for name, (answers, finished) in CHUNK_CASES.items():
                with self.subTest(name):
                    flight = s.wait_report({"event": f"chunks-in-flight-{name}"}, timeout=60)
                    single = s.wait_report({"event": f"chunks-one-at-a-time-{name}"}, timeout=60)
                    self.assertNotIn("error", flight)
                    self.assertEqual(flight["answers"], answers)
                    self.assertEqual(single["answers"], flight["answers"])
                    self.assertEqual((flight["finished"], single["finished"]), (finished, finished))
                    last = single if finished else last
            # The last finished save holds its bytes exactly.
            self.assertEqual(sha256_of(target), last["sha256"])
            self.assertEqual(temp_files(s.root), [])


class CrashTest(unittest.TestCase):
    def test_web_process_crash_in_a_save_releases_the_ring_and_the_temp_file(self):
        with harness.Session(root_file="save-road/writing.html", portal={"answer": "cancel"}) as s:
            s.script_portal(answer="path", path=os.path.join(s.home, "long.bin"))
            app = s.launch_app()
            s.wait_report({"event": "writing"}, timeout=60)
            self.assertTrue(temp_files(s.home), "no temporary file while writing")
            self.assertEqual(ring_mappings(app.pid), 1, "the page's ring is not mapped")
            self.assertGreater(xwin.kill_web_processes(app.pid), 0)
            harness.wait_for(lambda: not temp_files(s.home), what="the temporary file to go")
            harness.wait_for(lambda: ring_mappings(app.pid) == 0, what="the ring to be unmapped")
            self.assertIsNone(app.poll(), "the app ended with its web process")
            self.assertEqual(saved_downloads(s)[0]["status"], "interrupted")


class RouteChangeTest(unittest.TestCase):
    def test_a_save_stopped_after_a_route_change_leaves_no_temp_file(self):
        with harness.Session(root_file="save-road/route.html", portal={"answer": "cancel"}) as s:
            s.script_portal(answer="path", path=os.path.join(s.home, "routed.bin"))
            s.launch_app()
            report = s.wait_report({"event": "route-changed"}, timeout=60)
            self.assertNotIn("error", report)
            self.assertEqual(report["page"], "/elsewhere/in/the/app")
            self.assertEqual(report["result"], {"error": "Error: Saving was interrupted. Try saving to another folder."})
            self.assertEqual(report["downloads"][0]["status"], "failed")
            # The page's cancel came from the new address; the app still runs.
            self.assertEqual(temp_files(s.home), [])


if __name__ == "__main__":
    unittest.main()
