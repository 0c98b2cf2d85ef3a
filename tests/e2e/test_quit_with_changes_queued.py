"""An app asked to end while changes of the "Open with" entry wait behind the applications
folder's lock, which another program keeps: it ends at once (the change waiting for the lock
gives up, those not begun are dropped), and a launch right after starts as usual."""
import os
import signal
import subprocess
import unittest

import harness

# Long enough for a loaded machine; far below the five seconds that each queued change
# would wait for the lock.
ENDS_WITHIN = 15


class QuitWithChangesQueuedTest(unittest.TestCase):
    def test_the_app_ends_at_once_and_the_next_launch_starts(self):
        with harness.Session(root_file="quit/changes-queued.html") as s:
            apps = os.path.join(s.data_home, "applications")
            before = sorted(os.listdir(apps))
            holder = subprocess.Popen(["flock", apps, "sh", "-c", "echo held; exec sleep 600"],
                                      stdout=subprocess.PIPE, text=True, start_new_session=True)
            try:
                self.assertEqual(holder.stdout.readline().strip(), "held")
                app = s.launch_app()
                s.wait_window("^Corvale Studio$")
                self.assertEqual(s.wait_report({"event": "queued"})["count"], 10)
                app.send_signal(signal.SIGTERM)
                try:
                    self.assertEqual(app.wait(ENDS_WITHIN), 0)
                except subprocess.TimeoutExpired:
                    self.fail(f"the app still ran {ENDS_WITHIN} s after SIGTERM")
                # No change ran past the lock.
                self.assertEqual(sorted(os.listdir(apps)), before)

                again = s.launch_app()
                s.wait_window("^Corvale Studio$")
                self.assertIsNone(again.poll(), s.app_output(again))
            finally:
                os.killpg(holder.pid, signal.SIGKILL)  # flock and the command that keeps its lock
                holder.wait(30)
                holder.stdout.close()


if __name__ == "__main__":
    unittest.main()
