#pragma once
// Protection of the I/O module: supply voltages, the links to the base board and the charger,
// and the parameter restoration; one latched fault word with a settable mask, the protection
// state, the drive status bits, the fault lister and the parameter-memory event log.
#include <cstdint>

#include "common/bits_to_enum_nums.h"
#include "common/iq_math.h"
#include "common/logger.h"
#include "platform/core/fw_image.h"

inline constexpr uint16_t PROT_OFF = 0xFFFF;
inline constexpr uint16_t PROT_ON_OK = 0;
inline constexpr uint16_t PROT_FAIL = 1;
inline constexpr uint16_t FAULT_WORDS_NUM = 1;
// Start-up delay in fast ticks: 1 s (2 s on the earlier revision).
inline constexpr uint16_t PROT_POWER_ON_DELAY = FW_IMAGE_DIO_MODULE_EARLY ? 20000 : 10000;
inline constexpr uint16_t PROT_LOG_RECORDS = 50;
inline constexpr uint16_t PROT_LOG_ADDRESS = 3000;

union UFaults0 {
  uint16_t all;
  struct {
    uint16_t DAC1_FAIL : 1;
    uint16_t DAC2_FAIL : 1;
    uint16_t SUPPLY_5V_FAIL : 1;
    uint16_t SUPPLY_3_3V_FAIL : 1;
    uint16_t LOST_CONNECTION_KB : 1;
    uint16_t PARAMS_RESTORATION_ERROR : 1;
    uint16_t LOST_CONNECTION_CHARGER : 1;
    uint16_t RESERVED : 9;
  } bit;
};
static_assert(sizeof(UFaults0) == 2);
inline constexpr uint16_t F0_DAC1_FAIL = 1u << 0;
inline constexpr uint16_t F0_DAC2_FAIL = 1u << 1;
inline constexpr uint16_t F0_SUPPLY_5V_FAIL = 1u << 2;
inline constexpr uint16_t F0_SUPPLY_3_3V_FAIL = 1u << 3;
inline constexpr uint16_t F0_LOST_CONNECTION_KB = 1u << 4;
inline constexpr uint16_t F0_PARAMS_RESTORATION_ERROR = 1u << 5;
inline constexpr uint16_t F0_LOST_CONNECTION_CHARGER = 1u << 6;

union TDrvStatus {
  uint16_t all;
  struct {
    uint16_t running : 1;
    uint16_t fault : 1;
    uint16_t reserved : 14;
  } bit;
};

struct SSMProtect;
using TSM_Protect = SSMProtect;
void SM_Protect_Init(TSM_Protect* p);
void SM_Protect_Slow_Calc(TSM_Protect* p);
void SM_Protect_Fast_Calc(TSM_Protect* p);
void SM_Protect_ms_Calc(TSM_Protect* p);
void SM_Protect_Calc(TSM_Protect* p);

struct SSMProtect {
#if !FW_IMAGE_DIO_MODULE_EARLY
  uint16_t E;
#endif
  uint16_t state, state_prev;
  uint16_t Reset;
  UFaults0 Faults0;
  uint16_t Masks[FAULT_WORDS_NUM];
  uint16_t MaskedFaults[FAULT_WORDS_NUM];
  uint16_t ProtectionToEdit;
  uint16_t ProtectionEnabled, protectionEnabledPrev;
  TBitsToEnumNums faultsLister;
  uint16_t FaultCode;
  TLogger faultLog;
  int32_t faultToSaveBitIndex;
  uint16_t faultFlagsWritten[FAULT_WORDS_NUM];
  uint16_t powerOnDelayCounter;
  int32_t U5_V_min, U3_3_V_min;  // IQ24 volts
  int32_t dac1_fault_detect, dac2_fault_detect;  // IQ24, no effect in this revision
  // Declared for the record's layout; nothing uses them.
  uint16_t PDP_ExCounter, PDP_ExCounterMax, PDP_ExCounterDecrementTimeout, PDP_ExCounterDecrementTimer;
  uint32_t SecondsCounter;
  uint16_t HiSpeedCounter, MaxVoltageOutputCounter;
  void (*init)(TSM_Protect*);
  void (*slow_calc)(TSM_Protect*);
  void (*fast_calc)(TSM_Protect*);
  void (*ms_calc)(TSM_Protect*);
};

inline constexpr SSMProtect SM_PROTECT_DEFAULTS = {
#if !FW_IMAGE_DIO_MODULE_EARLY
    .E = 0,
#endif
    .state = PROT_OFF, .state_prev = PROT_OFF, .Reset = 0, .Faults0 = {0}, .Masks = {0x7F},
    .MaskedFaults = {0}, .ProtectionToEdit = 0, .ProtectionEnabled = 0, .protectionEnabledPrev = 0,
    .faultsLister = BITS_TO_ENUM_NUMS_DEFAULTS, .FaultCode = 0, .faultLog = LOGGER_DEFAULTS,
    .faultToSaveBitIndex = 0, .faultFlagsWritten = {0}, .powerOnDelayCounter = PROT_POWER_ON_DELAY,
    .U5_V_min = 0, .U3_3_V_min = 0, .dac1_fault_detect = 0, .dac2_fault_detect = 0, .PDP_ExCounter = 0,
    .PDP_ExCounterMax = 0, .PDP_ExCounterDecrementTimeout = 0, .PDP_ExCounterDecrementTimer = 0,
    .SecondsCounter = 0, .HiSpeedCounter = 0, .MaxVoltageOutputCounter = 0, .init = SM_Protect_Init,
    .slow_calc = SM_Protect_Slow_Calc, .fast_calc = SM_Protect_Fast_Calc, .ms_calc = SM_Protect_ms_Calc};


extern TSM_Protect sm_prot;
extern TDrvStatus drv_status;
