#pragma once
// The master's system object: start-up order of every module, the 1 ms step, the background
// step with the reboot request, run-time statistics, and the 28 fault and warning listers.
#include <array>
#include <cstddef>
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
  int32_t state, state_prev, E;
  uint32_t GIT_VersionShortHash, GIT_CommitTimestamp, GIT_UncommitedFiles;
  void (*init)(SSM_Sys*);
  void (*slow_calc)(SSM_Sys*);
  void (*fast_calc)(SSM_Sys*);
  void (*ms_calc)(SSM_Sys*);
};
inline constexpr SSM_Sys SM_Sys_DEFAULTS = {.state = SYS_INIT, .state_prev = 0, .E = 0, .GIT_VersionShortHash = 0,
                                            .GIT_CommitTimestamp = 0, .GIT_UncommitedFiles = 0,
                                            .init = SM_Sys_Init, .slow_calc = SM_Sys_Slow_Calc,
                                            .fast_calc = SM_Sys_Fast_Calc, .ms_calc = SM_Sys_ms_Calc};

struct SisrStats {
  uint32_t msIsrTimer, msIsrMaxTimer, msIsrCounter;
  uint32_t fastIsrTimer, fastIsrMaxTimer, fastIsrCounter;
  uint32_t adcIsrTimer, adcIsrMaxTimer, adcIsrCounter;
  uint32_t bgndCounter;
  uint32_t tzIsrCounter;
};

inline constexpr uint32_t MS_ISR_OVERRUN_TICKS = 97000;  // 0.97 ms of the 100 MHz clock
inline constexpr uint32_t TM_TIMER1_RELOAD = 99999;
inline constexpr int TM_TIMER1_IRQ = 4;
inline constexpr uint32_t IRQ_PRIORITY_TIMER1 = 6;
inline constexpr uint32_t IRQ_PRIORITY_CAN = 5;
inline constexpr uint16_t LISTER_REFRESH_DIVISOR = 1000;
inline constexpr uint32_t TM_DLOG_SAMPLING_RATE = 1000;  // samples per second

// Vector table: 16 core vectors and 132 interrupt lines, 592 bytes, copied to the start of RAM.
inline constexpr unsigned TM_VECTORS = 148;
struct TmVectorTable {
  const void* initial_sp;
  std::array<fw::Vector, TM_VECTORS - 1> handlers;
};
static_assert(sizeof(TmVectorTable) == TM_VECTORS * sizeof(void*));
extern const TmVectorTable tm_vectors;

extern "C" void TIM1_IRQHandler();
void gpioInit();
// The background's reboot request: taken from the switch word, served once all controllers stop.
void SM_Sys_RebootRequest();
int tm_main();
// Dictionary callbacks of this image.
void tm_bt_callback(uint16_t par, uint16_t tag);
void tm_drv_interface_callback(uint16_t par, uint16_t tag);
void tm_erase_time_callback(uint16_t par, uint16_t tag);
void tm_memtest_callback(uint16_t par, uint16_t tag);
// The tool's request for the parameter-memory test (0x5177 sub 2).
extern uint16_t memTestRequest;

extern constinit TSM_Sys sm_sys;
extern SisrStats isrStats;
extern TBitsToEnumNums faultsListerDrive1, faultsListerDrive2, faultsListerIPS, alarmsLister;
extern TBitsToEnumNums faultsListerDcdc1, faultsListerDcdc2, faultsListerIcbr1, faultsListerIcbr2;
extern TBitsToEnumNums faultsListerTd1, faultsListerTd2, faultsListerTd3, faultsListerTd4;
extern TBitsToEnumNums faultsListerIpsDcdcBrFan, faultsListerCoolerFanPump, faultsListerBms1, faultsListerBms2;
extern TBitsToEnumNums alarmsListerDcdc1, alarmsListerDcdc2, alarmsListerIcbr1, alarmsListerIcbr2;
extern TBitsToEnumNums alarmsListerTd1, alarmsListerTd2, alarmsListerTd3, alarmsListerTd4;
extern TBitsToEnumNums alarmsListerIpsDcdcBrFan, alarmsListerCoolerFanPump, alarmsListerBms1, alarmsListerBms2;
