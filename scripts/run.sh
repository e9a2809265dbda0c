#!/usr/bin/env bash
# The main job: builds a boot image from a kernel and boots it under QEMU.
#   scripts/run.sh [KERNEL [BSS_SIZE]]
# Without a kernel it uses the built-in demo kernel, which prints what it was
# handed and ends QEMU. ROAD=uefi boots the image as an EFI application under
# Debian's AAVMF32 firmware (with APPEND as its command line) instead of
# entering it at offset 0. QEMU_MACHINE (default "-M virt -cpu cortex-a15
# -m 512") and QEMU_TIMEOUT (seconds, default 60) change how it is booted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ "${SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh
bash scripts/build.sh

kernel=${1:-$build/arm/tests/demo/demo_kernel.bin}
bss=${2:-0}
image=$build/run/$(basename "$kernel").img
mkdir -p "$build/run"
"$build/tools/kelvo-mkimage" --kernel "$kernel" --bss-size "$bss" --output "$image"
echo "Built $image from $kernel; booting it under QEMU" >&2

firmware=()
if [ "${ROAD:-loader}" = uefi ]; then
  firmware=(-drive if=pflash,format=raw,readonly=on,file=/usr/share/AAVMF/AAVMF32_CODE.fd
            -drive if=pflash,format=raw,snapshot=on,file=/usr/share/AAVMF/AAVMF32_VARS.fd
            -append "${APPEND:-console=ttyAMA0}")
fi
# shellcheck disable=SC2086
exec timeout "${QEMU_TIMEOUT:-60}" qemu-system-arm ${QEMU_MACHINE:--M virt -cpu cortex-a15 -m 512} \
  "${firmware[@]}" -nographic -nic none -semihosting -kernel "$image" </dev/null
