#pragma once
// Block-transfer command interface: the service tool asks for bulk data through one
// dictionary word, co_blockTransferCommand (0x2700). Reading the word while it is free
// reserves it (0x8000); writing a command then makes the node send a block (data-logger
// halves, the SD-card buffer) or hand over to the flash-programming agent. The interface
// follows the word every millisecond, starts the transfer on entering a command and frees
// the word when the transfer is over or the reservation has expired.
#include <cstdint>

#include "canopen/co_od.h"
#include "platform/core/fw_image.h"

inline constexpr uint16_t CANBT_INTERFACE_FREE = 0;
inline constexpr uint16_t CANBT_INTERFACE_FLASH_PROG = 1;
inline constexpr uint16_t CANBT_INTERFACE_DATALOG1 = 2;
inline constexpr uint16_t CANBT_INTERFACE_DATALOG2 = 3;
inline constexpr uint16_t CANBT_SD_DATA = 4;  // dio_module only
inline constexpr uint16_t CANBT_INTERFACE_BUSY = 0x8000;

// Hold times in ticks of the free-running down-counter passed to ms_calc.
inline constexpr uint64_t CANBT_RESERVATION_TICKS = 750000000u;  // 3.75 s at 200 MHz, 7.5 s at 100 MHz
inline constexpr uint64_t CANBT_FLASH_PROG_DELAY_TICKS = 15000000u;  // 150 ms at 100 MHz

struct SCanBTInterface;
typedef struct SCanBTInterface TCanBTInterface;

struct SCanBTInterface {
  uint16_t alreadyInit;
  uint16_t state_shadow;  // the command seen this millisecond
  uint16_t state_prev;
  uint16_t E;             // entry flag
  uint32_t time_prev;     // timer value at the previous millisecond
  uint64_t state_time;    // timer ticks since the command was entered
  uint16_t BlockTransferCommand;  // kept for the layout
  void (*ms_calc)(TCanBTInterface* p, uint32_t timer, TCo_OdVars* ppc);
  void (*slow_calc)(TCanBTInterface* p);
};

void SMCanBTInterface_ms(TCanBTInterface* p, uint32_t timer, TCo_OdVars* ppc);
void SMCanBTInterface_slow(TCanBTInterface* p);

#define T_CANBT_INTERFACE_DEFAULTS                                                           \
  {.alreadyInit = 0, .state_shadow = 0, .state_prev = 0xFF, .E = 1, .time_prev = 0,         \
   .state_time = 0, .BlockTransferCommand = 0, .ms_calc = SMCanBTInterface_ms,              \
   .slow_calc = SMCanBTInterface_slow}

extern TCanBTInterface Can1BTInterface;
#if FW_IMAGE_K1921
extern TCanBTInterface Can2BTInterface;
#endif

// What the interface hands over to the board and the image: every image that links the
// interface defines these (the board layer the programmer's arming, the image the rest), so
// an image without one fails to link instead of ignoring the command.
// Command 1 written by the tool (callback of 0x2700): fill and arm the programmer settings.
void CanBT_ArmFlashProgrammer(TCo_OdVars* ppc);
#if FW_IMAGE_K1921
// Command 1 held for 150 ms: starts the flash programmer; does not return on the chip.
void CanBT_StartFlashProgrammer();
#endif
#if FW_IMAGE_TRACTION_DRIVE
// Every time the 1 ms or the background step sees command 1 (power stage off, control
// stopped, watchdog off, the flash-programming fault bit set).
void CanBT_FlashProgramCommandSeen();
#endif
#if FW_IMAGE_CONVERTER_BRAKE
// Commands 2 and 3: the image's own logger's 256 upload words for the command (refilled for
// command 2), or null when there is nothing to send.
const uint16_t* CanBT_LoggerUploadWords(uint16_t command);
#endif
#if FW_IMAGE_DIO
// Command 4: the card manager's data buffer and its length in words (null: nothing to send).
void CanBT_SdDataBuffer(const uint16_t** data, uint16_t* length);
#endif

// The body of the images' callback of 0x2700 (par as for every dictionary callback): a read
// of the free word reserves it, a write of 1 arms the programmer. A value loaded as default or
// restored from parameter memory is cleared, so that no command starts at power-up.
void CanBTInterface_callback(TCo_OdVars* ppc, uint16_t par);
