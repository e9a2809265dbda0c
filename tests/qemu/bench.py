#!/usr/bin/python3
"""Boot test bench: runs one case of cases.py under QEMU (bounded by a
timeout), reads the test kernel's report and checks it against what the
hand-over demands for that case.

  bench.py list [--image-cases]           cases for CTest: name<TAB>labels
  bench.py run NAME --build DIR           run and check one case
  bench.py cost NAME... --build DIR [--decoder]
                                          boot cost under -icount shift=0 (a
                                          measurement: nothing is asserted)
"""
import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from cases import BENCH_IMAGES, CASES, HANDOFF_CASES, IMAGE_CASES, UEFI_CASES  # noqa: E402
from machines import MACHINES, MODE_HYP, MODE_SVC, bench_area  # noqa: E402

QEMU = "qemu-system-arm"
KERNEL_OFFSET = 0x8000
QEMU_KERNEL_OFFSET = 0x10000       # where QEMU's -kernel puts a raw file

# Test loader parameter block (tests/loader/test_loader.h).
LOADER_MAGIC = 0x52444c4b
FLAG_R2_FROM_QEMU, FLAG_VECTORS, FLAG_MMU_ON = 0x1, 0x2, 0x4
LOADER_R0 = 0xa5a5a5a5             # the boot image ignores r0; the kernel must see 0

PSR_A, PSR_I, PSR_F = 0x100, 0x80, 0x40
ENTRY_PSR = {
    "svc": 0x013 | PSR_I | PSR_F,            # A clear: must stay clear
    "svc-irq": 0x013 | PSR_A,                # IRQ and FIQ open, A set: must stay set
    "sys": 0x01f | PSR_I | PSR_F,
    "sys-irq": 0x01f,                        # A, IRQ and FIQ open: must stay open
    "usr": 0x010,
    "fiq": 0x011 | PSR_I | PSR_F,
    "hyp": 0x01a | PSR_A | PSR_I | PSR_F,
    # N Z C V Q and GE[3:0] set, A set, IRQ and FIQ open: every bit that the
    # head saves shows in the kernel's SPSR.
    "svc-flags": 0xf80f0000 | 0x013 | PSR_A,
}
HANDOFF_KERNEL = 0x00208000       # kernel destination of the hand-off cases (base + 2 MiB + 0x8000)
PLACES = {"dest": KERNEL_OFFSET, "base": 0, "below": 0x4000, "above": 64 << 20, "near": 1 << 20}
BRANCH_TO_SELF = 0xeafffffe
RELOC_SLACK = 0x900               # gap between the kernel's end and a moved image


ALL_CASES = CASES + IMAGE_CASES + HANDOFF_CASES + UEFI_CASES


class BenchError(Exception):
    pass


def find_case(name):
    for c in ALL_CASES:
        if c.name == name:
            return c
    raise BenchError(f"no case named {name}")


# ---------------------------------------------------------------- files

class Paths:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.loader = os.path.join(self.build, "arm/tests/loader/test_loader.bin")

    def kernel(self, variant):
        return os.path.join(self.build, "tests/kernel", variant + ".bin")

    def kernel_meta(self, variant):
        with open(self.kernel(variant) + ".json") as f:
            return json.load(f)

    def image(self, name):
        return os.path.join(self.build, "images", name + ".img")

    def image_elf(self, name):
        return os.path.join(self.build, "images", name + ".elf")


def place_address(machine, place):
    if place == "zero":
        if machine.ram_base != 0:
            raise BenchError(f"{machine.name} has no RAM at 0")
        return 0
    offset = PLACES[place] if isinstance(place, str) else place
    return machine.ram_base + offset


def compile_tree(name, workdir):
    src = os.path.join(HERE, "trees", name + ".dts")
    out = os.path.join(workdir, name + ".dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", out, src], check=True)
    return out


def damaged_length(image, elf, length, out):
    """A copy of the image whose decompressed-length word says `length`."""
    data = bytearray(open(image, "rb").read())
    at = symbol(elf, "boot_payload_end")[0] - 4
    data[at:at + 4] = struct.pack("<I", length)
    with open(out, "wb") as f:
        f.write(data)


def corrupt_payload(image, out):
    """A copy of the image whose XZ stream fails to decode: one byte of the
    compressed data flipped, well inside the first LZMA2 chunk."""
    data = bytearray(open(image, "rb").read())
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise BenchError("no XZ stream in the image")
    data[start + 0x40] ^= 0xff
    with open(out, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- QEMU runs

def loader_block(flags, psr, entry, r0, r1, r2, src, dst, size, reloc, ram_base, ram_size, table):
    return struct.pack("<14I", LOADER_MAGIC, flags, psr, entry, r0, r1, r2, src, dst, size, reloc,
                       ram_base, ram_size, table)


def symbol(elf, name):
    nm = subprocess.run(["arm-none-eabi-nm", "-S", elf], capture_output=True, text=True, check=True)
    for line in nm.stdout.splitlines():
        parts = line.split()
        if parts[-1] == name and len(parts) >= 3:
            size = int(parts[1], 16) if len(parts) == 4 else 0
            return int(parts[0], 16), size
    raise BenchError(f"{elf} has no {name}")


class Run:
    """One prepared QEMU run of a case."""

    def __init__(self, case, paths, workdir, icount=False):
        self.case, self.paths, self.workdir = case, paths, workdir
        self.machine = MACHINES[case.machine]
        self.report_path = os.path.join(workdir, "report.txt")
        self.args = [QEMU] + self.machine.qemu_args(case.cpu or self.machine.default_cpu)
        self.args += ["-nographic", "-nic", "none",
                      "-chardev", f"file,id=semihost,path={self.report_path}",
                      "-semihosting-config", "enable=on,target=native,chardev=semihost"]
        if icount:
            self.args += ["-icount", "shift=0"]
        self.passed = {}       # what the case hands the entered file
        self.expect_dtb = None
        self.payload = None    # the test kernel file the report describes
        self.uefi = None       # the firmware road's own things (uefi.py)
        self._prepare()

    def _device(self, path, addr):
        self.args += ["-device", f"loader,file={path},addr={addr:#x},force-raw=on"]

    def _prepare(self):
        c, m = self.case, self.machine
        if c.kernel.startswith("@damaged:"):
            self.payload = c.kernel[len("@damaged:"):]
        elif c.kernel.startswith("@"):
            self.payload = None
        elif c.image:
            self.payload = BENCH_IMAGES.get(c.image, c.kernel)   # the image's own payload
        else:
            self.payload = c.kernel
        if c.road in ("direct", "image-direct"):
            self.args += ["-kernel", self._entered_file()]
            return
        if c.road == "uefi":
            import uefi
            self.uefi = uefi.prepare(self, self.paths.image(c.image))
            return
        area = bench_area(m)
        dest = place_address(m, c.place)
        r2, flags = c.r2, FLAG_VECTORS if m.vectors else 0
        if r2 == "qemu":
            flags |= FLAG_R2_FROM_QEMU
            r2 = m.qemu_r2
        elif isinstance(r2, str) and r2.startswith("ram+"):
            r2 = m.ram_base + int(r2[4:], 0)
        elif isinstance(r2, str) and r2.startswith("dts:"):
            self.expect_dtb = compile_tree(r2[4:], self.workdir)
            self._device(self.expect_dtb, area["dtb"])
            r2 = area["dtb"]
        entered = self._entered_file()
        if not os.path.exists(entered):
            raise BenchError(f"{entered} is not built")
        size = os.path.getsize(entered)
        self._device(entered, area["staging"])
        psr = ENTRY_PSR[c.mode]
        r0, r1, entry = LOADER_R0, c.r1, dest
        if c.road == "handoff" or c.handoff:
            # The EFI stub's call: kernel destination, tree, tree size.
            if self.expect_dtb is None:
                raise BenchError("a hand-off case needs a tree of its own (r2=dts:NAME)")
            entry = dest + symbol(self.paths.image_elf(c.image), "boot_firmware_handoff")[0]
            r0, r1, r2 = m.ram_base + HANDOFF_KERNEL, r2, os.path.getsize(self.expect_dtb)
        if c.mmu:
            flags |= FLAG_MMU_ON
        self.passed = dict(r0=r0, r1=r1, r2=r2, psr=psr, address=dest)
        block = os.path.join(self.workdir, "params.bin")
        with open(block, "wb") as f:
            f.write(loader_block(flags, psr, entry, r0, r1, r2, area["staging"], dest, size,
                                 area["loader"], m.ram_base, m.ram_size, area["table"]))
        self.args += ["-kernel", self.paths.loader]
        self._device(block, area["params"])

    def _entered_file(self):
        c = self.case
        if c.kernel == "@halt":
            path = os.path.join(self.workdir, "halt.bin")
            with open(path, "wb") as f:
                f.write(struct.pack("<I", BRANCH_TO_SELF))
            return path
        if c.kernel.startswith("@damaged:"):
            # One byte of the file flipped after its checksum was put in.
            data = bytearray(open(self.paths.kernel(self.payload), "rb").read())
            data[len(data) // 2] ^= 0x01
            path = os.path.join(self.workdir, "damaged.bin")
            with open(path, "wb") as f:
                f.write(data)
            return path
        if c.road in ("image", "image-direct", "halt", "handoff"):
            image = self.paths.image(c.image)
            if c.kernel == "@corrupt":
                path = os.path.join(self.workdir, "corrupt.img")
                corrupt_payload(image, path)
                return path
            if c.length is not None:
                path = os.path.join(self.workdir, "length.img")
                damaged_length(image, self.paths.image_elf(c.image), self.length_word(), path)
                return path
            return image
        return self.paths.kernel(c.kernel)

    def kernel_destination(self):
        offset = HANDOFF_KERNEL if self.case.handoff else KERNEL_OFFSET
        return self.machine.ram_base + offset

    def length_word(self):
        """The damaged length word of the case, from the true length and the
        kernel destination."""
        true = self.paths.kernel_meta(self.payload)["size"]
        return self.case.length(true, self.kernel_destination()) & 0xffffffff

    def run(self, timeout):
        proc = subprocess.run(["timeout", "-k", "2", str(timeout)] + self.args,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        report = open(self.report_path).read() if os.path.exists(self.report_path) else ""
        return proc.returncode, report, proc.stderr


HEX_KEYS = ("uefi_system_table_bytes", "uefi_config", "uefi_initrd_head")


def parse_report(text):
    values = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if not sep:
            continue
        if key in ("dtb", "atags") or key.startswith("uefi_table.") or key in HEX_KEYS:
            values[key] = values.get(key, "") + value
        else:
            values[key] = value
    return values


# ---------------------------------------------------------------- checks

class Checker:
    def __init__(self, values):
        self.values, self.failures = values, []

    def num(self, key):
        if key not in self.values:
            self.failures.append(f"report has no {key}")
            return None
        return int(self.values[key], 16)

    def equal(self, key, expected, mask=0xffffffff, what=None):
        got = self.num(key)
        if got is not None and (got & mask) != (expected & mask):
            self.failures.append(f"{what or key}: got {got & mask:#x}, expected {expected & mask:#x}")

    def bits_clear(self, key, bits, what):
        got = self.num(key)
        if got is not None and got & bits:
            self.failures.append(f"{what}: {key}={got:#x} has {got & bits:#x} set")

    def text(self, key, expected):
        got = self.values.get(key)
        if got != expected:
            self.failures.append(f"{key}: got {got!r}, expected {expected!r}")


def check_tree(chk, dtb_expected):
    """The tree the kernel reported decodes, and equals the one placed, when
    the bench placed it."""
    import libfdt
    size = chk.num("dtb_size")
    if size is None or "dtb" not in chk.values:
        chk.failures.append("no device tree reported")
        return
    blob = bytes.fromhex(chk.values["dtb"])
    blob += bytes(size - len(blob))
    try:
        fdt = libfdt.Fdt(blob)
        fdt.path_offset("/chosen")
    except libfdt.FdtException as e:
        chk.failures.append(f"reported device tree does not decode: {e}")
        return
    if dtb_expected is not None:
        placed = open(dtb_expected, "rb").read()
        if blob[:len(placed)] != placed:
            chk.failures.append("reported device tree differs from the one placed")


def check_kernel(chk, run):
    """The kernel's own checks: its file intact, its zero-initialised area
    usable; the checksum is compared with the host's own."""
    meta = run.paths.kernel_meta(run.payload)
    chk.text("report", "end")
    if run.case.kernel.startswith("@damaged:"):
        # The bench's own check: a damaged file must be seen as damaged.
        chk.text("intact", "no")
        if chk.num("checksum") == meta["checksum"]:
            chk.failures.append("a damaged kernel has the checksum of the intact one")
    else:
        chk.text("intact", "yes")
        chk.equal("checksum", meta["checksum"], what="checksum of the kernel at its entry")
    chk.equal("image_size", meta["size"])
    if meta["bss_size"] > 0x2000:
        chk.text("bss", "ok")


def expectations(run):
    """What the kernel must report: (key, value, mask) triples and texts."""
    c, m = run.case, run.machine
    e = {}
    if c.road == "direct":
        e.update(r0=0, r1=m.qemu_r1, r2=m.qemu_r2, pc=m.ram_base + QEMU_KERNEL_OFFSET,
                 mode=m.qemu_mode, masks=PSR_A | PSR_I | PSR_F, r2_data=m.qemu_r2_kind)
    elif c.road == "loader":
        p = run.passed
        e.update(r0=p["r0"], r1=p["r1"], r2=p["r2"], pc=p["address"], mode=p["psr"] & 0x1f,
                 masks=p["psr"] & (PSR_A | PSR_I | PSR_F))
    elif c.road == "handoff":
        # The firmware road: machine number all ones, the tree in r2; HYP
        # entry is an exception into HYP mode, which masks A, I and F.
        p = run.passed
        hyp = (p["psr"] & 0x1f) == MODE_HYP
        e.update(r0=0, r1=0xffffffff, r2=p["r1"], pc=p["r0"], mode=MODE_HYP if hyp else MODE_SVC,
                 masks=(PSR_A | PSR_I | PSR_F) if hyp else p["psr"] & (PSR_A | PSR_I | PSR_F),
                 caches_off=True, hyp_caches_off=hyp,
                 # With the MMU off the head builds its own table after the
                 # relocation; under the firmware's translation it builds none.
                 own_page_table=not c.mmu)
        if hyp:
            # With the HYP MMU on the head stays in HYP and its HVC comes from
            # HYP; with it off the head runs in SVC and calls up from there.
            e["spsr_mode"] = MODE_HYP if c.mmu else MODE_SVC
    else:   # the hand-over contract of the boot image
        if c.road == "image-direct":
            entry_psr = m.qemu_mode | PSR_A | PSR_I | PSR_F
            p = dict(r1=m.qemu_r1, r2=m.qemu_r2)
        else:
            p = run.passed
            entry_psr = p["psr"]
        hyp = (entry_psr & 0x1f) == MODE_HYP
        e.update(r0=0, r1=p["r1"], r2=p["r2"], pc=m.ram_base + KERNEL_OFFSET,
                 mode=MODE_HYP if hyp else MODE_SVC,
                 masks=(PSR_A | PSR_I | PSR_F) if hyp else (entry_psr & PSR_A) | PSR_I | PSR_F,
                 caches_off=True, hyp_caches_off=hyp)
        if not hyp and c.road == "image":
            e["spsr"] = entry_psr
        if hyp:
            # Entered through the HVC that the head makes from SVC mode.
            e["spsr_mode"] = MODE_SVC
            if c.road == "image" and c.place == "above":
                # The image did not move: HVBAR names its kernel-entry vectors.
                e["hvbar"] = run.passed["address"] + symbol(
                    run.paths.image_elf(c.image), "boot_kernel_entry_vectors")[0]
    e.update(c.expect)
    return e


def entered_with_translation(run, e):
    """A loader case entered with translation on: the kernel must see it on."""
    return run.case.road == "loader" and run.case.mmu


def check_report(run, values):
    chk = Checker(values)
    e = expectations(run)
    if "report" not in values:
        return ["no report from the test kernel"]
    for key in ("r0", "r1", "r2", "pc", "spsr", "hvbar"):
        if key in e:
            chk.equal(key, e[key])
    if "spsr_mode" in e:
        chk.equal("spsr", e["spsr_mode"], 0x1f, what="mode the kernel entry was called from")
    chk.equal("cpsr", e["mode"], 0x1f, what="mode at kernel entry")
    chk.equal("cpsr", e["masks"], PSR_A | PSR_I | PSR_F, what="A, I, F masks at kernel entry")
    chk.equal("cpsr", 0, 0x20, what="ARM state")
    if entered_with_translation(run, e):
        chk.equal("sctlr" if (e["mode"] != MODE_HYP) else "hsctlr", 0x5, 0x5,
                  what="MMU and data cache on, as the loader left them")
    if e.get("caches_off"):
        chk.bits_clear("sctlr", 0x5, "MMU and data cache off")
    if e.get("hyp_caches_off"):
        chk.bits_clear("hsctlr", 0x5, "HYP MMU and data cache off")
    if "own_page_table" in e:
        # The head's section entry for the kernel's own 1 MiB, 16 KiB below it.
        section = (e["pc"] & 0xfff00000) | 0x2
        if e["own_page_table"]:
            chk.equal("page_table_self", section, 0xfff00003, what="the head's page table")
        else:
            chk.equal("page_table_self", 0, what="no page table of the head's own")
    if run.case.mode == "usr" and run.case.road in ("loader", "image"):
        chk.text("debugger_enter_svc", "done")
    if run.case.road == "loader" and run.case.mode == "usr":
        chk.text("user_escape", "done")
    check_kernel(chk, run)
    r2_data = e.get("r2_data")
    if r2_data:
        chk.text("r2_data", r2_data)
    if run.expect_dtb is not None or values.get("r2_data") == "dtb":
        check_tree(chk, run.expect_dtb)
    return chk.failures


# ---------------------------------------------------------------- halt probe

def wait_for_socket(proc, path, timeout):
    """Waits until the Unix socket at path accepts a connection (QEMU's gdb
    stub is ready); returns None, or what went wrong."""
    deadline = time.monotonic() + timeout
    while True:
        if proc.poll() is not None:
            return f"QEMU ended (status {proc.returncode}) before its gdb socket accepted"
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(path)
                return None
            except OSError:
                pass
        if time.monotonic() > deadline:
            return f"QEMU's gdb socket did not accept within {timeout} s"
        time.sleep(0.02)


def halt_range(run):
    """[low, high) where the processor must be parked, low where it enters:
    the halt routine where the image was placed or, for a case that halts
    after the move, where the move for its length word puts it."""
    c = run.case
    base = place_address(run.machine, c.place)
    if c.kernel == "@halt":
        return base, base + 4
    elf = run.paths.image_elf(c.image)
    start, size = symbol(elf, "boot_halt_with_message")
    if c.halt_moved:
        # The copy starts at (kernel end + 0x900) on a 256-byte boundary and
        # holds everything from the 32-byte boundary below the restart point.
        copy_from = (base + symbol(elf, "boot_recheck_placement")[0]) & ~31
        copy_to = (run.kernel_destination() + run.length_word() + RELOC_SLACK) & ~0xff
        base += copy_to - copy_from
    return base + start, base + start + size


# gdb, stopped at reset: run to the halt routine, then step to its branch to
# itself. Prints "reached PC", the text r0 names on entry (the message) and
# "parked PC WORD CPSR".
HALT_SCRIPT = """import gdb
gdb.execute('break *%(low)#x')
gdb.execute('continue')
pc = int(gdb.parse_and_eval('$pc')) & 0xffffffff
print('reached %%x' %% pc, flush=True)
r0 = int(gdb.parse_and_eval('$r0')) & 0xffffffff
try:
    text = bytes(gdb.selected_inferior().read_memory(r0, 160)).split(b'\\0')[0]
    print('message %%r' %% text.decode('latin-1'), flush=True)
except gdb.MemoryError:
    pass
for _ in range(20000):
    pc = int(gdb.parse_and_eval('$pc')) & 0xffffffff
    word = int.from_bytes(bytes(gdb.selected_inferior().read_memory(pc, 4)), 'little')
    if word == %(branch)#x:
        break
    gdb.execute('stepi', to_string=True)
cpsr = int(gdb.parse_and_eval('$cpsr')) & 0xffffffff
print('parked %%x %%x %%x' %% (pc, word, cpsr), flush=True)
"""


def parked_failures(run, halt_loop, sample):
    """What is wrong with the processor's state where it was found parked."""
    low, high = halt_loop
    pc, failures = sample["pc"], []
    if not low <= pc < high:
        failures.append(f"pc {pc:#x} is outside the halt loop [{low:#x}, {high:#x})")
    if sample["word"] != BRANCH_TO_SELF:
        failures.append(f"the instruction at pc {pc:#x} is {sample['word']:#x}, not a branch to itself")
    # No exception was taken on the way: still in the road's own mode.
    if sample["cpsr"] & 0x1f != MODE_SVC:
        failures.append(f"CPSR {sample['cpsr']:#x} is not in SVC mode")
    # r0 at the routine's entry is the message it halts with.
    if run.case.halt_message and sample["message"] != run.case.halt_message:
        failures.append(f"halted with {sample['message']!r}, not {run.case.halt_message!r}")
    return failures


def run_halt(run, timeout=300):
    """The processor must enter the halt routine and end up on a branch to
    itself inside it, and the kernel must never report. QEMU starts stopped;
    once its gdb socket accepts, gdb runs it to the routine's entry and steps
    on to the branch. Every step is bounded, so a slow machine only makes the
    case take longer."""
    sock = os.path.join(run.workdir, "gdb.sock")
    script = os.path.join(run.workdir, "halt.py")
    low, high = halt_range(run)
    with open(script, "w") as f:
        f.write(HALT_SCRIPT % dict(low=low, branch=BRANCH_TO_SELF))
    qemu = subprocess.Popen(["timeout", str(timeout)] + run.args +
                            ["-S", "-gdb", f"unix:{sock},server,wait=off"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    failures, out = [], ""
    try:
        error = wait_for_socket(qemu, sock, timeout)
        if error:
            return [f"step 'QEMU start': {error}"], out
        try:
            gdb = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-ex", "set architecture arm",
                                  "-ex", f"target remote {sock}", "-x", script],
                                 capture_output=True, text=True, timeout=timeout)
            out = gdb.stdout + gdb.stderr
        except subprocess.TimeoutExpired:
            return [f"step 'run to the halt routine at {low:#x}': no stop within {timeout} s"], out
        reached = re.findall(r"^reached ([0-9a-f]+)$", gdb.stdout, re.M)
        parked = re.findall(r"^parked ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+)$", gdb.stdout, re.M)
        messages = re.findall(r"^message '(.*)'$", gdb.stdout, re.M)
        if not reached:
            failures.append(f"step 'run to the halt routine at {low:#x}': not reached")
        elif not parked:
            failures.append("step 'step to the branch to itself': gdb stopped")
        else:
            pc, word, cpsr = (int(x, 16) for x in parked[0])
            failures = parked_failures(run, (low, high), dict(
                pc=pc, word=word, cpsr=cpsr, message=messages[0] if messages else None))
    finally:
        if qemu.poll() is None:
            qemu.terminate()
        qemu.wait()
    values = parse_report(open(run.report_path).read() if os.path.exists(run.report_path) else "")
    if "report" in values:
        failures.append("the test kernel reported: the payload reached the kernel")
    return failures, out


# ---------------------------------------------------------------- commands

def cmd_list(a):
    groups = set(a.groups.split(",")) if a.groups else set()
    for c in ALL_CASES:
        if c.group != "base" and c.group not in groups:
            continue
        print(f"{c.name}\t{','.join(c.labels())}")


def cmd_images(a):
    for name, variant in BENCH_IMAGES.items():
        print(f"{name}\t{variant}")


def cmd_run(a):
    case = find_case(a.name)
    paths = Paths(a.build)
    workdir = tempfile.mkdtemp(prefix="bench-")
    try:
        run = Run(case, paths, workdir)
        print(" ".join(run.args))
        if case.road == "halt":
            failures, out = run_halt(run)
            print(out)
        elif case.road == "uefi":
            import uefi
            failures = uefi.run_and_check(run, a.timeout)
        else:
            status, report, stderr = run.run(a.timeout)
            print(report)
            if stderr.strip():
                print(stderr)
            values = parse_report(report)
            failures = check_report(run, values)
            if status == 124:
                failures.append(f"QEMU did not end within {a.timeout} s")
            elif status != 0:
                failures.append(f"QEMU ended with status {status}")
        for f in failures:
            print("FAIL:", f)
        print("PASS" if not failures else f"{len(failures)} failure(s)")
        return 1 if failures else 0
    finally:
        if a.keep:
            print("kept", workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


def cmd_cost(a):
    """Timer counts under -icount shift=0, where a virtual nanosecond is one
    instruction: the loader's count just before it enters the file and the
    kernel's count at its first instructions. For a boot image also per
    output byte, and with --decoder the part inside the decoder call, read
    by gdb at its entry and return (decoder_probe.py)."""
    paths = Paths(a.build)
    for name in a.names:
        case = find_case(name)
        workdir = tempfile.mkdtemp(prefix="bench-cost-")
        try:
            run = Run(case, paths, workdir, icount=True)
            image = case.road in ("image", "image-direct")
            decoder = None
            if image and a.decoder:
                import decoder_probe
                address = (place_address(run.machine, case.place) if case.road == "image"
                           else run.machine.ram_base + QEMU_KERNEL_OFFSET)
                status, report, decoder = decoder_probe.measure(
                    run, paths.image_elf(case.image), address, a.timeout, symbol, wait_for_socket)
            else:
                status, report, _ = run.run(a.timeout)
            v = parse_report(report)
            if "count_lo" not in v or "cntfrq" not in v:
                print(f"{name}: no timer count (status {status})")
                continue
            kernel = (int(v["count_hi"], 16) << 32) | int(v["count_lo"], 16)
            loader = (int(v.get("loader_count_hi", "0"), 16) << 32) | int(v.get("loader_count_lo", "0"), 16)
            ns_per_tick = 1e9 / int(v["cntfrq"], 16)
            instructions = int((kernel - loader) * ns_per_tick)
            line = (f"{name}: kernel entry at {kernel} ticks, loader exit at {loader} ticks, "
                    f"about {instructions} instructions in between")
            if image:
                size = os.path.getsize(paths.kernel(run.payload))
                line += f", {instructions / size:.2f} per output byte ({size} bytes)"
            if decoder is not None:
                inside = int(decoder * ns_per_tick)
                line += f"; {inside} inside xz_dec_run ({inside / instructions:.1%})"
            elif a.decoder and image:
                line += "; the decoder probe read no count"
            print(line)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("list")
    s.add_argument("--groups", default="", help="comma list of extra groups: image, handoff, uefi")
    sub.add_parser("images")
    s = sub.add_parser("run")
    s.add_argument("name")
    s.add_argument("--build", required=True)
    s.add_argument("--timeout", type=int, default=120,
                   help="bound of the QEMU run in seconds (generous: CI machines are busy)")
    s.add_argument("--keep", action="store_true", help="keep the work directory")
    s = sub.add_parser("cost")
    s.add_argument("names", nargs="+")
    s.add_argument("--build", required=True)
    s.add_argument("--decoder", action="store_true",
                   help="also count the instructions inside the decoder call (gdb)")
    s.add_argument("--timeout", type=int, default=60)
    a = p.parse_args()
    try:
        return {"list": cmd_list, "images": cmd_images, "run": cmd_run, "cost": cmd_cost}[a.cmd](a)
    except BenchError as e:
        print("bench:", e)
        return 2


if __name__ == "__main__":
    sys.exit(main())
