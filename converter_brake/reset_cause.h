#pragma once
// What runs before main and what ends a run of converter_brake: the reset handler, the
// reset-cause record that survives warm resets, the software reset, the fault exception
// handlers and the watchdog object.
#include <cstdint>

// Reset-cause record at a fixed RAM address outside the zeroed data; the start-up leaves its
// 16 bytes alone, so it keeps its contents across a reset that does not remove power. It is
// valid while the three words hold their marker values.
struct SresetDetector_Control {
  uint32_t controlWord1;
  uint32_t controlWord2;
  uint32_t controlWord3;
  int32_t resetCause;
};
static_assert(sizeof(SresetDetector_Control) == 16);

// Wholly below the 8 KB the linker script keeps for the stack under its top (0x2002FFFC):
// a record reaching into that reserve could be overwritten by a deep stack before a reset.
inline constexpr uint32_t RESET_CAUSE_RECORD_ADDRESS = 0x2002DFE0u;
inline constexpr uint32_t RESET_CAUSE_STACK_RESERVE = 0x2000u;
inline constexpr uint32_t RES_CONTROL_WORD1 = 0x5AC3E19Bu;
inline constexpr uint32_t RES_CONTROL_WORD2 = 0x96D24F07u;
inline constexpr uint32_t RES_CONTROL_WORD3 = 0x3B78A5C4u;

inline constexpr int32_t RESET_CAUSE_POR = 1;
inline constexpr int32_t RESET_CAUSE_SW_RESET = 2;
inline constexpr int32_t RESET_CAUSE_WD = 3;
inline constexpr int32_t RESET_CAUSE_NMI = 4;
inline constexpr int32_t RESET_CAUSE_HARDFAULT = 5;
inline constexpr int32_t RESET_CAUSE_MEMMANAGE = 6;
inline constexpr int32_t RESET_CAUSE_BUSFAULT = 7;
inline constexpr int32_t RESET_CAUSE_USAGEFAULT = 8;

// The record (rdControlStr of the dictionary, 0x5174:13 reads its cause).
SresetDetector_Control& rdControlStr();

void ResetCause_Init();
void ResetCause_SetCause(int32_t cause);

extern "C" void Reset_Handler();
void NMI_Handler();
void HardFault_Handler();
void MemManage_Handler();
void BusFault_Handler();
void UsageFault_Handler();
void WWDG_IRQHandler();

// Watchdog object: operations only.
struct Swdog;
using Twdog = Swdog;
void WDog_Enable(Swdog* p);
void WDog_Disable(Swdog* p);
void WDog_Calc(Swdog* p);
void WDog_ResetSystem(Swdog* p);
struct Swdog {
  void (*enable)(Swdog*);
  void (*disable)(Swdog*);
  void (*calc)(Swdog*);
  void (*resetCPU)(Swdog*);
};
inline constexpr Swdog WDOG_DEFAULTS = {
    .enable = WDog_Enable, .disable = WDog_Disable, .calc = WDog_Calc, .resetCPU = WDog_ResetSystem};
extern Twdog WatchDog;

inline constexpr uint32_t WDOG_ENABLE_LOAD = 1500;
inline constexpr uint32_t WDOG_PERIODIC_LOAD = 240000;
