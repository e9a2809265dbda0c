"""Counts the instructions of the image's decoder call from outside, for
`bench.py cost`: QEMU runs under -icount shift=0 with its gdb stub, and
gdb-multiarch stops at xz_dec_run's entry and at its return address and
reads the generic timer's virtual count there (one tick is 1e9 / CNTFRQ
instructions). QEMU shows gdb no CNTVCT, so gdb lets the processor run one
MRRC that reads it in place of the instruction at pc and puts back that
instruction, r0, r1 and pc: one extra instruction per reading. When the
image moves itself out of the kernel's way, gdb follows it: a stop on the
jump into the copy gives the distance (r5).

A measurement, never asserted."""
import json
import os
import subprocess
import sys
import tempfile

MRRC_CNTVCT_R0_R1 = 0xec510f1e     # mrrc p15, 1, r0, r1, c14

# Runs inside gdb-multiarch (its Python); parameters come in a JSON file.
GDB_SCRIPT = r'''
import gdb, json, struct, sys
p = json.load(open(PARAMS))
gdb.execute("set architecture arm")
gdb.execute("set pagination off")
gdb.execute(f"target remote {p['sock']}")
inferior = gdb.selected_inferior()

def reg(name):
    return int(gdb.parse_and_eval(f"${name}")) & 0xffffffff

def virtual_count():
    pc, r0, r1 = reg("pc"), reg("r0"), reg("r1")
    saved = bytes(inferior.read_memory(pc, 4))
    inferior.write_memory(pc, struct.pack("<I", p["mrrc"]))
    gdb.execute("stepi", to_string=True)
    value = (reg("r1") << 32) | reg("r0")
    inferior.write_memory(pc, saved)
    gdb.execute(f"set $r0 = {r0}")
    gdb.execute(f"set $r1 = {r1}")
    gdb.execute(f"set $pc = {pc}")
    return value

def stop_at(*addresses):
    gdb.execute("delete")
    for a in addresses:
        gdb.execute(f"break *{a:#x}", to_string=True)
    gdb.execute("continue", to_string=True)
    return reg("pc")

entry = p["entry"]
pc = stop_at(entry, p["move"])
if pc == p["move"]:
    entry += reg("r5")
    pc = stop_at(entry)
result = {}
if pc == entry:
    result["entry_count"] = virtual_count()
    pc = stop_at(reg("lr"))
    result["return_count"] = virtual_count()
gdb.execute("delete")
json.dump(result, open(p["out"], "w"))
gdb.execute("detach")
'''


def measure(run, image_elf, address, timeout, symbol, wait_for_socket):
    """Runs the prepared run (built with icount) under the gdb probe. Returns
    (status, report, decoder ticks or None)."""
    entry = address + symbol(image_elf, "xz_dec_run")[0]
    copy, copy_size = symbol(image_elf, "boot_copy_away")
    move = address + copy + copy_size - 4          # add pc, r0, r5: into the copy
    with tempfile.TemporaryDirectory(prefix="decoder-probe-") as tmp:
        sock = os.path.join(tmp, "gdb.sock")
        params = os.path.join(tmp, "params.json")
        out = os.path.join(tmp, "out.json")
        script = os.path.join(tmp, "probe.py")
        with open(params, "w") as f:
            json.dump({"sock": sock, "entry": entry, "move": move, "mrrc": MRRC_CNTVCT_R0_R1,
                       "out": out}, f)
        with open(script, "w") as f:
            f.write(f"PARAMS = {params!r}\n" + GDB_SCRIPT)
        qemu = subprocess.Popen(["timeout", "-k", "2", str(timeout)] + run.args +
                                ["-S", "-gdb", f"unix:{sock},server,wait=off"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        gdb = None
        try:
            error = wait_for_socket(qemu, sock, timeout)
            if error:
                sys.stderr.write(error + "\n")
            else:
                gdb = subprocess.run(["timeout", str(timeout), "gdb-multiarch", "-nx", "-batch",
                                      "-x", script], capture_output=True, text=True)
            status = qemu.wait()
        finally:
            if qemu.poll() is None:
                qemu.kill()
                qemu.wait()
        report = open(run.report_path).read() if os.path.exists(run.report_path) else ""
        ticks = None
        if os.path.exists(out):
            r = json.load(open(out))
            if "entry_count" in r and "return_count" in r:
                ticks = r["return_count"] - r["entry_count"]
        elif gdb is not None:
            sys.stderr.write(gdb.stdout + gdb.stderr)
        return status, report, ticks
