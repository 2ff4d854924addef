#!/usr/bin/env python3
"""A small Pelvorin game client: takes a free slot, waits in the lobby, joins a
session, says its version, name and one chat line, and prints what it hears.
docs/protocol.md tells what each message means. Standard library only.

  python3 docs/protocol_client.py --name Ann --say "hello"
  python3 docs/protocol_client.py --host 192.0.2.10 --slots 1000 --leave-when-heard

It stays until the server ends its session (exit status 0), or leaves by
itself once every other player has said something (--leave-when-heard).
Status 1: no slot, no session within --timeout, or a closed connection
before the session formed.
"""
import argparse
import select
import socket
import sys
import time

KEEP_ALIVE_EVERY = 20.0  # the server drops a client after 45 s without "W"
VERSION = 102            # older clients are told to update, then removed


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


class Connection:
    """Messages are texts of up to 511 bytes, each ended by one NUL byte."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def send(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\0")

    def receive(self, timeout):
        """The whole messages that arrived within timeout; None once closed."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return []
        try:
            data = self.sock.recv(4096)
        except ConnectionResetError:
            data = b""
        if not data:
            return None
        self.pending += data
        *messages, self.pending = self.pending.split(b"\0")
        return [m.decode("latin-1") for m in messages]


def take_slot(host, first_port, slots, deadline):
    """Slot k listens on first_port + k, one client each. A taken slot refuses
    the connection, or, when a connection got queued just before, closes it
    at once; so does a server that refuses this address. Try the next one."""
    while time.monotonic() < deadline:
        for port in range(first_port, first_port + slots):
            try:
                sock = socket.create_connection((host, port), timeout=2)
            except OSError:
                continue
            connection = Connection(sock)
            early = connection.receive(0.3)
            if early is None:
                sock.close()
                continue
            return connection, port, early
        time.sleep(0.5)
    return None, None, []


def play(connection, messages, name, say, leave_when_heard, deadline):
    """messages: what arrived while the slot was taken."""
    connection.send("W")
    last_keep_alive = time.monotonic()
    seed = player = players = killed = countdown = None
    heard = 0
    while time.monotonic() < deadline:
        if messages is None:
            if players is None:
                print("the server closed the connection before a session formed")
                return 1
            print("the session ended: the server closed the connection")
            return 0
        for message in messages:
            code, rest = message[:3], message[3:]
            if code == "TTG" and rest != countdown:
                countdown = rest
                print(f"lobby: the session forms in {rest} s at the latest")
            elif code == "RND" and killed is not None:
                expected = signed32(seed + killed)
                note = "" if int(rest) == expected else f" (UNEXPECTED: not {expected})"
                print(f"new seed {rest}{note}")
                killed = None
            elif code == "RND":
                seed = int(rest)
            elif code == "PLR":
                player = int(rest)
            elif code == "NUP":
                players = int(rest)
                print(f"in a session: player {player} of {players} players, seed {seed}")
                connection.send(f"VER{VERSION}")
                connection.send(f"PNA {name}")
                connection.send(f"CHA {say}")
            elif code == "KIL":
                killed = int(rest)
                print(f"player {killed} left the session")
            elif code == "PNA":
                print(f"a player is called {message[4:]}")
            elif code == "CHA" and rest[:1].isdigit():
                print(f"notice from the server: {message}")
            elif code == "CHA":
                heard += 1
                print(f"chat: {message[4:]}")
            else:
                print(f"game message: {message}")
        if leave_when_heard and players is not None and heard >= players - 1:
            print("leaving the session")
            return 0
        if time.monotonic() - last_keep_alive >= KEEP_ALIVE_EVERY:
            connection.send("W")
            last_keep_alive = time.monotonic()
        messages = connection.receive(1.0)
    print("no session within the time given" if players is None else "time is up; leaving")
    return 1 if players is None else 0


def main():
    parser = argparse.ArgumentParser(description="Joins a Pelvorin session and prints what it hears.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8001, help="the first slot's port")
    parser.add_argument("--slots", type=int, default=10, help="how many slot ports to try")
    parser.add_argument("--name", default="python")
    parser.add_argument("--say", default="hello")
    parser.add_argument("--leave-when-heard", action="store_true",
                        help="leave once every other player has said something")
    parser.add_argument("--timeout", type=float, default=300, help="seconds before giving up")
    options = parser.parse_args()

    deadline = time.monotonic() + options.timeout
    connection, port, early = take_slot(options.host, options.port, options.slots, deadline)
    if connection is None:
        print(f"no free slot on {options.host} ports {options.port} to {options.port + options.slots - 1}")
        return 1
    print(f"took the slot on port {port}")
    with connection.sock:
        return play(connection, early, options.name, options.say, options.leave_when_heard, deadline)


if __name__ == "__main__":
    sys.exit(main())
