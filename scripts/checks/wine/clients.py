#!/usr/bin/env python3
"""Loopback TCP clients for scripts/checks/wine.sh. Prints one PASS or FAIL line
per check; every wait ends by the deadline given on the command line.

  clients.py free SECONDS [WHEN]                the server's ports refuse connections (by the deadline)
  clients.py probe SECONDS PORT                 a server listens on PORT
  clients.py monitor SECONDS                    the monitor port sends a status line; returns as
                                                soon as it came, at the start of the server's pause
  clients.py session SECONDS PID                four clients form a session and relay;
                                                then Ctrl+C (SIGINT) to the server PID
  clients.py admin SECONDS FOLDER               the admin API on port 8010 lists a lobby client
                                                with the token of FOLDER/admin-token, and kicks it
  clients.py day2 SECONDS FOLDER                through the admin API on port 8010: a reload of
                                                FOLDER/server.cfg (a changed key, one that needs a
                                                restart, a bad file that changes nothing), then a
                                                drain while two players play: refused newcomers,
                                                the game relays, and the players leave
  clients.py handover SECONDS FOLDER SERVER SILENT ENDING
                                                while four players play on the console server
                                                in FOLDER: hand-overs through the admin API that
                                                must fail (a ban file the new program refuses, the
                                                program ENDING that ends at once, SILENT that
                                                never answers), then two to SERVER that must
                                                succeed; the players see every message once and
                                                in order; then a drain stops the last process
  clients.py no-handover SECONDS FOLDER WHY
                                                the admin API (the token of FOLDER/admin-token)
                                                refuses a hand-over with a reason that contains WHY
"""
import http.client
import json
import os
import shutil
import signal
import socket
import sys
import time

HOST = "127.0.0.1"
BASE_PORT = 8001
PLAYERS = 4
# Bytes other than ASCII letters too: the relay must pass them on untouched.
SHOT = b"FIR 250,-17 \x01\x7f\xe9\xff"


class Client:
    def __init__(self, port, deadline):
        self.port = port
        self.deadline = deadline
        self.pending = b""
        self.sock = connect(port, deadline)

    def next_message(self):
        """The next NUL-terminated message, without its NUL; None at the deadline or on close."""
        while b"\0" not in self.pending:
            left = self.deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except (socket.timeout, OSError):
                return None
            if not data:
                return None
            self.pending += data
        message, _, self.pending = self.pending.partition(b"\0")
        return message

    def how_it_ends(self):
        """"reset", "closed" or "open" (still connected at the deadline); data is skipped."""
        while True:
            left = self.deadline - time.monotonic()
            if left <= 0:
                return "open"
            self.sock.settimeout(left)
            try:
                if not self.sock.recv(4096):
                    return "closed"
            except ConnectionResetError:
                return "reset"
            except (socket.timeout, OSError):
                return "open"

    def wait_for(self, predicate):
        """Messages up to the first that matches; other messages (countdowns) are skipped."""
        while True:
            message = self.next_message()
            if message is None or predicate(message):
                return message


def connect(port, deadline):
    # The server may still be starting: retry until the deadline.
    while True:
        try:
            return socket.create_connection((HOST, port), timeout=1)
        except OSError:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.2)


def report(ok, text, detail=""):
    print(("PASS: " if ok else "FAIL: ") + text + ("" if ok or not detail else f" ({detail})"))
    return ok


def check_free(deadline, when):
    # A server that is ending may still hold its ports for a moment.
    while True:
        busy = []
        for port in range(BASE_PORT - 2, BASE_PORT + PLAYERS):
            try:
                socket.create_connection((HOST, port), timeout=1).close()
                busy.append(port)
            except OSError:
                pass
        if not busy or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    return report(not busy, "ports 7999-8004 are free " + when, "in use: " + " ".join(map(str, busy)))


def check_probe(deadline, port):
    try:
        connect(port, deadline).close()
        return report(True, f"the server listens on {HOST}:{port}")
    except OSError as error:
        return report(False, f"the server listens on {HOST}:{port}", str(error))


def check_monitor(deadline):
    text = f"the monitor port {HOST}:{BASE_PORT - 2} sends a status line"
    try:
        monitor = Client(BASE_PORT - 2, deadline)
    except OSError as error:
        return report(False, text, str(error))
    line = monitor.wait_for(lambda m: m.startswith(b"CLIENTS: "))
    monitor.sock.close()
    return report(line is not None, text, "none by the deadline")


def form_and_relay(deadline):
    """Checks the forming and the relay; the clients, or None when no session formed."""
    relayed = "a message is relayed byte-exact to the other three"
    try:
        clients = [Client(BASE_PORT + k, deadline) for k in range(PLAYERS)]
    except OSError as error:
        report(False, "four clients form a session", f"connect: {error}")
        report(False, relayed, "no session")
        return None

    # Each player gets RND<seed>, PLR<its number>, NUP4, in that order.
    problems = []
    for k, client in enumerate(clients):
        got = [client.wait_for(lambda m: m.startswith(b"RND"))]
        got += [client.next_message(), client.next_message()]
        if got[0] is None or not got[0][3:].lstrip(b"-").isdigit():
            problems.append(f"{client.port}: no RND, got {got}")
        elif got[1:] != [b"PLR%d" % k, b"NUP%d" % PLAYERS]:
            problems.append(f"{client.port}: {got}")
    if not report(not problems, "four clients on 127.0.0.1:8001-8004 form a session (RND, PLR0-3, NUP4)",
                  "; ".join(problems)):
        report(False, relayed, "no session")
        return None

    clients[0].sock.sendall(SHOT + b"\0")
    problems = []
    for client in clients[1:]:
        message = client.wait_for(lambda m: m.startswith(b"FIR"))
        if message != SHOT:
            problems.append(f"{client.port} got {message!r}")
    report(not problems, relayed, "; ".join(problems))
    return clients


def check_session(deadline, server_pid):
    clients = form_and_relay(deadline)
    # Ctrl+C on every path, so that the server always stops promptly.
    os.kill(server_pid, signal.SIGINT)
    stopped = "Ctrl+C stops the server in order: at exit each player's connection is reset (no lingering)"
    if clients is None:
        return report(False, stopped, "no session")
    # The players are still in their session. An orderly stop ends it at
    # process exit and closes their sockets without lingering, which resets
    # them; a process that is simply killed closes them gracefully instead.
    ends = [client.how_it_ends() for client in clients]
    for client in clients:
        client.sock.close()
    return report(ends == ["reset"] * PLAYERS, stopped, "connections: " + " ".join(ends))


ADMIN_PORT = 8010


def admin_call(method, path, token, body=None):
    """(status, JSON body or None) of one request to the admin API."""
    connection = http.client.HTTPConnection(HOST, ADMIN_PORT, timeout=5)
    headers = {"Authorization": "Bearer " + token} if token else {}
    if body is not None:
        headers["Content-Type"] = "application/json"
    try:
        connection.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        response = connection.getresponse()
        data = response.read()
    finally:
        connection.close()
    try:
        return response.status, json.loads(data)
    except ValueError:
        return response.status, None


def read_token(deadline, folder):
    """The token the server wrote beside the .exe, "" when none came by the deadline."""
    token_path = os.path.join(folder, "admin-token")
    while not os.path.exists(token_path) and time.monotonic() < deadline:
        time.sleep(0.2)
    try:
        with open(token_path) as file:
            return file.readline().strip()
    except OSError:
        return ""


def check_admin(deadline, folder):
    token = read_token(deadline, folder)
    if not report(len(token) == 64, "the server writes its admin token beside the .exe", f"{len(token)} characters"):
        return False
    slot = PLAYERS  # above the session's players, alone in the lobby
    try:
        client = Client(BASE_PORT + slot, deadline)
    except OSError as error:
        return report(False, "a lobby client connects", str(error))
    listed = None
    while time.monotonic() < deadline:
        try:
            status, body = admin_call("GET", "/api/v1/clients", token)
        except OSError:
            time.sleep(0.2)
            continue
        if status == 200 and body and any(c.get("slot") == slot for c in body.get("clients", [])):
            listed = [c for c in body["clients"] if c["slot"] == slot][0]
            break
        time.sleep(0.2)
    report(listed is not None and listed["address"] == HOST and listed["state"] == "lobby",
           "GET /api/v1/clients with the token lists the lobby client", f"got {listed}")
    status, _ = admin_call("GET", "/api/v1/clients", "")
    report(status == 401, "without the token: 401", f"status {status}")
    status, body = admin_call("POST", "/api/v1/kick", token, {"slot": slot, "reason": "wine check"})
    kicked = status == 200 and body and body.get("kicked", {}).get("slot") == slot
    ends = client.how_it_ends()
    client.sock.close()
    return report(kicked and ends in ("closed", "reset"), "POST /api/v1/kick disconnects it",
                  f"status {status}, connection {ends}")


def check_reload(token, folder):
    settings = os.path.join(folder, "server.cfg")
    with open(settings) as file:
        good = file.read()
    with open(settings, "w") as file:
        file.write(good.replace("GATHER_TIME: 90000", "GATHER_TIME: 60000").replace("NUM_OF_CLIENTS: 8", "NUM_OF_CLIENTS: 9"))
    status, body = admin_call("POST", "/api/v1/reload", token, {})
    changed = body.get("changed") if body else None
    restart = [c.get("key") for c in body.get("needs_restart", [])] if body else None
    report(status == 200 and changed == [{"key": "GATHER_TIME", "value": 60000, "was": 90000}] and
           restart == ["NUM_OF_CLIENTS"],
           "POST /api/v1/reload puts GATHER_TIME in force and names NUM_OF_CLIENTS as needing a restart",
           f"status {status}, {body}")
    with open(settings, "w") as file:
        file.write(good.replace("END", "CLIENTS_PER_GROUP: 3\nGATHER_TIMES: 5\nEND"))
    status, body = admin_call("POST", "/api/v1/reload", token, {})
    error = body.get("errors", [""])[0] if body else ""
    _, now = admin_call("GET", "/api/v1/status", "")
    report(status == 422 and "server.cfg:" in error and "GATHER_TIMES:" in error and now and
           now.get("players_per_session") == 2,
           "a bad server.cfg is refused with its path and line, and changes nothing",
           f"status {status}, {error!r}, players per session {now and now.get('players_per_session')}")
    with open(settings, "w") as file:
        file.write(good)


def check_drain(deadline, token):
    try:
        players = [Client(BASE_PORT + k, deadline) for k in range(2)]
    except OSError as error:
        return report(False, "two players form a session before the drain", str(error))
    for player in players:
        player.wait_for(lambda m: m.startswith(b"NUP"))
    status, body = admin_call("POST", "/api/v1/drain", token, {})
    report(status == 200 and body and body.get("sessions_left") == 1,
           "POST /api/v1/drain answers with the session left", f"status {status}, {body}")
    try:
        socket.create_connection((HOST, BASE_PORT + 2), timeout=2).close()
        refused = False
    except OSError:
        refused = True
    report(refused, "while draining, a free slot's port refuses a newcomer")
    players[0].sock.sendall(SHOT + b"\0")
    relayed = players[1].wait_for(lambda m: m.startswith(b"FIR"))
    _, status_body = admin_call("GET", "/api/v1/status", "")
    report(relayed == SHOT and status_body and status_body.get("draining") is True,
           "the session plays on while the status says draining", f"got {relayed!r}, status {status_body}")
    players[0].sock.close()
    ends = players[1].how_it_ends()
    players[1].sock.close()
    return report(ends in ("closed", "reset"), "a player leaves: the session ends", f"connection {ends}")


def check_day2(deadline, folder):
    token = read_token(deadline, folder)
    if not report(len(token) == 64, "the foreground server writes its admin token beside the .exe"):
        return False
    check_reload(token, folder)
    return check_drain(deadline, token)


def api(method, path, token, body=None):
    """admin_call, or (None, None) when the server did not answer: in a
    hand-over an accepted request may go with the old process."""
    try:
        return admin_call(method, path, token, body)
    except (OSError, http.client.HTTPException):
        return None, None


def hand_over_news(deadline, token, after):
    """The hand_over event after sequence `after`, or None by the deadline."""
    while time.monotonic() < deadline:
        status, body = api("GET", f"/api/v1/events?after={after}", token)
        for event in (body or {}).get("events", []) if status == 200 else []:
            if event.get("type") == "hand_over":
                return event
        time.sleep(0.2)
    return None


def ask_for_hand_over(deadline, token, folder):
    """(event, server pid before, pid after) of one hand-over asked for through the admin API."""
    _, before = api("GET", "/api/v1/status", "")
    status, body = api("POST", "/api/v1/upgrade", token, {})
    if status != 202:
        return {"text": f"POST /api/v1/upgrade: status {status}, {body}"}, None, None
    event = hand_over_news(deadline, token, body["events_last"]) or {"text": "no hand_over event"}
    _, after = api("GET", "/api/v1/status", "")
    if after:
        # For the script's clean-up: the process that serves now.
        with open(os.path.join(folder, "serving-pid"), "w") as file:
            file.write(str(after.get("pid")))
    return event, (before or {}).get("pid"), (after or {}).get("pid")


def relayed_in_order(clients, sent):
    """Whether each player got every message the others sent, once and in
    their order, and nothing else; `sent` holds (sender, message) pairs."""
    problems = []
    for k, client in enumerate(clients):
        wanted = [message for sender, message in sent if sender != k]
        kept, client.deadline = client.deadline, min(client.deadline, time.monotonic() + 10)
        got = [client.next_message() for _ in wanted]
        client.deadline = kept
        if got != wanted:
            problems.append(f"{client.port} got {got}")
    return problems


# Relayed as it is by every rule, whoever sends it and how often.
MOVE = b"MOV 12,-3 \x01\x7f\xe9\xff"


def move(k, n):
    return MOVE + b" %d.%d" % (k, n)


def send(sent, clients, k, message):
    """Player k sends message; a player the server let go sends nothing."""
    try:
        clients[k].sock.sendall(message + b"\0")
    except OSError:
        return
    sent.append((k, message))


def check_refused_hand_overs(deadline, folder, token, clients, silent, ending):
    program = os.path.join(folder, "pelvorin-server.exe")
    bans = os.path.join(folder, "bans.txt")
    cases = [
        ("a ban file that the new program cannot read", "refused it: The ban file cannot be read", None),
        ("a program that ends at once", "ended before it was ready", ending),
        ("a program that never answers", "did not say it was ready within 10 s", silent),
    ]
    for n, (what, expected, stand_in) in enumerate(cases):
        if stand_in is None:
            with open(bans, "w") as file:
                file.write("this is no ban\n")
        else:
            # As on Windows: the running program's file renamed, the new one put in its place.
            os.replace(program, program + ".old")
            shutil.copy2(stand_in, program)
        sent = []
        send(sent, clients, n % 4, move(n % 4, 1))
        event, before, after = ask_for_hand_over(deadline, token, folder)
        send(sent, clients, (n + 1) % 4, move((n + 1) % 4, 2))
        problems = relayed_in_order(clients, sent)
        if stand_in is None:
            os.remove(bans)
        else:
            os.replace(program + ".old", program)
        text = event.get("text", "")
        report(event.get("outcome") == "failed" and expected in text and before and before == after and not problems,
               f"a hand-over to {what} fails and the old process serves on; the players see nothing of it",
               f"{text!r}, pid {before} then {after}, {'; '.join(problems)}")


def check_hand_over(deadline, folder, server, silent, ending):
    token = read_token(deadline, folder)
    if not report(len(token) == 64, "the console server writes its admin token beside the .exe"):
        return False
    clients = form_and_relay(deadline)
    if clients is None:
        return False
    check_refused_hand_overs(deadline, folder, token, clients, silent, ending)
    shutil.copy2(server, os.path.join(folder, "pelvorin-server.exe"))
    for n in range(2):
        # A message before the request, one while it runs, one after it.
        sent = []
        send(sent, clients, 0, move(0, 10 + n))
        event, before, after = ask_for_hand_over(deadline, token, folder)
        send(sent, clients, 1, move(1, 20 + n))
        send(sent, clients, 2, move(2, 30 + n))
        problems = relayed_in_order(clients, sent)
        text = event.get("text", "")
        report(event.get("outcome") == "done" and f"Took over from process {before} " in text and
               before != after and not problems,
               f"hand-over {n + 1} to the program installed: a new process serves the session, every message "
               "relayed once and in order", f"{text!r}, pid {before} then {after}, {'; '.join(problems)}")
    # The carried listener and admin port: a newcomer, listed with the same token.
    try:
        newcomer = Client(BASE_PORT + PLAYERS, deadline)
    except OSError as error:
        newcomer, listed = None, str(error)
    else:
        listed = None
    while newcomer and listed is None and time.monotonic() < deadline:
        status, body = api("GET", "/api/v1/clients", token)
        listed = next((c for c in (body or {}).get("clients", []) if c.get("slot") == PLAYERS), None)
        if listed is None:
            time.sleep(0.2)
    report(isinstance(listed, dict) and listed.get("state") == "lobby",
           "the last process takes a newcomer on a carried port and lists it with the same token", f"got {listed}")
    if newcomer:
        newcomer.sock.close()
    status, body = api("POST", "/api/v1/drain", token, {})
    report(status == 200 and body and body.get("sessions_left") == 1,
           "the last process drains", f"status {status}, {body}")
    for client in clients:
        client.sock.close()
    return check_free(deadline, "once the drained session has ended (the last process has stopped)")


def check_no_hand_over(deadline, folder, why):
    token = read_token(deadline, folder)
    status, body = None, None
    while status is None and time.monotonic() < deadline:
        status, body = api("POST", "/api/v1/upgrade", token, {})
        if status is None:
            time.sleep(0.2)
    return report(status == 501 and why in (body or {}).get("error", ""),
                  f"the admin API refuses a hand-over (501): ...{why}...", f"status {status}, {body}")


def main():
    mode, seconds = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + seconds
    if mode == "free":
        ok = check_free(deadline, sys.argv[3] if len(sys.argv) > 3 else "before the server starts")
    elif mode == "monitor":
        ok = check_monitor(deadline)
    elif mode == "probe":
        ok = check_probe(deadline, int(sys.argv[3]))
    elif mode == "admin":
        ok = check_admin(deadline, sys.argv[3])
    elif mode == "day2":
        ok = check_day2(deadline, sys.argv[3])
    elif mode == "handover":
        ok = check_hand_over(deadline, *sys.argv[3:7])
    elif mode == "no-handover":
        ok = check_no_hand_over(deadline, sys.argv[3], sys.argv[4])
    else:
        ok = check_session(deadline, int(sys.argv[3]))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
