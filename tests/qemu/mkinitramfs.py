#!/usr/bin/env python3
"""Build the test guest's initramfs: an uncompressed cpio archive (newc).

    mkinitramfs.py OUTPUT --init INIT --busybox BUSYBOX --program PROGRAM
        [--modules-dir /lib/modules/VER --modules NAME,NAME,...
         [--late-modules NAME,NAME,...]]
        [--dynamic PROGRAM ...]

The archive holds /init, a static busybox with the few applet links the
init script uses, and the program under test as /bin/tessaron-cli.
Both binaries must be statically linked.

--modules adds the named kernel modules and everything they depend on (per
modules.dep), decompressed, as /lib/modules/NAME.ko, and their load order
(dependencies first) as /etc/modules.load, one name a line. Modules built
into the kernel (modules.builtin) are left out. --late-modules adds more
the same way, listed in /etc/modules.late without those of the first list:
the guest loads them later, some with parameters.

--dynamic adds a program as /bin/NAME; a dynamically linked one comes with
the shared libraries and the loader that ldd names for it, at their paths.

Exit status 0 on success, 2 on a usage or input error, 3 when a requested
module is not in the kernel's module tree (message on stderr).

Also usable as checks alone:  mkinitramfs.py --check-static FILE
                              mkinitramfs.py --modules-dir DIR --check-modules A,B
(the second exits 3 with the reason when a module is missing).
"""
import argparse
import gzip
import lzma
import os
import re
import shutil
import stat
import struct
import subprocess
import sys

# Applets the guest init script calls through busybox.
APPLETS = ["sh", "mount", "mkdir", "stty", "cat", "ls", "uname", "timeout",
           "sync", "poweroff", "insmod", "sleep", "dd", "md5sum"]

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
        self.dirs = set()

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
        self.dirs.add(name)
        self.add(name, stat.S_IFDIR | 0o755)

    def file(self, name, path, perm=0o755):
        with open(path, "rb") as f:
            self.add(name, stat.S_IFREG | perm, f.read())

    def symlink(self, name, target):
        self.add(name, stat.S_IFLNK | 0o777, target.encode())

    def chardev(self, name, major, minor):
        self.add(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def parents(self, name):
        """Adds the directories above NAME that are not in the archive yet."""
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.dirs:
                self.dirs.add(d)
                self.dir(d)

    def finish(self):
        self.add("TRAILER!!!", 0)
        return bytes(self.data)


class ModuleError(Exception):
    pass


def module_key(name):
    """Module names treat '-' and '_' alike (crc-t10dif.ko is crc_t10dif)."""
    base = os.path.basename(name)
    base = re.sub(r"\.ko(\.(xz|zst|gz))?$", "", base)
    return base.replace("-", "_")


def resolve_modules(moddir, wanted):
    """Returns [(name, path)] for WANTED and their dependencies, each after
    everything it depends on. Raises ModuleError for an unknown module."""
    deps = {}
    paths = {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            if ":" not in line:
                continue
            mod, rest = line.split(":", 1)
            key = module_key(mod)
            paths[key] = os.path.join(moddir, mod.strip())
            deps[key] = [module_key(d) for d in rest.split()]
    builtin = set()
    try:
        with open(os.path.join(moddir, "modules.builtin")) as f:
            builtin = {module_key(l.strip()) for l in f if l.strip()}
    except OSError:
        pass
    order, state = [], {}

    def visit(key, chain):
        if state.get(key) == "done":
            return
        if state.get(key) == "busy":
            raise ModuleError("dependency loop: %s" % " -> ".join(chain + [key]))
        if key not in paths:
            if key in builtin:
                state[key] = "done"
                return
            raise ModuleError("module %s is not in %s/modules.dep%s"
                              % (key, moddir, " (needed by %s)" % chain[-1]
                                 if chain else ""))
        state[key] = "busy"
        for d in deps[key]:
            visit(d, chain + [key])
        state[key] = "done"
        order.append((key, paths[key]))

    for w in wanted:
        visit(module_key(w), [])
    return order


def module_bytes(path):
    """The module's ELF image, decompressed on the host: the guest's
    insmod then needs no decompressor."""
    if path.endswith(".ko.xz"):
        with open(path, "rb") as f:
            return lzma.decompress(f.read())
    if path.endswith(".ko.gz"):
        with open(path, "rb") as f:
            return gzip.decompress(f.read())
    if path.endswith(".ko.zst"):
        if not shutil.which("zstd"):
            raise ModuleError("%s is zstd-compressed and the zstd tool is not "
                              "installed (package zstd)" % path)
        return subprocess.run(["zstd", "-dc", path], check=True,
                              stdout=subprocess.PIPE).stdout
    with open(path, "rb") as f:
        return f.read()


def shared_objects(program):
    """Absolute paths of the libraries and the loader ldd names."""
    out = subprocess.run(["ldd", program], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if out.returncode != 0:
        raise ValueError("ldd %s failed: %s" % (program, out.stdout.strip()))
    found = []
    for line in out.stdout.splitlines():
        m = re.match(r"^\s*(?:\S+ => )?(/\S+) \(0x[0-9a-f]+\)$", line)
        if m:
            found.append(m.group(1))
        elif "not found" in line:
            raise ValueError("ldd %s: %s" % (program, line.strip()))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output", nargs="?")
    ap.add_argument("--init")
    ap.add_argument("--busybox")
    ap.add_argument("--program")
    ap.add_argument("--check-static", metavar="FILE")
    ap.add_argument("--modules-dir", metavar="DIR")
    ap.add_argument("--modules", metavar="NAME,NAME,...")
    ap.add_argument("--late-modules", metavar="NAME,NAME,...")
    ap.add_argument("--check-modules", metavar="NAME,NAME,...")
    ap.add_argument("--dynamic", metavar="PROGRAM", action="append", default=[])
    args = ap.parse_args()

    if args.check_static:
        kind = elf_linkage(args.check_static)
        if kind != "static":
            print("%s: %s (the guest needs a statically linked binary)"
                  % (args.check_static, kind), file=sys.stderr)
            return 2
        return 0
    if args.check_modules:
        if not args.modules_dir:
            ap.error("--check-modules needs --modules-dir")
        try:
            resolve_modules(args.modules_dir, args.check_modules.split(","))
        except (ModuleError, OSError) as e:
            print("%s" % e, file=sys.stderr)
            return 3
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

    if args.late_modules and not args.modules:
        ap.error("--late-modules needs --modules")
    if args.modules:
        if not args.modules_dir:
            ap.error("--modules needs --modules-dir")
        lists = [("etc/modules.load", args.modules)]
        if args.late_modules:
            lists.append(("etc/modules.late", args.late_modules))
        added = set()
        c.parents("lib/modules/x")
        c.parents("etc/x")
        for listname, names in lists:
            try:
                mods = [(k, p) for k, p in resolve_modules(args.modules_dir, names.split(","))
                        if k not in added]
                for key, path in mods:
                    c.add("lib/modules/%s.ko" % key, stat.S_IFREG | 0o644,
                          module_bytes(path))
                    added.add(key)
            except (ModuleError, OSError, subprocess.CalledProcessError) as e:
                print("kernel modules: %s" % e, file=sys.stderr)
                return 3
            c.add(listname, stat.S_IFREG | 0o644,
                  "".join(k + "\n" for k, _ in mods).encode())

    copied = set()
    for prog in args.dynamic:
        try:
            # A static build of a tool needs nothing beside it.
            libs = [] if elf_linkage(prog) == "static" else shared_objects(prog)
        except (ValueError, OSError) as e:
            print("%s" % e, file=sys.stderr)
            return 2
        c.file("bin/" + os.path.basename(prog), prog)
        for lib in libs:
            name = lib.lstrip("/")
            if name in copied:
                continue  # already there for another program
            copied.add(name)
            c.parents(name)
            c.file(name, os.path.realpath(lib))  # the file, not a symlink
    with open(args.output, "wb") as f:
        f.write(c.finish())
    return 0


if __name__ == "__main__":
    sys.exit(main())
