#!/usr/bin/env python3
"""The log debug explorer in the real program on a large synthetic log: the
payload's size and the core's time for it (build/brenk-invoke), then in the
window the command's round trip (core, bridge and the page's parsing of the
answer), the time from the answer to the shown explorer, tab switches (the
Elite Insights JSON tab included), searches in the events list (the first
one builds the search texts), and memory against the JSON's size.

Run by hand from the repository root after a build, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- python3 bench/frontend/debug_explorer_bench.py [EVENTS] [--back-to-back]
EVENTS (default 200000) events go into one log written by
build/brenk-evtc-synthetic, with a stored parser JSON of some 8 MB (the
tab of its own); a generated library's first log is pointed at both.

Each round runs in a freshly started program, so the window's web process
holds nothing of an earlier round when its memory is read.

Times are measured in the page (performance.now to the frame that shows the
result), with the CPU time the web process's main thread used meanwhile
(/proc schedstat; on a loaded machine it stretches far less than the time).
Before each tab switch the bench waits until the web process is quiet (its
threads together under 10% of a CPU for 0.2 s, at most 5 s): for a few
seconds after a page change the window keeps drawing frames (composited by
Mesa's software GL, several CPUs busy; painted on the CPU, a fifth of the
main thread), and a click in that time waits for those frames, whatever the
page's own work. --back-to-back clicks at once, as the bench did before.

Memory, three figures, each against the JSON's size:
  - web process growth at 1 s: the resident size 1 s after the explorer
    shows, less the size at /tags before entering it; it holds the answer's
    text still uncollected (a 16-bit string, twice the JSON's bytes, when the
    JSON holds any non-ASCII character) and what the allocator keeps;
  - JS heap: the page's live JavaScript heap as JavaScriptCore reports it
    after the first full collection that follows the steps (the program
    runs with JSC_logGC=1; the page's heap is the one with most
    collections). JavaScriptCore collects the whole heap on a timer, some
    15 s after the last burst of allocation; the bench waits up to 45 s for
    it, else reports the last collection of any kind (said so, and that
    counts garbage of the older generation as live). This is the figure
    "heap" means: what the page keeps;
  - web process growth after that collection (plus 2 s for the allocator
    to hand back freed pages).
Before this bench ran each round in a fresh program and waited for that
collection, its one memory figure (the growth at 1 s, in one program
reloaded between rounds) swung between 1.8x and 4.1x: it held, or not, the
earlier round's document and this round's answer text, by when the
collector happened to run.
"""
import base64
import gzip
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error

from app_window import BUILD, AppWindow
from pages_bench import main_thread_cpu_ns
from process_cpu import cpu_ns

ROUNDS = 3
# (tab button, its panel's test id); the panel's heading names the tab.
TABS = [("Strikes", "strikes"), ("Buffs", "buffs"), ("Positions", "positions"), ("Agents", "agents"),
        ("Elite Insights JSON", "eiJson"), ("Events", "events")]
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


def quiet(pid, share=0.1, window=0.2, most=5.0):
    """Waits until the threads of `pid` together use under `share` of a CPU for `window` s; the seconds waited."""
    started = time.perf_counter()
    while time.perf_counter() - started < most:
        before = cpu_ns([pid])
        time.sleep(window)
        if (cpu_ns([pid]) - before) / 1e9 < share * window:
            break
    return time.perf_counter() - started


GC_START = re.compile(r"\[GC<(0x[0-9a-f]+)>: START .*?=> (Eden|Full)Collection")
GC_SIZE = re.compile(r"\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=")


def collections(log):
    """JavaScriptCore's collections in the order logged: (heap, kind, live kB after it), from a JSC_logGC=1 log."""
    kinds, done = {}, []
    for line in log.splitlines():
        start = GC_START.search(line)
        if start:
            kinds[start.group(1)] = start.group(2)
        size = GC_SIZE.search(line)
        if size and size.group(1) in kinds:
            done.append((size.group(1), kinds.pop(size.group(1)), int(size.group(2))))
    return done


def page_heap(log):
    """The page's heap in a JSC_logGC=1 log: the one with most collections."""
    counts = {}
    for heap, _, _ in collections(log):
        counts[heap] = counts.get(heap, 0) + 1
    return max(counts, key=counts.get) if counts else None


def next_full_collection(path, offset, most=45.0):
    """Waits for the page heap's first full collection logged in `path` past `offset` (at most `most` s);
    (live MB after it, "full"), else the last collection's (MB, kind), else (None, None)."""
    started = time.perf_counter()
    while True:
        with open(path) as f:
            log = f.read()
        page = page_heap(log)
        later = [c for c in collections(log[offset:]) if c[0] == page]
        full = [c for c in later if c[1] == "Full"]
        if full:
            return full[0][2] / 1024, "full"
        if time.perf_counter() - started > most:
            return (later[-1][2] / 1024, later[-1][1].lower()) if later else (None, None)
        time.sleep(0.5)


def stored_json(path):
    """A parser JSON of some 8 MB, gzipped, in the shape of a raid log's: players with their rotations."""
    players = [{
        "name": f"Player {p}", "account": f"player{p}.{1000 + p}", "profession": "Guardian", "group": 1 + p // 5,
        "dpsAll": [{"dps": 10000 + p, "damage": 5000000 + p, "condiDps": 3000, "powerDps": 7000 + p}],
        "rotation": [{"id": 9000 + s, "skills": [
            {"castTime": c * 1000 + s, "duration": 250 + c % 500, "timeGained": 0, "quickness": 0.5}
            for c in range(300)]} for s in range(40)],
    } for p in range(10)]
    document = {"eliteInsightsVersion": "2.70.0.0", "fightName": "Synthetic", "durationMS": 300000, "success": True,
                "players": players, "targets": [{"name": "Target", "totalHealth": 22021440}], "mechanics": []}
    with gzip.open(path, "wt") as f:
        json.dump(document, f)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    back_to_back = "--back-to-back" in sys.argv[1:]
    events = int(args[0]) if args else 200000
    shared = tempfile.mkdtemp(prefix="brenk-debug-bench-log-")
    log = os.path.join(shared, "synthetic.zevtc")
    ei_json = os.path.join(shared, "synthetic_kill.json.gz")
    subprocess.run([os.path.join(BUILD, "brenk-evtc-synthetic"), log, str(events)], check=True)
    stored_json(ei_json)

    def window():
        app = AppWindow("brenk-debug-bench-", 10, {})
        with sqlite3.connect(os.path.join(app.data, "brenk.db")) as db:
            db.execute("UPDATE evtcs SET path = ?, json_path = ? WHERE rowid = (SELECT min(rowid) FROM evtcs)", (log, ei_json))
        app.env["JSC_logGC"] = "1"
        app.stderr_path = os.path.join(app.work, "stderr.txt")
        app.stderr = open(app.stderr_path, "w")
        return app

    first = window()
    started = time.perf_counter()
    answer = subprocess.run([os.path.join(BUILD, "brenk-invoke"), "--no-background", "local_logs_get_debug_by_path",
                             json.dumps({"path": log})], env=first.env, capture_output=True, check=True).stdout
    core_ms = (time.perf_counter() - started) * 1000
    payload = answer.split(b" ", 2)[2]
    json_mb = len(payload) / 1e6
    ascii_only = payload.isascii()
    counts = json.loads(payload)
    raw_events = len(counts["evtcParseRaw"]["events"])
    ei_mb = len(json.dumps(counts["eliteInsightsJson"], separators=(",", ":"))) / 1e6 if counts["eliteInsightsJson"] else 0
    del counts, answer, payload
    core_load = load()

    route = "#/logs/debug/local-" + base64.urlsafe_b64encode(log.encode()).decode().rstrip("=")
    shown, tabs, first_search, searches, waits = [], [], [], [], []
    growth, settled, heaps = [], [], []
    try:
        for round_ in range(ROUNDS):
            app = first if round_ == 0 else window()
            with app:
                web = web_process(app.driver.pid)

                def timed(*args):
                    before = main_thread_cpu_ns([web])
                    try:
                        result = app.run_async(TIMED, *args)
                    except urllib.error.HTTPError as error:
                        page = app.run("return document.body.innerText.slice(0, 300);")
                        raise RuntimeError(f"{args[0]} {args[1]!r}: {error.read()[:300]!r}; the page shows {page!r}") from error
                    return {**result, "cpu": (main_thread_cpu_ns([web]) - before) / 1e6}

                app.reload_at("/tags")
                quiet(web)
                before = rss_mb(web)
                shown.append(timed("route", route, "[data-testid=debug-panel-events] [data-testid=debug-count]",
                                   f"{raw_events}"))
                time.sleep(1.0)
                growth.append(rss_mb(web) - before)
                for tab, testid in TABS:
                    if not back_to_back:
                        waits.append(quiet(web))
                    tabs.append(timed("tab", tab, f"[data-testid=debug-panel-{testid}] h2", tab))
                for i, text in enumerate(SEARCHES):
                    timed("search", "", "[data-testid=debug-panel-events] [data-testid=debug-count]", str(raw_events))
                    result = timed("search", text, "[data-testid=debug-panel-events] [data-testid=debug-count]", " / ")
                    (first_search if i == 0 else searches).append(result)
                # JavaScriptCore collects the whole heap on a timer, some 15 s after the last burst.
                with open(app.stderr_path) as f:
                    heaps.append(next_full_collection(app.stderr_path, len(f.read())))
                time.sleep(2.0)  # the allocator hands freed pages back
                settled.append(rss_mb(web) - before)
            window_load = load()
    finally:
        shutil.rmtree(shared, ignore_errors=True)

    def trip(result):
        payloads = [m for m in result["measures"] if m["name"] == "debug-payload"]
        return payloads[-1] if payloads else None

    def rounds(results, key="total"):
        return ", ".join(f"{r[key]:.0f}" for r in results)

    print(f"log: {events:,} synthetic events ({raw_events:,} raw events in the payload), stored parser JSON "
          f"{ei_mb:.1f} MB; JSON {json_mb:.1f} MB{'' if ascii_only else ', with non-ASCII characters'}")
    print(f"core alone: brenk-invoke local_logs_get_debug_by_path {core_ms:.0f} ms, process start included ({core_load})")
    print(f"in the window ({window_load} after the rounds), median of {ROUNDS} rounds, each in a fresh program; "
          "main-thread CPU in brackets:")
    totals = [r["total"] for r in shown]
    trips = [trip(r) for r in shown]
    after = [r["total"] - (t["start"] + t["ms"]) for r, t in zip(shown, trips) if t]
    views = [sum(m["ms"] for m in r["measures"] if m["name"] == "debug-view") for r in shown]
    print(f"  entering the explorer to its events shown: {statistics.median(totals):.0f} ms (rounds: {rounds(shown)})")
    if after:
        print(f"    command round trip (core, bridge, parsing the answer): {statistics.median(t['ms'] for t in trips if t):.0f} ms")
        print(f"    answer to shown: {statistics.median(after):.0f} ms (of it classifying the payload: {statistics.median(views):.0f} ms)")
    tab_ms = sorted(r["total"] for r in tabs)
    how = "clicked at once after the previous step" if back_to_back else \
        f"each from a quiet web process (waited {statistics.median(waits):.1f} s median, {max(waits):.1f} s max)"
    print(f"  tab switch, {how}: median {statistics.median(tab_ms):.0f} ms ({statistics.median(r['cpu'] for r in tabs):.0f}), "
          f"max {tab_ms[-1]:.0f} ms")
    per_tab = ", ".join(tab + " " + "/".join(f"{r['total']:.0f} ({r['cpu']:.0f})" for r in tabs[j::len(TABS)])
                        for j, (tab, _) in enumerate(TABS))
    print(f"    by tab, each round: {per_tab}")
    print(f"  first search of the events list (builds the search texts): {statistics.median(r['total'] for r in first_search):.0f} ms "
          f"({statistics.median(r['cpu'] for r in first_search):.0f}; rounds: {rounds(first_search)})")
    print(f"  later searches: median {statistics.median(r['total'] for r in searches):.0f} ms "
          f"({statistics.median(r['cpu'] for r in searches):.0f}), max {max(r['total'] for r in searches):.0f} ms")
    print(f"  web process growth at 1 s: {statistics.median(growth):.0f} MB = {statistics.median(growth) / json_mb:.2f}x "
          f"the JSON (rounds: {', '.join(f'{g:.0f}' for g in growth)} MB)")
    print(f"  web process growth after the steps and the full collection that follows them: {statistics.median(settled):.0f} MB = "
          f"{statistics.median(settled) / json_mb:.2f}x (rounds: {', '.join(f'{g:.0f}' for g in settled)} MB)")
    known = [(mb, kind) for mb, kind in heaps if mb is not None]
    if known:
        mbs = [mb for mb, _ in known]
        kinds = sorted({kind for _, kind in known})
        print(f"  JS heap, live after the first {' or '.join(kinds)} collection after the steps: {statistics.median(mbs):.0f} MB = "
              f"{statistics.median(mbs) / json_mb:.2f}x the JSON (rounds: {', '.join(f'{mb:.0f} {kind}' for mb, kind in known)})")
    else:
        print("  JS heap: no collection of the page's heap was logged after the steps")


if __name__ == "__main__":
    main()
