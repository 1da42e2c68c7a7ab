#!/usr/bin/env python3
"""Build the test guest's initramfs: an uncompressed cpio archive (newc).

    mkinitramfs.py OUTPUT --init INIT --busybox BUSYBOX --program PROGRAM

The archive holds /init, a static busybox with the few applet links the
init script uses, and the program under test as /bin/tessaron-cli.
Both binaries must be statically linked: the guest has no C library.
Exit status 0 on success, 2 on a usage or input error (message on stderr).

Also usable as a check alone:  mkinitramfs.py --check-static FILE
"""
import argparse
import os
import stat
import struct
import sys

# Applets the guest init script calls through busybox.
APPLETS = ["sh", "mount", "mkdir", "stty", "cat", "ls", "uname", "timeout",
           "sync", "poweroff"]

PT_INTERP = 3
PT_DYNAMIC = 2


def elf_linkage(path):
    """Returns 'static', 'dynamic', or an error text for non-ELF input."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF":
            return "not an ELF file"
        if head[4] != 2:
            return "not a 64-bit ELF file"
        endian = "<" if head[5] == 1 else ">"
        (e_type, e_machine) = struct.unpack(endian + "HH", head[16:20])
        if e_machine != 62:
            return "not an x86-64 ELF file (e_machine=%d)" % e_machine
        (e_phoff,) = struct.unpack(endian + "Q", head[32:40])
        (e_phentsize, e_phnum) = struct.unpack(endian + "HH", head[54:58])
        f.seek(e_phoff)
        table = f.read(e_phentsize * e_phnum)
    for i in range(e_phnum):
        (p_type,) = struct.unpack(endian + "I",
                                  table[i * e_phentsize:i * e_phentsize + 4])
        # A program interpreter means the dynamic loader (and a C library)
        # must exist in the guest. Static-pie has PT_DYNAMIC but no PT_INTERP.
        if p_type == PT_INTERP:
            return "dynamic"
    return "static"


class Cpio:
    def __init__(self):
        self.data = bytearray()
        self.ino = 1

    @staticmethod
    def _pad(n):
        return (4 - n % 4) % 4

    def add(self, name, mode, body=b"", rdev=(0, 0)):
        namez = name.encode() + b"\0"
        fields = [self.ino, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0,
                  len(body), 0, 0, rdev[0], rdev[1], len(namez), 0]
        self.ino += 1
        header = b"070701" + b"".join(b"%08X" % v for v in fields)
        self.data += header + namez + b"\0" * self._pad(len(header) + len(namez))
        self.data += body + b"\0" * self._pad(len(body))

    def dir(self, name):
        self.add(name, stat.S_IFDIR | 0o755)

    def file(self, name, path, perm=0o755):
        with open(path, "rb") as f:
            self.add(name, stat.S_IFREG | perm, f.read())

    def symlink(self, name, target):
        self.add(name, stat.S_IFLNK | 0o777, target.encode())

    def chardev(self, name, major, minor):
        self.add(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self.add("TRAILER!!!", 0)
        return bytes(self.data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output", nargs="?")
    ap.add_argument("--init")
    ap.add_argument("--busybox")
    ap.add_argument("--program")
    ap.add_argument("--check-static", metavar="FILE")
    args = ap.parse_args()

    if args.check_static:
        kind = elf_linkage(args.check_static)
        if kind != "static":
            print("%s: %s (the guest needs a statically linked binary)"
                  % (args.check_static, kind), file=sys.stderr)
            return 2
        return 0

    if not (args.output and args.init and args.busybox and args.program):
        ap.error("OUTPUT, --init, --busybox and --program are required")
    for label, path in (("busybox", args.busybox), ("program", args.program)):
        kind = elf_linkage(path)
        if kind != "static":
            print("%s %s: %s (the guest needs a statically linked binary)"
                  % (label, path, kind), file=sys.stderr)
            return 2

    c = Cpio()
    for d in ("bin", "dev", "proc", "sys", "tmp"):
        c.dir(d)
    # The kernel opens /dev/console for PID 1 before devtmpfs is mounted.
    c.chardev("dev/console", 5, 1)
    c.file("init", args.init)
    c.file("bin/busybox", args.busybox)
    for applet in APPLETS:
        c.symlink("bin/" + applet, "busybox")
    c.file("bin/tessaron-cli", args.program)
    with open(args.output, "wb") as f:
        f.write(c.finish())
    return 0


if __name__ == "__main__":
    sys.exit(main())
