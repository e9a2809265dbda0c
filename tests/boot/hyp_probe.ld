/* The HYP probe: a raw file that QEMU's -kernel loads at RAM base + 64 KiB. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)
SECTIONS
{
  . = 0x40010000;
  .text : { *(.text.start) *(.text*) *(.boot.hyp) *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
