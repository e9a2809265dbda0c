#!/usr/bin/env python3
"""Tests of the processor table and the cache, MMU and protection-unit routines.

  table        walk the assembled boot_cpu_table of an image's ELF for a set
               of MIDRs
  run CPU      run the cache harness on one QEMU processor (-M none, RAM at 0)
  probe NAME   stop the harness under gdb and compare processor state and
               memory with what the host computes
  boot MACHINE CPU IMAGE KERNEL
               boot a real image under gdb: caches on when decompression
               starts, off at the kernel, the kernel intact
  kernel DEMO OUT SIZE
               write the payload kernel of the boot tests

Every QEMU run is bounded by a timeout; gdb talks to QEMU over a private
socket, so the tests run in parallel.
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qemu"))
import bench  # noqa: E402  (the bench's gdb and QEMU helpers)

QEMU = "qemu-system-arm"
GDB = "gdb-multiarch"
NM = "arm-none-eabi-nm"
OBJCOPY = "arm-none-eabi-objcopy"
# Bound of one step: QEMU's start, one gdb session, one run. Generous, so that
# a machine with every core busy only makes a test slower.
STEP_TIMEOUT = 240

RET = 0xe1a0f00e  # mov pc, lr


class Elf:
    def __init__(self, path):
        self.path = path
        out = subprocess.run([NM, path], check=True, capture_output=True, text=True).stdout
        self.sym = {}
        for line in out.splitlines():
            addr, _kind, name = line.split()
            self.sym[name] = int(addr, 16)
        self.names = {}
        for name, addr in self.sym.items():
            if name.startswith("boot_") and not name.startswith("boot_cpu_span"):
                self.names.setdefault(addr, name)
        with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
            self.bin_path = f.name
        subprocess.run([OBJCOPY, "-O", "binary", path, self.bin_path], check=True)
        with open(self.bin_path, "rb") as f:
            self.image = f.read()  # linked at 0: offset == address
        os.unlink(self.bin_path)

    def word(self, addr):
        return struct.unpack_from("<I", self.image, addr)[0]

    def with_dest(self, dest):
        """A copy of the harness binary with harness_dest set."""
        img = bytearray(self.image)
        struct.pack_into("<I", img, self.sym["harness_dest"], dest)
        f = tempfile.NamedTemporaryFile(suffix=".bin", delete=False)
        f.write(img)
        f.close()
        return f.name


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


# --- the table ------------------------------------------------------------

ROWS = 19
V4 = ("boot_mmu_v4_enable", "boot_mmu_v4_disable")
NONE = ("ret", "ret", "ret")

# MIDR, row (1-based), (enable, disable, clean) that row must run.
TABLE_CASES = [
    (0x41560600, 1, NONE),                                   # ARM6-class, part 0x060
    (0x41007100, 2, NONE),                                   # ARM710-class
    (0x41807204, 3, V4 + ("ret",)),                          # ARM720T
    (0x41807400, 4, ("boot_mpu_v3_enable", "boot_mpu_v3_disable", "boot_flush_v3")),
    (0x41059461, 5, ("boot_mpu_v4_enable", "boot_mpu_v4_disable", "boot_flush_mpu_v4")),
    (0x41069265, 6, V4 + ("boot_flush_v5tej",)),             # ARM926EJ-S, not row 16
    (0x44007700, 7, NONE),                                   # part 0x7xx, any implementer
    (0x4401a11b, 8, V4 + ("boot_flush_v4",)),                # SA-110 range (QEMU's sa1100)
    (0x6901b119, 9, V4 + ("boot_flush_v4",)),                # SA-1110
    (0x56056931, 10, V4 + ("boot_flush_v4",)),
    (0x56158000, 11, V4 + ("boot_flush_v5tej",)),
    (0x56251311, 12, V4 + ("boot_flush_v5tej",)),
    (0x66015261, 13, ("boot_mmu_fa526_enable", "boot_mmu_v4_disable", "boot_flush_fa526")),
    (0x66015260, 19, NONE),                                  # FA526 mask needs bit 0
    (0x54029252, 14, V4 + ("boot_flush_v4",)),               # TI925T, ARMv4T
    (0x69052100, 15, V4 + ("boot_flush_v4",)),               # XScale: 0x69, architecture 5
    (0x4106a262, 16, V4 + ("boot_flush_v5tej",)),            # ARM1026EJ-S
    (0x4117b363, 17, ("boot_mmu_v6_enable", "boot_mmu_v4_disable", "boot_flush_v6")),
    (0x4107a000, 19, NONE),                                  # architecture 7, part 0xa00
    (0x410fb767, 18, ("boot_mmu_v7_enable", "boot_mmu_v7_disable", "boot_flush_v7")),
    (0x410fc0f4, 18, ("boot_mmu_v7_enable", "boot_mmu_v7_disable", "boot_flush_v7")),
    (0x00000000, 19, NONE),
]


def slot_target(elf, addr):
    insn = elf.word(addr)
    if insn == RET:
        return "ret"
    if insn >> 24 != 0xea:
        return "bad instruction %#010x" % insn
    off = insn & 0xffffff
    if off & 0x800000:
        off -= 1 << 24
    target = addr + 8 + 4 * off
    return elf.names.get(target, "unnamed %#x" % target)


def test_table(elf):
    base = elf.sym["boot_cpu_table"]
    rows = [struct.unpack_from("<5I", elf.image, base + 20 * i) for i in range(ROWS)]
    if rows[-1][:2] != (0, 0):
        fail("the last row must match every MIDR: %#x/%#x" % rows[-1][:2])
    errors = []
    for midr, want_row, want in TABLE_CASES:
        row = next(i for i, r in enumerate(rows) if (r[0] ^ midr) & r[1] == 0) + 1
        got = tuple(slot_target(elf, base + 20 * (row - 1) + 8 + 4 * s) for s in range(3))
        if row != want_row or got != want:
            errors.append("MIDR %#010x: row %d %s, want row %d %s" % (midr, row, got, want_row, want))
    for e in errors:
        print(e)
    if errors:
        fail("%d of %d MIDRs dispatched wrongly" % (len(errors), len(TABLE_CASES)))
    print("ok: %d MIDRs" % len(TABLE_CASES))


# --- QEMU -----------------------------------------------------------------

def qemu_args(cpu, binary, mem="128M"):
    return [QEMU, "-M", "none", "-cpu", cpu, "-m", mem, "-nographic", "-monitor", "none",
            "-serial", "none", "-semihosting",
            "-device", "loader,file=%s,addr=0,cpu-num=0,force-raw=on" % binary]


def test_run(elf, cpu):
    binary = elf.with_dest(0x00208000)
    try:
        p = subprocess.run(qemu_args(cpu, binary), capture_output=True, text=True,
                           timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("%s: the harness did not finish within %d s" % (cpu, STEP_TIMEOUT))
    finally:
        os.unlink(binary)
    if p.returncode != 0 or "cpu harness: ok" not in p.stdout + p.stderr:
        fail("%s: exit status %d, output %r %r" % (cpu, p.returncode, p.stdout, p.stderr))
    print("ok:", cpu)


class Session:
    """QEMU stopped at reset with its gdb stub on a private socket. Every
    step (QEMU's start, each gdb session, the run to QEMU's end) is bounded
    by STEP_TIMEOUT; a step that fails or hangs ends the test with its name."""

    def __init__(self, args, what):
        self.what = what
        self.dir = tempfile.mkdtemp(prefix="cpu_probe_")
        self.sock = os.path.join(self.dir, "gdb.sock")
        self.qemu = subprocess.Popen(args + ["-S", "-gdb", "unix:%s,server,wait=off" % self.sock],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.wait_for_socket()

    def fail(self, step, msg, out=""):
        self.close()
        if out:
            print(out[-3000:])
        fail("%s: step '%s': %s" % (self.what, step, msg))

    def wait_for_socket(self):
        error = bench.wait_for_socket(self.qemu, self.sock, STEP_TIMEOUT)
        if error:
            out = self.qemu.stdout.read().decode(errors="replace") if self.qemu.poll() is not None else ""
            self.fail("QEMU start", error, out)

    def gdb(self, script):
        """Runs a gdb Python script against the stopped QEMU; returns gdb's
        output. The script names its steps with step(WHAT), so a failure or
        a hang says where it happened."""
        path = os.path.join(self.dir, "probe.py")
        with open(path, "w") as f:
            f.write(GDB_PRELUDE + script)
        cmd = [GDB, "-nx", "-batch", "-ex", "set architecture arm", "-ex", "set pagination off",
               "-ex", "target remote " + self.sock, "-x", path]
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else e.stdout or ""
            self.fail(last_step(out), "gdb did not finish within %d s" % STEP_TIMEOUT, out)
        errors = [e for e in GDB_ERRORS if e in p.stdout + p.stderr]
        if last_step(p.stdout) == "detach":
            return p.stdout       # QEMU ran on to its end: gdb may see it go
        if p.returncode != 0 or errors:
            self.fail(last_step(p.stdout), "gdb failed (status %d): %s" % (p.returncode, errors),
                      p.stdout + p.stderr)
        return p.stdout

    def finish(self):
        """Waits for QEMU to end on its own; returns its output."""
        try:
            out = self.qemu.communicate(timeout=STEP_TIMEOUT)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            self.fail("QEMU run to its end", "QEMU did not end within %d s" % STEP_TIMEOUT)
        return out

    def close(self):
        if self.qemu.poll() is None:
            self.qemu.kill()
        self.qemu.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


# gdb-side helpers: step(WHAT) names the step that follows.
GDB_PRELUDE = """import gdb
def step(what):
    print('STEP ' + what, flush=True)
"""


# What gdb prints when a script raised, or QEMU ended under it.
GDB_ERRORS = ("Traceback", "Python Exception", "Remote connection closed",
              "The program is not being run", "exited with code")


# The end of a script that lets QEMU run on to its end.
DETACH = """step('detach')
try:
    gdb.execute('detach')
except gdb.error:
    pass
"""


def last_step(out):
    steps = [l[5:] for l in out.splitlines() if l.startswith("STEP ")]
    return steps[-1] if steps else "connect"


def results(out):
    return [l[7:] for l in out.splitlines() if l.startswith("RESULT ")]


class Gdb:
    """The harness in QEMU (-M none), stopped at reset under gdb."""

    def __init__(self, elf, cpu, dest, mem="128M"):
        self.binary = elf.with_dest(dest)
        self.session = Session(qemu_args(cpu, self.binary, mem), "%s, destination %#x" % (cpu, dest))
        self.dir = self.session.dir
        self.elf = elf

    def run(self, script):
        """Runs a gdb Python script; returns the lines it printed after 'RESULT '."""
        text = self.session.gdb(script)
        out = results(text)
        if not out:
            self.session.fail(last_step(text), "the gdb probe printed nothing", text)
        return out

    def close(self):
        self.session.close()
        if os.path.exists(self.binary):
            os.unlink(self.binary)


def stop_at(addr):
    return ("step('run to %#x')\n" % addr + "gdb.execute('break *%#x')\n" % addr +
            "gdb.execute('continue')\n")


def reg(name):
    return "int(gdb.parse_and_eval('$%s')) & 0xffffffff" % name


# gdb shows some registers under another name on the older processors.
REG_ALIASES = {"TTBR0": ["TTBR0", "TTBR0_EL1"]}


def print_reg(name):
    """gdb Python that prints 'RESULT name value' for the first alias that exists."""
    return ("for n in %r:\n"
            "    try: v = int(gdb.parse_and_eval('$' + n)) & 0xffffffff\n"
            "    except gdb.error: continue\n"
            "    print('RESULT %s', hex(v)); break\n") % (REG_ALIASES.get(name, [name]), name)


def expected_section_table(dest, flags, code_addr):
    """The flat table the enable must leave at T, computed here independently."""
    t = (dest - 0x4000) & ~0x3fff
    w = t & ~0x3ffff
    lo = (w + 0xfffff) & ~0xfffff  # may be 4 GiB: no window
    hi = min(lo + 0x10000000, 1 << 32)
    table = []
    for i in range(4096):
        s = i << 20
        table.append(s | 0xc00 | flags if lo <= s < hi else s | 0xc12)
    if code_addr is not None:
        c = code_addr >> 20
        for i in (c, c + 1):
            if i < 4096:
                table[i] = (i << 20) | 0xc00 | flags
    return t, table


def probe_section_table(elf, cpu, dest, flags, regs_want):
    g = Gdb(elf, cpu, dest, mem="2112M")
    try:
        t, want = expected_section_table(dest, flags, elf.sym["boot_build_section_table"])
        dump = os.path.join(g.dir, "table.bin")
        names = ["SCTLR", "DACR", "TTBR0"] + (["TTBCR"] if "TTBCR" in regs_want else [])
        script = stop_at(elf.sym["harness_enabled"])
        script += "gdb.execute('dump binary memory %s %#x %#x')\n" % (dump, t, t + 0x4000)
        for n in names:
            script += print_reg(n)
        out = g.run(script)
        with open(dump, "rb") as f:
            got = list(struct.unpack("<4096I", f.read()))
    finally:
        g.close()
    errors = ["entry %d (%#x): %#010x, want %#010x" % (i, i << 20, got[i], want[i])
              for i in range(4096) if got[i] != want[i]]
    values = dict(line.split() for line in out)
    values = {k: int(v, 16) for k, v in values.items()}
    if values["TTBR0"] != t:
        errors.append("TTBR0 %#x, want %#x" % (values["TTBR0"], t))
    for name, (mask, value) in regs_want.items():
        if values[name] & mask != value:
            errors.append("%s %#x: bits %#x are %#x, want %#x"
                          % (name, values[name], mask, values[name] & mask, value))
    for e in errors[:20]:
        print(e)
    if errors:
        fail("%s, destination %#x: %d differences" % (cpu, dest, len(errors)))
    print("ok: %s destination %#x, table at %#x" % (cpu, dest, t))


SCTLR_V4_ON = 0x503d            # M C W P D I RR
SCTLR_V7_ON = 0x40503d          # M C W (bit 4) CP15BEN I RR U
SCTLR_V7_OFF = 0x10000002       # TRE and A


def probe_a15(elf):
    cpu = "cortex-a15,has_el3=off,has_el2=off"
    regs = {"SCTLR": (SCTLR_V7_ON | SCTLR_V7_OFF, SCTLR_V7_ON),
            "DACR": (0xffffffff, 0xfffffffd),
            "TTBCR": (0x80000017, 0)}
    # Window from the RAM base; then a destination whose 256 KiB boundary is
    # no 1 MiB boundary, so the window starts one section up. The harness code
    # at 0 lies outside both windows and must still be cacheable.
    for dest in (0x80008000, 0x80048000):
        probe_section_table(elf, cpu, dest, 0x0e, regs)


def probe_arm926(elf):
    regs = {"SCTLR": (SCTLR_V4_ON, SCTLR_V4_ON), "DACR": (0xffffffff, 0xffffffff)}
    for dest in (0x00048000, 0x00108000):
        probe_section_table(elf, "arm926", dest, 0x1e, regs)


def probe_section_table_top(elf):
    """boot_build_section_table run from the last 1 MiB of the address space
    (RAM up to 4 GiB on virt with 3 GiB): the window is clamped at 4 GiB or is
    empty when W' would be 4 GiB, only entry 4095 is made cacheable for the
    code, and nothing is written past the table."""
    base = 0xfff00000
    code = base + elf.sym["boot_build_section_table"]
    stop = base + elf.sym["harness_start"]
    cases = [0xfff08000, 0xf0048000, 0xfff48000, 0xfff88000]
    binary = elf.with_dest(elf.word(elf.sym["harness_dest"]))
    g = Session([QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "3072", "-nic", "none",
                 "-nographic", "-monitor", "none", "-serial", "none",
                 "-device", "loader,file=%s,addr=%#x,force-raw=on" % (binary, base)],
                "section table near 4 GiB")
    tmp = g.dir
    script = ""
    for i, dest in enumerate(cases):
        t = (dest - 0x4000) & ~0x3fff
        script += ("step('table for %#x')\n" % dest +
                   "gdb.execute('set *(unsigned int *)%#x = 0x5ca1ab1e')\n" % (t + 0x4000) +
                   "gdb.execute('set $r4 = %#x')\n" % dest +
                   "gdb.execute('set $r6 = 0x1e')\n"
                   "gdb.execute('set $lr = %#x')\n" % stop +
                   "gdb.execute('set $pc = %#x')\n" % code +
                   "gdb.execute('break *%#x')\n" % stop +
                   "gdb.execute('continue')\n"
                   "gdb.execute('delete')\n"
                   "print('RESULT %d %%x' %% (%s))\n" % (i, reg("r3")) +
                   "gdb.execute('dump binary memory %s/t%d.bin %#x %#x')\n" % (tmp, i, t, t + 0x4004))
    errors = []
    try:
        out = dict(l.split() for l in results(g.gdb(script)))
        for i, dest in enumerate(cases):
            t, want = expected_section_table(dest, 0x1e, code)
            with open(os.path.join(tmp, "t%d.bin" % i), "rb") as f:
                got = struct.unpack("<4097I", f.read())
            if int(out.get(str(i), "0"), 16) != t:
                errors.append("%#x: returned T %s, want %#x" % (dest, out.get(str(i)), t))
            diff = [k for k in range(4096) if got[k] != want[k]]
            if diff:
                errors.append("%#x: %d entries differ, first %d: %#x want %#x"
                              % (dest, len(diff), diff[0], got[diff[0]], want[diff[0]]))
            if got[4096] != 0x5ca1ab1e:
                errors.append("%#x: the word after the table was overwritten" % dest)
    finally:
        g.close()
        os.unlink(binary)
    for e in errors:
        print(e)
    if errors:
        fail("section table at the top of the address space")
    print("ok: %d destinations near 4 GiB" % len(cases))


def probe_flush_v4_sizes(elf):
    """boot_flush_v4 reads from its own address rounded down to 64 bytes: over
    the length and stride its CTR gives (PXA270: 32 KiB, 32-byte lines), or
    64 KiB in 32-byte steps where the CTR read returns the MIDR, or 1.5 times
    the size with the CTR's M bit. QEMU's StrongARM reads 0 there and no QEMU
    processor sets M, so those cases are made by setting the register the
    routine has just read."""
    teq = find_word(elf, elf.sym["boot_flush_v4"], 0xe1330009)     # teq r3, r9
    load = find_word(elf, teq, 0xe6903002)                         # ldr r3, [r0], r2
    done = load + 12
    a = elf.sym["boot_flush_v4"] & ~63
    # CTR as read: as it is, equal to the MIDR (no CTR), or with its M bit
    # (bit 14: 1.5 times the size) set.
    cases = [("pxa270", "", (a, 0x8000, 32)), ("sa1110", "$r9", (a, 0x10000, 32)),
             ("pxa270", "$r3 | 0x4000", (a, 0xc000, 32))]
    errors = []
    for cpu, ctr, (want_a, want_len, want_stride) in cases:
        g = Gdb(elf, cpu, 0x00208000)
        try:
            script = stop_at(elf.sym["harness_enabled"])
            script += "gdb.execute('delete')\n" + stop_at(teq)
            if ctr:
                script += "gdb.execute('set $r3 = %s')\n" % ctr
            script += ("gdb.execute('delete')\n" + stop_at(load) +
                       "print('RESULT start %x len %x stride %x' % (" +
                       ", ".join(reg(r) for r in ("r0", "r1", "r2")) + "))\n"
                       "gdb.execute('delete')\n" + stop_at(done) +
                       "print('RESULT end %x' % (" + reg("r0") + "))\n")
            out = g.run(script)
        finally:
            g.close()
        f = out[0].split()
        got = (int(f[1], 16), int(f[3], 16), int(f[5], 16))
        end = int(out[1].split()[1], 16)
        if got != (want_a, want_len, want_stride) or end != want_a + want_len:
            errors.append("%s: start %#x length %#x stride %d, reads end at %#x; want %#x %#x %d"
                          % ((cpu,) + got + (end, want_a, want_len, want_stride)))
    for e in errors:
        print(e)
    if errors:
        fail("boot_flush_v4 read span")
    print("ok: boot_flush_v4 spans")


def call_routine(elf, cpu, routine, dest, regs, table=False):
    """Calls one routine directly (gdb sets r4, lr and pc at reset) and reads
    the given registers, and the section table below dest, when it returns."""
    g = Gdb(elf, cpu, dest)
    stop = elf.sym["harness_main"]
    dump = os.path.join(g.dir, "table.bin")
    try:
        script = ("gdb.execute('set $r4 = %#x')\n" % dest +
                  "gdb.execute('set $lr = %#x')\n" % stop +
                  "gdb.execute('set $pc = %#x')\n" % elf.sym[routine] +
                  "gdb.execute('break *%#x')\n" % stop +
                  "gdb.execute('break *4')\n"          # undefined instruction vector
                  "gdb.execute('continue')\n"
                  "print('RESULT pc', hex(" + reg("pc") + "))\n")
        for n in regs:
            script += print_reg(n)
        if table:
            script += "gdb.execute('dump binary memory %s %#x %#x')\n" % (dump, dest - 0x4000, dest)
        values = {k: int(v, 16) for k, v in (l.split() for l in g.run(script))}
        got_table = None
        if table:
            with open(dump, "rb") as f:
                got_table = list(struct.unpack("<4096I", f.read()))
    finally:
        g.close()
    if values["pc"] != stop:
        fail("%s on %s stopped at %#x" % (routine, cpu, values["pc"]))
    return values, got_table


def probe_stand_in_routines(elf):
    """The FA526 and ARM740T routines, which no QEMU processor reaches through
    the table, run on the nearest processor QEMU has (ARM926 with an MMU,
    ARM946 with a protection unit): they must return, and leave the values
    their processors need. QEMU keeps the ARM946's SCTLR.M at 0."""
    errors = []
    dest = 0x00208000
    v, table = call_routine(elf, "arm926", "boot_mmu_fa526_enable", dest,
                            ["SCTLR", "TTBR0", "DACR"], table=True)
    t, want = expected_section_table(dest, 0x1e, elf.sym["boot_build_section_table"])
    if v["SCTLR"] & 0x500d != 0x100d:
        errors.append("FA526 enable: SCTLR %#x, want M C W I set and RR left alone" % v["SCTLR"])
    if v["TTBR0"] != t or v["DACR"] != 0xffffffff or table != want:
        errors.append("FA526 enable: TTBR0 %#x DACR %#x, table %s"
                      % (v["TTBR0"], v["DACR"], "equal" if table == want else "different"))
    for routine in ("boot_flush_fa526", "boot_mmu_v4_disable"):
        call_routine(elf, "arm926", routine, dest, [])
    v, _ = call_routine(elf, "arm946", "boot_mpu_v3_enable", dest,
                        ["946_PRBS7", "DCACHE_CFG", "DACR", "DATA_AP", "SCTLR"])
    want_mpu = {"946_PRBS7": (0xffffffff, 0x3f), "DCACHE_CFG": (0xff, 0x80), "DACR": (0xff, 0x80),
                "DATA_AP": (0xc000, 0xc000), "SCTLR": (0x100c, 0x000c)}
    errors += ["ARM740T enable: %s %#x" % (n, v[n]) for n, (m, w) in want_mpu.items() if v[n] & m != w]
    for routine in ("boot_flush_v3", "boot_mpu_v3_disable"):
        call_routine(elf, "arm946", routine, dest, [])
    for e in errors:
        print(e)
    if errors:
        fail("routines of the rows QEMU does not reach")
    print("ok: FA526 and ARM740T routines on their stand-ins")


def probe_arm946(elf):
    g = Gdb(elf, "arm946", 0x00208000)
    try:
        # QEMU shows the bufferable bits (c3, c0, 0) under the name DACR.
        names = ["946_PRBS7", "DCACHE_CFG", "ICACHE_CFG", "DACR", "DATA_AP", "INSN_AP", "SCTLR"]
        script = stop_at(elf.sym["harness_enabled"])
        for n in names:
            script += print_reg(n)
        values = {k: int(v, 16) for k, v in (l.split() for l in g.run(script))}
    finally:
        g.close()
    want = {"946_PRBS7": (0xffffffff, 0x3f), "DCACHE_CFG": (0x80, 0x80),
            "ICACHE_CFG": (0x80, 0x80), "DACR": (0x80, 0x80),
            "DATA_AP": (0xc000, 0xc000), "INSN_AP": (0xc000, 0xc000),
            # QEMU 7.2 keeps SCTLR.M of this processor at 0 (it offers no
            # PMSAv5 unit to switch on), so only the cache and buffer bits show.
            "SCTLR": (0x102c, 0x102c)}
    errors = ["%s %#x, want bits %#x = %#x" % (n, values[n], m, v)
              for n, (m, v) in want.items() if values[n] & m != v]
    for e in errors:
        print(e)
    if errors:
        fail("arm946 protection-unit state")
    print("ok: arm946 region 7", {k: hex(v) for k, v in values.items()})


def mcr_address(elf, routine, crn, crm, opc2, rt=0):
    """Address of 'mcr p15, 0, rt, crn, crm, opc2' inside a routine."""
    insn = 0xee000f10 | (crn << 16) | (rt << 12) | (opc2 << 5) | crm
    addr = elf.sym[routine]
    while elf.word(addr) != insn:
        addr += 4
        if elf.word(addr - 4) == RET:
            fail("no such operation in %s" % routine)
    return addr


def probe_clean_lines(elf):
    """The by-line ARMv7 clean on the two range examples, 64-byte lines."""
    g = Gdb(elf, "cortex-a15,has_el3=off,has_el2=off", 0x00208000)
    try:
        op = mcr_address(elf, "boot_flush_v7", 7, 14, 1)
        script = stop_at(elf.sym["harness_enabled"])
        script += "print('RESULT line', hex(4 << ((%s >> 16) & 0xf)))\n" % reg("CTR")
        script += "print('RESULT whole', hex((%s >> 16) & 0xf))\n" % reg("ID_MMFR1")
        script += ("gdb.execute('delete')\n"
                   "gdb.execute('break *%#x')\n" % op +
                   "gdb.execute('break *%#x')\n" % elf.sym["harness_line_example_2"] +
                   "while True:\n"
                   "    gdb.execute('continue')\n"
                   "    pc = %s\n" % reg("pc") +
                   "    if pc != %#x: break\n" % op +
                   "    print('RESULT clean', hex(%s))\n" % reg("r0"))
        out = g.run(script)
    finally:
        g.close()
    info = dict(l.split() for l in out if not l.startswith("clean"))
    if info["line"] != "0x40" or info["whole"] != "0x0":
        fail("cortex-a15 no longer has 64-byte lines without whole-cache operations: %s" % info)
    got = [int(l.split()[1], 16) for l in out if l.startswith("clean")]
    want = [0x40000000, 0x40000040, 0x7fffffc0, 0x80000000]
    if got != want:
        fail("lines cleaned %s, want %s" % ([hex(a) for a in got], [hex(a) for a in want]))
    print("ok: lines", [hex(a) for a in got])


COND = {
    0x0: lambda n, z, c, v: z, 0x1: lambda n, z, c, v: not z,
    0x2: lambda n, z, c, v: c, 0x3: lambda n, z, c, v: not c,
    0x4: lambda n, z, c, v: n, 0x5: lambda n, z, c, v: not n,
    0x8: lambda n, z, c, v: c and not z, 0x9: lambda n, z, c, v: not c or z,
    0xa: lambda n, z, c, v: n == v, 0xb: lambda n, z, c, v: n != v,
    0xc: lambda n, z, c, v: not z and n == v, 0xd: lambda n, z, c, v: z or n != v,
    0xe: lambda n, z, c, v: True,
}


# gdb side of the operation recorder.
RECORDER = """
REGS = ['r%d' % i for i in range(13)] + ['sp', 'lr']

def rd(name):
    return int(gdb.parse_and_eval('$' + name)) & 0xffffffff

def word(addr):
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(addr, 4)), 'little')

def cp15_write(insn, value, scratch):
    # One MCR (Rt = r0) run at a scratch address: QEMU's gdb stub does not
    # write system registers.
    pc, r0 = rd('pc'), rd('r0')
    gdb.execute('set *(unsigned int *)%#x = %#x' % (scratch, insn))
    gdb.execute('set $r0 = %#x' % value)
    gdb.execute('set $pc = %#x' % scratch)
    gdb.execute('stepi', to_string=True)
    gdb.execute('set $pc = %#x' % pc)
    gdb.execute('set $r0 = %#x' % r0)

def is_op(insn):
    return (insn & 0x0f000f10 == 0x0e000f10 or
            insn & 0xfffffff0 in (0xf57ff040, 0xf57ff050, 0xf57ff060))

def record(seg, stop, fast):
    # Steps until pc is stop and prints each coprocessor or barrier
    # instruction met, with the CPSR and the value of its Rt. fast maps an
    # address to (end, label): run from there to end (None: to lr) unrecorded.
    step('record %s' % seg)
    for _ in range(20000):
        pc = rd('pc')
        if pc == stop:
            print('RESULT %s end' % seg)
            return
        if pc in fast:
            end, label = fast[pc]
            gdb.execute('tbreak *%#x' % (rd('lr') if end is None else end), to_string=True)
            gdb.execute('continue', to_string=True)
            print('RESULT %s skip %s' % (seg, label))
            continue
        insn = word(pc)
        if is_op(insn):
            rt = insn >> 12 & 0xf
            print('RESULT %s op %x %x %x' % (seg, insn, rd('cpsr'), rd(REGS[rt]) if rt < 15 else 0))
        gdb.execute('stepi', to_string=True)
    print('RESULT %s overrun %x' % (seg, rd('pc')))
"""

BARRIERS = {0x4: "dsb", 0x5: "dmb", 0x6: "isb"}


def decode_ops(lines):
    """[(operation, Rt value)] of the recorded instructions that executed:
    CP15 writes and c7 reads as "cCRn,cCRm,opc2", native barriers by name, and
    the stretches run unrecorded by their label."""
    ops = []
    for line in lines:
        f = line.split()
        if f[0] == "skip":
            ops.append((f[1], None))
            continue
        insn, cpsr, value = (int(x, 16) for x in f[1:])
        if insn >> 28 == 0xf:
            ops.append((BARRIERS[insn >> 4 & 0xf], None))
            continue
        n, z, c, v = (bool(cpsr >> b & 1) for b in (31, 30, 29, 28))
        if not COND[insn >> 28](n, z, c, v):
            continue
        crn, crm, opc1, opc2 = insn >> 16 & 0xf, insn & 0xf, insn >> 21 & 7, insn >> 5 & 7
        if insn >> 20 & 1 and crn != 7:
            continue                     # reads of ID and control registers
        ops.append(("%sc%d,c%d,%d" % ("%d:" % opc1 if opc1 else "", crn, crm, opc2), value))
    return ops


def squeeze(names):
    """Runs of one operation written once with their count: "c7,c14,2*512"."""
    out = []
    for name in names:
        if out and out[-1][0] == name:
            out[-1][1] += 1
        else:
            out.append([name, 1])
    return [n if k == 1 else "%s*%d" % (n, k) for n, k in out]


def record_segments(elf, cpu, segments, dest=0x00208000, before=None, after=""):
    """Runs each segment (name, start, stop, r4) in order under one gdb session
    and records its operations. start is where the harness arrives (or a
    routine called directly with r4 and lr = stop when r4 is not None);
    before(name) gives gdb Python run at the start of a segment. Returns
    ({segment: [(operation, value)]}, {segment: SCTLR at its start}, lines
    printed by after as 'extra ...')."""
    teq = find_word(elf, elf.sym["boot_flush_v4"], 0xe1330009)
    load = find_word(elf, teq, 0xe6903002)         # boot_flush_v4's read loop
    fast = {elf.sym["boot_build_section_table"]: (None, "table"), load: (load + 12, "reads")}
    script = RECORDER + "fast = %r\n" % fast
    for name, start, stop, r4 in segments:
        if r4 is None:
            script += ("if rd('pc') != %#x:\n" % start +
                       "    step('run to %s')\n" % name +
                       "    gdb.execute('break *%#x')\n" % start +
                       "    gdb.execute('continue')\n"
                       "    gdb.execute('delete')\n")
        else:
            script += ("gdb.execute('set $r4 = %#x')\n" % r4 +
                       "gdb.execute('set $lr = %#x')\n" % stop +
                       "gdb.execute('set $pc = %#x')\n" % start)
        if before:
            script += before(name)
        script += ("print('RESULT %s sctlr %%x' %% rd('SCTLR'))\n" % name +
                   "record(%r, %#x, fast)\n" % (name, stop))
    g = Gdb(elf, cpu, dest)
    try:
        out = g.run(script + after)
    finally:
        g.close()
    lines, sctlr = {}, {}
    for line in out:
        seg, rest = line.split(None, 1)
        if rest.startswith("sctlr "):
            sctlr[seg] = int(rest.split()[1], 16)
        elif rest.startswith("overrun"):
            fail("%s: segment %s did not reach its end (%s)" % (cpu, seg, rest))
        elif rest != "end" and seg != "extra":
            lines.setdefault(seg, []).append(rest)
    ops = {name: decode_ops(lines.get(name, [])) for name, *_ in segments}
    return ops, sctlr, [l[6:] for l in out if l.startswith("extra ")]


# --- exact operation sequences ----------------------------------------------

# CP15 operations as (CRn, CRm, opc2), and the stretches run unrecorded.
SCTLR, TTBR0, TTBCR, DACR = "c1,c0,0", "c2,c0,0", "c2,c0,2", "c3,c0,0"
DRAIN = DSB = "c7,c10,4"         # drain write buffer; DSB on ARMv6 and ARMv7
ISB, ICIALLU, BPIALL = "c7,c5,4", "c7,c5,0", "c7,c5,6"
DINV, IDINV, V3INV = "c7,c6,0", "c7,c7,0", "c7,c0,0"   # invalidate D, I and D, the v3 cache
DCLEAN, UCLEAN = "c7,c14,0", "c7,c15,0"   # clean+invalidate D cache, unified cache
DCCIMVAC, DCCI_INDEX, TEST_CLEAN = "c7,c14,1", "c7,c14,2", "c7,c14,3"
TLBI = "c8,c7,0"
TABLE, READS = "table", "reads"  # boot_build_section_table; boot_flush_v4's reads
MPU_V4_REGIONS = ["c6,c7,0", "c6,c7,1", "c2,c0,0", "c2,c0,1", "c3,c0,0", "c5,c0,1", "c5,c0,0"]
MPU_V3_REGIONS = ["c6,c7,0", "c2,c0,0", "c3,c0,0", "c5,c0,0"]
CP15BEN_ON = [SCTLR, ISB]        # only where SCTLR.CP15BEN was clear

A15 = "cortex-a15,has_el3=off,has_el2=off"
# Row name: (QEMU processor, routines called directly on it when it stands in
# for a row QEMU lacks: enable, disable, clean).
SEQ_ROWS = {
    "arm740t": ("arm946", ("boot_mpu_v3_enable", "boot_mpu_v3_disable", "boot_flush_v3")),  # row 4
    "arm946": ("arm946", None),        # row 5
    "arm926": ("arm926", None),        # row 6
    "sa1100": ("sa1100", None),        # row 8
    "sa1110": ("sa1110", None),        # row 9
    "fa526": ("arm926", ("boot_mmu_fa526_enable", "boot_mmu_v4_disable", "boot_flush_fa526")),  # row 13
    "ti925t": ("ti925t", None),        # row 14
    "pxa270": ("pxa270", None),        # row 15
    "arm1026": ("arm1026", None),      # row 16
    "arm1136": ("arm1136", None),      # row 17
    # Row 18, ARMv6 with CPUID registers; without the Security Extensions,
    # since gdb shows one bank of the banked SCTLR only.
    "arm1176": ("arm1176,has_el3=off", None),
    "cortex-a15": (A15, None),         # row 18
    # The same with the registers of PRESETS set first (QEMU keeps no PD bits
    # in this TTBCR).
    "cortex-a15-dirty": (A15, None),
    "cortex-r5": ("cortex-r5", None),  # row 18 without VMSA
}
TTBCR_DIRTY = 0x800000b7          # EAE, EPD0 (bit 7, kept), PD0, N = 7

V4_ENABLE = [TABLE, DRAIN, TLBI, TTBR0, DACR, SCTLR, TLBI]
V7_ENABLE = [TABLE, DSB, TLBI, TTBR0, DACR, TTBCR, ISB, SCTLR, ISB]
V4_ON = lambda s: [s | 0x503d]                   # M C W P D I RR
V4_OFF = lambda s: [s & ~0xd]                    # M C W off, I kept
V7_OFF = lambda s: [s & ~0x5]


def v7_on(vmsa):
    """CP15BEN first when it is clear; then TRE and A off, C W (bit 4)
    CP15BEN I RR U on, and M with VMSA."""
    def values(s):
        first = [] if s & 0x20 else [s | 0x20]
        return first + [((s | 0x20) & ~0x10000002) | 0x40503c | vmsa]
    return values


def v6_on(s):
    s = (s & ~0x2) | 0x400000                     # A off, U on; then as ARMv4
    return [s] + V4_ON(s)


# Per entry: row -> the operations, in order (and for the enable and the
# disable the SCTLR values written, from the value found at the entry).
ENABLE = {
    "arm740t": (MPU_V3_REGIONS + [V3INV, SCTLR, V3INV], lambda s: [s | 0xd]),
    "arm946": (MPU_V4_REGIONS + [DRAIN, ICIALLU, DINV, SCTLR, ICIALLU, DINV], lambda s: [s | 0x102d]),
    "arm926": (V4_ENABLE, V4_ON), "sa1100": (V4_ENABLE, V4_ON), "sa1110": (V4_ENABLE, V4_ON),
    "fa526": ([TABLE, IDINV, DRAIN, TLBI, TTBR0, DACR, SCTLR, TLBI], lambda s: [s | 0x100d]),
    "ti925t": (V4_ENABLE, V4_ON), "pxa270": (V4_ENABLE, V4_ON), "arm1026": (V4_ENABLE, V4_ON),
    "arm1136": ([SCTLR] + V4_ENABLE, v6_on),
    "arm1176": (V7_ENABLE, v7_on(1)),
    "cortex-a15": (V7_ENABLE, v7_on(1)),
    "cortex-a15-dirty": (CP15BEN_ON + V7_ENABLE, v7_on(1)),
    "cortex-r5": ([DSB, ISB, SCTLR, ISB], v7_on(0)),
}
V4_DISABLE = ([SCTLR, IDINV, TLBI], V4_OFF)
V7_DISABLE = ([SCTLR, TLBI, BPIALL, DSB, ISB], V7_OFF)
DISABLE = {
    "arm740t": ([SCTLR, V3INV], V4_OFF),
    "arm946": ([SCTLR, DRAIN, DINV, ICIALLU], V4_OFF),
    "arm926": V4_DISABLE, "sa1100": V4_DISABLE, "sa1110": V4_DISABLE, "fa526": V4_DISABLE,
    "ti925t": V4_DISABLE, "pxa270": V4_DISABLE, "arm1026": V4_DISABLE, "arm1136": V4_DISABLE,
    "arm1176": V7_DISABLE, "cortex-a15": V7_DISABLE, "cortex-a15-dirty": V7_DISABLE,
    "cortex-r5": V7_DISABLE,
}
# The clean with the caches-off flag clear, over [0x40000004, 0x40000041):
# whole-cache cleans ignore the range, the by-line clean (64-byte lines on
# the Cortex-A15, none given by the Cortex-R5's CTR: 4 bytes) walks it.
V4_CLEAN = [READS, ICIALLU, DINV, DRAIN]
V5TEJ_CLEAN = [TEST_CLEAN, ICIALLU, DRAIN]
V7_TAIL = [DSB, ICIALLU, DSB, ISB]
CLEAN = {
    "arm740t": [V3INV],
    "arm946": [DCCI_INDEX + "*512", ICIALLU, DRAIN],
    "arm926": V5TEJ_CLEAN, "sa1100": V4_CLEAN, "sa1110": V4_CLEAN,
    "fa526": [DCLEAN, ICIALLU, DRAIN],
    "ti925t": V4_CLEAN, "pxa270": V4_CLEAN, "arm1026": V5TEJ_CLEAN,
    "arm1136": [DCLEAN, ICIALLU, UCLEAN, DSB],
    "arm1176": [DCLEAN] + V7_TAIL,
    "cortex-a15": [DCCIMVAC + "*2"] + V7_TAIL,
    "cortex-a15-dirty": CP15BEN_ON + [DCCIMVAC + "*2"] + V7_TAIL,
    "cortex-r5": [DCCIMVAC + "*16"] + V7_TAIL,
}
# The clean with the caches-off flag set.
CLEAN_OFF = {
    "arm740t": [], "arm946": [], "arm926": [], "sa1100": [], "sa1110": [], "fa526": [],
    "ti925t": [], "pxa270": [], "arm1026": [],
    "arm1136": [ICIALLU, DSB],
    "arm1176": V7_TAIL, "cortex-a15": V7_TAIL, "cortex-a15-dirty": CP15BEN_ON + V7_TAIL,
    "cortex-r5": CP15BEN_ON + V7_TAIL,    # its SCTLR resets with CP15BEN clear
}
# boot_flush_mpu_v4's operands: segments 7 to 0, indices 63 to 0 in each.
MPU_V4_CLEAN_OPERANDS = [(seg << 5) | (idx << 26) for seg in range(7, -1, -1)
                         for idx in range(63, -1, -1)]


def sctlr_preset(set_bits=0, clear_bits=0):
    """gdb Python that changes SCTLR through an MCR at a free scratch address."""
    return ("cp15_write(0xee010f10, (rd('SCTLR') | %#x) & ~%#x, 0x100000)\n"
            % (set_bits, clear_bits))


# Registers set through gdb before an entry where QEMU's reset values would
# hide a step: row -> {segment: gdb Python}.
PRESETS = {
    # A on: the ARMv6 enable must clear it.
    "arm1136": {"enable": sctlr_preset(set_bits=0x2)},
    # CP15BEN off before every entry; before the enable also A and TRE on
    # and a TTBCR with EAE and N set.
    "cortex-a15-dirty": {
        "clean-off": sctlr_preset(clear_bits=0x20),
        "enable": sctlr_preset(set_bits=0x10000002, clear_bits=0x20) +
                  "cp15_write(0xee020f50, %#x, 0x100010)\n" % TTBCR_DIRTY +
                  "print('RESULT extra found %x' % rd('TTBCR'))\n",
        "ttbcr": "print('RESULT extra left %x' % rd('TTBCR'))\n",
        "clean": sctlr_preset(clear_bits=0x20),
        "disable": sctlr_preset(clear_bits=0x20)},
}


def probe_sequences(elf, row):
    """Every entry of one row of the processor table: the operations it
    executes and the SCTLR values it writes, against the tables above."""
    cpu, stand_in = SEQ_ROWS[row]
    dest = 0x00208000
    if stand_in:
        enable, disable, clean = stand_in
        stop = elf.sym["harness_main"]
        segments = [("clean-off", elf.sym[clean], stop, dest | 1),
                    ("enable", elf.sym[enable], stop, dest),
                    ("clean", elf.sym[clean], stop, dest),
                    ("disable", elf.sym[disable], stop, dest)]
    else:
        segments = [("clean-off", elf.sym["boot_cache_clean_range"], elf.sym["harness_clean_off_done"], None),
                    ("enable", elf.sym["boot_cache_enable"], elf.sym["harness_enabled"], None),
                    ("clean", elf.sym["harness_enabled"], elf.sym["harness_line_example_1"], None),
                    ("disable", elf.sym["boot_cache_disable"], elf.sym["harness_disabled"], None)]
    dirty = row == "cortex-a15-dirty"
    if dirty:
        # The TTBCR the enable left, read after the enable's segment.
        segments.insert(2, ("ttbcr", elf.sym["harness_enabled"], elf.sym["harness_enabled"], None))
    presets = PRESETS.get(row, {})
    ops, sctlr, extra = record_segments(elf, cpu, segments, dest, lambda name: presets.get(name, ""))
    errors = []
    tables = {"enable": ENABLE, "disable": DISABLE, "clean": CLEAN, "clean-off": CLEAN_OFF}
    for seg, table in tables.items():
        want = table[row]
        want_ops, want_sctlr = want if isinstance(want, tuple) else (want, None)
        got = squeeze([n for n, _ in ops[seg]])
        if got != want_ops:
            errors.append("%s: %s, want %s" % (seg, got, want_ops))
        if want_sctlr:
            got_values = [v for n, v in ops[seg] if n == SCTLR]
            want_values = [v & 0xffffffff for v in want_sctlr(sctlr[seg])]
            if got_values != want_values:
                errors.append("%s: SCTLR written %s from %#x, want %s" % (
                    seg, [hex(v) for v in got_values], sctlr[seg], [hex(v) for v in want_values]))
        operands = [v for n, v in ops[seg] if n == DCCI_INDEX]
        if operands and operands != MPU_V4_CLEAN_OPERANDS:
            errors.append("%s: clean-by-index operands out of order" % seg)
    if dirty:
        # EAE, PD0 and N cleared, every other bit kept; TTBCR then reads so.
        values = {k: int(v, 16) for k, v in (l.split() for l in extra)}
        found, left = values["found"], values["left"]
        ttbcr = [v for n, v in ops["enable"] if n == TTBCR]
        if found & 0x80000087 != 0x80000087:
            errors.append("TTBCR %#x: setting it to %#x did not take" % (found, TTBCR_DIRTY))
        if ttbcr != [found & ~0x80000017]:
            errors.append("enable: TTBCR written %s from %#x, want %#x"
                          % ([hex(v) for v in ttbcr], found, found & ~0x80000017))
        if left & 0x80000017:
            errors.append("TTBCR after the enable: %#x" % left)
    for e in errors:
        print(e)
    if errors:
        fail("%s (on %s): operations differ" % (row, cpu))
    print("ok: %s, %s" % (row, {seg: squeeze([n for n, _ in ops[seg]]) for seg in tables}))


def probe_v7_without_vmsa(elf):
    """Cortex-R5: the ARMv7 enable switches caches on, builds no table and
    leaves SCTLR.M alone (its operations are in ENABLE)."""
    dest = 0x00208000
    t = dest - 0x4000
    extra = ("print('RESULT extra sctlr %x' % rd('SCTLR'))\n" +
             "m = bytes(gdb.selected_inferior().read_memory(%#x, 0x4000))\n" % t +
             "print('RESULT extra table_nonzero %d' % sum(1 for b in m if b))\n")
    _, _, info = record_segments(elf, "cortex-r5", [("enable", elf.sym["boot_cache_enable"],
                                                     elf.sym["harness_enabled"], None)], dest,
                                 after=extra)
    info = dict(l.split() for l in info)
    sctlr = int(info["sctlr"], 16)
    errors = []
    if sctlr & 0x1005 != 0x1004:
        errors.append("SCTLR %#x: want I and C set, M clear" % sctlr)
    if info["table_nonzero"] != "0":
        errors.append("%s bytes written where an MMU table would lie" % info["table_nonzero"])
    for e in errors:
        print(e)
    if errors:
        fail("ARMv7 enable without VMSA")
    print("ok: cortex-r5", hex(sctlr))


# boot_hyp_prepare in HYP mode, stepped under gdb in the HYP probe
# (tests/boot/hyp_probe.S): the HYP registers it writes, in order. With GIC
# system registers (QEMU's max processor with a GICv3) it also sets ICC_HSRE's
# SRE and Enable, which QEMU reads back as ones whatever is written, and clears
# ICH_HCR. HYP registers as opc1:CRn,CRm,opc2.
HVBAR, ICC_HSRE, ICH_HCR = "4:c12,c0,0", "4:c12,c9,5", "4:c12,c11,0"
HYP_PREPARE = [HVBAR, "4:c1,c1,0", "4:c1,c1,2", "4:c1,c1,3", "4:c1,c0,0",   # HCR HCPTR HSTR HSCTLR
               "4:c1,c1,1", SCTLR, "4:c0,c0,0", "4:c0,c0,5"]               # HDCR SCTLR VPIDR VMPIDR
HYP_MACHINES = {
    "cortex-a15": (["-M", "virt,virtualization=on", "-cpu", "cortex-a15"], HYP_PREPARE),
    "gicv3": (["-M", "virt,virtualization=on,gic-version=3", "-cpu", "max"],
              HYP_PREPARE + [ICC_HSRE, "isb", ICH_HCR]),
}


def probe_hyp_prepare(elf, variant):
    args, want = HYP_MACHINES[variant]
    g = Session([QEMU] + args + ["-m", "256", "-nographic", "-nic", "none", "-semihosting",
                                 "-kernel", elf.path.replace(".elf", ".bin")],
                "boot_hyp_prepare on %s" % variant)
    try:
        script = (RECORDER + stop_at(elf.sym["boot_hyp_prepare"]) +
                  "gdb.execute('delete')\n"
                  "record('prepare', rd('lr'), {})\n")
        out = [l.split(None, 1)[1] for l in results(g.gdb(script))]
    finally:
        g.close()
    ops = decode_ops([l for l in out if l != "end"])
    errors = []
    names = [n for n, _ in ops]
    if names != want:
        errors.append("operations %s, want %s" % (names, want))
    values = dict(ops)
    zeros = ("4:c1,c1,0", "4:c1,c1,2", "4:c1,c1,3", "4:c1,c0,0")
    if values.get(HVBAR) != elf.sym["boot_hyp_trap_table"] or any(values.get(n) != 0 for n in zeros):
        errors.append("HVBAR, HCR, HCPTR, HSTR, HSCTLR written %s" % [values.get(n) for n in (HVBAR,) + zeros])
    if ICC_HSRE in want and (values.get(ICC_HSRE, 0) & 0x9 != 0x9 or values.get(ICH_HCR) != 0):
        errors.append("ICC_HSRE written %s (SRE and Enable wanted), ICH_HCR %s (0 wanted)"
                      % (values.get(ICC_HSRE), values.get(ICH_HCR)))
    for e in errors:
        print(e)
    if errors:
        fail("boot_hyp_prepare on %s" % variant)
    print("ok: boot_hyp_prepare on %s: %s" % (variant, names))


# --- boots of a real image ----------------------------------------------

MACHINES = {
    # machine: (QEMU arguments, load address of -kernel, RAM base)
    "virt": (["-M", "virt", "-m", "512", "-nic", "none"], 0x40010000, 0x40000000),
    "virt-hyp": (["-M", "virt,virtualization=on", "-m", "512", "-nic", "none"], 0x40010000, 0x40000000),
    "versatilepb": (["-M", "versatilepb", "-m", "128", "-audiodev", "none,id=a"],
                    0x00010000, 0x00000000),
}


def make_big_kernel(demo, out, size):
    """The demo kernel followed by incompressible filler, so that decompression
    is long enough to matter and every byte of it can be checked at entry."""
    import random
    with open(demo, "rb") as f:
        data = f.read()
    data += random.Random(6).randbytes(size - len(data))
    with open(out, "wb") as f:
        f.write(data)


def find_word(elf, start, word):
    addr = start
    while elf.word(addr) != word:
        addr += 4
    return addr


def test_boot(elf, machine, cpu, image, kernel):
    """Boots the image; checks that the caches (and the MMU or protection unit)
    are on when decompression starts, and that the kernel is entered with them
    off, its bytes intact, and the section table left below it."""
    args, load, ram = MACHINES[machine]
    dest = ram + 0x8000
    with open(kernel, "rb") as f:
        kernel_bytes = f.read()
    unpack = load + elf.sym["boot_unpack_kernel"]
    # boot_copy_away ends with "add pc, r0, r5", r5 = the distance moved.
    restart = load + find_word(elf, elf.sym["boot_copy_away"], 0xe080f005)
    g = Session([QEMU] + args + ["-cpu", cpu, "-nographic", "-semihosting", "-kernel", image],
                "boot of %s on %s" % (cpu, machine))
    dump_kernel = os.path.join(g.dir, "kernel.bin")
    dump_table = os.path.join(g.dir, "table.bin")
    mpu = cpu == "arm946"
    regs = ["946_PRBS7", "DCACHE_CFG", "DACR", "DATA_AP"] if mpu else ["TTBR0", "DACR"]
    script = ("step('run to the move or to decompression')\n"
              "gdb.execute('break *%#x')\n" % restart +
              "gdb.execute('break *%#x')\n" % unpack +
              "gdb.execute('continue')\n"
              "if (" + reg("pc") + ") == %#x:\n" % restart +
              "    delta = " + reg("r5") + "\n"
              "    print('RESULT moved %x' % delta)\n"
              "    step('run to decompression in the moved copy')\n"
              "    gdb.execute('delete')\n"
              "    gdb.execute('break *%#x' % ((" + "%#x" % unpack + " + delta) & 0xffffffff))\n"
              "    gdb.execute('continue')\n"
              "print('RESULT unpack_sctlr %x' % (" + reg("SCTLR") + "))\n"
              "step('run to the kernel entry')\n"
              "gdb.execute('delete')\n"
              "gdb.execute('break *%#x')\n" % dest +
              "gdb.execute('continue')\n"
              "for n in ('pc', 'r0', 'cpsr', 'SCTLR'):\n"
              "    print('RESULT entry_%s %x' % (n, int(gdb.parse_and_eval('$' + n)) & 0xffffffff))\n")
    for n in regs:
        script += print_reg(n)
    script += ("gdb.execute('dump binary memory %s %#x %#x')\n" % (dump_kernel, dest, dest + len(kernel_bytes)) +
               "gdb.execute('dump binary memory %s %#x %#x')\n" % (dump_table, dest - 0x4000, dest))
    try:
        gdb_out = g.gdb(script + DETACH)
        out = g.finish()
        with open(dump_kernel, "rb") as f:
            got_kernel = f.read()
        with open(dump_table, "rb") as f:
            got_table = list(struct.unpack("<4096I", f.read()))
    finally:
        g.close()
    qemu = g.qemu
    v = {l.split()[0]: int(l.split()[1], 16) for l in
         (l[7:] for l in gdb_out.splitlines() if l.startswith("RESULT "))}
    errors = []
    if qemu.returncode != 0 or "Kelvo demo kernel booted" not in out:
        errors.append("the kernel did not report: status %s, %r" % (qemu.returncode, out[-300:]))
    # M and C; the Cortex-R5 (no VMSA) keeps M off, and QEMU keeps the
    # ARM946's protection-unit bit at 0.
    on = 0x4 if cpu in ("cortex-r5", "arm946") else 0x5
    if v.get("unpack_sctlr", 0) & 0x5 != on:
        errors.append("SCTLR %#x when decompression starts: caches not on" % v.get("unpack_sctlr", 0))
    if v.get("entry_pc") != dest or v.get("entry_r0") != 0:
        errors.append("kernel entry pc %#x r0 %#x" % (v.get("entry_pc", 0), v.get("entry_r0", 0)))
    if v.get("entry_SCTLR", 0xffffffff) & 0x5 or not v.get("entry_SCTLR", 0) & 0x1000:
        errors.append("SCTLR %#x at the kernel: want M and C off, I as the enable left it"
                      % v.get("entry_SCTLR", 0))
    if got_kernel != kernel_bytes:
        bad = next(i for i in range(len(kernel_bytes)) if got_kernel[i:i + 1] != kernel_bytes[i:i + 1])
        errors.append("the kernel differs from its file at offset %#x" % bad)
    if mpu:
        want = {"946_PRBS7": (0xffffffff, 0x3f), "DCACHE_CFG": (0x80, 0x80),
                "DACR": (0x80, 0x80), "DATA_AP": (0xc000, 0xc000)}
        errors += ["%s %#x" % (n, v.get(n, 0)) for n, (m, w) in want.items() if v.get(n, 0) & m != w]
    elif cpu != "cortex-r5":
        v7 = cpu.startswith("cortex") or cpu in ("arm1176", "arm11mpcore")
        t, want = expected_section_table(dest, 0x0e if v7 else 0x1e, None)
        if v.get("TTBR0", 0) & ~0x7f != t:
            errors.append("TTBR0 %#x, want %#x" % (v.get("TTBR0", 0), t))
        if v.get("DACR") != (0xfffffffd if v7 else 0xffffffff):
            errors.append("DACR %#x" % v.get("DACR", 0))
        diff = [i for i in range(4096) if got_table[i] != want[i]]
        if diff:
            errors.append("%d section entries differ, first %d: %#x want %#x"
                          % (len(diff), diff[0], got_table[diff[0]], want[diff[0]]))
    for e in errors:
        print(e)
    if errors:
        fail("%s on %s" % (cpu, machine))
    print("ok: %s on %s, %s, caches on at decompression (SCTLR %#x)"
          % (cpu, machine, "moved by %#x" % v["moved"] if "moved" in v else "not moved",
             v["unpack_sctlr"]))


# gdb, at the image's first instruction: call the hand-off as the EFI stub
# does, with QEMU's tree.
ROAD_HANDOFF = """
size = int.from_bytes(bytes(gdb.selected_inferior().read_memory(%(tree)#x + 4, 4)), 'big')
print('RESULT size %%x' %% size)
gdb.execute('set $r0 = %(dest)#x')
gdb.execute('set $r1 = %(tree)#x')
gdb.execute('set $r2 = %%d' %% size)
gdb.execute('set $pc = %(entry)#x')
"""
# Then: report each drop, move and clean until the kernel entry.
ROAD_SCRIPT = """
for a in (%(clean)#x, %(restart)#x, %(after_drop)#x, %(dest)#x):
    gdb.execute('break *%%#x' %% a)
while True:
    step('run to the next stop')
    gdb.execute('continue')
    pc = rd('pc')
    if pc == %(dest)#x:
        break
    if pc == %(after_drop)#x:
        print('RESULT drop %%x' %% rd('cpsr'))
    elif pc == %(restart)#x:
        delta = rd('r5')
        print('RESULT moved %%x' %% delta)
        %(hvbar)s
        gdb.execute('break *%%#x' %% ((%(clean)#x + delta) & 0xffffffff))
    else:
        print('RESULT clean %%x %%x' %% (rd('r0'), rd('r1')))
"""
ERET = 0xe160006e
HANDOFF_DEST = 0x44008000       # hand-off kernel destination: 64 MiB above the image
# name: (machine, entered through the hand-off, entered in HYP mode)
ROADS = {
    "entry-svc": ("virt", False, False),
    "entry-hyp": ("virt-hyp", False, True),
    "handoff-svc": ("virt", True, False),
    "handoff-hyp": ("virt-hyp", True, True),
}


def eret_target(elf, routine):
    """Where the drop to SVC in routine continues: the "adr r1, TARGET" (add
    r1, pc, #imm) that sets ELR_hyp before its ERET."""
    addr = find_word(elf, elf.sym[routine], ERET)
    while elf.word(addr) & 0xfffff000 != 0xe28f1000:
        addr -= 4
    insn = elf.word(addr)
    rot, imm = (insn >> 8 & 0xf) * 2, insn & 0xff
    return addr + 8 + ((imm >> rot | imm << (32 - rot)) & 0xffffffff)


def test_road(elf, road, image, kernel):
    """Boots the image on a road under gdb, from QEMU's -kernel, with A, I and
    F opened at its entry (the hand-off called as the EFI stub does, with
    QEMU's tree)."""
    machine, handoff, hyp = ROADS[road]
    args, load, ram = MACHINES[machine]
    dest = HANDOFF_DEST if handoff else ram + 0x8000
    tree = 0x48000000                     # QEMU's tree with 512 MiB
    script = stop_at(load) + "gdb.execute('delete')\n"
    if handoff:
        script += ROAD_HANDOFF % dict(tree=tree, dest=dest, entry=load + elf.sym["boot_firmware_handoff"])
    script += "gdb.execute('set $cpsr = %#x' % (rd('cpsr') & ~0x1c0))\n"
    road_cleans(elf, "road %s" % road, [QEMU] + args + ["-cpu", "cortex-a15", "-nographic",
                "-semihosting", "-kernel", image], script, load, dest, os.path.getsize(kernel),
                hyp, handoff, tree, drop=hyp or not handoff,
                kernel_check=lambda out: [] if "Kelvo demo kernel booted" in out else
                ["the kernel did not report: %r" % out[-300:]])


def test_bench_road(name, build):
    """A hand-off case of the bench, entered by its test loader as the case
    says (translation on or off), under gdb; the kernel's report is checked
    as the bench checks it."""
    case = bench.find_case(name)
    paths = bench.Paths(build)
    workdir = tempfile.mkdtemp(prefix="cpu_bench_road_")
    try:
        run = bench.Run(case, paths, workdir)
        elf = Elf(paths.image_elf(case.image))
        p = run.passed
        hyp = (p["psr"] & 0x1f) == bench.MODE_HYP

        def kernel_check(_):
            report = open(run.report_path).read() if os.path.exists(run.report_path) else ""
            return bench.check_report(run, bench.parse_report(report))
        entry = p["address"] + elf.sym["boot_firmware_handoff"]
        road_cleans(elf, "bench case %s" % name, run.args, stop_at(entry) + "gdb.execute('delete')\n",
                    p["address"], p["r0"], os.path.getsize(paths.kernel(run.payload)), hyp, True,
                    p["r1"], drop=hyp and not case.mmu, kernel_check=kernel_check, size=p["r2"])
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def road_cleans(elf, what, args, setup, load, dest, length, hyp, handoff, tree, drop, kernel_check,
                size=None):
    """Runs QEMU under gdb (setup: gdb Python that brings it to the image's
    entry): right after a HYP-to-SVC drop the processor must be in SVC mode
    with all three masks set; every call of boot_cache_clean_range must get
    the range its caller owes (the moved image up to its stack top, the
    hand-off's code span and tree, the kernel); after a move in HYP mode the
    HYP vector base names the trap table of the copy; and the kernel reports."""
    routine = "boot_firmware_handoff" if handoff else "boot_image_entry"
    after_drop = load + eret_target(elf, routine)
    restart = load + find_word(elf, elf.sym["boot_copy_away"], 0xe080f005)   # add pc, r0, r5
    clean = load + elf.sym["boot_cache_clean_range"]
    script = RECORDER + setup
    script += ROAD_SCRIPT % dict(clean=clean, restart=restart, after_drop=after_drop, dest=dest,
                                 hvbar="print('RESULT hvbar %x' % rd('VBAR_EL2'))" if hyp else "")
    script += DETACH
    g = Session(args, what)
    try:
        out = results(g.gdb(script))
        qemu_out = g.finish()
    finally:
        g.close()
    got = {}
    for line in out:
        key, *vals = line.split()
        got.setdefault(key, []).append(tuple(int(v, 16) for v in vals))
    errors = kernel_check(qemu_out)
    drops = got.get("drop", [])
    # Mode, state and masks where the drop lands: from HYP, SVC with A, I and
    # F masked; on the boot-loader road from SVC (which passes there too), I
    # and F masked and A still open; the hand-off in SVC never passes there.
    want_drops = ([0x1d3] if hyp else [0x0d3]) if drop else []
    if [c & 0x1ff for (c,) in drops] != want_drops:
        errors.append("CPSR where the drop to SVC lands %s, want %s"
                      % ([hex(c) for (c,) in drops], [hex(c) for c in want_drops]))
    want = []
    if handoff:
        span_end = elf.sym["boot_firmware_handoff"] + bench.symbol(elf.path, "boot_firmware_handoff")[1]
        size = got["size"][0][0] if size is None else size
        want += [(load + elf.sym["boot_cpu_dispatch"], load + span_end), (tree, tree + size)]
    elif "moved" in got:
        delta = got["moved"][0][0]
        n = (dest + length + 0x900) & ~0xff
        if delta != (n - (load + (elf.sym["boot_recheck_placement"] & ~31))) & 0xffffffff:
            errors.append("moved by %#x, want to %#x" % (delta, n))
        want.append((n, load + elf.sym["boot_stack_top"] + delta))
        if hyp and got["hvbar"][0][0] != load + elf.sym["boot_hyp_trap_table"] + delta:
            errors.append("HYP vector base %#x at the restart, want the copy's trap table %#x"
                          % (got["hvbar"][0][0], load + elf.sym["boot_hyp_trap_table"] + delta))
    else:
        errors.append("the image did not move")
    want.append((dest, dest + length))
    if got.get("clean", []) != want:
        errors.append("cleans %s, want %s" % ([tuple(hex(x) for x in c) for c in got.get("clean", [])],
                                               [tuple(hex(x) for x in c) for c in want]))
    for e in errors:
        print(e)
    if errors:
        fail(what)
    print("ok: %s, cleans %s%s" % (what, [tuple(hex(x) for x in c) for c in want],
                                   ", drop CPSR %#x" % drops[0] if drops else ""))


PROBES = {
    "section_table_a15": probe_a15,
    "section_table_arm926": probe_arm926,
    "mpu_arm946": probe_arm946,
    "section_table_top": probe_section_table_top,
    "flush_v4_sizes": probe_flush_v4_sizes,
    "stand_in_routines": probe_stand_in_routines,
    "clean_lines_a15": probe_clean_lines,
    "v7_without_vmsa_r5": probe_v7_without_vmsa,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elf", help="the harness or image ELF (all but 'kernel')")
    ap.add_argument("what", choices=["table", "run", "probe", "boot", "road", "bench-road", "kernel"])
    ap.add_argument("arg", nargs="*")
    a = ap.parse_args()
    if a.what == "bench-road":
        test_bench_road(*a.arg)
        return
    if a.what == "kernel":
        make_big_kernel(a.arg[0], a.arg[1], int(a.arg[2], 0))
        return
    elf = Elf(a.elf)
    if a.what == "table":
        test_table(elf)
    elif a.what == "run":
        test_run(elf, a.arg[0])
    elif a.what == "boot":
        test_boot(elf, *a.arg)
    elif a.what == "road":
        test_road(elf, *a.arg)
    elif a.arg[0] == "sequences":
        probe_sequences(elf, a.arg[1])
    elif a.arg[0] == "hyp_prepare":
        probe_hyp_prepare(elf, a.arg[1])
    else:
        PROBES[a.arg[0]](elf)


if __name__ == "__main__":
    main()
