#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine.
# Foreign-architecture libraries (armel, i386) are only downloaded later by the
# build itself, never installed; this adds their architectures so that
# apt-get download can find them.
set -euo pipefail

packages=(
  cmake ninja-build clang lld llvm libclang-rt-14-dev g++-multilib googletest
  gcc-arm-none-eabi binutils-arm-none-eabi libstdc++-arm-none-eabi-dev
  dpkg-dev xz-utils device-tree-compiler strace
  qemu-system-arm qemu-efi-arm gdb-multiarch swtpm swtpm-tools mtools dosfstools
  python3-pefile python3-pyelftools python3-libfdt
)

# What the build fetches with apt-get download (cmake/debian_deps.cmake).
foreign=(libfdt-dev:armel libfdt-dev:i386 liblzma-dev:i386)

# Everything installed, and apt's lists offer the foreign packages: nothing to
# do, so a set-up machine needs neither the network nor root.
ready() {
  local status candidates
  status=$(dpkg-query -W -f='${db:Status-Status}\n' "${packages[@]}" 2>/dev/null) || return 1
  ! grep -qvx installed <<<"$status" || return 1
  candidates=$(apt-cache policy "${foreign[@]}" 2>/dev/null | grep -c '^ *Candidate: [^(]') || true
  [ "$candidates" -eq "${#foreign[@]}" ]
}
ready && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
for arch in armel i386; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
