// Protection of the traction drive: start-up delay, thresholds, masking, the state machine
// with its reset, one log record per appearance of a fault, broken phase, mask access by
// fault number, and a fault bit raised from a higher-priority context during a raise.
#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "common/logger.h"
#include "k1921/version.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "platform/k1921/models/gpio_model.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/tests/ctrl_fake.h"

namespace {

using td_fake::ctrl;

constexpr int32_t kOne = 1 << 24;
uint32_t g_time = 0;

struct Protect : ::testing::Test {
  k1921::model::Gpio gpio;
  void SetUp() override {
    td_fake::reset_all();
    FaultLog.time_ptr = &g_time;
    for (unsigned pin : {8u, 9u, 12u, 13u, 14u}) gpio.set_input(PDP_PORT, pin, true);  // drivers healthy
    sm_prot.mask_fault1 = sm_prot.mask_fault2 = sm_prot.mask_fault3 = sm_prot.mask_fault4 = 0xFFFF;
    sm_prot.Imax_protect = 2 * kOne;
    sm_prot.Iflux_max = kOne;
    sm_prot.speed_max = kOne + kOne / 5;
    sm_prot.Umax_protect = kOne + kOne / 4;
    sm_prot.ADC_refTolerance = kOne / 10;
    ctrl.meas.Ref0_75 = 0xC00000;
    ctrl.meas.Ref15 = 15 * kOne;
    sm_prot.init(&sm_prot);
  }
  void TearDown() override { fw::host::disarm_preempts(); }
  void fast(unsigned n) {
    for (unsigned i = 0; i < n; ++i) sm_prot.fast_calc(&sm_prot);
  }
  void ready() {
    fast(5002);
    ASSERT_EQ(sm_prot.state, PROT_ON_OK);
  }
  unsigned logged(uint16_t code) const {
    unsigned n = 0;
    for (uint16_t k = 0; k < FaultLog.FIFO.number_of_msgs; ++k) {
      if (FaultLog.FIFO.msg_array[(FaultLog.FIFO.read_ptr + k) % LOG_FIFO_SIZE].ev_code == code) ++n;
    }
    return n;
  }
};

// Pass:   1 ........ 5001  5002       5003
// State:  OFF ...... OFF   -> ON_OK   fault raised again -> FAIL
TEST_F(Protect, StartUpDelayClearsFaultsThenAPersistingFaultTripsRightAfterIt) {
  ctrl.meas.Udc = 2 * kOne;  // over-voltage present from power-on
  fast(5001);
  EXPECT_EQ(sm_prot.state, PROT_OFF);
  EXPECT_EQ(sm_prot.bit_fault1, 0);                    // cleared at the end of every pass
  EXPECT_EQ(sm_prot.masked_bit_fault1, F1_CTRL_HI_UDC);  // but masked for the logging
  sm_prot.ms_calc(&sm_prot);  // the logger visits number 1 first: not this one
  fast(1);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  fast(1);  // raised again and masked in the first ON_OK pass, which then trips
  EXPECT_EQ(sm_prot.state, PROT_FAIL);
  EXPECT_EQ(ctrl.pwm_off_calls, 0u);
  fast(1);  // in FAIL: status fault bit and PWM blocked in every pass
  EXPECT_EQ(drv_status.bit.fault, 1);
  EXPECT_EQ(ctrl.pwm_off_calls, 1u);
}

TEST_F(Protect, ThresholdsAreStrict) {
  ready();
  struct Row {
    const char* name;
    void (*set)(int32_t);
    int32_t limit;
    unsigned word;
    uint16_t bit;
  };
  const Row rows[] = {
      {"Iu", [](int32_t v) { ctrl.meas.Iu = v; }, 2 * kOne, 2, F2_CTRL_MAX_I_PH_U},
      {"Iv", [](int32_t v) { ctrl.meas.Iv = v; }, 2 * kOne, 2, F2_CTRL_MAX_I_PH_V},
      {"Iw", [](int32_t v) { ctrl.meas.Iw = v; }, 2 * kOne, 2, F2_CTRL_MAX_I_PH_W},
      {"Iflux", [](int32_t v) { ctrl.meas.Iflux = v; }, kOne, 2, F2_EXT_FLUX_MAX_I},
      {"speed", [](int32_t v) { ctrl.run.speed = v; }, kOne + kOne / 5, 2, F2_CTRL_SPEED_MAX},
  };
  for (const Row& r : rows) {
    for (int sign : {1, -1}) {
      SCOPED_TRACE(std::string(r.name) + (sign > 0 ? " +" : " -"));
      r.set(sign * r.limit);
      fast(1);
      EXPECT_EQ(sm_prot.bit_fault2 & r.bit, 0);
      r.set(sign * (r.limit + 1));
      fast(1);
      EXPECT_EQ(sm_prot.bit_fault2 & r.bit, r.bit);
      r.set(0);
      sm_prot.bit_fault2 = 0;
    }
  }
  ctrl.meas.Udc = sm_prot.Umax_protect;
  fast(1);
  EXPECT_EQ(sm_prot.bit_fault1 & F1_CTRL_HI_UDC, 0);
  ctrl.meas.Udc = sm_prot.Umax_protect + 1;
  fast(1);
  EXPECT_EQ(sm_prot.bit_fault1 & F1_CTRL_HI_UDC, F1_CTRL_HI_UDC);
}

TEST_F(Protect, DriverInputsCountOnlyInARunMode) {
  ready();
  gpio.set_input(PDP_PORT, PDP_PIN_V, false);
  ctrl.state = 1;  // run, not yet a run mode
  fast(1);
  EXPECT_EQ(sm_prot.bit_fault3, 0);
  EXPECT_EQ(ctrl.pdp_vector, 1 + 2 + 4 + 16);  // raw levels for diagnosis always
  ctrl.state = 5;
  fast(1);
  EXPECT_EQ(sm_prot.bit_fault3, F3_PDP_PHASE_V);
}

TEST_F(Protect, WithEveryMaskClearNothingTripsOrIsLoggedButRawWordsCollect) {
  sm_prot.mask_fault1 = sm_prot.mask_fault2 = sm_prot.mask_fault3 = sm_prot.mask_fault4 = 0;
  ready();
  ctrl.meas.Iu = 3 * kOne;
  fast(10);
  for (int ms = 0; ms < 64; ++ms) sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_CTRL_MAX_I_PH_U, F2_CTRL_MAX_I_PH_U);
  EXPECT_EQ(sm_prot.masked_bit_fault2, 0);
  EXPECT_EQ(FaultLog.FIFO.number_of_msgs, 0);
}

// ms:     0 ......... 63 | fault gone | 64 ... 127 | fault back | 128 ... 191
// log:    code 21 once   | written bit cleared on its visit | code 21 again
TEST_F(Protect, AFaultIsLoggedOncePerAppearance) {
  ready();
  ctrl.meas.Iu = 3 * kOne;
  fast(2);  // trips, then enters FAIL
  for (int ms = 0; ms < 64 * 2; ++ms) sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(logged(21), 1u);
  ctrl.meas.Iu = 0;
  cmd.bit.trip_reset = 1;
  fast(1);  // already past the entry of FAIL: the reset clears the raw word
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  fast(1);
  EXPECT_EQ(sm_prot.masked_bit_fault2, 0);
  for (int ms = 0; ms < 64; ++ms) sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(logged(21), 1u);
  ctrl.meas.Iu = 3 * kOne;
  fast(1);
  for (int ms = 0; ms < 64; ++ms) sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(logged(21), 2u);
}

TEST_F(Protect, EnteringFailClearsCommandsAndAResetReturnsToReady) {
  ready();
  sysTickers.T_pwm_max = 123;
  sysTickers.counter_PWM = 7;
  ctrl.trip = true;
  ctrl.meas.Iw = -3 * kOne;
  fast(1);  // raised and masked in this pass: ON_OK -> FAIL at its end
  cmd.bit.start = 1;
  fast(1);  // entry of FAIL
  EXPECT_EQ(sm_prot.state, PROT_FAIL);
  EXPECT_EQ(cmd.all, 0);
  ctrl.meas.Iw = 0;
  cmd.bit.trip_reset = 1;
  fast(1);
  EXPECT_EQ(sm_prot.state, PROT_ON_OK);
  EXPECT_EQ(sm_prot.bit_fault2, 0);
  EXPECT_EQ(cmd.all, 0);
  EXPECT_EQ(sysTickers.T_pwm_max, 0u);
  EXPECT_EQ(sysTickers.counter_PWM, 7u);
  EXPECT_EQ(ctrl.tz_resets, 1u);
  EXPECT_EQ(ctrl.last_pdp_clears, 1u);
  EXPECT_EQ(drv_status.bit.fault, 1);
  fast(1);  // entry of ON_OK
  EXPECT_EQ(drv_status.bit.fault, 0);
}

TEST_F(Protect, AResetWhileReadyIsDiscarded) {
  ready();
  cmd.bit.trip_reset = 1;
  fast(1);
  EXPECT_EQ(cmd.bit.trip_reset, 0);
}

// ms above 0.0625 pu:  1 ... 1000 | 1001: check active
TEST_F(Protect, BrokenPhaseCheckStartsAfterOneSecondAboveItsSpeed) {
  ctrl.run.speed = 0x100000;  // exactly at the threshold: off
  sm_prot.HiSpeedCounter = 77;
  ctrl.run.IaRMS = 0;
  ctrl.run.IbRMS = ctrl.run.IcRMS = kOne;  // (b + c) / 2 - a = 1.0 > 2.0 / 8
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.HiSpeedCounter, 0);
  ctrl.run.speed = 0x100001;
  for (int ms = 0; ms < 1000; ++ms) sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault1 & F1_CTRL_BREAK_PH_A, 0);
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault1 & (F1_CTRL_BREAK_PH_A | F1_CTRL_BREAK_PH_B | F1_CTRL_BREAK_PH_C), F1_CTRL_BREAK_PH_A);
}

TEST_F(Protect, BrokenPhaseCounterHoldsAtItsMaximumSoTheCheckNeverPauses) {
  ctrl.run.speed = -kOne;
  sm_prot.HiSpeedCounter = 65534;
  ctrl.run.IaRMS = ctrl.run.IbRMS = kOne;
  ctrl.run.IcRMS = 0;
  sm_prot.ms_calc(&sm_prot);
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.HiSpeedCounter, 65535);
  sm_prot.bit_fault1 = 0;
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault1, F1_CTRL_BREAK_PH_C);
}

TEST_F(Protect, AdcReferencesAndTheControllerFault) {
  ctrl.meas.Ref0_03 = 0x170A3C + 1;
  ctrl.meas.Ref0_75 = _IQmpy(0xC00000, kOne + kOne / 10) + 1;
  ctrl.meas.Ref15 = 15 * kOne;
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault3, F3_REF_0_03_FAIL | F3_REF_0_75_FAIL);
  fast(1);  // masked (still in PROT_OFF, cleared afterwards)
  sm_prot.ms_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault1 & F1_CONTROLLER_ADC_FAIL, F1_CONTROLLER_ADC_FAIL);
}

TEST_F(Protect, MaskAccessByFaultNumber) {
  sm_prot.mask_fault2 = 0;
  sm_prot.NumOfRWFault = 17;
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.RWFaultState, 0);  // reads back the selected fault's enable bit
  sm_prot.RWFaultState = 1;
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.mask_fault2, 0x1);
  EXPECT_EQ(sm_prot.RWFaultState, 1);
  for (uint16_t n : {0, 65}) {
    const uint16_t masks[4] = {sm_prot.mask_fault1, sm_prot.mask_fault2, sm_prot.mask_fault3, sm_prot.mask_fault4};
    sm_prot.NumOfRWFault = n;
    sm_prot.RWFaultState = 0;
    sm_prot.slow_calc(&sm_prot);
    EXPECT_EQ(sm_prot.RWFaultState, 0) << n;  // keeps the written value
    EXPECT_EQ(sm_prot.mask_fault1, masks[0]);
    EXPECT_EQ(sm_prot.mask_fault2, masks[1]);
    EXPECT_EQ(sm_prot.mask_fault3, masks[2]);
    EXPECT_EQ(sm_prot.mask_fault4, masks[3]);
  }
  sm_prot.NumOfRWFault = 64;
  sm_prot.RWFaultState = 1;
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.mask_fault4 & 0x8000, 0x8000);
}

TEST_F(Protect, TemperaturesAndTheThermalModelAreStrict) {
  sm_prot.TemprInvertSW_protect = 5 * kOne;
  sm_prot.TemprGearbox_protect = 5 * kOne;
  ctrl.temps.ExtTempInvV = 5 * kOne;
  ctrl.temps.TempGear = 5 * kOne + 1;
  ctrl.tau = kOne;
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault1 & (F1_INVERT_OVERHEAT | F1_GEARBOX_OVERHEAT | F1_DRIVE_OVERHEAT_BY_MODEL),
            F1_GEARBOX_OVERHEAT);
  ctrl.tau = kOne + 1;
  sm_prot.slow_calc(&sm_prot);
  EXPECT_EQ(sm_prot.bit_fault1 & F1_DRIVE_OVERHEAT_BY_MODEL, F1_DRIVE_OVERHEAT_BY_MODEL);
}

// A raise from the background is cut into by a higher-priority context that raises another
// bit of the same word: the masked read-modify-write keeps both.
TEST_F(Protect, ABitRaisedByAnInterruptDuringARaiseIsNotLost) {
  static fw::Vector table[16 + 64] = {};
  table[16 + 40] = [] { sm_prot.bit_fault2 = static_cast<uint16_t>(sm_prot.bit_fault2 | F2_PROGRAM_10K); };
  fw::set_vector_table(table);
  fw::host::nvic().enable(40);
  fw::host::arm_preempt("sm_prot.raise", 40);
  sm_prot_raise(2, F2_PROGRAM_BACKGROUND);
  EXPECT_EQ(sm_prot.bit_fault2, F2_PROGRAM_BACKGROUND | F2_PROGRAM_10K);
  fw::host::nvic().disable(40);
}

// The protocol byte (bits 50-57 of the master's command PDO in this drive's reading) is
// checked only under remote control while the PDO arrives.
TEST_F(Protect, ProtocolVersionOfTheMastersCommandPdo) {
  verHwSw.CANOpenProtocolVersion = 1;
  struct Row {
    int16_t control_type;
    uint16_t online;
    uint32_t protocol;
    bool fault;
  } rows[] = {{1, 1, 0, true}, {1, 1, 1, false}, {0, 1, 0, false}, {1, 0, 0, false}, {1, 1, 2, true}};
  for (const Row& r : rows) {
    sm_prot.bit_fault1 = 0;
    sw.ControlType = r.control_type;
    sm_net.CAN_PDO_Online = r.online;
    RPDO_pack1.u32.PDO12 = r.protocol << 18;  // bits 50-57
    sm_prot.slow_calc(&sm_prot);
    EXPECT_EQ((sm_prot.bit_fault1 & F1_WRONG_CANOPEN_PROTOCOL) != 0, r.fault)
        << r.control_type << r.online << r.protocol;
  }
}

}  // namespace
