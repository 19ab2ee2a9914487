#pragma once
// Hand-over to the flash-programming agent on the I/O module: the reprogramming command of the
// block-transfer interface records the writing channel's CAN settings; the next background
// pass stops the peripherals, copies the settings record and the agent into RAM and calls the
// agent's reset entry. Control never comes back; a later reset starts the bootloader and the
// application again.
#include <cstddef>
#include <cstdint>

#include "canopen/co_odvars.h"

struct SFlashProgSettings {
  uint16_t isSettingsInitialized;  // 1 when armed
  uint16_t magic_number;           // 0x1234 at hand-over
  uint16_t sectorMask;             // flash sectors the agent may erase (0xFFFC, set by the start-up)
  uint16_t networkInterface;       // the channel's NetworkInterface (0 chip CAN)
  uint16_t callbackTag;
  uint16_t NodeID;
  uint16_t CAN_bitRate;            // bit-rate code
  uint16_t fill0;
  uint32_t CANbase;                // base address of the channel's CAN controller
  uint16_t pinRxGpioNum;
  uint16_t fill1;
  uint32_t pinRxGpioBase;
  uint16_t pinTxGpioNum;
  uint16_t fill2;
  uint32_t pinTxGpioBase;
};
using TFlashProgSettings = SFlashProgSettings;
// The agent reads this layout at 0x20000000.
static_assert(sizeof(TFlashProgSettings) == 36);
static_assert(offsetof(TFlashProgSettings, NodeID) == 10 && offsetof(TFlashProgSettings, CANbase) == 16 &&
              offsetof(TFlashProgSettings, pinRxGpioNum) == 20 && offsetof(TFlashProgSettings, pinRxGpioBase) == 24 &&
              offsetof(TFlashProgSettings, pinTxGpioNum) == 28 && offsetof(TFlashProgSettings, pinTxGpioBase) == 32);

inline constexpr uint32_t FPSETTINGS_TARGET_ADDRESS = 0x20000000u;
inline constexpr uint32_t FP_RESET_HANDLER_ADDRESS = 0x20000404u;  // word 1 of the agent's vector table
inline constexpr uint16_t FPSETTINGS_MAGIC = 0x1234u;
inline constexpr uint16_t FP_SECTOR_MASK = 0xFFFCu;
// Time the pending frames (the SDO answer) get before the hand-over: 1 ms of the 200 MHz
// stopwatch, bounded in polls in case the stopwatch does not run.
inline constexpr uint32_t FP_SEND_WAIT_TICKS = 200000u;
inline constexpr uint32_t FP_SEND_WAIT_POLLS = 2000000u;

// Lives above the RAM the agent is copied over (section .handover of the linker script).
extern TFlashProgSettings FPsettings;

// Records the channel's settings and arms the hand-over (the 0x2700 callback, after the SDO
// answer went out). Called in the CAN receive interrupt.
void FlashProg_Arm(TCo_OdVars* ppc);
// The block-transfer interface's reprogramming command (CanBT_ArmFlashProgrammer, defined with
// this hand-over) goes to FlashProg_Arm.
// Every background pass: nothing until armed. Does not return on the chip; on the host the jump
// is recorded by the machine model (which ends a running boot) and the call returns.
void StartFlashProgrammer();
