#include "k1921/skeleton/skeleton.h"

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "canopen/co_odvars.h"
#include "k1921/co_can_k1921.h"
#include "k1921/flash_prog.h"
#include "k1921/startup.h"
#include "k1921/user_memory.h"
#include "k1921/version.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_main.h"
#include "platform/k1921/can.h"
#include "platform/k1921/timer.h"

uint32_t skeleton_ms = 0;
uint32_t skeleton_background = 0;

namespace {

void start_channel(TCo_OdVars* v) {
  v->settings = T_CANOPEN_DRV_SETTINGS{.LoadParamsFromUserMemory_ena = 1,
                                       .CAN_ISR_priority = 5,
                                       .MultiPDO_ena = 1,
                                       .RX_PDO_Callback_ena = 1,
                                       .AutoBusON_ena = 1,
                                       .BlockTransfer_ena = 1,
                                       .BaseAdressCanRegisters = 0,
                                       .CAN_IRQn = 0,
                                       .speedCANTablePointer = &canSpeedTable,
                                       .resetCPU = USERMEMORY_ResetKeepingParameters};
  v->CAN_REGS = k1921::kCanBase;
  v->co_productCode = verHwSw.productCode;
  v->co_revisionNumber = verHwSw.revisionNumber;
}

}  // namespace

void skeleton_bt_callback(uint16_t par, uint16_t tag) { CanBTInterface_callback(tag == 2 ? &co2_vars : &co1_vars, par); }

void skeleton_timer_isr() {
  k1921::NT_TIMER1()->INTSTATUS = k1921::TIMER_INTSTATUS_INT;
  ++skeleton_ms;
  // The block-transfer interface runs before the stack, on the free-running timer 0.
  const uint32_t stopwatch = k1921::NT_TIMER0()->VALUE;
  Can1BTInterface.ms_calc(&Can1BTInterface, stopwatch, &co1_vars);
  Can2BTInterface.ms_calc(&Can2BTInterface, stopwatch, &co2_vars);
  co_1ms_calc(&co1_vars);
  co_1ms_calc(&co2_vars);
  UserMem.ms_calc(&UserMem);
}

// The images' system objects follow this outline; the skeleton's scheduler is empty.
// The block-transfer interface's reprogramming command, held for its delay, hands over.
void CanBT_StartFlashProgrammer() { StartFlashProgrammer(); }

int skeleton_main() {
  SystemInit();
  // The RAM copy of the vector table, which the base register points at once set up.
  auto* ram_vectors = fw::fixed_ram<fw::Vector>(K1921_RAM_BASE);
  std::memcpy(static_cast<void*>(ram_vectors), &skeleton_vectors, sizeof skeleton_vectors);

  verHwSw.setVer(&verHwSw);
  UserMem.init(&UserMem);
  start_channel(&co1_vars);
  start_channel(&co2_vars);
  co1_Init(&co1_vars);
  co2_Init(&co2_vars);

  k1921::TimerBlock* sw = k1921::NT_TIMER0();  // free-running stopwatch, counting down
  sw->RELOAD = 0xFFFFFFFFu;
  sw->VALUE = 0xFFFFFFFFu;
  sw->CTRL = k1921::TIMER_CTRL_ON;
  k1921::TimerBlock* t = k1921::NT_TIMER1();
  t->RELOAD = SKELETON_TIMER_RELOAD;
  t->VALUE = SKELETON_TIMER_RELOAD;
  t->CTRL = k1921::TIMER_CTRL_ON | k1921::TIMER_CTRL_INTEN;
  NVIC_SetPriority(SKELETON_TIMER_IRQ, 6);
  NVIC_EnableIRQ(SKELETON_TIMER_IRQ);
  // Both channels are up: their interrupt lines at priority 5, without which no heartbeat
  // completes and no node becomes operational.
  NVIC_SetPriority(k1921::CAN1_IRQn, 5);
  NVIC_SetPriority(k1921::CAN2_IRQn, 5);
  NVIC_EnableIRQ(k1921::CAN1_IRQn);
  NVIC_EnableIRQ(k1921::CAN2_IRQn);
  fw::set_vector_table(ram_vectors);
  __enable_irq();

  for (;;) {
    ++skeleton_background;
    co_background_calc(&co1_vars);
    co_background_calc(&co2_vars);
    Can1BTInterface.slow_calc(&Can1BTInterface);
    Can2BTInterface.slow_calc(&Can2BTInterface);
    UserMem.slow_calc(&UserMem);
    FW_BACKGROUND_PASS();
  }
}
