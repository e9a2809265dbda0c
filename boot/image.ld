/* The boot image, linked at 0: file offset == link address up to E.
 * Order and alignment matter (see boot/boot_image.h and the image builder):
 * the image moves itself as [32-byte boundary at boot_recheck_placement, E),
 * the cache routines and kernel entry form one span cleaned as a range, and
 * the payload is last in .text while boot_got is first in .data. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_image_entry)
/* The image builder links with --gc-sections: code no road reaches is left
 * out. The PE entry is named only by the PE header, so it is a root too. */
EXTERN(stub_image_entry)

BOOT_STACK_SIZE = 0x1000;
BOOT_HEAP_SIZE = 0x10000;

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.boot.header))                 /* 0x1000 bytes, filled by the image builder */
    ASSERT(. == 0x1000, "the header area must end at 0x1000");
    KEEP(*(.boot.start))                  /* boot_image_entry */
    . = ALIGN(32);
    KEEP(*(.boot.restart))                /* boot_recheck_placement onwards */
    . = ALIGN(4);
    boot_layout_table = .;                /* link addresses, read by boot_apply_relocation */
    LONG(boot_layout_table) LONG(boot_zero_start) LONG(boot_zero_end) LONG(boot_got) LONG(boot_got_end)
    KEEP(*(.boot.cpu_enable))             /* boot_cache_enable, section table, enables */
    boot_cpu_span_start = .;
    KEEP(*(.boot.cpu_dispatch))
    KEEP(*(.boot.cpu_table))
    KEEP(*(.boot.cpu_routines))
    boot_cpu_routines_end = .;            /* the last code a move runs at the old place */
    KEEP(*(.boot.kernel_entry))
    KEEP(*(.boot.firmware_handoff))
    boot_cpu_span_end = .;
    *(.text .text.*)                      /* compiled code of both subsystems and libraries */
    *(.glue_7t) *(.glue_7) *(.v4_bx) *(.vfp11_veneer)   /* linker veneers, if any */
    KEEP(*(.boot.hyp))                    /* HYP stub */
    . = ALIGN(8);
    KEEP(*(.boot.record_list))            /* boot_record_list begins the read-only data */
    *(.rodata .rodata.*)
    . = ALIGN(8);
    boot_payload_start = .;               /* P */
    KEEP(*payload.xz(.data))
    boot_payload_end = .;                 /* P + S + 4: past the decompressed-length word */
    . = ALIGN(0x1000);
  }
  ASSERT(boot_image_entry == 0x1000, "the start code must begin .text at 0x1000")

  .data : {
    boot_data_start = .;                  /* D */
    boot_got = .;
    *(.got)
    boot_got_end = .;
    *(.got.plt)                           /* the linker's reserved words, used by nothing */
    KEEP(*(.boot.got_base))               /* the load offset the slots carry */
    *(.data .data.*)
    . = ALIGN(0x200);
    boot_data_end = .;                    /* E: end of the file */
  }
  ASSERT(boot_got_end - boot_got == 11 * 4, "boot_got holds exactly 11 slots")
  /* A move places the copy more than 0x801 bytes above boot_apply_relocation;
   * the copy routine's tail and the clean routines still run at the old place. */
  ASSERT(boot_cpu_routines_end - boot_apply_relocation <= 0x801,
         "the cache routines must lie within 0x801 bytes of boot_apply_relocation")

  .bss (NOLOAD) : {
    boot_zero_start = .;
    KEEP(*(.boot.zero_area))
    boot_zero_end = .;
    *(.bss .bss.* COMMON)
    ASSERT(. == boot_zero_end, "no zero-initialised data beyond the boot head's area");
    boot_stack_bottom = .;
    . += BOOT_STACK_SIZE;
    boot_stack_top = .;                   /* T */
    . += BOOT_HEAP_SIZE;
    boot_heap_limit = .;                  /* T + BOOT_HEAP_SIZE */
  }
  ASSERT(boot_zero_end - boot_zero_start == 0x418, "the zero-initialised area is 1,048 bytes")

  .init_array : { *(.init_array*) *(.ctors*) *(.fini_array*) *(.dtors*) }
  ASSERT(SIZEOF(.init_array) == 0, "the image has no global constructors or destructors")

  .rel.dyn : { *(.rel.*) }
  ASSERT(SIZEOF(.rel.dyn) == 0, "the image carries no dynamic relocations")

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) *(.dynamic) }
}
