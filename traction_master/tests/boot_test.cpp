// The traction master boots on the chip's models: both channels become operational, the three
// PDOs go out every 50 ms, a run command written by SDO reaches the command and reference PDOs
// after the prepare phase, and a unit without PDOs counts offline after 2000 ms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "canopen/co_odvars.h"
#include "common/global_time.h"
#include "platform/k1921/common_reg.h"
#include "platform/host/preempt.h"
#include "platform/host/vclock.h"
#include "traction_master/host_board.h"
#include "traction_master/tm_od_vars.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using sim::Seen;

constexpr uint16_t kOperational = 5;

sim::Received last(Boot& b, uint8_t line, uint16_t id) {
  sim::Received q{};
  q.line = line;
  q.id = id;
  return b.call(sim::peer_received, q);
}

// Expedited SDO download from the tool on line 1.
void sdo_write(Boot& b, uint16_t index, uint8_t sub, uint32_t value, uint8_t size) {
  sim::Send s{};
  s.line = 0;
  s.frame.id = 0x601;
  s.frame.dlc = 8;
  const uint8_t cmd = static_cast<uint8_t>(0x23 | ((4 - size) << 2));
  s.frame.data = {cmd, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub,
                  static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 24)};
  b.call(sim::peer_send, s);
  // The request may wait behind the three PDOs of a 50 ms slot before it is served.
  b.run_for_ms(5);
}

// Registers of the port set-up, read in the boot process through the chip's model.
struct PortSetup {
  uint32_t pctlA, pctlB, qualEn, qualSample;
};
void read_port_setup(PortSetup& p) {
  k1921::CommonRegBlock* r = k1921::NT_COMMON_REG();
  p.pctlA = r->GPIOPCTL[0];
  p.pctlB = r->GPIOPCTL[1];
  p.qualEn = r->GPIOQUALEN_GH;
  p.qualSample = r->GPIOQUALSAMPLE;
}

TEST(TractionMasterBoot, ReachesOperationalOnBothLinesAndReady) {
  Boot b(fw_image_main, tm_host::config());
  // t=0 boot · t≈1050 ms first heartbeat on each line (after a start-up of some 50 ms, on a
  // fresh flash mostly the event log's clearing) · operational once it went out · t≈2050 ms
  // the second one, in the operational state.
  b.run_for_ms(2100);
  Seen s = b.call(sim::peer_seen, Seen{});
  for (int l = 0; l < 2; ++l) {
    EXPECT_GE(s.heartbeats[l], 2u) << "line " << l;
    EXPECT_EQ(s.last_heartbeat_state[l], kOperational) << "line " << l;
  }
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), kOperational);
  EXPECT_EQ(b.peek(co2_vars.co_nodeState), kOperational);
  EXPECT_EQ(b.peek(sm_sys.state), SYS_READY);
  EXPECT_GE(b.peek(isrStats.msIsrCounter), 2040u);
  EXPECT_GT(b.peek(isrStats.bgndCounter), 0u);
  // The port set-up: CAN lines and the LED outputs on their alternate functions, the torque
  // sensor's input qualified.
  const PortSetup p = b.call(read_port_setup, PortSetup{});
  EXPECT_EQ((p.pctlB >> 28) & 0xFu, 0x5u);  // B14, B15: function 1
  EXPECT_EQ((p.pctlA >> 22) & 0xFu, 0xAu);  // A11, A12: function 2
  EXPECT_NE(p.qualEn & (1u << 10), 0u);
  EXPECT_EQ(p.qualSample & 0xFFFFu, 250u);
  // The data logger samples every millisecond and says so.
  EXPECT_EQ(b.peek(dlog.sampling_rate), 1000u);
  EXPECT_EQ(b.peek(dlog.mode_reset), 2u);  // continuous from start-up
}


TEST(TractionMasterBoot, SendsItsThreePdosEvery50msOnBothLines) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(2100);  // operational
  const auto before = b.call(sim::peer_seen, Seen{});
  b.run_for_ms(1000);
  const auto after = b.call(sim::peer_seen, Seen{});
  for (uint8_t l = 0; l < 2; ++l) {
    for (uint16_t id : {0x181, 0x281, 0x381}) EXPECT_TRUE(last(b, l, id).count > 0) << std::hex << id << " line " << int(l);
    // 20 of each of the three PDOs, one heartbeat.
    const uint32_t frames = after.frames[l] - before.frames[l];
    EXPECT_GE(frames, 60u);
    EXPECT_LE(frames, 63u);
  }
  // Nothing runs: no enables, no references (the voltage references are 0 V).
  const auto f = last(b, 0, 0x181).last;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.data[i], 0) << i;
}

TEST(TractionMasterBoot, ManualRunModeReachesTheCommandAndReferencePdosAfterThePreparePhase) {
  Boot b(fw_image_main, tm_host::config());
  // Drive 1's units are on the network from the start: a status frame of each every 50 ms.
  auto feed = [&b](unsigned ms) {
    for (unsigned t = 0; t < ms; t += 50) {
      for (uint16_t node : {3, 4, 5, 6}) {
        sim::Send s{};
        s.line = 1;
        s.frame.id = static_cast<uint16_t>(0x180 + node);
        s.frame.dlc = 8;
        s.frame.data = {0, 0, 0, 0, 0, 0, 0, 0};
        b.call(sim::peer_send, s);
      }
      b.run_for_ms(50);
    }
  };
  feed(2200);  // operational, the protection past its start-up delay
  EXPECT_EQ(b.peek(smProtDrive1.state), PROT_ON_OK);
  // The tool: manual references and enables of drive 1, run mode 6, then the start bit.
  sdo_write(b, 0x51A0, 1, 8388608u, 4);  // inverter 3 torque 0.5 -> byte 64
  sdo_write(b, 0x51A0, 3, 8388608u, 4);  // speed limit 0.5 -> byte 12
  sdo_write(b, 0x51A0, 7, 0x03, 1);      // td1En, td2En
  sdo_write(b, 0x5165, 1, 6, 1);         // manual
  EXPECT_EQ(b.peek(smCtrlDrive1.runmode), 6u);
  sdo_write(b, 0x5161, 1, 1, 1);  // start drive 1
  // t=0 start bit · t≈200 ms prepare · then the enables and references in every PDO.
  EXPECT_EQ(b.peek(smCtrlDrive1.state), SM_CTRL_DR_RUN_MANUAL);
  EXPECT_EQ(b.peek(drive1Params.driveRefs.cmd.all), 0u);
  feed(150);
  EXPECT_EQ(b.peek(drive1Params.driveRefs.cmd.all), 0u);  // still preparing
  feed(150);
  EXPECT_EQ(b.peek(drive1Params.driveRefs.cmd.all), 3u);
  const auto cmdPdo = last(b, 0, 0x181).last;
  EXPECT_EQ(cmdPdo.data[0], 0x18);  // run word bits 3 and 4: inverters 3 and 4
  const auto refPdo = last(b, 0, 0x281).last;
  EXPECT_EQ(refPdo.data[0], 64);  // inverter 3 torque
  EXPECT_EQ(refPdo.data[4], 12);  // inverter 3 speed limit
  EXPECT_EQ(refPdo.data[1], 0);
}

TEST(TractionMasterBoot, InverterSimulationSendsItsProfileAfterThePreparePhase) {
  Boot b(fw_image_main, tm_host::config());
  for (unsigned t = 0; t < 2200; t += 50) {  // drive 1's units online from the start
    for (uint16_t node : {3, 4, 5, 6}) {
      sim::Send s{};
      s.line = 0;
      s.frame.id = static_cast<uint16_t>(0x180 + node);
      s.frame.dlc = 8;
      s.frame.data = {0, 0, 0, 0, 0, 0, 0, 0};
      b.call(sim::peer_send, s);
    }
    b.run_for_ms(50);
  }
  sdo_write(b, 0x5165, 1, 5, 1);  // inverter simulation
  sdo_write(b, 0x5161, 1, 1, 1);  // start drive 1
  b.run_for_ms(150);
  EXPECT_EQ(last(b, 1, 0x181).last.data[0], 0x00);  // preparing: nothing enabled
  b.run_for_ms(150);
  // Stage 0 of the simulation set: 550 / phase-current base 200 = 2.75, sent as 0.55 of the
  // 5000 rpm scale (70 counts); torque 1.0 (127).
  const auto cmdPdo = last(b, 1, 0x181).last;
  const auto refPdo = last(b, 1, 0x281).last;
  EXPECT_EQ(cmdPdo.data[0], 0x18);
  EXPECT_EQ(refPdo.data[0], 127);
  EXPECT_EQ(refPdo.data[1], 127);
  EXPECT_EQ(refPdo.data[4], 70);
  EXPECT_EQ(refPdo.data[5], 70);
}

TEST(TractionMasterBoot, UnitWithoutPdosCountsOfflineAfter2000ms) {
  Boot b(fw_image_main, tm_host::config());
  // Node 6 sends its status every 50 ms until t=3000 ms (the master takes PDOs once it is
  // operational, at about 1030 ms), then falls silent: online up to 2000 ms after its last
  // frame, offline from the 2001st millisecond.
  for (unsigned t = 0; t < 3000; t += 50) {
    sim::Send s{};
    s.line = 0;
    s.frame.id = 0x186;
    s.frame.dlc = 8;
    s.frame.data = {0, 0, 0, 0, 0, 0, 0, 0};
    b.call(sim::peer_send, s);
    b.run_for_ms(50);
  }
  EXPECT_GT(b.peek(connectionManager.icbr1onlineMon.rpdoCnt), 30u);
  // The last frame went out 50 ms ago: t = last + 1990 ms still online, last + 2020 offline.
  b.run_for_ms(1940);
  constexpr uint32_t kIcbr1 = 1u << 6;  // node 6
  EXPECT_NE(b.peek(connectionManager.devicesStatus.all) & kIcbr1, 0u);
  b.run_for_ms(30);
  EXPECT_EQ(b.peek(connectionManager.devicesStatus.all) & kIcbr1, 0u);
  EXPECT_EQ(b.peek(drive1Params.onlineStatus.all) & 1u, 0u);  // icbrOnline
  EXPECT_NE(b.peek(smProtDrive1.bitFault) & F_DR_ICBR_OFFLINE, 0u);
}


TEST(TractionMasterBoot, LedsBreatheAndTheTorqueSensorReadsItsCaptureUnit) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(500);
  tm_host::PwmCompare led1{1, 0}, led2{2, 0};
  led1 = b.call(tm_host::pwm_cmpb, led1);
  led2 = b.call(tm_host::pwm_cmpb, led2);
  // About 470 ms of ramp since the start-up: 10 and 20 counts per millisecond.
  EXPECT_EQ(led1.value, b.peek(leds.cmp1));
  EXPECT_EQ(led2.value, b.peek(leds.cmp2));
  EXPECT_GT(led1.value, 4000u);
  EXPECT_EQ(led2.value, 2 * led1.value);  // both still rising, LED 2 twice as fast
  // Without a signal the captures read 0 and the filter runs towards 100000 kHz; then 10 kHz
  // on the sensor (10000 counts between the falling edges), fed every millisecond, for long
  // enough that the filter (0.01 per step) has settled.
  uint32_t stamp = 0;
  for (int ms = 0; ms < 1500; ++ms) {
    tm_host::CaptureEdge e{3, stamp};
    b.call(tm_host::capture_edge, e);
    stamp += 10000;
    e.stamp = stamp;
    b.call(tm_host::capture_edge, e);
    stamp += 10000;
    b.run_for_ms(1);
  }
  EXPECT_EQ(b.peek(trqMeasure.sensorOk), 1u);
  EXPECT_NEAR(b.peek(trqMeasure.frequencyFiltered), 10.0f, 0.1f);
  b.run_for_ms(3);  // the captures stop moving
  EXPECT_EQ(b.peek(trqMeasure.sensorOk), 0u);
  EXPECT_EQ(b.peek(trqMeasure.torque), 0.0f);
}

TEST(TractionMasterBoot, RebootRequestWaitsForAllControllersToStop) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(2100);
  ASSERT_EQ(b.boots(), 1u);
  // Drive 1 runs its normal mode: the request is cleared without effect.
  sdo_write(b, 0x5165, 1, 1, 1);
  sdo_write(b, 0x5161, 1, 1, 1);
  EXPECT_EQ(b.peek(smCtrlDrive1.state), SM_CTRL_DR_RUN_NORMAL);
  sdo_write(b, 0x5164, 3, 1, 1);
  b.run_for_ms(20);
  EXPECT_EQ(b.boots(), 1u);
  EXPECT_EQ(b.peek(sw.all) & 4u, 0u);
  // Stopped: the same request resets the board.
  sdo_write(b, 0x5161, 4, 1, 1);
  EXPECT_EQ(b.peek(smCtrlDrive1.state), SM_CTRL_DR_STOP);
  sdo_write(b, 0x5164, 3, 1, 1);
  b.run_for_ms(50);
  EXPECT_EQ(b.boots(), 2u);
}

// The parameter flash in a file, so that it outlives the boot process across resets.
class FlashFile {
 public:
  FlashFile() {
    std::snprintf(path_, sizeof path_, "/tmp/tm_flash_XXXXXX");
    const int fd = ::mkstemp(path_);
    if (fd >= 0) ::close(fd);
    std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", path_);
  }
  ~FlashFile() {
    k1921::host::options.flash_file[0] = 0;
    ::unlink(path_);
  }
  FlashFile(const FlashFile&) = delete;
  FlashFile& operator=(const FlashFile&) = delete;

 private:
  char path_[64];
};

TEST(TractionMasterBoot, ASavedSettingSurvivesARebootRequestedRightAfterTheSave) {
  const FlashFile flash;
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(2100);
  sdo_write(b, 0x5010, 5, 1500, 2);  // speed base value
  ASSERT_EQ(b.peek(iqParameters.tdSpeedBaseVal), 1500u);
  // Save the read-write block of the 0x5000 range (command 7, class 1, range 5), then reboot.
  sdo_write(b, 0x2080, 1, 0x0157, 2);
  sdo_write(b, 0x5164, 3, 1, 1);
  b.run_for_ms(100);
  ASSERT_EQ(b.boots(), 2u);
  b.run_for_ms(100);  // restored at start-up
  EXPECT_EQ(b.peek(co1_vars.ParamRestorationError) & 0x10u, 0u);  // range 5 restored
  EXPECT_EQ(b.peek(iqParameters.tdSpeedBaseVal), 1500u);
}

// One 1 ms step made to last 0.98 ms (the clock advanced inside it): the overrun bit in all
// three protections.
struct Stretch {
  uint32_t ticks;
};
void stretch_next_step(Stretch& s) {
  const uint32_t ticks = s.ticks;
  fw::host::arm_preempt_action("tm_ms_step_end", [ticks] { fw::host::clock().advance(ticks); }, 1);
}

TEST(TractionMasterBoot, AnOverlongStepSetsTheOverrunFaultInAllThreeProtections) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(2100);
  EXPECT_EQ(b.peek(smProtIPS.bitFault) & F_1KHZ_OVERRUN, 0u);
  b.call(stretch_next_step, Stretch{98000});
  b.run_for_ms(3);
  EXPECT_GT(b.peek(isrStats.msIsrMaxTimer), MS_ISR_OVERRUN_TICKS);
  for (uint16_t f : {b.peek(smProtDrive1.bitFault), b.peek(smProtDrive2.bitFault), b.peek(smProtIPS.bitFault)}) {
    EXPECT_NE(f & F_1KHZ_OVERRUN, 0u);
  }
}

TEST(TractionMasterBoot, WorstCaseStepTimeRestartsWhenTheToolWritesZero) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(2100);
  EXPECT_GT(b.peek(isrStats.msIsrMaxTimer), 0u);
  EXPECT_LE(b.peek(isrStats.msIsrMaxTimer), MS_ISR_OVERRUN_TICKS);
  EXPECT_EQ(b.peek(smProtDrive1.bitFault) & F_1KHZ_OVERRUN, 0u);
  sdo_write(b, 0x5175, 2, 0, 4);
  EXPECT_LE(b.peek(isrStats.msIsrMaxTimer), b.peek(isrStats.msIsrTimer) + 100000u);
  EXPECT_LT(b.peek(isrStats.msIsrMaxTimer), 100000u);
}

}  // namespace

namespace {

// A peer's status PDOs without their bytes, on the unit routes by sender: the master neither
// counts them as heard (a unit would go online) nor unpacks them (a fault word would read
// "no fault"); it counts them as short frames of the channel that got them, and takes the
// next complete frame.
TEST(TractionMasterBoot, ShortPdosOfAUnitAreNotTakenAndAreCounted) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(2100);
  auto send = [&b](uint16_t id, uint8_t dlc) {
    sim::Send s{};
    s.line = 1;
    s.frame.id = id;
    s.frame.dlc = dlc;
    s.frame.data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    b.call(sim::peer_send, s);
    b.run_for_ms(3);
  };
  for (int i = 0; i < 20; ++i) send(0x185, 0);  // the DC/DC converter's status, empty
  for (uint8_t dlc : {1, 4, 7}) send(0x285, dlc);  // its fault PDO, cut short
  EXPECT_EQ(b.peek(connectionManager.dcdc1onlineMon.rpdoCnt), 0u);
  EXPECT_EQ(b.peek(co2_vars.co_shortFrames), 23u);
  EXPECT_EQ(b.peek(co2_vars.co_deviceErrorState) >> 24, 23u) << "0x2017 shows it to the tool";
  EXPECT_EQ(b.peek(co1_vars.co_shortFrames), 0u);
  send(0x185, 8);
  EXPECT_EQ(b.peek(connectionManager.dcdc1onlineMon.rpdoCnt), 1u);
}

struct CutAt {
  uint32_t ms;
};
// Arms the power cut of the boot's parameter flash `ms` milliseconds from now.
void cut_power_in(CutAt& c) {
  fw::host::VClock& clk = fw::host::clock();
  k1921::host::models().flash.cut_power_at(clk.now() + clk.ms_to_ticks(c.ms));
}

// Runs until the storage command of 0x2080 sub 1 has ended (at most `ms`).
void until_command_done(Boot& b, unsigned ms) {
  for (unsigned k = 0; k < ms && b.peek(co1_vars.co_ODCommand) != 0; ++k) b.run_for_ms(1);
}

// A value saved (A), then another (B) saved with the power cut N ms into the save command, for
// N across the whole save (about 100 ms: the journal entry, the block, each page through the
// flash's page journal): after the restart the block holds A or B, never its defaults.
TEST(TractionMasterBoot, APowerCutDuringTheSaveCommandKeepsTheOldOrTheNewValue) {
  unsigned seen_a = 0, seen_b = 0;
  for (uint32_t n = 0; n <= 105; n += 15) {
    SCOPED_TRACE(n);
    const FlashFile flash;
    Boot b(fw_image_main, tm_host::config());
    b.run_for_ms(60);
    sdo_write(b, 0x5010, 5, 1500, 2);  // A
    sdo_write(b, 0x2080, 1, 0x0157, 2);  // save RW of range 5
    until_command_done(b, 300);
    ASSERT_EQ(b.peek(co1_vars.co_ODCommand), 0u);
    ASSERT_EQ(b.peek(co1_vars.co_storageStatus), 0u);
    sdo_write(b, 0x5010, 5, 1700, 2);  // B
    b.call(cut_power_in, CutAt{n});
    sdo_write(b, 0x2080, 1, 0x0157, 2);
    until_command_done(b, 300);
    b.power_cycle();
    b.run_for_ms(60);
    EXPECT_EQ(b.peek(co1_vars.ParamRestorationError) & 0x10u, 0u) << "no fall-back to the defaults";
    const uint32_t v = b.peek(iqParameters.tdSpeedBaseVal);
    ASSERT_TRUE(v == 1500u || v == 1700u) << v;
    (v == 1500u ? seen_a : seen_b)++;
  }
  EXPECT_GT(seen_a, 0u);
  EXPECT_GT(seen_b, 0u);
}

// The clock sets advance with the 1 ms step: t=0 boot · t=3000 ms three seconds on the
// power-on meter · a drive-interface answer given at about 3 s is 2 s old at about 5 s, so the
// interface frees itself after its 10 s instead of blocking every later request.
TEST(TractionMasterBoot, ThePowerOnClockCountsAndDriveInterfaceAnswersAge) {
  Boot b(fw_image_main, tm_host::config());
  b.run_for_ms(3000);
  const uint32_t ms = b.peek(global_time.powerOnTimeStr.millisecond_counter);
  EXPECT_EQ(ms, b.peek(isrStats.msIsrCounter));  // one millisecond per 1 ms step
  EXPECT_GT(ms, 2900u);
  EXPECT_EQ(b.peek(global_time.powerOnTimeStr.second_counter), ms / 1000);
  sdo_write(b, 0x2506, 1, 1u << 16, 4);  // read event-log record 0
  b.run_for_ms(10);
  EXPECT_EQ(b.peek(drv_interface.ans_data), static_cast<int32_t>(1u << 16));
  b.run_for_ms(2000);
  EXPECT_EQ(b.peek(drv_interface.INTERFACE_delta_time_sec), 2);
}

}  // namespace
