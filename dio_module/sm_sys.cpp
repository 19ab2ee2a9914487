/*
 * Starts the I/O module and divides its work between timer interrupts and an endless background
 * loop. dio_main masks interrupts, sets the vector table, revision word and peripheral clocks,
 * initialises the network and system objects, and only then unmasks. From there a 10 kHz handler
 * runs measurement, protection and logging, a 1 ms handler runs the slower control steps, and the
 * loop does work without a deadline. Handlers and loop reach that work through the function
 * pointers in sm_sys and sm_net, and share global objects such as adc, sd and dlog.
 */
#include "dio_module/sm_sys.h"

#include "canopen/co_odvars.h"
#include "common/dlog.h"
#include "common/dlog_trigger.h"
#include "common/global_time.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"
#include "fw_build_version.h"
#include "platform/core/cortex_m.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_main.h"
#include "platform/core/fw_reg.h"
#include "platform/gd32/basic_timer.h"
#include "platform/gd32/gd32_types.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/misc.h"
#include "platform/gd32/rcu.h"
#include "platform/gd32/timer.h"

constinit TSM_Sys sm_sys = SM_Sys_DEFAULTS;
constinit URevisionNumber revisionNumber = {.all = 0};
constinit TisrCounters isrCounters = {};
constinit TCmd cmd = {.all = 0};
constinit Tled leds = LED_DEFAULTS;
constinit uint16_t globalIsrState = 0;
constinit uint32_t cpu_id = 0;
constinit uint32_t VendorToken = 0x44494F31u;


namespace {
constexpr uint32_t kAhb1 = 0x1Fu | 1u << 6 | 1u << 22;  // GPIO A-E, G; DMA1
// TIMER1-6, SPI1, SPI2, USART1, USART2, UART3, UART4.
constexpr uint32_t kApb1 = 0x3Fu | 1u << 14 | 1u << 15 | 1u << 17 | 1u << 18 | 1u << 19 | 1u << 20;
// TIMER0, TIMER7, USART0, ADC0-2, SPI0, SPI3, SPI4.
constexpr uint32_t kApb2 = 1u << 0 | 1u << 1 | 1u << 4 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 12 | 1u << 13 | 1u << 20;

constexpr uint32_t kLedPins = 1u << LED_VD1_PIN | 1u << LED_VD2_PIN;

void led(unsigned pin, bool on) {
  if (on) {
    gpio_bit_set(GPIOC, 1u << pin);
  } else {
    gpio_bit_reset(GPIOC, 1u << pin);
  }
}

// Stops the counter first, so that period, count and flag change while it stands still, and sets
// the enable bit last. The rate is the timer clock over (prescaler + 1) x period: 200 MHz / 10 /
// 20000 gives 1 kHz.
void start_timer(uint32_t base, uint32_t prescaler, uint32_t period) {
  gd32::TimerRegs& t = gd32::timer_regs(base);
  t.CTL0 = 0;
  t.PSC = prescaler;
  t.CAR = period - 1u;  // the counter runs 0 .. CAR: CAR + 1 counts per update
  t.CNT = 0;
  t.INTF = 0;
  t.DMAINTEN = gd32::TIMER_DMAINTEN_UPIE::mask;
  t.CTL0 = gd32::TIMER_CTL0_CEN::mask;
}

// The flags clear on a written 0 and ignore a written 1, so this plain write drops the update flag
// alone. A read-modify-write could lose a flag raised in between.
void clear_update(uint32_t base) { gd32::timer_regs(base).INTF = ~gd32::TIMER_INTF_UPIF_BIT; }

uint32_t stopwatch() { return GET_INF_TIMER_VALUE(); }

// An entry reading of 1000 and a present one of 400 give 600 ticks. The time includes interrupts
// that preempted the measured handler, and the maximum only grows here.
void record_duration(uint32_t start, uint32_t& duration, uint32_t& max) {
  duration = start - stopwatch();  // the stopwatch counts down
  if (duration > max) max = duration;
}

void store_version_constants() {
  sm_sys.GIT_VersionShortHash = VERSION_SHORT_HASH;
  sm_sys.GIT_CommitTimestamp = VERSION_TIMESTAMP;
  sm_sys.GIT_UncommitedFiles = VERSION_UNCOMMITED_FILES;
}

#if FW_IMAGE_DIO_MODULE_EARLY
// Two timer interrupts only: the clocks count in the 1 ms work.
void start_millisecond_interrupts() {
  start_timer(gd32::kTIMER6, MS_TIMER_PRESCALER, MS_TIMER_PERIOD);
  nvic_irq_enable(TIMER6_IRQn, 2, 0);
}

// No ready gating: the card runs from the start.
void ready_gating(TSM_Sys*) {}

// A fixed revision word; the version constants are stored once the module runs.
void stamp_revision() { revisionNumber.all = DIO_EARLY_REVISION; }
void stamp_after_start() { store_version_constants(); }
#else
// The 1 ms work and the clock interrupt, which the clock's slewing shortens or lengthens.
void start_millisecond_interrupts() {
  start_timer(gd32::kTIMER6, MS_TIMER_PRESCALER, MS_TIMER_PERIOD);
  start_timer(gd32::kTIMER5, MS_TIMER_PRESCALER, MS_TIMER_PERIOD);
  // A lower number preempts a higher one: TIMER1 at 1 interrupts both, and the clock at 2
  // interrupts the millisecond work at 3, so a long pass of that work does not hold up the clock.
  nvic_irq_enable(TIMER5_DAC_IRQn, 2, 0);
  nvic_irq_enable(TIMER6_IRQn, 3, 0);
}

// Ready at the first time PDO of the base board, or once the wait has passed 10000 ms: in
// the 10001st millisecond. Until then the card stays off.
void ready_gating(TSM_Sys* p) {
  // Runs ahead of sd.ms_calc in the same millisecond, so the card step sees this pass's decision.
  // Nothing here leaves SYS_READY again, and the wait count stops there.
  if (p->state != SYS_READY) ++pdoService.RPDO4_wait_cnt;
  if (p->state == SYS_READY || pdoService.RPDO4_wait_cnt > SYS_READY_WAIT_MS) {
    sd.Enable = 1;
    p->state = SYS_READY;
  } else {
    sd.Enable = 0;
  }
}

// The revision word from the build's version constants and the calendar of its time.
void stamp_revision() {
  // The order matters: the calendar is computed from the stored timestamp, and the revision word
  // from the calendar fields.
  store_version_constants();
  PosixTimeStampToDataFormat(&sm_sys);
  revisionNumber.all = SM_Sys_RevisionWord(&sm_sys);
}
void stamp_after_start() {}
#endif
}  // namespace

// Must run before the peripherals are set up, since they need their clocks to take register
// writes. Each write keeps the bits already set.
void RCU_enable() {
  gd32::RcuRegs& rcu = gd32::rcu_regs();
  rcu.AHB1EN = rcu.AHB1EN | kAhb1;
  rcu.APB1EN = rcu.APB1EN | kApb1;
  rcu.APB2EN = rcu.APB2EN | kApb2;
  rcu.CFG1 = rcu.CFG1 | gd32::RCU_CFG1_TIMERSEL::mask;
}

#if !FW_IMAGE_DIO_MODULE_EARLY
// Takes off whole years, then days, then months. 1690848000 leaves 18316800 s in 2023, which is
// day 213; the 212 days of January to July come off and give 1 August, 00:00:00. The leap rule of
// every fourth year holds from 1970 to 2099.
void PosixTimeStampToDataFormat(TSM_Sys* p) {
  uint32_t t = p->GIT_CommitTimestamp;
  uint32_t year = 1970;
  // A leap year is taken off only when all 366 days have passed, so 31 December of a leap year
  // stays in its year as day 366.
  while (t > 31535999u && ((year % 4u) != 0 || t >= 31622400u)) {
    t -= (year % 4u) == 0 ? 31622400u : 31536000u;
    ++year;
  }
  uint32_t day_of_year = 1;
  while (t >= 86400u) {
    t -= 86400u;
    ++day_of_year;
  }
  const uint8_t month_days[12] = {31, static_cast<uint8_t>((year % 4u) == 0 ? 29 : 28), 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  uint32_t month = 1;
  while (month < 12 && day_of_year > month_days[month - 1]) {
    day_of_year -= month_days[month - 1];
    ++month;
  }
  p->day = day_of_year;
  p->month = month;
  p->year = year;
  p->hour = t / 3600u;
  p->minute = (t % 3600u) / 60u;
  p->second = t % 60u;
}

uint32_t SM_Sys_RevisionWord(const TSM_Sys* p) {
  URevisionNumber r = {.all = 0};
  r.bit.Major = (p->GIT_VersionShortHash >> 20) & 0xFFu;
  r.bit.Minor = (p->GIT_VersionShortHash >> 12) & 0xFFu;
  r.bit.Day = p->day & 0x1Fu;
  r.bit.Month = p->month & 0x0Fu;
  // Adding 48 makes the year 2000 a multiple of 256: 2023 + 48 = 2071, and 2071 % 256 = 23.
  r.bit.Year = ((p->year + 48u) % 256u) & 0x7Fu;
  return r.all;
}
#endif

void LED_init(Tled*) {
  gpio_mode_set(GPIOC, GPIO_MODE_OUTPUT, GPIO_PUPD_NONE, kLedPins);
  gpio_output_options_set(GPIOC, GPIO_OTYPE_PP, GPIO_OSPEED_2MHZ, kLedPins);
}

// With protection in PROT_ON_OK, VD2 is lit steadily and VD1 is dark. In other states VD1 blinks:
// lit for counts 0 to 499, dark for 500 to 999.
void LED_msCalc(Tled* p) {
  ++p->timer1;
  ++p->timer2;
  if (sm_prot.state == PROT_ON_OK) {
    if (p->timer1 >= 500) p->timer1 = p->timer2 = 0;
    led(LED_VD1_PIN, false);
    led(LED_VD2_PIN, true);
  } else {
    if (p->timer1 >= 1000) p->timer1 = p->timer2 = 0;
    led(LED_VD1_PIN, p->timer1 < 500);
    led(LED_VD2_PIN, false);
  }
}

void SM_Sys_Init(TSM_Sys*) {
  dlog_init(&dlog);
  adc.init(&adc);
  dio.init(&dio);
  dacPWM.init(&dacPWM);
  global_time.init(&global_time);
  sd.Init(&sd);
  sm_prot.init(&sm_prot);
  leds.init(&leds);
  start_timer(gd32::kTIMER1, 0, FAST_TIMER_PERIOD);
  // The grouping comes before the enables because nvic_irq_enable encodes priorities by it. With
  // all four bits for preemption, the subpriority has no effect.
  nvic_priority_group_set(NVIC_PRIGROUP_PRE4_SUB0);
  nvic_irq_enable(TIMER1_IRQn, 1, 0);
  start_millisecond_interrupts();
}

void SM_Sys_Fast_Calc(TSM_Sys*) {
  adc.fast_calc(&adc);
  sm_prot.fast_calc(&sm_prot);
#if !FW_IMAGE_DIO_MODULE_EARLY
  dio.fast_calc(&dio);
#endif
  dlog.update(&dlog);
  dlogTrigger.main(&dlogTrigger, &dlog);
}

void SM_Sys_ms_Calc(TSM_Sys* p) {
  ready_gating(p);
  dacPWM.dac1.Feedback = adc.Dac_fback1.Value;
  dacPWM.dac2.Feedback = adc.Dac_fback2.Value;
  dacPWM.calc(&dacPWM);
  sd.ms_calc(&sd);
#if FW_IMAGE_DIO_MODULE_EARLY
  // No clock interrupt on the earlier revision: the clocks count here.
  rtc.msCalc(&rtc);
  global_time.ms_calc(&global_time);
#endif
  sm_prot.ms_calc(&sm_prot);
  dlog.background_analyzer(&dlog);
  dio.ms_calc(&dio);
  leds.msCalc(&leds);
  // The 10 kHz interrupt may have renewed the measurements since the first copy, so the feedback
  // is taken again for later readers.
  dacPWM.dac1.Feedback = adc.Dac_fback1.Value;
  dacPWM.dac2.Feedback = adc.Dac_fback2.Value;
}

void SM_Sys_Slow_Calc(TSM_Sys*) {
  if (cmd.bit.mcu_reset) {
    cmd.bit.mcu_reset = 0;
    // Masks every interrupt but the NMI, so no handler runs between here and the reset.
    __set_FAULTMASK(1);
    NVIC_SystemReset();
  }
  adc.slow_calc(&adc);
#if FW_IMAGE_DIO_MODULE_EARLY
  sd.DeleteOldEnable = 1;
#endif
  sd.slow_calc(&sd);
  dlog.background_analyzer(&dlog);
  rtc.slowCalc(&rtc);
  global_time.slow_calc(&global_time);
  sm_prot.slow_calc(&sm_prot);
  dlogTrigger.background(&dlogTrigger, &dlog, &co1_vars);
  GPIOvalue.slow_calc(&GPIOvalue);
#if !FW_IMAGE_DIO_MODULE_EARLY
  dio.slow_calc(&dio);
#endif
}

void TIMER1_IRQHandler() {
  const uint32_t start = stopwatch();
  // Cleared before the work: an update that comes during it sets the flag again and brings another
  // entry instead of being lost.
  clear_update(gd32::kTIMER1);
  ++isrCounters.pwmIsrCtr;
  sm_sys.fast_calc(&sm_sys);
  sm_net.fast_calc(&sm_net);
  record_duration(start, isrCounters.pwmIsrDuration, isrCounters.pwmIsrDurationMax);
}

void TIMER6_IRQHandler() {
  const uint32_t start = stopwatch();
  clear_update(gd32::kTIMER6);
  ++isrCounters.CAN_KB_Ctr;
  ++isrCounters.CAN_Charger_Ctr;
  ++isrCounters.msIsrCtr;
  sm_sys.ms_calc(&sm_sys);
  sm_net.ms_calc(&sm_net);
  record_duration(start, isrCounters.msIsrDuration, isrCounters.msIsrDurationMax);
}

#if !FW_IMAGE_DIO_MODULE_EARLY
void TIMER5_DAC_IRQHandler() {
  clear_update(gd32::kTIMER5);
  rtc.msCalc(&rtc);
  global_time.ms_calc(&global_time);
  // Each interrupt counts as one millisecond but lasts 1.005 or 0.995 ms, so an offset shrinks by
  // about 5 ms per second. A delta of 0 takes the short period.
  gd32::timer_regs(gd32::kTIMER5).CAR = (global_time.delta > 0 ? CLOCK_PERIOD_LONG : CLOCK_PERIOD_SHORT) - 1u;
}
#endif

int dio_main() {
  const fw::IrqState entry = fw::irq_save();
  globalIsrState = static_cast<uint16_t>(entry & 1u);
  fw::set_vector_table(dio_vector_table());
  stamp_revision();
  RCU_enable();
  cpu_id = fw::block_at<fw::Reg32>(CPU_ID_ADDRESS)->read();
  sm_net.init(&sm_net);
  sm_sys.init(&sm_sys);
  rtc.init(&rtc);
  __enable_irq();
  stamp_after_start();
  for (;;) {
    ++isrCounters.slowCtr;
    sm_sys.slow_calc(&sm_sys);
    sm_net.slow_calc(&sm_net);
    FW_BACKGROUND_PASS();
  }
}
