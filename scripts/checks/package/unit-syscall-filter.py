#!/usr/bin/env python3
"""Runs a program under a systemd unit's system call filter, as systemd would.

Where no systemd runs the unit (a build machine, a container), this shows what
the unit's SystemCallFilter= lines, and those of its drop-ins, let the program
do: the groups expanded by systemd-analyze syscall-filter, merged in order as
systemd merges them, every other system call of the native architecture
failing with the unit's SystemCallErrorNumber= (EPERM when unset), any other
architecture's killing the process. Only the filter: the unit's other
settings are not applied.

  scripts/checks/package/unit-syscall-filter.py UNIT [DROP-IN]... -- PROGRAM [ARGUMENT]...
"""
import ctypes
import errno
import os
import re
import struct
import subprocess
import sys

AUDIT_ARCH_X86_64 = 0xC000003E
SECCOMP_RET_KILL_PROCESS = 0x80000000
SECCOMP_RET_ERRNO = 0x00050000
SECCOMP_RET_ALLOW = 0x7FFF0000
PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
BPF_LD_W_ABS = 0x20
BPF_JEQ_K = 0x15
BPF_RET_K = 0x06


def unit_lines(paths, key):
    values = []
    for path in paths:
        with open(path) as unit:
            for line in unit:
                name, equals, value = line.strip().partition("=")
                if equals and name == key:
                    values.append(value.strip())
    return values


def expand(names):
    """Every system call of the names: groups (@...) through systemd-analyze."""
    calls = set()
    for name in names:
        if not name.startswith("@"):
            calls.add(name)
            continue
        listing = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True,
                                 check=True).stdout
        calls.update(line.strip() for line in listing.splitlines()
                     if line.strip() and not line.strip().startswith(("#", "@")) and not line.startswith("@"))
        nested = [line.strip() for line in listing.splitlines()[1:] if line.strip().startswith("@")]
        calls.update(expand(nested))
    return calls


def allowed_calls(paths):
    """systemd's merge: the first line says allow or deny list; later lines add or take away."""
    allow_list, calls = None, set()
    for value in unit_lines(paths, "SystemCallFilter"):
        if not value:
            allow_list, calls = None, set()
            continue
        deny = value.startswith("~")
        names = expand(value.lstrip("~").split())
        if allow_list is None:
            allow_list = not deny
        if deny == (not allow_list):
            calls |= names
        else:
            calls -= names
    if allow_list is False:
        raise SystemExit("a deny-list filter: nothing to show here")
    return calls


def numbers():
    with open("/usr/include/x86_64-linux-gnu/asm/unistd_64.h") as header:
        return {m.group(1): int(m.group(2)) for m in re.finditer(r"#define __NR_(\w+) (\d+)", header.read())}


def instruction(code, k, jt=0, jf=0):
    return struct.pack("HBBI", code, jt, jf, k)


def main():
    if "--" not in sys.argv[1:]:
        raise SystemExit(__doc__)
    split = sys.argv.index("--")
    units, program = sys.argv[1:split], sys.argv[split + 1:]
    table = numbers()
    calls = sorted(table[name] for name in allowed_calls(units) if name in table)
    error_name = (unit_lines(units, "SystemCallErrorNumber") or ["EPERM"])[-1]
    error = getattr(errno, error_name)
    code = [instruction(BPF_LD_W_ABS, 4), instruction(BPF_JEQ_K, AUDIT_ARCH_X86_64, 1, 0),
            instruction(BPF_RET_K, SECCOMP_RET_KILL_PROCESS), instruction(BPF_LD_W_ABS, 0)]
    for number in calls:  # equal: the next instruction allows it; else on to the next test
        code += [instruction(BPF_JEQ_K, number, 0, 1), instruction(BPF_RET_K, SECCOMP_RET_ALLOW)]
    code.append(instruction(BPF_RET_K, SECCOMP_RET_ERRNO | error))
    filter_bytes = ctypes.create_string_buffer(b"".join(code))
    program_struct = struct.pack("HxxxxxxQ", len(code), ctypes.addressof(filter_bytes))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        raise SystemExit(f"PR_SET_NO_NEW_PRIVS: {os.strerror(ctypes.get_errno())}")
    fprog = ctypes.create_string_buffer(program_struct)
    if libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, fprog, 0, 0) != 0:
        raise SystemExit(f"PR_SET_SECCOMP: {os.strerror(ctypes.get_errno())}")
    os.execvp(program[0], program)


if __name__ == "__main__":
    main()
