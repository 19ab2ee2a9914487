// Hand-over to the flash-programming agent on the I/O module.
#include "dio_module/flash_prog.h"

#include "canopen/co_bt_interface.h"
#include "images/flash_agent.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#include "platform/gd32/can.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/timer.h"
#if !FW_TARGET
#include "platform/host/machine.h"
#endif

#if FW_TARGET
__attribute__((section(".handover")))
#endif
constinit TFlashProgSettings FPsettings = {};

void FlashProg_Arm(TCo_OdVars* ppc) {
  FPsettings.CAN_bitRate = ppc->co_bitRate;
  FPsettings.CANbase = static_cast<uint32_t>(ppc->CANRegs);
  FPsettings.NodeID = ppc->co_nodeID;
  FPsettings.networkInterface = ppc->NetworkInterface;
  FPsettings.callbackTag = ppc->co_callbackTag;
  FPsettings.isSettingsInitialized = 1;
}

void CanBT_ArmFlashProgrammer(TCo_OdVars* ppc) { FlashProg_Arm(ppc); }

void StartFlashProgrammer() {
  if (FPsettings.isSettingsInitialized == 0) return;
  // Only CAN1 has its receive and transmit lines assigned for the agent (PB5, PB6). A request
  // from another controller is dropped here, while the board still runs normally.
  if (FPsettings.CANbase != CAN1) {
    FPsettings.isSettingsInitialized = 0;
    return;
  }
  const uint32_t start = GET_INF_TIMER_VALUE();
  for (uint32_t polls = 0; polls < FP_SEND_WAIT_POLLS; ++polls) {
    if (start - GET_INF_TIMER_VALUE() >= FP_SEND_WAIT_TICKS) break;  // a down-counter
  }
  // From here on the application is being overwritten: nothing may interrupt the copy.
  (void)fw::irq_save();
  for (uint32_t port = GPIOA; port <= GPIOI; port += gd32::kGPIOStride) gpio_deinit(port);
  for (uint32_t ch = DMA_CH0; ch <= DMA_CH7; ++ch) {
    dma_deinit(DMA0, static_cast<dma_channel_enum>(ch));
    dma_deinit(DMA1, static_cast<dma_channel_enum>(ch));
  }
  FPsettings.magic_number = FPSETTINGS_MAGIC;
  FPsettings.pinRxGpioNum = 5;
  FPsettings.pinRxGpioBase = GPIOB;
  FPsettings.pinTxGpioNum = 6;
  FPsettings.pinTxGpioBase = GPIOB;

  const auto* settings = reinterpret_cast<const uint8_t*>(&FPsettings);
  volatile uint8_t* to = fw::fixed_ram<volatile uint8_t>(FPSETTINGS_TARGET_ADDRESS);
  for (uint32_t i = 0; i < sizeof(TFlashProgSettings); ++i) to[i] = settings[i];

  const uint8_t* from = FPData;
  for (uint16_t part = 0; part < FPNumOfAddrs; ++part) {
    volatile uint16_t* dst = fw::fixed_ram<volatile uint16_t>(FPAddrs[part]);
    for (uint32_t w = 0; w < FPPartsLength[part]; ++w) {
      dst[w] = static_cast<uint16_t>(from[0] | from[1] << 8);
      from += 2;
    }
  }

  const uint32_t entry = *fw::fixed_ram<volatile uint32_t>(FP_RESET_HANDLER_ADDRESS);
#if FW_TARGET
  reinterpret_cast<void (*)()>(static_cast<uintptr_t>(entry))();
  for (;;) {
  }
#else
  fw::host::machine().jump_to(entry);
#endif
}
