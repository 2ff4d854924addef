#!/bin/sh
# Runs a test program in a network namespace of its own, with only its
# loopback up, where the system permits it: tests on the server's fixed ports
# then never meet another run of them on this machine. Elsewhere the program
# runs as it is, and ctest's lock keeps such tests apart within one run.
if command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
