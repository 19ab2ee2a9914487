// Protections, network packing and link supervision, ADC scaling and the line-voltage
// interrupt.
#include <gtest/gtest.h>

#include "canopen/co_odvars.h"
#include "canopen/co_pdo.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/protect.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_net.h"
#include "converter_brake/sm_sys.h"
#include "converter_brake/variants.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"

namespace {

constexpr int32_t kOne = 1 << 24;
constexpr int32_t pu(float v) { return fw::iq::from_f32<24>(v); }

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    icSmProt = IC_SM_PROT_DEFAULTS;
    brSmProt = BR_SM_PROT_DEFAULTS;
    generalSmProt = SM_PROTECT_DEFAULTS;
    icSmProt.mask_fault = 0xFF;
    brSmProt.mask_fault = 0xFF;
    adc = ADC_DRV_DEFAULTS;
    simulator = SIMULATOR_DEFAUTLS;
    icPwm = IC_PWM_DEFAULTS;
    icSmCtrl = IC_SM_CTRL_DEFAULTS;
    icSmCmd = IC_CMD_LOGIC_DEFAULTS;
    drv_params = {.IbrNom = 100, .Unom = 825, .IdcdcNom = 485, ._1_IbrNom = 0, ._1_Unom = 0, ._1_IdcdcNom = 0};
    // Healthy inputs: driver faults and external trip are active low.
    for (auto pin : {BR_HW_FAULT_PIN, IC_HW_FAULT_PIN, FPGA_PIN}) gpio_.set_input(pin.port, pin.pin, true);
  }
  void run_fast(int passes) {
    for (int i = 0; i < passes; ++i) {
      icSmProt.fast_calc(&icSmProt);
      brSmProt.fast_calc(&brSmProt);
      generalSmProt.fast_calc(&generalSmProt);
    }
  }
  k1921::model::Gpio gpio_;
  k1921::model::Pwm pwm_;
};

// Driver-fault input low from power-up: 5002 passes in PROT_OFF (conditions cleared each pass),
// PROT_ON_OK in the 5002nd, PROT_FAIL in the next; a reset with the input still low returns to
// PROT_FAIL within two passes.
TEST_F(Board, DriverFaultHeldFromPowerUpFaultsRightAfterTheStartUpDelay) {
  gpio_.set_input(BR_HW_FAULT_PIN.port, BR_HW_FAULT_PIN.pin, false);
  run_fast(5001);
  EXPECT_EQ(brSmProt.state, PROT_OFF);
  run_fast(1);
  EXPECT_EQ(brSmProt.state, PROT_ON_OK);
  EXPECT_EQ(icSmProt.state, PROT_ON_OK);
  run_fast(1);
  EXPECT_EQ(brSmProt.state, PROT_FAIL);
  EXPECT_EQ(brSmProt.masked_bit_fault, F1_BR_HW_FAULT);
  EXPECT_EQ(icSmProt.state, PROT_ON_OK);
  brSmProt.resetFault = 1;
  run_fast(1);
  EXPECT_EQ(brSmProt.state, PROT_ON_OK);
  run_fast(1);
  EXPECT_EQ(brSmProt.state, PROT_FAIL);
}

TEST_F(Board, StageFaultConditionsTheirMasksAndSigns) {
  run_fast(5002);
  struct Row {
    const char* name;
    int32_t idcdc, ibr, upl, udc;
    uint16_t ic_bits, br_bits;
  } rows[] = {
      {"input overcurrent", pu(-1.1f), 0, 0, 0, F1_IC_OVERCURRENT, 0},
      {"negative brake current", 0, pu(-20.0f), 0, 0, 0, 0},
      {"brake overcurrent", 0, pu(10.5f), 0, 0, 0, F1_BR_OVERCURRENT},
      {"line overvoltage", 0, 0, pu(1.4f), 0, F1_IC_HIGH_UPL, 0},
      {"DC-link overvoltage (raw measurement)", 0, 0, 0, pu(1.6f), 0, F1_BR_HIGH_UDC},
  };
  for (const Row& r : rows) {
    icSmProt.bit_fault = brSmProt.bit_fault = 0;
    icSmProt.state = brSmProt.state = PROT_ON_OK;
    adc.Idcdc.valueInstant = r.idcdc;
    adc.Ibr.valueInstant = r.ibr;
    adc.Upl.valueInstant = r.upl;
    adc.Udc.valueInstant = r.udc;
    run_fast(2);
    EXPECT_EQ(icSmProt.bit_fault, r.ic_bits) << r.name;
    EXPECT_EQ(brSmProt.bit_fault, r.br_bits) << r.name;
    EXPECT_EQ(icSmProt.state, r.ic_bits ? PROT_FAIL : PROT_ON_OK) << r.name;
  }
  // Input-overcurrent bit masked out: recorded, but neither faulting nor shown.
  icSmProt = IC_SM_PROT_DEFAULTS;
  icSmProt.mask_fault = 0xFF & ~F1_IC_OVERCURRENT;
  icSmProt.state = icSmProt.state_prev = PROT_ON_OK;
  adc.Idcdc.valueInstant = pu(-1.1f);
  adc.Ibr.valueInstant = adc.Upl.valueInstant = adc.Udc.valueInstant = 0;
  run_fast(3);
  EXPECT_EQ(icSmProt.bit_fault, F1_IC_OVERCURRENT);
  EXPECT_EQ(icSmProt.masked_bit_fault, 0);
  EXPECT_EQ(icSmProt.state, PROT_ON_OK);
}

TEST_F(Board, GeneralFaultTripsBothPwmsInTheSamePassAndParameterErrorsPersist) {
  run_fast(5002);
  icPwm.on(&icPwm);
  generalSmProt.bit_fault = F1_GENERAL_FAST_CALC;
  run_fast(1);
  EXPECT_EQ(generalSmProt.state, PROT_FAIL);
  EXPECT_TRUE(pwm_.tripped(3));
  EXPECT_TRUE(pwm_.tripped(7));
  co1_vars.ParamRestorationError = 1;
  generalSmProt.slow_calc(&generalSmProt);
  generalSmProt.resetFaults = 1;
  run_fast(1);
  EXPECT_EQ(generalSmProt.state, PROT_ON_OK);
  generalSmProt.slow_calc(&generalSmProt);  // the next background pass raises it again
  run_fast(1);
  EXPECT_EQ(generalSmProt.state, PROT_FAIL);
  co1_vars.ParamRestorationError = 0;
}

TEST_F(Board, OverheatFromTheFilteredModuleTemperatures) {
  adc.tICmodule.valueFiltered = pu(5.01f);
  adc.tBRmodule.valueFiltered = pu(4.99f);
  icSmProt.ms_calc(&icSmProt);
  brSmProt.ms_calc(&brSmProt);
  EXPECT_EQ(icSmProt.bit_fault, F1_IC_OVERHEAT);
  EXPECT_EQ(brSmProt.bit_fault, 0);
}

// Measurement bytes of TPDO1 and TPDO4 (worked out from the scales: 256 counts for 500 A,
// 1620 V, 1.0 of tau, 255 degrees C); values beyond a byte's range hold at its ends, since no
// peer can tell a wrapped byte from a small value.
TEST_F(Board, TransmitBytesOfTheMeasurements) {
  pdoScalesInit();  // from the default bases
  struct Row {
    float ibr, upl, uin, tau, tic, tbr;  // per unit
    uint32_t bIbr, bUpl, bUin, bTau, bTic, bTbr;
  } rows[] = {
      {2.0f, 1100.0f / 825.0f, -0.5f, 0.5f, 2.5f, 5.0f, 102, 173, 0, 128, 50, 100},  // in range
      {6.0f, 3000.0f / 825.0f, 1.0f, 1.1f, -0.5f, 20.0f, 255, 255, 130, 255, 0, 255},  // beyond: 600 A, 3000 V, tau 1.1, -10 and 400 degrees C
      {5.0f, 1620.0f / 825.0f, 0.0f, 1.0f, 12.75f, -3.0f, 255, 255, 0, 255, 255, 0},   // at full scale
  };
  for (const Row& r : rows) {
    adc.Ibr.valueInstant = pu(r.ibr);
    adc.Upl.valueInstant = pu(r.upl);
    adc.Uin.valueInstant = pu(r.uin);
    brThermalModel.tau = pu(r.tau);
    adc.tICmodule.valueFiltered = pu(r.tic);
    adc.tBRmodule.valueFiltered = pu(r.tbr);
    icSmCtrl.state = IC_SM_CTRL_SHORT;
    systemStatus.bitFaults1 = 0x0201;
    systemStatus.bitFaults2 = 0x0008;
    smAlarm.masked_bit_alarm[0] = 0x0480;
    packTPDO();
    EXPECT_EQ(tpdo1.bit.Ibr, r.bIbr) << r.ibr;
    EXPECT_EQ(tpdo1.bit.Upl, r.bUpl) << r.upl;
    EXPECT_EQ(tpdo1.bit.Uin, r.bUin) << r.uin;
    EXPECT_EQ(tpdo1.bit.brTau, r.bTau) << r.tau;
    EXPECT_EQ(tpdo1.bit.icReady, 1u);
    EXPECT_EQ(tpdo4.bit.icModTemp, r.bTic) << r.tic;
    EXPECT_EQ(tpdo4.bit.brModTemp, r.bTbr) << r.tbr;
    EXPECT_EQ(tpdo2.u32.word1, 0x00080201u);
    EXPECT_EQ(tpdo2.u32.word2, 0u);
    EXPECT_EQ(tpdo3.u32.word1, 0x0480u);
  }
  brThermalModel = THERMALMODEL_DEFAULTS;
}

// Link supervision: online through the first 1999 ms without any PDO, offline from the
// 2000th; back online with the next PDO.
TEST_F(Board, LinksCountAsOnlineForTheirFirst1999Milliseconds) {
  sm_net = SM_NET_DEFAULTS;
  for (int ms = 1; ms <= 1999; ++ms) {
    checkOnline(&sm_net);
    ASSERT_EQ(sm_net.can1ZHTKonline, 1) << ms;
  }
  checkOnline(&sm_net);
  EXPECT_EQ(sm_net.can1ZHTKonline, 0);
  EXPECT_EQ(sm_net.can2PLRWonline, 0);
  co_RPDO1_Callback(1, 2);
  checkOnline(&sm_net);
  EXPECT_EQ(sm_net.can2ZHTKonline, 1);
  EXPECT_EQ(sm_net.can1ZHTKonline, 0);
}

TEST_F(Board, RunBitsOfTheUnitAndReferenceOnlyInDistantControl) {
  pdoScalesInit();
  rpdo1.bit.runCmd = (1u << 11) | (1u << 12);
  rpdo2.bit.UdcRefIcbr2 = 128;  // 625 V
  systemStatus.icbrID = 1;
  co1_vars.co_nodeID = 11;
  sw.bit.controlType = CONTROL_TYPE_LOCAL;
  unpackRPDO();
  EXPECT_EQ(icSmCmd.runByLevel, 0);
  sw.bit.controlType = CONTROL_TYPE_DISTANT;
  unpackRPDO();
  EXPECT_EQ(icSmCmd.runByLevel, 1);
  EXPECT_EQ(brSmCmd.runByLevel, 1);
  EXPECT_NEAR(brSmCtrl.UdcRef / 16777216.0, 625.0 / 825.0, 1e-5);
  co1_vars.co_nodeID = 31;  // the brake chopper's bit would be 32
  rpdo1.bit.runCmd = 0x80000000u;
  unpackRPDO();
  EXPECT_EQ(icSmCmd.runByLevel, 1);
  EXPECT_EQ(brSmCmd.runByLevel, 0);
  sw.all = 0;
  systemStatus.icbrID = 0;
}

TEST_F(Board, MeasurementsScaleTheAdcResults) {
  k1921::model::Adc a(pwm_);
  adc.init(&adc);
  adc.slow_calc(&adc);
  EXPECT_EQ(adc.Upl.gainNom, _IQ24div(3500, 825) / 4096);
  a.set_channel(13, 1000);
  a.set_channel(14, 2048);
  a.set_channel(0, 2048);
  a.set_channel(4, 4095);
  a.set_channel(15, 2048);
  // One conversion set of each sequencer.
  pwm_.reg_write(0x9000, 0x41, 4);  // start PWM0 and PWM6
  fw::host::clock().advance(20001);
  ADC_SEQ0_IRQHandler();
  adc.fast_calc(&adc);
  EXPECT_NEAR(adc.Upl.valueInstant / 16777216.0, 1.0356, 1e-4);  // 854 V
  EXPECT_NEAR(adc.Uin.valueInstant / 16777216.0, 2048.0 * 1650 / 4096 / 825, 1e-3);
  EXPECT_EQ(adc.Ibr.valueInstant, 0);
  EXPECT_NEAR(adc.Idcdc.valueInstant / 16777216.0, 1150.0 / 485 * 2047 / 2048, 1e-3);
  EXPECT_EQ(adc.Udc.valueAveraged, adc.Udc.valueInstant / 4);  // one of four samples so far
  drv_params.Unom = 0;
  adc.slow_calc(&adc);
  EXPECT_EQ(adc.Upl.gainNom, 0);
}

// Line-voltage interrupt: a step of more than UdiffMax trips the shorted stage at once; in
// SWITCH the same difference is the normal charging state.
TEST_F(Board, LineStepTripsOnlyTheShortedStage) {
  adc.Upl.gainNom = adc.Uin.gainNom = 1;
  simulator.settings.bit.simUpl = 1;
  simulator.settings.bit.simUin = 1;
  simulator.Uin = kOne;
  simulator.Upl = kOne + icSmProt.UdiffMax + 1;
  icSmCtrl.state = IC_SM_CTRL_SWITCH;
  icPwm.on(&icPwm);
  ADC_SEQ0_IRQHandler();
  EXPECT_FALSE(pwm_.tripped(3));
  EXPECT_EQ(icSmCmd.UplStepFlag, 0);
  icSmCtrl.state = IC_SM_CTRL_SHORT;
  simulator.Upl = kOne + icSmProt.UdiffMax;  // not above
  ADC_SEQ0_IRQHandler();
  EXPECT_FALSE(pwm_.tripped(3));
  simulator.Upl = kOne + icSmProt.UdiffMax + 1;
  ADC_SEQ0_IRQHandler();
  EXPECT_TRUE(pwm_.tripped(3));
  EXPECT_EQ(icSmCmd.UplStepFlag, 1);
}

// Multiplexed temperatures: taken only after position 3 for two milliseconds in a row; the
// first measurement seeds the filter.
TEST_F(Board, TemperaturesNeedTheMultiplexerInPositionThreeTwice) {
  k1921::model::Adc a(pwm_);
  adc.init(&adc);
  adc.slow_calc(&adc);
  a.set_channel(7, 529);  // 0.646 V: 2.0 (40 degrees C)
  pwm_.reg_write(0x9000, 0x41, 4);
  fw::host::clock().advance(20001);
  for (int ms = 0; ms < 10; ++ms) {
    gpio_.set_input(ADC_MUX_PIN_2.port, ADC_MUX_PIN_2.pin, ms % 2 == 0);
    gpio_.set_input(ADC_MUX_PIN_1.port, ADC_MUX_PIN_1.pin, true);
    adc.ms_calc(&adc);
  }
  EXPECT_EQ(adc.tBRmodule.valueFiltered, 0);
  gpio_.set_input(ADC_MUX_PIN_2.port, ADC_MUX_PIN_2.pin, true);
  adc.ms_calc(&adc);
  adc.ms_calc(&adc);
  EXPECT_NEAR(adc.tBRmodule.valueFiltered / 16777216.0, 2.0, 0.01);
  simulator.settings.bit.simTemperatures = 1;
  simulator.tBR = pu(4.0f);
  adc.ms_calc(&adc);
  EXPECT_EQ(adc.tBRmodule.valueFiltered, pu(4.0f));
}

// Sensor voltage scales of 8 V and more: 4096 counts = 10 V, a result of 1322 is 3.227 V, on
// the curve 5.30 (about 106 degrees C), above the 100 degrees C limit; the channel must not read
// 0 (a 16-bit gain wrapped at 8 V / 4096 and blinded the overheat protection).
TEST_F(Board, ASensorScaleOf8VoltsOrMoreStillReadsTheTemperature) {
  adc.init(&adc);
  for (float scale : {7.5f, 8.0f, 10.0f}) {
    adc.tICmodule.voltageScale = pu(scale);
    adc.slow_calc(&adc);
    const uint16_t counts = static_cast<uint16_t>(3.227f / scale * 4096.0f + 0.5f);
    ADC_Calc_Temp_Chan(&adc.tICmodule, counts);
    EXPECT_NEAR(adc.tICmodule.voltage / 16777216.0, 3.227, 0.005) << scale;
    EXPECT_NEAR(adc.tICmodule.valueInstant / 16777216.0, 5.30, 0.02) << scale;
  }
  adc.tICmodule.valueFiltered = adc.tICmodule.valueInstant;
  icSmProt.ms_calc(&icSmProt);
  EXPECT_NE(icSmProt.bit_fault & F1_IC_OVERHEAT, 0);
}

}  // namespace
