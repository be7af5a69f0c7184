#!/usr/bin/env python3
"""Start-up benchmark: the app beside the bare window (bare_window, the floor of this stack).

For each run: the time from exec to the first page state reaching `main` (the app's log line
"main pulled its first page state"; the floor's "first page message"), the processor time the UI
process and all its processes had used by then (less noisy than the time on a busy machine), and
the peak resident memory (VmHWM) of the UI process and of its web processes, read after the page
is up and the processes have settled. Run under a display and a session bus of its own:

  xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
    python3 bench/startup_bench.py build/src/tessellon-desktop build/bench/bare_window
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import output_chunks, stop

RUNS = int(os.environ.get("STARTUP_BENCH_RUNS", "7"))
SETTLE_S = 1.5
TICK = os.sysconf("SC_CLK_TCK")


def cpu_s(pid):
    """User and system time the process has used, in seconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except (OSError, IndexError, ValueError):
        return 0.0


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        p, pp, comm = line.split(None, 2)
        children.setdefault(int(pp), []).append((int(p), comm.strip()))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def one_run(argv, ready_text):
    # The web processes may still write into the cache folder while they end.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        env = dict(os.environ, XDG_CONFIG_HOME=f"{home}/c", XDG_DATA_HOME=f"{home}/d",
                   XDG_CACHE_HOME=f"{home}/k")
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        buffered = b""
        ready = None
        for chunk in output_chunks(proc, 30):
            buffered += chunk
            if ready_text.encode() in buffered:
                ready = time.monotonic() - start
                break
        if ready is None:
            proc.kill()
            proc.wait()
            raise SystemExit(f"{argv[0]} never reported {ready_text!r}")
        ui_cpu = cpu_s(proc.pid)
        all_cpu = ui_cpu + sum(cpu_s(pid) for pid, _ in descendants(proc.pid))
        time.sleep(SETTLE_S)
        ui = peak_kib(proc.pid)
        web = {}
        for pid, comm in descendants(proc.pid):
            web[comm] = web.get(comm, 0) + peak_kib(pid)
        stop(proc)
        return ready, ui, web, ui_cpu, all_cpu


def summary(name, runs):
    times = [r[0] for r in runs]
    ui = [r[1] for r in runs]
    web_names = sorted({k for r in runs for k in r[2]})
    web = {k: statistics.median([r[2].get(k, 0) for r in runs]) / 1024 for k in web_names}
    return {"name": name, "time": statistics.median(times), "ui": statistics.median(ui) / 1024,
            "web": web, "ui_cpu": statistics.median(r[3] for r in runs),
            "all_cpu": statistics.median(r[4] for r in runs)}


def main():
    app, floor = sys.argv[1], sys.argv[2]
    app_runs, floor_runs = [], []
    for _ in range(RUNS):  # alternated, so drift on the machine hits both alike
        floor_runs.append(one_run([floor], "first page message"))
        app_runs.append(one_run([app], "main pulled its first page state"))
    a, f = summary("app", app_runs), summary("bare window", floor_runs)
    if os.environ.get("STARTUP_BENCH_EACH"):  # every start, sorted: shows a second mode
        for name, runs in (("bare window", floor_runs), ("app", app_runs)):
            print(f"{name}: " + " ".join(f"{r[0]:.3f}" for r in sorted(runs)))
    print(f"medians of {RUNS} runs each")
    print(f"{'':26}{'bare window':>14}{'app':>12}{'ratio':>8}")
    print(f"{'exec to first page state':26}{f['time']:>12.3f} s{a['time']:>10.3f} s"
          f"{a['time'] / f['time']:>8.2f}")
    print(f"{'  CPU, UI process':26}{f['ui_cpu']:>12.3f} s{a['ui_cpu']:>10.3f} s"
          f"{a['ui_cpu'] / f['ui_cpu']:>8.2f}")
    print(f"{'  CPU, all processes':26}{f['all_cpu']:>12.3f} s{a['all_cpu']:>10.3f} s"
          f"{a['all_cpu'] / f['all_cpu']:>8.2f}")
    print(f"{'UI process peak RSS':26}{f['ui']:>10.1f} MiB{a['ui']:>8.1f} MiB{a['ui'] / f['ui']:>8.2f}")
    for name in sorted(set(a["web"]) | set(f["web"])):
        fv, av = f["web"].get(name, 0), a["web"].get(name, 0)
        ratio = f"{av / fv:>8.2f}" if fv else "       -"
        print(f"{name + ' peak RSS':26}{fv:>10.1f} MiB{av:>8.1f} MiB{ratio}")
    fw, aw = sum(f["web"].values()), sum(a["web"].values())
    print(f"{'web processes, total':26}{fw:>10.1f} MiB{aw:>8.1f} MiB{aw / fw:>8.2f}")


if __name__ == "__main__":
    main()
