#!/usr/bin/env python3
"""A known pattern in a range of a disk image, written before the guest
boots and compared after it ends (or in the guest, through checksums).

    disk_pattern.py fill IMAGE FIRST COUNT

Every 512-byte sector holds its own LBA, 32 times the 16 bytes
"LBA nnnnnnnnnnn\\n", so a sector moved, zeroed or rewritten shows which
one it was.
"""
import sys

SECTOR = 512


def sector(lba):
    return (b"LBA %011d\n" % lba) * (SECTOR // 16)


def fill(path, first, count):
    with open(path, "r+b") as f:
        f.seek(first * SECTOR)
        f.write(b"".join(sector(first + i) for i in range(count)))


def changed(path, first, count):
    """[(lba, what it holds now)] of the sectors that lost their pattern."""
    with open(path, "rb") as f:
        f.seek(first * SECTOR)
        data = f.read(count * SECTOR)
    out = []
    for i in range(count):
        got = data[i * SECTOR:(i + 1) * SECTOR]
        if got != sector(first + i):
            out.append((first + i, got[:16]))
    return out


def main(argv):
    if len(argv) != 5 or argv[1] != "fill":
        print("usage: disk_pattern.py fill IMAGE FIRST COUNT", file=sys.stderr)
        return 2
    fill(argv[2], int(argv[3]), int(argv[4]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
