#!/usr/bin/env python3
"""A known pattern in a range of a disk image, written before the guest
boots and compared after it ends (or in the guest, through checksums).

    disk_pattern.py fill IMAGE FIRST COUNT
    disk_pattern.py digest IMAGE [FIRST-LAST,...]

Every 512-byte sector holds its own LBA, 32 times the 16 bytes
"LBA nnnnnnnnnnn\\n", so a sector moved, zeroed or rewritten shows which
one it was.

digest prints a digest of the whole image's contents but the sectors of the
ranges given (those some check writes on purpose). It reads only the data
the file holds, so a sparse image of terabytes costs what it stores.
"""
import errno
import hashlib
import os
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


def parse_ranges(text):
    """"A-B,C-D" (inclusive sector ranges) as [(A, B), (C, D)]."""
    out = []
    for part in text.split(","):
        if part:
            first, last = (int(v) for v in part.split("-"))
            out.append((first, last))
    return out


def data_extents(f, size):
    """(offset, length) of the parts of the file that hold data; the whole
    file where the file system cannot tell."""
    fd = f.fileno()
    pos = 0
    while pos < size:
        try:
            start = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError as e:
            if e.errno == errno.ENXIO:
                return  # only a hole is left
            yield pos, size - pos  # no SEEK_DATA here
            return
        end = os.lseek(fd, start, os.SEEK_HOLE)
        yield start, end - start
        pos = end


def digest(path, skip=()):
    """Digest of the image's size and its non-zero sectors with their
    numbers, those in SKIP left out: the same for the same contents however
    the file stores its zeros."""
    h = hashlib.sha256()
    run = 2048  # sectors read at once
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        h.update(b"size %d\n" % size)
        for start, length in data_extents(f, size):
            lba, end = start // SECTOR, -(-(start + length) // SECTOR)
            f.seek(lba * SECTOR)
            while lba < end:
                data = f.read(min(run, end - lba) * SECTOR)
                if not data:
                    break
                if data.count(0) != len(data):
                    for i in range(0, len(data), SECTOR):
                        sec = data[i:i + SECTOR]
                        n = lba + i // SECTOR
                        if sec.count(0) != len(sec) and not any(a <= n <= b for a, b in skip):
                            h.update(b"%d:" % n + sec)
                lba += -(-len(data) // SECTOR)
    return h.hexdigest()


def main(argv):
    if len(argv) == 5 and argv[1] == "fill":
        fill(argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) in (3, 4) and argv[1] == "digest":
        print(digest(argv[2], parse_ranges(argv[3] if len(argv) == 4 else "")))
        return 0
    print("usage: disk_pattern.py fill IMAGE FIRST COUNT\n"
          "       disk_pattern.py digest IMAGE [FIRST-LAST,...]", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
