ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : { *(.text*) *(.rodata*) *(.data*) . = ALIGN(4); }
  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
