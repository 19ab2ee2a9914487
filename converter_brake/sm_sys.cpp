/*
 * Ties the board's modules together: cb_main copies the vector table, runs the init chain once,
 * then enables interrupts and loops the background step for good. Timer 0 drives the fast step and
 * timer 1 the 1 ms step, while timer 2 runs freely as the time base that measures both. The fast
 * step can preempt the 1 ms step, and both can preempt the background. They share the module
 * objects, systemStatus, the switches in sw and the general fault word, so updates there must
 * allow for preemption.
 */
#include "converter_brake/sm_sys.h"

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "canopen/co_drv_interface.h"
#include "canopen/co_odvars.h"
#include "common/global_time.h"
#include "common/logger.h"
#include "common/time_sources.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/BR/br_pwm.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/cb_shared.h"
#include "converter_brake/cb_build.h"
#include "converter_brake/cb_dlog.h"
#include "converter_brake/od_vars.h"
#include "converter_brake/protect.h"
#include "converter_brake/reset_cause.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_net.h"
#include "converter_brake/variants.h"
#include "k1921/co_can_k1921.h"
#include "k1921/flash_prog.h"
#include "k1921/startup.h"
#include "k1921/user_memory.h"
#include "k1921/version.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/core/fw_main.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/can.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/pwm.h"
#include "platform/k1921/timer.h"

// Constant-initialised, so the method pointers are already valid when cb_main makes its first call
// through them.
constinit TSM_Sys sm_sys = SM_Sys_DEFAULTS;
constinit SisrStats isrStats = {};
constinit TSysSwitches sw = {0};
constinit SSystemStatus systemStatus = {};
// The reciprocals stay 0 until the first background pass computes them, although interrupts are
// already enabled by then.
constinit TDrvParams drv_params = {.IbrNom = 100, .Unom = 825, .IdcdcNom = 485, ._1_IbrNom = 0, ._1_Unom = 0,
                                   ._1_IdcdcNom = 0};
constinit TBitsToEnumNums allFaultsLister = BITS_TO_ENUM_NUMS_DEFAULTS;
constinit TBitsToEnumNums alarmsLister = BITS_TO_ENUM_NUMS_DEFAULTS;
uint16_t resetCauseReadout = 0;
uint16_t brPwmPeriodReadout = 0;
uint16_t icPwmPeriodReadout = 0;
uint16_t cbUnusedReadout = 0;
uint16_t cbReservedParameters[CB_RESERVED_WORDS] = {};

namespace fw::time_sources {
// Any state other than STOP counts as operating, so for the input converter both SWITCH and SHORT
// do.
bool ic_operating() { return icSmCtrl.state != IC_SM_CTRL_STOP; }
bool br_operating() { return brSmCtrl.state != BR_SM_CTRL_STOP; }
}  // namespace fw::time_sources

uint16_t cb_pin_level(CbPin pin) {
  return static_cast<uint16_t>((k1921::NT_GPIO(pin.port)->DATA.read() >> pin.pin) & 1u);
}

// A value equal to the limit is not an overrun. The elapsed time has at most 24 bits, which a
// float holds exactly, so the comparison loses nothing.
bool cb_overrun(uint32_t elapsed, uint32_t limit) {
  return static_cast<float>(elapsed) > static_cast<float>(limit);
}

namespace {

constexpr int ADC_SEQ0_LINE = k1921::ADC_SEQ0_IRQn;

// Each pin has a two-bit function code: pin 14 uses bits 28 and 29 of its port's word. The code is
// written before the alternate function is enabled, so the pin does not first switch to a
// previously selected one.
void pin_function(unsigned port, unsigned pin, uint32_t code) {
  k1921::NT_COMMON_REG()->GPIOPCTL[port].modify(3u << (2 * pin), code << (2 * pin));
  k1921::NT_GPIO(port)->ALTFUNCSET = 1u << pin;
}

void input_pin(CbPin p) {
  k1921::NT_GPIO(p.port)->OUTENCLR = 1u << p.pin;
  k1921::NT_GPIO(p.port)->ALTFUNCCLR = 1u << p.pin;
}

// The counter is loaded before it is started, so the first period is full length. A period lasts
// reload + 1 counts: 9999 gives 10000.
void start_timer(k1921::TimerBlock* t, uint32_t reload, uint32_t ctrl) {
  t->INTSTATUS = k1921::TIMER_INTSTATUS_INT;
  t->RELOAD = reload;
  t->VALUE = reload;
  t->CTRL = ctrl;
}

// Disabling comes first, so a request arriving in between cannot be taken before its pending bit
// is cleared.
void line_off(int irq) {
  NVIC_DisableIRQ(irq);
  NVIC_ClearPendingIRQ(irq);
}

void line_on(int irq, uint32_t prio) {
  NVIC_SetPriority(irq, prio);
  NVIC_EnableIRQ(irq);
}

// Timer 2 counts down, hence start minus now. Unsigned subtraction also covers the wrap through 0:
// start 100 and now 0xFFFFFFF6 give 110. Times of 2^24 counts or more lose their upper bits.
uint32_t elapsed_since(uint32_t start) { return (start - k1921::NT_TIMER2()->VALUE.read()) & 0xFFFFFFu; }

}  // namespace

// The block-transfer interface's reprogramming command held for its delay: both stages off and
// stopped, the watchdog off and the flash-programming fault bit set before the common hand-over.
void CanBT_StartFlashProgrammer() {
  // The previous interrupt state is not kept or restored, so the timer steps cannot switch a stage
  // on again between here and the hand-over.
  fw::irq_save();
  brPwm.off(&brPwm);
  icPwm.off(&icPwm);
  WatchDog.disable(&WatchDog);
  icSmCtrl.state = IC_SM_CTRL_STOP;
  generalSmProt.bit_fault = static_cast<uint16_t>(generalSmProt.bit_fault | F1_GENERAL_FLASH);
  FW_PREEMPT_POINT("cb_before_handover");
  StartFlashProgrammer();
}

void gpioInit() {
  // Both outputs are enabled through LED1's port, so LED2 has to be on the same port.
  k1921::NT_GPIO(LED1_PIN.port)->OUTENSET = (1u << LED1_PIN.pin) | (1u << LED2_PIN.pin);
  pin_function(1, 14, 1);  // CAN line 1
  pin_function(1, 15, 1);
  pin_function(2, 1, 1);   // CAN line 2
  pin_function(2, 2, 1);
  pin_function(7, 1, 2);   // PWM outputs of the board
  pin_function(6, 5, 0);
  pin_function(5, 3, 0);
  input_pin(BR_HW_FAULT_PIN);
  input_pin(IC_HW_FAULT_PIN);
  input_pin(ADC_MUX_PIN_2);
  input_pin(ADC_MUX_PIN_1);
  input_pin(ICBR_SELF_IDENT_PIN);
  input_pin(FPGA_PIN);
}

void SM_Sys_Init(SSM_Sys* p) {
  gpioInit();
  UserMem.init(&UserMem);
  verHwSw.setVer(&verHwSw);
  systemStatus.brStatus.all = 0;
  adc.init(&adc);
  // Valid only after gpioInit has made the pin an input. It is read ahead of the network init, as
  // the node ID follows the unit identity.
  systemStatus.icbrID = cb_pin_level(ICBR_SELF_IDENT_PIN);
  sm_net.init(&sm_net);
  isrStats.msIsrCounter = 0;
  isrStats.fastIsrCounter = 0;
  isrStats.bgndCounter = 0;
  isrStats.adcIsrCounter = 0;
  generalSmProt.init(&generalSmProt);
  cur_par.init(&cur_par);
  leds.init(&leds);
  global_time.init(&global_time);
  allFaultsLister.num_of_words = 2;
  allFaultsLister.out_refresh_devisor = 1000;
  allFaultsLister.w_ptrs[0] = &systemStatus.bitFaults1;
  allFaultsLister.w_ptrs[1] = &systemStatus.bitFaults2;
  alarmsLister.num_of_words = 2;
  alarmsLister.out_refresh_devisor = 1000;
  alarmsLister.w_ptrs[0] = &smAlarm.bit_alarm[0];
  alarmsLister.w_ptrs[1] = &smAlarm.bit_alarm[1];
  smAlarm.init(&smAlarm);
  AutoOffset.FilterK = 167;
  AutoOffset.init(&AutoOffset);
  brSmCmd.init(&brSmCmd);
  brSmCtrl.init(&brSmCtrl);
  brPwm.init(&brPwm);
  brSmProt.init(&brSmProt);
  icSmCmd.init(&icSmCmd);
  icSmCtrl.init(&icSmCtrl);
  icPwm.init(&icPwm);
  icSmProt.init(&icSmProt);
  brThermalModel.init(&brThermalModel);
  faultWriter.num_of_words = 2;
  faultWriter.pntrToWordToWrite[0] = &systemStatus.bitFaults1;
  faultWriter.pntrToWordToWrite[1] = &systemStatus.bitFaults2;
  faultWriter.logger = &FaultLog;

  // At 100 counts per microsecond these are periods of 100 us and 1 ms. Timer 2 has no interrupt
  // and uses its full 32-bit range.
  start_timer(k1921::NT_TIMER0(), 9999, k1921::TIMER_CTRL_ON | k1921::TIMER_CTRL_INTEN);
  start_timer(k1921::NT_TIMER1(), 99999, k1921::TIMER_CTRL_ON | k1921::TIMER_CTRL_INTEN);
  start_timer(k1921::NT_TIMER2(), 0xFFFFFFFFu, k1921::TIMER_CTRL_ON);

  // The RAM table must already be filled, which cb_main does before calling this init.
  fw::set_vector_table(fw::fixed_ram<fw::Vector>(K1921_RAM_BASE));
  NVIC_SetPriorityGrouping(3);

  // Drops requests left pending, including any from the timers just started, before the lines are
  // enabled.
  line_off(TIM0_IRQn);
  line_off(TIM1_IRQn);
  line_off(ADC_SEQ0_LINE);
  // A lower number is more urgent: trip zone and ADC (1) preempt the fast step (4), which preempts
  // the 1 ms step (6).
  line_on(TIM0_IRQn, 4);
  line_on(TIM1_IRQn, 6);
  line_on(k1921::EPWM_TZ_0_IRQn, 1);
  line_on(ADC_SEQ0_LINE, 1);
  line_off(k1921::CAN1_IRQn);
  line_off(k1921::CAN2_IRQn);
  line_on(k1921::CAN1_IRQn, IRQ_PRIORITY_CAN);
  line_on(k1921::CAN2_IRQn, IRQ_PRIORITY_CAN);

  p->state = SYS_READY;
  // Comes after both PWM inits, so neither module is synchronised half configured.
  k1921::NT_PWM_SYNC()->PWM_SYNC = k1921::PWM_SYNC_ALL;
}

// Runs inside the timer 0 interrupt. Network and measurements go first, then the general
// protection, then each stage's control followed by its own protection.
void SM_Sys_Fast_Calc(SSM_Sys*) {
  sm_net.fast_calc(&sm_net);
  adc.fast_calc(&adc);
  dlog.update(&dlog);
  generalSmProt.fast_calc(&generalSmProt);
  udcCalibration.fast_calc(&udcCalibration);
  global_time.calc(&global_time);
  cur_par.calc(&cur_par);
  brSmCtrl.fast_calc(&brSmCtrl);
  brSmProt.fast_calc(&brSmProt);
  icSmCtrl.fast_calc(&icSmCtrl);
  icSmProt.fast_calc(&icSmProt);
  FW_PREEMPT_POINT("cb_fast_step_end");
}

void SM_Sys_ms_Calc(SSM_Sys*) {
  sm_net.ms_calc(&sm_net);
  adc.ms_calc(&adc);
  generalSmProt.ms_calc(&generalSmProt);
  AutoOffset.ms_calc(&AutoOffset);
  leds.msCalc(&leds);
  UserMem.ms_calc(&UserMem);
  global_time.ms_calc(&global_time);
  // Negative current is taken as 0, so an offset below zero never enters the thermal model.
  brThermalModel.Is = adc.Ibr.valueInstant > 0 ? adc.Ibr.valueInstant : 0;
  brThermalModel.calc(&brThermalModel);
  brSmCmd.ms_calc(&brSmCmd);
  brSmCtrl.ms_calc(&brSmCtrl);
  brSmProt.ms_calc(&brSmProt);
  icSmCmd.ms_calc(&icSmCmd);
  icSmCtrl.ms_calc(&icSmCtrl);
  icSmProt.ms_calc(&icSmProt);
  smAlarm.ms_calc(&smAlarm);
  // Built after the protections have run, so the word shows this pass. Brake-chopper byte 0x05 and
  // input-converter byte 0x02 give 0x0205; bits above the low byte of either word are dropped. The
  // listers below read these words through the pointers set at init, so they must follow.
  systemStatus.bitFaults1 =
      static_cast<uint16_t>((brSmProt.masked_bit_fault & 0xFFu) | (icSmProt.masked_bit_fault << 8));
  systemStatus.bitFaults2 = generalSmProt.masked_bit_fault;
  allFaultsLister.calc(&allFaultsLister);
  alarmsLister.calc(&alarmsLister);
  systemStatus.mainErrorCode = allFaultsLister.output;
  systemStatus.mainAlarmCode = alarmsLister.output;
  simulator.ms(&simulator);
  FW_PREEMPT_POINT("cb_ms_step_end");
}

void SM_Sys_Slow_Calc(SSM_Sys*) {
  UserMem.slow_calc(&UserMem);
  generalSmProt.slow_calc(&generalSmProt);
  sm_net.slow_calc(&sm_net);
  dlog.background_analizer(&dlog);
  global_time.slow_calc(&global_time);
  adc.slow_calc(&adc);
  cur_par.slow_calc(&cur_par);
  AutoOffset.slow_calc(&AutoOffset);
  // Recomputed on each pass, so a changed nominal value takes effect without a restart. Both
  // operands are plain integers and the quotient is in Q24: 1/825 becomes about 20336. The nominal
  // values must not be 0.
  drv_params._1_IbrNom = _IQ24div(1, drv_params.IbrNom);
  drv_params._1_IdcdcNom = _IQ24div(1, drv_params.IdcdcNom);
  drv_params._1_Unom = _IQ24div(1, drv_params.Unom);
  brPwm.slow(&brPwm);
  brSmProt.slow_calc(&brSmProt);
  icPwm.slow(&icPwm);
  icSmProt.slow_calc(&icSmProt);
  icSmCtrl.slow_calc(&icSmCtrl);
  faultWriter.slowCalc(&faultWriter);
  brThermalModel.slow_calc(&brThermalModel);
  smAlarm.slow_calc(&smAlarm);  // the alarm mask editor
  // Taken and cleared in one masked step: the tool may write the other switches meanwhile.
  if (sw.bit.Reboot) {
    cb_update<uint32_t>(sw.all, SYS_SW_REBOOT, 0, "cb_reboot_taken");
    // The request bit is already cleared, so a request made while either stage runs is dropped,
    // not postponed.
    if (icSmCtrl.state == IC_SM_CTRL_STOP && brSmCtrl.state == BR_SM_CTRL_STOP) USERMEMORY_ResetKeepingParameters();
  }
  AutoOffset.Enabled = sw.bit.AutoOffset ? 1 : 0;
  brPwmPeriodReadout = static_cast<uint16_t>(k1921::NT_PWM(BR_PWM_MODULE)->TBPRD.read());
  icPwmPeriodReadout = static_cast<uint16_t>(k1921::NT_PWM(IC_PWM_MODULE)->TBPRD.read());
}

void TIM0_IRQHandler() {
  const uint32_t start = k1921::NT_TIMER2()->VALUE;
  sm_sys.fast_calc(&sm_sys);
  isrStats.fastIsrCounter += 1;
  // Includes the time of interrupts that preempted the step, since timer 2 keeps counting. The
  // limit is 9500 of the 10000 counts in a period.
  isrStats.fastIsrTimer = elapsed_since(start);
  if (isrStats.fastIsrTimer > isrStats.fastIsrMaxTimer) isrStats.fastIsrMaxTimer = isrStats.fastIsrTimer;
  if (cb_overrun(isrStats.fastIsrTimer, FAST_ISR_MAX_CYCLES)) prot_raise(&generalSmProt.bit_fault, F1_GENERAL_FAST_CALC);
  k1921::NT_TIMER0()->INTSTATUS = k1921::TIMER_INTSTATUS_INT;
}

void TIM1_IRQHandler() {
  const uint32_t start = k1921::NT_TIMER2()->VALUE;
  sm_sys.ms_calc(&sm_sys);
  isrStats.msIsrCounter += 1;
  isrStats.msIsrTimer = elapsed_since(start);
  if (isrStats.msIsrTimer > isrStats.msIsrMaxTimer) isrStats.msIsrMaxTimer = isrStats.msIsrTimer;
  // The fast step can preempt this handler and raise its own bit in the same word; a plain OR
  // could lose that bit between its read and its write.
  if (cb_overrun(isrStats.msIsrTimer, MS_ISR_MAX_CYCLES)) prot_raise(&generalSmProt.bit_fault, F1_GENERAL_MS_CALC);
  k1921::NT_TIMER1()->INTSTATUS = k1921::TIMER_INTSTATUS_INT;
}

void EPWM_TZ_0_IRQHandler() { isrStats.tzIsrCounter += 1; }

// Tag 2 selects the second channel's variables; any other tag selects the first.
void cb_bt_callback(uint16_t par, uint16_t tag) { CanBTInterface_callback(tag == 2 ? &co2_vars : &co1_vars, par); }

void cb_drv_interface_callback(uint16_t par, uint16_t) { DRV_INTERFACE_callback(&drv_interface, par); }

void cb_erase_time_callback(uint16_t par, uint16_t) {
  if (par == CO_CALLBACK_DEFAULT || par == CO_CALLBACK_RESTORED) global_time.eraseTimeFlg = 0;
}

int cb_main() {
  resetCauseReadout = static_cast<uint16_t>(rdControlStr().resetCause);
  InitCLK();
  // The vector table's RAM copy; the system start-up points the base register at it.
  auto* ram_vectors = fw::fixed_ram<fw::Vector>(K1921_RAM_BASE);
  std::memcpy(static_cast<void*>(ram_vectors), &cb_vectors, sizeof cb_vectors);
  sm_sys.init(&sm_sys);
  // Enabled only after the whole init chain, so no handler meets a module that is not yet set up.
  __enable_irq();
  for (;;) {
    isrStats.bgndCounter += 1;
    sm_sys.slow_calc(&sm_sys);
    FW_BACKGROUND_PASS();
  }
}
