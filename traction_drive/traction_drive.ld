/* The traction drive: K1921VK01T layout with a RAM vector table of 150 words.
 * K1921VK01T images: 1 MB flash with the CAN bootloader in the first 64 KB and the
 * application behind it at 0x10000; 192 KB RAM at 0x20000000.
 *
 * RAM from 0x20000000: the RAM copy of the vector table (600 bytes: 16 processor vectors and
 * 134 interrupt lines), then initialised and
 * zeroed data, the stack at the top. The flash-programming agent is copied over
 * 0x20000000-0x20005554 when the application hands over to it, while the hand-over code still
 * runs; what that code uses lives in .handover, placed above the agent's end, and the stack is
 * at the top of RAM, so the copy never overwrites what copies it. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00010000, LENGTH = 0x000F0000
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0x00030000
}
ENTRY(Reset_Handler)
_estack = 0x2002FFFC;
_k1921_agent_end = 0x20005554;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH
  .init_array : { KEEP(*(.init_array*)) } > FLASH

  .ram_vectors (NOLOAD) : { _sram_vectors = .; . = . + 600; } > RAM
  _sidata = LOADADDR(.data);
  .data : { . = ALIGN(4); _sdata = .; *(.data .data.*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { . = ALIGN(4); _sbss = .; *(.bss .bss.* COMMON) . = ALIGN(4); } > RAM
  /* Zeroed with .bss by the start-up. */
  .handover MAX(ADDR(.bss) + SIZEOF(.bss), _k1921_agent_end) (NOLOAD) : { . = ALIGN(4); _shandover = .; KEEP(*(.handover .handover.*)) . = ALIGN(4); _ebss = .; } > RAM
  _end_of_ram_use = .;
}
ASSERT(ADDR(.isr_vector) == 0x00010000, "the application starts at 0x10000, behind the bootloader")
ASSERT(_sdata == 0x20000258, "initialised data starts behind the RAM vector table")
ASSERT(_shandover >= _k1921_agent_end, "hand-over data must lie above the agent")
ASSERT(_end_of_ram_use <= _estack - 0x2000, "RAM: less than 8 KB left for the stack")
INCLUDE fw_rules.ld
