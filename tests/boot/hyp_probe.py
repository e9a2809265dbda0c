#!/usr/bin/python3
"""Runs the HYP stub probe (tests/boot/hyp_probe.S) under QEMU in HYP mode and
checks what it printed against what boot_hyp_prepare and the stub's calls
must leave behind.

  hyp_probe.py PROBE.bin [--cpu CPU --machine MACHINE] [--gic]

--gic: the processor must report GIC system registers (ID_PFR1 bits 31:28),
and the stub must have set ICC_HSRE's SRE and Enable and cleared ICH_HCR.
"""
import argparse
import subprocess
import sys

HYP_CALL_BAD = 0x0badca11
MODE_MASK, MODE_SVC = 0x1f, 0x13
PSR_A, PSR_I, PSR_F = 0x100, 0x80, 0x40


def run(probe, cpu, machine):
    args = ["timeout", "-k", "2", "120", "qemu-system-arm", "-M", machine, "-cpu", cpu, "-m", "256", "-nographic", "-nic", "none", "-semihosting",
            "-kernel", probe]
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    values = {}
    # QEMU writes the semihosting console to its standard error here.
    for line in (proc.stdout + proc.stderr).splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key.strip()] = int(value, 16)
    return proc.returncode, values, proc.stdout + proc.stderr


def check(values, gic):
    v = values.get
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got if got is None else hex(got)}, expected {want:#x}")

    expect("HVBAR after boot_hyp_prepare", v("hvbar"), v("trap_table"))
    expect("HCR", v("hcr"), 0)
    expect("HSTR", v("hstr"), 0)
    expect("HCPTR (as it reads when written 0)", v("hcptr"), v("hcptr_zero"))
    expect("HSCTLR", v("hsctlr"), 0)
    expect("HDCR keeps only HPMN", v("hdcr"), (v("hdcr_before") or 0) & 0x1f)
    sctlr = v("sctlr") or 0
    expect("SCTLR CP15BEN set", sctlr & (1 << 5), 1 << 5)
    expect("SCTLR bits 7, 8, 19, 20 clear", sctlr & (1 << 7 | 1 << 8 | 1 << 19 | 1 << 20), 0)
    expect("VPIDR", v("vpidr"), v("midr"))
    expect("VMPIDR", v("vmpidr"), v("mpidr"))
    expect("SVC mode after the drop", (v("svc_cpsr") or 0) & MODE_MASK, MODE_SVC)
    expect("r7 after boot_hyp_prepare in SVC mode", v("svc_r7"), 0x5555cccc)
    expect("unknown call number", v("bad_call"), HYP_CALL_BAD)
    expect("HVBAR after an unknown call", v("hvbar_after_bad"), v("trap_table"))
    expect("HYP_CALL_SET_VECTORS result", v("set_result"), 0)
    expect("HVBAR after HYP_CALL_SET_VECTORS", v("hvbar_after_set"), v("second_table"))
    expect("SVC mode after the calls", (v("cpsr_after_calls") or 0) & MODE_MASK, MODE_SVC)
    has_gic = bool((v("id_pfr1") or 0) >> 28)
    if gic != has_gic:
        failures.append(f"ID_PFR1 {v('id_pfr1')}: GIC system registers {'absent' if gic else 'present'}")
    if has_gic:
        # QEMU's ICC_HSRE reads as all ones whatever is written; the value
        # the stub writes is pinned by the cpu probe hyp_prepare.
        expect("ICH_HCR set before", v("ich_hcr_before"), 1)
        expect("ICC_HSRE SRE and Enable", (v("icc_hsre") or 0) & 0x9, 0x9)
        expect("ICH_HCR", v("ich_hcr"), 0)
    return failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("probe")
    p.add_argument("--cpu", default="cortex-a15")
    p.add_argument("--machine", default="virt,virtualization=on")
    p.add_argument("--gic", action="store_true")
    a = p.parse_args()
    status, values, output = run(a.probe, a.cpu, a.machine)
    print(output)
    failures = check(values, a.gic)
    if status != 0:
        failures.append(f"QEMU ended with status {status}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
