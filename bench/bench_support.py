"""What the benchmark scripts share: the stand-in scenario of a run and ending what it started."""
import json
import os
import select
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def standin_scenario(folder):
    """Writes the stand-in tool's scenario of a run (scripts/standin_scenario.sh) into `folder`,
    with a service that ends by itself after two minutes; gives the scenario's path."""
    return subprocess.run(
        ["bash", os.path.join(HERE, "..", "scripts", "standin_scenario.sh"), folder, "120000"],
        capture_output=True, text=True, check=True).stdout.strip()


def stop(proc):
    """Asks the process to end (SIGTERM), kills it after 5 s."""
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def stop_service(state_path, scenario):
    """Ends the stand-in service named in its state file, only when the run with `scenario`
    started it, and waits until it is gone; the state file goes with it."""
    try:
        with open(state_path) as f:
            pid = json.load(f)["pid"]
        with open(f"/proc/{pid}/environ", "rb") as f:
            if f"TESSELLON_STANDIN_SCENARIO={scenario}".encode() not in f.read().split(b"\0"):
                return
        os.kill(pid, signal.SIGTERM)
        for _ in range(500):
            if not os.path.exists(f"/proc/{pid}"):
                break
            time.sleep(0.01)
        os.unlink(state_path)
    except (OSError, KeyError, ValueError):
        pass


def output_chunks(proc, limit_s):
    """The process's standard output as it comes, until it ends or `limit_s` seconds passed."""
    start = time.monotonic()
    while time.monotonic() - start < limit_s:
        if not select.select([proc.stdout], [], [], 0.5)[0]:
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            return
        yield chunk
