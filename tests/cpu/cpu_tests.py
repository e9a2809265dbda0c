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
        """Runs a gdb Python script against the stopped QEMU; returns gdb's output. The script names its steps
        with step(WHAT), so a failure or a hang says where it happened."""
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
        out = results(self.session.gdb(script))
        if not out:
            self.session.fail(last_step(out), "the gdb probe printed nothing")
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
    64 KiB in 32-byte steps where the CTR read returns the MIDR. QEMU's
    StrongARM reads 0 there, so that case is made by setting the register
    the routine has just read."""
    teq = find_word(elf, elf.sym["boot_flush_v4"], 0xe1330009)     # teq r3, r9
    load = find_word(elf, teq, 0xe6903002)                         # ldr r3, [r0], r2
    done = load + 12
    a = elf.sym["boot_flush_v4"] & ~63
    cases = [("pxa270", False, (a, 0x8000, 32)), ("sa1110", True, (a, 0x10000, 32))]
    errors = []
    for cpu, no_ctr, (want_a, want_len, want_stride) in cases:
        g = Gdb(elf, cpu, 0x00208000)
        try:
            script = stop_at(elf.sym["harness_enabled"])
            script += "gdb.execute('delete')\n" + stop_at(teq)
            if no_ctr:
                script += "gdb.execute('set $r3 = $r9')\n"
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


def executed_cp15_ops(elf, cpu, start, stop, dest=0x00208000, extra=""):
    """The CP15 maintenance operations (c7, c8) and the writes of SCTLR, TTBR0,
    TTBCR and DACR that run from the first arrival at start until stop; extra
    is gdb Python run at stop. Returns (operations, lines printed by extra)."""
    g = Gdb(elf, cpu, dest)
    try:
        script = stop_at(start)
        script += ("gdb.execute('delete')\n"
                   "for _ in range(4000):\n"
                   "    pc = %s\n" % reg("pc") +
                   "    if pc == %#x: break\n" % stop +
                   "    insn = int.from_bytes(bytes(gdb.selected_inferior().read_memory(pc, 4)), 'little')\n"
                   "    print('RESULT %x %x' % (insn, " + reg("cpsr") + "))\n"
                   "    gdb.execute('stepi', to_string=True)\n"
                   "print('RESULT end %x' % (" + reg("pc") + "))\n") + extra
        out = g.run(script)
    finally:
        g.close()
    extra_out = [l[6:] for l in out if l.startswith("extra ")]
    out = [l for l in out if not l.startswith("extra ")]
    if out[-1] != "end %x" % stop:
        fail("%s: %#x was not reached: %s" % (cpu, stop, out[-1]))
    ops = []
    for line in out[:-1]:
        insn, cpsr = (int(x, 16) for x in line.split())
        n, z, c, v = (bool(cpsr >> b & 1) for b in (31, 30, 29, 28))
        if not COND[insn >> 28](n, z, c, v):
            continue
        if insn & 0x0f000f10 == 0x0e000f10:  # MCR/MRC p15
            load = bool(insn >> 20 & 1)
            crn, crm, opc2 = insn >> 16 & 0xf, insn & 0xf, insn >> 5 & 7
            if crn in (7, 8):
                ops.append("c%d,c%d,%d" % (crn, crm, opc2))
            elif crn in (1, 2, 3) and not load:
                ops.append({1: "SCTLR", 2: "TTBR0/TTBCR", 3: "DACR"}[crn] + " write")
    return ops, extra_out


def cache_ops_with_flag_set(elf, cpu):
    """What the first clean (caches-off flag set) issues."""
    return executed_cp15_ops(elf, cpu, elf.sym["boot_cache_clean_range"],
                             elf.sym["harness_clean_off_done"])[0]


def probe_v7_without_vmsa(elf):
    """Cortex-R5: the ARMv7 enable switches caches on, builds no table, issues
    no TLB or translation-register operation and leaves SCTLR.M alone."""
    dest = 0x00208000
    t = dest - 0x4000
    extra = ("print('RESULT extra sctlr %x' % (" + reg("SCTLR") + "))\n"
             "m = bytes(gdb.selected_inferior().read_memory(%#x, 0x4000))\n" % t +
             "print('RESULT extra table_nonzero %d' % sum(1 for b in m if b))\n")
    ops, info = executed_cp15_ops(elf, "cortex-r5", elf.sym["boot_cache_enable"],
                                  elf.sym["harness_enabled"], dest, extra)
    info = dict(l.split() for l in info)
    sctlr = int(info["sctlr"], 16)
    errors = []
    if ops != ["c7,c10,4", "c7,c5,4", "SCTLR write", "c7,c5,4"]:
        errors.append("operations %s" % ops)
    if sctlr & 0x1005 != 0x1004:
        errors.append("SCTLR %#x: want I and C set, M clear" % sctlr)
    if info["table_nonzero"] != "0":
        errors.append("%s bytes written where an MMU table would lie" % info["table_nonzero"])
    for e in errors:
        print(e)
    if errors:
        fail("ARMv7 enable without VMSA")
    print("ok: cortex-r5", ops, hex(sctlr))


def probe_caches_off(elf):
    cases = [
        ("arm926", []), ("arm1026", []), ("arm946", []), ("sa1110", []), ("pxa270", []),
        ("ti925t", []),
        ("arm1136", ["c7,c5,0", "c7,c10,4"]),
        # SCTLR resets with CP15BEN set on this processor: no SCTLR write.
        ("cortex-a15,has_el3=off,has_el2=off", ["c7,c10,4", "c7,c5,0", "c7,c10,4", "c7,c5,4"]),
    ]
    errors = []
    for cpu, want in cases:
        got = cache_ops_with_flag_set(elf, cpu)
        if got != want:
            errors.append("%s: %s, want %s" % (cpu, got, want))
    for e in errors:
        print(e)
    if errors:
        fail("cleans with the caches-off flag set")
    print("ok: %d processors" % len(cases))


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


PROBES = {
    "section_table_a15": probe_a15,
    "section_table_arm926": probe_arm926,
    "mpu_arm946": probe_arm946,
    "section_table_top": probe_section_table_top,
    "flush_v4_sizes": probe_flush_v4_sizes,
    "stand_in_routines": probe_stand_in_routines,
    "clean_lines_a15": probe_clean_lines,
    "caches_off_cleans": probe_caches_off,
    "v7_without_vmsa_r5": probe_v7_without_vmsa,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--elf", help="the harness or image ELF (all but 'kernel')")
    ap.add_argument("what", choices=["table", "run", "probe", "boot", "kernel"])
    ap.add_argument("arg", nargs="*")
    a = ap.parse_args()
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
    else:
        PROBES[a.arg[0]](elf)


if __name__ == "__main__":
    main()
