#pragma once
// System object of the I/O module: start-up, the 10 kHz, 1 ms and clock interrupts, the
// background loop, the ready gating of the SD card, the reboot request, the revision word and
// the two status LEDs.
#include <cstdint>

#include "platform/core/cortex_m.h"
#include "platform/core/fw_image.h"

inline constexpr uint32_t CORE_CLK = 200000000u;
inline constexpr uint32_t FAST_CALC_FREQ = 10000u;
inline constexpr int32_t SYS_INIT = 0;
inline constexpr int32_t SYS_READY = 1;
// Milliseconds the module waits for the base board's time PDO before it becomes ready.
inline constexpr uint32_t SYS_READY_WAIT_MS = 10000u;
inline constexpr uint32_t DIO_VECTOR_TABLE = 0x08008000u;  // the application behind the bootloader
inline constexpr uint32_t CPU_ID_ADDRESS = 0x40023D00u;

// Timer periods in 200 MHz ticks (prescaler + 1) x (auto-reload + 1).
inline constexpr uint32_t FAST_TIMER_PERIOD = 20000u;     // TIMER1, prescaler 0: 10 kHz
inline constexpr uint32_t MS_TIMER_PERIOD = 20000u;       // TIMER6 and TIMER5, prescaler 9: 1 ms
inline constexpr uint32_t MS_TIMER_PRESCALER = 9u;
inline constexpr uint32_t CLOCK_PERIOD_LONG = 20100u;     // own clock ahead: +0.5 %
inline constexpr uint32_t CLOCK_PERIOD_SHORT = 19900u;    // own clock behind (or not known): -0.5 %

struct SSM_Sys;
using TSM_Sys = SSM_Sys;
void SM_Sys_Init(TSM_Sys* p);
void SM_Sys_Slow_Calc(TSM_Sys* p);
void SM_Sys_Fast_Calc(TSM_Sys* p);
void SM_Sys_ms_Calc(TSM_Sys* p);

struct SSM_Sys {
  int32_t state;
  int32_t state_prev, E;
  uint32_t GIT_VersionShortHash;
  uint32_t GIT_CommitTimestamp;
  uint32_t GIT_UncommitedFiles;
#if !FW_IMAGE_DIO_MODULE_EARLY
  uint32_t packed_time;
  uint32_t second, minute, hour, day, month, year, day_of_weak;
#endif
  void (*init)(TSM_Sys*);
  void (*slow_calc)(TSM_Sys*);
  void (*fast_calc)(TSM_Sys*);
  void (*ms_calc)(TSM_Sys*);
};

inline constexpr SSM_Sys SM_Sys_DEFAULTS = {.state = SYS_INIT, .state_prev = SYS_INIT, .E = 0,
                                            .GIT_VersionShortHash = 0, .GIT_CommitTimestamp = 0,
                                            .GIT_UncommitedFiles = 0,
#if !FW_IMAGE_DIO_MODULE_EARLY
                                            .packed_time = 0, .second = 0, .minute = 0, .hour = 0,
                                            .day = 0, .month = 0, .year = 0, .day_of_weak = 0,
#endif
                                            .init = SM_Sys_Init,
                                            .slow_calc = SM_Sys_Slow_Calc, .fast_calc = SM_Sys_Fast_Calc,
                                            .ms_calc = SM_Sys_ms_Calc};

union URevisionNumber {
  uint32_t all;
  struct {
    uint32_t Minor : 8;
    uint32_t Major : 8;
    uint32_t Day : 5;
    uint32_t Month : 4;
    uint32_t Year : 7;  // year - 2000
  } bit;
};
static_assert(sizeof(URevisionNumber) == 4);

struct SisrCounters {
  uint32_t msIsrCtr, msIsrDuration, msIsrDurationMax;
  uint32_t pwmIsrCtr, pwmIsrDuration, pwmIsrDurationMax;
  uint32_t slowCtr;
  uint32_t CAN_KB_Ctr;       // ms since the base board's last RPDO1
  uint32_t CAN_Charger_Ctr;  // ms since the charger's last RPDO1
};
using TisrCounters = SisrCounters;

union TCmd {
  uint32_t all;
  struct {
    uint32_t mcu_reset : 1;
    uint32_t reserved : 5;
  } bit;
};

struct Sled;
using Tled = Sled;
void LED_init(Tled* p);
void LED_msCalc(Tled* p);
struct Sled {
  uint16_t timer1, timer2, mode, prevMode, mode3counter;
  void (*init)(Tled*);
  void (*msCalc)(Tled*);
};
inline constexpr Sled LED_DEFAULTS = {.timer1 = 0, .timer2 = 0, .mode = 0, .prevMode = 0, .mode3counter = 0,
                                      .init = LED_init, .msCalc = LED_msCalc};
inline constexpr unsigned LED_VD1_PIN = 11;  // PC11
inline constexpr unsigned LED_VD2_PIN = 10;  // PC10

extern TSM_Sys sm_sys;
extern URevisionNumber revisionNumber;
extern TisrCounters isrCounters;
extern TCmd cmd;
extern Tled leds;
extern uint16_t globalIsrState;
extern uint32_t cpu_id;
extern uint32_t VendorToken;

void RCU_enable();
#if FW_IMAGE_DIO_MODULE_EARLY
// The earlier revision's fixed revision word: 2023-08-01, version 1.0.
inline constexpr uint32_t DIO_EARLY_REVISION = 0x2F010100u;
#else
void PosixTimeStampToDataFormat(TSM_Sys* p);
// Revision word from the build constants in sm_sys (after PosixTimeStampToDataFormat).
uint32_t SM_Sys_RevisionWord(const TSM_Sys* p);
#endif

void TIMER1_IRQHandler();
void TIMER6_IRQHandler();
#if !FW_IMAGE_DIO_MODULE_EARLY
void TIMER5_DAC_IRQHandler();
#endif

int dio_main();
// The vector table (vectors.cpp), which main points the table base at.
const fw::Vector* dio_vector_table();
