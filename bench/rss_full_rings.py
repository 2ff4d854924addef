#!/usr/bin/env python3
"""The server's RSS at 1000 players once every ring of events is full.

Runs the server (1000 slots, sessions of 4, the admin port open) in a network
namespace of its own with 992 players of pelvorin-load relaying 10 messages a
second each, then fills each ring of the admin API's events past its bound:
chat lines of 400 characters from a session of four clients on the next
four slots (activity), bans of single addresses through the API, each lifted again (moderation) and
clients of a banned address turned away (refusals), while /api/v1/clients,
/api/v1/events and /api/v1/history are polled, as the status page does.
Prints VmRSS and VmHWM when the rings are full and at the end.

  sudo python3 bench/rss_full_rings.py [--server build/pelvorin-server] [--load build/pelvorin-load]
                                       [--seconds 60]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "rss-bench-token-0123456789abcdef"
CFG = ("NUM_OF_CLIENTS: 1000\nCLIENTS_PER_GROUP: 4\nGATHER_TIME: 90000\nSLEEP_TIME: 0\nOUTPUT_MESSAGES: 1\n"
       "MAX_CLIENTS_PER_ADDRESS: 0\nADMIN_PORT: 9100\nADMIN_TOKEN_FILE: {folder}/token\nEND\n")

# Inside the namespace: the server, the players, then the filler below.
RUN = r"""
ip link set lo up
./pelvorin-server -debug >server.log 2>&1 & pid=$!
sleep 1
./pelvorin-load --players 992 --group 4 --rate 10 --size 64 --duration {seconds} --spread --threads 2 \
    --idle-seconds 0 --ramp-timeout 30 >load.json 2>load.err & load=$!
python3 "$0" --fill $pid {seconds}
wait $load
python3 -c 'import json,sys; r=json.loads(open("load.json").read().splitlines()[-1]); print("load:", {{k: r[k] for k in ("deliveries", "lost", "disconnected", "latency_p99_ms", "ok")}})'
grep -h -i "let go\|FAILED" load.json load.err | head -5
kill -INT $pid; wait $pid
"""


def rss(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0])
    return fields


def fill(pid, seconds):
    """The rings past their bounds, the API polled; RSS printed as JSON lines."""
    import http.client
    import socket
    import time

    def api(method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", 9100, timeout=5)
        headers = {"Authorization": f"Bearer {TOKEN}", "Content-Type": "application/json"}
        connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        connection.close()
        return answer.status, data

    def poll():
        for path in ("/api/v1/clients", "/api/v1/events?after=0", "/api/v1/history"):
            api("GET", path)

    # Waits for the players' ramp: 248 sessions before the chat session's turn.
    deadline = time.time() + 120
    while time.time() < deadline:
        status, data = api("GET", "/api/v1/status")
        if status == 200 and json.loads(data).get("sessions", 0) >= 248:
            break
        time.sleep(0.5)
    chatters = []
    for slot in range(992, 996):
        chatters.append(socket.create_connection(("127.0.0.1", 8001 + slot), timeout=5))
    time.sleep(1)
    line = b"CHA " + b"x" * 400 + b"\0"
    for round_ in range(1200):  # about 2.5 times what the activity ring's bytes hold
        chatters[round_ % 4].sendall(line)
        if round_ % 50 == 0:
            for chatter in chatters:
                chatter.sendall(b"W\0")
                chatter.setblocking(False)
                try:
                    while chatter.recv(65536):
                        pass
                except OSError:
                    pass
                chatter.setblocking(True)
            poll()
    for n in range(550):  # past the moderation ring's 1024 events, the ban list as it was
        address = f"198.18.{n // 250}.{n % 250 + 1}"
        api("POST", "/api/v1/bans", {"address": address, "reason": "rss-bench"})
        api("DELETE", f"/api/v1/bans?address={address}")
        if n % 50 == 0:
            poll()
    api("POST", "/api/v1/bans", {"address": "127.0.0.9", "reason": "rss-bench"})
    for n in range(1100):  # past the refusals' ring
        try:
            s = socket.socket()
            s.bind(("127.0.0.9", 0))
            s.connect(("127.0.0.1", 8001 + 996 + n % 4))
            s.close()
        except OSError:
            pass
        if n % 100 == 0:
            poll()
            time.sleep(0.1)
    print(json.dumps({"when": "rings full", **rss(pid)}), flush=True)
    end = time.time() + max(5, seconds / 3)
    while time.time() < end:
        poll()
        time.sleep(0.5)
    print(json.dumps({"when": "end", **rss(pid)}), flush=True)
    for chatter in chatters:
        chatter.close()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--fill":
        fill(int(sys.argv[2]), int(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(ROOT, "build/pelvorin-server"))
    parser.add_argument("--load", default=os.path.join(ROOT, "build/pelvorin-load"))
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="pelvorin-rss.")
    try:
        shutil.copy(args.server, os.path.join(folder, "pelvorin-server"))
        shutil.copy(args.load, os.path.join(folder, "pelvorin-load"))
        with open(os.path.join(folder, "token"), "w") as token:
            token.write(TOKEN + "\n")
        os.chmod(os.path.join(folder, "token"), 0o600)
        with open(os.path.join(folder, "server.cfg"), "w") as cfg:
            cfg.write(CFG.format(folder=folder))
        result = subprocess.run(["unshare", "-n", "sh", "-c", RUN.format(seconds=args.seconds),
                                 os.path.abspath(__file__)], cwd=folder, capture_output=True, text=True, timeout=900)
        print(result.stdout, end="")
        if result.returncode != 0:
            print(result.stderr, end="")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
