#pragma once
// System supervisor of the traction drive: start-up of the chip (this image's own variants of
// the K1921 routines), the initialisation order of the module objects, the fast, 1 ms and
// background schedules, the interrupt handlers with their run-time measurement and overrun
// faults, the PWM-interrupt watchdog and the reboot request.
#include <array>
#include <cstddef>
#include <cstdint>

#include "k1921/lookup.h"
#include "platform/core/cortex_m.h"

inline constexpr int SYS_INIT = 0;
inline constexpr int SYS_READY = 1;

// Interrupt lines and their preemption priorities (lower preempts).
inline constexpr int TD_IRQ_1MS = 4;        // general timer 1
inline constexpr int TD_IRQ_EPWM0 = 60;     // PWM timer 0 event (never enabled)
inline constexpr int TD_IRQ_FAST = 63;      // PWM timer 3 event: the fast context
inline constexpr int TD_IRQ_ADC_START = 78; // PWM timer 8 event
inline constexpr int TD_IRQ_CAP3 = 93, TD_IRQ_CAP4 = 94, TD_IRQ_CAP5 = 95;
inline constexpr int TD_IRQ_CAN1 = 117, TD_IRQ_CAN2 = 118;
inline constexpr int TD_IRQ_LINES = 134;
inline constexpr uint32_t IRQ_PRIORITY_TZ = 1;
inline constexpr uint32_t IRQ_PRIORITY_ADC = 2;
inline constexpr uint32_t IRQ_PRIORITY_CAP = 3;
inline constexpr uint32_t IRQ_PRIORITY_EQEP = 3;
inline constexpr uint32_t IRQ_PRIORITY_10K = 4;
inline constexpr uint32_t IRQ_PRIORITY_CAN = 5;
inline constexpr uint32_t IRQ_PRIORITY_1K = 6;
inline constexpr uint32_t PWM_PRIORITY = 7;
inline constexpr uint32_t CORE_CLK = 100000000u;
inline constexpr uint32_t TD_TIMER1_RELOAD = 99999u;
inline constexpr uint32_t TD_BACKGROUND_STARVED_MS = 50000u;
// Milliseconds the PWM-interrupt watchdog leaves the background to store its record before it
// resets the board without it.
inline constexpr uint32_t TD_WATCHDOG_RECORD_WAIT_MS = 1000u;

// Vector table: 16 processor vectors and 134 interrupt lines, copied to the start of RAM.
inline constexpr unsigned TD_VECTORS = 150;
struct TdVectorTable {
  const void* initial_sp;
  std::array<fw::Vector, TD_VECTORS - 1> handlers;
};
static_assert(sizeof(TdVectorTable) == TD_VECTORS * sizeof(void*));
extern const TdVectorTable td_vectors;

struct SSM_Sys;
using TSM_Sys = SSM_Sys;

void SM_Sys_Init(SSM_Sys* p);
void SM_Sys_Slow_Calc(SSM_Sys* p);
void SM_Sys_Fast_Calc(SSM_Sys* p);
void SM_Sys_ms_Calc(SSM_Sys* p);
// One-time set-up of the incremental encoder (with the control modules).
void SM_Sys_QEP_INIT(SSM_Sys* p);

struct SSM_Sys {
  int state;
  int state_prev, E;
  int QEP_initOk;
  void (*init)(SSM_Sys*);
  void (*slow_calc)(SSM_Sys*);
  void (*fast_calc)(SSM_Sys*);
  void (*ms_calc)(SSM_Sys*);
};

inline constexpr SSM_Sys SM_Sys_DEFAULTS = {
    .state = SYS_INIT,
    .state_prev = 255,
    .init = SM_Sys_Init,
    .slow_calc = SM_Sys_Slow_Calc,
    .fast_calc = SM_Sys_Fast_Calc,
    .ms_calc = SM_Sys_ms_Calc,
};

extern TSM_Sys sm_sys;
extern TLookUpXY FluxCurve;

// Interrupt handlers.
void TIM1_IRQHandler();
void EPWM_X_IRQHandler();
void EPWM_0_IRQHandler();
void EPWM_3_IRQHandler();
void EPWM_8_IRQHandler();
void ECAP3_IRQHandler();
void ECAP4_IRQHandler();
void ECAP5_IRQHandler();
// Dictionary callback of 0x2700 (block-transfer command word) on either channel.
void td_bt_callback(uint16_t par, uint16_t tag);
// Dictionary callback of 0x2506 (drive-interface commands).
void td_drv_interface_callback(uint16_t par, uint16_t tag);
// The image's main: never returns.
int td_main();

// This image's variants of the K1921 start-up routines.
namespace td {
void InitCLK();
void Init_Clk_Pll_Div_Fvco200();
void Init_Clk_Pll_Div_Fvco400();
void Init_Clk_Pll();
void K1921VK01T_GPIO_SafeInit();
// Back to the reference clock, PLL at its reset setting, then a system reset.
void propReset();
// The reset of the CANopen driver and of the reboot request: the parameter memory's dirty
// page is flushed first.
void reset_keeping_parameters();
void defaultISRhandler();
}  // namespace td

// Nominal-value reciprocal in IQ24 (0 for 0).
int32_t td_reciprocal_nominal(int16_t x);
