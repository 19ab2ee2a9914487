#include "traction_drive/sm_sys.h"

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "canopen/co_drv_interface.h"
#include "canopen/co_odvars.h"
#include "common/dlog.h"
#include "common/global_time.h"
#include "common/logger.h"
#include "common/sat.h"
#include "k1921/co_can_k1921.h"
#include "k1921/flash_prog.h"
#include "k1921/rtc.h"
#include "k1921/user_memory.h"
#include "k1921/version.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_main.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/qep.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/timer.h"
#include "platform/k1921/wdt.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_offset.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/latch.h"
#include "traction_drive/ctrl/posspeed_eqep.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/sm_cmd_logic.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/temper_convert.h"
#include "traction_drive/ctrl/simulator.h"
#include "traction_drive/ctrl/thermal_model.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/flash_md5.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/td_objects.h"
#include "traction_drive/td_pwm_events.h"

using namespace k1921;

// ---------------------------------------------------------------------------------------------
// Chip start-up variants of this image.

namespace {

void pause(uint32_t passes) {
  for (uint32_t i = 0; i < passes; ++i) {
    __asm volatile("" ::: "memory");
  }
}

void select_clock(uint32_t source, uint32_t pause_passes) {
  CommonRegBlock* r = NT_COMMON_REG();
  do {
    r->SYS_CLK = source;
    pause(pause_passes);
  } while (SYS_CLK_CURR_SRC::get(r->SYS_CLK) != source);
}

// Pin-function values of the safe state (from the reset value 0) and the pins whose
// pin-function field and alternate function are kept as the bootloader left them.
// PLL_CTRL bit 31: the PLL's power-down.
constexpr uint32_t kPllCtrlPowerDown = 1u << 31;

// The clock-switch waits have no limit, as on the other K1921 boards: a source that never
// reports itself selected stops the start-up (or the reset) here, before anything runs on a
// wrong clock.

constexpr uint32_t kPinCtl[kGpioPorts] = {0x0000AAAAu, 0x00000080u, 0x00000AAAu, 0x00AAAAAAu,
                                          0x008A2AA2u, 0x55500A9Au, 0x02A9AA60u, 0x00005554u};
constexpr uint32_t kPinCtlKept[kGpioPorts] = {0, 0x0000003Fu, 0, 0, 0x0030000Cu, 0, 0, 0xFFFF0000u};
constexpr uint32_t kAltFuncClr[kGpioPorts] = {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFFFFu, 0xFFFFF7FFu,
                                              0xFFFFFBFCu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

}  // namespace

namespace td {

void Init_Clk_Pll_Div_Fvco200() {
  CommonRegBlock* r = NT_COMMON_REG();
  select_clock(SYS_CLK_SRC_REF, 50);
  r->PLL_OD = 0;
  r->PLL_NR = 1;
  r->PLL_CTRL.modify(PLL_CTRL_PLL_DIV::mask, 0);
  r->PLL_NF = 48;
  r->SYS_CLK = SYS_CLK_SRC_PLL;
  while (SYS_CLK_CURR_SRC::get(r->SYS_CLK) != SYS_CLK_SRC_PLL) pause(250);
}

void Init_Clk_Pll_Div_Fvco400() {
  CommonRegBlock* r = NT_COMMON_REG();
  select_clock(SYS_CLK_SRC_REF, 50);
  r->PLL_OD = 0;
  r->PLL_NR = 1;
  r->PLL_CTRL.modify(PLL_CTRL_PLL_DIV::mask, PLL_CTRL_PLL_DIV::val(1));
  r->PLL_NF = 98;
  r->SYS_CLK = SYS_CLK_SRC_PLL;
  while (SYS_CLK_CURR_SRC::get(r->SYS_CLK) != SYS_CLK_SRC_PLL) pause(250);
}

void Init_Clk_Pll() {
  CommonRegBlock* r = NT_COMMON_REG();
  select_clock(SYS_CLK_SRC_REF, 50);
  r->PLL_OD = 2;
  r->PLL_NR = 1;
  r->PLL_NF = 48;
  r->SYS_CLK = 3;
  while (SYS_CLK_CURR_SRC::get(r->SYS_CLK) != 3u) pause(250);
}

void K1921VK01T_GPIO_SafeInit() {
  CommonRegBlock* c = NT_COMMON_REG();
  for (unsigned port = 0; port < kGpioPorts; ++port) {
    GpioBlock* g = NT_GPIO(port);
    g->OUTENCLR = 0xFFFFFFFFu;
    g->ALTFUNCCLR = kAltFuncClr[port];
    c->GPIOPCTL[port].modify(~kPinCtlKept[port], kPinCtl[port]);
  }
}

void InitCLK() {
  CommonRegBlock* r = NT_COMMON_REG();
  NT_BOOTFLASH()->T_ACC = 6;
  Init_Clk_Pll_Div_Fvco200();
  r->APB_CLK = 0x010FFFFFu;
  for (int i = 0; i < 100; ++i) {
    r->PER_RST0 = 0;
    r->PER_RST1 = 0;
  }
  r->PER_RST0 = 0xFFFFFFFFu;
  r->PER_RST1 = 0xFFFFFFFFu;
  r->GPIODEN0 = 0xFFFFFFFFu;
  r->GPIODEN1 = 0xFFFFFFFFu;
  r->GPIODEN2 = 0xFFFFFFFFu;
  r->GPIODEN3 = 0xFFFFFFFFu;
  r->ADC_CTRL0 = 0x0F0F0F0Fu;
  r->ADC_CTRL1 = 0x0F0F0F0Fu;
  r->ADC_CTRL2 = 0x0F0F0F0Fu;
  r->UART_CLK = 0x07070707u;
  r->SPI_CLK = 0x00070000u;
  K1921VK01T_GPIO_SafeInit();
}

void propReset() {
  fw::irq_save();
  CommonRegBlock* r = NT_COMMON_REG();
  select_clock(SYS_CLK_SRC_REF, 50);
  r->PLL_NR = 1;
  r->PLL_NF = 24;
  r->PLL_OD = 0;
  r->PLL_CTRL &= ~kPllCtrlPowerDown;
  r->SYS_CLK = SYS_CLK_SRC_REF;
  select_clock(SYS_CLK_SRC_PLL, 50);
#if FW_TARGET
  fw::cm4::scb()->AIRCR = 0x05FA0004u;
  __DSB();
#else
  NVIC_SystemReset();
#endif
}

void reset_keeping_parameters() { USERMEMORY_Reset(&UserMem, propReset); }

void defaultISRhandler() {
#if FW_TARGET
  for (;;) {
  }
#endif
}

}  // namespace td

int32_t td_reciprocal_nominal(int16_t x) {
  const int32_t v = fw::sat_f32_to_i32(static_cast<float>(x) * 65536.0f);
  if (v == 0) return 0;
  return fw::sat_f32_to_i32(65536.0f / static_cast<float>(v) * 16777216.0f);
}

// ---------------------------------------------------------------------------------------------
// Supervisor.

namespace {

uint32_t stopwatch() { return NT_TIMER2()->VALUE; }

// The fast interrupt's watchdog has stopped the board; the background owes the record and the
// reset. RAM is cleared by the reset, so this starts false.
struct WatchdogTrip {
  bool tripped;
  uint32_t waited;  // milliseconds since, for the bound
};
constinit WatchdogTrip g_watchdog = {};

void setup_line(int irq, uint32_t priority) {
  NVIC_DisableIRQ(irq);
  __DSB();
  NVIC_ClearPendingIRQ(irq);
  NVIC_SetPriority(irq, priority);
  NVIC_EnableIRQ(irq);
}

}  // namespace

// Command 1 of the block-transfer word, seen by the 1 ms and the background step until the
// hand-over: the drive is stopped and blocked, and the watchdog, which the flash-programming
// agent does not serve, is switched off before it takes over.
void CanBT_FlashProgramCommandSeen() {
  td::port::pwm_off();
  sm_ctrl.state = CTRL_STOP;
  WdtBlock* w = NT_WDT();
  w->LOCK = WDT_LOCK_ACCESS;
  w->CTRL = 0;
  sm_prot_raise(2, F2_FLASH_PROGRAM);
}
// The command held for its delay hands over to the agent.
void CanBT_StartFlashProgrammer() { StartFlashProgrammer(); }

void SM_Sys_Init(SSM_Sys* p) {
  dlog_init(&dlog);
  for (int irq = 0; irq < TD_IRQ_LINES; ++irq) {
    NVIC_DisableIRQ(irq);
    __DSB();
    NVIC_ClearPendingIRQ(irq);
  }
  verHwSw.setVer(&verHwSw);
  cmd.all = 0;
  drv_status.all = 0;
  drv_params.pwm_freq = 8999;
  drv_params.fastcalc_prd = 1864;
  sm_prot.NumOfRWFault = 0;
  sw.HardwareType = 0;
  userMemory.init(&userMemory);
  adc.init(&adc);
  sm_net.init(&sm_net);
  // Requests are dictionary words and so are saved with the parameters: one saved while
  // pending must not act again at every start (a reboot request would reset the board for ever).
  sw.Reboot = 0;
  sw.ChangeCANnodeId = 0;
  sm_prot.NumOfRWFault = 0;
  sm_prot.RWFaultState = 0;
  ext_dido.init(&ext_dido);
  sm_prot.init(&sm_prot);
  sm_cmd_logic.init(&sm_cmd_logic);
  sm_ctrl.init(&sm_ctrl);
  pwm.init(&pwm);
  cur_par.init(&cur_par);
  global_time.init(&global_time);
  pult_faults_lister.out_refresh_devisor = 1000;
  pult_faults_lister.num_of_words = 4;
  pult_faults_lister.w_ptrs[0] = &sm_prot.masked_bit_fault1;
  pult_faults_lister.w_ptrs[1] = &sm_prot.masked_bit_fault2;
  pult_faults_lister.w_ptrs[2] = &sm_prot.masked_bit_fault3;
  pult_faults_lister.w_ptrs[3] = &sm_prot.masked_bit_fault4;
  pult_alarms_lister.out_refresh_devisor = 1500;
  pult_alarms_lister.num_of_words = 2;
  pult_alarms_lister.w_ptrs[0] = reinterpret_cast<const volatile uint16_t*>(&sm_alarm.bit_alarm1);
  pult_alarms_lister.w_ptrs[1] = reinterpret_cast<const volatile uint16_t*>(&sm_alarm.bit_alarm2);
  AutoOffset.FilterK = 167;
  AutoOffset.init(&AutoOffset);
  TemperConvert.init(&TemperConvert);
  ThermalModel.init(&ThermalModel);
  HFInjection.init(&HFInjection);
  Exitation.init(&Exitation);
  DPReCAP.Init(&DPReCAP);
  Latch.init(&Latch);
  adc.slow_calc(&adc);  // scale factors before the remaining inits
  AutoUdCalibration.init(&AutoUdCalibration);
  Simulator.init(&Simulator);
  const int32_t fx[6] = {0, 0x333333, 0x666666, 0x999999, 0x1000000, 0x2000000};
  const int32_t fy[6] = {0x199999, 0x333333, 0x666666, 0x999999, 0x1000000, 0x2000000};
  for (unsigned i = 0; i < 6 && i < LOOKUPXY_COUNT; ++i) {
    FluxCurve.X[i] = fx[i];
    FluxCurve.Y[i] = fy[i];
  }
  FluxCurve.Count = 6;
  rmpTrqRef.Ts = 0x4189;  // the torque ramp runs at 1 ms
  {
    fw::IrqGuard g;
    TimerBlock* t1 = NT_TIMER1();
    t1->INTSTATUS = TIMER_INTSTATUS_INT;
    t1->RELOAD = TD_TIMER1_RELOAD;
    t1->CTRL = TIMER_CTRL_ON | TIMER_CTRL_INTEN;
    TimerBlock* t2 = NT_TIMER2();
    t2->RELOAD = 0xFFFFFFFFu;
    t2->CTRL = TIMER_CTRL_ON;
    NVIC_SetPriorityGrouping(4);
    setup_line(TD_IRQ_1MS, IRQ_PRIORITY_1K);
    setup_line(TD_IRQ_CAN1, IRQ_PRIORITY_CAN);
    setup_line(TD_IRQ_CAN2, IRQ_PRIORITY_CAN);
    setup_line(TD_IRQ_FAST, IRQ_PRIORITY_10K);
    setup_line(TD_IRQ_ADC_START, IRQ_PRIORITY_ADC);
    setup_line(TD_IRQ_CAP3, IRQ_PRIORITY_CAP);
    setup_line(TD_IRQ_CAP4, IRQ_PRIORITY_CAP);
    setup_line(TD_IRQ_CAP5, IRQ_PRIORITY_CAP);
    p->state = SYS_READY;
    sysTickers.reset(&sysTickers);
  }
  __enable_irq();
}

void SM_Sys_Fast_Calc(SSM_Sys*) {
  sm_net.fast_calc(&sm_net);
  adc.fast_calc(&adc);
  sm_prot.fast_calc(&sm_prot);
  sm_ctrl.fast_calc(&sm_ctrl);
  global_time.calc(&global_time);
  cur_par.calc(&cur_par);
  AutoUdCalibration.fast_calc(&AutoUdCalibration);
  DPReCAP.Angle6Calc(&DPReCAP);
  DPReCAP.AngleErrorCalc(&DPReCAP);
  DPReCAP.calc_10k(&DPReCAP);
  DPReCAP.AngleCalc(&DPReCAP);
  DPReCAP.SpeedCalc(&DPReCAP);
  if (posspeedEqep.enabled == 1) posspeedEqep.calc(&posspeedEqep);
  Latch.fast_calc(&Latch);
  pwm.GPIO_view(&pwm);
}

void SM_Sys_ms_Calc(SSM_Sys*) {
  sm_alarm.fast_calc(&sm_alarm);
  sm_net.ms_calc(&sm_net);
  ext_dido.fast_read(&ext_dido);
  ext_dido.fast_write(&ext_dido);
  sm_ctrl.ms_calc(&sm_ctrl);
  sm_cmd_logic.ms_calc(&sm_cmd_logic);
  TemperConvert.msCalc(&TemperConvert);
  rmp.ms_calc(&rmp);
  rmp_add.ms_calc(&rmp_add);
  rmpTrqRef.ms_calc(&rmpTrqRef);
  AutoOffset.fast_calc(&AutoOffset);
  AutoUdCalibration.ms_calc(&AutoUdCalibration);
  ThermalModel.Is = cur_par.fIs.output;
  ThermalModel.calc(&ThermalModel);
  Latch.ms_calc(&Latch);
  adc.ms_calc(&adc);
  sm_prot.ms_calc(&sm_prot);
  Exitation.ms_calc(&Exitation);
  cur_par.ms_calc(&cur_par);
  pwm.ms_calc(&pwm);
  DPReCAP.ms_calc(&DPReCAP);
  sysTickers.ms_calc(&sysTickers);
  Can1BTInterface.ms_calc(&Can1BTInterface, stopwatch(), &co1_vars);
  Can2BTInterface.ms_calc(&Can2BTInterface, stopwatch(), &co2_vars);
  RTCclock.msCalc(&RTCclock);
  userMemory.ms_calc(&userMemory);
  global_time.ms_calc(&global_time);
  pult_faults_lister.calc(&pult_faults_lister);
  pult_alarms_lister.calc(&pult_alarms_lister);
  // Watchdog of the fast interrupt, which clears the counter: two whole milliseconds without
  // it, once it has run, stop the board. The record and the reset are left to the background
  // (the next pass starts with them): this interrupt may have cut into a parameter-memory
  // request of the background, which is not re-entrant. Should the background not come, the
  // board resets without the record.
  const uint32_t missed = sysTickers.dropCounter_PWM++;
  if (g_watchdog.tripped) {
    if (++g_watchdog.waited > TD_WATCHDOG_RECORD_WAIT_MS) td::propReset();
  } else if (missed >= 2 && sysTickers.counter_PWM != 0) {
    td::port::pwm_off();
    g_watchdog.tripped = true;
  }
}

void SM_Sys_Slow_Calc(SSM_Sys*) {
  if (g_watchdog.tripped) {  // the fast interrupt was lost: record it, then reset
    td_log_now(PWM_WATCHDOG_EVENT);
    td::propReset();
    return;
  }
  Can1BTInterface.slow_calc(&Can1BTInterface);
  Can2BTInterface.slow_calc(&Can2BTInterface);
  userMemory.slow_calc(&userMemory);
  RTCclock.slowCalc(&RTCclock);
  sm_prot.slow_calc(&sm_prot);
  sm_net.slow_calc(&sm_net);
  dlog.background_analyzer(&dlog);
  global_time.slow_calc(&global_time);
  rmp.slow_calc(&rmp);
  rmp_add.slow_calc(&rmp_add);
  rmpTrqRef.slow_calc(&rmpTrqRef);
  pwm.slow_calc(&pwm);
  adc.slow_calc(&adc);
  cur_par.slow_calc(&cur_par);
  Exitation.slow_calc(&Exitation);
  ThermalModel.slow_calc(&ThermalModel);
  TemperConvert.SlowCalc(&TemperConvert);
  DPReCAP.slow_calc(&DPReCAP);
  sm_ctrl.slow_calc(&sm_ctrl);
  RotorObserver.slow_calc(&RotorObserver);
  drv_params._1_I_nom = td_reciprocal_nominal(drv_params.I_nom);
  drv_params._1_U_nom = td_reciprocal_nominal(drv_params.U_nom);
  drv_params._1_Udc_nom = td_reciprocal_nominal(drv_params.Udc_nom);
  drv_params._1_If_nom = td_reciprocal_nominal(drv_params.If_nom);
  drv_params.power = 19200;
  // A reboot request is served only with the drive stopped; otherwise it is dropped.
  if (sw.Reboot & 1) {
    sw.Reboot = 0;
    if (td::port::ctrl_state() == td::port::kCtrlStop) td::reset_keeping_parameters();
  }
  // Sensor offsets are tuned while running fast enough.
  if (td::port::auto_offset_state(sm_ctrl.state) && cur_par.speed >= 0x199999 && (sw.AutoOffset & 1)) {
    AutoOffset.slow_calc(&AutoOffset);
  }
  // The encoder is set up once, the first time the background finds it enabled.
  if (posspeedEqep.enabled == 1) {
    if (!sm_sys.QEP_initOk) {
      sm_sys.QEP_initOk = 1;
      SM_Sys_QEP_INIT(&sm_sys);
    }
    posspeedEqep.slow_calc(&posspeedEqep);
  }
  dlog.sampling_rate = td::port::pwm_frequency();
}

void SM_Sys_QEP_INIT(SSM_Sys*) {
  posspeedEqep.speed_nom = static_cast<float>(drv_params.speed_nom);
  posspeedEqep.pole_pairs = static_cast<uint16_t>(drv_params.p);
  posspeedEqep.Posspeed_CTL.bit.dir = 1;
  posspeedEqep.Posspeed_CTL.bit.index_en = 0;
  posspeedEqep.RevolutionCounter = 0;
  // Port G pins 10-12, the position sensor's, to the encoder unit (pin function 1); from now
  // on they no longer feed the capture units.
  constexpr unsigned kPortG = 6;
  for (unsigned pin = 10; pin <= 12; ++pin) {
    NT_COMMON_REG()->GPIOPCTL[kPortG].modify(3u << (2u * pin), 1u << (2u * pin));
  }
  NT_GPIO(kPortG)->ALTFUNCSET = (1u << 10) | (1u << 11) | (1u << 12);
  posspeedEqep.QEPxREGS = NT_QEP(1);
  posspeedEqep.init(&posspeedEqep);
}

// ---------------------------------------------------------------------------------------------
// Interrupt handlers.

void TIM1_IRQHandler() {
  SSysTickers& t = sysTickers;
  t.prevCpuTimer_ms = stopwatch();
  ++t.counter_1ms;
  sm_sys.ms_calc(&sm_sys);
  if (++t.background_drop_counter > TD_BACKGROUND_STARVED_MS) sm_prot_raise(2, F2_PROGRAM_BACKGROUND);
  if (t.T_ms > t.T_ms_max) t.T_ms_max = t.T_ms;
  t.T_ms = t.prevCpuTimer_ms - stopwatch();
  if (t.T_ms > t.T_msProtect) {
    if (t.overload_1msFlag) sm_prot_raise(2, F2_PROGRAM_1K);
    t.overload_1msFlag = 1;
  } else {
    t.overload_1msFlag = 0;
  }
  NT_TIMER1()->INTSTATUS = TIMER_INTSTATUS_INT;
}

void EPWM_X_IRQHandler() {
  SSysTickers& t = sysTickers;
  t.prevCpuTimer_pwm = stopwatch();
  ++t.counter_PWM;
  t.dropCounter_PWM = 0;
  sm_sys.fast_calc(&sm_sys);
  dlog.update(&dlog);
  t.T_pwm = (t.prevCpuTimer_pwm - stopwatch()) & 0xFFFFFFu;
  if (t.T_pwm > t.T_pwmProtect) sm_prot_raise(2, F2_PROGRAM_10K);
  if (t.T_pwm > t.T_pwm_max) t.T_pwm_max = t.T_pwm;
}

void EPWM_3_IRQHandler() {
  EPWM_X_IRQHandler();
  td_pwm_event_clear(3);
}

void EPWM_0_IRQHandler() {
  EPWM_X_IRQHandler();
  td_pwm_event_clear(0);
}

void EPWM_8_IRQHandler() {
  SSysTickers& t = sysTickers;
  t.prevCpuTimer_adc = stopwatch();
  ++t.counter_ADC;
  td_adc_start_all();
  t.T_adc = (t.prevCpuTimer_adc - stopwatch()) & 0xFFFFFFu;
  if (t.T_adc > t.T_adcProtect) sm_prot_raise(2, F2_PROGRAM_ADC);
  if (t.T_adc > t.T_adc_max) t.T_adc_max = t.T_adc;
  td_pwm_event_clear(8);
}

namespace {
// A position-sensor edge accepted by the sensor module (one per channel and carrier period).
void count_capture(uint16_t& channel_counter) {
  sysTickers.CounterCAP_isr = static_cast<uint16_t>((sysTickers.CounterCAP_isr + 1u) & 0xFu);
  ++channel_counter;
}
}  // namespace

void ECAP3_IRQHandler() {
  if (DPReCAP_CaptureEdge(&DPReCAP, 0)) count_capture(sysTickers.cap0_counter);
}
void ECAP4_IRQHandler() {
  if (DPReCAP_CaptureEdge(&DPReCAP, 1)) count_capture(sysTickers.cap1_counter);
}
void ECAP5_IRQHandler() {
  if (DPReCAP_CaptureEdge(&DPReCAP, 2)) count_capture(sysTickers.cap2_counter);
}

void td_bt_callback(uint16_t par, uint16_t tag) { CanBTInterface_callback(tag == 2 ? &co2_vars : &co1_vars, par); }

void td_drv_interface_callback(uint16_t par, uint16_t) { DRV_INTERFACE_callback(&drv_interface, par); }

int td_main() {
#if !FW_TARGET
  // What the reset handler does on the chip: the vector table in RAM, the table base on it.
  auto* ram_vectors = fw::fixed_ram<fw::Vector>(0x20000000u);
  std::memcpy(static_cast<void*>(ram_vectors), &td_vectors, sizeof td_vectors);
  fw::set_vector_table(ram_vectors);
#endif
  td::InitCLK();
  fw::irq_save();
  td::port::pwm_off();
  sm_sys.init(&sm_sys);
  for (;;) {
    ++sysTickers.counter_main_loop;
    sysTickers.background_drop_counter = 0;
    flashMD5.slow(&flashMD5);
    sm_sys.slow_calc(&sm_sys);
    FW_BACKGROUND_PASS();
  }
}
