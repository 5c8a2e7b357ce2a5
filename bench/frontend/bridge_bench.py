#!/usr/bin/env python3
"""Round trip of trivial commands through the command bridge of the real
program, from a page that does nothing else: `plugin:app|version` (answered
by the bridge itself), `get_setting` (a core command answered on the GTK
thread) and `engine_get_status` (a core command run as a task of the
runtime), each sent N times one after the other, once with the page idle
before each call and once back to back.

Run by hand from the repository root after a build, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- python3 bench/frontend/bridge_bench.py [--sched] [N] [IDLE_MS] [LOGS] [ROUTE]
N (default 200) calls per command and way; IDLE_MS (default 250) the page's
idle time before each call of the idle way; LOGS (default 100) generated logs
in a private data folder under /tmp, removed at the end; ROUTE (default /,
the home page, whose content does not scroll) the page the calls are sent
from. On a page whose content scrolls, the web process at times keeps
compositing some 60 frames a second for seconds while nothing moves (seen
under the driver after route changes and scrolls; no script or animation of
the page's own asks for those frames).

Each call is split with the program's trace (BRENK_BRIDGE_TRACE, wall-clock
microseconds) against the page's clock (performance.timeOrigin + now(), whole
milliseconds in WebKit): page send -> handler entry in the program ->
command answered -> reply handed to WebKit -> page promise resolved. Both
clocks are the machine's wall clock; the page's whole milliseconds make each
of its two legs exact to a ms or two only (the page's clock also runs a little
off the wall clock); their sum, the round trip less the program's legs, is
exact to the page's millisecond.

--sched (needs `perf` and the right to trace the scheduler): while the first
idle-page line runs, `perf sched record` of the whole machine; then, for the
threads a call wakes in turn (the web process's IPC receive thread and main
thread, the program's receive thread and GTK thread), how long each waited
for a CPU once woken ("sch delay": a busy machine's queue, or an idle virtual
CPU slow to wake).
"""
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from app_window import AppWindow

# Answered by the bridge itself; by the core on the GTK thread; by the core as
# a task of its runtime (worker and blocking pool, a small SQL read).
COMMANDS = (("plugin:app|version", {}), ("get_setting", {"key": "theme"}), ("engine_get_status", {}))

# Sends `count` calls one after the other, `idle` ms after the previous answer
# (none when 0); resolves with [sent, resolved] per call, wall-clock ms.
CALLS = """
const [cmd, args, count, idle] = arguments;
const done = arguments[arguments.length - 1];
const ipc = window.__BRENK_IPC__;
const clock = () => performance.timeOrigin + performance.now();
const rest = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  const rows = [];
  for (let i = 0; i < count; i++) {
    if (idle > 0) await rest(idle);
    const sent = clock();
    await ipc.invoke(cmd, args);
    rows.push([sent, clock()]);
  }
  return rows;
})().then(done, (error) => done({ error: String(error) }));
"""

TRACE = re.compile(r"bridge-trace cmd=(\S*) arrived=(\d+)/(\d+) done=(\d+)/(\d+) replied=(\d+)/(\d+)")


# Echoes every byte it reads: the other end of the machine's own wake-up probe.
ECHO = "import os\nwhile os.read(0, 1): os.write(1, b'x')\n"


def wake_probe(count, idle):
    """Round trips of one byte to a sleeping echo process and back after
    `idle` ms of rest: what two plain wake-ups cost here, beside the bridge's."""
    echo = subprocess.Popen([sys.executable, "-c", ECHO], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    trips = []
    try:
        for _ in range(count):
            time.sleep(idle / 1000)
            start = time.perf_counter()
            echo.stdin.write(b"x")
            echo.stdout.read(1)
            trips.append((time.perf_counter() - start) * 1000)
    finally:
        echo.stdin.close()
        echo.wait()
    return trips


def program_pids(work):
    """The program living in `work` and its web process: (program, web process)."""
    program = web = None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"XDG_DATA_HOME={work}/data".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm == "brenk":
            program = int(pid)
        elif comm.startswith("WebKitWebProces"):
            web = int(pid)
    return program, web


SWITCH = re.compile(r"^\s*[\d.]+\s+\[\d+\]\s+(.+?)\[(\d+)(?:/(\d+))?\]\s+[\d.]+\s+([\d.]+)\s+[\d.]+\s*$")


def sched_delays(data, program, web):
    """Scheduling delay (ms) of each wake-up of the threads on a call's path."""
    text = subprocess.run(["perf", "sched", "timehist", "-i", data, "--pid", f"{program},{web}"],
                          capture_output=True, text=True).stdout
    names = {(program, True): "program's GTK thread", (program, False): "program's IPC receive thread",
             (web, True): "web process main thread", (web, False): "web process IPC receive thread"}
    delays = {name: [] for name in names.values()}
    for line in text.splitlines():
        m = SWITCH.match(line)
        if not m:
            continue
        comm, tid, pid, delay = m.group(1), int(m.group(2)), int(m.group(3) or m.group(2)), float(m.group(4))
        if tid == pid:
            delays[names[(pid, True)]].append(delay)
        elif comm == "ReceiveQueue" and pid in (program, web):
            delays[names[(pid, False)]].append(delay)
    return delays


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


def describe(xs):
    return f"p50 {statistics.median(xs):6.2f}  p95 {pct(xs, 95):6.2f}  max {max(xs):6.2f} ms"


def read_traces(path, offset, cmd):
    with open(path, errors="replace") as f:
        f.seek(offset)
        text = f.read()
        end = f.tell()
    traces = [tuple(int(x) for x in m.groups()[1:]) for m in TRACE.finditer(text) if m.group(1) == cmd]
    return traces, end


def matching(rows, traces):
    """The trace of each call. When the page sent the same command itself
    meanwhile, the one that arrived between the call's send and its answer,
    with some leeway: the page's clock runs up to a few ms off the wall clock."""
    if len(traces) == len(rows):
        return traces
    found = []
    for sent, resolved in rows:
        trace = next((t for t in traces if sent - 5 <= t[1] / 1000 <= resolved + 5 and t not in found), None)
        if trace is None:
            return None
        found.append(trace)
    return found


def report(title, rows, traces):
    trips = [resolved - sent for sent, resolved in rows]
    print(f"  {title}: round trip {describe(trips)}")
    traces = matching(rows, traces)
    if traces is None:
        print("    (a call without its trace line: legs not split)")
        return
    legs = {"page send -> handler entry": [], "handler entry -> command answered": [],
            "command answered -> reply handed to WebKit": [], "reply handed to WebKit -> promise resolved": [],
            "both WebKit legs (round trip less the program)": []}
    names = list(legs)
    for (sent, resolved), (_, arrived, _, answered, _, replied) in zip(rows, traces):
        legs[names[0]].append(arrived / 1000 - sent)
        legs[names[1]].append((answered - arrived) / 1000)
        legs[names[2]].append((replied - answered) / 1000)
        legs[names[3]].append(resolved - replied / 1000)
        legs[names[4]].append(resolved - sent - (replied - arrived) / 1000)
    for name in names:
        print(f"    {name:44} {describe(legs[name])}")


def main():
    sched = "--sched" in sys.argv[1:]
    args = [a for a in sys.argv[1:] if a != "--sched"]
    count = int(args[0]) if len(args) > 0 else 200
    idle = int(args[1]) if len(args) > 1 else 250
    logs = int(args[2]) if len(args) > 2 else 100
    route = args[3] if len(args) > 3 else "/"
    log = tempfile.NamedTemporaryFile(prefix="brenk-bridge-bench-", suffix=".log", delete=False)
    perf_data = log.name + ".perf"
    results = []
    delays = None
    try:
        app = AppWindow("brenk-bridge-bench-", logs, {"onboarding": False})
        app.env["BRENK_BRIDGE_TRACE"] = "1"
        app.stderr = log
        with app:
            app.run("location.hash = '#' + arguments[0]; return true;", route)
            app.wait("return !!document.querySelector('main') && !document.querySelector('[aria-label=Loading]');")
            page_state = app.run("return `visibility ${document.visibilityState}, focus ${document.hasFocus()}`;")
            offset = 0
            for cmd, args in COMMANDS:
                for way, gap in (("idle page", idle), ("back to back", 0)):
                    _, offset = read_traces(log.name, offset, cmd)
                    recorder = None
                    if sched and delays is None and gap:
                        recorder = subprocess.Popen(["perf", "sched", "record", "-a", "-o", perf_data],
                                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        time.sleep(1)
                    rows = app.run_async(CALLS, cmd, args, count, gap)
                    if recorder:
                        recorder.send_signal(signal.SIGINT)
                        recorder.wait()
                        delays = sched_delays(perf_data, *program_pids(app.work))
                    if isinstance(rows, dict):
                        raise RuntimeError(f"{cmd}: {rows['error']}")
                    traces, offset = read_traces(log.name, offset, cmd)
                    results.append((f"{cmd}, {way}", rows, traces))
        probe = wake_probe(count, idle)
        load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    finally:
        log.close()
        os.unlink(log.name)
        if os.path.exists(perf_data):
            os.unlink(perf_data)

    print(f"{logs} logs, calls from {route}; {count} calls per line, idle {idle} ms before each call of an idle-page line; "
          f"load average (1, 5, 15 min) at the end: {load}")
    print(f"page: {page_state}")
    for title, rows, traces in results:
        report(title, rows, traces)
    print(f"  machine's own wake-up (a byte to a resting process and back, idle {idle} ms before each): {describe(probe)}")
    if delays is not None:
        print(f"  wait for a CPU once woken, during the line '{results[0][0]}' (perf sched):")
        for name, xs in delays.items():
            print(f"    {name:32} {len(xs):5} wake-ups: " + (describe(xs) if xs else "none"))


if __name__ == "__main__":
    main()
