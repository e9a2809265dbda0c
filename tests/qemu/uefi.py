"""The UEFI road of the bench: the image booted by Debian's AAVMF32 firmware
under QEMU, the firmware console captured, and the test kernel's report of
the hand-over and of the configuration tables checked."""
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import threading
import time
import zlib

AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"

# The firmware's boot manager moving on after the image returned (or never
# started): its next boot option, its shell, or an exception it reports.
FALL_THROUGH = re.compile(r'EFI Internal Shell|Shell> |Exception PC at')
# On the disk road the shell is the way in: its prompt coming back after the
# image's command line means the image returned.
DISK_FALL_THROUGH = re.compile(r'FS0:\\> kelvo[^\n]*\n(?:.|\n)*FS0:\\> |Exception PC at')
SHELL_COUNTDOWN = "Press ESC in"
DISK_TREE = "virt-512m"
DISK_IMAGE = "kelvo.efi"
# Loader data left behind by an image that returned: its pools that stay by
# design (command line, processor state, reservation list), never its pages.
MAX_LEFT_LOADER_PAGES = 16
ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")

KERNEL_OFFSET = 0x8000
KERNEL_BASE_ALIGN = 2 << 20
RESERVE_OFFSET, RESERVE_SIZE = 0x3000, 32 << 20
NEW_TREE_SIZE = 2 << 20            # the pages the stub builds the kernel's tree in
INITRD_WINDOW = 512 << 20          # above the kernel base aligned down to 4 MiB
MODE_SVC = 0x13
PSR_AIF = 0x1c0

# Memory types of the UEFI memory map.
LOADER_DATA, ACPI_RECLAIM = 2, 9


def guid(text):
    """A GUID in its memory order, from its usual text form."""
    a, b, c, d, e = text.split("-")
    return struct.pack("<IHH", int(a, 16), int(b, 16), int(c, 16)) + bytes.fromhex(d + e)


TABLES = {   # report name -> (GUID, memory type of its record)
    "memory_map": (guid("800f683f-d08b-423a-a293-965c3c6fe2b4"), ACPI_RECLAIM),
    "reservations": (guid("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"), LOADER_DATA),
    "seed": (guid("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"), ACPI_RECLAIM),
    "tpm_log": (guid("b7799cb0-eca2-4943-9667-1fae07b747fa"), ACPI_RECLAIM),
    "initrd": (guid("5568e427-68fc-4f3d-ac74-ca555231cc68"), LOADER_DATA),
    "framebuffer": (guid("e03fc20a-85dc-406e-b90e-4ab502371d95"), ACPI_RECLAIM),
    "cpu_state": (guid("ef79e4aa-3c3d-4989-b902-07a943e550d2"), LOADER_DATA),
}
DTB_TABLE = guid("b1b621d5-f19c-41a5-830b-d9152c69aae0")
ALWAYS = ("memory_map", "reservations", "cpu_state")
LOAD_OPTIONS_TAG = 0x8f3b22ed
# ramfb's 32-bit pixels, blue in the low byte: sizes and positions of red,
# green, blue and reserved.
RAMFB_COLOURS = bytes([8, 16, 8, 8, 8, 0, 8, 24])
TPM_ALG_SHA256 = 0x000b


class Prepared:
    def __init__(self):
        self.initrd = None        # bytes of the initial RAM disk passed
        self.swtpm = None


def prepare(run, image):
    """Adds the firmware road's QEMU arguments to the run."""
    from bench import BenchError, compile_tree
    c, p = run.case, Prepared()
    if not os.path.exists(image):
        raise BenchError(f"{image} is not built")
    run.args += ["-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                 "-drive", f"if=pflash,format=raw,snapshot=on,file={AAVMF_VARS}",
                 # No boot-menu countdown before the boot options.
                 "-boot", "menu=on,splash-time=0",
                 ] + list(c.devices)
    if c.disk:
        disk = os.path.join(run.workdir, "disk")
        os.mkdir(disk)
        shutil.copyfile(image, os.path.join(disk, DISK_IMAGE))
        shutil.copyfile(compile_tree(DISK_TREE, run.workdir), os.path.join(disk, "virt.dtb"))
        with open(os.path.join(disk, "startup.nsh"), "w") as f:
            f.write(f"fs0:\r\n{DISK_IMAGE} {c.append}\r\nmemmap -sfo\r\nreset -s\r\n")
        run.args += ["-drive", f"file=fat:{disk},format=raw,if=none,id=disk,readonly=on",
                     "-device", "virtio-blk-device,drive=disk"]
    else:
        run.args += ["-kernel", image, "-append", c.append]
    if isinstance(c.initrd, tuple):
        # Files on the disk: the initrd the kernel gets is their concatenation.
        p.initrd = b""
        for i, size in enumerate(c.initrd):
            part = random.Random(f"{c.name}.{i}").randbytes(size)
            with open(os.path.join(run.workdir, "disk", f"initrd-{i}.bin"), "wb") as f:
                f.write(part)
            p.initrd += part
    elif isinstance(c.initrd, str):
        p.initrd = open(compile_tree(c.initrd[len("dts:"):], run.workdir), "rb").read()
    elif c.initrd:
        # Not a multiple of the page size, so a rounding fault shows.
        p.initrd = random.Random(c.name).randbytes(c.initrd)
    if p.initrd is not None and not c.disk:
        path = os.path.join(run.workdir, "initrd.bin")
        with open(path, "wb") as f:
            f.write(p.initrd)
        run.args += ["-initrd", path]
    if c.tpm:
        state = os.path.join(run.workdir, "tpm")
        os.mkdir(state)
        sock = os.path.join(run.workdir, "swtpm.sock")
        p.swtpm = os.path.join(run.workdir, "swtpm.pid")
        subprocess.run(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                        "--ctrl", f"type=unixio,path={sock}", "--pid", f"file={p.swtpm}",
                        "--terminate", "--daemon"], check=True)
        for _ in range(50):
            if os.path.exists(sock):
                break
            time.sleep(0.1)
        run.args += ["-chardev", f"socket,id=tpmc,path={sock}", "-tpmdev", "emulator,id=tpm0,chardev=tpmc",
                     "-device", "tpm-tis-device,tpmdev=tpm0"]
    return p


def boot(run, timeout):
    """Runs QEMU until it ends (the kernel's semihosting exit) or the firmware
    falls through to its next boot option. Returns (status, console text,
    seconds, fell_through)."""
    start = time.monotonic()
    qemu = subprocess.Popen(["timeout", "-k", "2", str(timeout)] + run.args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # From a disk the shell's script lists the memory map and shuts down.
    fall_through = None if run.case.disk else FALL_THROUGH
    key_sent = False
    chunks = []

    def reader():
        while True:
            data = os.read(qemu.stdout.fileno(), 4096)
            if not data:
                return
            chunks.append(data)

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    fell = False
    while qemu.poll() is None:
        time.sleep(0.05)
        text = ANSI.sub("", b"".join(chunks).decode("latin-1")).replace("\r", "")
        if not key_sent and SHELL_COUNTDOWN in text:
            # Any key but ESC runs startup.nsh at once.
            qemu.stdin.write(b"\r")
            qemu.stdin.flush()
            key_sent = True
        if fall_through and fall_through.search(text):
            fell = True
            time.sleep(0.3)          # let the rest of the line arrive
            qemu.terminate()
            break
    qemu.wait()
    qemu.stdin.close()
    t.join(2)
    seconds = time.monotonic() - start
    console = ANSI.sub("", b"".join(chunks).decode("latin-1")).replace("\r", "")
    if run.case.disk:
        fell = bool(DISK_FALL_THROUGH.search(console))
    return qemu.returncode, console, seconds, fell


class Tables:
    """The configuration tables of the report, decoded."""

    def __init__(self, values):
        self.entries = []          # (guid bytes, pointer)
        raw = bytes.fromhex(values.get("uefi_config", ""))
        for i in range(0, len(raw) - 19, 20):
            self.entries.append((raw[i:i + 16], struct.unpack_from("<I", raw, i + 16)[0]))
        self.records = {name: bytes.fromhex(values[f"uefi_table.{name}"])
                        for name in TABLES if f"uefi_table.{name}" in values}

    def pointer(self, name):
        for g, ptr in self.entries:
            if g == TABLES[name][0]:
                return ptr
        return None


def descriptors(record):
    """(type, start, pages) of each descriptor of a memory-map record."""
    map_size, desc_size = struct.unpack_from("<II", record, 0)
    out = []
    for off in range(24, 24 + map_size, desc_size):
        if off + 32 > len(record):
            break
        kind, start, _virt, pages = struct.unpack_from("<I4xQQQ", record, off)
        out.append((kind, start, pages))
    return out


def runtime_descriptors(record):
    """(physical, virtual) starts of the runtime descriptors of a record."""
    map_size, desc_size = struct.unpack_from("<II", record, 0)
    out = []
    for off in range(24, 24 + map_size, desc_size):
        if off + 40 > len(record):
            break
        phys, virt, _pages, attr = struct.unpack_from("<QQQQ", record, off + 8)
        if attr >> 63:
            out.append((phys, virt))
    return out


def check_virtual_map(chk, run, rec):
    """Runtime regions keep their physical addresses under efi=novamap; else
    they have virtual ones from 0x20000000 up, with their offset in 64 KiB."""
    # The stub reads its options up to "--".
    words = run.case.append.split()
    words = words[:words.index("--")] if "--" in words else words
    novamap = any(w.startswith("efi=") and "novamap" in w[4:].split(",") for w in words)
    regions = runtime_descriptors(rec)
    if not regions:
        chk.failures.append("the published memory map has no runtime regions")
    for phys, virt in regions:
        if novamap and virt != phys:
            chk.failures.append(f"runtime region {phys:#x} has virtual {virt:#x} under novamap")
        if not novamap and (virt < 0x20000000 or virt >= 1 << 32 or virt % 0x10000 != phys % 0x10000):
            chk.failures.append(f"runtime region {phys:#x} has virtual address {virt:#x}")


def covered(descs, kind, start, size):
    """Whether [start, start + size) lies in descriptors of that type (adjacent
    ones of the same type count as one range)."""
    pos, end = start, start + size
    while pos < end:
        for k, s, pages in descs:
            if k == kind and s <= pos < s + pages * 4096:
                pos = s + pages * 4096
                break
        else:
            return False
    return True


def be(prop):
    return int.from_bytes(bytes(prop), "big")


def tcg2_events(log):
    """(pcr, type, {alg: digest}, data) of each event of a crypto-agile log
    (its first event is the SHA-1-format Spec ID event, which sizes the digests)."""
    pcr, etype = struct.unpack_from("<II", log, 0)
    size = struct.unpack_from("<I", log, 28)[0]
    id_event = log[32:32 + size]
    if not id_event.startswith(b"Spec ID Event03\0"):
        raise ValueError("no Spec ID event")
    n = struct.unpack_from("<I", id_event, 24)[0]
    sizes = dict(struct.unpack_from("<HH", id_event, 28 + 4 * i) for i in range(n))
    off, out = 32 + size, []
    while off + 12 <= len(log):
        pcr, etype, count = struct.unpack_from("<III", log, off)
        off += 12
        digests = {}
        for _ in range(count):
            alg = struct.unpack_from("<H", log, off)[0]
            digests[alg] = log[off + 2:off + 2 + sizes[alg]]
            off += 2 + sizes[alg]
        esize = struct.unpack_from("<I", log, off)[0]
        out.append((pcr, etype, digests, log[off + 4:off + 4 + esize]))
        off += 4 + esize
    return out


def check_memory_map(chk, run, tables, fdt, chosen):
    """The four /chosen values agree with the published record, which is
    well-formed; returns its descriptors."""
    rec = tables.records.get("memory_map")
    ptr = tables.pointer("memory_map")
    if rec is None or ptr is None:
        return []
    map_size, desc_size, version, _key, buffer_size = struct.unpack_from("<5I", rec, 0)
    want = {"kelvo,uefi-mmap-start": (8, ptr + 24), "kelvo,uefi-mmap-size": (4, map_size),
            "kelvo,uefi-mmap-desc-size": (4, desc_size), "kelvo,uefi-mmap-desc-ver": (4, version)}
    for name, (length, value) in want.items():
        try:
            prop = fdt.getprop(chosen, name)
        except Exception:
            chk.failures.append(f"/chosen has no {name}")
            continue
        if len(prop) != length or be(prop) != value:
            chk.failures.append(f"/chosen {name} = {bytes(prop).hex()}, expected {value:#x} in {length} bytes")
    if desc_size < 40 or version != 1 or map_size == 0 or map_size % desc_size or map_size > buffer_size:
        chk.failures.append(f"memory map record malformed: size {map_size:#x}, descriptor "
                            f"{desc_size}, version {version}, capacity {buffer_size:#x}")
        return []
    descs = descriptors(rec)
    check_virtual_map(chk, run, rec)
    spans = sorted((s, s + p * 4096) for _, s, p in descs)
    for (s0, e0), (s1, _) in zip(spans, spans[1:]):
        if s1 < e0:
            chk.failures.append(f"memory map descriptors overlap at {s1:#x}")
    return descs


def check_records(chk, run, tables, descs, values):
    """Each table the image installs: present when the case asks for it, in
    memory of its type, with the layout the kernel reads."""
    c = run.case
    wanted = set(ALWAYS)
    if c.initrd:
        wanted.add("initrd")
    if "ramfb" in c.devices:
        wanted.add("framebuffer")
    if "virtio-rng-device" in c.devices or "virtio-rng-pci" in c.devices:
        wanted.add("seed")
    if c.tpm:
        wanted.add("tpm_log")
    present = {name for name in TABLES if tables.pointer(name) is not None}
    for name in sorted(wanted - present):
        chk.failures.append(f"no {name} configuration table")
    for name in sorted({"initrd", "framebuffer"} & (present - wanted)):
        chk.failures.append(f"a {name} table the case gave no reason for")
    if "uefi_unread" in values:
        chk.failures.append(f"the kernel could not read {values['uefi_unread']}")
    for name in sorted(present):
        ptr, rec = tables.pointer(name), tables.records.get(name)
        if rec is None:
            chk.failures.append(f"no bytes reported for the {name} table")
            continue
        if descs and not covered(descs, TABLES[name][1], ptr, len(rec)):
            chk.failures.append(f"{name} table at {ptr:#x} is not in memory of type {TABLES[name][1]}")
    r = tables.records
    if "reservations" in r and r["reservations"] != bytes(16):
        chk.failures.append(f"reservation list not empty: {r['reservations'].hex()}")
    if "cpu_state" in r:
        cpsr0, sctlr0, cpsr1, _sctlr1 = struct.unpack("<4I", r["cpu_state"])
        if cpsr0 & 0x1f != MODE_SVC or cpsr1 & 0x1f != MODE_SVC:
            chk.failures.append(f"processor state: modes {cpsr0:#x}, {cpsr1:#x}, expected SVC")
        if not sctlr0 & 1:
            chk.failures.append(f"processor state: SCTLR at entry {sctlr0:#x} has the MMU off")
        got = chk.num("cpsr")
        if got is not None and got & PSR_AIF != cpsr1 & PSR_AIF:
            chk.failures.append(f"kernel entry masks {got & PSR_AIF:#x} differ from the firmware's "
                                f"after the exit, {cpsr1 & PSR_AIF:#x}")
    if "framebuffer" in r:
        fb = r["framebuffer"]
        width, height, depth, base, size = struct.unpack_from("<HHHII", fb, 18)
        line = struct.unpack_from("<H", fb, 36)[0]
        flags = struct.unpack_from("<I", fb, 54)[0]
        # ramfb starts at 800x600; "video=efifb:WxH" asks for another mode.
        m = re.search(r"video=efifb:(\d+)x(\d+)", c.append)
        mode = (int(m.group(1)), int(m.group(2))) if m else (800, 600)
        if (fb[15], fb[50], depth) != (0x70, 1, 32) or (width, height) != mode or base == 0 \
                or line < width * 4 or size != line * height or flags != 1 \
                or fb[38:46] != RAMFB_COLOURS:
            chk.failures.append(f"framebuffer record: {fb.hex()}")
    if "seed" in r:
        n = struct.unpack_from("<I", r["seed"], 0)[0]
        if n < 32 or len(r["seed"]) != 4 + n or r["seed"][4:] == bytes(n):
            chk.failures.append(f"seed table: {r['seed'].hex()}")
    if "tpm_log" in r:
        t = r["tpm_log"]
        size, version = struct.unpack_from("<I", t, 0)[0], t[8]
        if version != 2 or size == 0:
            chk.failures.append(f"TPM log table: size {size:#x}, version {version}")
        else:
            check_load_options_event(chk, run, t[9:9 + size])
    if "initrd" in r:
        base, size = struct.unpack("<II", r["initrd"])
        data = run.uefi.initrd
        if data is not None:
            if size != len(data) or base % 4096:
                chk.failures.append(f"initrd table: {size:#x} bytes at {base:#x}, expected "
                                    f"{len(data):#x} page-aligned")
            chk.equal("uefi_initrd_crc", zlib.crc32(data), what="CRC of the initrd the kernel sees")
            if values.get("uefi_initrd_head") != data[:64].hex():
                chk.failures.append("the initrd's first bytes differ from the file's")
        pc = chk.num("pc")
        if pc is not None and base + size > (pc - KERNEL_OFFSET) // (4 << 20) * (4 << 20) + INITRD_WINDOW:
            chk.failures.append(f"initrd ends at {base + size:#x}, beyond 512 MiB above the kernel")
        if descs and not covered(descs, LOADER_DATA, base, size):
            chk.failures.append("initrd pages are not loader data")


def check_load_options_event(chk, run, log):
    """The stub's measurement of its load options (the firmware's UTF-16
    text with its NUL) is the last event of the log it copied: PCR 9, a
    tagged event with the load-options tag."""
    try:
        events = tcg2_events(log)
    except (ValueError, KeyError, struct.error) as e:
        chk.failures.append(f"TPM log does not parse: {e}")
        return
    pcr, etype, digests, data = events[-1] if events else (None, None, {}, b"")
    options = (run.case.append + "\0").encode("utf-16-le")
    if (pcr, etype, data[:4]) != (9, 6, struct.pack("<I", LOAD_OPTIONS_TAG)) or \
            digests.get(TPM_ALG_SHA256) != hashlib.sha256(options).digest():
        chk.failures.append(f"last TPM event is not the load-options measurement: PCR {pcr}, "
                            f"type {etype}, data {data.hex()}")


def check_kernel_place(chk, run, descs):
    """The kernel destination: 0x8000 above a 2 MiB-aligned base, the kernel
    with its zero-initialised area inside the 32 MiB reservation, which is
    loader data in the published map."""
    pc = chk.num("pc")
    if pc is None:
        return
    base = pc - KERNEL_OFFSET
    if base % KERNEL_BASE_ALIGN:
        chk.failures.append(f"kernel destination {pc:#x} is not a 2 MiB base + 0x8000")
    meta = run.paths.kernel_meta(run.payload)
    end = pc + meta["size"] + meta["bss_size"]
    if end > base + RESERVE_OFFSET + RESERVE_SIZE:
        chk.failures.append(f"kernel ends at {end:#x}, beyond the reservation")
    if descs and not covered(descs, LOADER_DATA, base + RESERVE_OFFSET, RESERVE_SIZE):
        chk.failures.append(f"the reservation at {base + RESERVE_OFFSET:#x} is not loader data "
                            "in the published memory map")
    tree = chk.num("r2")
    if descs and tree is not None and (tree % 4096 or not covered(descs, LOADER_DATA, tree, NEW_TREE_SIZE)):
        chk.failures.append(f"the tree at {tree:#x} is not in 2 MiB of loader data pages")


def check_boot(run, values, console):
    import libfdt
    from bench import Checker, check_kernel, check_tree
    chk = Checker(values)
    if "report" not in values:
        return ["no report from the test kernel"]
    chk.equal("r0", 0)
    chk.equal("r1", 0xffffffff)
    chk.equal("cpsr", MODE_SVC, 0x1f, what="mode at kernel entry")
    chk.equal("cpsr", 0, 0x20, what="ARM state")
    chk.bits_clear("sctlr", 0x5, "MMU and data cache off")
    chk.text("r2_data", "dtb")
    check_kernel(chk, run)
    check_tree(chk, None)
    if chk.failures:
        return chk.failures
    blob = bytes.fromhex(values["dtb"])
    blob += bytes(chk.num("dtb_size") - len(blob))
    fdt = libfdt.Fdt(blob)
    chosen = fdt.path_offset("/chosen")
    try:
        bootargs = bytes(fdt.getprop(chosen, "bootargs"))
    except libfdt.FdtException:
        bootargs = None
    # The firmware's loader adds the name of QEMU's -initrd file; its shell
    # passes the whole command line.
    want = run.case.append + (" initrd=initrd" if run.case.initrd else "")
    if run.case.disk:
        want = f"{DISK_IMAGE} {run.case.append}"
    want = run.case.expect.get("bootargs", want)
    if bootargs != (want.encode() + b"\0" if want else None):
        chk.failures.append(f"bootargs {bootargs!r}, expected {want!r} (None: absent)")
    if isinstance(run.case.initrd, str) or (run.case.disk and "dtb=virt.dtb" in run.case.append):
        # The tree of the dtb= file, not the firmware's.
        compatible = bytes(fdt.getprop(0, "compatible"))
        if compatible != b"kelvo,test-virt\0":
            chk.failures.append(f"root compatible {compatible!r}: not the tree of the dtb= file")
    try:
        st = be(fdt.getprop(chosen, "kelvo,uefi-system-table"))
    except libfdt.FdtException:
        return chk.failures + ["/chosen has no kelvo,uefi-system-table"]
    chk.equal("uefi_system_table", st, what="system table of /chosen")
    chk.text("uefi", "reported")
    if chk.failures:
        return chk.failures
    st_bytes = bytes.fromhex(values["uefi_system_table_bytes"])
    if st_bytes[:8] != b"IBI SYST":
        chk.failures.append(f"system table signature {st_bytes[:8]!r}")
    tables = Tables(values)
    if len(tables.entries) != chk.num("uefi_config_count") or \
            len(tables.entries) != struct.unpack_from("<I", st_bytes, 0x40)[0]:
        chk.failures.append("configuration-table count differs from the entries reported")
    guids = [g for g, _ in tables.entries]
    if len(set(guids)) != len(guids):
        chk.failures.append("a GUID appears twice in the configuration tables")
    if any(ptr == 0 for _, ptr in tables.entries):
        chk.failures.append("a configuration table with a null pointer")
    if DTB_TABLE not in guids:
        chk.failures.append("the firmware's device-tree table is gone")
    descs = check_memory_map(chk, run, tables, fdt, chosen)
    check_kernel_place(chk, run, descs)
    m = re.search(r"DEBUG: image addr == (0x[0-9a-f]+)", console)
    if m:
        chk.equal("pc", int(m.group(1), 16), what="kernel destination the stub announced")
    check_records(chk, run, tables, descs, values)
    return chk.failures


def check_left_memory(console):
    """The shell's memory map (memmap -sfo) after the image returned: no
    page range of the image's (reservation, tree, initrd) stays allocated."""
    after = console.rpartition(f"{DISK_IMAGE} ")[2]
    rows = re.findall(r'^MemoryMap,"(\w+)","([0-9A-F]+)","[0-9A-F]+","([0-9A-F]+)"', after, re.M)
    if not rows:
        return ["no memory map from the shell after the image returned"]
    pages = sum(int(n, 16) for kind, _, n in rows if kind == "LoaderData")
    if pages > MAX_LEFT_LOADER_PAGES:
        return [f"{pages:#x} pages of loader data left after the image returned"]
    return []


def stop_swtpm(prepared):
    """swtpm ends with QEMU's connection; one that QEMU never reached is
    stopped here."""
    try:
        pid = int(open(prepared.swtpm).read())
        os.kill(pid, 15)
    except (OSError, ValueError):
        pass


def run_and_check(run, timeout):
    from bench import parse_report
    try:
        status, console, seconds, fell = boot(run, timeout)
    finally:
        if run.uefi.swtpm:
            stop_swtpm(run.uefi)
    report = open(run.report_path).read() if os.path.exists(run.report_path) else ""
    print(console)
    print(report)
    print(f"firmware road: {seconds:.2f} s until {'the fall-through' if fell else 'QEMU ended'}")
    values = parse_report(report)
    c = run.case
    failures = [f"console lacks {t!r}" for t in c.console_has if t not in console]
    failures += [f"console shows {t!r}" for t in c.console_lacks if t in console]
    if c.boots:
        failures += check_boot(run, values, console)
        if fell:
            failures.append("the firmware went on to its next boot option")
        elif status == 124:
            failures.append(f"QEMU did not end within {timeout} s")
        elif status != 0:
            failures.append(f"QEMU ended with status {status}")
    else:
        if "report" in values:
            failures.append("the test kernel reported: the image reached the kernel")
        if not fell:
            failures.append(f"the firmware did not go on to its next boot option (status {status})")
        if c.disk:
            failures += check_left_memory(console)
    return failures
