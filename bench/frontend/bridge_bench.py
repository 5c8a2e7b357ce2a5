#!/usr/bin/env python3
"""Round trip of trivial commands through the command bridge of the real
program, from a page that does nothing else: `plugin:app|version` (answered
by the bridge itself) and `get_setting` (a core command answered on the GTK
thread), each sent N times one after the other, once with the page idle
before each call and once back to back.

Run by hand from the repository root after a build, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- python3 bench/frontend/bridge_bench.py [N] [IDLE_MS]
N (default 200) calls per command and way; IDLE_MS (default 250) the page's
idle time before each call of the idle way. A small library (100 generated
logs) in a private data folder under /tmp, removed at the end.

Each call is split with the program's trace (BRENK_BRIDGE_TRACE, wall-clock
microseconds) against the page's clock (performance.timeOrigin + now(), whole
milliseconds in WebKit): page send -> handler entry in the program ->
command answered -> reply handed to WebKit -> page promise resolved. Both
clocks are the machine's wall clock; the page's whole milliseconds make each
of its two legs exact to about 1 ms only, the program's legs are exact.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from app_window import AppWindow

COMMANDS = (("plugin:app|version", {}), ("get_setting", {"key": "theme"}))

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


def report(title, rows, traces):
    trips = [resolved - sent for sent, resolved in rows]
    print(f"  {title}: round trip {describe(trips)}")
    if len(traces) != len(rows):
        print(f"    ({len(traces)} trace lines for {len(rows)} calls: legs not split)")
        return
    legs = {"page send -> handler entry": [], "handler entry -> command answered": [],
            "command answered -> reply handed to WebKit": [], "reply handed to WebKit -> promise resolved": []}
    names = list(legs)
    for (sent, resolved), (_, arrived, _, answered, _, replied) in zip(rows, traces):
        legs[names[0]].append(arrived / 1000 - sent)
        legs[names[1]].append((answered - arrived) / 1000)
        legs[names[2]].append((replied - answered) / 1000)
        legs[names[3]].append(resolved - replied / 1000)
    for name in names:
        print(f"    {name:44} {describe(legs[name])}")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    idle = int(sys.argv[2]) if len(sys.argv) > 2 else 250
    log = tempfile.NamedTemporaryFile(prefix="brenk-bridge-bench-", suffix=".log", delete=False)
    results = []
    try:
        app = AppWindow("brenk-bridge-bench-", 100, {"onboarding": False})
        app.env["BRENK_BRIDGE_TRACE"] = "1"
        app.stderr = log
        with app:
            # A page whose script asks nothing by itself once shown.
            app.run("location.hash = '#/tags'; return true;")
            app.wait("return !!document.querySelector('main') && !document.querySelector('[aria-label=Loading]');")
            page_state = app.run("return `visibility ${document.visibilityState}, focus ${document.hasFocus()}`;")
            offset = 0
            for cmd, args in COMMANDS:
                for way, gap in (("idle page", idle), ("back to back", 0)):
                    _, offset = read_traces(log.name, offset, cmd)
                    rows = app.run_async(CALLS, cmd, args, count, gap)
                    if isinstance(rows, dict):
                        raise RuntimeError(f"{cmd}: {rows['error']}")
                    traces, offset = read_traces(log.name, offset, cmd)
                    results.append((f"{cmd}, {way}", rows, traces))
        probe = wake_probe(count, idle)
        load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    finally:
        log.close()
        os.unlink(log.name)

    print(f"{count} calls per line, idle {idle} ms before each call of an idle-page line; "
          f"load average (1, 5, 15 min) at the end: {load}")
    print(f"page: {page_state}")
    for title, rows, traces in results:
        report(title, rows, traces)
    print(f"  machine's own wake-up (a byte to a resting process and back, idle {idle} ms before each): {describe(probe)}")


if __name__ == "__main__":
    main()
