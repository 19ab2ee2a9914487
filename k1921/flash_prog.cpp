/*
 * Hands control from the application to the flash agent. A reprogramming request first marks its
 * channel in FPsettings; StartFlashProgrammer then adds both channels' node IDs and bit rates,
 * copies the block and the agent to fixed RAM and jumps to the entry address.
 */
#include "k1921/flash_prog.h"

#include "canopen/co_bt_interface.h"
#include "canopen/co_odvars.h"
#include "images/flash_agent.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#if !FW_TARGET
#include "platform/host/machine.h"
#endif

#if FW_TARGET
__attribute__((section(".handover")))
#endif
constinit TFlashProgSettings FPsettings = {};

void FlashProg_SetRequestChannel(uint16_t channel) {
  FPsettings.CANa_enable = channel == 1 ? 1 : 0;
  FPsettings.CANb_enable = channel == 2 ? 1 : 0;
}

// The reprogramming command written on a channel arms the settings for that channel.
void CanBT_ArmFlashProgrammer(TCo_OdVars* ppc) { FlashProg_SetRequestChannel(ppc == &co2_vars ? 2 : 1); }

void StartFlashProgrammer() {
  // From here on the application is being overwritten: nothing may interrupt the copy.
  fw::irq_save();
  // The enable flags are not set here, so the request channel must have been marked before.
  FPsettings.magic_number = FPSETTINGS_MAGIC;
  FPsettings.CANa_nodeID = co1_vars.co_nodeID;
  FPsettings.CANa_bitRate = co1_vars.co_bitRate;
  FPsettings.CANb_nodeID = co2_vars.co_nodeID;
  FPsettings.CANb_bitRate = co2_vars.co_bitRate;

  const auto* settings = reinterpret_cast<const uint8_t*>(&FPsettings);
  volatile uint8_t* to = fw::fixed_ram<volatile uint8_t>(FPSETTINGS_TARGET_ADDRESS);
  for (uint32_t i = 0; i < sizeof(TFlashProgSettings); ++i) to[i] = settings[i];

  // FPData holds the parts back to back, with lengths in 16-bit units: a length of 3 copies 6
  // bytes, and the next part is read from 6 bytes further on.
  const uint8_t* from = FPData;
  for (uint16_t part = 0; part < FPNumOfAddrs; ++part) {
    volatile uint8_t* dst = fw::fixed_ram<volatile uint8_t>(FPAddrs[part]);
    const uint32_t bytes = 2u * FPPartsLength[part];
    for (uint32_t i = 0; i < bytes; ++i) dst[i] = from[i];
    from += bytes;
  }

#if FW_TARGET
  reinterpret_cast<void (*)()>(FP_ENTRY_ADDRESS)();
  for (;;) {
  }
#else
  fw::host::machine().jump_to(FP_ENTRY_ADDRESS);
#endif
}
