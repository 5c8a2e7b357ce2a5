#!/usr/bin/env python3
"""DataTable with 100,000 rows against a bare virtualised list of the same
rows, in WebKit's MiniBrowser (the window's engine), driven by WebKitWebDriver.

Run by hand from the repository root, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" python3 bench/frontend/table_bench.py
It builds the bench page (frontend/bench/table), serves it on 127.0.0.1,
loads each variant in turn (three rounds, alternating, so machine load hits
both alike) and prints DOM elements, mount time, script time per scrolled
frame (median, p95: the page's scroll listeners, given each step's event at
once, where the virtualiser renders and commits), React render time alone,
commits and frames per second, with the machine's load average. A variant
that did not scroll, or rendered nothing while scrolling, stops the run: its
frame rate would be an idle page's.
"""
import http.server
import os
import socketserver
import subprocess
import sys
import threading
import time

from app_window import request, start_driver

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FRONTEND = os.path.join(ROOT, "frontend")
OUT = "/tmp/brenk-table-bench"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def main():
    subprocess.run(["npx", "vite", "build", "--config", "bench/vite.config.ts", "--logLevel", "warn"], cwd=FRONTEND,
                   check=True, env={**os.environ, "BENCH_OUT": OUT})
    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=OUT)  # noqa: E731
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = socketserver.TCPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = f"http://127.0.0.1:{server.server_address[1]}/index.html"

    driver, base = start_driver()
    try:
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": MINIBROWSER, "args": ["--automation", "--geometry=1600x900"]}}}}
        session = request(base, "POST", "/session", caps)["sessionId"]
        results = {"bare": [], "table": []}
        for _ in range(3):
            for mode in ("bare", "table"):
                request(base, "POST", f"/session/{session}/url", {"url": f"{page}?mode={mode}"})
                for _ in range(1800):
                    figures = request(base, "POST", f"/session/{session}/execute/sync",
                                      {"script": "return window.__BENCH__ || null;", "args": []})
                    if figures and figures.get("done"):
                        break
                    time.sleep(0.1)
                if not figures or not figures.get("scrolledTo") or not figures.get("commits"):
                    raise RuntimeError(f"{mode}: the list did not scroll or rendered nothing while scrolling: {figures}")
                results[mode].append(figures)
        request(base, "DELETE", f"/session/{session}")
    finally:
        driver.terminate()
        server.shutdown()

    def median(mode, key):
        values = sorted(r[key] for r in results[mode])
        return values[len(values) // 2]

    print(f"{'':10}{'DOM':>8}{'DOM scrolled':>14}{'mount ms':>10}{'script p50':>12}{'script p95':>12}"
          f"{'render p50':>12}{'render p95':>12}{'commits':>9}{'fps':>8}")
    for mode in ("bare", "table"):
        print(f"{mode:10}{median(mode, 'domElements'):>8}{median(mode, 'domElementsScrolled'):>14}"
              f"{median(mode, 'mountMs'):>10.0f}{median(mode, 'scriptMedianMs'):>12.2f}{median(mode, 'scriptP95Ms'):>12.2f}"
              f"{median(mode, 'renderMedianMs'):>12.2f}{median(mode, 'renderP95Ms'):>12.2f}"
              f"{median(mode, 'commits'):>9}{median(mode, 'fps'):>8.1f}")
    print("load average " + " / ".join(f"{x:.1f}" for x in os.getloadavg()))
    print(f"table fps / bare fps: {median('table', 'fps') / median('bare', 'fps'):.2f} (medians of three rounds)")


if __name__ == "__main__":
    sys.exit(main())
