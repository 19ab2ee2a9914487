/*
 * Keeps the cause of a reset in RAM that start-up does not clear, and drives the resets and the
 * watchdog. Each deliberate or fault reset writes the record first and then requests the reset; on
 * the next start ResetCause_Init checks the markers before RAM is set up. The start-up code then
 * fills initialised data, zeroes the rest around the record and enters main.
 */
#include "converter_brake/reset_cause.h"

#include "k1921/startup.h"
#include "platform/core/cortex_m.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/wdt.h"

constinit Twdog WatchDog = WDOG_DEFAULTS;

// The record ends at 0x2002DFF0, while the reserve under a stack top of 0x2002FFFC begins at
// 0x2002DFFC, which leaves 12 bytes between them.
static_assert(RESET_CAUSE_RECORD_ADDRESS + sizeof(SresetDetector_Control) <=
                  K1921_STACK_TOP - RESET_CAUSE_STACK_RESERVE,
              "the reset-cause record must lie below the stack reserve");

SresetDetector_Control& rdControlStr() {
  return *fw::fixed_ram<SresetDetector_Control>(RESET_CAUSE_RECORD_ADDRESS);
}

void ResetCause_Init() {
  volatile SresetDetector_Control& r = rdControlStr();
  // RAM holds arbitrary values after power-up, so one wrong marker is enough to treat the record
  // as lost and report a power-on reset.
  if (r.controlWord1 != RES_CONTROL_WORD1 || r.controlWord2 != RES_CONTROL_WORD2 ||
      r.controlWord3 != RES_CONTROL_WORD3) {
    r.controlWord1 = 0;
    r.controlWord2 = 0;
    r.controlWord3 = 0;
    r.resetCause = RESET_CAUSE_POR;
  }
}

void ResetCause_SetCause(int32_t cause) {
  volatile SresetDetector_Control& r = rdControlStr();
  // The markers go in with the cause; without them the next start would replace it with
  // RESET_CAUSE_POR.
  r.controlWord1 = RES_CONTROL_WORD1;
  r.controlWord2 = RES_CONTROL_WORD2;
  r.controlWord3 = RES_CONTROL_WORD3;
  r.resetCause = cause;
}

namespace {

void request_system_reset() {
#if FW_TARGET
  // The upper half is the key without which the core ignores the write; bit 2 requests the system
  // reset.
  fw::cm4::scb()->AIRCR = 0x05FA0004u;
  __DSB();
#else
  NVIC_SystemReset();
#endif
}

// A fault never resumes the interrupted code: record, reset, wait for it.
void fault_reset(int32_t cause) {
  // The cause has to be stored first, as nothing after the request is certain to run.
  ResetCause_SetCause(cause);
  request_system_reset();
#if FW_TARGET
  for (;;) {
  }
#endif
}

template <typename F>
void wdt_write(F f) {
  k1921::WdtBlock* w = k1921::NT_WDT();
  // Opens the register lock for a single action and closes it again, so stray writes elsewhere
  // find the watchdog locked.
  w->LOCK = k1921::WDT_LOCK_ACCESS;
  f(w);
  w->LOCK = 0;
}

}  // namespace

void propReset() {
  ResetCause_SetCause(RESET_CAUSE_SW_RESET);
  request_system_reset();
}

void NMI_Handler() { fault_reset(RESET_CAUSE_NMI); }
void HardFault_Handler() { fault_reset(RESET_CAUSE_HARDFAULT); }
void MemManage_Handler() { fault_reset(RESET_CAUSE_MEMMANAGE); }
void BusFault_Handler() { fault_reset(RESET_CAUSE_BUSFAULT); }
void UsageFault_Handler() { fault_reset(RESET_CAUSE_USAGEFAULT); }
void WWDG_IRQHandler() { fault_reset(RESET_CAUSE_WD); }

void WDog_Enable(Swdog*) {
  k1921::CommonRegBlock* c = k1921::NT_COMMON_REG();
  // The block must be out of reset and clocked before its registers are accessed.
  c->PER_RST0 |= k1921::WDT_PER_RST0_BIT;
  c->APB_CLK |= k1921::WDT_APB_CLK_BIT;
  wdt_write([](k1921::WdtBlock* w) { w->LOAD = WDOG_ENABLE_LOAD; });
  wdt_write([](k1921::WdtBlock* w) { w->CTRL = k1921::WDT_CTRL_INTEN | k1921::WDT_CTRL_RESEN; });
  // Clearing the pending request first keeps a leftover one from resetting the chip as soon as the
  // interrupt is enabled.
  NVIC_DisableIRQ(k1921::WDT_IRQn);
  NVIC_ClearPendingIRQ(k1921::WDT_IRQn);
  NVIC_SetPriority(k1921::WDT_IRQn, 1);
  NVIC_EnableIRQ(k1921::WDT_IRQn);
}

void WDog_Calc(Swdog*) {
  // A stopped watchdog is left alone. The periodic load is 160 times the enabling one (240000
  // against 1500), so the first call after enabling is due much sooner than later ones.
  if (k1921::NT_WDT()->CTRL != 0) wdt_write([](k1921::WdtBlock* w) { w->LOAD = WDOG_PERIODIC_LOAD; });
}

void WDog_Disable(Swdog*) {
  // Stopped while its clock still runs; after the clock is removed the write could not take
  // effect.
  wdt_write([](k1921::WdtBlock* w) { w->CTRL = 0; });
  k1921::CommonRegBlock* c = k1921::NT_COMMON_REG();
  c->PER_RST0 &= ~k1921::WDT_PER_RST0_BIT;
  c->APB_CLK &= ~k1921::WDT_APB_CLK_BIT;
  NVIC_DisableIRQ(k1921::WDT_IRQn);
  NVIC_ClearPendingIRQ(k1921::WDT_IRQn);
}

void WDog_ResetSystem(Swdog* p) {
  // The saved state is dropped on purpose: interrupts stay masked while the two-count load runs
  // out.
  fw::irq_save();
  WDog_Enable(p);
  wdt_write([](k1921::WdtBlock* w) { w->LOAD = 2; });
#if FW_TARGET
  for (;;) {
  }
#endif
}

#if FW_TARGET
extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
int main();
}

// After the stack pointer is set: the record first, then RAM. Byte copies through volatile
// pointers, so no library routine is called before RAM is set up.
extern "C" __attribute__((noreturn, used)) void cb_reset_continue() {
  ResetCause_Init();
  // By words: fw_rules.ld keeps the bounds 4-aligned, and the record is a whole number of words.
  const volatile uint32_t* src = &_sidata;
  for (volatile uint32_t* d = &_sdata; d < &_edata;) *d++ = *src++;
  const uintptr_t keep_lo = RESET_CAUSE_RECORD_ADDRESS;
  const uintptr_t keep_hi = keep_lo + sizeof(SresetDetector_Control);
  for (volatile uint32_t* w = &_sbss; w < &_ebss; ++w) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(w);
    // Skips the four words from 0x2002DFE0 to 0x2002DFEF in case the zeroed range covers them.
    if (a >= keep_lo && a < keep_hi) continue;
    *w = 0;
  }
  // Grants full access to coprocessors 10 and 11, the floating-point unit; a floating-point
  // instruction before this would fault.
  volatile uint32_t* cpacr = reinterpret_cast<volatile uint32_t*>(0xE000ED88u);
  *cpacr = *cpacr | (3u << 20);
  *cpacr = *cpacr | (3u << 22);
  main();
  for (;;) {
  }
}

extern "C" __attribute__((naked, noreturn)) void Reset_Handler() {
  // Naked, so no compiler prologue touches the stack before the stack pointer is loaded.
  __asm volatile(
      "  ldr r0, =0x2002FFFC\n"
      "  msr msp, r0\n"
      "  bl cb_reset_continue\n"
      "1: b 1b\n");
}
#endif
