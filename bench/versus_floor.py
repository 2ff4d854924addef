#!/usr/bin/env python3
"""The server against the floor relay, side by side in one run.

The floor relay (floor_relay.c beside the project, in ../shared/floor/) does
one recv per readiness and one send per delivery and nothing else: its CPU
per delivery is the floor for a server that makes one system call per
delivery. This script builds it with gcc -O2, then runs pelvorin-load against
it and against each server given, taking them in turn run after run so that
the machine's drift touches them all alike, each run in a network namespace
of its own, the program on one core (--program-cpu) and the load tool on
others (--load-cpus, a sending thread each). The players send as people do
(pelvorin-load --spread: each at a phase of its own, with jitter) unless
--in-turns is given. In order:

  idle         each server alone with 1000 slots: CPU in % of a core
  sizes        for each GROUP:PLAYERS, 10 messages a second of 64 bytes per
               player: CPU per delivery, latency p50 and p99, peak RSS, lost
  capacity     1000 players in sessions of 4, the rate raised step by step
               (pelvorin-load --capacity) until the p99 passes the bound: the
               most deliveries a second held on the program's one core,
               also for --previous, an earlier build

Targets, printed beside the figures: CPU per delivery at most 0.8x the
floor's, p50 and p99 within 1.2x, peak RSS under 8 MiB, nothing lost,
capacity at least 2.5x the floor's, idle under 0.1 % of a core.

Usage (as root, for unshare -n; on a quiet machine, about 17 minutes):
  bench/versus_floor.py [--server LABEL=PATH[:BACKEND]]... [--previous PATH|GIT-REF]
                        [--load build/pelvorin-load] [--floor ../shared/floor/floor_relay.c]
                        [--runs 2] [--seconds 10] [--sizes 4:248,4:500,4:1000,12:996]
                        [--program-cpu 12] [--load-cpus 13,14] [--no-capacity] [--idle-seconds 10]
                        [--json results.json]
BACKEND (auto, epoll or io_uring) goes to the server as PELVORIN_IO_BACKEND.
Without --server: build/pelvorin-server twice, forced to io_uring and to epoll.
--previous takes a built server, or a commit of this repository, which it
builds (the server alone) in a temporary folder.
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
taskset -c {program_cpu} {program} >program.log 2>&1 & pid=$!
sleep 1
taskset -c {load_cpus} {load} --players {players} --group {group} {load_options} \
    --idle-seconds 0 --ramp-timeout 30 --server-pid $pid --json-only
status=$?
kill -INT $pid; wait $pid
exit $status
"""

IDLE_RUN = r"""
ip link set lo up
taskset -c {program_cpu} {program} >program.log 2>&1 & pid=$!
sleep 2
cpu() {{ cat /proc/$pid/task/*/schedstat | awk '{{s += $1}} END {{print s}}'; }}
a=$(cpu); sleep {seconds}; b=$(cpu)
kill -INT $pid; wait $pid
echo "{{\"idle_cpu_percent\": $(awk "BEGIN {{print ($b - $a) / ({seconds} * 1e7)}}")}}"
"""

TARGETS = ("targets: CPU per delivery <= 0.8x the floor's, p50 and p99 <= 1.2x, peak RSS < 8 MiB, nothing lost; "
           "capacity >= 2.5x the floor's; idle < 0.1 % of a core")


class Program:
    def __init__(self, label, folder, command, env, is_server):
        self.label, self.folder, self.command, self.env, self.is_server = label, folder, command, env, is_server

    def configure(self, group):
        if self.is_server:
            with open(os.path.join(self.folder, "server.cfg"), "w") as cfg:
                cfg.write(SERVER_CFG.format(group=group))


def run_script(program, script, timeout=900):
    result = subprocess.run(["unshare", "-n", "sh", "-c", script], cwd=program.folder, capture_output=True, text=True,
                            timeout=timeout, env=program.env)
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    if not lines:
        raise SystemExit(f"no result from {program.label} (exit {result.returncode}):\n{result.stdout}\n{result.stderr}")
    run = json.loads(lines[-1])
    with open(os.path.join(program.folder, "program.log"), errors="replace") as log:
        run["fell_back"] = "falls back to epoll" in log.read()
    return run


def load_run(args, program, load, players, group, load_options):
    program.configure(group)
    script = RUN.format(program=program.command.format(group=group), load=load, players=players, group=group,
                        load_options=load_options, program_cpu=args.program_cpu, load_cpus=args.load_cpus)
    return run_script(program, script)


def faults(run):
    return run["lost"] + run["corrupted"] + run["misrouted"] + run["out_of_order"] + run["disconnected"]


def senders(args):
    return "" if args.in_turns else " --spread"


def threads(args):
    return len(args.load_cpus.split(","))


def build_previous(ref, work):
    """A built server, or the server of a commit of this repository, built here."""
    if os.path.isfile(ref):
        return ref
    source = os.path.join(work, "previous-source")
    os.mkdir(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", ref], capture_output=True, check=True).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    build = os.path.join(work, "previous-build")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DPELVORIN_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "pelvorin-server"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "pelvorin-server")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", default=[])
    parser.add_argument("--previous", help="an earlier server (a path or a git commit) for the capacity")
    parser.add_argument("--load", default=os.path.join(ROOT, "build/pelvorin-load"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "../shared/floor/floor_relay.c"))
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--sizes", default="4:248,4:500,4:1000,12:996", help="GROUP:PLAYERS,...; empty for none")
    parser.add_argument("--program-cpu", default="12")
    parser.add_argument("--load-cpus", default="13,14")
    parser.add_argument("--in-turns", action="store_true", help="the players of a session send back to back")
    parser.add_argument("--no-capacity", action="store_true")
    parser.add_argument("--p99-bound-ms", type=float, default=5)
    parser.add_argument("--idle-seconds", type=int, default=10, help="0: no idle measurement")
    parser.add_argument("--json", help="also write every run's figures to this file")
    args = parser.parse_args()
    if not args.server:
        server = os.path.join(ROOT, "build/pelvorin-server")
        args.server = [f"io_uring={server}:io_uring", f"epoll={server}:epoll"]
    if not os.path.exists(args.floor):
        raise SystemExit(f"no floor relay at {args.floor}")

    work = tempfile.mkdtemp(prefix="pelvorin-versus-floor.")
    everything = {"idle": {}, "sizes": {}, "capacity": {}}
    try:
        load = os.path.join(work, "pelvorin-load")
        shutil.copy(args.load, load)
        floor_dir = os.path.join(work, "floor")
        os.mkdir(floor_dir)
        subprocess.run(["gcc", "-O2", "-std=c11", "-Wall", "-Wextra", "-o", os.path.join(floor_dir, "floor_relay"),
                        args.floor], check=True)
        programs = [Program("floor", floor_dir, "./floor_relay 1000 {group}", dict(os.environ), False)]
        specs = list(args.server)
        if args.previous:
            specs.append(f"previous={build_previous(args.previous, work)}")
        for spec in specs:
            label, _, rest = spec.partition("=")
            path, _, backend = rest.partition(":")
            folder = os.path.join(work, label)
            os.mkdir(folder)
            shutil.copy(path, os.path.join(folder, "pelvorin-server"))
            env = dict(os.environ)
            env.pop("PELVORIN_IO_BACKEND", None)
            if backend:
                env["PELVORIN_IO_BACKEND"] = backend
            programs.append(Program(label, folder, "./pelvorin-server -debug", env, True))
        # The earlier build only for its capacity: the sizes compare this one with the floor.
        current = [p for p in programs if p.label != "previous"]

        print(TARGETS)
        print(f"program on CPU {args.program_cpu}, pelvorin-load on {args.load_cpus} ({threads(args)} threads), "
              f"players {'in turns' if args.in_turns else 'spread (--spread)'}, {args.runs} runs of {args.seconds} s")
        if args.idle_seconds > 0:
            idle(args, [p for p in programs if p.is_server], everything["idle"])
        for size in filter(None, args.sizes.split(",")):
            group, players = (int(v) for v in size.split(":"))
            runs = {p.label: [] for p in current}
            options = f"--rate 10 --size 64 --duration {args.seconds} --threads {threads(args)}{senders(args)}"
            for _ in range(args.runs):
                for program in current:
                    runs[program.label].append(load_run(args, program, load, players, group, options))
            report(group, players, runs)
            everything["sizes"][size] = runs
        if not args.no_capacity:
            capacity(args, programs, load, everything["capacity"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if args.json:
            with open(args.json, "w") as out:
                json.dump(everything, out, indent=1)


def idle(args, servers, found):
    print(f"\nidle, 1000 slots, console mode: CPU in % of a core over {args.idle_seconds} s")
    runs = {p.label: [] for p in servers}
    for _ in range(args.runs):
        for program in servers:
            program.configure(4)
            script = IDLE_RUN.format(program=program.command, program_cpu=args.program_cpu, seconds=args.idle_seconds)
            runs[program.label].append(run_script(program, script)["idle_cpu_percent"])
    for label, values in runs.items():
        median = statistics.median(values)
        print(f"{label} | {median:.3f} %{'  [met]' if median < 0.1 else '  [not met]'} | runs: "
              + ", ".join(f"{v:.3f}" for v in values))
    found.update(runs)
    sys.stdout.flush()


def capacity(args, programs, load, found):
    print(f"\ncapacity on one core (CPU {args.program_cpu}): 1000 players in sessions of 4, 64 bytes, the rate "
          f"raised by 1.25x every 3 s until the p99 passes {args.p99_bound_ms:g} ms")
    options = (f"--capacity --rate 10 --size 64 --step-seconds 3 --step-factor 1.25 --p99-bound-ms {args.p99_bound_ms:g}"
               f" --drain 1 --threads {threads(args)}{senders(args)}")
    # Once each: the steps themselves are the repetition.
    runs = {p.label: load_run(args, p, load, 1000, 4, options) for p in programs}
    floor = runs["floor"].get("capacity_deliveries_per_s") or 0
    print("program | deliveries/s held (x floor) | at msg/s each | p99 ms | program CPU % of a core | then")
    for label, run in runs.items():
        held = run.get("capacity_deliveries_per_s")
        if held is None:
            print(f"{label} | none held | | | | {run.get('capacity_end', '')}")
            continue
        ratio = held / floor if floor else float("nan")
        met = "" if label in ("floor", "previous") else ("  [met]" if ratio >= 2.5 else "  [not met]")
        print(f"{label} | {held:.0f} ({ratio:.2f}x){met} | {run['capacity_rate']:.1f} | {run['capacity_p99_ms']:.3f} | "
              f"{run['capacity_server_cpu_percent']} | {run.get('capacity_end', '')}")
    found.update(runs)
    sys.stdout.flush()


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
