/* GD32F405 image of the I/O module: 1 MB flash with the CAN bootloader in the first 32 KB and
 * the application behind it at 0x08008000; 128 KB of contiguous SRAM at 0x20000000.
 *
 * The flash-programming agent is copied over 0x20000000-0x20006A44 (its settings record at
 * 0x20000000, its parts from 0x20000400) while the hand-over code still runs; what that code
 * uses lives in .handover above the agent's end and the stack is at the top of RAM, so the copy
 * never overwrites what copies it. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08008000, LENGTH = 0x000F8000
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00020000
}
ENTRY(Reset_Handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);
_gd32_agent_end = 0x20006A44;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH
  .init_array : { KEEP(*(.init_array*)) } > FLASH

  _sidata = LOADADDR(.data);
  .data : { . = ALIGN(4); _sdata = .; *(.data .data.*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { . = ALIGN(4); _sbss = .; *(.bss .bss.* COMMON) . = ALIGN(4); } > RAM
  /* Zeroed with .bss by the start-up. */
  .handover MAX(ADDR(.bss) + SIZEOF(.bss), _gd32_agent_end) (NOLOAD) : { . = ALIGN(4); _shandover = .; KEEP(*(.handover .handover.*)) . = ALIGN(4); _ebss = .; } > RAM
  _end_of_ram_use = .;
}
ASSERT(ADDR(.isr_vector) == 0x08008000, "the application starts at 0x08008000, behind the bootloader")
ASSERT(_shandover >= _gd32_agent_end, "hand-over data must lie above the agent")
ASSERT(_end_of_ram_use <= _estack - 0x2000, "RAM: less than 8 KB left for the stack")
INCLUDE fw_rules.ld
