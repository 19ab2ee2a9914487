#pragma once
// Build header of converter_brake: fault and alarm bits, data-logger start bits, states,
// node plan and board pins shared by the modules of this image.
#include <cstdint>

#include "common/iq_math.h"

// Protection states.
inline constexpr uint16_t PROT_OFF = 0;
inline constexpr uint16_t PROT_ON_OK = 1;
inline constexpr uint16_t PROT_FAIL = 2;

// Brake-chopper fault word.
inline constexpr uint16_t F1_BR_OVERCURRENT = 0x0001;
inline constexpr uint16_t F1_BR_OVERHEAT = 0x0002;
inline constexpr uint16_t F1_BR_HIGH_UDC = 0x0004;
inline constexpr uint16_t F1_BR_HW_FAULT = 0x0008;
// Input-converter fault word.
inline constexpr uint16_t F1_IC_HIGH_UDIFF = 0x0001;
inline constexpr uint16_t F1_IC_OVERCURRENT = 0x0002;
inline constexpr uint16_t F1_IC_OVERHEAT = 0x0004;
inline constexpr uint16_t F1_IC_NO_CHARGE = 0x0008;
inline constexpr uint16_t F1_IC_HIGH_UPL = 0x0010;
inline constexpr uint16_t F1_IC_HW_FAULT = 0x0020;
inline constexpr uint16_t F1_FPGA_FAULT = 0x0040;
// General fault word.
inline constexpr uint16_t F1_GENERAL_MS_CALC = 0x0001;
inline constexpr uint16_t F1_GENERAL_FAST_CALC = 0x0002;
inline constexpr uint16_t F1_GENERAL_FLASH = 0x0004;
inline constexpr uint16_t F1_GENERAL_PAR_RESTORE = 0x0008;

// First alarm word.
inline constexpr uint16_t A1_HIGH_AIR_TEMP = 0x0001;
inline constexpr uint16_t A1_HIGH_INV_TEMP = 0x0002;
inline constexpr uint16_t A1_HIGH_BR_TEMP = 0x0004;
inline constexpr uint16_t A1_HIGH_IC_TEMP = 0x0008;
inline constexpr uint16_t A1_HIGH_BR_MODEL_TEMP = 0x0010;
inline constexpr uint16_t A1_UPL_STEP = 0x0020;
inline constexpr uint16_t A1_FPGA_SIGNAL = 0x0040;
inline constexpr uint16_t A1_ZHTK_CAN1_OFFLINE = 0x0080;
inline constexpr uint16_t A1_ZHTK_CAN2_OFFLINE = 0x0100;
inline constexpr uint16_t A1_PLRW_CAN1_OFFLINE = 0x0200;
inline constexpr uint16_t A1_PLRW_CAN2_OFFLINE = 0x0400;

// Events that start a data-logger capture.
inline constexpr uint16_t DLOG_STARTBIT_BR_STOP = 0x0001;
inline constexpr uint16_t DLOG_STARTBIT_BR_RUN = 0x0002;
inline constexpr uint16_t DLOG_STARTBIT_BR_PWM = 0x0004;
inline constexpr uint16_t DLOG_STARTBIT_BR_FAULT = 0x0008;
inline constexpr uint16_t DLOG_STARTBIT_IC_STOP = 0x0010;
inline constexpr uint16_t DLOG_STARTBIT_IC_RUN_SWITCH = 0x0020;
inline constexpr uint16_t DLOG_STARTBIT_IC_RUN_SHORT = 0x0040;
inline constexpr uint16_t DLOG_STARTBIT_IC_FAULT = 0x0080;

// Command logics.
inline constexpr uint16_t CMD_LOGIC_TURNED_OFF = 0;
inline constexpr uint16_t CMD_LOGIC_TURNED_ON = 2;

// Commands of the command logics (start, stop, fault reset as bits of one word).
union TCmd {
  uint16_t all;
  struct {
    uint16_t start : 1;
    uint16_t stop : 1;
    uint16_t trip_reset : 1;
    uint16_t rsvd : 13;
  } bit;
};
static_assert(sizeof(TCmd) == 2);
inline constexpr uint16_t CMD_START = 0x1, CMD_STOP = 0x2, CMD_TRIP_RESET = 0x4;

// Node plan.
inline constexpr uint16_t ZHTK_NODE_ID = 1;
inline constexpr uint16_t PLRW_1_NODE_ID = 5;
inline constexpr uint16_t PLRW_2_NODE_ID = 10;
inline constexpr uint16_t IC_BR_1_NODE_ID = 6;
inline constexpr uint16_t IC_BR_2_NODE_ID = 11;
inline constexpr uint16_t PDO_TIMEOUT_PERIOD_MS = 2000;
inline constexpr uint16_t CONTROL_TYPE_LOCAL = 0;
inline constexpr uint16_t CONTROL_TYPE_DISTANT = 1;
inline constexpr uint16_t CAN_PROTOCOL_VERSION = 0;

// Status codes of the stages.
inline constexpr uint16_t DRV_STATUS_READY = 0;
inline constexpr uint16_t DRV_STATUS_RUNNING = 1;
inline constexpr uint16_t DRV_STATUS_FAULT = 2;
inline constexpr uint16_t DRV_STATUS_SHORTENED = 3;
inline constexpr uint16_t DRV_STATUS_ALARM = 0x0004;
inline constexpr uint16_t DRV_STATUS_OVERHEAT = 0x0008;

// Board pins: port (0 = A) and pin.
struct CbPin {
  uint8_t port;
  uint8_t pin;
};
inline constexpr CbPin LED1_PIN = {0, 11};
inline constexpr CbPin LED2_PIN = {0, 12};
inline constexpr CbPin BR_HW_FAULT_PIN = {0, 8};
inline constexpr CbPin FPGA_PIN = {0, 9};
inline constexpr CbPin IC_HW_FAULT_PIN = {4, 12};
inline constexpr CbPin ADC_MUX_PIN_2 = {4, 13};
inline constexpr CbPin ADC_MUX_PIN_1 = {4, 14};
inline constexpr CbPin ICBR_SELF_IDENT_PIN = {4, 9};

// Level of an input pin (1 high).
uint16_t cb_pin_level(CbPin pin);

// Interrupt lines and priorities.
inline constexpr int TIM0_IRQn = 3;
inline constexpr int TIM1_IRQn = 4;
inline constexpr int IRQ_PRIORITY_CAN = 5;
