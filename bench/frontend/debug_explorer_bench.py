#!/usr/bin/env python3
"""The log debug explorer in the real program on a large synthetic log: the
payload's size and the core's time for it (build/brenk-invoke), then in the
window the command's round trip (core, bridge and the page's parsing of the
answer), the time from the answer to the shown explorer, tab switches,
searches in the events list (the first one builds the search texts), and the
page process's memory growth against the JSON's size.

Run by hand from the repository root after a build, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- python3 bench/frontend/debug_explorer_bench.py [EVENTS]
EVENTS (default 200000) events go into one log written by
build/brenk-evtc-synthetic; a generated library's first log is pointed at it.
Times are measured in the page (performance.now to the frame that shows the
result); the memory is the resident size of the window's web process.
"""
import base64
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.error

from app_window import BUILD, AppWindow

ROUNDS = 3
TABS = ["Strikes", "Buffs", "Positions", "Agents", "Events"]
SEARCHES = ["9012", "skill=9100", "src=1003"]

# Runs one step and resolves with the milliseconds until a frame where the
# element of `selector` contains `text` (after a search: and shows another
# text than before it), plus the page's measures taken meanwhile.
TIMED = """
const [action, value, selector, text] = arguments;
const done = arguments[arguments.length - 1];
const prior = document.querySelector(selector)?.textContent;
const t0 = performance.now();
if (action === 'route') location.hash = value;
else if (action === 'tab') [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent === value).click();
else if (action === 'search') {
  const input = document.querySelector('[data-testid=debug-panel-events] input[type=search]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const check = () => {
  const el = document.querySelector(selector);
  // A search waits for another count than the one before it; clearing it, for the whole list's count.
  const ready = action !== 'search' ? el && el.textContent.includes(text)
    : value === '' ? el && !el.textContent.includes(' / ')
    : el && el.textContent.includes(text) && el.textContent !== prior;
  if (ready) {
    const total = performance.now() - t0;
    const measures = performance.getEntriesByType('measure')
      .filter((m) => m.name.startsWith('brenk:') && m.startTime >= t0)
      .map((m) => ({ name: m.name.slice(6), start: m.startTime - t0, ms: m.duration }));
    return done({ total, measures, shown: el.textContent });
  }
  requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""


def load():
    return "load average " + " / ".join(f"{x:.1f}" for x in os.getloadavg())


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def web_process(root):
    """The WebKitWebProcess under `root` (the driver), by process tree."""
    todo = [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass
        todo += children(pid)
    raise RuntimeError("no web process found under the driver")


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    events = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
    app = AppWindow("brenk-debug-bench-", 10, {})
    log = os.path.join(app.work, "synthetic.zevtc")
    subprocess.run([os.path.join(BUILD, "brenk-evtc-synthetic"), log, str(events)], check=True)
    with sqlite3.connect(os.path.join(app.data, "brenk.db")) as db:
        db.execute("UPDATE evtcs SET path = ? WHERE rowid = (SELECT min(rowid) FROM evtcs)", (log,))

    started = time.perf_counter()
    answer = subprocess.run([os.path.join(BUILD, "brenk-invoke"), "--no-background", "local_logs_get_debug_by_path",
                             json.dumps({"path": log})], env=app.env, capture_output=True, check=True).stdout
    core_ms = (time.perf_counter() - started) * 1000
    payload = answer.split(b" ", 2)[2]
    json_mb = len(payload) / 1e6
    counts = json.loads(payload)
    raw_events = len(counts["evtcParseRaw"]["events"])
    del counts, answer, payload
    core_load = load()

    def timed(*args):
        try:
            return app.run_async(TIMED, *args)
        except urllib.error.HTTPError as error:
            shown = app.run("return document.body.innerText.slice(0, 300);")
            raise RuntimeError(f"{args[0]} {args[1]!r}: {error.read()[:300]!r}; the page shows {shown!r}") from error

    route = "#/logs/debug/local-" + base64.urlsafe_b64encode(log.encode()).decode().rstrip("=")
    shown, tabs, first_search, searches, growth = [], [], [], [], []
    with app:
        web = web_process(app.driver.pid)
        for _ in range(ROUNDS):
            # A fresh document each round: the explorer's cache is empty.
            app.reload_at("/tags")
            before = rss_mb(web)
            shown.append(timed("route", route, "[data-testid=debug-panel-events] [data-testid=debug-count]",
                                       f"{raw_events}"))
            time.sleep(1.0)
            growth.append(rss_mb(web) - before)
            for tab in TABS:
                selector = f"[data-testid=debug-panel-{tab.lower()}] h2"
                tabs.append(timed("tab", tab, selector, tab))
            for i, text in enumerate(SEARCHES):
                timed("search", "", "[data-testid=debug-panel-events] [data-testid=debug-count]", str(raw_events))
                result = timed("search", text, "[data-testid=debug-panel-events] [data-testid=debug-count]",
                                       " / ")
                (first_search if i == 0 else searches).append(result)
        window_load = load()

    def trip(result):
        payloads = [m for m in result["measures"] if m["name"] == "debug-payload"]
        return payloads[-1] if payloads else None

    print(f"log: {events:,} synthetic events ({raw_events:,} raw events in the payload); JSON {json_mb:.1f} MB")
    print(f"core alone: brenk-invoke local_logs_get_debug_by_path {core_ms:.0f} ms, process start included ({core_load})")
    print(f"in the window ({window_load} after the rounds), median of {ROUNDS} rounds:")
    totals = [r["total"] for r in shown]
    trips = [trip(r) for r in shown]
    after = [r["total"] - (t["start"] + t["ms"]) for r, t in zip(shown, trips) if t]
    views = [sum(m["ms"] for m in r["measures"] if m["name"] == "debug-view") for r in shown]
    print(f"  entering the explorer to its events shown: {statistics.median(totals):.0f} ms "
          f"(rounds: {', '.join(f'{t:.0f}' for t in totals)})")
    if after:
        print(f"    command round trip (core, bridge, parsing the answer): {statistics.median(t['ms'] for t in trips if t):.0f} ms")
        print(f"    answer to shown: {statistics.median(after):.0f} ms (of it classifying the payload: {statistics.median(views):.0f} ms)")
    tab_ms = sorted(r["total"] for r in tabs)
    print(f"  tab switch ({', '.join(TABS)}): median {statistics.median(tab_ms):.0f} ms, max {tab_ms[-1]:.0f} ms")
    per_tab = ", ".join(tab + " " + "/".join(f"{r['total']:.0f}" for r in tabs[j::len(TABS)]) for j, tab in enumerate(TABS))
    print(f"    by tab, each round: {per_tab}")
    print(f"  first search of the events list (builds the search texts): {statistics.median(r['total'] for r in first_search):.0f} ms")
    print(f"  later searches: median {statistics.median(r['total'] for r in searches):.0f} ms, "
          f"max {max(r['total'] for r in searches):.0f} ms")
    print(f"  web process growth once shown: {statistics.median(growth):.0f} MB = "
          f"{statistics.median(growth) / json_mb:.2f}x the JSON ({', '.join(f'{g:.0f}' for g in growth)} MB)")


if __name__ == "__main__":
    main()
