// The traction drive configured as the service tool does it: only through SDO on a fresh
// parameter flash, saved, power-cycled; then every module runs with the values and the control
// enters the run mode that was set. Also the dictionary's size and stored area, and the limits
// of the settings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "canopen/co_odvars.h"
#include "canopen/co_sdo.h"
#include "canopen/co_storage.h"
#include "cood1.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/sm_cmd_logic.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/temper_convert.h"
#include "traction_drive/host_board.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/td_objects.h"
#include "traction_drive/tests/drive_sdo.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using td_test::kNode;
using td_test::Sdo;

struct ConfigTest : ::testing::Test {
  char flash_path[64] = {};
  void SetUp() override {
    td_host::options = {};
    k1921::host::options = {};
    std::snprintf(flash_path, sizeof flash_path, "/tmp/td_config_flash_%d.bin", static_cast<int>(getpid()));
    std::remove(flash_path);
    std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", flash_path);
    td_host::options.self_ident1 = 0;
    td_host::options.self_ident2 = 1;
  }
  void TearDown() override { std::remove(flash_path); }
};

// Indices 0x3450 (PWM), 0x3400 (control), 0x3401 (commands), 0x3403 (references).
constexpr uint16_t kPwm = 0x3450, kCtrl = 0x3400, kCmd = 0x3401, kRefs = 0x3403;

TEST_F(ConfigTest, TheDictionaryHas153IndicesAndItsBlocksEndBelowTheEventLog) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  Sdo sdo{b};
  EXPECT_EQ(sdo.read(0x2081, 0), 153u);
  EXPECT_EQ(b.peek(co1_vars.co_odIndexSize), 153);
  // The last check word (of the empty range-6 blocks) ends the area, below the drive's 2016
  // and far below the event log at 3000; both channels use the same addresses.
  EXPECT_EQ(co1_SPIrange6rwpsCRC, CO1_STORAGE_END - 2);
  EXPECT_LE(co1_SPIrange6rwpsCRC, 2016);
  EXPECT_EQ(b.peek(co1_vars.co_SPIrange5rwpsCRC), co1_SPIrange5rwpsCRC);
  EXPECT_EQ(b.peek(co2_vars.co_SPIrange5rwpsCRC), co1_SPIrange5rwpsCRC);
  // The dictionary's version, the digest of its tables.
  for (uint8_t s = 1; s <= 4; ++s) EXPECT_EQ(sdo.read(0x2007, s), co1_odHash[s - 1]);
  EXPECT_NE(co1_odHash[0] | co1_odHash[1], 0u);
}

// Each setting refuses a value one below its minimum and one above its maximum with the range
// abort, leaving the setting as it was; both bounds themselves are taken.
struct LimitRow {
  const char* name;
  uint16_t index;
  uint8_t sub;
  int64_t min, max;
  uint32_t mask;  // what the answer carries: two or four bytes
};
constexpr uint32_t k2 = 0xFFFFu, k4 = 0xFFFFFFFFu;
const LimitRow kLimitRows[] = {
    {"pwm_frequency_iq10_khz", kPwm, 1, 0x400, 0x2C00, k4},
    {"pwm_k_adc_int", kPwm, 2, 1, 8, k2},
    {"pwm_u_lim", kPwm, 3, 0, 19373228, k4},
    {"pwm_type", kPwm, 4, 1, 8, k2},
    {"sensor_milsec_ref", 0x3460, 1, 1, 10000, k4},
    {"nominal_current", 0x3001, 2, 50, 4000, k2},
    {"pole_pairs", 0x3001, 1, 1, 16, k2},
    {"run_mode", kCtrl, 2, 0, 55, k4},
    {"current_scale", kRefs, 2, 0, 2 << 24, k4},
    {"field_current_max", 0x3462, 1, 0, 2 << 24, k4},
    {"sensor_angle_offset", 0x3460, 8, 0, 0xFFFFFF, k4},
    {"encoder_lines", 0x3461, 2, 1, 65536, k4},
    {"phase_current_gain", 0x3440, 5, 1, 4000, k2},
    {"thermal_heating_minutes", 0x3471, 2, 1677722, int64_t{120} << 24, k4},
};

TEST_F(ConfigTest, ASettingOutsideItsLimitsIsRefusedAndLeftAsItWas) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  Sdo sdo{b};
  for (const LimitRow& r : kLimitRows) {
    SCOPED_TRACE(r.name);
    const uint32_t before = sdo.read(r.index, r.sub);
    EXPECT_EQ(sdo.write(r.index, r.sub, static_cast<uint32_t>(r.min - 1)), CO_SDO_ABORT_VALUE_RANGE);
    EXPECT_EQ(sdo.read(r.index, r.sub), before);
    EXPECT_EQ(sdo.write(r.index, r.sub, static_cast<uint32_t>(r.max + 1)), CO_SDO_ABORT_VALUE_RANGE);
    EXPECT_EQ(sdo.read(r.index, r.sub), before);
    for (int64_t v : {r.min, r.max}) {
      EXPECT_EQ(sdo.write(r.index, r.sub, static_cast<uint32_t>(v)), 0u);
      EXPECT_EQ(sdo.read(r.index, r.sub), static_cast<uint32_t>(v) & r.mask);
    }
  }
}

// A fresh drive runs on its defaults with a restoration fault until the tool saves: then, after
// a power cycle, both channels restore, the protection becomes ready and every module runs on
// the saved values.
TEST_F(ConfigTest, AFreshDriveSavedOnceRestoresItsSettingsAndRunsEveryModule) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1200);
  EXPECT_NE(b.peek(co1_vars.ParamRestorationError), 0);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);  // the restoration fault, enabled by default
  Sdo sdo{b};
  ASSERT_EQ(sdo.write(kPwm, 1, 0x2000), 0u);  // 8 kHz carrier
  ASSERT_EQ(sdo.write(kPwm, 2, 2), 0u);       // two ADC starts per period
  ASSERT_EQ(sdo.write(0x3460, 1, 250), 0u);   // zero-speed time-out 250 ms
  sdo.save_all();
  b.power_cycle();
  td_host::Sensor turning{15};  // 300 rpm at 3 pole pairs: 0.1 of the nominal speed
  b.call(td_host::sensor, turning);
  b.run_for_ms(1500);
  EXPECT_EQ(b.peek(co1_vars.ParamRestorationError), 0);
  EXPECT_EQ(b.peek(co2_vars.ParamRestorationError), 0);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_ON_OK) << std::hex << b.peek(sm_prot.masked_bit_fault1) << " "
                                               << b.peek(sm_prot.masked_bit_fault2) << " "
                                               << b.peek(sm_prot.masked_bit_fault3);
  // The carrier: 8 kHz is a period register of 6250 on the phase timers, 3125 on timer 8.
  EXPECT_EQ(b.peek(pwm.Frequency), 0x2000);
  EXPECT_EQ(b.peek(pwm.k_pwm), 6250);
  const td_host::PwmRegisters regs = b.call(td_host::pwm_registers, td_host::PwmRegisters{});
  for (unsigned t : {3u, 4u, 5u}) EXPECT_EQ(regs.period[t], 6250u) << t;
  EXPECT_EQ(regs.period[8], 3125u);
  EXPECT_EQ(b.peek(pwm.PWM_type), PWM_TYPE_12SECT_NO_SV);
  // Measurements: non-zero gains, the DC link at its nominal 1000 V, no current.
  EXPECT_EQ(b.peek(adc.IuGainNom), 1278);  // 1000 A full scale over 400 A, truncated twice
  EXPECT_NEAR(b.peek(adc.Udc), 1 << 24, 1 << 16);
  EXPECT_EQ(b.peek(adc.Iu), 0);
  EXPECT_NEAR(b.peek(TemperConvert.TempMotorMax), 2 << 24, 1 << 18);  // 40 degC
  // The position sensor: the saved time-out, and a speed of about 0.1 from its edges.
  EXPECT_EQ(b.peek(DPReCAP.milsecFIX), 2500u);
  EXPECT_NEAR(b.peek(DPReCAP.speed), 0x199999, 0x8000);
  EXPECT_EQ(b.peek(DPReCAP.SensorFault), 0);
  // Every edge went through the image's capture handlers to the sensor module.
  const uint16_t edges = b.peek(sysTickers.cap0_counter) + b.peek(sysTickers.cap1_counter) +
                         b.peek(sysTickers.cap2_counter);
  EXPECT_GE(edges, 100u);  // 90 sectors a second
  EXPECT_EQ(b.peek(DPReCAP.cnt), edges);
}

// Each run mode of the control state machine, set and started only through SDO on a saved
// drive under local control: the state it reaches and what shows that it runs.
struct ModeRow {
  const char* name;
  int32_t run_mode;
  int16_t state;     // state reached
  bool released;     // the phase legs follow their compare values
};
const ModeRow kModes[] = {
    {"fluxing", CTRL_FLUXING, CTRL_FLUXING, true},
    {"voltage_frequency", CTRL_RUN_U2F, CTRL_RUN_U2F, true},
    {"current_frequency_after_fluxing", CTRL_RUN_I2F, CTRL_RUN_I2F, true},
    {"torque", CTRL_RUN_TRQ, CTRL_RUN_TRQ, true},
    {"speed", CTRL_RUN_FDB_SENSOR_SPD, CTRL_RUN_FDB_SENSOR_SPD, true},
    {"high_speed_detection", CTRL_HI_SPEED_DETECTION_E, CTRL_HI_SPEED_DETECTION_E, false},
    {"excitation_alone", CTRL_RUN_EXITATION, CTRL_RUN_EXITATION, false},
    {"output_test", CTRL_TEST_PWM, CTRL_TEST_PWM, false},
    {"sensor_tuning", CTRL_AUTO_SENSOR_TUNING, CTRL_AUTO_SENSOR_TUNING, true},
    {"induction_motor_encoder", CTRL_RUN_FDB_IM_ENCODER_SPD, CTRL_RUN_FDB_IM_ENCODER_SPD, true},
    {"no_mode_stays_in_run", 0, CTRL_RUN, false},
};
struct RunModes : ConfigTest, ::testing::WithParamInterface<ModeRow> {};

TEST_P(RunModes, TheModeSetBySdoIsEnteredAfterAStartCommand) {
  const ModeRow m = GetParam();
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  Sdo sdo{b};
  ASSERT_EQ(sdo.write(0x3000, 11, 0), 0u);  // sw.ControlType: local control
  ASSERT_EQ(sdo.write(kCtrl, 2, static_cast<uint32_t>(m.run_mode)), 0u);
  ASSERT_EQ(sdo.write(kRefs, 6, 100), 0u);  // fluxing time 100 ms
  ASSERT_EQ(sdo.write(kRefs, 4, 0x400000), 0u);  // torque 0.25
  ASSERT_EQ(sdo.write(kRefs, 1, 0x199999), 0u);  // speed 0.1
  if (m.run_mode == CTRL_RUN_FDB_IM_ENCODER_SPD) {
    ASSERT_EQ(sdo.write(0x3461, 1, 1), 0u);  // encoder in use
  }
  sdo.save_all();
  b.power_cycle();
  b.run_for_ms(2100);  // the re-run interval from power-on has passed
  ASSERT_EQ(b.peek(sm_prot.state), PROT_ON_OK);
  ASSERT_EQ(b.peek(sm_ctrl.state), CTRL_STOP);
  ASSERT_EQ(sdo.write(kCmd, 1, 1), 0u);  // start
  b.run_for_ms(300);
  EXPECT_EQ(b.peek(sm_ctrl.state), m.state);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_ON_OK);
  EXPECT_EQ(b.call(td_host::pwm_registers, td_host::PwmRegisters{}).aqcsfrc[3] == 0, m.released);
  if (m.run_mode == CTRL_RUN_TRQ || m.run_mode == CTRL_RUN_FDB_SENSOR_SPD) {
    EXPECT_GT(b.peek(cur_par.IqRef_ms), 0);  // a torque-producing current is demanded
  }
  if (m.run_mode == CTRL_RUN_EXITATION || m.run_mode == CTRL_FLUXING) {
    // The chopper has brought the plant's field current to its reference and holds it there.
    const int32_t ref = b.peek(Exitation.IfrefAfterLim);
    EXPECT_GT(ref, 0);
    EXPECT_NEAR(b.peek(Exitation.IfFilter.output), ref, 1 << 23);
  }
  // A stop command returns to CTRL_STOP with the legs blocked.
  ASSERT_EQ(sdo.write(kCmd, 2, 1), 0u);
  b.run_for_ms(5);
  EXPECT_EQ(b.peek(sm_ctrl.state), CTRL_STOP);
  EXPECT_NE(b.call(td_host::pwm_registers, td_host::PwmRegisters{}).aqcsfrc[3], 0u);
}

// The flash-programming command (block-transfer word 1) while the drive runs in torque mode:
// within 2 ms the control is in CTRL_STOP, the command logic off, the PWM blocked and the
// watchdog switched off, before the hand-over; also with the fault F2_FLASH_PROGRAM masked out,
// so that it is not the protection that stops the drive.
TEST_F(ConfigTest, TheFlashProgrammingCommandStopsARunningDrive) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  Sdo sdo{b};
  ASSERT_EQ(sdo.write(0x3000, 11, 0), 0u);  // local control; run mode 5 by default
  ASSERT_EQ(sdo.write(0x3200, 2, 0x7FF7 & ~F2_FLASH_PROGRAM), 0u);
  sdo.save_all();
  b.power_cycle();
  b.run_for_ms(2100);
  ASSERT_EQ(sdo.write(kCmd, 1, 1), 0u);
  b.run_for_ms(100);
  ASSERT_EQ(b.peek(sm_ctrl.state), CTRL_RUN_TRQ);
  ASSERT_EQ(sdo.request(0x2B, 0x2700, 0, 1), 0u);  // the block-transfer word = 1
  b.run_for_ms(2);
  EXPECT_EQ(b.peek(sm_ctrl.state), CTRL_STOP);
  EXPECT_EQ(b.peek(sm_cmd_logic.state), CMD_LOGIC_TURNED_OFF);
  EXPECT_NE(b.call(td_host::pwm_registers, td_host::PwmRegisters{}).aqcsfrc[3], 0u);
  EXPECT_EQ(b.call(td_host::wdt_state, td_host::WdtState{}).ctrl, 0u);
  EXPECT_EQ(b.peek(sm_prot.bit_fault2) & F2_FLASH_PROGRAM, F2_FLASH_PROGRAM);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_ON_OK);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow>& i) { return std::string(i.param.name); });

}  // namespace
