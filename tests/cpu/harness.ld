/* The harness at 0, then the cache code in the image's order. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(harness_start)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.harness.vectors))
    *(.text)
    . = ALIGN(32);
    KEEP(*(.boot.cpu_enable))
    boot_cpu_span_start = .;
    KEEP(*(.boot.cpu_dispatch))
    KEEP(*(.boot.cpu_table))
    KEEP(*(.boot.cpu_routines))
    boot_cpu_span_end = .;
  }
  /DISCARD/ : { *(.ARM.attributes) }
}
