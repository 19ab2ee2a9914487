// Drive-interface commands: the answer of a record read, the 10 s protection of an answer and
// its early release, misses, clearing the log, and the hour-meter resets of each image.
#include "canopen/co_drv_interface.h"

#include <gtest/gtest.h>

#include "canopen/co_od.h"
#include "common/global_time.h"
#include "common/logger.h"
#include "common/tests/support/fake_time_sources.h"
#include "platform/core/fw_image.h"
#include "platform/host/preempt.h"

namespace {

// A log of 50 records: record k (k-th newest) has number 0x9000 + k, time 1000 + k, code 7k.
int16_t fake_read(SLogger*, uint16_t k, TEvent* e) {
  // Valid indexes run from 0 to LOGGER_RECORDS - 1. Past the end the record is zeroed as well as
  // refused, so the caller's event holds no leftovers.
  if (k >= LOGGER_RECORDS) {
    *e = TEvent{};
    return LOGGER_READ_OUT_OF_RANGE;
  }
  *e = TEvent{static_cast<uint16_t>(0x9000 + k), 1000u + k, static_cast<uint16_t>(7 * k)};
  return LOGGER_READ_OK;
}
int g_clears;
void fake_clear(SLogger*) { ++g_clears; }

#if FW_IMAGE_DIO
// This image gets a log of its own here; SetUp hands it to the interface through
// drv_interface_fault_log.
TLogger g_dio_log = LOGGER_DEFAULTS;
TLogger& the_log() { return g_dio_log; }
#else
TLogger& the_log() { return FaultLog; }
#endif

// The clock that times the answer's protection differs by image. It is returned by reference so
// that the tests can set the seconds themselves.
RELATIVE_TIME& seconds_source() {
#if FW_IMAGE_TRACTION_DRIVE
  return global_time.relative_time1;
#else
  return global_time.powerOnTimeStr;
#endif
}

// The command sits in the upper 16 bits and the argument in the lower 16: request(1, 5) is
// 0x00010005. Packing is done unsigned, so command 0xFFFF does not shift into a sign bit.
constexpr int32_t request(uint32_t command, uint32_t argument) {
  return static_cast<int32_t>((command << 16) | argument);
}

class DrvInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is a global that outlives the test, so it is saved whole before its functions are
    // replaced, and TearDown puts it back.
    saved_log = the_log();
    the_log().read = fake_read;
    the_log().clear = fake_clear;
#if FW_IMAGE_DIO
    drv_interface_fault_log = &g_dio_log;
#endif
    g_clears = 0;
    di = DRV_INTERFACE_DEFAULTS;
    seconds_source().second_counter = 5000;
  }
  void TearDown() override {
    the_log() = saved_log;
    // An armed action may capture the fixture, as in RequestWrittenDuringExecutionIsKept, so it
    // must not outlive the test.
    fw::host::disarm_preempts();
  }
  void at_second(uint32_t s) {
    seconds_source().second_counter = s;
    di.calc(&di);
  }
  TDrvInterface di;
  TLogger saved_log;
};

TEST_F(DrvInterface, ReadRecordAnswersTimeNumberAndCode) {
  di.req_data = request(1, 5);
  di.calc(&di);
  EXPECT_EQ(di.ans_data, request(1, 5));
  EXPECT_EQ(di.data_High, 1005);
  // The number fills the upper half and the code the lower: 0x90050023. Bit 31 is set, so the
  // signed field is compared as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(di.data_Low), (0x9005u << 16) | 35u);
  EXPECT_EQ(di.req_data, 0);
  EXPECT_EQ(di.INTERFACE_time_sec, 5000);
}

TEST_F(DrvInterface, AnswerIsHeldTenSecondsUnlessTheToolFreesIt) {
  // t=5000 s request A answered · t=5001 request B written, waits · t=5009 still waiting
  // · t=5010 the answer is 10 s old: B executed.
  di.req_data = request(1, 1);
  at_second(5000);
  di.req_data = request(1, 2);
  at_second(5001);
  at_second(5009);
  EXPECT_EQ(di.req_data, request(1, 2));
  EXPECT_EQ(di.ans_data, request(1, 1));
  // 5009 - 5000 = 9, one second short of the limit; the age counts from the answer to request A,
  // not from the writing of B.
  EXPECT_EQ(di.INTERFACE_delta_time_sec, 9);
  at_second(5010);
  EXPECT_EQ(di.ans_data, request(1, 2));
  EXPECT_EQ(di.data_High, 1002);
  EXPECT_EQ(di.req_data, 0);
  // Early release: the tool clears the answer; the next request runs at once.
  di.ans_data = 0;
  di.req_data = request(1, 3);
  at_second(5011);
  EXPECT_EQ(di.ans_data, request(1, 3));
}

TEST_F(DrvInterface, RecordBeyondTheLogIsAnsweredWithZeros) {
  // Non-zero values beforehand prove that the zeros are written by the command and not left from
  // the defaults.
  di.data_High = 111;
  di.data_Low = 222;
  // Index 50 is the first one past the 50 records, whose last index is 49.
  di.req_data = request(1, 50);
  di.calc(&di);
  EXPECT_EQ(di.ans_data, request(1, 50));
  EXPECT_EQ(di.data_High, 0);
  EXPECT_EQ(di.data_Low, 0);
}

TEST_F(DrvInterface, ClearAllClearsTheLogAndAnswersZeros) {
  di.data_High = 111;
  di.data_Low = 222;
  di.req_data = request(10, 0);
  di.calc(&di);
  EXPECT_EQ(g_clears, 1);
  EXPECT_EQ(di.ans_data, request(10, 0));
  EXPECT_EQ(di.data_High, 0);
  EXPECT_EQ(di.data_Low, 0);
}

TEST_F(DrvInterface, OtherCommandsAreConsumedWithoutEffect) {
  // Command 0 with argument 3 is still a non-zero request. The clock stands still in this loop: as
  // no answer is left behind, each request runs at once.
  for (uint32_t cmd : {0u, 2u, 4u, 6u, 9u, 11u, 0xFFFFu}) {
    di.req_data = request(cmd, 3);
    di.calc(&di);
    EXPECT_EQ(di.req_data, 0) << cmd;
    EXPECT_EQ(di.ans_data, 0) << cmd;
  }
  EXPECT_EQ(g_clears, 0);
}

// The meter reset by commands 3 and 5 on this image.
struct MeterCase {
  uint32_t command;
  RELATIVE_TIME* reset;
};

std::vector<MeterCase> meter_cases() {
#if FW_IMAGE_TRACTION_DRIVE
  return {{3, &global_time.relative_time1}, {5, &global_time.relative_time2}};
#elif FW_IMAGE_TRACTION_MASTER
  return {{3, &global_time.powerOnTimeStr}, {5, &global_time.operationalTimeStr}};
#elif FW_IMAGE_CONVERTER_BRAKE
  return {{3, &global_time.powerOnTimeStr}, {5, &global_time.icOperTimeStr}};
#else
  // Both commands reset the same meter here; operTimeStr, listed in all_meters, must keep its
  // value.
  return {{3, &global_time.powerOnTimeStr}, {5, &global_time.powerOnTimeStr}};
#endif
}

std::vector<RELATIVE_TIME*> all_meters() {
#if FW_IMAGE_TRACTION_DRIVE
  return {&global_time.relative_time1, &global_time.relative_time2};
#elif FW_IMAGE_TRACTION_MASTER
  return {&global_time.powerOnTimeStr, &global_time.operationalTimeStr};
#elif FW_IMAGE_CONVERTER_BRAKE
  return {&global_time.powerOnTimeStr, &global_time.brOperTimeStr, &global_time.icOperTimeStr};
#else
  return {&global_time.powerOnTimeStr, &global_time.operTimeStr};
#endif
}

TEST_F(DrvInterface, HourMeterResetsOfThisImage) {
  for (const MeterCase& c : meter_cases()) {
    // Refilled for every command, since the previous one has zeroed a meter. Checking all meters
    // also catches a reset that hits the wrong one.
    for (RELATIVE_TIME* m : all_meters()) {
      m->relative_date.hour = 1234;
      m->relative_date.minute = 56;
    }
    global_time.WtiteSPI_flag = 0;
    di.req_data = request(c.command, 0);
    di.calc(&di);
    for (RELATIVE_TIME* m : all_meters()) {
      const bool reset = m == c.reset;
      EXPECT_EQ(m->relative_date.hour, reset ? 0 : 1234) << c.command;
      EXPECT_EQ(m->relative_date.minute, reset ? 0 : 56) << c.command;
    }
    EXPECT_EQ(global_time.WtiteSPI_flag, 1);
    EXPECT_EQ(di.ans_data, 0);  // no answer: the next request runs at once
    EXPECT_EQ(di.req_data, 0);
  }
}

TEST_F(DrvInterface, RequestWrittenDuringExecutionIsKept) {
  di.req_data = request(10, 0);
  // The action stands in for a tool writing a new request while calc is still busy with the old
  // one. Clearing req_data after this point would lose that request.
  fw::host::arm_preempt_action("drv_interface_executed", [&] { di.req_data = request(1, 4); });
  di.calc(&di);
  EXPECT_EQ(g_clears, 1);
  EXPECT_EQ(di.req_data, request(1, 4));
}

TEST_F(DrvInterface, RestoredRequestIsDropped) {
  // Had the restored request survived, calc would have cleared the log, which g_clears would show.
  // The restored answer has to go too, or it would hold back the first real request.
  di.req_data = request(10, 0);
  di.ans_data = request(1, 1);
  DRV_INTERFACE_callback(&di, CO_CALLBACK_RESTORED);
  di.calc(&di);
  EXPECT_EQ(g_clears, 0);
  EXPECT_EQ(di.ans_data, 0);
  di.req_data = request(1, 0);
  DRV_INTERFACE_callback(&di, CO_CALLBACK_SDO_WRITE);  // a tool's write stays
  EXPECT_EQ(di.req_data, request(1, 0));
}

}  // namespace
