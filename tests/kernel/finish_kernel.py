#!/usr/bin/python3
"""Turns the linked test kernel into a payload: appends filler of a chosen
size and compressibility, and fills in the header's size, zero-initialised
size and checksum. Writes KERNEL.json beside it with what the host knows."""
import argparse
import json
import os
import random
import struct
import sys
import zlib

MAGIC = 0x4e4b544b
HDR_MAGIC, HDR_IMAGE_SIZE, HDR_CHECKSUM, HDR_BSS_SIZE = 0x04, 0x08, 0x0c, 0x10
BSS_MIN = 0x2000


def filler(kind, size, seed):
    rng = random.Random(seed)
    if kind == "zero":
        return bytes(size)
    raw = rng.randbytes(size)
    if kind == "random":
        return raw
    if kind == "text":
        # 16 symbols: about half of it compresses away, but not to nothing.
        return raw.translate(bytes(b"etaoinshrdlucmfw"[b & 15] for b in range(256)))
    sys.exit(f"unknown filler kind {kind}")


def finish(raw, filler_kind, filler_size, bss_size):
    if len(raw) < 0x20 or struct.unpack_from("<I", raw, HDR_MAGIC)[0] != MAGIC:
        sys.exit("input is not the linked test kernel")
    data = bytearray(raw)
    data += bytes(-len(data) % 4)
    data += filler(filler_kind, filler_size, seed=filler_size)
    data += bytes(-len(data) % 4)
    struct.pack_into("<III", data, HDR_IMAGE_SIZE, len(data), 0, max(bss_size, BSS_MIN))
    struct.pack_into("<I", data, HDR_CHECKSUM, zlib.crc32(data))
    return bytes(data)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--input", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--filler", default="zero", choices=["zero", "random", "text"])
    p.add_argument("--filler-size", type=lambda s: int(s, 0), default=0)
    p.add_argument("--bss-size", type=lambda s: int(s, 0), default=BSS_MIN)
    a = p.parse_args()
    meta_path = a.output + ".json"
    wanted = {"filler": a.filler, "filler_size": a.filler_size, "bss_size": max(a.bss_size, BSS_MIN)}
    if os.path.exists(meta_path) and os.path.getmtime(meta_path) >= os.path.getmtime(a.input):
        with open(meta_path) as f:
            if {k: v for k, v in json.load(f).items() if k in wanted} == wanted:
                return  # up to date
    with open(a.input, "rb") as f:
        data = finish(f.read(), a.filler, a.filler_size, a.bss_size)
    with open(a.output, "wb") as f:
        f.write(data)
    meta = dict(wanted, size=len(data), checksum=struct.unpack_from("<I", data, HDR_CHECKSUM)[0])
    with open(meta_path, "w") as f:
        json.dump(meta, f)


if __name__ == "__main__":
    main()
