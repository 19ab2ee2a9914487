/* converter_brake: the K1921 layout, and the reset-cause record at 0x2002DFF0 (16 bytes) above
 * everything the start-up copies or zeroes, below the stack's 8 KB. */
INCLUDE k1921.ld
ASSERT(_end_of_ram_use <= 0x2002DFF0, "RAM use reaches the reset-cause record")
