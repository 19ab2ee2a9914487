// The I/O module boots on the GD32 models: it becomes operational with its heartbeat on its
// line, answers SDO reads, and becomes ready (card enabled) at the first time PDO of the base
// board or in the 10001st millisecond without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/global_time.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/host_board.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"
#include "dio_module/sm_sys.h"
#include "dio_module/tests/image/dio_boot.h"
#include "platform/fatfs/tests/fat_tools.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using sim::Seen;
using namespace dio_test;

TEST(DioImage, BecomesOperationalWithItsHeartbeatAndSendsItsStatusPdo) {
  Boot b(fw_image_main, dio_host::config());
  // t=0 boot · the blank parameter memory's blocks restored (three attempts each, about 0.4 s)
  // · first heartbeat 1000 ms after the stack started (period 1000 ms) · operational once it
  // went out.
  b.run_for_ms(900);
  Seen s = b.call(sim::peer_seen, Seen{});
  EXPECT_EQ(s.heartbeats[0], 0u);
  EXPECT_EQ(received(b, 0x180 + kNode).count, 0u);  // no PDO before operational
  // The first heartbeat still tells pre-operational; the node is operational once it went out.
  b.run_for_ms(2000);  // to t=2900 ms
  s = b.call(sim::peer_seen, Seen{});
  EXPECT_EQ(s.heartbeats[0], 2u) << "first at " << s.first_heartbeat_tick[0] / 200000 << " ms";
  EXPECT_EQ(s.last_heartbeat_state[0], kOperational);
  EXPECT_GE(received(b, 0x180 + kNode).count, 15u);  // every 50 ms once operational
}

TEST(DioImage, RunsWhileTheBaseBoardTalksAndFaultsWhenItFallsSilent) {
  Boot b(fw_image_main, dio_host::config());
  // The base board's TPDO1 every 200 ms up to t=3000 ms, then silence. The blank parameter
  // memory gives a restoration fault at start; the tool resets it at t=2000. Time-out
  // 1000 ms: running (status code 1) at t=3000 · link fault (status code 2) by t=4100.
  // The earlier revision's protection starts 1 s later: the same timeline 1 s later.
  constexpr int kEnd = FW_IMAGE_DIO_MODULE_EARLY ? 4000 : 3000;
  for (int t = 0; t < kEnd; t += 200) {
    send(b, frame(0x181, {0, 0, 0, 0, 0, 0, 0, 0}));
    b.run_for_ms(200);
    if (t == kEnd - 1200) {
      EXPECT_NE(b.peek(sm_prot.MaskedFaults[0]) & F0_PARAMS_RESTORATION_ERROR, 0u);
      b.poke(sm_prot.Reset, uint16_t{1});
    }
  }
  sim::Received q = received(b, 0x180 + kNode);
  ASSERT_GT(q.count, 0u);
  EXPECT_EQ(q.last.data[0] & 7u, DRV_STATUS_RUNNING);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_ON_OK);
  EXPECT_EQ(b.peek(sm_prot.MaskedFaults[0]), 0u);
  b.run_for_ms(1100);
  q = received(b, 0x180 + kNode);
  EXPECT_EQ(q.last.data[0] & 7u, DRV_STATUS_FAULT);
  EXPECT_EQ(b.peek(sm_prot.MaskedFaults[0]), F0_LOST_CONNECTION_KB);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);
}

TEST(DioImage, AnswersAnSdoReadOfItsIdentity) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1100);
  send(b, frame(0x600 + kNode, {0x40, 0x18, 0x10, 0x02, 0, 0, 0, 0}));  // upload 0x1018.2
  b.run_for_ms(5);
  const sim::Received q = received(b, 0x580 + kNode);
  ASSERT_GT(q.count, 0u);
  EXPECT_EQ(q.last.data[0], 0x43);
  EXPECT_EQ(q.last.data[1], 0x18);
  EXPECT_EQ(q.last.data[2], 0x10);
  EXPECT_EQ(q.last.data[3], 0x02);
  EXPECT_EQ(q.last.data[4], 167);  // product code
  EXPECT_EQ(q.last.data[5], 0);
}

#if FW_IMAGE_DIO_MODULE_EARLY
TEST(DioImage, EarlierRevisionRunsTheCardFromTheStartAndIgnoresTheTime) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(500);
  EXPECT_EQ(b.peek(sd.Enable), 1u);
  EXPECT_EQ(b.peek(co1_vars.co_revisionNumber), DIO_EARLY_REVISION);
  const uint32_t t1 = rtc_pack_time(1, 12, 25, 13, 35, 11);
  send_time(b, t1);
  b.run_for_ms(2);
  EXPECT_EQ(b.peek(rtc.setTimeFlag), 0u);
  EXPECT_EQ(b.peek(sm_sys.state), SYS_INIT);
  // The protection's start-up delay is 2 s: no fault before, the base board's link fault after.
  b.run_for_ms(1300);  // t≈1.8 s after the fast interrupt started
  EXPECT_EQ(b.peek(sm_prot.state), PROT_OFF);
  b.run_for_ms(1000);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);
}
#else
TEST(DioImage, WithoutTimePdoBecomesReadyInThe10001stMillisecond) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(500);  // past the start-up
  const uint32_t done = b.peek(isrCounters.msIsrCtr);
  ASSERT_GT(done, 0u);
  // ms interrupt 10000: still waiting, card held off · ms interrupt 10001: ready, card enabled.
  b.run_for_ms(10000 - done - 5);
  for (int i = 0; i < 10 && b.peek(isrCounters.msIsrCtr) < 10000u; ++i) {
    EXPECT_EQ(b.peek(sm_sys.state), SYS_INIT);
    b.run_for_ms(1);
  }
  ASSERT_EQ(b.peek(isrCounters.msIsrCtr), 10000u);
  EXPECT_EQ(b.peek(sm_sys.state), SYS_INIT);
  EXPECT_EQ(b.peek(sd.Enable), 0u);
  b.run_for_ms(1);
  ASSERT_EQ(b.peek(isrCounters.msIsrCtr), 10001u);
  EXPECT_EQ(b.peek(sm_sys.state), SYS_READY);
  EXPECT_EQ(b.peek(sd.Enable), 1u);
  // The base board is silent: its link fault is raised and the protection fails.
  EXPECT_NE(b.peek(sm_prot.Faults0.all) & F0_LOST_CONNECTION_KB, 0u);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);
  EXPECT_EQ(b.peek(drv_status_code), DRV_STATUS_FAULT);
}

TEST(DioImage, FirstTimePdoMakesItReadyAndSetsTheClockOnce) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1500);
  ASSERT_EQ(b.peek(sm_sys.state), SYS_INIT);
  const uint32_t t1 = rtc_pack_time(1, 12, 25, 13, 35, 11);
  send_time(b, t1);
  b.run_for_ms(2);
  EXPECT_EQ(b.peek(sm_sys.state), SYS_READY);
  EXPECT_EQ(b.peek(sd.Enable), 1u);
  EXPECT_EQ(b.peek(rtc.timeToSet), t1);
  // A later time PDO only moves the slewing difference.
  const uint32_t t2 = rtc_pack_time(2, 12, 25, 0, 0, 0);
  b.poke(rtc.timeToSet, 0u);
  send_time(b, t2);
  b.run_for_ms(1);
  EXPECT_EQ(b.peek(rtc.timeToSet), 0u);
  const uint32_t abs = b.peek(global_time.packedAbsoluteTime);
  EXPECT_EQ(b.peek(global_time.delta), static_cast<int16_t>(static_cast<uint16_t>(abs) - static_cast<uint16_t>(t2)));
}


// The journal of a booted module on a formatted card (judged by mtools and iconv): the
// module's own faults, a fault of the base board and the snapshot at the base board's fault.
//   t=1.5 s time PDO: ready, card enabled · card started a few seconds later · the silent
//   base board's link fault · t≈12 s RPDO3 (bit 0) and RPDO5 (fault bit) · journal written out.
TEST(DioImage, FaultsOfTheModuleAndTheBaseBoardReachTheCardsJournal) {
  fattest::Scratch dir;
  const std::string img = dir.path("card.img");
  fattest::make_blank(img, 65536);
  const fattest::Cmd mk = fattest::run("mkfs.fat -F 16 " + fattest::quote(img));
  ASSERT_EQ(mk.status, 0) << mk.out;
  std::snprintf(dio_host::options.sd_image, sizeof dio_host::options.sd_image, "%s", img.c_str());
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1500);
  const uint32_t t1 = rtc_pack_time(1, 12, 25, 13, 35, 11);
  send_time(b, t1);
  b.run_for_ms(10500);
  ASSERT_EQ(b.peek(sd.status), SD_WORK);
  // Scales (speed 100), speed reference 80 of 127, then the status with its fault bit: the
  // snapshot takes the values the 1 ms step decoded before the fault arrived.
  send(b, frame(0x501, {0, 0, 0x20, 0x03, 0, 0, 0, 0}));
  send(b, frame(0x281, {80, 0xF6, 0, 0, 0, 0, 0, 0}));
  send(b, frame(0x201, {0x00, 3, 0, 0, 120, 0, 0, 0}));
  b.run_for_ms(10);
  send(b, frame(0x201, {0x02, 3, 0, 0, 120, 0, 0, 0}));
  send(b, frame(0x381, {0x01, 0, 0, 0, 0, 0, 0, 0}));
  b.run_for_ms(2000);
  dio_host::options.sd_image[0] = 0;
  const std::vector<fattest::ToolEntry> files = fattest::mdir(img, "/LOGEVENT/2025_12/01");
  std::string text;
  for (const auto& f : files) {
    if (f.dir) continue;
    bool ok = false;
    const std::vector<uint8_t> bytes = fattest::mread(img, "/LOGEVENT/2025_12/01/" + f.name, &ok);
    ASSERT_TRUE(ok) << f.name;
    fattest::write_host_file(dir.path("journal.txt"), bytes);
    text += fattest::run("iconv -f CP1251 -t UTF-8 " + fattest::quote(dir.path("journal.txt"))).out;
  }
  for (const char* line : {"Авария Браск: Сбой восст.парам.\r\n", "Авария Браск: Потеря связи с БК\r\n",
                           "Авария базовой платы: Высокое напр. ЗПТ\r\n", "Время аварии: 12/01 13:35:",
                           "Заданная частота вращения: 62 об/мин\r\n", "Напряжение ЗПТ: 600 В\r\n",
                           "Время наработки с последней подачи питания: 0 мин\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("Время аварии:"), text.rfind("Время аварии:")) << "one snapshot per edge";
}
#endif

TEST(DioImage, RebootRequestResetsTheBoard) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1200);
  const uint32_t boots = b.boots();
  b.poke(cmd.all, 1u);
  b.run_for_ms(5);
  EXPECT_EQ(b.boots(), boots + 1);
}

}  // namespace
