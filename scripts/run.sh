#!/usr/bin/env bash
# The main job: builds a boot image from a kernel and boots it under QEMU.
# `scripts/run.sh --help` gives the usage.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/run.sh [KERNEL [BSS_SIZE]]
Builds a boot image from KERNEL, a raw ARM kernel, and boots it under QEMU.
Without KERNEL it uses the built-in demo kernel, which prints the registers
it was handed and ends QEMU. BSS_SIZE is the kernel's zero-initialised size
in bytes (decimal, or hexadecimal after 0x; default 0).

Variables:
  ROAD          loader (default): QEMU enters the image at offset 0, as a boot
                loader does; uefi: Debian's AAVMF32 firmware runs it as an EFI
                application
  APPEND        the command line on the uefi road (default console=ttyAMA0)
  QEMU_MACHINE  QEMU's machine arguments (default -M virt -cpu cortex-a15 -m 512)
  QEMU_TIMEOUT  seconds until QEMU is ended, with status 124 (default 60)
  BUILD_DIR     the build folder, relative to the project folder (default build)
  SKIP_SETUP    1 skips scripts/setup.sh, the package step
EOF
}

case ${1:-} in
  -h | --help) usage; exit 0 ;;
esac
if [ $# -gt 2 ]; then
  echo "run.sh: unexpected argument '$3'" >&2
  usage >&2
  exit 2
fi
road=${ROAD:-loader}
case $road in
  loader | uefi) ;;
  *) echo "run.sh: ROAD is '$road'; it must be loader or uefi" >&2; exit 2 ;;
esac
# The kernel is named from the caller's folder; the rest runs in the project's.
kernel=
if [ $# -ge 1 ]; then
  [ -f "$1" ] || { echo "run.sh: no kernel file $1" >&2; exit 2; }
  kernel=$(realpath -- "$1")
fi

cd "$(dirname "$0")/.."
build=$(realpath -m -- "${BUILD_DIR:-build}")
[ "${SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh
bash scripts/build.sh

kernel=${kernel:-$build/arm/tests/demo/demo_kernel.bin}
bss=${2:-0}
image=$build/run/$(basename "$kernel").img
mkdir -p "$build/run"
"$build/tools/kelvo-mkimage" --kernel "$kernel" --bss-size "$bss" --output "$image"
echo "Built $image from $kernel; booting it under QEMU" >&2

firmware=()
if [ "$road" = uefi ]; then
  firmware=(-drive if=pflash,format=raw,readonly=on,file=/usr/share/AAVMF/AAVMF32_CODE.fd
            -drive if=pflash,format=raw,snapshot=on,file=/usr/share/AAVMF/AAVMF32_VARS.fd
            -append "${APPEND:-console=ttyAMA0}")
fi
# No sound: the machines' audio codecs (pl041, wm8750) get the silent backend.
audio=(-audiodev none,id=snd0 -global pl041.audiodev=snd0 -global wm8750.audiodev=snd0)

# QEMU runs in the background, so that a signal to this script (Ctrl-C, or a
# terminal that closes) ends it at once; the script then ends with the
# signal's status.
stop() {
  kill -s "$1" "${!:-}" 2>/dev/null || true
  wait
  exit "$2"
}
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM
trap 'stop HUP 129' HUP
limit=${QEMU_TIMEOUT:-60}
# shellcheck disable=SC2086
timeout "$limit" qemu-system-arm ${QEMU_MACHINE:--M virt -cpu cortex-a15 -m 512} \
  "${firmware[@]}" "${audio[@]}" -nographic -nic none -semihosting -kernel "$image" </dev/null &
status=0
wait "$!" || status=$?
if [ "$status" = 124 ]; then
  echo "run.sh: the boot reached the time limit (QEMU_TIMEOUT=$limit seconds)" >&2
fi
exit "$status"
