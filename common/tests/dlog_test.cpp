// Data logger: configuration by the control word, the capture with pre-history and divider,
// the long record, and the read-out word for 16- and 32-bit channels.
#include "common/dlog.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/od_port.h"
#include "common/tests/od_port_fake.h"
#include "platform/core/fw_image.h"
#include "platform/host/preempt.h"

#if !FW_IMAGE_CONVERTER_BRAKE

TCo_OdVars co1_vars{};

std::map<uint32_t, TObjectInfo>& fake_od::entries() {
  static std::map<uint32_t, TObjectInfo> e;
  return e;
}

uint16_t fw::od_port::get_object_info(TCo_OdVars*, uint32_t ind_subind, TObjectInfo* info) {
  auto it = fake_od::entries().find(ind_subind);
  if (it == fake_od::entries().end()) return 0;
  *info = it->second;
  return 1;
}

void fw::od_port::request_block_transfer(TCo_OdVars* ppc, uint16_t command) {
  if (ppc->co_blockTransferCommand == 0) ppc->co_blockTransferCommand = command;
}

namespace {

constexpr uint32_t kTaken = fw::kImage == fw::Image::traction_master ? 0x1F80u : 0x180u;
constexpr uint32_t kCaptureDone = fw::kImage == fw::Image::traction_master ? 0x1FC0u : 0x1C0u;

constexpr uint32_t kVar16 = 0x30000001;
constexpr uint32_t kVar32 = 0x30000002;

int16_t g_var16;
int32_t g_var32;

uint32_t control_word(uint32_t command, uint32_t divider) { return (command << 4) | (divider << 16) | 0x1E00u; }

class DataLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log = TDataLog{};
    dlog_init(&log);
    co1_vars = {};
    fake_od::entries().clear();
    fake_od::entries()[kVar16] = fake_od::entry(&g_var16, 16, OBJ_TYPE_I16);
    fake_od::entries()[kVar32] = fake_od::entry(&g_var32, 32, OBJ_TYPE_I32);
    g_var16 = 0;
    g_var32 = 0;
  }
  // Read-out as the tool does it: write the position once, then read successive words.
  std::vector<uint32_t> read_out(uint32_t written, unsigned reads) {
    dlog = log;
    dlog.next_value_var = written;
    callback(CO_CALLBACK_SDO_WRITE);
    std::vector<uint32_t> words;
    for (unsigned i = 0; i < reads; ++i) {
      words.push_back(dlog.next_value_var);
      callback(CO_CALLBACK_SDO_READ);
    }
    return words;
  }
  void callback(uint16_t par) {
#if FW_IMAGE_DIO
    callback_dlog(par, 2, &co1_vars);
#else
    callback_dlog(par, 1);
#endif
  }
  static TDataLog log;
};
TDataLog DataLog::log;

TEST_F(DataLog, StartsContinuousWithDefaultControlAndRate) {
  EXPECT_EQ(log.mode_reset, DLOG_MODE_CONTINUOUS);
  EXPECT_EQ(log.control, 0x1E00u);
  EXPECT_EQ(log.pco_vars, &co1_vars);
  EXPECT_EQ(log.sampling_rate, fw::kImage == fw::Image::traction_master ? 10000u : 0u);
  log.background_analyzer(&log);
  EXPECT_EQ(log.control, 0x1E00u | kTaken);
}

TEST_F(DataLog, CaptureWithPrehistoryAndDivider) {
  // Command 2 (continuous) with divider 2 and 64 samples of pre-history; after 100 samples
  // (200 calls, one sample every second call) the trigger switches to a capture: 64 samples
  // before it and 192 from it, then the logger stops and reports the finished capture.
  log.ind_subind[0] = kVar16;
  log.ind_subind[1] = kVar32;
  log.control = control_word(2, 2);
  log.trig_shift = 64u << 16;
  log.background_analyzer(&log);
  EXPECT_EQ(log.control, kTaken);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_CONTINUOUS);
  EXPECT_EQ(log.WriteDelimiter, 2u);

  auto call = [&](int k) {
    g_var16 = static_cast<int16_t>(-k);
    g_var32 = k * 0x10001 + 0x4000000;
    log.update(&log);
  };
  int k = 1;
  for (; k <= 200; ++k) call(k);
  EXPECT_EQ(log.valid_points_num, 100u);
  EXPECT_EQ(log.try_set_mode(DLOG_MODE_CAPTURE, &log), 1u);
  for (; log.mode_reset != DLOG_MODE_STOP && k < 2000; ++k) {
    call(k);
    if (k % 50 == 0) log.background_analyzer(&log);
  }
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  EXPECT_EQ(log.prehistory_length, 64u);
  EXPECT_EQ(log.control & DLOG_CONTROL_FINISHED, DLOG_CONTROL_FINISHED);
  EXPECT_EQ(log.control, kTaken | kCaptureDone);
  // The capture's last sample came at call 202 + 2 * 191.
  EXPECT_EQ(k - 1, 584);

  // Chronological samples: calls 74, 76 ... 200 before the trigger, 202 ... 584 from it.
  std::vector<int32_t> expected;
  for (int call_no = 74; call_no <= 584; call_no += 2) expected.push_back(call_no);
  ASSERT_EQ(expected.size(), 256u);
  const std::vector<uint32_t> words16 = read_out(0, 256);
  const std::vector<uint32_t> words32 = read_out(0x10000000u, 512);
  for (unsigned s = 0; s < 256; ++s) {
    const int32_t c = expected[s];
    // 16-bit channel 0: one read per sample, flagged narrow, sign bits of the value kept.
    EXPECT_EQ(words16[s], (static_cast<uint32_t>(-c) & 0xFFFFu) | (s << 16) | (1u << 27)) << s;
    // 32-bit channel 1: lower half, then upper half with bit 26, then the next position.
    const uint32_t v = static_cast<uint32_t>(c * 0x10001 + 0x4000000);
    const uint32_t head = (s << 16) | (1u << 24) | (1u << 28);
    EXPECT_EQ(words32[2 * s], (v & 0xFFFFu) | head) << s;
    EXPECT_EQ(words32[2 * s + 1], (v >> 16) | head | (1u << 26)) << s;
  }
}

TEST_F(DataLog, CommandOneStartsACaptureWithoutPrehistory) {
  log.ind_subind[0] = kVar16;
  for (int k = 0; k < 300; ++k) log.update(&log);  // continuous from start-up (no channel yet)
  log.trig_shift = 64u << 16;
  log.control = control_word(1, 0);
  log.background_analyzer(&log);
  EXPECT_EQ(log.valid_points_num, 0u);
  for (int k = 0; k < 256; ++k) {
    g_var16 = static_cast<int16_t>(k);
    log.update(&log);
  }
  EXPECT_EQ(log.prehistory_length, 0u);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  const std::vector<uint32_t> w = read_out(0, 256);
  for (unsigned s = 0; s < 256; ++s) EXPECT_EQ(w[s] & 0xFFFFu, s);
}

TEST_F(DataLog, ShortHistoryShortensThePrehistory) {
  log.ind_subind[0] = kVar16;
  log.control = control_word(2, 0);
  log.trig_shift = 64u << 16;
  log.background_analyzer(&log);
  for (int k = 0; k < 10; ++k) log.update(&log);
  log.try_set_mode(DLOG_MODE_CAPTURE, &log);
  log.update(&log);
  EXPECT_EQ(log.prehistory_length, 10u);
  EXPECT_EQ(log.first_point_written, 0u);
}

TEST_F(DataLog, LongRecordOf4096SamplesOfChannelZero) {
  log.ind_subind[0] = kVar16;
  log.control = control_word(3, 0);
  log.background_analyzer(&log);
  for (int k = 0; k < 4096; ++k) {
    EXPECT_EQ(log.mode_reset, DLOG_MODE_LONG) << k;
    g_var16 = static_cast<int16_t>(k - 2048);
    log.update(&log);
  }
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  EXPECT_EQ(log.control, kTaken | DLOG_STATUS_LONG_DONE);
  EXPECT_EQ(log.control, 0x1FC0u);
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(log.buff[k], k - 2048) << k;
  log.update(&log);  // stopped: nothing more is written
  EXPECT_EQ(log.Wcounter, 0u);
}

TEST_F(DataLog, LongRecordWithoutAFirstChannelRecordsZeros) {
  for (auto& v : log.buff) v = 0x5A5A5A5A;
  log.ind_subind[0] = 0x7FFF0001;  // no such entry
  log.control = control_word(3, 0);
  log.background_analyzer(&log);
  EXPECT_EQ(log.objectInfo[0].varAddr, nullptr);
  for (int k = 0; k < 4096; ++k) log.update(&log);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(log.buff[k], 0) << k;
}

TEST_F(DataLog, ChannelsWithoutAVariableKeepTheirSamples) {
  log.buff[256 * 2 + 0] = 777;
  log.ind_subind[0] = kVar16;
  log.ind_subind[2] = 0x7FFF0001;
  log.control = control_word(2, 0);
  log.background_analyzer(&log);
  g_var16 = 5;
  log.update(&log);
  EXPECT_EQ(log.buff[0], 5);
  EXPECT_EQ(log.buff[256 * 2], 777);
}

TEST_F(DataLog, OneShotRefusesASecondTriggerUntilContinuousAgain) {
  log.OneShotOperation = 1;
  EXPECT_EQ(log.try_set_mode(DLOG_MODE_CAPTURE, &log), 1u);
  for (int k = 0; k < 256; ++k) log.update(&log);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  EXPECT_EQ(log.try_set_mode(DLOG_MODE_CAPTURE, &log), 0u);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  EXPECT_EQ(log.try_set_mode(DLOG_MODE_CONTINUOUS, &log), 1u);
  EXPECT_EQ(log.control & DLOG_CONTROL_FINISHED, 0u);
  EXPECT_EQ(log.try_set_mode(DLOG_MODE_CAPTURE, &log), 1u);
  EXPECT_EQ(log.try_set_mode(7, &log), 0u);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
}

TEST_F(DataLog, ReadOutWordRequestsBlockUploadWhenTheCommandIsFree) {
  struct Row {
    uint16_t request;
    uint16_t before;
    uint16_t after;
  };
  for (const Row& r : {Row{1, 0, 2}, Row{2, 0, 3}, Row{3, 0, 0}, Row{1, 0x8000, 0x8000}, Row{2, 2, 2}}) {
    co1_vars.co_blockTransferCommand = r.before;
    read_out(r.request, 0);
    EXPECT_EQ(co1_vars.co_blockTransferCommand, r.after) << r.request << " " << r.before;
  }
}

TEST_F(DataLog, ReadOutWordSelectsChannelByHighNibbleOrLowBits) {
  log.buff[256 * 1 + 5] = 0x1234;
  log.buff[256 * 3 + 7] = 0x4321;
  log.objectInfo[1].varSize = 16;
  log.objectInfo[3].varSize = 16;
  EXPECT_EQ(read_out(0x10000000u + (5u << 16), 1)[0], 0x1234u | (5u << 16) | (1u << 24) | (1u << 27) | (1u << 28));
  EXPECT_EQ(read_out((3u << 24) + (7u << 16), 1)[0], 0x4321u | (7u << 16) | (3u << 24) | (1u << 27) | (3u << 28));
  // A channel number beyond the list written straight into the selection stays in range.
  dlog = log;
  dlog.buff_num = 17;
  callback(CO_CALLBACK_SDO_READ);
  EXPECT_EQ(dlog.next_value_var >> 28, 1u);
}

TEST_F(DataLog, CommandWrittenWhileTheListIsResolvedIsKept) {
  // The analyzer takes command 2; the tool writes command 1 (CAN interrupt) while the channel
  // list is being resolved. The new command must survive for the next pass.
  log.ind_subind[0] = kVar16;
  log.control = control_word(2, 0);
  fw::host::arm_preempt_action("dlog_list_resolved", [&] { log.control = control_word(1, 0); });
  log.background_analyzer(&log);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_CONTINUOUS);
  EXPECT_EQ(log.control, control_word(1, 0));
  log.background_analyzer(&log);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_CAPTURE);
  EXPECT_EQ(log.control, kTaken);
}

}  // namespace

#endif  // !FW_IMAGE_CONVERTER_BRAKE
