#!/usr/bin/env python3
"""Connect benchmark: the connect request to the other machine's workbench loaded in `main`.

Both sides run against one real sshd on loopback (build/tests/fixtures/loopback-sshd), whose
sessions see the stand-in tool through the remote login shell's PATH and a scenario of their own
(a separate state folder, so the other machine's stand-in service is its own, on its own port).
Every run starts that service afresh.

- app: starts from a fresh home folder (past its first run) whose settings hold one connection to
  that sshd as the last connection, so boot reopens it. The time runs from the app's log line
  "reopening the last connection" (the connect request) to "main finished loading the other
  machine's workbench", both by the log's own timestamps. "connected" is the log line written once
  the forward is proven, before `main` navigates.
- floor: the same steps by hand: one ssh that runs the two verbs through the remote login shell
  (`desktop hello --json`, then `daemon start --json`), one `ssh -N -L` to the port the start
  reported, and one GET of /health through the forward (tried every 5 ms until the forward
  listens).

The two alternate, so drift on the machine hits both alike. Run under a display and a session bus:

  xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \\
    python3 bench/connect_bench.py build/src/tessellon-desktop \\
      build/tests/fixtures/tessellon-standin build/tests/fixtures/loopback-sshd
"""
import datetime
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from bench_support import output_chunks, standin_scenario, stop, stop_service

RUNS = int(os.environ.get("CONNECT_BENCH_RUNS", "7"))
LIMIT_S = 60
STAMP = re.compile(rb"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z .*?: (.*)$")
MARKS = {
    "request": b"reopening the last connection",
    "connected": b"connected to tessellon ",
    "loaded": b"main finished loading the other machine's workbench",
}


class Sshd:
    """The loopback sshd; its sessions run the stand-in through the remote login shell."""

    def __init__(self, loopback_sshd, standin, work):
        home, bin_dir = f"{work}/remote-home", f"{work}/remote-bin"
        os.makedirs(home)
        os.makedirs(bin_dir)
        os.symlink(standin, f"{bin_dir}/tessellon")
        with open(f"{home}/.profile", "w") as f:
            f.write(f'PATH="{bin_dir}:$PATH"\nexport PATH\n')
        self.scenario = standin_scenario(f"{work}/there")
        self.state = f"{work}/there/service.json"
        self.proc = subprocess.Popen(
            [loopback_sshd, f"HOME={home}", "SHELL=/bin/sh",
             f"TESSELLON_STANDIN_SCENARIO={self.scenario}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit(f"{loopback_sshd} did not start (exit {self.proc.wait()})")
        info = json.loads(line)
        self.ssh, self.target = info["ssh"], info["target"]

    def close(self):
        stop_service(self.state, self.scenario)
        self.proc.stdin.close()  # it stops sshd and what its sessions started
        self.proc.wait(30)


def log_time(stamp):
    when = datetime.datetime.strptime(stamp.decode(), "%Y-%m-%dT%H:%M:%S.%f")
    return when.replace(tzinfo=datetime.timezone.utc).timestamp()


def read_marks(proc):
    """The log's own time of the first line holding each mark."""
    seen, pending = {}, b""
    for chunk in output_chunks(proc, LIMIT_S):
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            m = STAMP.match(line)
            if not m:
                continue
            for name, text in MARKS.items():
                if name not in seen and m.group(2).startswith(text):
                    seen[name] = log_time(m.group(1))
        if len(seen) == len(MARKS):
            break
    return seen


def app_run(app, standin, sshd):
    with tempfile.TemporaryDirectory() as work:
        here = standin_scenario(f"{work}/here")
        home = f"{work}/home"
        os.makedirs(f"{home}/.config/org.tessellon.desktop")
        with open(f"{home}/.config/org.tessellon.desktop/settings.json", "w") as f:
            json.dump({"firstRunDone": True, "pathSetupChoice": "skip",
                       "connections": [{"id": "box", "label": "Build box", "target": sshd.target}],
                       "lastConnection": "box"}, f)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        env.update(HOME=home, SHELL="/bin/sh", TESSELLON_DESKTOP_CLI=standin,
                   TESSELLON_STANDIN_SCENARIO=here, TESSELLON_DESKTOP_SSH=sshd.ssh)
        proc = subprocess.Popen([app], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        try:
            seen = read_marks(proc)
        finally:
            stop(proc)
            stop_service(f"{work}/here/service.json", here)
            stop_service(sshd.state, sshd.scenario)
        if len(seen) < len(MARKS):
            raise SystemExit(f"the app never reported {sorted(set(MARKS) - set(seen))}")
        return {"connected": seen["connected"] - seen["request"],
                "loaded": seen["loaded"] - seen["request"]}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def floor_run(sshd):
    start = time.monotonic()
    verbs = subprocess.run(
        [sshd.ssh, sshd.target,
         "sh -lc 'tessellon desktop hello --json && tessellon daemon start --json'"],
        stdin=subprocess.DEVNULL, capture_output=True, check=True)
    started = json.loads(verbs.stdout.strip().splitlines()[-1])
    local = free_port()
    forward = subprocess.Popen(
        [sshd.ssh, "-N", "-L", f"127.0.0.1:{local}:127.0.0.1:{started['port']}", sshd.target],
        stdin=subprocess.DEVNULL)
    try:
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{local}/health", timeout=5) as r:
                    r.read()
                    break
            except OSError:
                if time.monotonic() - start > LIMIT_S or forward.poll() is not None:
                    raise SystemExit("the forward by hand never answered")
                time.sleep(0.005)
        return time.monotonic() - start
    finally:
        stop(forward)
        stop_service(sshd.state, sshd.scenario)


def main():
    app, standin, loopback_sshd = (os.path.abspath(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory() as work:
        sshd = Sshd(loopback_sshd, standin, work)
        try:
            floors, runs = [], []
            for _ in range(RUNS):
                floors.append(floor_run(sshd))
                runs.append(app_run(app, standin, sshd))
        finally:
            sshd.close()
    base = statistics.median(floors)
    print(f"medians of {RUNS} runs each")
    print(f"{'by hand: two verbs, ssh -N -L, one GET':44}{base:>8.3f} s{1:>8.2f}")
    for name, text in (("connected", "app, request to forward proven"),
                       ("loaded", "app, request to workbench loaded")):
        t = statistics.median(r[name] for r in runs)
        print(f"{text:44}{t:>8.3f} s{t / base:>8.2f}")


if __name__ == "__main__":
    main()
