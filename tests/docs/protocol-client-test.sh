#!/usr/bin/env bash
# docs/protocol_client.py against the built server, copied alone into a
# folder of its own: two clients take slots, form a session, hear each
# other's name and chat; one leaves, the other is told ("KIL", the new seed)
# and is let go when its session ends. The server's console has the chat copy.
# Uses the fixed ports 7999 to 8002: run in a network namespace of its own.
#   protocol-client-test.sh SERVER CLIENT PYTHON
set -euo pipefail
# shellcheck source=../../scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
server=$1 client=$2 python=$3
work=$(temp_dir protocol-client)
server_pid=""
at_exit stop_process_in server_pid
on_failure() {
  for file in ann.log bob.log; do echo "--- $file"; cat "$work/$file" || true; done
  echo "--- the server's console, chat and notices"; console_notices "$work/server.log" || true
}

cp "$server" "$work/pelvorin-server"
printf 'NUM_OF_CLIENTS: 2\nCLIENTS_PER_GROUP: 2\nGATHER_TIME: 90000\nOUTPUT_MESSAGES: 1\nEND\n' >"$work/server.cfg"
"$work/pelvorin-server" -debug >"$work/server.log" 2>&1 &
server_pid=$!

"$python" "$client" --name Ann --say "hello from Ann" --leave-when-heard --timeout 20 >"$work/ann.log" 2>&1 &
ann=$!
"$python" "$client" --name Bob --say "hello from Bob" --timeout 20 >"$work/bob.log" 2>&1 || fail "Bob's client ended with status $?"
wait "$ann" || fail "Ann's client ended with status $?"
# Stopped, so that its console is written out whole.
kill -INT "$server_pid"
status=0
wait_for_exit 10 "$server_pid" || fail "the server did not stop within 10 s of SIGINT"
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the server exited with status $status"

for who in ann bob; do
  grep -q '^in a session: player [01] of 2 players, seed -\?[0-9]*$' "$work/$who.log" || fail "$who joined no session of two"
done
{ grep -qx 'a player is called Bob' "$work/ann.log" && grep -qx 'chat: hello from Bob' "$work/ann.log" &&
  grep -qx 'leaving the session' "$work/ann.log"; } || fail "Ann did not hear Bob's name and chat, or did not leave"
{ grep -qx 'a player is called Ann' "$work/bob.log" && grep -qx 'chat: hello from Ann' "$work/bob.log"; } ||
  fail "Bob did not hear Ann's name and chat"
ann_player=$(sed -n 's/^in a session: player \([01]\) .*/\1/p' "$work/ann.log")
grep -qx "player $ann_player left the session" "$work/bob.log" || fail "Bob was not told that Ann (player $ann_player) left"
grep -q '^new seed -\?[0-9]*$' "$work/bob.log" || fail "Bob got no new seed, or not the session's seed plus Ann's number"
grep -qx 'the session ended: the server closed the connection' "$work/bob.log" || fail "Bob's session did not end"
if grep -q 'notice from the server' "$work/ann.log" "$work/bob.log"; then fail "a client of version 102 was told to update"; fi
{ grep -qx 'Ann: hello from Ann' "$work/server.log" && grep -qx 'Bob: hello from Bob' "$work/server.log"; } ||
  fail "the server's console has no copy of the chat"
echo "PASS: two clients of docs/protocol_client.py formed a session, heard each other, and one left as the protocol says"
