"""Files handed over with --open-file reach the service page through the real bridge.

The running app takes a file from a later launch; a first launch keeps its file until the
hosted page has loaded. The page (site/workbench/incoming.js) lets the injected panel read
each file and reports what it got; what it does with a file depends on the file's name.
"""
import hashlib
import os
import time
import unittest

import harness

KiB = 1024
MiB = 1024 * KiB


def make_file(folder, name, size, seed):
    """A file of `size` bytes that differ from chunk to chunk; returns (path, SHA-256)."""
    data = hashlib.shake_256(seed.encode()).digest(size)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path, hashlib.sha256(data).hexdigest()


class IncomingFilesTest(unittest.TestCase):
    def hand_over(self, s, path):
        """A later launch with --open-file: it hands the file over and exits 0."""
        later = s.launch_app(["--open-file", path])
        self.assertEqual(later.wait(30), 0)

    def incoming(self, s, count):
        """The count-th "incoming" report of the page."""
        reports = harness.wait_for(lambda: (lambda r: len(r) >= count and r)(
            [r for r in s.reports() if r.get("event") == "incoming"]), timeout=90, what=f"incoming report {count}")
        report = reports[count - 1]
        self.assertNotIn("error", report, report.get("stack"))
        return report

    def test_running_app_takes_files_from_a_later_launch(self):
        with harness.Session(root_file="workbench/incoming.html") as s:
            s.launch_app()
            s.wait_report({"event": "ready"}, timeout=60)
            folder = os.path.join(s.home, "Pictures")
            os.makedirs(folder)

            # 100,000 bytes: two chunks, the status at 66 % then 100 %; the page gets the
            # very bytes, named and typed from the file.
            small, small_sum = make_file(folder, "take-small.PNG", 100_000, "small")
            self.hand_over(s, small)
            r = self.incoming(s, 1)
            self.assertTrue(r["afterLoad"])
            self.assertEqual(r["rows"], [{"name": "take-small.PNG", "size": "0.1 MB"}])
            self.assertEqual(r["body"][0], "Your file opens in Vozez Ired first. Nothing is uploaded or processed "
                                           "until you choose what to do in the tool.")
            self.assertTrue(r["disabledWhileReading"])
            self.assertEqual(r["offer"], {"name": "take-small.PNG", "type": "image/png", "size": 100_000,
                                          "isFile": True, "sha256": small_sum})
            self.assertEqual(r["statuses"], ["Opening file\u2026 66%", "Opening file\u2026 100%"])
            self.assertEqual(r["listedAfter"], [])

            # The largest file the intake accepts, 32 MiB, arrives whole.
            big, big_sum = make_file(folder, "take-big.mp4", 32 * MiB, "big")
            self.hand_over(s, big)
            r = self.incoming(s, 2)
            self.assertEqual(r["rows"], [{"name": "take-big.mp4", "size": "32.0 MB"}])
            self.assertEqual(r["offer"], {"name": "take-big.mp4", "type": "video/mp4", "size": 32 * MiB,
                                          "isFile": True, "sha256": big_sum})
            self.assertEqual(r["events"], 2)

            # Closing the panel while reading stops the read; the file stays queued.
            stop, _ = make_file(folder, "stop-reading.wav", 24 * MiB, "stop")
            self.hand_over(s, stop)
            r = self.incoming(s, 3)
            self.assertEqual(r["offers"], 0)
            self.assertEqual(r["listedAfter"], ["stop-reading.wav"])

            # Nobody takes the file: the panel comes back with its notice, the file still listed
            # after the one already waiting.
            leave, _ = make_file(folder, "leave-doc.pdf", 3 * KiB, "leave")
            self.hand_over(s, leave)
            r = self.incoming(s, 4)
            self.assertEqual([row["name"] for row in r["rows"]], ["stop-reading.wav", "leave-doc.pdf"])
            self.assertEqual(r["offer"]["type"], "application/pdf")
            self.assertEqual(r["panelAfter"]["title"], "Open your file")
            self.assertEqual(r["panelAfter"]["status"], "Vozez Ired is unavailable. Update Corvale, then try again.")
            self.assertEqual(r["listedAfter"], ["stop-reading.wav", "leave-doc.pdf"])
            self.assertTrue(all(not b["disabled"] for b in r["buttonsAfter"]), r["buttonsAfter"])

            # The same file again, while queued: nothing new, no event.
            self.hand_over(s, leave)
            self.hand_over(s, os.path.join(folder, "..", "Pictures", "leave-doc.pdf"))
            time.sleep(2)
            self.assertEqual(len([x for x in s.reports() if x.get("event") == "incoming"]), 4)

    def test_every_launch_of_a_burst_hands_its_file_over(self):
        """200 launches at once, each with a file of its own: each is handed over (the page is
        told once per file queued) and ends with 0; the queue keeps the newest six."""
        with harness.Session(root_file="workbench/incoming-burst.html") as s:
            s.launch_app()
            s.wait_report({"event": "ready"}, timeout=60)
            names = [f"burst-{i:03}.png" for i in range(200)]
            paths = [make_file(s.home, name, 10, name)[0] for name in names]
            launches = [s.launch_app(["--open-file", path]) for path in paths]
            ended = [(p.wait(60), s.app_output(p)[1]) for p in launches]
            self.assertEqual([e for e in ended if e[0] != 0], [])

            # Reports of a lower count come first when the events pause on a loaded machine.
            burst = s.wait_report(lambda r: r.get("event") == "burst" and r["count"] >= len(names), timeout=60)
            self.assertEqual(burst["count"], len(names))
            self.assertEqual(len(burst["queued"]), 6)
            self.assertLessEqual(set(burst["queued"]), set(names))

    def test_first_launch_file_waits_for_the_hosted_page(self):
        with harness.Session(root_file="workbench/incoming.html") as s:
            path, digest = make_file(s.home, "take-first.webm", 200_000, "first")
            s.launch_app(["--open-file", path])
            r = self.incoming(s, 1)
            self.assertTrue(r["afterLoad"])
            self.assertEqual(r["events"], 1)
            self.assertEqual(r["offer"], {"name": "take-first.webm", "type": "video/webm", "size": 200_000,
                                          "isFile": True, "sha256": digest})
            # Four chunks, the percentage renewed after each of them.
            self.assertEqual(r["statuses"], [f"Opening file\u2026 {p}%" for p in (33, 66, 98, 100)])

            # The commands straight from the page: chunks arrive as array buffers, refusals
            # as the plain sentence.
            probe, _ = make_file(s.home, "probe-\x07bell.GIF", 70_000, "probe")
            self.assertEqual(s.launch_app(["--open-file", probe]).wait(30), 0)
            r = self.incoming(s, 2)
            self.assertEqual(list(r["row"]), ["id", "name", "size", "mime"])
            self.assertEqual((r["row"]["name"], r["row"]["size"], r["row"]["mime"]), ("probe-bell.GIF", 70_000, "image/gif"))
            self.assertRegex(r["row"]["id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
            self.assertEqual(r["first"], {"arrayBuffer": 65536})
            self.assertEqual(r["last"], {"arrayBuffer": 70_000 - 65536})
            self.assertEqual(r["pastEnd"], {"rejected": "This file could not be read. Choose it again."})
            self.assertEqual(r["unknown"], {"rejected": "Choose the file again in your file manager."})
            self.assertEqual(r["dismissed"], {"value": None})
            self.assertEqual(r["afterDismiss"], {"rejected": "Choose the file again in your file manager."})


if __name__ == "__main__":
    unittest.main()
