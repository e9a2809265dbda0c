/* The test loader: linked at 0, run at RAM base + 0x10000 and then at the
   place its parameter block names. Everything, stacks included, is in the
   file, so that one copy moves it whole. */
ENTRY(test_loader_entry)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    . += 0x1000;
    loader_stack_top = .;
    . += 0x400;
    trap_stack_top = .;
    LONG(0)
    . = ALIGN(16);
    test_loader_end = .;
  }
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
  ASSERT(SIZEOF(.got) <= 12, "test loader must not need a GOT")
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
