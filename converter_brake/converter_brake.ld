/* converter_brake: the K1921 layout, and the reset-cause record at 0x2002DFE0 (16 bytes) above
 * everything the start-up copies or zeroes and wholly below the stack's 8 KB. */
INCLUDE k1921.ld
_reset_cause_record = 0x2002DFE0;
ASSERT(_end_of_ram_use <= _reset_cause_record, "RAM use reaches the reset-cause record")
ASSERT(_reset_cause_record + 16 <= _estack - 0x2000, "the reset-cause record reaches into the stack reserve")
