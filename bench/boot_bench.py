#!/usr/bin/env python3
"""Boot benchmark: exec to This machine's workbench loaded in `main`, with the stand-in tool.

Each run starts the app from a fresh home folder (past its first run) with TESSELLON_DESKTOP_CLI
pointing at the stand-in tool, whose scenario (scripts/standin_scenario.sh) starts a fresh
stand-in local service. Two times are taken from exec: the tool adopted ("tessellon 1.0.0
(...)") and the workbench page loaded ("main finished loading This machine's workbench"). Beside
them, the floor of this stack: bare_window's first page message (a bare GtkApplication with one
WebKit window loading one custom-scheme page). Run under a display and a session bus of its own:

  xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \\
    python3 bench/boot_bench.py build/src/tessellon-desktop build/bench/bare_window \\
      build/tests/fixtures/tessellon-standin
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import output_chunks, standin_scenario, stop, stop_service

RUNS = int(os.environ.get("BOOT_BENCH_RUNS", "7"))
LIMIT_S = 60
MARKS = {
    "tool adopted": b"tessellon 1.0.0 (",
    "workbench loaded": b"main finished loading This machine's workbench",
}


def read_until(proc, start, wanted):
    """Seconds from `start` to the first appearance of each wanted text on the process's output."""
    seen, buffered = {}, b""
    for chunk in output_chunks(proc, LIMIT_S - (time.monotonic() - start)):
        now = time.monotonic() - start
        buffered += chunk
        for name, text in wanted.items():
            if name not in seen and text in buffered:
                seen[name] = now
        if len(seen) == len(wanted):
            break
    return seen


def app_run(app, standin):
    with tempfile.TemporaryDirectory() as work:
        scenario = standin_scenario(f"{work}/standin")
        home = f"{work}/home"
        os.makedirs(f"{home}/.config/org.tessellon.desktop")
        with open(f"{home}/.config/org.tessellon.desktop/settings.json", "w") as f:
            json.dump({"firstRunDone": True, "pathSetupChoice": "skip"}, f)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        env.update(HOME=home, SHELL="/bin/sh", TESSELLON_DESKTOP_CLI=standin,
                   TESSELLON_STANDIN_SCENARIO=scenario)
        start = time.monotonic()
        proc = subprocess.Popen([app], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        try:
            seen = read_until(proc, start, MARKS)
        finally:
            stop(proc)
            stop_service(f"{work}/standin/service.json", scenario)
        if len(seen) < len(MARKS):
            raise SystemExit(f"the app never reported {sorted(set(MARKS) - set(seen))}")
        return seen


def floor_run(floor):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_CONFIG_HOME=f"{home}/c", XDG_DATA_HOME=f"{home}/d",
                   XDG_CACHE_HOME=f"{home}/k")
        start = time.monotonic()
        proc = subprocess.Popen([floor], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            seen = read_until(proc, start, {"page": b"first page message"})
        finally:
            stop(proc)
        if not seen:
            raise SystemExit(f"{floor} never reported its first page message")
        return seen["page"]


def main():
    app, floor, standin = sys.argv[1], sys.argv[2], sys.argv[3]
    floors, runs = [], []
    for _ in range(RUNS):  # alternated, so drift on the machine hits both alike
        floors.append(floor_run(floor))
        runs.append(app_run(app, standin))
    base = statistics.median(floors)
    print(f"medians of {RUNS} runs each")
    print(f"{'bare window, first page message':40}{base:>8.3f} s{1:>8.2f}")
    for name in MARKS:
        t = statistics.median(r[name] for r in runs)
        print(f"{'app, ' + name:40}{t:>8.3f} s{t / base:>8.2f}")


if __name__ == "__main__":
    main()
