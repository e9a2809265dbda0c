#!/usr/bin/env bash
# Checks the stub's ARM objects as the image needs them: the stub runs where
# the firmware loaded it with no relocation applied, so no code or data may
# need an absolute address or a GOT slot; and the image links without libgcc,
# so the only outside symbols are the string routines, 32-bit division, the
# device-tree library and the boot head's hand-off entry.
# Usage: check_image_objects.sh <folder of the stub's .obj files>
set -euo pipefail
dir=$1
shopt -s nullglob
objects=("$dir"/*.obj)
[ ${#objects[@]} -gt 0 ] || { echo "no objects in $dir"; exit 1; }

defined=$(arm-none-eabi-nm --defined-only "${objects[@]}" | awk 'NF == 3 {print $3}' | sort -u)
allowed='^(memcpy|memmove|memset|memcmp|memchr|strlen|strnlen|strcmp|strncmp|strchr|strrchr|strstr|__aeabi_uidiv|__aeabi_uidivmod|fdt_[a-z_]+|boot_adjust_got|boot_firmware_handoff)$'
status=0
for symbol in $(arm-none-eabi-nm --undefined-only "${objects[@]}" | awk 'NF == 2 {print $2}' | sort -u); do
    if ! grep -qx "$symbol" <<<"$defined" && ! grep -Eq "$allowed" <<<"$symbol"; then
        echo "outside symbol needed: $symbol"
        status=1
    fi
done
for object in "${objects[@]}"; do
    bad=$(arm-none-eabi-readelf -rW "$object" | awk '
        /^Relocation section/ { section = $3; next }
        section !~ /debug/ && $3 ~ /^R_ARM_(ABS32|GOT|TARGET1|BASE_PREL|(THM_)?MOV[WT]_ABS)/ { print section, $3, $5 }')
    if [ -n "$bad" ]; then
        echo "$(basename "$object") needs relocation at run time:"
        echo "$bad"
        status=1
    fi
done
[ $status -eq 0 ] && echo "${#objects[@]} stub objects are position independent and need no libgcc"
exit $status
