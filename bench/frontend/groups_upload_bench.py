#!/usr/bin/env python3
"""The groups and upload pages in the real program: time to paint 500 group
cards (entering "/groups", and clearing a search that showed one card), and
time to list 200 dropped files on the upload page.

The card list and the file list keep only the entries in view in the
document: "every card painted" is the frame in which the list holds all groups
(its cards state the list's size) with the visible cards drawn, and the same
for the files. Entering "/groups" includes the
page's answers (get_groups, get_group_guilds); clearing the search has them
at hand already, so it is the figure of painting after the answers.

Run by hand from the repository root after a build, on a display:
    xvfb-run -a -s "-screen 0 1600x900x24" dbus-run-session -- python3 bench/frontend/groups_upload_bench.py [GROUPS]
GROUPS (default 500) teams are created through the core's create_group in a
private data folder under /tmp, removed at the end. Times are measured in the
page (performance.now to the frame that shows the result), median of 5 rounds.
"""
import statistics
import sys
import time

from app_window import AppWindow
from process_cpu import CpuClock, load_average

ROUNDS = 5
FILES = 200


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
// The list holds `count` cards: the visible ones are in the document and say the list's size.
const listed = () => document.querySelector('[data-testid=group-card]')?.closest('li')?.getAttribute('aria-setsize') === String(count);
let ready;
if (action === 'route') {
  location.hash = '#/groups';
  ready = listed;
} else if (action === 'clear-search') {
  setSearch('');
  ready = listed;
} else if (action === 'drop') {
  const transfer = new DataTransfer();
  for (let i = 0; i < count; i++) transfer.items.add(new File([new Uint8Array(1024)], `log-${i}.zevtc`));
  const area = document.querySelector('[data-testid=upload-drop-area]');
  const t1 = performance.now();
  area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  ready = () => document.querySelector('[data-testid=upload-files] li')?.getAttribute('aria-setsize') === String(count);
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
    with AppWindow("brenk-groups-bench-", 100, {}) as app:
        existing = app.run_async("""const done = arguments[arguments.length - 1];
          window.__BRENK_IPC__.invoke('get_groups', {}).then((g) => done(g.length), (e) => done(String(e)));""")
        created = app.run_async(CREATE, groups)
        if created is not True:
            raise RuntimeError(f"create_group: {created}")
        total = existing + groups
        enter, clear, drop = [], [], []
        cpu = {"enter": [], "clear": [], "drop": []}
        loads = []
        clock = CpuClock(app.driver.pid)

        def timed(name, into, *args):
            ms, cpu_ms = clock.measure(lambda: app.run_async(TIMED, *args))
            into.append(ms)
            cpu[name].append(cpu_ms)

        for _ in range(ROUNDS):
            # A fresh document each round: the store loads anew.
            app.reload_at("/")
            loads.append(load_average())
            timed("enter", enter, "route", total)
            app.run("""const el = document.querySelector('input[aria-label="Search groups"]');
              Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Group 0001');
              el.dispatchEvent(new Event('input', { bubbles: true })); return true;""")
            app.wait("return document.querySelectorAll('[data-testid=group-card]').length === 1;")
            time.sleep(0.3)
            timed("clear", clear, "clear-search", total)
            app.run("location.hash = '#/upload'; return true;")
            app.wait("return !!document.querySelector('[data-testid=upload-drop-area]');")
            time.sleep(0.5)
            timed("drop", drop, "drop", FILES)
        med = lambda xs: f"{statistics.median(xs):.0f} ms (rounds: {', '.join(f'{x:.0f}' for x in xs)})"
        cpu_med = lambda name: f"CPU of the program's processes {statistics.median(cpu[name]):.0f} ms"
        print(f"groups: {total}; load average during the rounds: {', '.join(f'{x:.1f}' for x in loads)}")
        print(f"entering /groups to every card painted:  {med(enter)}; {cpu_med('enter')}")
        print(f"clearing a one-card search to all cards: {med(clear)}; {cpu_med('clear')}")
        print(f"{FILES} dropped files listed:              {med(drop)}; {cpu_med('drop')}")


if __name__ == "__main__":
    main()
