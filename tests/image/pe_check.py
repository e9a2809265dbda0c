#!/usr/bin/python3
"""Reads a boot image's PE view with python3-pefile and checks every field
that UEFI's loader relies on. Usage: pe_check.py IMAGE ELF"""
import sys

import pefile
from elftools.elf.elffile import ELFFile


def main(image_path, elf_path):
    with open(elf_path, "rb") as f:
        symbols = {s.name: s["st_value"] for s in ELFFile(f).get_section_by_name(".symtab").iter_symbols()}
    data = open(image_path, "rb").read()
    pe = pefile.PE(data=data)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    d, e = symbols["boot_data_start"], symbols["boot_data_end"]
    heap_limit = symbols["boot_heap_limit"]
    expect = [
        ("e_magic", pe.DOS_HEADER.e_magic, 0x5A4D),
        ("e_lfanew", pe.DOS_HEADER.e_lfanew, 0x40),
        ("Machine", fh.Machine, 0x1C2),
        ("NumberOfSections", fh.NumberOfSections, 2),
        ("TimeDateStamp", fh.TimeDateStamp, 0),
        ("PointerToSymbolTable", fh.PointerToSymbolTable, 0),
        ("NumberOfSymbols", fh.NumberOfSymbols, 0),
        ("SizeOfOptionalHeader", fh.SizeOfOptionalHeader, 0x90),
        ("Characteristics", fh.Characteristics, 0x306),
        ("Magic", oh.Magic, 0x10B),
        ("LinkerVersion", (oh.MajorLinkerVersion, oh.MinorLinkerVersion), (2, 20)),
        ("SizeOfCode", oh.SizeOfCode, d - 0x1000),
        ("SizeOfUninitializedData", oh.SizeOfUninitializedData, 0),
        ("AddressOfEntryPoint", oh.AddressOfEntryPoint, symbols["stub_image_entry"]),
        ("BaseOfCode", oh.BaseOfCode, 0x1000),
        ("BaseOfData", oh.BaseOfData, d),
        ("ImageBase", oh.ImageBase, 0),
        ("SectionAlignment", oh.SectionAlignment, 0x1000),
        ("FileAlignment", oh.FileAlignment, 0x200),
        ("OperatingSystemVersion", (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (0, 0)),
        ("ImageVersion", (oh.MajorImageVersion, oh.MinorImageVersion), (3, 0)),
        ("SubsystemVersion", (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (0, 0)),
        ("Win32VersionValue", oh.Reserved1, 0),
        ("SizeOfHeaders", oh.SizeOfHeaders, 0x1000),
        ("CheckSum", oh.CheckSum, 0),
        ("Subsystem", oh.Subsystem, 10),
        ("DllCharacteristics", oh.DllCharacteristics, 0),
        ("Stack and heap sizes", (oh.SizeOfStackReserve, oh.SizeOfStackCommit,
                                  oh.SizeOfHeapReserve, oh.SizeOfHeapCommit), (0, 0, 0, 0)),
        ("LoaderFlags", oh.LoaderFlags, 0),
        ("NumberOfRvaAndSizes", oh.NumberOfRvaAndSizes, 6),
        ("data directories", [(x.VirtualAddress, x.Size) for x in oh.DATA_DIRECTORY], [(0, 0)] * 6),
        ("SizeOfImage is page-aligned", oh.SizeOfImage % 0x1000, 0),
        ("SizeOfImage covers the scratch heap", oh.SizeOfImage >= heap_limit, True),
        ("SizeOfImage ends .data", oh.SizeOfImage, d + oh.SizeOfInitializedData),
        ("file length", len(data), e),
    ]
    text, dat = pe.sections
    expect += [
        (".text name", text.Name.rstrip(b"\0"), b".text"),
        (".text", (text.VirtualAddress, text.Misc_VirtualSize, text.PointerToRawData, text.SizeOfRawData,
                   text.Characteristics), (0x1000, d - 0x1000, 0x1000, d - 0x1000, 0x60000020)),
        (".data name", dat.Name.rstrip(b"\0"), b".data"),
        (".data", (dat.VirtualAddress, dat.Misc_VirtualSize, dat.PointerToRawData, dat.SizeOfRawData,
                   dat.Characteristics), (d, oh.SizeOfInitializedData, d, e - d, 0xC0000040)),
    ]
    for s in pe.sections:
        expect.append((s.Name.rstrip(b"\0").decode() + " relocations and line numbers",
                       (s.PointerToRelocations, s.PointerToLinenumbers, s.NumberOfRelocations,
                        s.NumberOfLinenumbers), (0, 0, 0, 0)))
    expect.append(("no imports", hasattr(pe, "DIRECTORY_ENTRY_IMPORT"), False))
    expect.append(("no base relocations", hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"), False))

    failures = [f"{name}: {got!r}, expected {want!r}" for name, got, want in expect if got != want]
    for line in failures:
        print("FAIL", line)
    print(f"{len(expect) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
