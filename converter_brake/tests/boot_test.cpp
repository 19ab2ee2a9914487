// converter_brake booting on the chip's models: start-up to an operational node on both lines,
// the transmit PDO timing, both stages under the master's run bits, the line-voltage interrupt
// and the reset-cause record across resets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "canopen/co_odvars.h"
#include "canopen/co_storage.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/BR/br_pwm.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/host_board.h"
#include "converter_brake/od_vars.h"
#include "converter_brake/protect.h"
#include "converter_brake/reset_cause.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_net.h"
#include "converter_brake/sm_sys.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/host/boot.h"
#include "platform/host/preempt.h"
#include "platform/k1921/wdt.h"
#include "platform/host/vclock.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using fw::host::BootState;
constexpr uint16_t kOperational = 5;
constexpr uint64_t kTicksPerMs = 100000;

// A board with its parameters saved once (a fresh flash fails its restore, which the general
// protection reports), the control switches given, and line-voltage conversions thinned to one
// per 100 us unless a test needs them all.
class CbBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::snprintf(path_, sizeof path_, "/tmp/cb_boot_flash_XXXXXX");
    const int fd = mkstemp(path_);
    ASSERT_GE(fd, 0);
    close(fd);
    cb_host::options = {};
    k1921::host::options = {};
    std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", path_);
    cb_host::options.adc_divider = 20;
  }
  void TearDown() override { std::remove(path_); }

  // First boot: switches set, parameters saved; the returned boot starts from them.
  void save_parameters(uint32_t switches) {
    Boot b(fw_image_main, cb_host::config());
    b.run_for_ms(50);
    b.poke(sw.all, switches);
    // Every block: access classes 1-3 (RW, WP, SWP) of ranges 1-5.
    for (uint16_t t = 1; t <= 3; ++t) {
      for (uint16_t r = 1; r <= 5; ++r) {
        b.poke(co1_vars.co_ODCommand, static_cast<uint16_t>(CO_ODCMD_SAVE | r << 4 | t << 8));
        for (int i = 0; i < 100 && b.peek(co1_vars.co_ODCommand) != 0; ++i) b.run_for_ms(5);
        ASSERT_EQ(b.peek(co1_vars.co_ODCommand), 0u);
      }
    }
    b.run_for_ms(600);  // the cached page reaches the flash
  }

  static sim::Received times(Boot& b, uint8_t line, uint16_t id) {
    sim::Received t{};
    t.line = line;
    t.id = id;
    return b.call(sim::peer_received, t);
  }
  static cb_host::PwmState pwm(Boot& b, uint8_t module) {
    cb_host::PwmState s{};
    s.module = module;
    return b.call(cb_host::pwm_state, s);
  }
  static void send(Boot& b, uint16_t id, uint32_t w1, uint32_t w2) {
    for (uint8_t line = 0; line < 2; ++line) {
      sim::Send s{};
      s.line = line;
      s.frame.id = id;
      s.frame.dlc = 8;
      for (int i = 0; i < 4; ++i) {
        s.frame.data[i] = static_cast<uint8_t>(w1 >> (8 * i));
        s.frame.data[4 + i] = static_cast<uint8_t>(w2 >> (8 * i));
      }
      b.call(sim::peer_send, s);
    }
  }
  // Sets a channel level; returns the boot's virtual time then.
  static uint64_t analog(Boot& b, uint8_t channel, uint16_t level) {
    return b.call(cb_host::set_analog, cb_host::Analog{channel, level, 0}).at;
  }

  char path_[64];
};

constexpr uint32_t kLevelDistant = (1u << 2) | (1u << 4);  // cmdByLevel, controlType distant

struct UnitCase {
  uint8_t unit;
  uint16_t node;
  uint32_t rpdo3_cobid;
};
class CbBootUnit : public CbBoard, public ::testing::WithParamInterface<UnitCase> {};

// Timeline: 0 start-up; channels pre-operational; the first heartbeats (one period after the
// start) make both channels operational; TPDO1 of the node follows on both lines.
TEST_P(CbBootUnit, StartsAsTheNodeOfItsIdentityInputAndGoesOperationalOnBothLines) {
  const UnitCase c = GetParam();
  cb_host::options.unit = c.unit;
  Boot b(fw_image_main, cb_host::config());
  ASSERT_EQ(b.run_for_ms(100), BootState::stopped);
  EXPECT_EQ(b.peek(sm_sys.state), SYS_READY);
  EXPECT_EQ(b.peek(co1_vars.co_nodeID), c.node);
  EXPECT_EQ(b.peek(co2_vars.co_nodeID), c.node);
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), 127u);
  EXPECT_EQ(b.peek(co1_vars.co_RPDO3COBID), c.rpdo3_cobid);
  EXPECT_EQ(b.peek(resetCauseReadout), RESET_CAUSE_POR);
  ASSERT_EQ(b.run_for_ms(1400), BootState::stopped);
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), kOperational);
  EXPECT_EQ(b.peek(co2_vars.co_nodeState), kOperational);
  for (uint8_t line = 0; line < 2; ++line) {
    EXPECT_GE(times(b, line, static_cast<uint16_t>(0x700 + c.node)).count, 1u) << "line " << int(line);
    EXPECT_GE(times(b, line, static_cast<uint16_t>(0x180 + c.node)).count, 5u) << "line " << int(line);
  }
}
INSTANTIATE_TEST_SUITE_P(Identity, CbBootUnit,
                         ::testing::Values(UnitCase{0, 6, 0x185}, UnitCase{1, 11, 0x18A}),
                         [](const ::testing::TestParamInfo<UnitCase>& i) { return "Node" + std::to_string(i.param.node); });

// TPDO1-4 at their event timers of 50, 200, 1000 and 1000 ms on both lines, measured between
// successive frames once the node runs.
TEST_F(CbBoard, TransmitPdosGoOutAtTheirEventTimers) {
  Boot b(fw_image_main, cb_host::config());
  ASSERT_EQ(b.run_for_ms(4200), BootState::stopped);
  const struct {
    uint16_t id;
    uint64_t period_ms;
  } rows[] = {{0x186, 50}, {0x286, 200}, {0x386, 1000}, {0x486, 1000}};
  for (const auto& r : rows) {
    for (uint8_t line = 0; line < 2; ++line) {
      const sim::Received t = times(b, line, r.id);
      ASSERT_GE(t.count, 3u) << std::hex << r.id;
      const uint32_t n = t.count < 24 ? t.count : 24;
      for (uint32_t i = 1; i < n; ++i) {
        const uint64_t dt = t.ticks[i] - t.ticks[i - 1];
        EXPECT_NEAR(static_cast<double>(dt), static_cast<double>(r.period_ms * kTicksPerMs), 1.5 * kTicksPerMs)
            << std::hex << r.id << std::dec << " frame " << i << " line " << int(line);
      }
    }
  }
}

// The master's command PDO every 50 ms, run bits 6 (input converter) and 7 (brake chopper)
// raised at 1000 ms (after the protections' start-up delay), cleared at 6000 ms:
//   1000 ms  run bits rise -> input converter SWITCH (PWM3 enabled, complementary pattern),
//            brake chopper RUN (PWM7 enabled)
//   ~3000 ms input has followed the line (simulated input circuit) -> SHORT
//   DC link 1007 V -> duty 1.0; 725 V with a 752 V reference -> duty 0
//   6000 ms  run bits fall -> both stages STOP, both PWMs tripped
TEST_F(CbBoard, BothStagesFollowTheMastersRunBits) {
  save_parameters(kLevelDistant);
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(20);
  b.poke(simulator.settings.all, static_cast<uint16_t>(1u << 0));  // the simulated input circuit
  const uint32_t run = (1u << 6) | (1u << 7);
  const uint32_t ref752 = 154u << 8;  // UdcRefIcbr1: 154 counts of 1250/256 V
  uint64_t ms = 20;
  auto master_for = [&](uint64_t until, uint32_t bits) {
    while (ms < until) {
      send(b, 0x181, bits, 0);
      send(b, 0x381, ref752, 0);
      b.run_for_ms(50);
      ms += 50;
    }
  };
  master_for(1000, 0);
  EXPECT_EQ(b.peek(icSmProt.state), PROT_ON_OK);
  EXPECT_EQ(b.peek(brSmProt.state), PROT_ON_OK);
  EXPECT_EQ(b.peek(generalSmProt.state), PROT_ON_OK);
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_STOP);
  EXPECT_TRUE(pwm(b, IC_PWM_MODULE).tripped);
  EXPECT_TRUE(pwm(b, BR_PWM_MODULE).tripped);
  master_for(1100, run);
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SWITCH);
  EXPECT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_RUN);
  cb_host::PwmState ic = pwm(b, IC_PWM_MODULE);
  EXPECT_FALSE(ic.tripped);
  EXPECT_EQ(ic.period, 20971);
  EXPECT_EQ(ic.cmpa, 10465);
  EXPECT_EQ(ic.cmpb, 10505);
  EXPECT_FALSE(pwm(b, BR_PWM_MODULE).tripped);
  // Switching until the input has followed: about 1.2 s for the filtered difference plus the
  // hold time.
  master_for(4000, run);
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SHORT);
  ic = pwm(b, IC_PWM_MODULE);
  EXPECT_FALSE(ic.tripped);
  EXPECT_EQ(ic.cmpa, ic.period);
  EXPECT_EQ(ic.cmpb, 0);
  EXPECT_EQ(times(b, 0, 0x186).last.data[0] & 0x1Fu, 0x11u);  // running and shortened
  // Brake chopper limits the DC link: above the protection ramp full duty, below the
  // reference none.
  analog(b, 15, 2500);  // 1007 V
  master_for(4200, run);
  EXPECT_EQ(b.peek(brSmCtrl.gammaOutput), 1 << 24);
  EXPECT_EQ(pwm(b, BR_PWM_MODULE).cmpb, 25000);
  analog(b, 15, 1800);  // 725 V
  master_for(4400, run);
  EXPECT_EQ(b.peek(brSmCtrl.gammaOutput), 0);
  EXPECT_EQ(pwm(b, BR_PWM_MODULE).cmpb, 0);
  // Still shorted: the stage stays in SHORT while the run bit holds.
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SHORT);
  master_for(6000, run);
  master_for(6100, 0);
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_STOP);
  EXPECT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_STOP);
  EXPECT_TRUE(pwm(b, IC_PWM_MODULE).tripped);
  EXPECT_TRUE(pwm(b, BR_PWM_MODULE).tripped);
}

// The master falls silent on both lines while both stages run; its last run bits must not stay
// in force. The inverters drop their commands 600 ms after the master's last command PDO, and
// so do the converter's stages:
//   1000 ms  run bits rise             -> input converter SWITCH, brake chopper RUN
//   1450 ms  the last command PDO
//   2000 ms  550 ms without: still running
//   2100 ms  650 ms without: both stages stopped, both PWMs tripped, and TPDO1 says so
//            (packed although the master is not heard)
//   2100 ms  the master again, run bits set -> both stages start again on the rising edge
//   2400 ms  the master's emergency-stop bit with the run bits still set -> both stop
TEST_F(CbBoard, StagesStopWhenTheMasterIsSilentOnBothLinesOrCallsAnEmergencyStop) {
  save_parameters(kLevelDistant);
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(20);
  const uint32_t run = (1u << 6) | (1u << 7);
  uint64_t ms = 20;
  auto master_for = [&](uint64_t until, uint32_t bits, uint32_t word2) {
    while (ms < until) {
      send(b, 0x181, bits, word2);
      b.run_for_ms(50);
      ms += 50;
    }
  };
  master_for(1000, 0, 0);
  master_for(1500, run, 0);
  ASSERT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SWITCH);
  ASSERT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_RUN);
  b.run_for_ms(500);  // the last frame went out at 1450 ms
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SWITCH);
  EXPECT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_RUN);
  b.run_for_ms(100);
  ms += 600;
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_STOP);
  EXPECT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_STOP);
  EXPECT_TRUE(pwm(b, IC_PWM_MODULE).tripped);
  EXPECT_TRUE(pwm(b, BR_PWM_MODULE).tripped);
  EXPECT_EQ(b.peek(sm_net.can1ZHTKonline), 1u);  // the link itself is offline only after 2000 ms
  EXPECT_EQ(b.peek(tpdo1.u32.word1) & 0xFFFFu, 0u);  // both status bytes: stopped
  master_for(2300, run, 0);
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SWITCH);
  EXPECT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_RUN);
  master_for(2400, run, 1u);  // bit 32: emergency stop
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_STOP);
  EXPECT_EQ(b.peek(brSmCtrl.state), BR_SM_CTRL_STOP);
  EXPECT_NE(b.peek(sw.all) & SYS_SW_EMERGENCY_STOP, 0u);
  EXPECT_NE(b.peek(sw.all) & kLevelDistant, 0u);  // the tool's switches untouched
}

// The hand-over to the flash-programming agent, asked for by the tool on line 1 while both
// stages run and the watchdog runs: at the last instant before the agent takes over both
// PWMs are tripped, the watchdog is stopped and the flash-programming fault is set; then the
// board is gone (halted in the agent).
struct HandOverSeen {
  uint32_t icTripped, brTripped, wdtCtrl, generalFaults, seen;
};
constexpr uint32_t kHandOverSeenAt = 0x2002C000u;  // chip RAM the agent does not overwrite
void arm_hand_over_probe(HandOverSeen&) {
  fw::host::arm_preempt_action("cb_before_handover", [] {
    HandOverSeen* out = fw::fixed_ram<HandOverSeen>(kHandOverSeenAt);
    cb_host::PwmState ic{}, br{};
    ic.module = IC_PWM_MODULE;
    br.module = BR_PWM_MODULE;
    cb_host::pwm_state(ic);
    cb_host::pwm_state(br);
    cb_host::WdtState w{};
    cb_host::wdt_state(w);
    *out = {ic.tripped ? 1u : 0u, br.tripped ? 1u : 0u, w.ctrl, generalSmProt.bit_fault, 1u};
  });
}

TEST_F(CbBoard, HandOverToTheFlashProgrammerStopsBothStagesAndTheWatchdog) {
  save_parameters(0);
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(1100);  // operational, protections ready
  b.poke(icSmCmd.cmdRavlon.all, CMD_START);
  b.poke(brSmCmd.cmdRavlon.all, CMD_START);
  b.run_for_ms(5);
  ASSERT_FALSE(pwm(b, IC_PWM_MODULE).tripped);
  ASSERT_FALSE(pwm(b, BR_PWM_MODULE).tripped);
  struct Nothing {
    int unused;
  };
  // The watchdog running with its interrupt (a long load, so that it does not expire here).
  b.call(+[](Nothing&) {
    k1921::WdtBlock* w = k1921::NT_WDT();
    w->LOCK = k1921::WDT_LOCK_ACCESS;
    w->LOAD = 0xFFFFFFFFu;
    w->CTRL = 1u;
    w->LOCK = 0;
  }, Nothing{});
  ASSERT_EQ(b.call(cb_host::wdt_state, cb_host::WdtState{}).ctrl, 1u);
  *fw::fixed_ram<HandOverSeen>(kHandOverSeenAt) = {};
  b.call(arm_hand_over_probe, HandOverSeen{});
  sim::Send req{};
  req.line = 0;
  req.frame.id = 0x600 + 6;
  req.frame.dlc = 8;
  req.frame.data = {0x2B, 0x00, 0x27, 0x00, 0x01, 0x00, 0, 0};
  b.call(sim::peer_send, req);
  EXPECT_EQ(b.run_for_ms(300), BootState::halted);
  const HandOverSeen seen = *fw::fixed_ram<HandOverSeen>(kHandOverSeenAt);
  ASSERT_EQ(seen.seen, 1u);
  EXPECT_EQ(seen.icTripped, 1u);
  EXPECT_EQ(seen.brTripped, 1u);
  EXPECT_EQ(seen.wdtCtrl, 0u);
  EXPECT_NE(seen.generalFaults & F1_GENERAL_FLASH, 0u);
}

// A fast step of more than 9500 cycles raises the general fast-calc fault, which trips both
// stages at once; a 1 ms step of more than 97000 cycles raises the 1 ms fault.
struct Stretch {
  const char* point;
  uint32_t ticks;
};
void stretch_next(Stretch& s) {
  const uint32_t ticks = s.ticks;
  fw::host::arm_preempt_action(s.point, [ticks] { fw::host::clock().advance(ticks); }, 1);
}

TEST_F(CbBoard, OverlongTimerStepsRaiseTheirProgramFaults) {
  save_parameters(0);
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(1100);
  b.poke(brSmCmd.cmdRavlon.all, CMD_START);
  b.run_for_ms(5);
  ASSERT_FALSE(pwm(b, BR_PWM_MODULE).tripped);
  ASSERT_EQ(b.peek(generalSmProt.bit_fault), 0u);
  b.call(stretch_next, Stretch{"cb_fast_step_end", 9400});  // within the limit with the step's own cost
  b.run_for_ms(1);
  EXPECT_EQ(b.peek(generalSmProt.bit_fault) & F1_GENERAL_FAST_CALC, 0u);
  b.call(stretch_next, Stretch{"cb_fast_step_end", 9600});
  b.run_for_ms(1);
  EXPECT_NE(b.peek(generalSmProt.bit_fault) & F1_GENERAL_FAST_CALC, 0u);
  EXPECT_EQ(b.peek(generalSmProt.state), PROT_FAIL);
  EXPECT_TRUE(pwm(b, BR_PWM_MODULE).tripped);
  EXPECT_GT(b.peek(isrStats.fastIsrMaxTimer), FAST_ISR_MAX_CYCLES);
  b.call(stretch_next, Stretch{"cb_ms_step_end", 98000});
  b.run_for_ms(3);
  EXPECT_NE(b.peek(generalSmProt.bit_fault) & F1_GENERAL_MS_CALC, 0u);
  EXPECT_GT(b.peek(isrStats.msIsrMaxTimer), MS_ISR_MAX_CYCLES);
}

// Shorted input converter, every line-voltage conversion taken: the line rises 243 V above
// the input; the next sequencer-0 interrupt (at most 5.01 us later) trips PWM3 and flags the
// step, and the next 1 ms pass stops the stage and raises the line-step alarm.
TEST_F(CbBoard, LineVoltageStepSwitchesTheShortedInputConverterOffAtOnce) {
  save_parameters(0);
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(700);
  analog(b, 14, 2048);  // input at 1.0 of 825 V, the line at 0.9995
  b.poke(icSmCmd.cmdRavlon.all, CMD_START);
  b.run_for_ms(5);
  ASSERT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SWITCH);
  b.poke(icSmCtrl.shortManual, static_cast<uint16_t>(1));
  b.run_for_ms(5);
  ASSERT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SHORT);
  ASSERT_FALSE(pwm(b, IC_PWM_MODULE).tripped);
  b.call(cb_host::set_adc_divider, cb_host::Divider{1});
  b.run_for_ms(1);
  cb_host::PwmState clear{};
  clear.module = IC_PWM_MODULE;
  clear.clear_forced = true;
  b.call(cb_host::pwm_state, clear);
  b.run_for_ms(1);
  ASSERT_EQ(pwm(b, IC_PWM_MODULE).forced_trips, 0u);  // nothing trips the shorted stage
  const uint64_t step_at = analog(b, 13, 1250);  // 1.295 of 825 V
  b.run_until(step_at + 30);
  const cb_host::PwmState ic = pwm(b, IC_PWM_MODULE);
  EXPECT_TRUE(ic.tripped);
  ASSERT_GT(ic.forced_trips, 0u);
  EXPECT_LE(ic.first_forced_trip - step_at, 501u);
  b.run_for_ms(3);
  EXPECT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_STOP);
  EXPECT_EQ(b.peek(icSmCmd.state), CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(b.peek(icSmCmd.UplStepFlag), 0u);
  EXPECT_NE(b.peek(smAlarm.bit_alarm[0]) & A1_UPL_STEP, 0u);
  EXPECT_EQ(b.peek(icSmProt.state), PROT_ON_OK);  // an alarm, not a fault
}

// The record keeps the cause of a warm reset: a reboot request (both stages stopped) reads 2
// after the restart, a hard fault 5, an external reset after that still 5; a power cycle 1.
TEST_F(CbBoard, ResetCauseRecordSurvivesWarmResets) {
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(100);
  EXPECT_EQ(b.peek(resetCauseReadout), RESET_CAUSE_POR);
  b.poke(sw.all, 1u);  // Reboot
  b.run_for_ms(100);
  EXPECT_EQ(b.boots(), 2u);
  EXPECT_EQ(b.peek(resetCauseReadout), RESET_CAUSE_SW_RESET);
  const SresetDetector_Control r = b.peek(rdControlStr());
  EXPECT_EQ(r.controlWord1, RES_CONTROL_WORD1);
  EXPECT_EQ(r.controlWord2, RES_CONTROL_WORD2);
  EXPECT_EQ(r.controlWord3, RES_CONTROL_WORD3);
  EXPECT_EQ(b.peek(sw.all), 0u);  // zeroed data starts at 0 again
  // The fault is raised in the running boot, 10 ticks on.
  struct Nothing {
    int unused;
  };
  b.call(+[](Nothing&) { fw::host::clock().schedule_in(10, [] { HardFault_Handler(); }); }, Nothing{});
  b.run_for_ms(100);
  EXPECT_EQ(b.boots(), 3u);
  EXPECT_EQ(b.peek(resetCauseReadout), RESET_CAUSE_HARDFAULT);
  b.software_reset();  // a reset that writes no cause
  b.run_for_ms(100);
  EXPECT_EQ(b.peek(resetCauseReadout), RESET_CAUSE_HARDFAULT);
  b.power_cycle();
  b.run_for_ms(100);
  EXPECT_EQ(b.peek(resetCauseReadout), RESET_CAUSE_POR);
}

// Master silent from power-up: links online for the first 1999 ms, offline from the 2000th
// with their alarms; the master's PDO on line 1 and the DC/DC converter's on line 2 bring
// back only those links, and the DC/DC voltage reaches the calibration.
TEST_F(CbBoard, LinkSupervisionPerLineAndPeer) {
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(1500);
  EXPECT_EQ(b.peek(sm_net.can1ZHTKonline), 1u);
  b.run_for_ms(700);
  EXPECT_EQ(b.peek(sm_net.can1ZHTKonline), 0u);
  EXPECT_EQ(b.peek(sm_net.can2PLRWonline), 0u);
  const uint16_t all_offline = A1_ZHTK_CAN1_OFFLINE | A1_ZHTK_CAN2_OFFLINE | A1_PLRW_CAN1_OFFLINE | A1_PLRW_CAN2_OFFLINE;
  EXPECT_EQ(b.peek(smAlarm.bit_alarm[0]) & all_offline, all_offline);
  sim::Send s{};
  s.line = 0;
  s.frame.id = 0x181;
  s.frame.dlc = 8;
  b.call(sim::peer_send, s);
  s.line = 1;
  s.frame.id = 0x185;
  s.frame.data[1] = 164;  // 164 counts of 1250/256 V: about 800 V
  b.call(sim::peer_send, s);
  b.run_for_ms(5);
  EXPECT_EQ(b.peek(sm_net.rpdoZHTKcan1cnt), 1u);
  EXPECT_EQ(b.peek(sm_net.rpdoPLRWcan2cnt), 1u);
  EXPECT_EQ(b.peek(sm_net.can1ZHTKonline), 1u);
  EXPECT_EQ(b.peek(sm_net.can2ZHTKonline), 0u);
  EXPECT_EQ(b.peek(sm_net.can2PLRWonline), 1u);
  EXPECT_EQ(b.peek(sm_net.can1PLRWonline), 0u);
  EXPECT_NEAR(b.peek(udcCalibration.Udc_Extern) / 16777216.0 * 825.0, 164.0 * 1250.0 / 256.0, 0.5);
  // Restarted at the frame's arrival, 3 or 4 ms ago depending on where in its millisecond the
  // start-up ended.
  EXPECT_GE(b.peek(smAlarm.zhtkCan1OfflineTimer), 10000u - 4u);
  EXPECT_LE(b.peek(smAlarm.zhtkCan1OfflineTimer), 10000u - 3u);
}

// A reboot request while the input converter runs is dropped: the bit reads 0 after the next
// background pass and the board keeps running.
TEST_F(CbBoard, RebootRequestWhileAStageRunsIsDropped) {
  save_parameters(0);
  Boot b(fw_image_main, cb_host::config());
  b.run_for_ms(700);
  b.poke(icSmCmd.cmdRavlon.all, CMD_START);
  b.run_for_ms(5);
  ASSERT_EQ(b.peek(icSmCtrl.state), IC_SM_CTRL_SWITCH);
  b.poke(sw.all, 1u);
  b.run_for_ms(5);
  EXPECT_EQ(b.peek(sw.all) & 1u, 0u);
  EXPECT_EQ(b.boots(), 1u);
}

}  // namespace
