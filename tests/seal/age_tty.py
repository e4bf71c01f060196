#!/usr/bin/env python3
"""Runs the age tool in a pseudo-terminal and answers its passphrase prompts,
since it reads a passphrase from a terminal only. The passphrase comes from
the environment (SEAL_TEST_PASSPHRASE), the tool's arguments follow. Exits
with the tool's status; gives up after 120 s.

Usage: age_tty.py age ARG...
"""
import os
import pty
import select
import sys
import time

passphrase = os.environ["SEAL_TEST_PASSPHRASE"].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])

deadline = time.monotonic() + 120
seen = b""
answered = 0
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.5)
    if ready:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
        sys.stderr.buffer.write(data)
        # One answer for each prompt: "Enter passphrase", "Confirm passphrase".
        while seen.lower().count(b"passphrase") > answered:
            os.write(fd, passphrase + b"\n")
            answered += 1
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        sys.exit(os.waitstatus_to_exitcode(status))
else:
    os.kill(pid, 9)
    sys.exit("age did not finish in time")
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
