"""What the front-end bench scripts share: WebKitWebDriver's HTTP protocol,
and the real program in a private data folder with a generated library."""
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(base, method, path, body=None, timeout=120):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as answer:
        return json.loads(answer.read() or b"{}").get("value")


def start_driver(env=None, stderr=subprocess.DEVNULL):
    """WebKitWebDriver on a free loopback port, answering; (process, base address).
    The program it starts writes its standard error to the driver's `stderr`."""
    port = free_port()
    driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=stderr)
    base = f"http://127.0.0.1:{port}"
    for _ in range(100):
        try:
            request(base, "GET", "/status")
            break
        except OSError:
            time.sleep(0.1)
    return driver, base


SERVICES = ("gw2api", "wingman", "github", "archive", "forum", "gamesite", "dpsreport", "wiki", "api", "cdn", "web", "updater")


def app_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(brenk VERSION (\S+)", f.read()).group(1)


class StandIns:
    """One loopback server standing in for every outside service: the update
    manifest names the program's own version (no update, no error toast), any
    other address answers 404, so nothing the program starts leaves the machine."""

    def __init__(self):
        manifest = json.dumps({"version": app_version(), "notes": "", "platforms": {}}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                found = self.path.split("?")[0] == "/releases/latest.json"
                body = manifest if found else b'{"text":"no such route"}'
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def addresses(self):
        return " ".join(f"{name}={self.base}" for name in SERVICES)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AppWindow:
    """`brenk` over `logs` generated logs and `settings`, in a private data
    folder under /tmp removed on exit; driven by WebKitWebDriver. The
    program's standard error goes to `stderr` (a file) when set before entry."""

    def __init__(self, prefix, logs, settings, folders=()):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.data = os.path.join(self.work, "data", "com.vostel.brenk")
        os.makedirs(self.data)
        os.makedirs(os.path.join(self.work, "home"))
        for folder in folders:
            os.makedirs(os.path.join(self.work, folder))
        subprocess.run([os.path.join(BUILD, "brenk-library-gen"), "--data-dir", self.data, "--logs", str(logs)], check=True)
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump({"lastVersion": "0.4.3", **settings}, f)
        self.services = StandIns()
        self.env = dict(os.environ, HOME=os.path.join(self.work, "home"), XDG_DATA_HOME=os.path.join(self.work, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "config"), XDG_CACHE_HOME=os.path.join(self.work, "cache"),
                        NO_AT_BRIDGE="1", BRENK_HTTP_LOOPBACK_ONLY="1", BRENK_SERVICE_ADDRESSES=self.services.addresses())
        self.driver = None
        self.stderr = subprocess.DEVNULL

    def __enter__(self):
        self.driver, self.base = start_driver(self.env, self.stderr)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": os.path.join(BUILD, "brenk"), "args": []}}}}
        self.session = f"/session/{request(self.base, 'POST', '/session', caps)['sessionId']}"
        request(self.base, "POST", self.session + "/timeouts", {"script": 180000})
        self.wait("return !!document.querySelector('[data-testid=sidebar]');")
        return self

    def __exit__(self, *_):
        try:
            if self.driver:
                request(self.base, "DELETE", self.session)
        finally:
            if self.driver:
                self.driver.terminate()
                self.driver.wait()
            self.services.close()
            shutil.rmtree(self.work, ignore_errors=True)

    def run(self, script, *args):
        return request(self.base, "POST", self.session + "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return request(self.base, "POST", self.session + "/execute/async", {"script": script, "args": list(args)}, timeout=200)

    def wait(self, script, seconds=60):
        for _ in range(int(seconds / 0.05)):
            if self.run(script):
                return
            time.sleep(0.05)
        raise RuntimeError("timed out: " + script)

    def reload_at(self, route):
        """A fresh document at `route`: the page's chunks cached by the engine, its data asked anew."""
        self.run(f"location.hash = '#{route}'; window.__old = true; location.reload(); return true;")
        self.wait("return !window.__old && !!document.querySelector('[data-testid=sidebar]');")
        time.sleep(1.0)
