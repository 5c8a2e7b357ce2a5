#!/usr/bin/env python3
"""The groups and upload pages in the real program: time to paint 500 group
cards (entering "/groups", and clearing a search that showed one card), and
time to list 200 dropped files on the upload page.

Run by hand from the repository root after a build, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- python3 bench/frontend/groups_upload_bench.py [GROUPS]
GROUPS (default 500) teams are created through the core's create_group in a
private data folder under /tmp, removed at the end. Times are measured in the
page (performance.now to the frame that shows the result), median of 5 rounds.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
ROUNDS = 5
FILES = 200


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(base, method, path, body=None, timeout=120):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as answer:
        return json.loads(answer.read() or b"{}").get("value")


# Runs one named step and resolves with the milliseconds until a frame in
# which `done` holds (the page's policy allows no eval, so steps are named).
TIMED = """
const [action, count] = arguments;
const done = arguments[arguments.length - 1];
const t0 = performance.now();
const setSearch = (value) => {
  const el = document.querySelector('input[aria-label="Search groups"]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
let ready;
if (action === 'route') {
  location.hash = '#/groups';
  ready = () => document.querySelectorAll('[data-testid=group-card]').length === count;
} else if (action === 'clear-search') {
  setSearch('');
  ready = () => document.querySelectorAll('[data-testid=group-card]').length === count;
} else if (action === 'drop') {
  const transfer = new DataTransfer();
  for (let i = 0; i < count; i++) transfer.items.add(new File([new Uint8Array(1024)], `log-${i}.zevtc`));
  const area = document.querySelector('[data-testid=upload-drop-area]');
  const t1 = performance.now();
  area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  ready = () => document.querySelectorAll('[data-testid=upload-files] li').length === count;
  // The files are made before the clock starts: only the page's work is timed.
  const check = () => (ready() ? done(performance.now() - t1) : requestAnimationFrame(check));
  requestAnimationFrame(check);
}
if (action !== 'drop') {
  const check = () => (ready() ? done(performance.now() - t0) : requestAnimationFrame(check));
  requestAnimationFrame(check);
}
"""

CREATE = """
const [count] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  for (let i = 0; i < count; i++) {
    await window.__BRENK_IPC__.invoke('create_group', { input: {
      name: `Group ${String(i).padStart(4, '0')}`, description: '', color: '#c5a369', minPlayers: 1 + (i % 10),
      guildId: null, members: [`Player.${i}`, `Other.${i}`], exclusions: [131329] } });
  }
})().then(() => done(true), (e) => done(String(e)));
"""


def main():
    groups = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    work = tempfile.mkdtemp(prefix="brenk-groups-bench-")
    data = os.path.join(work, "data", "com.vostel.brenk")
    os.makedirs(data)
    os.makedirs(os.path.join(work, "home"))
    subprocess.run([os.path.join(BUILD, "brenk-library-gen"), "--data-dir", data, "--logs", "100"], check=True)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"lastVersion": "0.4.3"}, f)
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_CACHE_HOME=os.path.join(work, "cache"), NO_AT_BRIDGE="1")
    port = free_port()
    driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(100):
            try:
                request(base, "GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": os.path.join(BUILD, "brenk"), "args": []}}}}
        session = request(base, "POST", "/session", caps)["sessionId"]
        s = f"/session/{session}"
        request(base, "POST", s + "/timeouts", {"script": 600000})

        def run(script, *args):
            return request(base, "POST", s + "/execute/sync", {"script": script, "args": list(args)})

        def timed(action, count):
            return request(base, "POST", s + "/execute/async", {"script": TIMED, "args": [action, count]}, timeout=200)

        def wait(script):
            for _ in range(600):
                if run(script):
                    return
                time.sleep(0.05)
            raise RuntimeError("timed out: " + script)

        wait("return !!document.querySelector('[data-testid=sidebar]');")
        existing = request(base, "POST", s + "/execute/async", {"script": """
          const done = arguments[arguments.length - 1];
          window.__BRENK_IPC__.invoke('get_groups', {}).then((g) => done(g.length), (e) => done(String(e)));""", "args": []})
        created = request(base, "POST", s + "/execute/async", {"script": CREATE, "args": [groups]}, timeout=600)
        if created is not True:
            raise RuntimeError(f"create_group: {created}")
        total = existing + groups
        enter, clear, drop = [], [], []
        for _ in range(ROUNDS):
            # A fresh document each round: the store loads anew, the page's chunk is cached by the engine.
            run("location.hash = '#/'; window.__old = true; location.reload(); return true;")
            wait("return !window.__old && !!document.querySelector('[data-testid=sidebar]');")
            time.sleep(1.0)
            enter.append(timed("route", total))
            run("""const el = document.querySelector('input[aria-label="Search groups"]');
              Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Group 0001');
              el.dispatchEvent(new Event('input', { bubbles: true })); return true;""")
            wait("return document.querySelectorAll('[data-testid=group-card]').length === 1;")
            time.sleep(0.3)
            clear.append(timed("clear-search", total))
            run("location.hash = '#/upload'; return true;")
            wait("return !!document.querySelector('[data-testid=upload-drop-area]');")
            time.sleep(0.5)
            drop.append(timed("drop", FILES))
        med = lambda xs: f"{statistics.median(xs):.0f} ms (rounds: {', '.join(f'{x:.0f}' for x in xs)})"
        print(f"groups: {total}")
        print(f"entering /groups to every card painted:  {med(enter)}")
        print(f"clearing a one-card search to all cards: {med(clear)}")
        print(f"{FILES} dropped files listed:              {med(drop)}")
        request(base, "DELETE", s)
    finally:
        driver.terminate()
        driver.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
