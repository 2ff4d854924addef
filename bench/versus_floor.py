#!/usr/bin/env python3
"""The server against the floor relay, side by side in one run.

The floor relay (floor_relay.c beside the project, in ../shared/floor/) does
one recv per readiness and one send per delivery and nothing else: its CPU
per delivery is the floor for a server that makes one system call per
delivery. This script builds it with gcc -O2, then runs pelvorin-load against
it and against each server given, taking them in turn run after run so that
the machine's drift touches them all alike, each run in a network namespace
of its own. For each session size it prints the medians and their ratios to
the floor's:

  CPU per delivery   target: at most 0.8x the floor's
  latency p50, p99   target: within 1.2x of the floor's
  peak RSS           target: under 8 MiB
  lost               target: 0 (lost, corrupted, misrouted, out of order, let go)

Usage (as root, for unshare -n):
  bench/versus_floor.py [--server LABEL=PATH[:BACKEND]]... [--load build/pelvorin-load]
                        [--floor ../shared/floor/floor_relay.c] [--runs 3] [--seconds 20]
                        [--sizes 4:1000,12:996]
BACKEND (auto, epoll or io_uring) goes to the server as PELVORIN_IO_BACKEND.
Without --server: build/pelvorin-server twice, forced to io_uring and to epoll.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SERVER_CFG = "NUM_OF_CLIENTS: 1000\nCLIENTS_PER_GROUP: {group}\nGATHER_TIME: 90000\nSLEEP_TIME: 0\nOUTPUT_MESSAGES: 1\nEND\n"

# The program in the background, the load tool in the foreground, both in a
# namespace of their own; the program's output is kept for a look afterwards.
RUN = r"""
ip link set lo up
{program} >program.log 2>&1 & pid=$!
sleep 1
{load} --players {players} --group {group} --rate 10 --size 64 --duration {seconds} \
    --idle-seconds 0 --ramp-timeout 30 --server-pid $pid --json-only
status=$?
kill -INT $pid; wait $pid
exit $status
"""

TARGETS = "targets: CPU per delivery <= 0.8x the floor's, p50 and p99 <= 1.2x, peak RSS < 8 MiB, nothing lost"


def run_one(folder, program, load, players, group, seconds, env):
    script = RUN.format(program=program, load=load, players=players, group=group, seconds=seconds)
    result = subprocess.run(["unshare", "-n", "sh", "-c", script], cwd=folder, capture_output=True, text=True,
                            timeout=900, env=env)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise SystemExit(f"no result from {program} (exit {result.returncode}):\n{result.stdout}\n{result.stderr}")
    run = json.loads(lines[-1])
    with open(os.path.join(folder, "program.log"), errors="replace") as log:
        run["fell_back"] = "falls back to epoll" in log.read()
    return run


def faults(run):
    return run["lost"] + run["corrupted"] + run["misrouted"] + run["out_of_order"] + run["disconnected"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", default=[])
    parser.add_argument("--load", default=os.path.join(ROOT, "build/pelvorin-load"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "../shared/floor/floor_relay.c"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--sizes", default="4:1000,12:996", help="GROUP:PLAYERS,...")
    args = parser.parse_args()
    if not args.server:
        server = os.path.join(ROOT, "build/pelvorin-server")
        args.server = [f"io_uring={server}:io_uring", f"epoll={server}:epoll"]
    if not os.path.exists(args.floor):
        raise SystemExit(f"no floor relay at {args.floor}")

    work = tempfile.mkdtemp(prefix="pelvorin-versus-floor.")
    try:
        load = os.path.join(work, "pelvorin-load")
        shutil.copy(args.load, load)
        programs = []  # (label, folder, command, environment)
        floor_dir = os.path.join(work, "floor")
        os.mkdir(floor_dir)
        subprocess.run(["gcc", "-O2", "-std=c11", "-Wall", "-Wextra", "-o", os.path.join(floor_dir, "floor_relay"),
                        args.floor], check=True)
        programs.append(("floor", floor_dir, "./floor_relay 1000 {group}", dict(os.environ)))
        for spec in args.server:
            label, _, rest = spec.partition("=")
            path, _, backend = rest.partition(":")
            folder = os.path.join(work, label)
            os.mkdir(folder)
            shutil.copy(path, os.path.join(folder, "pelvorin-server"))
            env = dict(os.environ)
            env.pop("PELVORIN_IO_BACKEND", None)
            if backend:
                env["PELVORIN_IO_BACKEND"] = backend
            programs.append((label, folder, "./pelvorin-server -debug", env))

        print(TARGETS)
        for size in args.sizes.split(","):
            group, players = (int(v) for v in size.split(":"))
            runs = {label: [] for label, *_ in programs}
            for _ in range(args.runs):
                for label, folder, command, env in programs:
                    if label != "floor":
                        with open(os.path.join(folder, "server.cfg"), "w") as cfg:
                            cfg.write(SERVER_CFG.format(group=group))
                    runs[label].append(run_one(folder, command.format(group=group), load, players, group,
                                               args.seconds, env))
            report(group, players, runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(group, players, runs):
    def median(label, key):
        return statistics.median(run[key] for run in runs[label])

    floor = {key: median("floor", key) for key in ("server_cpu_us_per_delivery", "latency_p50_ms", "latency_p99_ms")}
    print(f"\n{players} players in sessions of {group}, 10 messages a second of 64 bytes each")
    print("program | CPU us/delivery (x floor) | p50 ms (x floor) | p99 ms (x floor) | peak RSS MiB | lost | deliveries")
    for label in runs:
        cpu, p50, p99 = (median(label, key) for key in floor)
        rss = median(label, "server_peak_rss_kib") / 1024
        lost = sum(faults(run) for run in runs[label])
        ratios = [value / floor[key] if floor[key] else float("nan") for value, key in zip((cpu, p50, p99), floor)]
        met = "" if label == "floor" else (
            "  [met]" if ratios[0] <= 0.8 and ratios[1] <= 1.2 and ratios[2] <= 1.2 and rss < 8 and lost == 0
            else "  [not met]")
        fell_back = " (fell back to epoll)" if any(run["fell_back"] for run in runs[label]) else ""
        print(f"{label}{fell_back} | {cpu:.2f} ({ratios[0]:.2f}x) | {p50:.3f} ({ratios[1]:.2f}x) | "
              f"{p99:.3f} ({ratios[2]:.2f}x) | {rss:.1f} | {lost} | {median(label, 'deliveries'):.0f}{met}")
        print("  runs: " + "; ".join(f"cpu {r['server_cpu_us_per_delivery']:.2f} p50 {r['latency_p50_ms']:.3f} "
                                     f"p99 {r['latency_p99_ms']:.3f}" for r in runs[label]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
