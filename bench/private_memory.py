#!/usr/bin/python3
"""The peak of a command's private (anonymous) memory, against a size.

    bench/private_memory.py BYTES COMMAND [ARG ...]

Runs COMMAND and reads its RssAnon from /proc every fraction of a
millisecond until it ends (threads share one address space, so the process's
figure is all of it); prints the peak, and the peak over BYTES, the size of the
picture's pixel block. A file mapping (the output's pages in /dev/shm) is
not private memory and is not counted.
"""
import subprocess
import sys
import time


def rss_anon(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    size = int(sys.argv[1])
    child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
    peak = 0
    while child.poll() is None:
        anon = rss_anon(child.pid)
        if anon is not None:
            peak = max(peak, anon)
        time.sleep(0.0002)
    if child.returncode != 0:
        sys.exit(f"the command failed: exit {child.returncode}")
    print(f"peak private memory {peak / 2**20:.1f} MiB, {peak / size:.3f} times the pixel block ({size / 2**20:.1f} MiB)")


if __name__ == "__main__":
    main()
