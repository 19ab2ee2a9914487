// The traction drive boots on the chip's models: node ID from the self-identification inputs
// on both lines, its PDO timing, supervision of the master's command PDO, a protection fault
// in TPDO2 and once in the event log, the fast-interrupt watchdog, processor-fault records,
// node-ID change and reboot request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "canopen/co_odvars.h"
#include "canopen/co_storage.h"
#include "common/logger.h"
#include "k1921/co_can_k1921.h"
#include "k1921/version.h"
#include "platform/k1921/wdt.h"
#include "k1921/rtc.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/sm_cmd_logic.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "traction_drive/host_board.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sys_tickers.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using sim::Received;

constexpr uint64_t kTicksPerMs = 100000;
constexpr uint8_t kOperational = 5;

struct Log {
  uint16_t n;
  uint16_t codes[LOGGER_RECORDS];
};
void read_log(Log& l) {
  l.n = 0;
  for (uint16_t k = 0; k < LOGGER_RECORDS; ++k) {
    TEvent e{};
    if (FaultLog.read(&FaultLog, k, &e) == LOGGER_READ_OK) l.codes[l.n++] = e.ev_code;
  }
}
std::string dump(const Log& l) {
  std::string s;
  for (uint16_t i = 0; i < l.n; ++i) s += std::to_string(l.codes[i]) + " ";
  return s;
}
int find(const Log& l, uint16_t code) {
  for (uint16_t i = 0; i < l.n; ++i) {
    if (l.codes[i] == code) return i;
  }
  return -1;
}
unsigned count(const Log& l, uint16_t code) {
  unsigned c = 0;
  for (uint16_t i = 0; i < l.n; ++i) c += l.codes[i] == code;
  return c;
}

void hard_fault(int&) { HardFault_Handler(); }
// A hard fault that cuts into a full event queue while a queue operation is in progress.
void hard_fault_on_full_queue(int&) {
  for (uint16_t i = 0; i < LOG_FIFO_SIZE; ++i) FaultLog.write(&FaultLog, static_cast<uint16_t>(100 + i));
  FaultLog.FIFO.busy_flag = 1;
  HardFault_Handler();
}

struct BootTest : ::testing::Test {
  char flash_path[64] = {};
  void SetUp() override {
    td_host::options = {};
    k1921::host::options = {};
    // The parameter flash in a file, so that it survives resets and power cycles.
    std::snprintf(flash_path, sizeof flash_path, "/tmp/td_boot_flash_%d.bin", static_cast<int>(getpid()));
    std::remove(flash_path);
    std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", flash_path);
    td_host::options.self_ident1 = 0;
    td_host::options.self_ident2 = 1;
  }
  void TearDown() override { std::remove(flash_path); }
  static Received frames(Boot& b, uint8_t line, uint16_t id) {
    Received q{};
    q.line = line;
    q.id = id;
    return b.call(sim::peer_received, q);
  }
  static void master_command(Boot& b, uint8_t line, uint8_t emergency) {
    sim::Send s{};
    s.line = line;
    s.frame.id = 0x181;
    s.frame.dlc = 8;
    s.frame.data = {0x08, 0, 0, 0, emergency, 0, 0, 0};  // run bit of node 3
    b.call(sim::peer_send, s);
  }
};

struct IdentRow {
  uint8_t a, b;
  uint16_t node;
};
struct NodeIdFromInputs : BootTest, ::testing::WithParamInterface<IdentRow> {};

TEST_P(NodeIdFromInputs, OnBothLinesOperational) {
  const IdentRow r = GetParam();
  td_host::options.self_ident1 = r.a;
  td_host::options.self_ident2 = r.b;
  Boot b(fw_image_main, td_host::config());
  // t=0 boot (both channels re-initialised with the final ID in the first background pass)
  // · t=1000 ms first heartbeat, pre-operational · operational once it went out.
  b.run_for_ms(2100);
  for (uint8_t line = 0; line < 2; ++line) {
    const Received hb = frames(b, line, static_cast<uint16_t>(0x700 + r.node));
    EXPECT_EQ(hb.count, 2u) << "line " << int(line);
    EXPECT_EQ(hb.last.data[0], kOperational);
    EXPECT_EQ(frames(b, line, static_cast<uint16_t>(0x180 + r.node)).last.dlc, 8);  // its TPDO1
  }
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), kOperational);
  EXPECT_EQ(b.peek(co2_vars.co_nodeState), kOperational);
  EXPECT_EQ(b.peek(co1_vars.co_RPDO5COBID), r.node < 5 ? 0x18Du : 0x197u);
  EXPECT_EQ(b.peek(co2_vars.co_RPDO5COBID), r.node < 5 ? 0x18Du : 0x197u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NodeIdFromInputs,
                         ::testing::Values(IdentRow{0, 1, 3}, IdentRow{1, 0, 4}, IdentRow{0, 0, 8},
                                           IdentRow{1, 1, 9}),
                         [](const ::testing::TestParamInfo<IdentRow>& i) { return "node" + std::to_string(i.param.node); });

// TPDO1 every 50 ms, TPDO2 every 200 ms, TPDO3 every 1000 ms once operational.
TEST_F(BootTest, StatusFaultAndWarningPdosAtTheirPeriods) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(3200);
  struct Row {
    uint16_t id;
    uint64_t period_ms;
    uint32_t at_least;
  } rows[] = {{0x183, 50, 20}, {0x283, 200, 10}, {0x383, 1000, 2}};
  for (const Row& r : rows) {
    for (uint8_t line = 0; line < 2; ++line) {
      const Received q = frames(b, line, r.id);
      ASSERT_GE(q.count, r.at_least) << std::hex << r.id;
      for (uint32_t i = 1; i < q.count && i < 20; ++i) {
        const uint64_t d = q.ticks[i] - q.ticks[i - 1];
        EXPECT_GE(d, (r.period_ms - 1) * kTicksPerMs) << std::hex << r.id << " #" << i;
        EXPECT_LE(d, (r.period_ms + 1) * kTicksPerMs) << std::hex << r.id << " #" << i;
      }
    }
  }
  EXPECT_EQ(frames(b, 0, 0x483).count, 0u);  // TPDO4 only if the stored dictionary maps it
}

// t0 command PDO on line 1 · t0+599 ms online · t0+601 ms offline · a frame on line 2 restores.
TEST_F(BootTest, TheLinkIsLost600MsAfterTheMastersCommandPdoStops) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1500);
  EXPECT_EQ(b.peek(sm_net.CAN_PDO_Online), 0u);  // offline from start
  master_command(b, 0, 0);
  b.run_for_ms(5);
  EXPECT_EQ(b.peek(sm_net.CAN_PDO_Online), 1u);
  EXPECT_EQ(b.peek(sm_net.CANPDO1_Counter), 1);
  b.run_for_ms(593);
  EXPECT_EQ(b.peek(sm_net.CAN_PDO_Online), 1u);
  b.run_for_ms(4);
  EXPECT_EQ(b.peek(sm_net.CAN_PDO_Online), 0u);
  master_command(b, 1, 0);
  b.run_for_ms(2);
  EXPECT_EQ(b.peek(sm_net.CAN_PDO_Online), 1u);
}

// The master's emergency byte: F2_HIGH_LEVEL_FAULT (number 17) in TPDO2 bits 16-31 and one
// record in the event log, however many frames repeat it.
TEST_F(BootTest, AProtectionFaultIsReportedInTpdo2AndLoggedOnce) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1500);  // protection past its start-up delay of 5000 carrier periods
  EXPECT_NE(b.peek(sm_prot.state), PROT_OFF);
  for (int i = 0; i < 5; ++i) {
    master_command(b, i & 1, 1);
    b.run_for_ms(50);
  }
  b.run_for_ms(300);
  const Received q = frames(b, 0, 0x283);
  ASSERT_GT(q.count, 0u);
  const uint16_t word2 = static_cast<uint16_t>(q.last.data[2] | (q.last.data[3] << 8));
  EXPECT_EQ(word2 & F2_HIGH_LEVEL_FAULT, F2_HIGH_LEVEL_FAULT);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);
  EXPECT_EQ(frames(b, 0, 0x183).last.data[0] & 0x2, 0x2);  // status: fault
  b.run_for_ms(500);
  Log l = b.call(read_log, Log{});
  EXPECT_EQ(count(l, 17), 1u);
}

// Carrier stopped at t0: the 1 ms step blocks the PWM, logs 0xA08 and resets within 3 ms.
TEST_F(BootTest, LosingTheFastInterruptResetsTheBoardAndLogsIt) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1200);
  EXPECT_EQ(b.boots(), 1u);
  b.call(td_host::carrier, td_host::Carrier{false});
  b.run_for_ms(4);
  EXPECT_EQ(b.boots(), 2u);
  b.run_for_ms(100);
  Log l = b.call(read_log, Log{});
  EXPECT_EQ(count(l, PWM_WATCHDOG_EVENT), 1u) << dump(l);
}

void fill_queue(int&) {
  for (uint16_t i = 0; i < LOG_FIFO_SIZE; ++i) FaultLog.write(&FaultLog, static_cast<uint16_t>(100 + i));
}

TEST_F(BootTest, TheWatchdogRecordSurvivesTheResetWithTheEventQueueFull) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1200);
  b.call(fill_queue, 0);
  b.call(td_host::carrier, td_host::Carrier{false});
  for (int ms = 0; ms < 4 && b.boots() == 1; ++ms) b.run_for_ms(1);
  EXPECT_EQ(b.boots(), 2u);
  b.run_for_ms(100);
  Log l = b.call(read_log, Log{});
  EXPECT_EQ(count(l, PWM_WATCHDOG_EVENT), 1u) << dump(l);
  EXPECT_EQ(count(l, 109), 1u) << dump(l);
}

// The fast interrupt is lost while the background is in the middle of writing a parameter
// block (the 1 ms interrupt finds the watchdog expired at byte 300 of the request): the 1 ms
// step only blocks the PWM; the background finishes the save, then stores the record and
// resets. The block and the record both survive the reset.
void watchdog_inside_a_save(int&) {
  fw::host::arm_preempt_action(
      "usermem.write_byte",
      [] {
        td_host::Carrier off{false};
        td_host::carrier(off);
        sysTickers.dropCounter_PWM = 2;
        fw::host::nvic().set_pending(TD_IRQ_1MS);
      },
      300);
}

void disarm(int&) { fw::host::disarm_preempts(); }

TEST_F(BootTest, TheWatchdogLetsASaveInProgressFinishBeforeItRecordsAndResets) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1200);
  b.poke(sw.ControlType, int16_t{0});
  b.call(watchdog_inside_a_save, 0);
  b.poke(co1_vars.co_ODCommand, co_ODCommandWord(CO_ODCMD_SAVE, 2, 3));  // 1105 bytes
  int ms = 0;
  for (; ms < 200 && b.boots() == 1; ++ms) b.run_for_ms(1);
  ASSERT_EQ(b.boots(), 2u);
  b.run_for_ms(1200);
  EXPECT_EQ(b.peek(sw.ControlType), 0) << "the block was saved whole and restored";
  Log l = b.call(read_log, Log{});
  EXPECT_EQ(count(l, PWM_WATCHDOG_EVENT), 1u) << dump(l);
  b.call(disarm, 0);
}

// Timer 3's clock broken from power-on: the fast interrupt never runs, so its watchdog waits.
TEST_F(BootTest, WithoutAnyFastInterruptTheWatchdogStaysQuiet) {
  td_host::options.carrier_stopped = true;
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(3000);
  EXPECT_EQ(b.boots(), 1u);
}

TEST_F(BootTest, AHardFaultLeavesThreeRecordsThatSurviveAPowerCycle) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(200);
  b.call(hard_fault, 0);
  b.power_cycle();
  b.run_for_ms(200);
  Log l = b.call(read_log, Log{});
  // Newest first: the high half, the low half of the address (0 on the host), the code;
  // faults the new boot logs since (its restoration fault) come before them.
  const int i = find(l, 0x208);
  ASSERT_GE(i, 2) << dump(l);
  EXPECT_EQ(l.codes[i - 1], 0);
  EXPECT_EQ(l.codes[i - 2], 0);
}

TEST_F(BootTest, AHardFaultIsRecordedEvenWithTheEventQueueFullAndBusy) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(200);
  b.call(hard_fault_on_full_queue, 0);
  b.power_cycle();
  b.run_for_ms(200);
  Log l = b.call(read_log, Log{});
  const int i = find(l, 0x208);
  ASSERT_GE(i, 2) << dump(l);
  ASSERT_GE(l.n, i + 11);
  EXPECT_EQ(l.codes[i + 1], 109) << dump(l);  // the queued events before it, in order
  EXPECT_EQ(l.codes[i + 10], 100) << dump(l);
}

TEST_F(BootTest, ANodeIdChangeByTheToolReachesBothLines) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  b.poke(sw.ChangeCANnodeId, int16_t{1});
  b.run_for_ms(1200);
  const uint16_t id = b.peek(co1_vars.co_nodeID);
  EXPECT_GE(id, 50);
  EXPECT_LE(id, 109);
  EXPECT_EQ(b.peek(co2_vars.co_nodeID), id);
  EXPECT_EQ(b.peek(sw.ChangeCANnodeId), 0);
  for (uint8_t line = 0; line < 2; ++line) EXPECT_GE(frames(b, line, static_cast<uint16_t>(0x700 + id)).count, 1u);
}

TEST_F(BootTest, ARebootRequestWithTheDriveStoppedResetsTheBoard) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(300);
  b.poke(sw.Reboot, int16_t{1});
  b.run_for_ms(10);
  EXPECT_EQ(b.boots(), 2u);
}

// The tool asks for a reboot and a save of the RW block of range 3 together: the save, which runs
// first in the background pass, stores the request with the parameters. The board resets once;
// the restored request does not reset it again at every start.
TEST_F(BootTest, ARebootRequestSavedWithTheParametersResetsOnlyOnce) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(300);
  b.poke(sw.Reboot, int16_t{1});
  b.poke(co1_vars.co_ODCommand, co_ODCommandWord(CO_ODCMD_SAVE, 1, 3));
  b.run_for_ms(50);
  ASSERT_EQ(b.boots(), 2u);
  b.run_for_ms(500);
  EXPECT_EQ(b.boots(), 2u);
  EXPECT_EQ(b.peek(sw.Reboot), 0);
}

// A reset by NMT right after a save: the save's last page is still in the parameter memory's
// cache (flushed only after 500 ms); the reset flushes it first, so the new setting survives.
TEST_F(BootTest, AnNmtResetRightAfterASaveKeepsTheSavedSettings) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1500);
  EXPECT_NE(b.peek(co1_vars.ParamRestorationError), 0);  // a fresh board: defaults
  b.poke(sw.ControlType, int16_t{0});
  // Save of the block of range 3 (indices 0x3xxx), class 2 (write-protected settings).
  b.poke(co1_vars.co_ODCommand, static_cast<uint16_t>((2u << 8) | (3u << 4) | CO_ODCMD_SAVE));
  for (int ms = 0; ms < 400 && b.peek(co1_vars.co_ODCommand) != 0; ++ms) b.run_for_ms(1);
  ASSERT_EQ(b.peek(co1_vars.co_ODCommand), 0);  // done
  ASSERT_EQ(b.peek(co1_vars.co_storageStatus), CO_STORAGE_STATUS_OK);
  sim::Send s{};
  s.frame.id = 0x000;
  s.frame.dlc = 2;
  s.frame.data = {0x81, 3, 0, 0, 0, 0, 0, 0};  // reset node 3
  b.call(sim::peer_send, s);
  b.run_for_ms(50);
  EXPECT_EQ(b.boots(), 2u);
  EXPECT_EQ(b.peek(sw.ControlType), 0);  // restored, not the default 1
}

// Without a valid calendar time the clock takes each new time frame of the master (seconds
// and days in bits 2-7, years after 2015).
TEST_F(BootTest, TheClockIsSetFromTheMastersTimeFrame) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1200);
  ASSERT_EQ(b.peek(RTCclock.ClockOk), 0);
  sim::Send s{};
  s.frame.id = 0x301;
  s.frame.dlc = 8;
  s.frame.data = {30 << 2, 15, 10, 12 << 2, 6, 15 + 24, 0, 0};  // 2024-06-12 10:15:30
  b.call(sim::peer_send, s);
  b.run_for_ms(2500);
  EXPECT_EQ(b.peek(RTCclock.year), 24);
  EXPECT_EQ(b.peek(RTCclock.month), 6);
  EXPECT_EQ(b.peek(RTCclock.day), 12);
  EXPECT_EQ(b.peek(RTCclock.hour), 10);
  EXPECT_EQ(b.peek(RTCclock.minute), 15);
  EXPECT_EQ(b.peek(RTCclock.ClockOk), 1);
  EXPECT_EQ(b.peek(FaultLog.time_ptr), &RTCclock.packed_time);
}

TEST_F(BootTest, ANominalCurrentOfZeroGivesAScaleNumberOfZero) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(100);
  EXPECT_EQ(b.peek(co1_vars.co_scaleNum17), 1000 * 64 / 400);
  // PDO scales and derived nominal values from the defaults (I_nom 400 A, If_nom 50 A,
  // Udc_nom 1000 V, speed_nom 3000 rpm, 3 pole pairs).
  const TPDO_Scales sc = b.peek(sm_net.PDO_Scales);
  EXPECT_EQ(sc.Is_Scale, 400 * 16384);         // 400 / 1024
  EXPECT_EQ(sc.If_Scale, 1 << 24);             // 50 / 50
  EXPECT_EQ(sc.Speed_Scale, 0x999999);         // 0.6, truncated
  EXPECT_EQ(sc.Ud_Scale, 0xCCCCCC);            // 0.8, truncated
  EXPECT_EQ(sc.Power_Scale, 1 << 23);
  EXPECT_NEAR(sc._1_over_Ud_Scale, 0x1400000, 2);  // 1.25
  EXPECT_EQ(b.peek(drv_params.freq_nom), 150);
  EXPECT_EQ(b.peek(drv_params.U_nom), 1000);
  EXPECT_EQ(b.peek(co1_vars.co_scaleNum14), 3000);
  b.poke(drv_params.I_nom, int16_t{0});
  b.run_for_ms(10);
  EXPECT_EQ(b.peek(co1_vars.co_scaleNum17), 0);
  EXPECT_EQ(b.peek(co2_vars.co_scaleNum17), 0);
  EXPECT_EQ(b.peek(drv_params._1_I_nom), 0);
}

// A node-ID change while the CAN controller does not come up: each background pass tries the
// re-initialisation again until the controller answers; then both lines run on the new ID.
TEST_F(BootTest, AFailedReinitialisationIsRetriedUntilTheChannelComesUp) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  b.call(td_host::can_hold_disabled, td_host::CanHold{true});
  b.poke(co1_vars.co_nodeID, uint16_t{42});
  b.run_for_ms(200);
  EXPECT_EQ(b.peek(sm_net.CANOpenReinitFlag1), 1);
  EXPECT_EQ(b.peek(sm_net.CANOpenReinitFlag2), 1);
  EXPECT_EQ(b.peek(co_CANInitError[0]), CO_CAN_INIT_ENABLE_TIMEOUT);
  b.call(td_host::can_hold_disabled, td_host::CanHold{false});
  b.run_for_ms(1200);
  EXPECT_EQ(b.peek(sm_net.CANOpenReinitFlag1), 0);
  EXPECT_EQ(b.peek(sm_net.CANOpenReinitFlag2), 0);
  for (uint8_t line = 0; line < 2; ++line) EXPECT_GE(frames(b, line, 0x700 + 42).count, 1u) << int(line);
}

// Command 1 of the block-transfer word (the flash-programming agent is wanted): within the
// millisecond, before the hand-over, the running drive is stopped with its PWM blocked, the
// watchdog is unlocked and switched off, and F2_FLASH_PROGRAM is raised.
void watchdog_running(int&) {
  k1921::WdtBlock* w = k1921::NT_WDT();
  w->LOCK = k1921::WDT_LOCK_ACCESS;
  w->LOAD = 500000000u;
  w->CTRL = k1921::WDT_CTRL_INTEN | k1921::WDT_CTRL_RESEN;
  w->LOCK = 0;
}

TEST_F(BootTest, TheFlashProgrammingCommandStopsTheDriveAndSwitchesTheWatchdogOff) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  b.call(watchdog_running, 0);
  ASSERT_EQ(b.call(td_host::wdt_state, td_host::WdtState{}).ctrl, k1921::WDT_CTRL_INTEN | k1921::WDT_CTRL_RESEN);
  b.poke(sm_ctrl.state, CTRL_RUN_TRQ);
  b.poke(co1_vars.co_blockTransferCommand, uint16_t{1});
  b.run_for_ms(2);
  EXPECT_EQ(b.peek(sm_ctrl.state), CTRL_STOP);
  EXPECT_EQ(b.call(td_host::wdt_state, td_host::WdtState{}).ctrl, 0u);
  EXPECT_EQ(b.peek(sm_prot.bit_fault2) & F2_FLASH_PROGRAM, F2_FLASH_PROGRAM);
  EXPECT_NE(b.call(td_host::pwm_registers, td_host::PwmRegisters{}).aqcsfrc[3], 0u);  // blocked
}

// The tool writes the node-ID object on line 2: line 1 follows, both re-initialised.
TEST_F(BootTest, ANodeIdWrittenOnChannelTwoReachesChannelOne) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  sim::Send s{};
  s.line = 1;
  s.frame.id = 0x603;
  s.frame.dlc = 8;
  s.frame.data = {0x2B, 0x00, 0x20, 0x00, 42, 0, 0, 0};
  b.call(sim::peer_send, s);
  b.run_for_ms(1100);
  EXPECT_EQ(b.peek(co1_vars.co_nodeID), 42);
  EXPECT_EQ(b.peek(co2_vars.co_nodeID), 42);
  for (uint8_t line = 0; line < 2; ++line) EXPECT_GE(frames(b, line, 0x700 + 42).count, 1u) << int(line);
}

// t0 command PDO (run bit of node 3) and reference PDO (torque byte 64 = 0.5) · the drive takes
// both · t0+599 ms still held · t0+601 ms references and run command zeroed.
TEST_F(BootTest, ReferencesAndRunCommandAreZeroed600MsAfterTheCommandPdoStops) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1500);
  master_command(b, 0, 0);
  sim::Send r{};
  r.frame.id = 0x281;
  r.frame.dlc = 8;
  r.frame.data = {64, 0, 0, 0, 32, 0, 0, 0};
  b.call(sim::peer_send, r);
  b.run_for_ms(5);
  EXPECT_EQ(b.peek(refs.torque_ref_percent), 64 << 17);
  EXPECT_EQ(b.peek(cmd_by_level).bit.start, 1u);
  b.run_for_ms(593);
  EXPECT_EQ(b.peek(refs.torque_ref_percent), 64 << 17);
  EXPECT_EQ(b.peek(cmd_by_level).bit.start, 1u);
  b.run_for_ms(4);
  EXPECT_EQ(b.peek(refs.torque_ref_percent), 0);
  EXPECT_EQ(b.peek(refs.speed_ref), 0);
  EXPECT_EQ(b.peek(cmd_by_level).bit.start, 0u);
}

TEST_F(BootTest, ARebootRequestWhileTheDriveRunsIsDropped) {
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(300);
  b.poke(sm_ctrl.state, int16_t{5});
  b.poke(sw.Reboot, int16_t{1});
  b.run_for_ms(10);
  EXPECT_EQ(b.boots(), 1u);
  EXPECT_EQ(b.peek(sw.Reboot), 0);
  b.poke(sm_ctrl.state, int16_t{0});
  b.run_for_ms(10);
  EXPECT_EQ(b.boots(), 1u);  // the dropped request does not come back
  b.poke(sw.Reboot, int16_t{1});
  b.run_for_ms(10);
  EXPECT_EQ(b.boots(), 2u);
}

// The tool reads the identity and the self-identification inputs over either line.
TEST_F(BootTest, TheToolReadsIdentityAndInputsBySdo) {
  td_host::options.self_ident1 = 1;
  td_host::options.self_ident2 = 0;  // node 4
  Boot b(fw_image_main, td_host::config());
  b.run_for_ms(1100);
  EXPECT_EQ(b.peek(verHwSw.productCode) & 0xFFFFu, VERSION_PRODUCT_TYPE);
  struct Row {
    uint8_t line;
    uint16_t index;
    uint8_t sub;
    uint32_t want;
  } rows[] = {{0, 0x2002, 1, b.peek(verHwSw.productCode)}, {1, 0x3100, 6, 1}, {1, 0x3100, 7, 0}, {0, 0x2000, 0, 4}};
  for (const Row& r : rows) {
    sim::Send s{};
    s.line = r.line;
    s.frame.id = 0x604;
    s.frame.dlc = 8;
    s.frame.data = {0x40, static_cast<uint8_t>(r.index), static_cast<uint8_t>(r.index >> 8), r.sub, 0, 0, 0, 0};
    b.call(sim::peer_send, s);
    b.run_for_ms(5);
    const Received a = frames(b, r.line, 0x584);
    ASSERT_GT(a.count, 0u);
    EXPECT_EQ(a.last.data[1] | (a.last.data[2] << 8), r.index);
    const uint32_t v = static_cast<uint32_t>(a.last.data[4]) | (static_cast<uint32_t>(a.last.data[5]) << 8) |
                       (static_cast<uint32_t>(a.last.data[6]) << 16) | (static_cast<uint32_t>(a.last.data[7]) << 24);
    EXPECT_EQ(v, r.want) << std::hex << r.index << "." << int(r.sub);
  }
}

}  // namespace
