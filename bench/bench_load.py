"""The machine's load as the benches print it beside their figures."""
import os


def load_line(before, after):
    """One line: the load averages before and after a run (os.getloadavg()), and the CPUs."""
    return ("Load average (1, 5, 15 min): before " + " ".join(f"{v:.2f}" for v in before)
            + ", after " + " ".join(f"{v:.2f}" for v in after) + f"; {os.cpu_count()} CPUs")
