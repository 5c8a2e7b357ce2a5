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
import statistics
import sys
import time

from app_window import AppWindow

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
    with AppWindow("brenk-groups-bench-", 100, {}) as app:
        existing = app.run_async("""const done = arguments[arguments.length - 1];
          window.__BRENK_IPC__.invoke('get_groups', {}).then((g) => done(g.length), (e) => done(String(e)));""")
        created = app.run_async(CREATE, groups)
        if created is not True:
            raise RuntimeError(f"create_group: {created}")
        total = existing + groups
        enter, clear, drop = [], [], []
        for _ in range(ROUNDS):
            # A fresh document each round: the store loads anew.
            app.reload_at("/")
            enter.append(app.run_async(TIMED, "route", total))
            app.run("""const el = document.querySelector('input[aria-label="Search groups"]');
              Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Group 0001');
              el.dispatchEvent(new Event('input', { bubbles: true })); return true;""")
            app.wait("return document.querySelectorAll('[data-testid=group-card]').length === 1;")
            time.sleep(0.3)
            clear.append(app.run_async(TIMED, "clear-search", total))
            app.run("location.hash = '#/upload'; return true;")
            app.wait("return !!document.querySelector('[data-testid=upload-drop-area]');")
            time.sleep(0.5)
            drop.append(app.run_async(TIMED, "drop", FILES))
        med = lambda xs: f"{statistics.median(xs):.0f} ms (rounds: {', '.join(f'{x:.0f}' for x in xs)})"
        print(f"groups: {total}")
        print(f"entering /groups to every card painted:  {med(enter)}")
        print(f"clearing a one-card search to all cards: {med(clear)}")
        print(f"{FILES} dropped files listed:              {med(drop)}")


if __name__ == "__main__":
    main()
