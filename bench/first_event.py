#!/usr/bin/env python3
"""Runs a client command and prints, in seconds from its launch, when the first whole
event (a blank line after a data line) appeared on its standard output and when it
ended: "FIRST_EVENT END". Its standard error goes to the file given with --stderr.

    bench/first_event.py --stderr FILE COMMAND [ARG...]
"""
import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4 or sys.argv[1] != "--stderr":
        sys.exit("usage: first_event.py --stderr FILE COMMAND [ARG...]")
    with open(sys.argv[2], "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(sys.argv[3:], stdout=subprocess.PIPE, stderr=err)
        seen = b""
        first = None
        while True:
            block = os.read(child.stdout.fileno(), 65536)
            if not block:
                break
            if first is None:
                seen += block
                data = seen.find(b"data:")
                if data >= 0 and seen.find(b"\n\n", data) >= 0:
                    first = time.monotonic() - start
        status = child.wait()
        end = time.monotonic() - start
    if status != 0 or first is None:
        sys.exit(f"first_event.py: {sys.argv[3]} ended with status {status}"
                 + ("" if first is not None else " before an event"))
    print(f"{first:.6f} {end:.6f}")


if __name__ == "__main__":
    main()
