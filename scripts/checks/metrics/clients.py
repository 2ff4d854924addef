#!/usr/bin/env python3
"""Loopback clients for scripts/checks/metrics.sh; every wait ends by a deadline.

  clients.py scrape PORT FILE                     GET /metrics into FILE (the body); exit 1 unless
                                                     the answer is a whole 200 with the right headers
  clients.py session BASE COUNT FILE              two clients on BASE and BASE+1 form a session and
                                                     each relays COUNT messages to the other; the
                                                     counters this must move go into FILE as JSON; the
                                                     first client then leaves (a failed player)
                                                     and the session ends
  clients.py compare BEFORE AFTER EXPECTED
                                                     every counter moved by exactly EXPECTED (JSON;
                                                     counters not named by 0)
"""
import json
import socket
import sys
import time

HOST = "127.0.0.1"
TIMEOUT = 10


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def scrape(port, path):
    with socket.create_connection((HOST, port), timeout=TIMEOUT) as sock:
        sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        response = b""
        while True:
            data = sock.recv(65536)
            if not data:
                break
            response += data
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.decode("ascii").split("\r\n")
    if lines[0] != "HTTP/1.0 200 OK":
        fail("status line " + repr(lines[0]))
    if "Content-Type: text/plain; version=0.0.4; charset=utf-8" not in lines:
        fail("content type: " + repr(lines))
    if "Content-Length: %d" % len(body) not in lines:
        fail("content length: " + repr(lines) + " for %d bytes" % len(body))
    with open(path, "wb") as out:
        out.write(body)


class Client:
    def __init__(self, port, deadline):
        self.deadline = deadline
        self.pending = b""
        self.sock = socket.create_connection((HOST, port), timeout=TIMEOUT)

    def next_message(self):
        while b"\0" not in self.pending:
            left = self.deadline - time.monotonic()
            if left <= 0:
                fail("no message by the deadline")
            self.sock.settimeout(left)
            data = self.sock.recv(4096)
            if not data:
                fail("the server closed the connection")
            self.pending += data
        message, _, self.pending = self.pending.partition(b"\0")
        return message

    def wait_for_close(self):
        while True:
            left = self.deadline - time.monotonic()
            if left <= 0:
                fail("still connected at the deadline")
            self.sock.settimeout(left)
            try:
                if not self.sock.recv(4096):
                    return
            except ConnectionResetError:
                return


def session(base, count, path):
    deadline = time.monotonic() + 20
    clients = [Client(base, deadline), Client(base + 1, deadline)]
    for client in clients:
        start = [client.next_message()[:3] for _ in range(3)]
        if start != [b"RND", b"PLR", b"NUP"]:
            fail("session start: " + repr(start))
    relayed_bytes = 0
    for i in range(count):
        for k, client in enumerate(clients):
            text = b"MSG%d-%d" % (k, i)
            client.sock.sendall(text + b"\0")
            relayed_bytes += len(text) + 1
            heard = clients[1 - k].next_message()
            if heard != text:
                fail("relayed %r, heard %r" % (text, heard))
    expected = {
        "pelvorin_sessions_formed_total": 1,
        "pelvorin_messages_relayed_total": 2 * count,
        "pelvorin_relayed_bytes_total": relayed_bytes,
        "pelvorin_deliveries_total": 2 * count,
        'pelvorin_players_removed_total{cause="failed"}': 1,
    }
    with open(path, "w") as out:
        json.dump(expected, out)
    # The first leaves: it is removed as failed, and its session ends with it.
    clients[0].sock.close()
    clients[1].wait_for_close()


def counters(path):
    samples = {}
    with open(path) as text:
        for line in text:
            if line.startswith("#") or not line.strip():
                continue
            name, _, value = line.rstrip("\n").rpartition(" ")
            if "_total" in name:
                samples[name] = float(value)
    return samples


def compare(before_path, after_path, expected_path):
    before, after = counters(before_path), counters(after_path)
    with open(expected_path) as text:
        expected = json.load(text)
    problems = []
    for name in sorted(set(before) | set(after) | set(expected)):
        moved = after.get(name, 0) - before.get(name, 0)
        if moved != expected.get(name, 0):
            problems.append("%s moved by %g, expected %g" % (name, moved, expected.get(name, 0)))
    if problems:
        fail("; ".join(problems))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "scrape":
        scrape(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "session":
        session(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
