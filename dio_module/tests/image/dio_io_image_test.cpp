// The booted I/O module judged at its pins and terminals, through the chip models and the
// stand-in of its wiring (host_wiring.h): the analogue inputs through the ADCs and DMA1, the
// analogue outputs through TIMER2 and their read-backs, the frequency output on TIMER3, the
// discrete lines, the LEDs, the process-data set, the clock's slewing toward the base board's
// time and the tool's setting of the calendar clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "canopen/co_odvars.h"
#include "common/global_time.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#include "dio_module/host_board.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"
#include "dio_module/sm_sys.h"
#include "dio_module/tests/image/dio_boot.h"
#include "platform/gd32/gpio.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using fw::host::CanFrame;
using namespace dio_test;

constexpr bool kEarly = FW_IMAGE_DIO_MODULE_EARLY != 0;

struct Command {
  uint8_t dac1, dac2, outputs, ttl_ref, ttl_func;
};
CanFrame command(const Command& c) {
  return frame(0x181, {c.dac1, c.dac2, c.outputs, 0, 0, c.ttl_ref, c.ttl_func, 0});
}

// The base board's command PDO every 100 ms while `ms` pass.
void hold(Boot& b, int ms, const Command& c) {
  for (int t = 0; t < ms; t += 100) {
    send(b, command(c));
    b.run_for_ms(100);
  }
}

// With the base board commanding, past the protection's start-up delay; the blank parameter
// memory's restoration fault is then reset, and the protection runs.
void start_running(Boot& b, const Command& c) {
  hold(b, kEarly ? 2800 : 1800, c);
  b.poke(sm_prot.Reset, uint16_t{1});
  hold(b, 200, c);
  ASSERT_EQ(b.peek(sm_prot.state), PROT_ON_OK);
}

bool pin(Boot& b, uint32_t port, unsigned n) { return b.call(dio_host::pin_level, dio_host::Pin{port, n, false}).level; }
double terminal(Boot& b, unsigned n) { return b.call(dio_host::analog_output, dio_host::AnalogOut{n, 0}).volts; }

// The supplies and three analogue inputs through the wiring's dividers, converted by the
// three ADCs on TIMER1's update and moved by DMA1 into the driver's slots.
//   t=0 boot · t=500 ms inputs set · t=700 ms conversions read · t=800 ms the 5 V supply fails.
TEST(DioIoImage, AnalogueInputsThroughTheAdcsAndDma) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1);
  for (const dio_host::AnalogIn& a : {dio_host::AnalogIn{1, 10.0}, {2, 5.0}, {3, 1.0}}) b.call(dio_host::analog_input, a);
  b.run_for_ms(1500);  // operational
  const uint32_t moved = b.call(dio_host::dma_transfers, dio_host::DmaTransfers{}).count;
  b.run_for_ms(200);
  // 9 results every 100 us.
  const uint32_t in_200ms = b.call(dio_host::dma_transfers, dio_host::DmaTransfers{}).count - moved;
  EXPECT_NEAR(in_200ms, 18000u, 9u);
  // Counts of v x 3.3/10 at a 3.3 V reference: 10 V full scale, 5 V -> 2048, 1 V -> 409.6.
  EXPECT_EQ(b.peek(adc.AIn1.valueRaw), 4095u);
  EXPECT_EQ(b.peek(adc.AIn2.valueRaw), 2048u);
  EXPECT_EQ(b.peek(adc.AIn3.valueRaw), 410u);
  EXPECT_EQ(b.peek(adc.U_5V.valueRaw), 2048u);
  EXPECT_EQ(b.peek(adc.U_3_3V.valueRaw), 2048u);
  // With the stored default gains 1.0 at full scale (the earlier revision's coarser gain 2.4 %
  // below it), filtered over 10 ms on the later revision: settled.
  EXPECT_NEAR(b.peek(adc.AIn1.Value) / 16777216.0, kEarly ? 0.976 : 1.0, 0.002);
  EXPECT_NEAR(b.peek(adc.AIn3.Value) / 16777216.0, kEarly ? 0.0978 : 0.1, 0.002);
#if !FW_IMAGE_DIO_MODULE_EARLY
  // TPDO1 carries 128 for 1.0.
  const sim::Received q = received(b, 0x180 + kNode);
  ASSERT_GT(q.count, 0u);
  EXPECT_EQ(q.last.data[2], 128u);
  EXPECT_EQ(q.last.data[3], 64u);
  EXPECT_EQ(q.last.data[4], 12u);
#endif
  // Past the protection's start-up delay the 5 V supply collapses.
  b.run_for_ms(kEarly ? 1300 : 100);
  EXPECT_EQ(b.peek(sm_prot.Faults0.all) & F0_SUPPLY_5V_FAIL, 0u);
  b.call(dio_host::supplies, dio_host::Supplies{0.2, 3.3});
  b.run_for_ms(100);
  EXPECT_NE(b.peek(sm_prot.Faults0.all) & F0_SUPPLY_5V_FAIL, 0u);
  EXPECT_EQ(b.peek(sm_prot.Faults0.all) & F0_SUPPLY_3_3V_FAIL, 0u);
}

// Analogue outputs from the base board's references: TIMER2's compare values through the
// output stages, regulated on their read-backs with the stored default gains; a 1 kOhm load
// at output 1 is regulated out.
//   t≈2 s running · +1.5 s settled · load · +1.5 s settled again.
TEST(DioIoImage, AnalogueOutputsFollowTheirReferencesAndHoldThemUnderLoad) {
  Boot b(fw_image_main, dio_host::config());
  // The earlier revision scales a reference byte to 20.0 and maps no range: small bytes.
  const Command cmd{kEarly ? uint8_t{6} : uint8_t{128}, kEarly ? uint8_t{3} : uint8_t{64}, 0, 0, 0};
  const double pu1 = cmd.dac1 * static_cast<double>(PDO_SCALE_1_DAC) / 16777216.0;
  const double pu2 = cmd.dac2 * static_cast<double>(PDO_SCALE_1_DAC) / 16777216.0;
  start_running(b, cmd);
  hold(b, 1500, cmd);
  EXPECT_NEAR(terminal(b, 1), 10.0 * pu1, 0.02 * 10.0 * pu1);
  EXPECT_NEAR(terminal(b, 2), 10.0 * pu2, 0.02 * 10.0 * pu2);
  EXPECT_NEAR(b.peek(adc.Dac_fback1.Value) / 16777216.0, pu1, 0.01 * pu1);
  const int32_t unloaded = b.peek(dacPWM.dac1.Output);
  b.call(dio_host::output_load, dio_host::OutputLoad{1, 1000.0});
  b.run_for_ms(20);
  EXPECT_LT(terminal(b, 1), 0.95 * 10.0 * pu1);  // the load pulls the output down at first
  hold(b, 1500, cmd);
  EXPECT_NEAR(terminal(b, 1), 10.0 * pu1, 0.02 * 10.0 * pu1);
  // The duty rises by the divider's 10 %.
  EXPECT_NEAR(b.peek(dacPWM.dac1.Output) / static_cast<double>(unloaded), 1.1, 0.02);
}

TEST(DioIoImage, DiscreteLinesOnTheirPins) {
  Boot b(fw_image_main, dio_host::config());
  // Inputs 1 and 9 low, the others high (the pull-ups); fast filters through the dictionary.
  b.call(dio_host::set_input_pin, dio_host::Pin{GPIOA, 11, false});
  b.call(dio_host::set_input_pin, dio_host::Pin{GPIOG, 5, false});
  const Command cmd{0, 0, 0x5, 0, 0};  // outputs 1 and 3
  start_running(b, cmd);
  for (uint8_t n = 5; n <= 13; ++n) ASSERT_TRUE(sdo_write(b, 0x5118, n, 0x19999Au)) << unsigned{n};  // 0.1 a step
  hold(b, 300, cmd);
  EXPECT_TRUE(pin(b, GPIOE, 12));
  EXPECT_FALSE(pin(b, GPIOE, 14));
  EXPECT_TRUE(pin(b, GPIOE, 13));
  EXPECT_FALSE(pin(b, GPIOD, 15));
  // The inversion mask 0xFF reads the low input 1 as 1 and leaves input 9 as it is (0).
  const sim::Received q = received(b, 0x180 + kNode);
  ASSERT_GT(q.count, 0u);
  EXPECT_EQ((q.last.data[0] >> 3) & 0xFu, 0x5u);
  EXPECT_EQ(((q.last.data[0] >> 7) | (q.last.data[1] << 1)) & 0x1FFu, 0x001u);
  EXPECT_EQ(b.peek(GPIOvalue.Value.all), 0x0FEu | 1u << 9 | 1u << 11);  // the raw pins
}

#if !FW_IMAGE_DIO_MODULE_EARLY
// The frequency output: TIMER3 channel 3 on PD15 at the base board's TTL reference over the
// range 0 ... 10 kHz, a 50 % square wave; off again, PD15 is output 4.
TEST(DioIoImage, FrequencyOutputOnTimer3) {
  Boot b(fw_image_main, dio_host::config());
  start_running(b, Command{});
  struct Row {
    uint8_t ttl_ref;
    double hz;  // 500 kHz over the whole counts of the period the module computes
  };
  // 26/255 of 10 kHz = 1019.6 Hz: period 490 counts + 1; 255: 10 kHz, 50 counts + 1.
  for (const Row& r : {Row{26, 500000.0 / 491}, Row{255, 500000.0 / 51}}) {
    hold(b, 300, Command{0, 0, 0, r.ttl_ref, 1});
    const dio_host::FrequencyOut f = b.call(dio_host::frequency_output, dio_host::FrequencyOut{});
    EXPECT_NEAR(f.hz, r.hz, 0.01) << unsigned{r.ttl_ref};
    EXPECT_NEAR(f.duty, 0.5, 0.011) << unsigned{r.ttl_ref};
  }
  hold(b, 300, Command{0, 0, 0x8, 0, 0});  // frequency off, output 4 on
  const dio_host::FrequencyOut f = b.call(dio_host::frequency_output, dio_host::FrequencyOut{});
  EXPECT_EQ(f.hz, 0.0);
  EXPECT_TRUE(f.level);
}
#endif

// VD1 (PC11) blinks at 1 Hz while the protection is not running; running, VD2 (PC10) is on.
//   the restoration fault holds the protection · sampled every 10 ms over 2 s · reset · VD2 on.
TEST(DioIoImage, LedPatternsOfTheProtectionStates) {
  Boot b(fw_image_main, dio_host::config());
  const Command cmd{0, 0, 0, 0, 0};
  hold(b, kEarly ? 2600 : 1600, cmd);
  ASSERT_NE(b.peek(sm_prot.state), PROT_ON_OK);
  int on = 0, rises = 0;
  bool was = pin(b, GPIOC, 11);
  for (int t = 0; t < 2000; t += 10) {
    if (t % 100 == 0) send(b, command(cmd));
    b.run_for_ms(10);
    const bool now = pin(b, GPIOC, 11);
    on += now;
    rises += now && !was;
    was = now;
    ASSERT_FALSE(pin(b, GPIOC, 10));
  }
  EXPECT_NEAR(on, 100, 2);  // half of the 200 samples
  EXPECT_EQ(rises, 2);
  b.poke(sm_prot.Reset, uint16_t{1});
  hold(b, 100, cmd);
  ASSERT_EQ(b.peek(sm_prot.state), PROT_ON_OK);
  for (int i = 0; i < 10; ++i) {
    b.run_for_ms(37);
    EXPECT_FALSE(pin(b, GPIOC, 11));
    EXPECT_TRUE(pin(b, GPIOC, 10));
  }
}

// The fixed process-data set: identifiers, mappings (each word with its 32-bit length, as the
// stack completes it), inhibit and event times as the module applies them, and what goes out
// on the line.
TEST(DioIoImage, FixedPdoSet) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1500);
  struct Rpdo {
    uint32_t cob_id, map1, map2;
    const uint32_t& got_id;
    const uint32_t &got1, &got2, &got3, &got4;
  };
  const Rpdo rpdos[] = {
      {0x181, 0x53060120, 0x53060220, co1_vars.co_RPDO1COBID, co1_vars.co_RPDO1_1Mapping, co1_vars.co_RPDO1_2Mapping,
       co1_vars.co_RPDO1_3Mapping, co1_vars.co_RPDO1_4Mapping},
      {0x281, 0x53060320, 0x53060420, co1_vars.co_RPDO2COBID, co1_vars.co_RPDO2_1Mapping, co1_vars.co_RPDO2_2Mapping,
       co1_vars.co_RPDO2_3Mapping, co1_vars.co_RPDO2_4Mapping},
      {0x381, 0x53060520, 0x53060620, co1_vars.co_RPDO3COBID, co1_vars.co_RPDO3_1Mapping, co1_vars.co_RPDO3_2Mapping,
       co1_vars.co_RPDO3_3Mapping, co1_vars.co_RPDO3_4Mapping},
      {0x481, 0x53060720, 0x53060820, co1_vars.co_RPDO4COBID, co1_vars.co_RPDO4_1Mapping, co1_vars.co_RPDO4_2Mapping,
       co1_vars.co_RPDO4_3Mapping, co1_vars.co_RPDO4_4Mapping},
      {0x201, 0x53060920, 0x53060A20, co1_vars.co_RPDO5COBID, co1_vars.co_RPDO5_1Mapping, co1_vars.co_RPDO5_2Mapping,
       co1_vars.co_RPDO5_3Mapping, co1_vars.co_RPDO5_4Mapping},
      {0x301, 0x53060B20, 0x53060C20, co1_vars.co_RPDO6COBID, co1_vars.co_RPDO6_1Mapping, co1_vars.co_RPDO6_2Mapping,
       co1_vars.co_RPDO6_3Mapping, co1_vars.co_RPDO6_4Mapping},
      {0x401, 0x53060D20, 0x53060E20, co1_vars.co_RPDO7COBID, co1_vars.co_RPDO7_1Mapping, co1_vars.co_RPDO7_2Mapping,
       co1_vars.co_RPDO7_3Mapping, co1_vars.co_RPDO7_4Mapping},
      {0x501, 0x53060F20, 0x53061020, co1_vars.co_RPDO8COBID, co1_vars.co_RPDO8_1Mapping, co1_vars.co_RPDO8_2Mapping,
       co1_vars.co_RPDO8_3Mapping, co1_vars.co_RPDO8_4Mapping},
  };
  for (const Rpdo& r : rpdos) {
    EXPECT_EQ(b.peek(r.got_id), r.cob_id);
    EXPECT_EQ(b.peek(r.got1), r.map1) << std::hex << r.cob_id;
    EXPECT_EQ(b.peek(r.got2), r.map2) << std::hex << r.cob_id;
    EXPECT_EQ(b.peek(r.got3) | b.peek(r.got4), 0u) << std::hex << r.cob_id;
  }
  struct Tpdo {
    const char* name;
    uint32_t map1, map2;
    uint16_t inhibit, event_ms;  // inhibit in 100 us
    const uint32_t &got1, &got2, &got3, &got4;
    const uint16_t &got_inhibit, &got_event;
  };
  const Tpdo tpdos[] = {
      {"TPDO1", 0x53050120, 0x53050220, kEarly ? uint16_t{50} : uint16_t{100}, 50, co1_vars.co_TPDO1_1Mapping,
       co1_vars.co_TPDO1_2Mapping, co1_vars.co_TPDO1_3Mapping, co1_vars.co_TPDO1_4Mapping, co1_vars.co_TPDO1ITime,
       co1_vars.co_TPDO1EventTimer},
#if !FW_IMAGE_DIO_MODULE_EARLY
      {"TPDO2", 0x53050320, 0x53050420, 100, 1000, co1_vars.co_TPDO2_1Mapping, co1_vars.co_TPDO2_2Mapping,
       co1_vars.co_TPDO2_3Mapping, co1_vars.co_TPDO2_4Mapping, co1_vars.co_TPDO2ITime, co1_vars.co_TPDO2EventTimer},
#endif
  };
  for (const Tpdo& t : tpdos) {
    EXPECT_EQ(b.peek(t.got1), t.map1) << t.name;
    EXPECT_EQ(b.peek(t.got2), t.map2) << t.name;
    EXPECT_EQ(b.peek(t.got3) | b.peek(t.got4), 0u) << t.name;
    EXPECT_EQ(b.peek(t.got_inhibit), t.inhibit) << t.name;
    EXPECT_EQ(b.peek(t.got_event), t.event_ms) << t.name;
  }
  // On the line over 3 s: TPDO1 every 50 ms; TPDO2 (later revision) every 1000 ms with the
  // output ranges, each (IQ24 x 0.05 x 256) rounded: Max 2.0 -> 26, Min 0.5 -> 6.
  ASSERT_TRUE(sdo_write(b, 0x5114, 7, 0x2000000u));
  ASSERT_TRUE(sdo_write(b, 0x5114, 6, 0x800000u));
  const uint32_t tpdo1 = received(b, 0x180 + kNode).count, tpdo2 = received(b, 0x280 + kNode).count;
  b.run_for_ms(3000);
  EXPECT_NEAR(received(b, 0x180 + kNode).count - tpdo1, 60u, 1u);
  const sim::Received q2 = received(b, 0x280 + kNode);
  if (kEarly) {
    EXPECT_EQ(q2.count, 0u);
  } else {
    EXPECT_NEAR(q2.count - tpdo2, 3u, 1u);
    EXPECT_EQ(q2.last.data[0], 26u);  // dac1_max
    EXPECT_EQ(q2.last.data[1], 6u);   // dac1_min
    EXPECT_EQ(q2.last.data[2], 13u);  // dac2_max: the default 1.0 -> 12.8
    EXPECT_EQ(q2.last.data[3], 0u);   // dac2_min
  }
}

// The tool sets the calendar clock through 0x250F: the battery-backed clock takes the time
// and counts on from it, into the 29th of a leap February.
TEST(DioIoImage, ToolSetsTheCalendarClockThrough0x250F) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1500);
  ASSERT_TRUE(sdo_write(b, 0x250F, 0, rtc_pack_time(28, 2, 24, 23, 59, 58)));
  b.run_for_ms(3100);
  EXPECT_EQ(b.peek(rtc.error), 0u);
  EXPECT_EQ(b.peek(rtc.year), 24u);
  EXPECT_EQ(b.peek(rtc.month), 2u);
  EXPECT_EQ(b.peek(rtc.day), 29u);
  EXPECT_EQ(b.peek(rtc.hour), 0u);
  EXPECT_EQ(b.peek(rtc.minute), 0u);
  EXPECT_LE(b.peek(rtc.second), 1u);
  EXPECT_EQ(b.peek(rtc.packed_time) >> 6, rtc_pack_time(29, 2, 24, 0, 0, 0) >> 6);
}

#if !FW_IMAGE_DIO_MODULE_EARLY
// The clock interrupt slews toward the base board's time: 0.5 % fast while the own clock is
// behind or not known (delta <= 0), 0.5 % slow while it is ahead.
//   t=1.5 s no time yet: 1005 interrupts a second · time PDO 2 s behind the module: 995 a
//   second · time PDO 2 s ahead: 1005 a second again.
TEST(DioIoImage, ClockInterruptSlewsTowardTheBaseBoardsTime) {
  Boot b(fw_image_main, dio_host::config());
  auto per_second = [&b] {
    const uint32_t before = b.call(dio_host::timer_updates, dio_host::TimerUpdates{1, 0}).count;
    b.run_for_ms(1000);
    return b.call(dio_host::timer_updates, dio_host::TimerUpdates{1, 0}).count - before;
  };
  b.run_for_ms(1500);
  EXPECT_EQ(b.peek(global_time.delta), 0);
  EXPECT_NEAR(per_second(), 1005u, 1u);  // 200 MHz / (10 x 19900)
  const uint32_t t0 = rtc_pack_time(1, 12, 25, 13, 35, 10);
  send_time(b, t0);  // sets the clock
  b.run_for_ms(1);
  send_time(b, rtc_pack_time(1, 12, 25, 13, 35, 8));  // the module's clock reads 13:35:10
  b.run_for_ms(1);
  EXPECT_GT(b.peek(global_time.delta), 0);
  EXPECT_NEAR(per_second(), 995u, 1u);  // 200 MHz / (10 x 20100)
  send_time(b, rtc_pack_time(1, 12, 25, 13, 35, 14));
  b.run_for_ms(1);
  EXPECT_LT(b.peek(global_time.delta), 0);
  EXPECT_NEAR(per_second(), 1005u, 1u);
}
#else
// The earlier revision has no clock interrupt and no slewing: a time PDO changes nothing, and
// its clocks count in the 1 ms work, one millisecond per interrupt.
TEST(DioIoImage, EarlierRevisionCountsItsClocksInTheMillisecondWork) {
  Boot b(fw_image_main, dio_host::config());
  b.run_for_ms(1500);
  send_time(b, rtc_pack_time(1, 12, 25, 13, 35, 8));
  const uint32_t ms = b.peek(isrCounters.msIsrCtr);
  const int32_t powered = b.peek(global_time.powerOnTimeStr.relative_date.second) * 1000 +
                          b.peek(global_time.powerOnTimeStr.relative_date.millisecond);
  b.run_for_ms(1000);
  EXPECT_EQ(b.call(dio_host::timer_updates, dio_host::TimerUpdates{1, 0}).count, 0u);
  const int32_t counted = b.peek(global_time.powerOnTimeStr.relative_date.second) * 1000 +
                          b.peek(global_time.powerOnTimeStr.relative_date.millisecond) - powered;
  EXPECT_EQ(static_cast<uint32_t>(counted), b.peek(isrCounters.msIsrCtr) - ms);
}
#endif

}  // namespace
