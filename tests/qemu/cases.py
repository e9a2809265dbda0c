"""The bench's cases: one QEMU run each, grouped by road, processor and entry
state. Add a case by adding a line; bench.py derives what the hand-over must
look like from the road, the machine, the entry state and r1/r2.

Roads:
  direct        QEMU's -kernel starts the test kernel (what QEMU hands over)
  loader        the test loader enters the test kernel (proves the loader)
  image         the test loader enters a boot image (the boot-loader road)
  image-direct  QEMU's -kernel starts a boot image
  halt          the entered file must never report: gdb finds the processor
                parked in its halt loop
  handoff       the test loader calls the image's firmware hand-off entry as
                the EFI stub does (r0 = kernel destination, r1 = tree, r2 =
                its size), in SVC or HYP mode, translation on or off

Entry modes: svc (IRQ, FIQ masked), svc-irq (IRQ, FIQ unmasked), svc-flags
(as svc-irq with the condition flags, Q and GE set), sys (IRQ, FIQ masked),
sys-irq (A, IRQ and FIQ open), usr (with the loader's stand-in debugger), fiq,
hyp.

Places (where the loader copies the file; RAM base + offset unless "zero"):
  dest  RAM base + 0x8000, the kernel destination itself
  base  the RAM base
  below RAM base + 0x4000
  above RAM base + 64 MiB, far above the kernel
  near  RAM base + 1 MiB: the decompressed kernel reaches over the image
  zero  address 0, the image's link address (machines with RAM at 0)
  or an int: that offset from the RAM base

kernel: a variant of tests/kernel, "@damaged:VARIANT" (that file with one
byte flipped: the kernel must see it), "@halt" (a branch to itself) or
"@corrupt" (the image with its payload damaged).

r1: an int. r2: "qemu" (what QEMU's loader passed the test loader), an int,
"ram+OFFSET" (an address in RAM), or "dts:NAME" (tests/qemu/trees/NAME.dts,
compiled and placed by the bench).
"""
from dataclasses import dataclass, field


@dataclass
class Case:
    name: str
    road: str
    machine: str
    cpu: str = ""
    mode: str = "svc"
    place: object = "dest"
    r1: int = 0x12345678
    r2: object = "qemu"
    kernel: str = "small"          # tests/kernel variant, or one of the "@" files below
    image: str = ""                # boot image name (build/images/NAME.img; its payload
                                   # is the variant BENCH_IMAGES names)
    expect: dict = field(default_factory=dict)   # overrides of derived expectations
    mmu: bool = False              # loader turns translation and caches on first (ARMv7)
    group: str = "base"            # base, or an optional group CMake registers on request
    # The halt road: the image's decompressed-length word replaced by
    # length(true length, kernel destination), the message the halt routine
    # must be holding, and whether it halts in the image's moved copy.
    length: object = None
    halt_message: str = ""
    halt_moved: bool = False
    handoff: bool = False          # the halt road entered through the firmware hand-off
    # The firmware road ("uefi"): the -append text, extra QEMU arguments, an
    # initial RAM disk of that many bytes made by the bench (0: none) or a
    # compiled tree ("dts:NAME"); on a disk, a tuple of sizes: files
    # initrd-0.bin, initrd-1.bin... of random bytes for initrd= options; a TPM
    # through swtpm, texts the firmware console must and must not show, and
    # whether the image must reach the kernel (else it returns to the firmware).
    append: str = ""
    devices: tuple = ()
    initrd: object = 0
    tpm: bool = False
    console_has: tuple = ()
    console_lacks: tuple = ()
    boots: bool = True
    # From a FAT disk instead of -kernel: the firmware's shell runs the image
    # from startup.nsh with the append text (the disk holds virt.dtb), then
    # lists the memory map and shuts down.
    disk: bool = False

    def labels(self):
        out = ["bench", f"road-{self.road}", f"machine-{self.machine}", f"entry-{self.mode}"]
        if self.cpu:
            out.append(f"cpu-{self.cpu}")
        return out


# Not a device tree: passed on untouched. Garbage that the head may read lies
# in RAM (the head reads the first word at any non-zero r2 to look for the
# tree's magic; an address without memory behind it would fault there).
GARBAGE_R2 = "ram+0x1234567"

CASES = []


def case(*args, **kwargs):
    CASES.append(Case(*args, **kwargs))


# What QEMU's own loader hands a raw file, on the machines and processors the
# bench uses (also the source of the README's table).
for cpu in ["cortex-a15", "cortex-a7"]:
    case(f"direct.virt.{cpu}", "direct", "virt", cpu)
case("direct.virt-hyp.cortex-a15", "direct", "virt-hyp", "cortex-a15", mode="hyp")
for cpu in ["arm926", "arm946", "arm1026", "arm1136", "arm1176", "arm11mpcore", "ti925t",
            "sa1100", "sa1110", "pxa255", "pxa270", "cortex-r5", "cortex-a8", "cortex-a9"]:
    case(f"direct.versatilepb.{cpu}", "direct", "versatilepb", cpu)
for machine in ["kzm", "collie", "cheetah", "realview-pb-a8"]:
    case(f"direct.{machine}", "direct", machine)
case("direct.versatilepb.arm926.payload-30m", "direct", "versatilepb", "arm926", kernel="random30m")
case("direct.virt.cortex-a15.bss-4m", "direct", "virt", "cortex-a15", kernel="bss4m")

# The test loader enters the test kernel in every mode it offers.
for mode in ["svc", "svc-irq", "sys", "usr", "fiq"]:
    case(f"loader.virt.cortex-a15.{mode}", "loader", "virt", "cortex-a15", mode=mode,
         r1=0xffffffff, r2="qemu")
    case(f"loader.versatilepb.arm926.{mode}", "loader", "versatilepb", "arm926", mode=mode,
         r1=0x183, r2="qemu")
for mode in ["hyp", "svc", "usr"]:
    case(f"loader.virt-hyp.cortex-a15.{mode}", "loader", "virt-hyp", "cortex-a15", mode=mode,
         r1=0xffffffff, r2="qemu")
case("loader.versatilepb.arm926.zero", "loader", "versatilepb", "arm926", place="zero",
     r2=GARBAGE_R2)
case("loader.versatilepb.sa1110.usr", "loader", "versatilepb", "sa1110", mode="usr", r2=0)
case("loader.virt.cortex-a15.dts", "loader", "virt", "cortex-a15", r2="dts:virt-512m")
case("loader.virt.cortex-a15.payload-1m", "loader", "virt", "cortex-a15", place="near",
     kernel="random1m")
# The loader's translation-on state, as firmware leaves it.
case("loader.virt.cortex-a15.svc-irq-mmu", "loader", "virt", "cortex-a15", mode="svc-irq", mmu=True,
     place="above")
case("loader.virt-hyp.cortex-a15.hyp-mmu", "loader", "virt-hyp", "cortex-a15", mode="hyp", mmu=True,
     place="above")
# The integrity check itself: a kernel file with one byte flipped.
case("loader.virt.cortex-a15.damaged", "loader", "virt", "cortex-a15", kernel="@damaged:random1m")
# The gdb probe on its own: a file that is nothing but a branch to itself.
case("halt.virt.cortex-a15.probe", "halt", "virt", "cortex-a15", place="above", kernel="@halt")

# Boot images, entered by the test loader: the boot-loader road. These need
# the road in the image; CMake registers them with KELVO_BENCH_IMAGE_CASES.
IMAGE_CASES = []


def image_case(*args, **kwargs):
    kwargs.setdefault("image", "bench-small")
    kwargs.setdefault("group", "image")
    IMAGE_CASES.append(Case(*args, **kwargs))


# FIQ mode banks r8-r12: the head keeps the entry state elsewhere.
for mode in ["svc", "svc-irq", "sys", "usr", "fiq", "hyp"]:
    machine = "virt-hyp" if mode == "hyp" else "virt"
    image_case(f"image.{machine}.cortex-a15.{mode}", "image", machine, "cortex-a15", mode=mode,
               r1=0xffffffff)
for mode in ["svc", "svc-irq", "sys", "usr", "fiq"]:
    image_case(f"image.versatilepb.arm926.{mode}", "image", "versatilepb", "arm926", mode=mode,
               r1=0x183)
for place in ["base", "below", "above", "near"]:
    image_case(f"image.virt.cortex-a15.place-{place}", "image", "virt", "cortex-a15", place=place)
image_case("image.virt-hyp.cortex-a15.place-above", "image", "virt-hyp", "cortex-a15", mode="hyp",
           place="above")
image_case("image.virt-hyp.cortex-a15.place-near", "image", "virt-hyp", "cortex-a15", mode="hyp",
           place="near")
image_case("image.versatilepb.arm926.place-zero", "image", "versatilepb", "arm926", place="zero")
image_case("image.virt.cortex-a15.r2-zero", "image", "virt", "cortex-a15", r2=0)
image_case("image.virt.cortex-a15.r2-garbage", "image", "virt", "cortex-a15", r2=GARBAGE_R2)
image_case("image.versatilepb.arm926.r2-atags", "image", "versatilepb", "arm926", r1=0x183)
image_case("image.virt.cortex-a15.dts", "image", "virt", "cortex-a15", r2="dts:virt-512m")
# The RAM base from a usable part of a memory node, and from a usable range.
image_case("image.virt.cortex-a15.dts-usable-memory", "image", "virt", "cortex-a15",
           r2="dts:virt-usable-memory", expect={"pc": 0x44208000})
image_case("image.virt.cortex-a15.dts-usable-range", "image", "virt", "cortex-a15",
           r2="dts:virt-usable-range", expect={"pc": 0x46008000})
for cpu in ["arm946", "arm1026", "arm1136", "arm1176", "sa1100", "sa1110", "pxa255", "pxa270",
            "ti925t", "cortex-r5", "cortex-a8", "cortex-a9"]:
    image_case(f"image.versatilepb.{cpu}", "image", "versatilepb", cpu)
image_case("image.virt.cortex-a7", "image", "virt", "cortex-a7")
# A device tree on the older processors: the finder runs the device-tree library there.
for cpu in ["arm926", "sa1110"]:
    image_case(f"image.versatilepb.{cpu}.dts", "image", "versatilepb", cpu, r1=0x183,
               r2="dts:versatilepb-256m")
image_case("image-direct.virt.cortex-a15", "image-direct", "virt", "cortex-a15")
image_case("image-direct.virt-hyp.cortex-a15", "image-direct", "virt-hyp", "cortex-a15", mode="hyp")
image_case("image-direct.versatilepb.arm926", "image-direct", "versatilepb", "arm926")
# From QEMU's own place (RAM base + 64 KiB) a 30 MiB kernel overlaps the image.
image_case("image-direct.virt.cortex-a15.payload-random30m", "image-direct", "virt", "cortex-a15",
           image="bench-random30m", kernel="random30m")
# Boards whose RAM does not start at 0: the RAM base comes from the guess.
for machine in ["kzm", "collie", "cheetah", "realview-pb-a8"]:
    image_case(f"image-direct.{machine}", "image-direct", machine)
# Payload sizes: from a few KiB to 30 MiB, compressible and not; the large
# ones make the image move itself.
for name in ["text64k", "random1m", "text6m", "zero30m", "random30m"]:
    image_case(f"image.virt.cortex-a15.payload-{name}", "image", "virt", "cortex-a15",
               image=f"bench-{name}", place="near")
image_case("image.versatilepb.arm926.payload-text6m", "image", "versatilepb", "arm926",
           image="bench-text6m", place="near")
# Loaded at an address that is 4-byte but not 32-byte aligned, then moved.
image_case("image.virt.cortex-a15.place-unaligned-move", "image", "virt", "cortex-a15",
           image="bench-random1m", place=(1 << 20) + 4)
# Entered in HYP mode with a kernel that reaches over the image: the copy lands
# on the old image, so a HYP vector base left behind would name overwritten code.
image_case("image.virt-hyp.cortex-a15.move-over-self", "image", "virt-hyp", "cortex-a15", mode="hyp",
           image="bench-random1m", place="near")
# Entered with the condition flags, Q, GE and A set: the saved CPSR keeps them all.
image_case("image.virt.cortex-a15.svc-flags", "image", "virt", "cortex-a15", mode="svc-flags")
# A payload that does not decompress must never reach the kernel.
CORRUPT = "XZ-compressed data is corrupt"
image_case("halt.virt.cortex-a15.bad-payload", "halt", "virt", "cortex-a15", place="above",
           image="bench-small", kernel="@corrupt", halt_message=CORRUPT)
# A damaged decompressed-length word halts before the decoder writes past it
# (or past the kernel), never in an exception: placed 1 MiB above the RAM
# base, the 1 MiB kernel makes the image move, the small one does not. A
# length larger than the true one halts too: the stream must fill it exactly.
TOP = 1 << 32
KERNEL_END_WRAPS = "Kernel would end past the top of memory"
# (name, length word, halt message, whether the 1 MiB kernel's image moves first)
DAMAGED_LENGTHS = [
    ("zero", lambda true, dest: 0, CORRUPT, False),
    ("small", lambda true, dest: 0x100, CORRUPT, False),
    ("short-4k", lambda true, dest: true - 0x1000, CORRUPT, True),
    ("long-4k", lambda true, dest: true + 0x1000, CORRUPT, True),
    ("wraps", lambda true, dest: 0xfffffff0, KERNEL_END_WRAPS, False),
]
MOVE_WRAPS = [
    # The kernel's end fits below 4 GiB, the moved image's base does not.
    ("move-base-wraps", lambda true, dest: TOP - dest - 0x800,
     "Relocation address is past the top of memory", False),
    # The base fits, the moved image's heap does not.
    ("moved-image-wraps", lambda true, dest: TOP - dest - 0x10900,
     "Relocated image would end past the top of memory", False),
]
for image, lengths in [("bench-random1m", DAMAGED_LENGTHS + MOVE_WRAPS), ("bench-small", DAMAGED_LENGTHS)]:
    for name, length, message, moves in lengths:
        image_case(f"halt.virt.cortex-a15.{image[len('bench-'):]}.length-{name}", "halt", "virt",
                   "cortex-a15", place="near", image=image, length=length, halt_message=message,
                   halt_moved=moves and image == "bench-random1m")
# Below the destination, a kernel end that wraps lands just under it, above
# the image: it must halt before any move all the same.
image_case("halt.virt.cortex-a15.small.length-wraps-below", "halt", "virt", "cortex-a15",
           place="base", image="bench-small", length=lambda true, dest: 0xfffffff0,
           halt_message=KERNEL_END_WRAPS)
# The firmware road bounds the decoder by the same word (entered in System mode).
for name, length, message, _ in [DAMAGED_LENGTHS[3], DAMAGED_LENGTHS[4]]:
    image_case(f"halt.virt.cortex-a15.handoff.length-{name}", "halt", "virt", "cortex-a15",
               mode="sys", place="above", r2="dts:virt-512m", image="bench-small", handoff=True,
               length=length, halt_message=message, group="handoff")

# The boot head's side of the UEFI road: its hand-off entry in each of the
# four processor states. CMake registers them with KELVO_BENCH_HANDOFF_CASES.
HANDOFF_CASES = []
# System mode has no SPSR: the hand-off goes on in SVC with the same masks,
# masked (sys) or open (sys-irq).
for machine, mode in [("virt", "svc-irq"), ("virt", "sys"), ("virt", "sys-irq"), ("virt-hyp", "hyp")]:
    for mmu in [True, False]:
        HANDOFF_CASES.append(Case(
            f"handoff.{machine}.cortex-a15.{mode}-mmu-{'on' if mmu else 'off'}", "handoff", machine,
            "cortex-a15", mode=mode, mmu=mmu, place="above", r2="dts:virt-512m",
            image="bench-small", group="handoff"))

# The UEFI road under Debian's AAVMF32 firmware: QEMU's -kernel hands the
# image to the firmware, which starts it with the -append text as its load
# options. The cases that need the stub's whole road are registered with
# KELVO_BENCH_UEFI_CASES; the one in the base group holds for any image.
UEFI_CASES = []


def uefi_case(name, **kwargs):
    kwargs.setdefault("image", "bench-small")
    kwargs.setdefault("group", "uefi")
    UEFI_CASES.append(Case(f"uefi.virt.cortex-a15.{name}", "uefi", "virt", "cortex-a15", **kwargs))


# The firmware starts the image; an image that returns hands control back to
# the firmware's boot manager, which goes on to its next boot option.
uefi_case("returns", append="dtb=missing.dtb console=ttyAMA0", boots=False,
          console_has=("EFI stub: ERROR: Failed to open file: missing.dtb\n",
                       "EFI stub: ERROR: Failed to load device tree!\n"))
uefi_case("plain", append="console=ttyAMA0 root=/dev/vda2 rw", console_has=("EFI stub: ",),
          console_lacks=("EFI stub: ERROR",))
uefi_case("empty-cmdline", append="")
uefi_case("rng", append="console=ttyAMA0", devices=("-device", "virtio-rng-device"))
# PCI bus masters stopped before the exit, with a PCI device (the seed's RNG) on the bus.
uefi_case("pci-dma", append="efi=disable_early_pci_dma console=ttyAMA0",
          devices=("-device", "virtio-rng-pci"), console_lacks=("EFI stub: ERROR",))
uefi_case("ramfb", append="console=ttyAMA0", devices=("-device", "ramfb"))
# A kernel that fills the reservation: the image moves out of its way.
uefi_case("payload-random30m", append="console=ttyAMA0", image="bench-random30m",
          kernel="random30m")
# A mode change asked for on the command line.
uefi_case("ramfb-mode", append="video=efifb:1024x768 console=ttyAMA0", devices=("-device", "ramfb"))
# QEMU's -initrd file reaches the stub through the firmware's LoadFile2.
uefi_case("initrd", append="console=ttyAMA0", initrd=0x12345,
          console_has=("EFI stub: Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\n",),
          console_lacks=("EFI stub: Loaded initrd from command line option\n",))
# A missing initrd file never stops the boot.
uefi_case("initrd-missing", append="initrd=missing.img console=ttyAMA0",
          console_has=("EFI stub: ERROR: Failed to open file: missing.img\n",))
# From a disk through the firmware's shell, which passes the whole command
# line, the image's own name first, as the load options.
uefi_case("disk-dtb", append="dtb=virt.dtb console=ttyAMA0", disk=True,
          console_has=("EFI stub: Using DTB from command line\n",))
# Initrd files named on the command line, read from the image's own disk
# and joined in their order.
uefi_case("disk-initrd", append="initrd=initrd-0.bin initrd=initrd-1.bin console=ttyAMA0",
          disk=True, initrd=(0x3001, 0x1234),
          console_has=("EFI stub: Loaded initrd from command line option\n",))
# A failed boot gives back its pages: the shell's memory map after the image
# returned holds no more loader data than its pools.
uefi_case("disk-returns", append="dtb=missing.dtb console=ttyAMA0", disk=True, boots=False,
          console_has=("EFI stub: ERROR: Failed to load device tree!\n",))
# The tree named by dtb=: QEMU's -initrd file, which the firmware's loader
# offers beside the image (and also names as the initrd).
uefi_case("dtb-file", append="dtb=initrd console=ttyAMA0", initrd="dts:virt-512m",
          console_has=("EFI stub: Using DTB from command line\n",))
# Over 1023 bytes: cut at the last blank before the limit.
uefi_case("long-cmdline", append="console=ttyAMA0 " + "x" * 1100, expect={"bootargs": "console=ttyAMA0"},
          console_has=("EFI stub: ERROR: Command line is too long: truncated to 15 bytes\n",))
uefi_case("quiet", append="quiet console=ttyAMA0", console_lacks=("EFI stub: ",))
uefi_case("debug", append="efi=debug console=ttyAMA0", console_has=("EFI stub: DEBUG: ",))
# No runtime virtual map: the firmware keeps its physical addresses.
uefi_case("novamap", append="efi=novamap console=ttyAMA0")
uefi_case("tpm", append="console=ttyAMA0", tpm=True)

# Images that the bench builds: name -> kernel variant.
BENCH_IMAGES = {
    "bench-small": "small",
    "bench-text64k": "text64k",
    "bench-random1m": "random1m",
    "bench-text6m": "text6m",
    "bench-zero30m": "zero30m",
    "bench-random30m": "random30m",
}
