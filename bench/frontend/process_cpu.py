"""CPU time spent by the program's processes (the window's process and the
web engine's), read from /proc: on a shared, loaded machine the time until a
frame shows stretches with the load, while the CPU time a step costs changes
far less, so the benches print both."""
import os


def _parent(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # The command name may hold blanks and parentheses: fields follow the last ")".
    return int(stat[stat.rindex(")") + 2:].split()[1])


def process_tree(root):
    """`root` and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = _parent(entry)
            except (OSError, ValueError):
                pass
    tree, frontier = [root], [root]
    while frontier:
        frontier = [pid for pid, parent in parents.items() if parent in frontier]
        tree += frontier
    return tree


def cpu_ns(pids):
    """Nanoseconds on a CPU so far, summed over every thread of `pids` (schedstat's first field)."""
    total = 0
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for thread in threads:
            try:
                with open(f"/proc/{pid}/task/{thread}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError):
                pass
    return total


def load_average():
    """The one-minute load average, as the kernel reports it."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class CpuClock:
    """Measures the CPU milliseconds the processes under `root` spend in a step."""

    def __init__(self, root):
        self.root = root

    def measure(self, step):
        """Runs `step()`; returns (its result, CPU milliseconds of the tree meanwhile)."""
        pids = process_tree(self.root)
        before = cpu_ns(pids)
        result = step()
        return result, (cpu_ns(pids) - before) / 1e6
