#!/usr/bin/env python3
"""DataTable with 100,000 rows against a bare virtualised list of the same
rows, in WebKit's MiniBrowser (the window's engine), driven by WebKitWebDriver.

Run by hand from the repository root, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" python3 bench/frontend/table_bench.py [options]
      --modes bare,table   variants of the bench page (frontend/bench/table):
                           bare (a bare list), table (DataTable, 100,000 rows
                           of 20 cells), logs (the logs page's real columns
                           over 10,000 logs)
      --against REV        also builds the page with the product sources
                           (frontend/src) of git revision REV and runs every
                           table variant of both, alternating (named
                           "table@REV")
      --rounds N           rounds (default 3)
      --try VARIANT        (repeatable) one more variant of this build: a mode
                           with more of the page's address, e.g.
                           "logs&css=svg{display:none}" (style rules added
                           to the page), to try an idea against the same page
It builds the bench page, serves it on 127.0.0.1, loads each variant in turn
(every round runs each variant once, alternating, so machine load hits all
alike) and prints DOM elements, mount time, script time per scrolled frame
(median, p95: the page's scroll listeners, given each step's event at once,
where the virtualiser renders and commits), React render time alone,
commits, frames per second, and the web process's main-thread CPU per
scrolled frame (script, style, layout and painting; a loaded machine
lengthens it far less than it lengthens frames), with the machine's load
average. A variant that did not scroll, or rendered nothing while scrolling,
stops the run: its frame rate would be an idle page's.
"""
import argparse
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import quote

from app_window import request, start_driver
from process_cpu import process_tree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FRONTEND = os.path.join(ROOT, "frontend")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
FRAMES = 240  # the page's scrolled frames


def build(frontend, out):
    subprocess.run(["npx", "vite", "build", "--config", "bench/vite.config.ts", "--logLevel", "warn"], cwd=frontend,
                   check=True, env={**os.environ, "BENCH_OUT": out})


def revision_frontend(rev, work):
    """A front-end folder with `rev`'s product sources and this bench page
    (built with this build's style steps)."""
    folder = os.path.join(work, "frontend")
    os.makedirs(folder)
    archive = subprocess.run(["git", "archive", rev, "frontend/src"], cwd=ROOT, check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "--strip-components=1", "-C", folder], input=archive, check=True)
    shutil.copytree(os.path.join(FRONTEND, "bench"), os.path.join(folder, "bench"))
    for name in ("package.json", "node_modules", "scripts"):
        os.symlink(os.path.join(FRONTEND, name), os.path.join(folder, name))
    return folder


def web_main_cpu_ns(driver):
    """CPU time of the main thread of each web process under the driver, by pid."""
    times = {}
    for pid in process_tree(driver.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"WebKitWebProcess" not in f.read():
                    continue
            with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
                times[pid] = int(f.read().split()[0])
        except OSError:
            continue
    return times


def run_variant(base, session, driver, url):
    def page(script):
        return request(base, "POST", f"/session/{session}/execute/sync", {"script": script, "args": []})

    request(base, "POST", f"/session/{session}/url", {"url": url})
    for _ in range(1800):
        if page("return !!(window.__BENCH__ && window.__BENCH__.mounted);"):
            break
        time.sleep(0.1)
    before = web_main_cpu_ns(driver)
    page("window.__BENCH_GO__ = true; return true;")
    for _ in range(3000):
        figures = page("return window.__BENCH__ || null;")
        if figures and figures.get("done"):
            break
        time.sleep(0.1)
    # Only the processes that were there before scrolling: one started
    # meanwhile (kept ready for a later page) is not the page's work.
    after = web_main_cpu_ns(driver)
    figures["cpuPerFrameMs"] = sum(after[pid] - before[pid] for pid in before if pid in after) / 1e6 / FRAMES
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--modes", default="bare,table")
    parser.add_argument("--against")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--try", dest="tries", action="append", default=[])
    args = parser.parse_args()
    modes = args.modes.split(",")

    work = tempfile.mkdtemp(prefix="brenk-table-bench-")
    variants = {}  # name -> page path under the served folder
    build(FRONTEND, os.path.join(work, "cur"))
    for mode in modes:
        variants[mode] = f"cur/index.html?mode={quote(mode, safe='&=')}"
    for variant in args.tries:
        variants[variant] = f"cur/index.html?mode={quote(variant, safe='&=')}"
    if args.against:
        build(revision_frontend(args.against, os.path.join(work, "src")), os.path.join(work, "rev"))
        for mode in modes:
            if mode != "bare":
                variants[f"{mode}@{args.against}"] = f"rev/index.html?mode={quote(mode, safe='&=')}"
    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=work)  # noqa: E731
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = socketserver.TCPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"

    driver, base = start_driver()
    results = {name: [] for name in variants}
    loads = [os.getloadavg()[0]]
    try:
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": MINIBROWSER, "args": ["--automation", "--geometry=1600x900"]}}}}
        session = request(base, "POST", "/session", caps)["sessionId"]
        for _ in range(args.rounds):
            for name, path in variants.items():
                figures = run_variant(base, session, driver, f"{origin}/{path}")
                if not figures or not figures.get("scrolledTo") or not figures.get("commits"):
                    raise RuntimeError(f"{name}: the list did not scroll or rendered nothing while scrolling: {figures}")
                results[name].append(figures)
            loads.append(os.getloadavg()[0])
        request(base, "DELETE", f"/session/{session}")
    finally:
        driver.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    def median(name, key):
        values = sorted(r[key] for r in results[name])
        return values[len(values) // 2]

    width = max(10, max(len(name) for name in variants) + 2)
    print(f"{'':{width}}{'DOM':>8}{'DOM scrolled':>14}{'mount ms':>10}{'script p50':>12}{'script p95':>12}"
          f"{'render p50':>12}{'render p95':>12}{'commits':>9}{'fps':>8}{'CPU/frame':>11}")
    for name in variants:
        print(f"{name:{width}}{median(name, 'domElements'):>8}{median(name, 'domElementsScrolled'):>14}"
              f"{median(name, 'mountMs'):>10.0f}{median(name, 'scriptMedianMs'):>12.2f}{median(name, 'scriptP95Ms'):>12.2f}"
              f"{median(name, 'renderMedianMs'):>12.2f}{median(name, 'renderP95Ms'):>12.2f}"
              f"{median(name, 'commits'):>9}{median(name, 'fps'):>8.1f}{median(name, 'cpuPerFrameMs'):>11.1f}")
        print(f"{'':{width}}rounds: fps " + ", ".join(f"{r['fps']:.1f}" for r in results[name])
              + "; CPU/frame " + ", ".join(f"{r['cpuPerFrameMs']:.1f}" for r in results[name]))
    print("load average (1 min) over the rounds: " + " → ".join(f"{x:.1f}" for x in loads))
    if "bare" in variants:
        for name in variants:
            if name.startswith("table"):
                print(f"{name} fps / bare fps: {median(name, 'fps') / median('bare', 'fps'):.2f} (medians of {args.rounds} rounds)")


if __name__ == "__main__":
    sys.exit(main())
