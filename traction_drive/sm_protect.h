/*
 * Declares the fault bits, the state and the four entry points of the drive's protection, all kept
 * in one shared object. The supervisor calls the entry points through the object's function
 * pointers: init once at start-up, then fast, 1 ms and background steps. Other modules report
 * through sm_prot_raise, and the pult fault lister reads the masked words directly by pointer.
 */
#pragma once
// Protection of the traction drive: every fault is a bit of four 16-bit fault words, enabled
// by four masks; the state machine PROT_OFF / PROT_ON_OK / PROT_FAIL blocks the PWM while a
// masked fault stands, until an operator reset. Newly set enabled faults are written once to
// the event log (code = 16 * (word - 1) + bit + 1).
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t PROT_OFF = 0;
inline constexpr uint16_t PROT_ON_OK = 1;
inline constexpr uint16_t PROT_FAIL = 2;

// Fast passes of the start-up delay (about 0.5 s at 10 kHz).
inline constexpr uint16_t PROT_POWERED_OK_PASSES = 5000;

// Word 1.
inline constexpr uint16_t F1_CTRL_HI_UDC = 0x2;
inline constexpr uint16_t F1_CTRL_BREAK_PH_A = 0x4;
inline constexpr uint16_t F1_CTRL_BREAK_PH_B = 0x8;
inline constexpr uint16_t F1_CTRL_BREAK_PH_C = 0x10;
inline constexpr uint16_t F1_CONTROLLER_ADC_FAIL = 0x20;
inline constexpr uint16_t F1_CTRL_BREAK_EXITATION = 0x40;
inline constexpr uint16_t F1_PROGRAM_COMMON = 0x80;
inline constexpr uint16_t F1_SETTING_ERROR = 0x100;
inline constexpr uint16_t F1_INVERT_OVERHEAT = 0x200;
inline constexpr uint16_t F1_DRIVE_OVERHEAT = 0x400;
inline constexpr uint16_t F1_GEARBOX_OVERHEAT = 0x800;
inline constexpr uint16_t F1_WRONG_CANOPEN_PROTOCOL = 0x1000;
inline constexpr uint16_t F1_DRIVE_EX_OVERHEAT = 0x4000;
inline constexpr uint16_t F1_DRIVE_OVERHEAT_BY_MODEL = 0x8000;
// Word 2.
inline constexpr uint16_t F2_HIGH_LEVEL_FAULT = 0x1;
// One fast pass longer than T_pwmProtect is enough to raise this; the 1 ms overrun needs two in a
// row.
inline constexpr uint16_t F2_PROGRAM_10K = 0x2;
// The 1 ms interrupt raises this once its count of ticks since the last background pass exceeds
// 50000, so at tick 50001, about 50 s.
inline constexpr uint16_t F2_PROGRAM_BACKGROUND = 0x4;
inline constexpr uint16_t F2_CTRL_MAX_I_PH_U = 0x10;
inline constexpr uint16_t F2_CTRL_MAX_I_PH_V = 0x20;
inline constexpr uint16_t F2_CTRL_MAX_I_PH_W = 0x40;
inline constexpr uint16_t F2_CAN_RESTORATION_ERROR = 0x80;
// Raised only on the second consecutive overlong 1 ms pass: the first sets overload_1msFlag, and a
// pass within the limit clears it.
inline constexpr uint16_t F2_PROGRAM_1K = 0x100;
inline constexpr uint16_t F2_CTRL_SPEED_MAX = 0x200;
inline constexpr uint16_t F2_PROGRAM_ADC = 0x400;
inline constexpr uint16_t F2_EXT_FLUX_MAX_I = 0x800;
inline constexpr uint16_t F2_CURR_SENSORS = 0x1000;
inline constexpr uint16_t F2_POS_SENSOR_FAULT = 0x2000;
inline constexpr uint16_t F2_FLASH_PROGRAM = 0x4000;
// Word 3.
inline constexpr uint16_t F3_PDP_COMMON = 0x1;
inline constexpr uint16_t F3_PDP_EXITATION = 0x2;
inline constexpr uint16_t F3_PDP_PHASE_U = 0x4;
inline constexpr uint16_t F3_PDP_PHASE_V = 0x8;
inline constexpr uint16_t F3_PDP_PHASE_W = 0x10;
inline constexpr uint16_t F3_REF_0_03_FAIL = 0x40;
inline constexpr uint16_t F3_REF_0_75_FAIL = 0x80;
inline constexpr uint16_t F3_REF_15_FAIL = 0x200;
// 0x40 | 0x80 | 0x200 = 0x2C0; bit 0x100 lies between them and is not a reference fault.
inline constexpr uint16_t F3_REF_FAULTS = F3_REF_0_03_FAIL | F3_REF_0_75_FAIL | F3_REF_15_FAIL;

// IQ24 format: 5.0 is 5 * 2^24 = 0x5000000.
inline constexpr int32_t ADC_5_REF_IDEAL = 5 << 24;
inline constexpr int32_t ADC_3_3_REF_IDEAL = 0x3333333;

// Driver fault inputs on port E, active low.
inline constexpr unsigned PDP_PORT = 4;  // E
inline constexpr unsigned PDP_PIN_EX1 = 8, PDP_PIN_EX2 = 9, PDP_PIN_U = 12, PDP_PIN_V = 13, PDP_PIN_W = 14;

struct SSM_Protect;
using TSM_Protect = SSM_Protect;

void SM_Protect_Init(SSM_Protect* p);
void SM_Protect_Slow_Calc(SSM_Protect* p);
// Runs after adc.fast_calc and before sm_ctrl.fast_calc, so the control step follows the
// protection step within the same pass.
void SM_Protect_Fast_Calc(SSM_Protect* p);
void SM_Protect_ms_Calc(SSM_Protect* p);

struct SSM_Protect {
  uint16_t state, state_prev;
  // Raised from interrupts that preempt each other and the background. A plain |= in a lower
  // context could lose a bit set midway, hence sm_prot_raise.
  uint16_t bit_fault1, bit_fault2, bit_fault3, bit_fault4;
  uint16_t masked_bit_fault1, masked_bit_fault2, masked_bit_fault3, masked_bit_fault4;
  uint16_t mask_fault1, mask_fault2, mask_fault3, mask_fault4;
  uint16_t bit_fault_written1, bit_fault_written2, bit_fault_written3, bit_fault_written4;
  int32_t Imax_protect;
  int32_t Umax_protect;
  int32_t Umin_protect;
  int32_t speed_max;
  int32_t T_max;
  int32_t TemprMotorWindings_protect;
  int32_t TemprInvertSW_protect;
  int32_t TemprInvertKeysJunction_protect;
  int32_t TemprRadiator_protect;
  int32_t TemprMotorBearing_protect;
  int32_t TemprMotor_protect;
  int32_t TemprGearbox_protect;
  int32_t TemprEx_protect;
  int32_t Iflux_max;
  int16_t enable;
  uint16_t Main_ErrorCode;
  uint32_t Main_Flags;
  uint16_t WriteCounter;
  uint16_t powered_okCounter;
  uint16_t BreakPhaseCounter;
  uint32_t BreakPhaseOkTimeCounter;
  uint16_t BreakPhaseResetFlag;
  // SM_Sys_Init clears this before userMemory.init and again, with RWFaultState, before
  // sm_prot.init, so counts from the initialisation in between are dropped.
  uint16_t NumOfRWFault;
  uint16_t RWFaultState;
  uint16_t NumOfRWFaultPrev;
  uint16_t RWFaultStatePrev;
  int32_t ADC_refTolerance;
  uint16_t HiSpeedCounter;
  int E;
  void (*init)(SSM_Protect*);
  void (*slow_calc)(SSM_Protect*);
  void (*fast_calc)(SSM_Protect*);
  void (*ms_calc)(SSM_Protect*);
};

// 255 equals none of the three states, so state and state_prev differ at first. Members not named
// start at zero, including the masks, which leaves every fault disabled until they are filled.
inline constexpr SSM_Protect SM_PROTECT_DEFAULTS = {
    .state = PROT_OFF,
    .state_prev = 255,
    .init = SM_Protect_Init,
    .slow_calc = SM_Protect_Slow_Calc,
    .fast_calc = SM_Protect_Fast_Calc,
    .ms_calc = SM_Protect_ms_Calc,
};

// Pins the layout: inserting or reordering members before NumOfRWFault can break the build here.
static_assert(offsetof(SSM_Protect, masked_bit_fault1) == 12 && offsetof(SSM_Protect, mask_fault1) == 20 &&
              offsetof(SSM_Protect, Imax_protect) == 36 && offsetof(SSM_Protect, Iflux_max) == 88 &&
              offsetof(SSM_Protect, Main_Flags) == 96 && offsetof(SSM_Protect, NumOfRWFault) == 114);

extern TSM_Protect sm_prot;

// Sets a fault bit from any context (read-modify-write of the word; word 1..4).
void sm_prot_raise(uint16_t word, uint16_t mask);
