"""The QEMU machines the bench boots, and what QEMU's own loader hands over
on each when it starts a raw file with -kernel."""
from dataclasses import dataclass, field

MiB = 1 << 20


@dataclass(frozen=True)
class Machine:
    name: str              # key used by the cases
    qemu_machine: str      # -M value
    ram_base: int
    ram_size: int          # -m value in bytes; None: the board's fixed size
    qemu_r1: int           # machine number QEMU passes in r1
    qemu_r2: int           # what QEMU passes in r2 (device tree or tag list)
    qemu_r2_kind: str      # "dtb" or "atags"
    qemu_mode: int         # mode QEMU enters -kernel in
    extra: tuple = ()
    # Whether the test loader may install its vectors: VBAR on Cortex-A, or
    # RAM at 0 for the older processors.
    vectors: bool = True
    semihosting: bool = True
    default_cpu: str = ""
    fixed_ram: bool = False

    def qemu_args(self, cpu):
        args = ["-M", self.qemu_machine]
        if cpu:
            args += ["-cpu", cpu]
        if not self.fixed_ram:
            args += ["-m", str(self.ram_size // MiB)]
        return args + list(self.extra)

    @property
    def dtb_from_qemu(self):
        return self.qemu_r2_kind == "dtb"


MODE_SVC, MODE_HYP = 0x13, 0x1a
_AUDIO = ("-audiodev", "none,id=a")

MACHINES = {m.name: m for m in [
    Machine("virt", "virt", 0x40000000, 512 * MiB, 0xffffffff, 0x48000000, "dtb", MODE_SVC,
            default_cpu="cortex-a15"),
    Machine("virt-hyp", "virt,virtualization=on", 0x40000000, 512 * MiB, 0xffffffff, 0x48000000,
            "dtb", MODE_HYP, default_cpu="cortex-a15"),
    # versatilepb takes any of QEMU's A- and R-profile processors, which makes
    # it the bench's host for the older rows of the processor table.
    Machine("versatilepb", "versatilepb", 0, 256 * MiB, 0x183, 0x100, "atags", MODE_SVC, _AUDIO,
            default_cpu="arm926"),
    Machine("realview-eb", "realview-eb", 0, 256 * MiB, 0x33b, 0x100, "atags", MODE_SVC, _AUDIO,
            default_cpu="arm926"),
    Machine("kzm", "kzm", 0x80000000, 64 * MiB, 0x6ba, 0x80000100, "atags", MODE_SVC,
            vectors=False, fixed_ram=True, default_cpu=""),
    Machine("collie", "collie", 0xc0000000, 64 * MiB, 0x208, 0xc0000100, "atags", MODE_SVC,
            vectors=False, fixed_ram=True, default_cpu=""),
    Machine("cheetah", "cheetah", 0x10000000, 32 * MiB, 0x331, 0x10000100, "atags", MODE_SVC,
            vectors=False, fixed_ram=True, default_cpu=""),
    Machine("realview-pb-a8", "realview-pb-a8", 0x70000000, 256 * MiB, 0x769, 0x70000100, "atags",
            MODE_SVC, _AUDIO, vectors=True, default_cpu=""),
]}


def bench_area(machine):
    """Where the bench keeps its own things in a machine's RAM, above anything
    a case boots: the parameter block, the staged file, the moved loader and a
    device tree of the case's own."""
    base, size = machine.ram_base, machine.ram_size
    return {
        "params": base + 0x1000,
        "staging": base + size // 2,
        "dtb": base + size // 2 - MiB,
        "loader": base + size - 4 * MiB,
    }
