/*
 * Brings up the CAN stack on CAN1 and carries values between the PDO buffers and the module's
 * inputs, outputs, clock, card and protection. Init binds the card hooks and fills the dictionary
 * before it runs the first background pass. From then on the 1 ms step turns the drive status into
 * a code, steps the stack and packs the transmit buffers, while the background pass refreshes the
 * scale objects and runs the slower services. Received data is read from the RPDO_pack buffers,
 * either in a callback or by the 1 ms decoding. The contexts meet in co1_vars, pdoService and
 * these buffers.
 */
#include "dio_module/sm_net.h"

#include "canopen/co_bt_interface.h"
#include "canopen/co_drv_interface.h"
#include "canopen/co_msg.h"
#include "common/dlog.h"
#include "common/global_time.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/log_data.h"
#include "dio_module/SD_files/sd_fifo.h"
#include "dio_module/SD_files/remote_card.h"
#include "dio_module/SD_files/sd_card.h"
#include "dio_module/adc_drv.h"
#include "dio_module/can_gd32.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#if !FW_IMAGE_DIO_MODULE_EARLY
#include "dio_module/fault_writers.h"
#endif
#include "dio_module/flash_prog.h"
#include "dio_module/i2cmem.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_sys.h"
#include "cood1.h"
#include "platform/core/cortex_m.h"
#include "platform/gd32/can.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/misc.h"
#include "platform/gd32/rcu.h"
#include "platform/gd32/timer.h"

// constinit forces compile-time initialisation, so the function pointers in these tables are valid
// before any dynamic initialiser or interrupt can call through them.
constinit TsmNet sm_net = SM_NET_DEFAULTS;
constinit TPDOService pdoService = PDO_SERVICE_DEFAULTS;
constinit uint16_t drv_status_code = DRV_STATUS_INIT;
constinit uint16_t ravlon_group_number = 0;
constinit UTPDO_PACK1 TPDO_pack1 = {.u64 = 0};
constinit UTPDO_PACK2 TPDO_pack2 = {.u64 = 0};
constinit URPDO_PACK1 RPDO_pack1 = {.u64 = 0};
constinit URPDO_PACK RPDO_pack2 = {.u64 = 0}, RPDO_pack3 = {.u64 = 0};
constinit URPDO_PACK4 RPDO_pack4 = {.u64 = 0};
constinit URPDO_PACK RPDO_pack5 = {.u64 = 0}, RPDO_pack6 = {.u64 = 0}, RPDO_pack7 = {.u64 = 0},
                     RPDO_pack8 = {.u64 = 0};

namespace {
// Stopwatch TIMER4: prescaler 0, counting down from 0xFFFFFFFF, free-running.
void start_stopwatch() {
  // The timer's clock has to run before its registers are touched, because writes to an unclocked
  // peripheral are lost. The enable bit goes in last, together with the down direction, so
  // counting starts from the full 32-bit value. Elapsed ticks are the earlier reading minus the
  // later one, modulo 2^32.
  rcu_periph_clock_enable(RCU_TIMER4);
  gd32::TimerRegs& t = gd32::timer_regs(TIMER4);
  t.PSC = 0;
  t.CAR = 0xFFFFFFFFu;
  t.CNT = 0xFFFFFFFFu;
  t.CTL0 = gd32::TIMER_CTL0_DIR::mask | gd32::TIMER_CTL0_CEN::mask;
}

// Takes a field out of a payload: bits(0x1234, 8, 8) gives 0x12. The width must stay below 64,
// since a shift by 64 is undefined.
uint64_t bits(uint64_t v, unsigned pos, unsigned width) { return (v >> pos) & ((1ull << width) - 1u); }
// The cast to int8_t restores the sign that bits() drops: 0xC0 becomes -64.0, not 192.0.
[[maybe_unused]] float signed_byte(uint64_t v, unsigned pos) { return static_cast<float>(static_cast<int8_t>(bits(v, pos, 8))); }

// The block driver's journal line: one line queued whole.
void sd_driver_journal(const char* text) { SD_JournalLine(text); }

#if FW_IMAGE_DIO_MODULE_EARLY
// The earlier revision's card services take time and counters from the board.
void rtc_date(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* minute, uint16_t* second,
              uint16_t* ms) {
  *year = rtc.year;
  *month = rtc.month;
  *day = rtc.day;
  *hour = rtc.hour;
  *minute = rtc.minute;
  *second = rtc.second;
  *ms = rtc.ms;
}
uint32_t background_passes() { return isrCounters.slowCtr; }
uint32_t ms_interrupts() { return isrCounters.msIsrCtr; }
void tpdo1_words(int32_t* lo, int32_t* hi) {
  *lo = static_cast<int32_t>(TPDO_pack1.u32.PDO11);
  *hi = static_cast<int32_t>(TPDO_pack1.u32.PDO12);
}
void bind_card_time_sources() {
  sd_board_hooks.rtcDate = rtc_date;
  sd_board_hooks.backgroundPasses = background_passes;
  sd_board_hooks.msInterrupts = ms_interrupts;
  sd_board_hooks.tpdo1Words = tpdo1_words;
}

// Each received PDO goes into the data log while it runs: identifier and the two words.
void log_rpdo(uint16_t id, const SPDO_WORDS& w) {
  // A frame that arrives while logging is off or the FIFO is marked busy is dropped without being
  // counted. Past this point LogCounter rises whatever the write returns.
  if ((sd.LogStatus & SD_LOG_RUN) == 0 || SDLogFIFO.busy_flag) return;
  ++logdata.LogCounter;
  TSDDataUnit u{};
  u.time = logdata.ms;
  u.index = id;
  u.dataL = static_cast<int32_t>(w.PDO11);
  u.dataH = static_cast<int32_t>(w.PDO12);
  (void)SDLogFIFO.write(&SDLogFIFO, &u);
}
#else
// The journal writers: the module's masked fault word, the base board's four fault words
// and its alarm word (configured, not run).
void watch_faults() {
  // The writers keep pointers, not values, so the words they watch must outlive them. The module's
  // entry is the masked word, which keeps protections that are switched off out of the journal.
  T_SD_BitLogWriter& brask = SD_fault_Writer_Brask;
  brask.num_of_words = 1;
  brask.Type = SD_BIT_LOG_TYPE_MODULE_FAULT;
  brask.pntrToWordToWrite[0] = &sm_prot.MaskedFaults[0];
  T_SD_BitLogWriter& kb = SD_fault_Writer_KB21;
  kb.num_of_words = 4;
  kb.Type = SD_BIT_LOG_TYPE_KB_FAULT;
  for (unsigned i = 0; i < 4; ++i) kb.pntrToWordToWrite[i] = &pdoService.KB21_Faults[i];
  T_SD_BitLogWriter& alarm = SD_alarm_Writer_KB21;
  alarm.num_of_words = 1;
  alarm.Type = SD_BIT_LOG_TYPE_KB_ALARM;
  alarm.pntrToWordToWrite[0] = &pdoService.KB21_Alarms[0];
}

// While the card is enabled: new fault bits, and the snapshot at the rising edge of the base
// board's fault bit. The status is taken over only here, so a fault already set when the card
// becomes enabled is written at its first pass.
void journal_faults() {
  SD_fault_Writer_Brask.slow_calc(&SD_fault_Writer_Brask, &texts_enum32);
  SD_fault_Writer_KB21.slow_calc(&SD_fault_Writer_KB21, &texts_enum8);
  // The edge is found by comparing the new status byte with the stored one, so the store has to
  // come last. With 0x00 stored, a received 0x02 writes one snapshot; on the next pass 0x02 is
  // already stored and nothing is written until the bit has dropped and risen again.
  const uint16_t status = static_cast<uint16_t>(bits(RPDO_pack5.u64, 0, 8));
  if ((status & KB21_STATUS_FAULT) && !(pdoService.KB21_status & KB21_STATUS_FAULT)) SD_Cur_Par_Write();
  pdoService.KB21_status = status;
}

// TPDO2: the two analogue outputs' ranges.
void pack_tpdo2() {
  // The payload is built in a local and then assigned, which keeps the zeroed and half-filled
  // stages out of the shared buffer.
  UTPDO_PACK2 t2 = {.u64 = 0};
  // A limit of 4.0 times 0.05 is 0.2, or 51.2 counts of 1/256, and is sent as 51. A limit of 20.0
  // would give 256 and is capped at 255.
  t2.bit.dac1_max = PDO_pack_scaled(dacPWM.dac1.Max, PDO_SCALE_DAC_LIMIT);
  t2.bit.dac1_min = PDO_pack_scaled(dacPWM.dac1.Min, PDO_SCALE_DAC_LIMIT);
  t2.bit.dac2_max = PDO_pack_scaled(dacPWM.dac2.Max, PDO_SCALE_DAC_LIMIT);
  t2.bit.dac2_min = PDO_pack_scaled(dacPWM.dac2.Min, PDO_SCALE_DAC_LIMIT);
  TPDO_pack2.u64 = t2.u64;
}

// The base board's words and values as the fault snapshot writes them.
void decode_base_board(TPDOService* p) {
  // The buffers are copied once so that the fields below come from a single read of each. This
  // runs whether or not a new frame has arrived, so values from a silent sender stay as last
  // received.
  const uint64_t r2 = RPDO_pack2.u64, r3 = RPDO_pack3.u64, r5 = RPDO_pack5.u64, r6 = RPDO_pack6.u64,
                 r7 = RPDO_pack7.u64, r8 = RPDO_pack8.u64;
  p->KB21_Alarms[0] = static_cast<uint16_t>(bits(r7, 0, 16));
  for (unsigned i = 0; i < 4; ++i) p->KB21_Faults[i] = static_cast<uint16_t>(bits(r3, 16 * i, 16));
  p->KB21_sm_ctrl_state = static_cast<uint16_t>(bits(r5, 8, 8));
  // RPDO8 carries the full-scale values for the relative bytes elsewhere: power up to 511, current
  // up to 1023, speed up to 8191. While that buffer is still zero, the power, current and speeds
  // derived from it read 0.
  const float sc_power = static_cast<float>(bits(r8, 0, 9));
  const float sc_I = static_cast<float>(bits(r8, 9, 10));
  const float sc_speed = static_cast<float>(bits(r8, 19, 13));
  // A signed byte of 127 stands for full scale. With sc_power at 254, the byte 0xC0 is -64 and
  // gives -64 / 127 * 254 = -128.
  p->Power = signed_byte(r5, 24) / 127.0f * sc_power;
  p->U_dc = static_cast<float>(bits(r5, 32, 8)) * 5.0f;
  p->I_stator = signed_byte(r5, 40) / 127.0f * sc_I;
  p->U_inv = static_cast<float>(bits(r2, 56, 8)) * 100.0f / 255.0f;
  // Temperatures are sent with an offset of 40 to fit an unsigned byte: 65 means 25 degrees and 0
  // means -40, which is also the reading before any RPDO6 data.
  p->Temp_U = static_cast<float>(bits(r6, 0, 8)) - 40.0f;
  p->Temp_V = static_cast<float>(bits(r6, 8, 8)) - 40.0f;
  p->Temp_W = static_cast<float>(bits(r6, 16, 8)) - 40.0f;
  p->speed = signed_byte(r2, 8) / 127.0f * sc_speed;
  p->speed_ref = static_cast<float>(bits(r2, 0, 8)) / 127.0f * sc_speed;
  // Uses the same byte as the speed, but against a fixed full scale: 127 gives 75.0.
  p->output_freq = signed_byte(r2, 8) / 127.0f * 75.0f;
  // Object 1 of the scale table doubles as the multiplier here, so changing its value in
  // SM_Net_Slow_Calc also changes the unit of these three inputs.
  const int32_t percent = static_cast<int32_t>(co1_vars.co_scaleNum1);
  p->analog_input1 = static_cast<float>(snapshot_percent(adc.AIn1.Value, percent));
  p->analog_input2 = static_cast<float>(snapshot_percent(adc.AIn2.Value, percent));
  p->analog_input3 = static_cast<float>(snapshot_percent(adc.AIn3.Value, percent));
  p->Technical_ref = static_cast<float>(bits(r5, 48, 8)) / 127.0f * 100.0f;
  p->Technical_feedbck = static_cast<float>(bits(r5, 56, 8)) / 127.0f * 100.0f;
}

void configure_tpdo2(TCo_OdVars* ppc) {
  // A mapping entry holds the object index in its top 16 bits and the sub-index in the next 8.
  // TPDO1 takes sub-indexes 1 and 2 of 0x5305, TPDO2 takes 3 and 4. Unused entries are zeroed.
  ppc->co_TPDO2_1Mapping = 0x53050300u;
  ppc->co_TPDO2_2Mapping = 0x53050400u;
  ppc->co_TPDO2_3Mapping = ppc->co_TPDO2_4Mapping = 0;
  ppc->co_TPDO2ITime = 100;
  ppc->co_TPDO2EventTimer = 1000;
}
#endif
}  // namespace

uint8_t PDO_pack_analog(int32_t value) {
  // The shift keeps the sign, so a negative value turns into a huge unsigned number and falls
  // under the same cap as an overflow. An input of 0.5 is 8388608 and gives 64.
  const uint32_t shifted = static_cast<uint32_t>(value >> 17);
  return shifted > 255u ? 255u : static_cast<uint8_t>(shifted);
}

int32_t snapshot_percent(int32_t value, int32_t percent) {
  // The IQ24 value times the integer scale is already the percent; its integer part.
  return static_cast<int32_t>(static_cast<int64_t>(value) * percent / (int64_t{1} << 24));
}

uint8_t PDO_pack_scaled(int32_t value, int32_t scale) {
  // Adding 0x8000 rounds to the nearest count. With PDO_SCALE_DAC, 10.0 becomes 6710880, then
  // 6743648 after rounding, and 102 after the shift. A product below -0x8000 stays negative and
  // comes out as 255; a smaller negative one rounds to 0.
  const uint32_t shifted = static_cast<uint32_t>((_IQmpy(value, scale) + 0x8000) >> 16);
  return shifted > 255u ? 255u : static_cast<uint8_t>(shifted);
}

void SM_Net_Init(TsmNet* p) {
  start_stopwatch();
  // The port and the hooks must be bound before the card is initialised, since they are how the
  // card code reaches its status, registers and journal.
  sd_card_port = TSdCardPort{.status = &sd.status, .ReInitBit = &sd.ReInitBit, .LongFailCnt = &sd.LongFailCnt,
                             .Enable = &sd.Enable, .Version = &sd.Version, .journal = sd_driver_journal};
  sd_board_hooks.setupPort = sd_board_setup_port;
  sd_board_hooks.initializeCard = sd_initialization;
  sd_board_hooks.readRegisters = sd_board_read_registers;
#if FW_IMAGE_DIO_MODULE_EARLY
  bind_card_time_sources();
#endif
  drv_interface_fault_log = &sm_prot.faultLog;
  i2cmem.init(&i2cmem);
#if !FW_IMAGE_DIO_MODULE_EARLY
  sd.Init(&sd);  // the earlier revision initialises the card once, in the system init
#endif

  rcu_periph_clock_enable(RCU_GPIOB);
  // The identity objects are filled in before co_Init receives the dictionary.
  co1_vars.co_productCode = DIO_PRODUCT_CODE;
  co1_vars.co_revisionNumber = revisionNumber.all;
  ravlon_group_number = co1_groupEnum;

  T_CANOPENDRV_Settings settings = {.defaultNodeID = 1, .networkInterface = NET_INTERFACE_CAN, .callbackTag = 2,
                                    .cood_links = &CO1_LINKS,
                                    .CAN_links = {.CANRegs = CO_CAN1_REGS, .bitRate = CO_BITRATE_DEFAULT_CODE},
                                    .InterfaceTxFIFO = nullptr, .InterfaceRxFIFO = nullptr};
  co_Init(&co1_vars, &settings);
  co_CANInit(&co1_vars);

  // The alternate function is selected before the pins switch to that mode, so they never connect
  // to function 0 in between. Function 9 on PB5 and PB6 is CAN1 receive and transmit.
  gpio_af_set(GPIOB, 9, GPIO_PIN_5 | GPIO_PIN_6);
  gpio_mode_set(GPIOB, GPIO_MODE_AF, GPIO_PUPD_NONE, GPIO_PIN_5 | GPIO_PIN_6);
  gpio_output_options_set(GPIOB, GPIO_OTYPE_PP, GPIO_OSPEED_50MHZ, GPIO_PIN_5 | GPIO_PIN_6);
  // The interrupts open only after the stack and the pins are set up. Receive and transmit share
  // priority 5, so neither handler can preempt the other.
  nvic_irq_enable(CAN1_RX0_IRQn, 5, 0);
  nvic_irq_enable(CAN1_TX_IRQn, 5, 0);

  // The PDO set enters the dictionary after co_Init has run, so a re-initialisation is requested
  // behind it. The slow pass that ends this function gives co_Background its first run with both
  // in place.
  pdoService.init(&pdoService, &co1_vars);
  co1_vars.co_requestReInit = 1;
  FPsettings.sectorMask = FP_SECTOR_MASK;
#if !FW_IMAGE_DIO_MODULE_EARLY
  // Has to precede the slow pass below, which already runs the journal writers if the card is
  // enabled.
  watch_faults();
#endif
  p->slow_calc(p);
}

// There is no fast work, but the table entry must stay callable.
void SM_Net_Fast_Calc(TsmNet*) {}

void SM_Net_ms_Calc(TsmNet*) {
  // The fault is tested second and therefore wins if both bits are set, as they briefly are while
  // the protection enters its fail state. With neither bit set the last code stands, which after
  // reset is DRV_STATUS_INIT. The code is settled before msProc packs it below.
  if (drv_status.bit.running) drv_status_code = DRV_STATUS_RUNNING;
  if (drv_status.bit.fault) drv_status_code = DRV_STATUS_FAULT;
  Can1BTInterface.ms_calc(&Can1BTInterface, GET_INF_TIMER_VALUE(), &co1_vars);
  co_1ms_calc(&co1_vars);
  pdoService.msProc(&pdoService);
}

void SM_Net_Slow_Calc(TsmNet*) {
  Can1BTInterface.slow_calc(&Can1BTInterface);
  // The scales are separate members of the dictionary, so an array of pointers is needed to loop
  // over them.
  uint16_t* const scale[] = {
      &co1_vars.co_scaleNum0,  &co1_vars.co_scaleNum1,  &co1_vars.co_scaleNum2,  &co1_vars.co_scaleNum3,
      &co1_vars.co_scaleNum4,  &co1_vars.co_scaleNum5,  &co1_vars.co_scaleNum6,  &co1_vars.co_scaleNum7,
      &co1_vars.co_scaleNum8,  &co1_vars.co_scaleNum9,  &co1_vars.co_scaleNumA,  &co1_vars.co_scaleNumB,
      &co1_vars.co_scaleNumC,  &co1_vars.co_scaleNumD,  &co1_vars.co_scaleNumE,  &co1_vars.co_scaleNumF,
      &co1_vars.co_scaleNum10, &co1_vars.co_scaleNum11, &co1_vars.co_scaleNum12, &co1_vars.co_scaleNum13,
      &co1_vars.co_scaleNum14, &co1_vars.co_scaleNum15, &co1_vars.co_scaleNum16, &co1_vars.co_scaleNum17,
      &co1_vars.co_scaleNum18, &co1_vars.co_scaleNum19, &co1_vars.co_scaleNum1A, &co1_vars.co_scaleNum1B,
      &co1_vars.co_scaleNum1C, &co1_vars.co_scaleNum1D, &co1_vars.co_scaleNum1E, &co1_vars.co_scaleNum1F};
  // The whole table is set to 1 and the two exceptions follow, so their order matters. It is
  // rewritten on each pass, and a value written over the network lasts only until the next one.
  for (uint16_t* s : scale) *s = 1;
  co1_vars.co_scaleNum1 = 100;
  co1_vars.co_scaleNumD = 11;
  co_Background(&co1_vars);
  pdoService.backgroundProc(&pdoService);
  drv_interface.calc(&drv_interface);
  StartFlashProgrammer();
#if !FW_IMAGE_DIO_MODULE_EARLY
  // Writers run only with the card enabled; until then the stored base board status stays
  // unchanged, which leaves a pending fault edge to be found later.
  if (sd.Enable != 0) journal_faults();
#endif
}

void PDO_service_init(TPDOService*, TCo_OdVars* ppc) {
  ppc->co_TPDO1_1Mapping = 0x53050100u;
  ppc->co_TPDO1_2Mapping = 0x53050200u;
  ppc->co_TPDO1_3Mapping = ppc->co_TPDO1_4Mapping = 0;
  ppc->co_TPDO1ITime = FW_IMAGE_DIO_MODULE_EARLY ? 50 : 100;
  ppc->co_TPDO1EventTimer = 50;
#if !FW_IMAGE_DIO_MODULE_EARLY  // the earlier revision configures TPDO1 only
  configure_tpdo2(ppc);
#endif
// RPDO n takes the sub-index pair 2n - 1 and 2n of object 0x5306. For n = 3 the entries are
// 0x53060500 and 0x53060600. The expansion is several statements, so it cannot be the body of an
// unbraced if.
#define DIO_RPDO(n, id)                                                                   \
  ppc->co_RPDO##n##_1Mapping = 0x53060000u | static_cast<uint32_t>(2 * n - 1) << 8;      \
  ppc->co_RPDO##n##_2Mapping = 0x53060000u | static_cast<uint32_t>(2 * n) << 8;          \
  ppc->co_RPDO##n##_3Mapping = ppc->co_RPDO##n##_4Mapping = 0;                            \
  ppc->co_RPDO##n##COBID = id
  // Each identifier is a function base plus node 1, the base board: 0x180 + 1 here. The second
  // group of four uses the bases 0x200 to 0x500.
  DIO_RPDO(1, 0x181);
  DIO_RPDO(2, 0x281);
  DIO_RPDO(3, 0x381);
  DIO_RPDO(4, 0x481);
  DIO_RPDO(5, 0x201);
  DIO_RPDO(6, 0x301);
  DIO_RPDO(7, 0x401);
  DIO_RPDO(8, 0x501);
#undef DIO_RPDO
}

void PDO_service_msProc([[maybe_unused]] TPDOService* p) {
  UTPDO_PACK1 t1 = {.u64 = 0};
  // The masks match the field widths of 3, 4 and 9 bits, so higher bits of the source words are
  // dropped. These fields fill the first two bytes, and each analogue value then has a byte of its
  // own.
  t1.bit.drv_status = drv_status_code & 7u;
  t1.bit.dio_ouput = dio.output_vect.all & 0xFu;
  t1.bit.dio_input = dio.input.all & 0x1FFu;
  t1.bit.analog_input1 = PDO_pack_analog(adc.AIn1.Value);
  t1.bit.analog_input2 = PDO_pack_analog(adc.AIn2.Value);
  t1.bit.analog_input3 = PDO_pack_analog(adc.AIn3.Value);
  t1.bit.analog_output1 = PDO_pack_scaled(adc.Dac_fback1.Value, PDO_SCALE_DAC);
  t1.bit.analog_output2 = PDO_pack_scaled(adc.Dac_fback2.Value, PDO_SCALE_DAC);
  TPDO_pack1.u64 = t1.u64;
#if !FW_IMAGE_DIO_MODULE_EARLY
  pack_tpdo2();
  decode_base_board(p);
#endif
  dio.output_vect_prev = dio.output_vect.all;
}

void PDO_service_backgroundProc(TPDOService* p) {
  // Set again on each pass, so clearing enableTPDO elsewhere does not last. The value written to
  // the stack is 3 where TPDO2 is configured and 1 where only TPDO1 is.
  p->enableTPDO = 1;
  co1_vars.co_PDOTransmitEna = p->enableTPDO ? (FW_IMAGE_DIO_MODULE_EARLY ? 1 : 3) : 0;
}

void PDO_Service_unpack_RPDO1(TPDOService*, URPDO_PACK1* pack) {
  const SRPDO_PACK1_KB r = pack->bit_KB;
  dio.output_PDO.all = static_cast<uint16_t>(r.dio_ouput);
  // The byte becomes an IQ24 reference by a plain integer product. With a scale of 65791, 128
  // counts give 8421248, about 0.502. Even 255 counts at the larger scale fit in 32 bits.
  dacPWM.dac1.Value = static_cast<int32_t>(r.DAC1_ref) * PDO_SCALE_1_DAC;
  dacPWM.dac2.Value = static_cast<int32_t>(r.DAC2_ref) * PDO_SCALE_1_DAC;
#if !FW_IMAGE_DIO_MODULE_EARLY
  // Linear between the limits: 0 counts give min_Frequency and 255 end just below max_Frequency.
  dio.Frequency = dio.min_Frequency +
                  _IQmpy(static_cast<int32_t>(r.TTL_ref) * PDO_SCALE_1_TTL, dio.max_Frequency - dio.min_Frequency);
  dio.TTL_func = static_cast<uint16_t>(r.TTL_func);
#endif
}

#if FW_IMAGE_DIO_MODULE_EARLY
void co_RPDO1_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) {
  // Frames from any node are logged before the sender is examined. RPDO_pack1 is shared between
  // senders, so nodeID tells whose data it holds.
  log_rpdo(static_cast<uint16_t>(nodeID + 0x180u), RPDO_pack1.u32);
  if (nodeID == BASE_BOARD_NODE_ID) {
    isrCounters.CAN_KB_Ctr = 0;
    pdoService.unpack_RPDO1(&pdoService, &RPDO_pack1);
  } else if (nodeID == CHARGER_NODE_ID) {
    isrCounters.CAN_Charger_Ctr = 0;
  }
}
// The logged identifier is rebuilt from the function base and the sender: node 1 gives 0x281.
void co_RPDO2_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x280u, RPDO_pack2.u32); }
void co_RPDO3_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x380u, RPDO_pack3.u32); }
void co_RPDO4_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x480u, RPDO_pack4.u32); }
void co_RPDO5_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x200u, RPDO_pack5.u32); }
void co_RPDO6_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x300u, RPDO_pack6.u32); }
void co_RPDO7_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x400u, RPDO_pack7.u32); }
void co_RPDO8_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) { log_rpdo(nodeID + 0x500u, RPDO_pack8.u32); }
#else
void PDO_Service_unpack_RPDO4(TPDOService*, URPDO_PACK4* pack) {
  const uint32_t rtc_time = static_cast<uint32_t>(pack->bit.RTC_time);
  // Only the low halves are subtracted, modulo 2^16, and the result is read as signed. A local
  // 0x0001 against a received 0xFFFF gives 2, so a carry between the two readings does no harm.
  // Positive means the local time is ahead.
  global_time.delta = static_cast<int16_t>(static_cast<uint16_t>(global_time.packedAbsoluteTime & 0xFFFFu) -
                                           static_cast<uint16_t>(rtc_time & 0xFFFFu));
}

void co_RPDO1_Callback(uint16_t nodeID, uint16_t, TCo_OdVars*) {
  // Clearing the counter is what keeps the protection from raising a lost connection. Only the
  // base board's frame may drive the outputs; the charger's frame merely proves that its link is
  // alive.
  if (nodeID == BASE_BOARD_NODE_ID) {
    isrCounters.CAN_KB_Ctr = 0;
    pdoService.unpack_RPDO1(&pdoService, &RPDO_pack1);
  } else if (nodeID == CHARGER_NODE_ID) {
    isrCounters.CAN_Charger_Ctr = 0;
  }
}

void co_RPDO4_Callback(uint16_t, uint16_t, TCo_OdVars*) {
  // The first RPDO4 in SYS_INIT sets the clock and moves the system to SYS_READY, so later frames
  // only refresh the time difference. A received time of 0 makes the clock take its numeric fields
  // instead.
  if (sm_sys.state == SYS_INIT) {
    rtc.timeToSet = static_cast<uint32_t>(RPDO_pack4.bit.RTC_time);
    rtc.setTimeFlag = 1;
    global_time.unpackAbsTimeFlag = 1;
    sm_sys.state = SYS_READY;
  }
  pdoService.unpack_RPDO4(&pdoService, &RPDO_pack4);
}
#endif

void callback_RTC(uint16_t par, uint16_t, TCo_OdVars*) {
  // Reading the object must not set the clock, so only a write counts. The written value is copied
  // to timeToSet because the periodic clock read refreshes packed_time.
  if (par == CO_CALLBACK_SDO_WRITE) {
    rtc.timeToSet = rtc.packed_time;
    rtc.setTimeFlag = 1;
  }
}

void callback_SD_COMMAND(uint16_t par, uint16_t, TCo_OdVars*) { SD_CommandCallback(par); }

void callback_BTcmd(uint16_t par, uint16_t, TCo_OdVars* ppc) { CanBTInterface_callback(ppc, par); }

void callback_drv_interface(uint16_t par, uint16_t, TCo_OdVars*) { DRV_INTERFACE_callback(&drv_interface, par); }

void callback_dlog_dio(uint16_t par, uint16_t tag, TCo_OdVars* ppc) { callback_dlog(par, tag, ppc); }
