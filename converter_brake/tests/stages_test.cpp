// The two stages: input-converter PWM, command logic, state machine and charge detector; the
// brake chopper's PWM, duty cycle and command logic.
#include <gtest/gtest.h>

#include "common/global_time.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/BR/br_pwm.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/cb_dlog.h"
#include "converter_brake/protect.h"
#include "converter_brake/sm_sys.h"
#include "converter_brake/variants.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"

namespace {

constexpr int32_t kOne = 1 << 24;
// Volts in IQ24 of the default 825 V base, as the ramps see them.
constexpr int32_t volts(float v) { return fw::sat_f32_to_i32(v / 825.0f * 16777216.0f); }

class Stages : public ::testing::Test {
 protected:
  void SetUp() override {
    icPwm = IC_PWM_DEFAULTS;
    brPwm = BR_PWM_DEFAULTS;
    icSmCmd = IC_CMD_LOGIC_DEFAULTS;
    icSmCtrl = IC_SM_CTRL_DEFAULTS;
    brSmCmd = BR_CMD_LOGIC_DEFAULTS;
    brSmCtrl = BR_SM_CTRL_DEFAULTS;
    icSmProt = IC_SM_PROT_DEFAULTS;
    brSmProt = BR_SM_PROT_DEFAULTS;
    generalSmProt = SM_PROTECT_DEFAULTS;
    smAlarm = SM_ALARM_DEFAULTS;
    brThermalModel = THERMALMODEL_DEFAULTS;
    udcCalibration = AUTO_UD_CALIBRATION;
    sw.all = 0;
    sm_sys.state = SYS_READY;
    dlog.StartBits = 0;
    icPwm.init(&icPwm);
    brPwm.init(&brPwm);
  }
  k1921::model::Pwm pwm_;
  k1921::model::Gpio gpio_;
};

TEST_F(Stages, InputConverterPwmSetUpAppliesClampedDefaultsAndStartsTripped) {
  EXPECT_EQ(icPwm.freqNew, IC_PWM_FREQ_MIN_HZ);  // raw 200 lies below the minimum
  EXPECT_EQ(icPwm.freqkHz, IC_PWM_FREQ_MIN_HZ);
  EXPECT_EQ(pwm_.period(IC_PWM_MODULE), 20971);
  EXPECT_EQ(icPwm.deadTimeTicks, 40);
  EXPECT_EQ(icPwm.CMPA, 10465);
  EXPECT_EQ(icPwm.CMPB, 10505);
  EXPECT_EQ(pwm_.cmpa(IC_PWM_MODULE), 10465);
  EXPECT_TRUE(pwm_.tripped(IC_PWM_MODULE));
  EXPECT_EQ(pwm_.ticks_per_count(IC_PWM_MODULE), 8u);
}

TEST_F(Stages, InputConverterFrequencyAndDeadTimeSettings) {
  struct Row {
    int32_t freq;
    uint16_t period;
    int32_t applied;
  } rows[] = {{5000 << 10, 419, 5000 << 10}, {1000 << 10, 2097, 1000 << 10}, {9000 << 10, 419, IC_PWM_FREQ_MAX_HZ}};
  for (const Row& r : rows) {
    icPwm.freqNew = r.freq;
    icPwm.slow(&icPwm);
    EXPECT_EQ(pwm_.period(IC_PWM_MODULE), r.period) << r.freq;
    EXPECT_EQ(icPwm.freqNew, r.applied);
  }
  struct Db {
    float us;
    uint16_t ticks;
  } dbs[] = {{2.0f, 25}, {50.0f, 625}, {1.0f, 25}, {80.0f, 625}};
  for (const Db& d : dbs) {
    icPwm.deadTimeUsNew = fw::iq::from_f32<24>(d.us);
    icPwm.slow(&icPwm);
    EXPECT_EQ(icPwm.deadTimeTicks, d.ticks) << d.us;
  }
}

TEST_F(Stages, FrequencyChangeWhileRunningIsUndoneAndOffLeavesTheSwitchingPattern) {
  icSmCtrl.state = IC_SM_CTRL_SHORT;
  icPwm.shortSwitches(&icPwm);
  EXPECT_EQ(icPwm.CMPA, 20971);
  EXPECT_EQ(icPwm.CMPB, 0);
  icPwm.freqNew = 5000 << 10;
  icPwm.slow(&icPwm);
  EXPECT_EQ(icPwm.freqNew, IC_PWM_FREQ_MIN_HZ);
  EXPECT_EQ(pwm_.period(IC_PWM_MODULE), 20971);
  icPwm.on(&icPwm);
  EXPECT_FALSE(pwm_.tripped(IC_PWM_MODULE));
  icPwm.off(&icPwm);
  EXPECT_TRUE(pwm_.tripped(IC_PWM_MODULE));
  EXPECT_EQ(icPwm.CMPA, 10465);
  EXPECT_EQ(icPwm.CMPB, 10505);
}

TEST_F(Stages, ExternalTripSignalTripsTheInputConverterOnlyWhenSelected) {
  icPwm.on(&icPwm);
  pwm_.set_trip_input(1, false);
  EXPECT_FALSE(pwm_.tripped(IC_PWM_MODULE));
  pwm_.set_trip_input(1, true);
  icPwm.useFPGAasTz = 1;
  icPwm.slow(&icPwm);
  EXPECT_EQ(gpio_.port(0).altfunc & (1u << 9), 1u << 9);
  pwm_.set_trip_input(1, false);
  EXPECT_TRUE(pwm_.tripped(IC_PWM_MODULE));
}

TEST_F(Stages, BrakePwmPeriodFollowsTheSettingAndTheDutyIsComparedAgainstIt) {
  EXPECT_EQ(pwm_.period(BR_PWM_MODULE), 25000);
  brPwm.calc(&brPwm, kOne / 2);
  EXPECT_EQ(brPwm.CMPB, 12500);
  EXPECT_EQ(pwm_.cmpb(BR_PWM_MODULE), 12500);
  const struct {
    int32_t freq;
    uint16_t period;
    int32_t applied;
  } rows[] = {{10240, 2500, 10240}, {100, 50000, BR_PWM_FREQ_MIN_KHZ}, {20000, 2500, BR_PWM_FREQ_MAX_KHZ}};
  for (const auto& r : rows) {
    brPwm.freqNew = r.freq;
    brPwm.slow(&brPwm);
    EXPECT_EQ(pwm_.period(BR_PWM_MODULE), r.period);
    EXPECT_EQ(brPwm.freqNew, r.applied);
  }
}

// Duty of the running chopper from the calibrated DC-link voltage, the reference and the
// resistor's thermal state (independently worked out from the two ramps and the multiplier).
TEST_F(Stages, BrakeDutyFromTheRampsAndTheThermalMultiplier) {
  struct Row {
    const char* name;
    float u, ref;
    float tau;
    float overheat;
    float gamma;
    float multiplier;
  } rows[] = {
      {"at the protection limit", 1000.0f, 0.0f, 0.0f, 0.25f, 1.0f, 1.0f},
      {"half way up the reference ramp", 762.5f, 750.0f, 0.0f, 0.25f, 0.5f, 1.0f},
      {"below the reference", 700.0f, 750.0f, 0.0f, 0.25f, 0.0f, 1.0f},
      {"half way up the protection ramp", 987.5f, 2000.0f, 0.0f, 0.25f, 0.5f, 1.0f},
      {"thermal multiplier 0.5", 1000.0f, 0.0f, 0.875f, 0.25f, 0.5f, 0.5f},
      {"thermal multiplier at its minimum", 1000.0f, 0.0f, 0.98f, 0.25f, 0.1f, 0.1f},
      {"no thermal scaling", 1000.0f, 0.0f, 0.98f, 0.0f, 1.0f, 1.0f},
  };
  for (const Row& r : rows) {
    SetUp();
    brSmCtrl.UdcRef = volts(r.ref);
    brSmCtrl.overheatDelta = fw::iq::from_f32<24>(r.overheat);
    brThermalModel.tau = fw::iq::from_f32<24>(r.tau);
    udcCalibration.Udc_measCal = volts(r.u);
    brSmCtrl.state = BR_SM_CTRL_RUN;
    brSmCtrl.state_prev = BR_SM_CTRL_RUN;
    brSmCtrl.fast_calc(&brSmCtrl);
    EXPECT_NEAR(brSmCtrl.gammaOutput / 16777216.0, r.gamma, 2e-4) << r.name;
    EXPECT_NEAR(brSmCtrl.gammaOverheatMultiplier / 16777216.0, r.multiplier, 2e-4) << r.name;
    EXPECT_NEAR(brPwm.CMPB, 25000.0 * static_cast<double>(r.gamma), 5.0) << r.name;
  }
}

TEST_F(Stages, ManualDutyIsClampedAndWrittenBack) {
  brSmCtrl.manualMode = 1;
  brSmCtrl.gammaManual = fw::iq::from_f32<24>(1.5f);
  brSmCtrl.state = brSmCtrl.state_prev = BR_SM_CTRL_RUN;
  brSmCtrl.fast_calc(&brSmCtrl);
  EXPECT_EQ(brSmCtrl.gammaOutput, kOne);
  EXPECT_EQ(brSmCtrl.gammaManual, kOne);
}

// Level mode of the brake chopper, protection still in PROT_OFF:
//   pass 1  run bit rises          -> start pending (protection not ready)
//   pass 2  run bit falls again    -> the start is withdrawn
//   pass 3  protection ready       -> stays off: no millisecond of enable for a start the
//                                     master has already taken back
TEST_F(Stages, BrakeLevelStartWithdrawnBeforeTheProtectionIsReadyNeverRuns) {
  sw.bit.cmdByLevel = 1;
  brSmCmd.runByLevel = 1;
  brSmCmd.ms_calc(&brSmCmd);
  EXPECT_EQ(brSmCmd.enableBR, 0);
  brSmCmd.runByLevel = 0;
  brSmCmd.ms_calc(&brSmCmd);
  EXPECT_EQ(brSmCmd.enableBR, 0);
  brSmProt.state = PROT_ON_OK;
  for (int i = 0; i < 3; ++i) {
    brSmCmd.ms_calc(&brSmCmd);
    EXPECT_EQ(brSmCmd.state, CMD_LOGIC_TURNED_OFF);
    EXPECT_EQ(brSmCmd.enableBR, 0);
  }
}

TEST_F(Stages, BrakeLevelRunBitHeldStartsWhenTheProtectionBecomesReady) {
  sw.bit.cmdByLevel = 1;
  brSmCmd.runByLevel = 1;
  for (int i = 0; i < 5; ++i) brSmCmd.ms_calc(&brSmCmd);
  EXPECT_EQ(brSmCmd.state, CMD_LOGIC_TURNED_OFF);
  brSmProt.state = PROT_ON_OK;
  brSmCmd.ms_calc(&brSmCmd);
  brSmCmd.ms_calc(&brSmCmd);
  EXPECT_EQ(brSmCmd.enableBR, 1);
  EXPECT_EQ(brSmProt.resetFault, 1);  // the rising edge also asked for a fault reset
}

TEST_F(Stages, ToolStartDuringTheProtectionDelayIsLostAndAStopInTheFirstPassIsKept) {
  icSmCmd.cmdRavlon.all = CMD_START;
  icSmCmd.ms_calc(&icSmCmd);
  icSmProt.state = PROT_ON_OK;
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_OFF);
  icSmCmd.cmdRavlon.all = CMD_START;
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_ON);
  icSmCmd.cmdRavlon.all = CMD_STOP;
  icSmCmd.ms_calc(&icSmCmd);  // the first pass in TURNED_ON runs the stage and keeps the stop
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_ON);
  EXPECT_EQ(icSmCmd.enableIC, 1);
  icSmCmd.ms_calc(&icSmCmd);  // without a second write: the confirmed stop is served
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(icSmCmd.enableIC, 0);
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_OFF);  // and served once
}

// A failed general protection blocks a start of either stage, so that no enable pulse reaches
// a state machine (whose RUN or SWITCH entry would clear the PWM trip).
TEST_F(Stages, FailedGeneralProtectionBlocksEveryStart) {
  icSmProt.state = PROT_ON_OK;
  brSmProt.state = PROT_ON_OK;
  generalSmProt.state = PROT_FAIL;
  for (int i = 0; i < 3; ++i) {
    icSmCmd.cmdRavlon.all = CMD_START;
    brSmCmd.cmdRavlon.all = CMD_START;
    icSmCmd.ms_calc(&icSmCmd);
    brSmCmd.ms_calc(&brSmCmd);
    EXPECT_EQ(icSmCmd.enableIC, 0);
    EXPECT_EQ(brSmCmd.enableBR, 0);
  }
}

TEST_F(Stages, LevelRunBitHeldStartsOnceAndAFaultKeepsTheStageOff) {
  sw.bit.cmdByLevel = 1;
  icSmProt.state = PROT_ON_OK;
  icSmCmd.runByLevel = 1;
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmProt.resetFault, 1);
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.enableIC, 1);
  icSmProt.state = PROT_FAIL;
  icSmCmd.ms_calc(&icSmCmd);
  icSmProt.state = PROT_ON_OK;  // reset, the run bit still high
  for (int i = 0; i < 5; ++i) icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.enableIC, 0);
  icSmCmd.runByLevel = 0;
  icSmCmd.ms_calc(&icSmCmd);
  icSmCmd.runByLevel = 1;
  icSmCmd.ms_calc(&icSmCmd);
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.enableIC, 1);
}

TEST_F(Stages, LineStepFlagStopsTheStageAndRaisesTheAlarm) {
  icSmProt.state = PROT_ON_OK;
  icSmCmd.state = icSmCmd.state_prev = CMD_LOGIC_TURNED_ON;
  icSmCmd.UplStepFlag = 1;
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(icSmCmd.UplStepFlag, 0);
  EXPECT_NE(smAlarm.bit_alarm_dropping[0] & A1_UPL_STEP, 0);
}

// The state machine from the enable's edges, one fast pass per step.
TEST_F(Stages, InputConverterStateMachineFollowsTheEnableEdges) {
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.state, IC_SM_CTRL_STOP);
  EXPECT_EQ(global_time.WtiteSPI_flag, 1);
  icSmCtrl.shortManual = 1;  // in STOP: cleared without effect
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.shortManual, 0);
  icSmCmd.enableIC = 1;
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.state, IC_SM_CTRL_SWITCH);
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_FALSE(pwm_.tripped(IC_PWM_MODULE));
  icSmCtrl.shortManual = 1;
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.state, IC_SM_CTRL_SHORT);
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icPwm.CMPA, 20971);
  icSmCmd.enableIC = 0;
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.state, IC_SM_CTRL_STOP);
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_TRUE(pwm_.tripped(IC_PWM_MODULE));
}

// A falling enable in the same pass as the charge completing: the stop wins, the stage does
// not stay shorted with its enable gone.
TEST_F(Stages, StopInThePassOfTheChargeCompletingEndsInStop) {
  icSmCmd.enableIC = 1;
  icSmCtrl.fast_calc(&icSmCtrl);
  icSmCtrl.fast_calc(&icSmCtrl);
  ASSERT_EQ(icSmCtrl.state, IC_SM_CTRL_SWITCH);
  icSmCtrl.uplControl.chargeComplete = 1;
  icSmCmd.enableIC = 0;
  icSmCtrl.fast_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.state, IC_SM_CTRL_STOP);
}

// Charge detector with line and input both at 1.0 from the start (kFilter 0.005 per ms):
// the filtered difference decays from 50 below 0.1 after about 1240 ms; then the rate is
// below its minimum and, with the instantaneous difference below UdiffMin from the first
// millisecond, the hold time has long passed.
TEST_F(Stages, ChargeCompletesAfterTheFilteredDifferenceHasDecayed) {
  icSmCtrl.slow_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.uplControl.kFilter, 83885);
  adc.Upl.valueInstant = kOne;
  adc.Uin.valueInstant = kOne;
  icSmCtrl.ms_calc(&icSmCtrl);  // STOP: the detector starts far above its band
  EXPECT_EQ(icSmCtrl.uplControl.UdiffFiltered, 50 * kOne);
  icSmCtrl.state = IC_SM_CTRL_SWITCH;
  int ms = 0;
  while (icSmCtrl.uplControl.chargeComplete == 0 && ms < 5000) {
    icSmCtrl.ms_calc(&icSmCtrl);
    ++ms;
  }
  // ln(50 / 0.1) / -ln(1 - 0.005) = 1240 ms
  EXPECT_NEAR(ms, 1240, 3);
  EXPECT_EQ(icSmCtrl.uplControl.timer, 500);
}

TEST_F(Stages, ChargeWithoutHoldTimeCompletesInTheFirstQuietMillisecond) {
  icSmCtrl.slow_calc(&icSmCtrl);
  icSmCtrl.uplControl.holdTime = 0;
  icSmCtrl.state = IC_SM_CTRL_SWITCH;
  icSmCtrl.uplControl.UdiffFiltered = 0;
  icSmCtrl.uplControl.timer = 0;
  adc.Upl.valueInstant = kOne;
  adc.Uin.valueInstant = kOne;
  icSmCtrl.ms_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.uplControl.chargeComplete, 1);
  // A large difference resets the hold timer.
  icSmCtrl.uplControl = IC_SM_CTRL_DEFAULTS.uplControl;
  icSmCtrl.slow_calc(&icSmCtrl);
  icSmCtrl.uplControl.timer = 100;
  adc.Uin.valueInstant = 0;
  icSmCtrl.ms_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.uplControl.timer, 0);
}

// A general fault in the very fast pass in which a stage enters its running state: the
// general protection trips both PWMs, and the entry that follows in the same pass must not
// enable them again.
TEST_F(Stages, AGeneralFaultAtStageEntryKeepsBothOutputsTripped) {
  brSmCtrl.fast_calc(&brSmCtrl);
  icSmCtrl.fast_calc(&icSmCtrl);  // both in STOP
  generalSmProt.state = generalSmProt.state_prev = PROT_ON_OK;
  generalSmProt.bit_fault = F1_GENERAL_FAST_CALC;
  brSmCmd.enableBR = 1;  // the 1 ms pass turned both on just before
  icSmCmd.enableIC = 1;
  // One fast pass in the system object's order.
  generalSmProt.fast_calc(&generalSmProt);
  brSmCtrl.fast_calc(&brSmCtrl);
  icSmCtrl.fast_calc(&icSmCtrl);
  ASSERT_EQ(generalSmProt.state, PROT_FAIL);
  EXPECT_EQ(brSmCtrl.state, BR_SM_CTRL_RUN);
  EXPECT_EQ(icSmCtrl.state, IC_SM_CTRL_SWITCH);
  for (int pass = 0; pass < 10; ++pass) {
    brSmCtrl.fast_calc(&brSmCtrl);
    icSmCtrl.fast_calc(&icSmCtrl);
    EXPECT_TRUE(pwm_.tripped(BR_PWM_MODULE)) << pass;
    EXPECT_TRUE(pwm_.tripped(IC_PWM_MODULE)) << pass;
  }
  // A stage's own failed protection keeps its output tripped in the same way.
  generalSmProt.state = PROT_ON_OK;
  brSmProt.state = PROT_FAIL;
  brPwm.on(&brPwm);
  EXPECT_TRUE(pwm_.tripped(BR_PWM_MODULE));
  icSmProt.state = PROT_ON_OK;
  icPwm.on(&icPwm);
  EXPECT_FALSE(pwm_.tripped(IC_PWM_MODULE));
}

// A brake driver fault one fast pass after a 1 ms pass: the protection fails in that pass, the
// next 1 ms pass turns the command logic off and drops the enable, and the fast pass after it
// trips PWM7: 11 passes, not 21.
TEST_F(Stages, AStageFaultTripsItsPwmInTheFastPassAfterTheNextMillisecond) {
  gpio_.set_input(BR_HW_FAULT_PIN.port, BR_HW_FAULT_PIN.pin, true);  // healthy: active low
  brSmProt.state = brSmProt.state_prev = PROT_ON_OK;
  brSmProt.mask_fault = 0xFF;
  icSmProt.state = icSmProt.state_prev = PROT_ON_OK;
  brSmCmd.cmdRavlon.all = CMD_START;
  brSmCmd.ms_calc(&brSmCmd);  // turns on
  brSmCmd.ms_calc(&brSmCmd);  // enable 1
  for (int pass = 1; pass <= 10; ++pass) {
    brSmCtrl.fast_calc(&brSmCtrl);
    brSmProt.fast_calc(&brSmProt);
  }
  brSmCmd.ms_calc(&brSmCmd);
  ASSERT_EQ(brSmCtrl.state, BR_SM_CTRL_RUN);
  ASSERT_FALSE(pwm_.tripped(BR_PWM_MODULE));
  gpio_.set_input(BR_HW_FAULT_PIN.port, BR_HW_FAULT_PIN.pin, false);
  int tripped_at = 0;
  for (int pass = 1; pass <= 30 && tripped_at == 0; ++pass) {
    brSmCtrl.fast_calc(&brSmCtrl);
    brSmProt.fast_calc(&brSmProt);
    if (pwm_.tripped(BR_PWM_MODULE)) tripped_at = pass;
    if (pass % 10 == 0) brSmCmd.ms_calc(&brSmCmd);
  }
  EXPECT_EQ(brSmProt.state, PROT_FAIL);
  EXPECT_EQ(tripped_at, 11);
  gpio_.set_input(BR_HW_FAULT_PIN.port, BR_HW_FAULT_PIN.pin, true);
}

// A filter time of 1 ms (kFilter 1.0): the filtered difference jumps from its start of 50 to
// -0.94 in one step, a change of -50.94 per millisecond. Its rate saturates at the negative end
// (a wrapped product read +4 per second and held the charge back).
TEST_F(Stages, TheChargeRateSaturatesWithAShortFilterTime) {
  icSmCtrl.uplControl.tFilter = 16777;  // 0.001 s
  icSmCtrl.uplControl.holdTime = 0;
  icSmCtrl.slow_calc(&icSmCtrl);
  ASSERT_EQ(icSmCtrl.uplControl.kFilter, kOne);
  icSmCtrl.ms_calc(&icSmCtrl);  // STOP: the detector starts at 50
  icSmCtrl.state = IC_SM_CTRL_SWITCH;
  adc.Upl.valueInstant = 0;
  adc.Uin.valueInstant = 15770583;  // 0.94
  icSmCtrl.ms_calc(&icSmCtrl);
  EXPECT_EQ(icSmCtrl.uplControl.UdiffDerivative, INT32_MIN);
  EXPECT_EQ(icSmCtrl.uplControl.chargeComplete, 1);
  adc.Uin.valueInstant = 0;
}

// Each data-logger start event, with only its own start bit set, switches the logger to
// capture; without start bits the same event leaves it alone.
TEST_F(Stages, EveryStartEventStartsACaptureOnlyWithItsStartBit) {
  struct Row {
    const char* name;
    uint16_t bit;
    void (*event)();
  } rows[] = {
      {"brake chopper enters STOP", DLOG_STARTBIT_BR_STOP, [] { brSmCtrl.fast_calc(&brSmCtrl); }},
      {"brake chopper enters RUN", DLOG_STARTBIT_BR_RUN,
       [] {
         brSmCtrl.fast_calc(&brSmCtrl);
         dlog.mode_reset = 0;  // what the STOP entry did is not this event
         brSmCmd.enableBR = 1;
         brSmCtrl.fast_calc(&brSmCtrl);
         brSmCtrl.fast_calc(&brSmCtrl);
       }},
      {"first brake duty while armed", DLOG_STARTBIT_BR_PWM,
       [] {
         brSmCtrl.state = brSmCtrl.state_prev = BR_SM_CTRL_RUN;
         brSmCmd.enableBR = brSmCtrl.enablePrev = 1;
         brSmCtrl.manualMode = 1;
         brSmCtrl.gammaManual = 1 << 23;
         dlog.mode_reset = 2;  // armed
         brSmCtrl.fast_calc(&brSmCtrl);
       }},
      {"brake-chopper protection fault", DLOG_STARTBIT_BR_FAULT,
       [] {
         brSmProt.state = brSmProt.state_prev = PROT_ON_OK;
         brSmProt.mask_fault = 0xFF;
         brSmProt.bit_fault = F1_BR_OVERCURRENT;
         brSmProt.fast_calc(&brSmProt);
         brSmProt.fast_calc(&brSmProt);
       }},
      {"input converter enters STOP", DLOG_STARTBIT_IC_STOP, [] { icSmCtrl.fast_calc(&icSmCtrl); }},
      {"input converter enters SWITCH", DLOG_STARTBIT_IC_RUN_SWITCH,
       [] {
         icSmCtrl.fast_calc(&icSmCtrl);
         dlog.mode_reset = 0;
         icSmCmd.enableIC = 1;
         icSmCtrl.fast_calc(&icSmCtrl);
         icSmCtrl.fast_calc(&icSmCtrl);
       }},
      {"input converter enters SHORT", DLOG_STARTBIT_IC_RUN_SHORT,
       [] {
         icSmCtrl.state = icSmCtrl.state_prev = IC_SM_CTRL_SWITCH;
         icSmCmd.enableIC = icSmCtrl.enablePrev = 1;
         icSmCtrl.shortManual = 1;
         icSmCtrl.fast_calc(&icSmCtrl);
         icSmCtrl.fast_calc(&icSmCtrl);
       }},
      {"input-converter protection fault", DLOG_STARTBIT_IC_FAULT,
       [] {
         icSmProt.state = icSmProt.state_prev = PROT_ON_OK;
         icSmProt.mask_fault = 0xFF;
         icSmProt.bit_fault = F1_IC_OVERCURRENT;
         icSmProt.fast_calc(&icSmProt);
         icSmProt.fast_calc(&icSmProt);
       }},
  };
  for (const Row& r : rows) {
    for (const bool armed : {false, true}) {
      SetUp();
      for (auto pin : {BR_HW_FAULT_PIN, IC_HW_FAULT_PIN, FPGA_PIN}) gpio_.set_input(pin.port, pin.pin, true);
      dlog.OneShotOperation = 0;
      dlog.mode_reset = 0;
      dlog.StartBits = armed ? r.bit : 0;
      r.event();
      if (armed) {
        EXPECT_EQ(dlog.mode_reset, 1u) << r.name;
      } else {
        EXPECT_NE(dlog.mode_reset, 1u) << r.name;
      }
    }
  }
  dlog.StartBits = 0;
  dlog.mode_reset = 0;
}

}  // namespace
