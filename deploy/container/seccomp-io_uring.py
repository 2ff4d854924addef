#!/usr/bin/env python3
"""Writes a container runtime's default seccomp profile with io_uring added.

The server sends through io_uring with two system calls, io_uring_setup and
io_uring_enter, which the runtimes' default profiles refuse (a process taken
over would reach more of the kernel through them). This takes the runtime's
default profile and allows exactly those two, changing nothing else:

  python3 deploy/container/seccomp-io_uring.py [DEFAULT-PROFILE] > profile.json

DEFAULT-PROFILE: podman's is /usr/share/containers/seccomp.json (the
default); Docker's and containerd's come with their sources. The shipped
deploy/container/seccomp-io_uring.json was made from Debian 12's podman 4.3.
"""
import json
import sys

IO_URING_CALLS = ["io_uring_enter", "io_uring_setup"]

path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/containers/seccomp.json"
with open(path) as default:
    profile = json.load(default)
for rule in profile["syscalls"]:
    if rule.get("action") != "SCMP_ACT_ALLOW":
        rule["names"] = [name for name in rule["names"] if name not in IO_URING_CALLS]
profile["syscalls"] = [rule for rule in profile["syscalls"] if rule["names"]]
profile["syscalls"].append({"names": IO_URING_CALLS, "action": "SCMP_ACT_ALLOW", "args": [], "comment": "pelvorin-server: sends through io_uring", "includes": {}, "excludes": {}})
json.dump(profile, sys.stdout, indent=1)
sys.stdout.write("\n")
