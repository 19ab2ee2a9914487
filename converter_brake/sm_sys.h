#pragma once
// System object of converter_brake: start-up of every module in a fixed order, the 10 kHz,
// 1 ms and background contexts, run-time supervision, system switches and status words,
// reciprocals of the nominal values and reboot requests.
#include <array>
#include <cstdint>

#include "common/bits_to_enum_nums.h"
#include "platform/core/cortex_m.h"

inline constexpr int32_t SYS_INIT = 0;
inline constexpr int32_t SYS_READY = 1;

struct SSM_Sys;
using TSM_Sys = SSM_Sys;
void SM_Sys_Init(SSM_Sys* p);
void SM_Sys_Slow_Calc(SSM_Sys* p);
void SM_Sys_Fast_Calc(SSM_Sys* p);
void SM_Sys_ms_Calc(SSM_Sys* p);
struct SSM_Sys {
  int32_t state;
  int32_t state_prev;
  int32_t E;  // not used
  uint32_t GIT_VersionShortHash;
  uint32_t GIT_CommitTimestamp;
  uint32_t GIT_UncommitedFiles;
  void (*init)(SSM_Sys*);
  void (*slow_calc)(SSM_Sys*);
  void (*fast_calc)(SSM_Sys*);
  void (*ms_calc)(SSM_Sys*);
};
inline constexpr SSM_Sys SM_Sys_DEFAULTS = {.state = SYS_INIT, .state_prev = 255, .E = 0, .GIT_VersionShortHash = 0,
                                            .GIT_CommitTimestamp = 0, .GIT_UncommitedFiles = 0,
                                            .init = SM_Sys_Init, .slow_calc = SM_Sys_Slow_Calc,
                                            .fast_calc = SM_Sys_Fast_Calc, .ms_calc = SM_Sys_ms_Calc};

struct SisrStats {
  uint32_t msIsrTimer;
  uint32_t msIsrMaxTimer;
  uint32_t msIsrCounter;
  uint32_t fastIsrTimer;
  uint32_t fastIsrMaxTimer;
  uint32_t fastIsrCounter;
  uint32_t adcIsrTimer;
  uint32_t adcIsrMaxTimer;
  uint32_t adcIsrCounter;
  uint32_t bgndCounter;
  uint32_t tzIsrCounter;
};

union TSysSwitches {
  uint32_t all;
  struct {
    uint32_t Reboot : 1;
    uint32_t AutoOffset : 1;
    uint32_t cmdByLevel : 1;
    uint32_t emergencyStop : 1;
    uint32_t controlType : 1;
    uint32_t rsvd : 27;
  } bit;
};
static_assert(sizeof(TSysSwitches) == 4);
inline constexpr uint32_t SYS_SW_REBOOT = 1u << 0, SYS_SW_EMERGENCY_STOP = 1u << 3;

union TBrStatus {
  uint32_t all;
  struct {
    uint32_t running : 1;
    uint32_t fault : 1;
    uint32_t alarm : 1;
    uint32_t overheat : 1;
    uint32_t active : 1;
    uint32_t rsvd : 27;
  } bit;
};
union TIcStatus {
  uint32_t all;
  struct {
    uint32_t running : 1;
    uint32_t fault : 1;
    uint32_t alarm : 1;
    uint32_t overheat : 1;
    uint32_t shortened : 1;
    uint32_t rsvd : 27;
  } bit;
};
struct SSystemStatus {
  TBrStatus brStatus;
  TIcStatus icStatus;
  uint16_t brStatusCode;
  uint16_t icStatusCode;
  uint16_t mainErrorCode;
  uint16_t mainAlarmCode;
  uint16_t bitFaults1;  // brake-chopper masked byte | input-converter masked byte << 8
  uint16_t bitFaults2;  // general masked word
  uint16_t icbrID;      // unit identity input
};

struct TDrvParams {
  int16_t IbrNom;
  int16_t Unom;
  int16_t IdcdcNom;
  int32_t _1_IbrNom;
  int32_t _1_Unom;
  int32_t _1_IdcdcNom;
};

extern TSM_Sys sm_sys;
extern SisrStats isrStats;
extern TSysSwitches sw;
extern SSystemStatus systemStatus;
extern TDrvParams drv_params;
extern TBitsToEnumNums allFaultsLister;
extern TBitsToEnumNums alarmsLister;

inline constexpr uint32_t FAST_ISR_MAX_CYCLES = 9500;
inline constexpr uint32_t MS_ISR_MAX_CYCLES = 97000;
inline constexpr unsigned CB_VECTORS = 148;

void gpioInit();
void TIM0_IRQHandler();
void TIM1_IRQHandler();
void EPWM_TZ_0_IRQHandler();
// Dictionary callback of 0x2700 on either channel.
void cb_bt_callback(uint16_t par, uint16_t tag);
// Dictionary callback of 0x2506 (drive interface).
void cb_drv_interface_callback(uint16_t par, uint16_t tag);
// Dictionary callback of the hour meters: an erase request loaded as default or restored from
// parameter memory is dropped, so that a power-up never erases the meters.
void cb_erase_time_callback(uint16_t par, uint16_t tag);
int cb_main();

// Run-time check of one context: counts in 24 bits of the down-counter; true on an overrun.
bool cb_overrun(uint32_t elapsed, uint32_t limit);

struct CbVectorTable {
  const void* initial_sp;
  std::array<fw::Vector, CB_VECTORS - 1> handlers;
};
static_assert(sizeof(CbVectorTable) == CB_VECTORS * sizeof(void*));
extern const CbVectorTable cb_vectors;
