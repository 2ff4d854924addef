#!/usr/bin/env python3
"""The server's figures under load, as medians of several runs.

Runs a copy of the server (1000 slots, sessions of 4) and pelvorin-load in a
private network namespace each time, so that nothing else on the machine
reaches the fixed ports, and prints one table:

  idle         the server alone for 20 s: CPU in % of a core
  P players    10 messages a second of 64 bytes each for 20 s: latency,
               server CPU per delivered message, peak RSS, lost messages

Usage: bench/load_figures.py [--server build/pelvorin-server]
           [--load build/pelvorin-load] [--runs 3] [--players 1000,200,40,8]
Needs root (unshare -n) and iproute2.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile

SERVER_CFG = "NUM_OF_CLIENTS: 1000\nCLIENTS_PER_GROUP: 4\nGATHER_TIME: 90000\nSLEEP_TIME: 0\nOUTPUT_MESSAGES: 1\nEND\n"

# The server in the background, its CPU time read from schedstat (ns), the
# load tool in the foreground; all inside one namespace of its own.
IDLE_RUN = r"""
ip link set lo up
./pelvorin-server -debug >/dev/null & pid=$!
sleep 2
cpu() { cat /proc/$pid/task/*/schedstat | awk '{s += $1} END {print s}'; }
a=$(cpu); sleep {seconds}; b=$(cpu)
kill -INT $pid; wait $pid
echo "{\"idle_cpu_percent\": $(awk "BEGIN {print ($b - $a) / ({seconds} * 1e7)}")}"
"""

LOAD_RUN = r"""
ip link set lo up
./pelvorin-server -debug >/dev/null & pid=$!
sleep 1
./pelvorin-load --players {players} --group 4 --rate 10 --size 64 --duration {seconds} --spread \
    --idle-seconds 1 --ramp-timeout 30 --server-pid $pid --json-only
status=$?
kill -INT $pid; wait $pid
exit $status
"""


def run_in_namespace(folder, script):
    result = subprocess.run(["unshare", "-n", "sh", "-c", script], cwd=folder, capture_output=True, text=True,
                            timeout=600)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise SystemExit(f"no result (exit {result.returncode}):\n{result.stdout}\n{result.stderr}")
    return json.loads(lines[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default="build/pelvorin-server")
    parser.add_argument("--load", default="build/pelvorin-load")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--players", default="1000,200,40,8")
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="pelvorin-figures.")
    try:
        shutil.copy(args.server, os.path.join(folder, "pelvorin-server"))
        shutil.copy(args.load, os.path.join(folder, "pelvorin-load"))
        with open(os.path.join(folder, "server.cfg"), "w") as cfg:
            cfg.write(SERVER_CFG)

        idle = [run_in_namespace(folder, IDLE_RUN.replace("{seconds}", str(args.seconds)))["idle_cpu_percent"]
                for _ in range(args.runs)]
        print(f"idle, 1000 slots: CPU {statistics.median(idle):.3f} % of a core "
              f"(runs: {', '.join(f'{v:.3f}' for v in idle)})")

        print("players | p50 ms | p99 ms | p99.9 ms | max ms | CPU us/delivery | peak RSS KiB | lost | deliveries")
        for players in (int(p) for p in args.players.split(",")):
            script = LOAD_RUN.replace("{players}", str(players)).replace("{seconds}", str(args.seconds))
            runs = [run_in_namespace(folder, script) for _ in range(args.runs)]

            def median(key):
                return statistics.median(run[key] for run in runs)

            print(f"{players} | {median('latency_p50_ms'):.3f} | {median('latency_p99_ms'):.3f} | "
                  f"{median('latency_p999_ms'):.3f} | {median('latency_max_ms'):.3f} | "
                  f"{median('server_cpu_us_per_delivery'):.2f} | {median('server_peak_rss_kib'):.0f} | "
                  f"{sum(run['lost'] + run['corrupted'] + run['misrouted'] for run in runs)} | "
                  f"{median('deliveries'):.0f}")
            print("  runs: " + "; ".join(
                f"p50 {r['latency_p50_ms']:.3f} p99 {r['latency_p99_ms']:.3f} cpu {r['server_cpu_us_per_delivery']:.2f}"
                for r in runs), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
