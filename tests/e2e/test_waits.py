"""A wait on a person or another program holds no worker of the app, in the real engine."""
import unittest

import harness


class OneWorkerTest(unittest.TestCase):
    def test_calls_are_answered_while_a_save_dialog_stays_open(self):
        with harness.Session(root_file="waits/dialog.html", portal={"answer": "never"}) as s:
            s.launch_app(env={"CORVALE_WORKER_THREADS": "1"})
            s.wait_portal({"method": "SaveFile"})
            # Before, the dialog's wait held the only worker for up to 300 seconds.
            r = s.wait_report({"event": "answered"}, timeout=30)
            self.assertEqual(r["action"], {"ok": None})
            self.assertEqual(r["cancel"], {"ok": None})
            self.assertFalse(r["saveSettled"], "the dialog was answered")


if __name__ == "__main__":
    unittest.main()
