/* The test kernel: linked at 0, run anywhere. The file holds code and
   read-only data only; everything writable lives behind the file, where the
   entry code finds it through the size in the header. */
ENTRY(test_kernel_entry)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
  ASSERT(SIZEOF(.got) <= 12, "test kernel must not need a GOT")
  .data : { *(.data .data.*) }
  ASSERT(SIZEOF(.data) == 0, "test kernel keeps no initialised data")
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  ASSERT(SIZEOF(.bss) == 0, "test kernel's zero-initialised state lives behind the file")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
