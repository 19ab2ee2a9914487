/*
 * Brings the traction master up, then divides its work between a 1 ms timer interrupt and an
 * endless background loop. tm_main copies the vector table to RAM, runs the start-up through
 * sm_sys and then repeats the slow step; TIM1_IRQHandler runs and times the 1 ms step. Within that
 * step data flows one way: received PDOs are unpacked, protections and controllers work on them,
 * and the outgoing PDOs are packed near the end. The two contexts and the CAN interrupt meet in
 * global module objects and in the switch word, from which the reboot request is taken under an
 * interrupt guard.
 */
#include "traction_master/sm_sys.h"

#include <cstring>
#include <initializer_list>

#include "common/dlog.h"
#include "common/global_time.h"
#include "common/logger.h"
#include "common/time_sources.h"
#include "canopen/co_bt_interface.h"
#include "canopen/co_drv_interface.h"
#include "k1921/co_can_k1921.h"
#include "k1921/flash_prog.h"
#include "k1921/rtc.h"
#include "k1921/startup.h"
#include "k1921/user_memory.h"
#include "k1921/version.h"
#include "platform/core/cortex_m.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_main.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/can.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/timer.h"
#include "traction_master/board.h"
#include "traction_master/cap_volt.h"
#include "traction_master/devices.h"
#include "traction_master/fault_reset.h"
#include "traction_master/sm_alarm.h"
#include "traction_master/sm_cmd_logic.h"
#include "traction_master/sm_ctrl.h"
#include "traction_master/sm_net.h"
#include "traction_master/sm_protect.h"

// Constant initialisation puts the four step pointers in place before any code runs, so tm_main
// can call sm_sys.init without preparing the object first.
constinit TSM_Sys sm_sys = SM_Sys_DEFAULTS;
SisrStats isrStats;

#define TM_LISTER(name) TBitsToEnumNums name = BITS_TO_ENUM_NUMS_DEFAULTS
TM_LISTER(faultsListerDrive1);
TM_LISTER(faultsListerDrive2);
TM_LISTER(faultsListerIPS);
TM_LISTER(alarmsLister);
TM_LISTER(faultsListerDcdc1);
TM_LISTER(faultsListerDcdc2);
TM_LISTER(faultsListerIcbr1);
TM_LISTER(faultsListerIcbr2);
TM_LISTER(faultsListerTd1);
TM_LISTER(faultsListerTd2);
TM_LISTER(faultsListerTd3);
TM_LISTER(faultsListerTd4);
TM_LISTER(faultsListerIpsDcdcBrFan);
TM_LISTER(faultsListerCoolerFanPump);
TM_LISTER(faultsListerBms1);
TM_LISTER(faultsListerBms2);
TM_LISTER(alarmsListerDcdc1);
TM_LISTER(alarmsListerDcdc2);
TM_LISTER(alarmsListerIcbr1);
TM_LISTER(alarmsListerIcbr2);
TM_LISTER(alarmsListerTd1);
TM_LISTER(alarmsListerTd2);
TM_LISTER(alarmsListerTd3);
TM_LISTER(alarmsListerTd4);
TM_LISTER(alarmsListerIpsDcdcBrFan);
TM_LISTER(alarmsListerCoolerFanPump);
TM_LISTER(alarmsListerBms1);
TM_LISTER(alarmsListerBms2);
#undef TM_LISTER

namespace fw::time_sources {
bool rtc_clock_ok() { return spiclock.ClockOk != 0; }
uint32_t rtc_packed_time() { return spiclock.packed_time; }
}  // namespace fw::time_sources

namespace {

// Stores the addresses of the words, not their values, so each word must outlive its lister; here
// they are members of global objects. The array w_ptrs must have room for the whole list, of which
// four words is the longest used. An empty list is allowed and leaves num_of_words at 0.
void wire(TBitsToEnumNums& l, uint16_t start, std::initializer_list<const uint16_t*> words) {
  l.counter = start;
  l.out_refresh_devisor = LISTER_REFRESH_DIVISOR;
  l.num_of_words = static_cast<uint16_t>(words.size());
  uint16_t i = 0;
  for (const uint16_t* w : words) l.w_ptrs[i++] = w;
}

void wire_unit4(TBitsToEnumNums& l, uint16_t start, const UfaultsFromPDO& u) {
  wire(l, start, {&u.f.fault1, &u.f.fault2, &u.f.fault3, &u.f.fault4});
}
// The auxiliary units' listers take the third word before the second.
void wire_unit3(TBitsToEnumNums& l, uint16_t start, const UfaultsFromPDO& u) {
  wire(l, start, {&u.f.fault1, &u.f.fault3, &u.f.fault2});
}

// Gives the 28 listers the start counts 0 to 27, so no two begin with the same counter. Inverters
// are numbered across both drives: Td1 and Td2 are drive 1's pair, while Td3 and Td4 read td1 and
// td2 of drive2Params. A new lister needs a start count here and, to be run, an entry in
// kScheduledListers.
void wire_listers() {
  wire(faultsListerDrive1, 0, {&smProtDrive1.bitFaultMasked});
  wire(faultsListerDrive2, 1, {&smProtDrive2.bitFaultMasked});
  wire(faultsListerIPS, 2, {&smProtIPS.bitFaultMasked});
  wire(alarmsLister, 3, {&smAlarm.masked_bit_alarm[0], &smAlarm.masked_bit_alarm[1]});
  wire_unit4(faultsListerDcdc1, 4, drive1Params.dcdcFaults);
  wire_unit4(faultsListerDcdc2, 5, drive2Params.dcdcFaults);
  wire_unit4(faultsListerIcbr1, 6, drive1Params.icbrFaults);
  wire_unit4(faultsListerIcbr2, 7, drive2Params.icbrFaults);
  wire_unit4(faultsListerTd1, 8, drive1Params.td1Faults);
  wire_unit4(faultsListerTd2, 9, drive1Params.td2Faults);
  wire_unit4(faultsListerTd3, 10, drive2Params.td1Faults);
  wire_unit4(faultsListerTd4, 11, drive2Params.td2Faults);
  wire_unit3(faultsListerIpsDcdcBrFan, 12, ipsParams.dcdcBrFanFaults);
  wire_unit3(faultsListerCoolerFanPump, 13, ipsParams.coolerFanPumpFaults);
  // The battery listers get no words and are absent from kScheduledListers, which is why 24 of the
  // 28 are run.
  wire(faultsListerBms1, 14, {});
  wire(faultsListerBms2, 15, {});
  wire_unit4(alarmsListerDcdc1, 16, drive1Params.dcdcAlarms);
  wire_unit4(alarmsListerDcdc2, 17, drive2Params.dcdcAlarms);
  wire_unit4(alarmsListerIcbr1, 18, drive1Params.icbrAlarms);
  wire_unit4(alarmsListerIcbr2, 19, drive2Params.icbrAlarms);
  wire_unit4(alarmsListerTd1, 20, drive1Params.td1Alarms);
  wire_unit4(alarmsListerTd2, 21, drive1Params.td2Alarms);
  wire_unit4(alarmsListerTd3, 22, drive2Params.td1Alarms);
  wire_unit4(alarmsListerTd4, 23, drive2Params.td2Alarms);
  wire_unit3(alarmsListerIpsDcdcBrFan, 24, ipsParams.dcdcBrFanAlarms);
  wire_unit3(alarmsListerCoolerFanPump, 25, ipsParams.coolerFanPumpAlarms);
  wire(alarmsListerBms1, 26, {});
  wire(alarmsListerBms2, 27, {});
}

// The 1 ms step calls these in array order, once each per step. The array size is fixed at 24:
// leaving out an entry would put a null pointer at the end, which the step's loop would
// dereference.
TBitsToEnumNums* const kScheduledListers[24] = {
    &faultsListerDrive1,   &faultsListerDrive2,       &faultsListerIPS,           &faultsListerDcdc1,
    &faultsListerDcdc2,    &faultsListerIcbr1,        &faultsListerIcbr2,         &faultsListerTd1,
    &faultsListerTd2,      &faultsListerTd3,          &faultsListerTd4,           &faultsListerIpsDcdcBrFan,
    &faultsListerCoolerFanPump, &alarmsListerDcdc1,   &alarmsListerDcdc2,         &alarmsListerIcbr1,
    &alarmsListerIcbr2,    &alarmsListerTd1,          &alarmsListerTd2,           &alarmsListerTd3,
    &alarmsListerTd4,      &alarmsListerIpsDcdcBrFan, &alarmsListerCoolerFanPump, &alarmsLister};

// The switch word is written bit by bit by the tool from the CAN interrupt: the request is
// taken and cleared in one masked step, so that a switch written meanwhile is not undone.
bool take_reboot_request() {
  // The guard spans both the test and the clear. Without it a CAN interrupt between reading and
  // writing back the word could set another switch bit, and the write would erase it.
  fw::IrqGuard g;
  if (!sw.bit.reboot) return false;
  FW_PREEMPT_POINT("tm_reboot_taken");
  sw.bit.reboot = 0;
  return true;
}

// The initial state counts as stopped too, so a drive that has not run since start-up does not
// hold up a reboot.
bool idle(uint16_t state) { return state == SM_CTRL_DR_INIT || state == SM_CTRL_DR_STOP; }

// Each pin has a two-bit function field in its port's register, so f must be 0 to 3. For B14 with
// function 1 the mask is 3 << 28 and the value 1 << 28; B15 adds 1 << 30, and the top four bits
// then read 5. The neighbouring fields keep their values.
void pin_function(unsigned port, unsigned pin, uint32_t f) {
  k1921::NT_GPIO(port)->ALTFUNCSET = 1u << pin;
  k1921::NT_COMMON_REG()->GPIOPCTL[port].modify(3u << (2 * pin), f << (2 * pin));
}

}  // namespace

void gpioInit() {
  constexpr unsigned A = 0, B = 1, C = 2, G = 6;
  pin_function(A, 11, 2);  // PWM1 B: LED 1
  pin_function(A, 12, 2);  // PWM2 B: LED 2
  pin_function(B, 14, 1);  // CAN channel 1
  pin_function(B, 15, 1);
  pin_function(C, 1, 1);  // CAN channel 2
  pin_function(C, 2, 1);
  pin_function(G, 10, 0);  // capture unit 3: torque sensor
  // The sensor's input is qualified: pin G10, port G sampled with a period of 250.
  k1921::CommonRegBlock* r = k1921::NT_COMMON_REG();
  r->GPIOQUALEN_GH.modify(1u << 10, 1u << 10);
  r->GPIOQUALMODE_GH.modify(1u << 10, 1u << 10);
  r->GPIOQUALSAMPLE.modify(0xFFFFu, 250u);
}

uint16_t memTestRequest = 0;

// A stored erase request must not wipe the hour meters at the next start-up.
void tm_erase_time_callback(uint16_t par, uint16_t) {
  if (par == CO_CALLBACK_DEFAULT || par == CO_CALLBACK_RESTORED) global_time.eraseTimeFlg = 0;
}

// The memory test's request byte shares a 16-bit word with its busy flag, so the tool writes
// a word of its own, which is handed on here; defaults and restores never start a test.
void tm_memtest_callback(uint16_t par, uint16_t) {
  // The request word is cleared below whatever the reason for the call, so a value brought in by a
  // restore cannot start a test at a later write.
  if (par == CO_CALLBACK_SDO_WRITE && memTestRequest != 0) UserMem.memTest.startTest = 1;
  memTestRequest = 0;
}

// Tag 2 selects the second CAN channel; any other tag falls to the first.
void tm_bt_callback(uint16_t par, uint16_t tag) { CanBTInterface_callback(tag == 2 ? &co2_vars : &co1_vars, par); }
void tm_drv_interface_callback(uint16_t par, uint16_t) { DRV_INTERFACE_callback(&drv_interface, par); }

// The block-transfer interface's reprogramming command, held for its delay, hands over.
void CanBT_StartFlashProgrammer() { StartFlashProgrammer(); }

// Runs once, before the main loop. Each protection and controller is bound here to the parameter
// block it will work on, and the 1 ms step calls them through these objects, so the timer and CAN
// interrupts are set up only after the modules. The RAM copy of the vector table must already
// exist when this is called.
void SM_Sys_Init(SSM_Sys* p) {
  dlog_init(&dlog);
  isrStats.msIsrMaxTimer = 0;
  isrStats.msIsrTimer = 0;
  isrStats.msIsrCounter = 0;
  verHwSw.setVer(&verHwSw);
  gpioInit();
  cmd.all = 0;
  adc.init(&adc);
  spiclock.init(&spiclock);
  sm_net.init(&sm_net);
  smProtDrive1.init(&smProtDrive1, &drive1Params);
  smProtDrive2.init(&smProtDrive2, &drive2Params);
  smProtIPS.init(&smProtIPS, &ipsParams);
  smCtrlDrive1.init(&smCtrlDrive1, &drive1Params);
  smCtrlDrive2.init(&smCtrlDrive2, &drive2Params);
  smCtrlIPS.init(&smCtrlIPS, &ipsParams);
  cmdLogic.init(&cmdLogic);
  leds.init(&leds);
  DIO_Init();
  trqMeasure.init(&trqMeasure);
  drive1Params.trackTD.init(&drive1Params.trackTD, TD_TRACK_TYPE_DCDC_SIM);
  drive2Params.trackTD.init(&drive2Params.trackTD, TD_TRACK_TYPE_DCDC_SIM);
  ipsParams.trackIPS.init(&ipsParams.trackIPS, IPS_TRACK_TYPE_DCDC_SIM);
  global_time.init(&global_time);
  faultLogs.init(&faultLogs);
  wire_listers();
  faultReset.init(&faultReset);
  // The logger samples in the 1 ms step: the tool scales its time axis by this rate.
  dlog.sampling_rate = TM_DLOG_SAMPLING_RATE;

  k1921::TimerBlock* t1 = k1921::NT_TIMER1();
  t1->INTSTATUS = k1921::TIMER_INTSTATUS_INT;
  // The timer counts from the reload value down through 0, so 99999 gives 100000 ticks, which is 1
  // ms at 100 MHz.
  t1->RELOAD = TM_TIMER1_RELOAD;
  t1->VALUE = TM_TIMER1_RELOAD;
  t1->CTRL = k1921::TIMER_CTRL_ON | k1921::TIMER_CTRL_INTEN;
  k1921::TimerBlock* t2 = k1921::NT_TIMER2();  // free-running down-counter of the run-time measurement
  t2->RELOAD = 0xFFFFFFFFu;
  t2->CTRL = k1921::TIMER_CTRL_ON;

  fw::set_vector_table(fw::fixed_ram<fw::Vector>(K1921_RAM_BASE));
  NVIC_SetPriorityGrouping(3);
  NVIC_DisableIRQ(TM_TIMER1_IRQ);
  // A request left pending from before this set-up is dropped, so that enabling the line does not
  // start a step at once.
  NVIC_ClearPendingIRQ(TM_TIMER1_IRQ);
  NVIC_EnableIRQ(TM_TIMER1_IRQ);
  NVIC_SetPriority(TM_TIMER1_IRQ, IRQ_PRIORITY_TIMER1);
  for (int irq : {k1921::CAN1_IRQn, k1921::CAN2_IRQn}) {
    NVIC_DisableIRQ(irq);
    NVIC_ClearPendingIRQ(irq);
    // On this core the lower number is the more urgent: CAN at 5 can interrupt the 1 ms step at 6.
    // Data shared between the two therefore needs guarding even inside the step.
    NVIC_SetPriority(irq, IRQ_PRIORITY_CAN);
    NVIC_EnableIRQ(irq);
  }
  p->state = SYS_READY;
}

extern "C" void TIM1_IRQHandler() {
  k1921::TimerBlock* t2 = k1921::NT_TIMER2();
  const uint32_t t0 = t2->VALUE;
  sm_sys.ms_calc(&sm_sys);
  ++isrStats.msIsrCounter;
  // The counter runs down, so the start value minus the present one is the elapsed time. Unsigned
  // arithmetic carries it across the wrap: from 5 to 0xFFFFFFFB is 10 ticks. The mask keeps 24
  // bits, so times of up to 16777215 ticks, about 168 ms, are measured correctly.
  isrStats.msIsrTimer = (t0 - t2->VALUE) & 0xFFFFFFu;
  if (isrStats.msIsrTimer > isrStats.msIsrMaxTimer) isrStats.msIsrMaxTimer = isrStats.msIsrTimer;
  if (isrStats.msIsrTimer > MS_ISR_OVERRUN_TICKS) {
    // The limit of 97000 ticks is 97 % of the period. The bits are set after this step's
    // protection calls have run, so those calls first meet them in the next step.
    smProtDrive1.bitFault |= F_1KHZ_OVERRUN;
    smProtDrive2.bitFault |= F_1KHZ_OVERRUN;
    smProtIPS.bitFault |= F_1KHZ_OVERRUN;
  }
  k1921::NT_TIMER1()->INTSTATUS = k1921::TIMER_INTSTATUS_INT;
}

// The order matters. Unpacking comes first so that all later modules see the same fresh data,
// protections run before the controllers, and packing follows both so that the PDOs carry this
// step's results.
void SM_Sys_ms_Calc(SSM_Sys*) {
  UnpackRpdo();
  collectDeviceStatuses();
  trqMeasure.msCalc(&trqMeasure);
  faultReset.calc(&faultReset);
  cmdLogic.ms_calc(&cmdLogic);
  sm_net.ms_calc(&sm_net);
  adc.ms_calc(&adc);
  drive1Params.calc(&drive1Params);
  drive2Params.calc(&drive2Params);
  ipsParams.calc(&ipsParams);
  smProtDrive1.msCalc(&smProtDrive1);
  smProtDrive2.msCalc(&smProtDrive2);
  smProtIPS.msCalc(&smProtIPS);
  tcs.calc(&tcs);
  smCtrlDrive1.msCalc(&smCtrlDrive1);
  smCtrlDrive2.msCalc(&smCtrlDrive2);
  smCtrlIPS.msCalc(&smCtrlIPS);
  smAlarm.ms_calc(&smAlarm);
  spiclock.msCalc(&spiclock);
  faultLogs.msCalc(&faultLogs);
  for (TBitsToEnumNums* l : kScheduledListers) l->calc(l);
  leds.msCalc(&leds);
  UserMem.ms_calc(&UserMem);
  // The board has no fast context to step the clock sets in, so the 1 ms step gives them the
  // steps of a millisecond at once; without them the hour meters and the event stamps stand.
  for (uint32_t k = 0; k < GLOBAL_TIME_CALC_FREQ; ++k) global_time.calc(&global_time);
  global_time.ms_calc(&global_time);
  const uint16_t speedBase = iqParameters.tdSpeedBaseVal;
  // The voltage control works in real speeds, the drives in per unit: with a base of 1500, 0.4 per
  // unit becomes 600. Its third and fourth speeds are the two inverters of drive 2.
  capVoltCtrl.td1speed = tmu::from_per_unit(drive1Params.driveParams.td1speed, speedBase);
  capVoltCtrl.td2speed = tmu::from_per_unit(drive1Params.driveParams.td2speed, speedBase);
  capVoltCtrl.td3speed = tmu::from_per_unit(drive2Params.driveParams.td1speed, speedBase);
  capVoltCtrl.td4speed = tmu::from_per_unit(drive2Params.driveParams.td2speed, speedBase);
  capVoltCtrl.calc(&capVoltCtrl);
  // Written after the controllers have run, so they can see this voltage only from the next step
  // on, whereas PackTpdo below already has it.
  drive1Params.voltageBySpeed = tmu::per_unit(capVoltCtrl.outputVoltage1, iqParameters.dcdcUdcBaseVal);
  drive2Params.voltageBySpeed = tmu::per_unit(capVoltCtrl.outputVoltage2, iqParameters.dcdcUdcBaseVal);
  DIO_fast_calc();
  PackTpdo();
  // Sampling after the packing records the state at the end of the step.
  dlog.update(&dlog);
  // Lies inside the measured time: the boot test advances the clock here to provoke an overrun.
  FW_PREEMPT_POINT("tm_ms_step_end");
}

void SM_Sys_Fast_Calc(SSM_Sys*) {
  // Not scheduled: this board has no fast context.
  sm_net.fast_calc(&sm_net);
  adc.fast_calc(&adc);
  // The 1 ms step updates the logger as well; scheduling this function too would add samples
  // beyond the rate given to the tool.
  dlog.update(&dlog);
  smProtDrive1.fastCalc(&smProtDrive1);
  smProtDrive2.fastCalc(&smProtDrive2);
}

// Runs in the background, where the timer and CAN interrupts can break in between any two calls.
// The reboot request comes last, so a reset follows the rest of the pass.
void SM_Sys_Slow_Calc(SSM_Sys*) {
  UserMem.slow_calc(&UserMem);
  smProtDrive1.slowCalc(&smProtDrive1);
  smProtDrive2.slowCalc(&smProtDrive2);
  smCtrlDrive1.slowCalc(&smCtrlDrive1);
  smCtrlDrive2.slowCalc(&smCtrlDrive2);
  smCtrlIPS.slowCalc(&smCtrlIPS);
  sm_net.slow_calc(&sm_net);
  dlog.background_analyzer(&dlog);
  global_time.slow_calc(&global_time);
  adc.slow_calc(&adc);
  spiclock.slowCalc(&spiclock);
  iqParameters.slowCalc(&iqParameters);
  DIO_slow_calc();
  SM_Sys_RebootRequest();
}

void SM_Sys_RebootRequest() {
  // The request is consumed before the states are checked, so a refused one does not linger and
  // reset the board when the drives stop later.
  if (take_reboot_request()) {
    // A request while any controller runs a mode is dropped; the tool asks again once all stop.
    if (idle(smCtrlDrive1.state) && idle(smCtrlDrive2.state) &&
        (smCtrlIPS.state == SM_CTRL_IPS_INIT || smCtrlIPS.state == SM_CTRL_IPS_STOP)) {
      USERMEMORY_ResetKeepingParameters();
    }
  }
}

int tm_main() {
  SystemInit();
  // The RAM copy of the vector table (the image has no RAM-resident code section).
  std::memcpy(static_cast<void*>(fw::fixed_ram<fw::Vector>(K1921_RAM_BASE)), &tm_vectors, sizeof tm_vectors);
  // Must follow the copy above, because the start-up points the core at the RAM table.
  sm_sys.init(&sm_sys);
  __enable_irq();
  for (;;) {
    ++isrStats.bgndCounter;
    sm_sys.slow_calc(&sm_sys);
    FW_BACKGROUND_PASS();
  }
}
