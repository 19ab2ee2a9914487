#pragma once
// Hand-over to the flash-programming agent on the K1921 boards: records the CAN settings of
// both channels for the agent, copies the agent into RAM and jumps into it. Control never comes
// back to the application; a later reset starts the bootloader and the application again.
#include <cstdint>

struct SFlashProgSettings {
  uint16_t magic_number;  // 0x1234 at hand-over
  uint16_t CANa_nodeID;
  uint16_t CANa_bitRate;  // bit-rate code of channel 1
  uint16_t CANa_enable;   // 1 if the request came on channel 1
  uint16_t CANb_nodeID;
  uint16_t CANb_bitRate;
  uint16_t CANb_enable;   // 1 if the request came on channel 2
};
using TFlashProgSettings = SFlashProgSettings;
static_assert(sizeof(TFlashProgSettings) == 14, "the agent reads 14 bytes at 0x20000064");

inline constexpr uint32_t FPSETTINGS_TARGET_ADDRESS = 0x20000064u;
inline constexpr uint16_t FPSETTINGS_MAGIC = 0x1234u;
inline constexpr uint32_t FP_ENTRY_ADDRESS = 0x20000001u;  // Thumb code at 0x20000000

// Lives above the RAM the agent is copied over (section .handover of the linker script), so
// the hand-over can still read it while it copies.
extern TFlashProgSettings FPsettings;

// Marks the channel (1 or 2) a reprogramming request came on.
void FlashProg_SetRequestChannel(uint16_t channel);

// The block-transfer interface's reprogramming command written on a channel arms the settings
// for that channel (CanBT_ArmFlashProgrammer is defined here); the command held for its delay
// calls the image's CanBT_StartFlashProgrammer, which ends in StartFlashProgrammer.

// Does not return on the chip. On the host the jump is recorded by the machine model, which
// ends the running boot; in a plain unit test it returns after recording.
void StartFlashProgrammer();
