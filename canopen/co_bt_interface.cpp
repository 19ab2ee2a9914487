#include "canopen/co_bt_interface.h"

#include "canopen/co_block_transfer.h"
#include "canopen/co_odvars.h"
#include "common/dlog.h"
#include "platform/core/fw_irq.h"

constinit TCanBTInterface Can1BTInterface = T_CANBT_INTERFACE_DEFAULTS;
#if FW_IMAGE_K1921
constinit TCanBTInterface Can2BTInterface = T_CANBT_INTERFACE_DEFAULTS;
#endif

namespace {

// Frees the word, unless the tool has written a new command since it was read this
// millisecond: that one is entered next millisecond. Once freed, the interface counts as
// having seen the free word, so the same command written again is entered afresh.
void release(TCanBTInterface* p, TCo_OdVars* ppc) {
  fw::IrqGuard guard;
  if (ppc->co_blockTransferCommand == p->state_shadow) {
    ppc->co_blockTransferCommand = CANBT_INTERFACE_FREE;
    p->state_prev = CANBT_INTERFACE_FREE;
  }
}

constexpr uint16_t kHalfWords = 256;  // 128 samples of 32 bits

#if FW_IMAGE_CONVERTER_BRAKE
// The four-channel logger of this image fills its own upload area.
const uint16_t* logger_half(uint16_t command) {
  return CanBT_LoggerUploadWords(command);
}
#else
// Command 2 refills the upload buffer with the selected channel in chronological order, the
// oldest sample first; command 3 sends its second half.
const uint16_t* logger_half(uint16_t command) {
  if (command == CANBT_INTERFACE_DATALOG1) {
    const uint32_t ch = static_cast<uint32_t>(dlog.buff_num) & (DLOG_CHANNELS_NUM - 1u);
    const int32_t* samples = &dlog.buff[DLOG_SAMPLES_NUMBER * ch];
    for (uint16_t i = 0; i < DLOG_SAMPLES_NUMBER; ++i) {
      dlog.upload_buff[i] = samples[(dlog.first_point_written + i) & 0xFF];
    }
  }
  const uint16_t* words = reinterpret_cast<const uint16_t*>(dlog.upload_buff);
  return command == CANBT_INTERFACE_DATALOG1 ? words : words + kHalfWords;
}
#endif

void flash_program_seen() {
#if FW_IMAGE_TRACTION_DRIVE
  CanBT_FlashProgramCommandSeen();
#endif
}

}  // namespace

void SMCanBTInterface_ms(TCanBTInterface* p, uint32_t timer, TCo_OdVars* ppc) {
  if (!p->alreadyInit) {
    // A command word restored from parameter memory must not start anything at power-up.
    ppc->co_blockTransferCommand = CANBT_INTERFACE_FREE;
    p->time_prev = timer;
    p->alreadyInit = 1;
  }
  p->state_shadow = ppc->co_blockTransferCommand;
  if (p->state_shadow != p->state_prev) {
    p->E = 1;
    p->state_time = 0;
  } else {
    p->E = 0;
  }
  p->state_prev = p->state_shadow;
  p->state_time += static_cast<uint32_t>(p->time_prev - timer);  // down-counter, wraps
  p->time_prev = timer;

  const TBlockTransfer* bt = co_channelBlockTransfer(ppc);
  switch (p->state_shadow) {
    case CANBT_INTERFACE_FREE:
      return;
    case CANBT_INTERFACE_FLASH_PROG:
      flash_program_seen();
      return;
    case CANBT_INTERFACE_DATALOG1:
    case CANBT_INTERFACE_DATALOG2:
      if (p->E && bt != nullptr) {
        const uint16_t* words = logger_half(p->state_shadow);
        CANBlockTransferInitTX(ppc, words != nullptr ? kHalfWords : 0, words);
      }
      break;
#if FW_IMAGE_DIO
    case CANBT_SD_DATA:
      if (p->E) {
        const uint16_t* data = nullptr;
        uint16_t length = 0;
        CanBT_SdDataBuffer(&data, &length);
        // Without a buffer the transfer refuses the size and the word is freed at once.
        CANBlockTransferInitTX(ppc, data != nullptr ? length : 0, data);
      }
      break;
#endif
    case CANBT_INTERFACE_BUSY:
      if (p->state_time > CANBT_RESERVATION_TICKS) release(p, ppc);
      return;
    default:
      release(p, ppc);
      return;
  }
  // A transfer command: over once the transfer is no longer busy, whatever its outcome.
  if (bt == nullptr || bt->tx_status != CANBT_STATUS_BUSY) release(p, ppc);
}

void SMCanBTInterface_slow(TCanBTInterface* p) {
#if FW_IMAGE_K1921
  if (p->state_shadow != CANBT_INTERFACE_FLASH_PROG) return;
  flash_program_seen();
  if (p->state_time > CANBT_FLASH_PROG_DELAY_TICKS) CanBT_StartFlashProgrammer();
#else
  (void)p;  // the I/O module starts its hand-over from the background loop itself
#endif
}

void CanBTInterface_callback(TCo_OdVars* ppc, uint16_t par) {
  switch (par) {
    case CO_CALLBACK_SDO_READ: {
      fw::IrqGuard guard;
      if (ppc->co_blockTransferCommand == CANBT_INTERFACE_FREE) ppc->co_blockTransferCommand = CANBT_INTERFACE_BUSY;
      break;
    }
    case CO_CALLBACK_SDO_WRITE:
      if (ppc->co_blockTransferCommand == CANBT_INTERFACE_FLASH_PROG) CanBT_ArmFlashProgrammer(ppc);
      break;
    default:
      ppc->co_blockTransferCommand = CANBT_INTERFACE_FREE;
      break;
  }
}
