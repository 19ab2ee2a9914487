// The I/O module's supervisor objects in isolation: calendar of the build time and the revision
// word, the PDO byte packing and RPDO1 decoding, and the protection's states, latching, mask
// editing and event-log writes; the discrete inputs and outputs and the frequency output.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "canopen/co_odvars.h"
#include "canopen/co_pdo.h"
#include "cood1.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"
#include "dio_module/sm_sys.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/system_model.h"

namespace {

#if !FW_IMAGE_DIO_MODULE_EARLY
struct CalendarRow {
  const char* name;
  uint32_t stamp;
  uint32_t year, month, day, hour, minute, second;
};
// Expected dates computed independently (date -u -d @stamp).
const CalendarRow kCalendar[] = {
    {"build_of_this_tree", 1764596111u, 2025, 12, 1, 13, 35, 11},
    {"leap_day", 1709217000u, 2024, 2, 29, 14, 30, 0},
    {"last_second_of_leap_year", 1735689599u, 2024, 12, 31, 23, 59, 59},
    {"first_second_of_2025", 1735689600u, 2025, 1, 1, 0, 0, 0},
    {"epoch", 0u, 1970, 1, 1, 0, 0, 0},
    {"first_of_march_after_leap_day", 1709251200u, 2024, 3, 1, 0, 0, 0},
};

TEST(DioSys, CommitTimeToCalendar) {
  for (const auto& r : kCalendar) {
    TSM_Sys s = SM_Sys_DEFAULTS;
    s.GIT_CommitTimestamp = r.stamp;
    PosixTimeStampToDataFormat(&s);
    EXPECT_EQ(s.year, r.year) << r.name;
    EXPECT_EQ(s.month, r.month) << r.name;
    EXPECT_EQ(s.day, r.day) << r.name;
    EXPECT_EQ(s.hour, r.hour) << r.name;
    EXPECT_EQ(s.minute, r.minute) << r.name;
    EXPECT_EQ(s.second, r.second) << r.name;
  }
}

TEST(DioSys, RevisionWordOfTheBuild) {
  TSM_Sys s = SM_Sys_DEFAULTS;
  s.GIT_CommitTimestamp = 1764596111u;
  s.GIT_VersionShortHash = 0x5d12ca3u;
  PosixTimeStampToDataFormat(&s);
  URevisionNumber r = {.all = SM_Sys_RevisionWord(&s)};
  EXPECT_EQ(r.bit.Year, 25u);
  EXPECT_EQ(r.bit.Month, 12u);
  EXPECT_EQ(r.bit.Day, 1u);
  EXPECT_EQ(r.bit.Major, 0x5Du);
  EXPECT_EQ(r.bit.Minor, 0x12u);
  EXPECT_EQ(r.all, (25u << 25) | (12u << 21) | (1u << 16) | (0x5Du << 8) | 0x12u);
}
#endif

// The storage layout of the modules in the field: block start and check word of each range
// and class, the first-index offsets and the number of indices. A module keeps its stored
// parameters across this firmware only if all of them agree.
TEST(DioDictionary, StorageLayoutOfTheModulesInTheField) {
  struct Block {
    const char* name;
    uint16_t start, check;
    const uint16_t &got_start, &got_check;
  };
  const Block blocks[] = {
      {"1rw", 0, 8, co1_SPIrange1rw, co1_SPIrange1rwCRC},
      {"1wp", 10, 336, co1_SPIrange1rwp, co1_SPIrange1rwpCRC},
      {"1swp", 338, 338, co1_SPIrange1rwps, co1_SPIrange1rwpsCRC},
      {"2rw", 340, 646, co1_SPIrange2rw, co1_SPIrange2rwCRC},
      {"2wp", 648, 673, co1_SPIrange2rwp, co1_SPIrange2rwpCRC},
      {"2swp", 675, 731, co1_SPIrange2rwps, co1_SPIrange2rwpsCRC},
      {"3rw", 733, 736, co1_SPIrange3rw, co1_SPIrange3rwCRC},
      {"3wp", 738, 738, co1_SPIrange3rwp, co1_SPIrange3rwpCRC},
      {"3swp", 740, 740, co1_SPIrange3rwps, co1_SPIrange3rwpsCRC},
      {"4rw", 742, 742, co1_SPIrange4rw, co1_SPIrange4rwCRC},
      {"4wp", 744, 744, co1_SPIrange4rwp, co1_SPIrange4rwpCRC},
      {"4swp", 746, 746, co1_SPIrange4rwps, co1_SPIrange4rwpsCRC},
      {"5rw", 748, 1190, co1_SPIrange5rw, co1_SPIrange5rwCRC},
      {"5wp", 1192, 1192, co1_SPIrange5rwp, co1_SPIrange5rwpCRC},
      {"5swp", 1194, 1238, co1_SPIrange5rwps, co1_SPIrange5rwpsCRC},
      {"6rw", 1240, 1240, co1_SPIrange6rw, co1_SPIrange6rwCRC},
      {"6wp", 1242, 1242, co1_SPIrange6rwp, co1_SPIrange6rwpCRC},
      {"6swp", 1244, 1244, co1_SPIrange6rwps, co1_SPIrange6rwpsCRC},
  };
  for (unsigned i = 0; i < std::size(blocks); ++i) {
    const Block& b = blocks[i];
    EXPECT_EQ(b.got_start, b.start) << b.name;
    EXPECT_EQ(b.got_check, b.check) << b.name;
    // The link table hands the same constants to the stack, in this order.
    EXPECT_EQ(CO1_LINKS[COOD_LINKS__RANGE(1) + 2 * i], &b.got_start) << b.name;
    EXPECT_EQ(CO1_LINKS[COOD_LINKS__RANGE(1) + 2 * i + 1], &b.got_check) << b.name;
  }
  // The earlier revision lacks two read-only objects of the later one, both in range 5.
  constexpr uint16_t kIndices = FW_IMAGE_DIO_MODULE_EARLY ? 116 : 118;
  EXPECT_EQ(co1_numOfInd, kIndices);
  const uint16_t first[6] = {co1_first1000, co1_first2000, co1_first3000, co1_first4000, co1_first5000, co1_first6000};
  const uint16_t expect[6] = {0, 82, 196, 202, 202, static_cast<uint16_t>(2 * (kIndices - 1))};
  for (int r = 0; r < 6; ++r) EXPECT_EQ(first[r], expect[r]) << "range " << r + 1;
}

TEST(DioNet, AnalogueBytesOfTpdo1) {
  struct Row {
    const char* name;
    int32_t value;
    uint8_t byte;
  };
  const Row rows[] = {{"zero", 0, 0},           {"one", 1 << 24, 128},          {"half", 1 << 23, 64},
                      {"just_under_two", (2 << 24) - 1, 255}, {"two", 2 << 24, 255},
                      {"negative", -1, 255},    {"most_negative", INT32_MIN, 255}};
  for (const auto& r : rows) EXPECT_EQ(PDO_pack_analog(r.value), r.byte) << r.name;
  // 10.0 V feedback at 0.04 per count: 0.4 in IQ24 plus rounding = 102 (0.4 x 256 = 102.4).
  EXPECT_EQ(PDO_pack_scaled(10 << 24, PDO_SCALE_DAC), 102u);
  EXPECT_EQ(PDO_pack_scaled(100 << 24, PDO_SCALE_DAC), 255u);
}

TEST(DioNet, Rpdo1FromTheBaseBoardSetsTheOutputsFromTheChargerOnlyItsLink) {
  isrCounters.CAN_KB_Ctr = 50;
  isrCounters.CAN_Charger_Ctr = 60;
  dio.output_PDO.all = 0;
  RPDO_pack1.u64 = 0xFFull | 0x00ull << 8 | 0x5ull << 16;  // DAC1 255, DAC2 0, outputs 1 and 3
  co_RPDO1_Callback(CHARGER_NODE_ID, 2, &co1_vars);
  EXPECT_EQ(isrCounters.CAN_Charger_Ctr, 0u);
  EXPECT_EQ(isrCounters.CAN_KB_Ctr, 50u);
  EXPECT_EQ(dio.output_PDO.all, 0u);
  co_RPDO1_Callback(BASE_BOARD_NODE_ID, 2, &co1_vars);
  EXPECT_EQ(isrCounters.CAN_KB_Ctr, 0u);
  EXPECT_EQ(dio.output_PDO.all, 5u);
  EXPECT_EQ(dacPWM.dac1.Value, 255 * PDO_SCALE_1_DAC);
  EXPECT_LT(dacPWM.dac1.Value, FW_IMAGE_DIO_MODULE_EARLY ? (20 << 24) : (1 << 24));
  EXPECT_EQ(dacPWM.dac2.Value, 0);
}

// The protection in isolation: links in time, supplies nominal.
class DioProtect : public ::testing::Test {
 protected:
  void SetUp() override {
    sm_prot = SM_PROTECT_DEFAULTS;
    sm_prot.Masks[0] = 0x3C;
    sm_prot.U5_V_min = 1 << 23;
    sm_prot.U3_3_V_min = 1 << 22;
    sm_prot.init(&sm_prot);
    drv_status.all = 0;
    adc.U_5V.Value = 5 << 24;
    adc.U_3_3V.Value = 55364812;
    dio.input.all = 0;
    co1_vars.ParamRestorationError = 0;
    pdoService.onlineTimeout_KB = 1000;
    pdoService.onlineTimeout_charger = 1000;
    isrCounters.CAN_KB_Ctr = 0;
    isrCounters.CAN_Charger_Ctr = 0;
  }
  void fast(unsigned n) {
    for (unsigned i = 0; i < n; ++i) sm_prot.fast_calc(&sm_prot);
  }
  void past_start() { fast(PROT_POWER_ON_DELAY + 2u); }
  uint16_t logged_events() const { return sm_prot.faultLog.FIFO.number_of_msgs; }
};

TEST_F(DioProtect, NoFaultDuringTheStartUpDelay) {
  // Everything wrong from t=0: supplies off, links lost. Tick PROT_POWER_ON_DELAY+1 leaves the
  // off state; the faults come in the tick after.
  adc.U_5V.Value = 0;
  adc.U_3_3V.Value = 0;
  isrCounters.CAN_KB_Ctr = 5000;
  fast(PROT_POWER_ON_DELAY);
  EXPECT_EQ(sm_prot.state, PROT_OFF);
  EXPECT_EQ(sm_prot.Faults0.all, 0u);
  EXPECT_EQ(drv_status.all, 0u);
  fast(2);
  EXPECT_EQ(sm_prot.Faults0.all, F0_SUPPLY_5V_FAIL | F0_SUPPLY_3_3V_FAIL | F0_LOST_CONNECTION_KB);
  fast(1);
  EXPECT_EQ(sm_prot.state, PROT_FAIL);
}

TEST_F(DioProtect, BaseBoardLinkFaultStrictlyAfterTheTimeOutAndLoggedOnce) {
  past_start();
  isrCounters.CAN_KB_Ctr = 1000;
  fast(1);
  EXPECT_EQ(sm_prot.Faults0.all, 0u);
  isrCounters.CAN_KB_Ctr = 1001;
  fast(2);
  EXPECT_EQ(sm_prot.Faults0.all, F0_LOST_CONNECTION_KB);
  EXPECT_EQ(sm_prot.state, PROT_FAIL);
  EXPECT_EQ(drv_status.bit.fault, 1u);
  // Every bit is examined once per 16 ms: 48 ms give one record, code 5.
  for (int ms = 0; ms < 48; ++ms) sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(logged_events(), 1u);
  TEvent e{};
  ASSERT_EQ(sm_prot.faultLog.FIFO.read(&sm_prot.faultLog.FIFO, &e), 0u);
  EXPECT_EQ(e.ev_code, 5u);
}

TEST_F(DioProtect, ResetWithoutFaultIsDiscardedResetWithFaultReturnsToRunning) {
  past_start();
  sm_prot.Reset = 1;
  fast(1);
  EXPECT_EQ(sm_prot.Reset, 0u);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  isrCounters.CAN_KB_Ctr = 2000;
  fast(2);
  ASSERT_EQ(sm_prot.state, PROT_FAIL);
  isrCounters.CAN_KB_Ctr = 0;  // the link is back
  sm_prot.Reset = 1;
  fast(1);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  EXPECT_EQ(sm_prot.Faults0.all, 0u);
  fast(1);
  EXPECT_EQ(drv_status.bit.running, 1u);
}

TEST_F(DioProtect, MaskedOutFaultStaysLatchedWithoutChangingTheState) {
  past_start();
  isrCounters.CAN_Charger_Ctr = 1001;  // bit 6, not in the mask 0x3C
  fast(3);
  EXPECT_EQ(sm_prot.Faults0.all, F0_LOST_CONNECTION_CHARGER);
  EXPECT_EQ(sm_prot.MaskedFaults[0], 0u);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
}

TEST_F(DioProtect, ClearingTheMaskBitOfTheOnlyFaultReturnsToRunning) {
  past_start();
  isrCounters.CAN_KB_Ctr = 1001;
  fast(2);
  ASSERT_EQ(sm_prot.state, PROT_FAIL);
  sm_prot.ProtectionToEdit = 5;  // LOST_CONNECTION_KB
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.ProtectionEnabled, 1u);
  sm_prot.ProtectionEnabled = 0;  // the tool flips it
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.Masks[0], 0x2Cu);
  EXPECT_EQ(sm_prot.ProtectionEnabled, 0u);
  fast(2);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  EXPECT_EQ(sm_prot.Faults0.all, F0_LOST_CONNECTION_KB);
}

TEST_F(DioProtect, FaultNumberBeyondTheMaskWordsEditsNothing) {
  const uint16_t before = sm_prot.Masks[0];
  for (uint16_t n : {uint16_t{17}, uint16_t{0xFFFF}}) {
    sm_prot.ProtectionToEdit = n;
    sm_prot.ProtectionEnabled = 1;
    sm_prot.protectionEnabledPrev = 0;
    sm_prot.slow_calc(&sm_prot);
    EXPECT_EQ(sm_prot.Masks[0], before) << n;
    EXPECT_EQ(sm_prot.MaskedFaults[0], 0u) << n;  // the neighbour of the mask array is untouched
  }
}

TEST_F(DioProtect, DiscreteInputTwoKeepsResettingTheProtection) {
  past_start();
  isrCounters.CAN_KB_Ctr = 1001;
  fast(2);
  ASSERT_EQ(sm_prot.state, PROT_FAIL);
  dio.input.bit.in2 = 1;
  fast(1);
  EXPECT_EQ(sm_prot.state, FW_IMAGE_DIO_MODULE_EARLY ? PROT_FAIL : PROT_ON_OK);
}

TEST_F(DioProtect, RestorationErrorRaisedByTheMillisecondStep) {
  past_start();
  co1_vars.ParamRestorationError = 4;
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.Faults0.all, F0_PARAMS_RESTORATION_ERROR);
  fast(2);
  EXPECT_EQ(sm_prot.state, PROT_FAIL);
  sm_prot.Reset = 1;
  fast(1);
  EXPECT_EQ(co1_vars.ParamRestorationError, 0u);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
}

}  // namespace

// ---- discrete inputs and outputs on the GPIO model ----
namespace {

constexpr uint32_t kPortA = GPIOC - 2 * gd32::kGPIOStride;
constexpr uint32_t kPortE = GPIOC + 2 * gd32::kGPIOStride;
constexpr uint32_t kPortG = GPIOC + 4 * gd32::kGPIOStride;

class DioIo : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = std::make_unique<gd32::model::System>();
    dio.output_PDO.all = dio.output_fault.all = dio.output_vect.all = 0;
    dio.input_mask = 0xFF;
    dio.input_vect.all = 0;
    dio.fault_reaction = 1;
    dio.output_mask = 0;
#if !FW_IMAGE_DIO_MODULE_EARLY
    dio.TTL_func = 0;
    dio.delay_on_out1 = 3;
    dio.delay_off_out1 = 5;
    dio.delay_counter_on_out1 = dio.delay_counter_off_out1 = 0;
#endif
    dio.init(&dio);
    sm_prot.state = PROT_ON_OK;
  }
  void ms(unsigned n) {
    for (unsigned i = 0; i < n; ++i) Din_calc(&dio);
  }
  bool out1() const { return sys->output_level(kPortE, 12); }
  std::unique_ptr<gd32::model::System> sys;
};

TEST_F(DioIo, InvertedInputsThroughTheFilterAndHysteresis) {
  // All pins high (pull-ups): with mask 0xFF inputs 1-8 read 0, input 9 reads 1.
  ms(1);
  EXPECT_EQ(dio.input.all, 0x100u);
  // Input 1 low: the filter (1/4096 per ms) falls from 1.0 below 0.3 after ln(0.3)/ln(1-1/4096)
  // = 4931 ms.
  sys->set_input(kPortA, 11, false);
  ms(4920);
  EXPECT_EQ(dio.input.bit.in1, 0u);
  ms(20);
  EXPECT_EQ(dio.input.bit.in1, 1u);
  EXPECT_EQ(dio.input.bit.in9, 1u);
}

TEST_F(DioIo, InputTogglingFasterThanTheFilterKeepsItsState) {
  ms(1);
  for (int i = 0; i < 20000; ++i) {
    sys->set_input(kPortG, 5, (i & 1) != 0);
    Din_calc(&dio);
    ASSERT_EQ(dio.input.bit.in9, 1u) << "ms " << i;
  }
}

#if !FW_IMAGE_DIO_MODULE_EARLY
TEST_F(DioIo, FaultPatternReachesThePinOnlyAfterItsDelays) {
  // t=0 fault pattern out1 · on-delay 3 ms: pin high in the 3rd call · pattern off at t=10 ·
  // a 2 ms drop (shorter than the off-delay 5) leaves the pin on.
  sm_prot.state = PROT_FAIL;
  dio.output_fault.all = 1;
  Dout_calc(&dio);
  Dout_calc(&dio);
  EXPECT_FALSE(out1());
  Dout_calc(&dio);
  EXPECT_TRUE(out1());
  dio.output_fault.all = 0;
  Dout_calc(&dio);
  Dout_calc(&dio);
  dio.output_fault.all = 1;
  Dout_calc(&dio);
  EXPECT_TRUE(out1());
}

// Delay changes at run time: t=0 out1 commanded on with a 1000 ms on-delay · t=500 the delay
// is lowered to 100, below the running counter: the pin switches in that call · t=510 the
// command drops with the off-delay raised to 50: the pin follows 50 calls later.
TEST_F(DioIo, DelaysChangedWhileTheyRunTakeEffectAtOnce) {
  dio.delay_on_out1 = 1000;
  dio.output_PDO.all = 1;
  for (int i = 0; i < 500; ++i) Dout_calc(&dio);
  EXPECT_FALSE(out1());
  dio.delay_on_out1 = 100;
  Dout_calc(&dio);
  EXPECT_TRUE(out1());
  EXPECT_EQ(dio.delay_counter_on_out1, 100u);
  for (int i = 0; i < 9; ++i) Dout_calc(&dio);
  dio.delay_off_out1 = 50;
  dio.output_PDO.all = 0;
  for (int i = 0; i < 49; ++i) Dout_calc(&dio);
  EXPECT_TRUE(out1());
  Dout_calc(&dio);
  EXPECT_FALSE(out1());
}

TEST_F(DioIo, OutputsStayOffWhileTheProtectionIsOff) {
  sm_prot.state = PROT_OFF;
  dio.output_PDO.all = 0xF;
  dio.output_fault.all = 0xF;
  for (int i = 0; i < 10; ++i) Dout_calc(&dio);
  EXPECT_EQ(dio.output_vect.all, 0u);
  EXPECT_FALSE(out1());
}

TEST_F(DioIo, FrequencyOutputPeriodAndCompare) {
  struct Row {
    const char* name;
    int32_t frequency;  // IQ10 kHz
    uint16_t k_pwm, gamma;
  };
  const Row rows[] = {{"one_kHz", 1024, 500, 250}, {"ten_kHz", 10240, 50, 25}, {"above_range", 20000, 50, 25}};
  dio.TTL_func = 1;
  dio.min_Frequency = 0;
  dio.max_Frequency = 10240;
  dio.init(&dio);
  for (const auto& r : rows) {
    dio.Frequency = r.frequency;
    dio.fast_calc(&dio);
    EXPECT_EQ(dio.k_pwm, r.k_pwm) << r.name;
    EXPECT_EQ(dio.Gamma, r.gamma) << r.name;
    EXPECT_LE(dio.Frequency, 10240) << r.name;
  }
  // At 9 (about 8.8 Hz) and below the period stays and the compare equals it.
  dio.Frequency = 9;
  dio.fast_calc(&dio);
  EXPECT_EQ(dio.k_pwm, 50u);
  EXPECT_EQ(gd32::timer_regs(DIO_TTL_TIMER).CHCV[DIO_TTL_CHANNEL].read(), 50u);
}

TEST_F(DioIo, EmptyFrequencyRangeDoesNotDivideByZero) {
  dio.TTL_func = 1;
  dio.min_Frequency = dio.max_Frequency = 5000;
  dio.init(&dio);
  EXPECT_EQ(dio.k_pwm, 0xFFFFu);
}
#endif

}  // namespace

// ---- ADC scaling and filtering ----
namespace {

class DioAdc : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TADCChannel* c : {&adc.AIn1, &adc.AIn2, &adc.AIn3, &adc.U_5V, &adc.U_3_3V, &adc.Dac_fback1, &adc.Dac_fback2}) {
      *c = TADCChannel{.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0};
    }
    for (auto& r : adc.Result) r = 0;
  }
};

TEST_F(DioAdc, GainsOfTheChannels) {
  adc.AIn1.Gain = 11754;
  adc.Dac_fback1.Gain = 3;
  adc.U_5V.Gain = 2560;
  adc.slow_calc(&adc);
  // ((11754 x 1827038) >> 16) >> 3 = 40960 (10.0 at 4096 counts); x 16 on the earlier revision.
  EXPECT_EQ(adc.AIn1.gainNom, FW_IMAGE_DIO_MODULE_EARLY ? 5242912 : 40960);
  EXPECT_EQ(adc.Dac_fback1.gainNom, 3 * 4096);
  EXPECT_EQ(adc.U_5V.gainNom, 2560 * 16);
}

TEST_F(DioAdc, SlotsOfTheConversionPlan) {
  const int16_t raw[7] = {11, 12, 13, 14, 15, 16, 17};
  for (int i = 0; i < 7; ++i) adc.Result[i] = raw[i];
  adc.fast_calc(&adc);
  EXPECT_EQ(adc.AIn3.valueRaw, 11u);
  EXPECT_EQ(adc.AIn1.valueRaw, 12u);
  EXPECT_EQ(adc.AIn2.valueRaw, 13u);
  EXPECT_EQ(adc.Dac_fback1.valueRaw, 14u);
  EXPECT_EQ(adc.Dac_fback2.valueRaw, 15u);
  EXPECT_EQ(adc.U_3_3V.valueRaw, 16u);
  EXPECT_EQ(adc.U_5V.valueRaw, 17u);
}

#if !FW_IMAGE_DIO_MODULE_EARLY
TEST_F(DioAdc, TimeConstantZeroMeansNoSmoothingEvenBeforeTheBackgroundChecksIt) {
  adc.AIn1_T_filter = 0;  // as restored from the dictionary, before the first background pass
  adc.AIn1.gainNom = 40960;
  adc.Result[1] = 2048;
  adc.fast_calc(&adc);
  EXPECT_EQ(adc.AIn1.Value, 40960 * 2048);  // factor 1.0: the target at once
  adc.slow_calc(&adc);
  EXPECT_EQ(adc.AIn1_T_filter, ADC_T_FILTER_MIN);
}

TEST_F(DioAdc, ZeroGainDecaysWithTheTimeConstant) {
  adc.AIn2_T_filter = 167772;  // 0.01 s: k = 1677 / 167772 in IQ24 = 167700
  adc.AIn2.Value = 1 << 24;
  adc.fast_calc(&adc);
  // One step: 1.0 - k x 1.0.
  EXPECT_EQ(adc.AIn2.Value, (1 << 24) - 167700);
  for (int i = 0; i < 2000; ++i) adc.fast_calc(&adc);  // 200 ms = 20 time constants
  EXPECT_LT(adc.AIn2.Value, 100);
  EXPECT_GE(adc.AIn2.Value, 0);
}
#endif

TEST_F(DioAdc, NegativeOffsetGivesNegativeValueSentAs255) {
  adc.AIn3.gainNom = 40960;
  adc.AIn3.Offset = -100;
  adc.Result[0] = 20;
#if !FW_IMAGE_DIO_MODULE_EARLY
  adc.AIn3_T_filter = 0;
#endif
  adc.fast_calc(&adc);
  EXPECT_EQ(adc.AIn3.Value, 40960 * -80);
  EXPECT_EQ(PDO_pack_analog(adc.AIn3.Value), 255u);
}

}  // namespace

// ---- analogue outputs ----
namespace {

class DioDac : public ::testing::Test {
 protected:
  void SetUp() override {
    dac = dacPWM.dac1;
    dac.Value = dac.fault_Value = dac.Reference = dac.Feedback = dac.Output = 0;
    dac.pid.ui_reg3 = dac.pid.ud_reg3 = dac.pid.up1_reg3 = 0;
    dac.pid.Kp_reg3 = dac.pid.Ki_reg3 = dac.pid.Kd_reg3 = 0;
    dac.Min = 0;
    dac.Max = _IQ(1.0);
    dac.fault_reaction = 1;
    sm_prot.state = PROT_ON_OK;
  }
  TdacReg dac{};
};

TEST_F(DioDac, ReferenceMappedOntoTheRange) {
  dac.Min = _IQ(0.2);
  dac.Value = _IQ(0.5);
  dac.calc(&dac, DAC_PWM_PERIOD);
  EXPECT_NEAR(dac.Reference, _IQ(0.6), 2);
}

TEST_F(DioDac, FaultValueInTheFaultStateAndNothingWhileOff) {
  dac.Value = _IQ(0.5);
  dac.fault_Value = _IQ(0.25);
  sm_prot.state = PROT_OFF;
  dac.calc(&dac, DAC_PWM_PERIOD);
  EXPECT_EQ(dac.Reference, 0);
  sm_prot.state = PROT_FAIL;
  dac.calc(&dac, DAC_PWM_PERIOD);
  EXPECT_EQ(dac.Reference, _IQ(0.25));
}

#if !FW_IMAGE_DIO_MODULE_EARLY
TEST_F(DioDac, FilterTimeZeroPassesTheReferenceThrough) {
  dac.filter_T = 0;
  dac.Value = _IQ(0.5);
  dac.output_value = 0;
  dac.calc(&dac, DAC_PWM_PERIOD);
  EXPECT_EQ(dac.output_value, dac.Reference);
}
#endif

TEST_F(DioDac, FullOutputIsTheFullPeriod) {
  dac.pid.Kp_reg3 = _IQ(100.0);
  dac.Value = _IQ(0.9);
#if !FW_IMAGE_DIO_MODULE_EARLY
  dac.filter_T = 0;
#endif
  EXPECT_EQ(dac.calc(&dac, DAC_PWM_PERIOD), DAC_PWM_PERIOD);
  EXPECT_EQ(dac.Output, _IQ(1.0));
}

#if FW_IMAGE_DIO_MODULE_EARLY
TEST_F(DioProtect, AnalogueOutputOffItsReferenceFor1001TicksFails) {
  past_start();
  sm_prot.dac1_fault_detect = _IQ(0.1);
  dacPWM.dac1.Reference = _IQ(0.5);
  adc.Dac_fback1.Value = _IQ(0.5);
  adc.Dac_fback2.Value = dacPWM.dac2.Reference;
  sm_prot.dac2_fault_detect = _IQ(0.1);
  fast(10);
  adc.Dac_fback1.Value = 0;  // the output has dropped
  fast(1000);
  EXPECT_EQ(sm_prot.Faults0.all & F0_DAC1_FAIL, 0u);
  fast(1);
  EXPECT_EQ(sm_prot.Faults0.all, F0_DAC1_FAIL);
}
#endif

}  // namespace
