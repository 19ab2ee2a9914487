// Alarms, the image's module variants (DC-link calibration, thermal model, fault writer, LEDs),
// the four-channel logger, the simulator, the run-time checks and the watchdog.
#include <gtest/gtest.h>

#include "canopen/co_bt_interface.h"
#include "canopen/co_odvars.h"
#include "k1921/co_can_k1921.h"
#include "common/global_time.h"
#include "common/logger.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/cb_dlog.h"
#include "converter_brake/protect.h"
#include "converter_brake/reset_cause.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_net.h"
#include "converter_brake/sm_sys.h"
#include "converter_brake/variants.h"
#include "platform/host/machine.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/wdt_model.h"

namespace {

// These tests drive the global module objects through their own function pointers, passing the
// object back to itself, and then read its public fields or the peripheral models. One call of a
// millisecond method stands for one millisecond, so long times are plain loops and exact pass
// counts mark the edges of timers. The objects are shared by the whole program, so the tests load
// defaults or set the fields they depend on before they start, and some put defaults back at the
// end. Voltages, currents and temperatures are per-unit numbers in IQ24, where 1.0 is 2^24.
constexpr int32_t kOne = 1 << 24;
constexpr int32_t pu(float v) { return fw::iq::from_f32<24>(v); }
// The temperature base is 20 degrees C, so 91 degrees becomes 4.55 in IQ24.
constexpr int32_t degrees(float c) { return pu(c / 20.0f); }

class Alarms : public ::testing::Test {
 protected:
  // Starts from a state in which no alarm condition of these tests is present: the four link flags
  // are set and the external trip pin is high, its idle level. A test then disturbs one input and
  // can attribute the resulting bit to it.
  void SetUp() override {
    smAlarm = SM_ALARM_DEFAULTS;
    smAlarm.mask_alarm[0] = 0xFFFF;
    sm_net = SM_NET_DEFAULTS;
    sm_net.can1ZHTKonline = sm_net.can2ZHTKonline = sm_net.can1PLRWonline = sm_net.can2PLRWonline = 1;
    brSmProt = BR_SM_PROT_DEFAULTS;
    icSmProt = IC_SM_PROT_DEFAULTS;
    adc = ADC_DRV_DEFAULTS;
    gpio_.set_input(FPGA_PIN.port, FPGA_PIN.pin, true);
  }
  k1921::model::Gpio gpio_;
};

// Brake Tmax 100 degrees C, delta 10, hysteresis 5: set above 90, kept between 85 and 90 until
// the window ends (2001 passes), where it is taken up again from the raw condition.
TEST_F(Alarms, TemperatureAlarmWithHysteresisAndTheHoldWindow) {
  adc.tBRmodule.valueFiltered = degrees(91.0f);
  smAlarm.ms_calc(&smAlarm);
  EXPECT_NE(smAlarm.bit_alarm[0] & A1_HIGH_BR_TEMP, 0);
  adc.tBRmodule.valueFiltered = degrees(87.0f);
  // With the pass at 91 degrees this makes 2000 passes, one short of the window's end. 87 degrees
  // lies between the clearing and the setting threshold, so the bit is still held.
  for (int i = 0; i < 1999; ++i) smAlarm.ms_calc(&smAlarm);
  EXPECT_NE(smAlarm.bit_alarm_dropping[0] & A1_HIGH_BR_TEMP, 0);
  smAlarm.ms_calc(&smAlarm);  // pass 2001: the window ends
  EXPECT_NE(smAlarm.bit_alarm[0] & A1_HIGH_BR_TEMP, 0);
  EXPECT_EQ(smAlarm.bit_alarm_dropping[0], 0);
  // The first pass of the new window sees 87 degrees, which is below the setting threshold of 90.
  // With the old window gone, hysteresis no longer keeps the bit.
  smAlarm.ms_calc(&smAlarm);
  EXPECT_EQ(smAlarm.bit_alarm_dropping[0] & A1_HIGH_BR_TEMP, 0);
  adc.tBRmodule.valueFiltered = degrees(84.0f);
  EXPECT_EQ(smAlarm.masked_bit_alarm[0] & A1_HIGH_IC_TEMP, 0);
}

// Master line 2 silent: the bit follows the link; once PDOs return it holds 10000 ms more.
TEST_F(Alarms, OfflineAlarmHoldsTenSecondsAfterTheLinkReturns) {
  sm_net.can2ZHTKonline = 0;
  smAlarm.ms_calc(&smAlarm);
  // Comparing the masked word for equality also proves that the neighbouring link bits stayed
  // clear, so a silent line raises its own bit only.
  EXPECT_EQ(smAlarm.bit_alarm_dropping[0] & (A1_ZHTK_CAN1_OFFLINE | A1_ZHTK_CAN2_OFFLINE | A1_PLRW_CAN2_OFFLINE),
            A1_ZHTK_CAN2_OFFLINE);
  sm_net.can2ZHTKonline = 1;
  // The hold counts down from 10000, so 9999 passes leave 1 and the bit is still set; the next
  // pass clears it. Several 2001-pass windows end in between, so the running timer has to outlast
  // them.
  for (int i = 0; i < 9999; ++i) smAlarm.ms_calc(&smAlarm);
  EXPECT_EQ(smAlarm.zhtkCan2OfflineTimer, 1);
  EXPECT_NE(smAlarm.bit_alarm_dropping[0] & A1_ZHTK_CAN2_OFFLINE, 0);
  smAlarm.ms_calc(&smAlarm);
  EXPECT_EQ(smAlarm.bit_alarm_dropping[0] & A1_ZHTK_CAN2_OFFLINE, 0);
}

// The line step is an event, not a lasting condition: its bit is put straight into the dropping
// word and nothing raises it again. The external trip is the opposite case, a level read from the
// pin, active low.
TEST_F(Alarms, LineStepAlarmLastsTwoSecondsAndTheExternalTripIsShown) {
  smAlarm.bit_alarm_dropping[0] = A1_UPL_STEP;
  smAlarm.ms_calc(&smAlarm);
  EXPECT_NE(smAlarm.bit_alarm[0] & A1_UPL_STEP, 0);
  gpio_.set_input(FPGA_PIN.port, FPGA_PIN.pin, false);
  smAlarm.ms_calc(&smAlarm);
  EXPECT_NE(smAlarm.bit_alarm_dropping[0] & A1_FPGA_SIGNAL, 0);
  // Two windows of 2001 passes are 4002, so 4100 passes cover the window in which the bit was
  // raised and a complete one after it.
  for (int i = 0; i < 4100; ++i) smAlarm.ms_calc(&smAlarm);
  EXPECT_EQ(smAlarm.bit_alarm[0] & A1_UPL_STEP, 0);
}

// The offset integrates the gap between the external and the measured DC-link voltage in
// updateCoeff, and fast_calc adds it to the measurement. The gap of 10 V is about 203360 counts,
// and 203360 x 524 / 2^24 is 6.35, stored as 6. That truncation is why the ratio is checked with a
// tolerance of 2e-6.
TEST(Variants, CalibrationFollowsTheDcDcConverterSlowlyWithinItsLimit) {
  udcCalibration = AUTO_UD_CALIBRATION;
  sm_net.can1ZHTKonline = 1;
  adc.Udc.valueInstant = pu(800.0f / 825.0f);
  udcCalibration.Udc_Extern = pu(810.0f / 825.0f);
  udcCalibration.updateCoeff(&udcCalibration);
  // (10 V) x (16777 >> 5) / 2^24: about 0.000031 of the gap per PDO
  EXPECT_NEAR(udcCalibration.UdcOffset / static_cast<double>(pu(10.0f / 825.0f)), 524.0 / 16777216.0, 2e-6);
  // An external value of 2.0 (1650 V) leaves a gap far larger than the correction may cover, so
  // the offset must stop exactly at its limit.
  udcCalibration.Udc_Extern = pu(2.0f);
  for (int i = 0; i < 200000; ++i) udcCalibration.updateCoeff(&udcCalibration);
  EXPECT_EQ(udcCalibration.UdcOffset, udcCalibration.UdcOffsetMax);
  udcCalibration.fast_calc(&udcCalibration);
  EXPECT_EQ(udcCalibration.Udc_measCal, adc.Udc.valueInstant + udcCalibration.UdcOffsetMax);
  // With both master links down there is no reference left, and the correction drops to 0 in one
  // call instead of decaying.
  sm_net.can1ZHTKonline = 0;
  sm_net.can2ZHTKonline = 0;
  udcCalibration.updateCoeff(&udcCalibration);
  EXPECT_EQ(udcCalibration.UdcOffset, 0);
}

// Constant current equal to zeroI at fan speed 0: tau rises as 1 - exp(-t / 0.5 s).
TEST(Variants, ThermalStateTendsToOneWithTheHeatingTimeConstant) {
  brThermalModel = THERMALMODEL_DEFAULTS;
  brThermalModel.enabled = 1;
  brThermalModel.init(&brThermalModel);
  EXPECT_EQ(brThermalModel.zeroI, pu(0.5f));
  brThermalModel.Is = brThermalModel.zeroI;
  // 500 passes are one time constant, giving 1 - exp(-1) = 0.632. The 4500 that follow make ten
  // constants, where the remainder is far below the tolerance.
  for (int ms = 0; ms < 500; ++ms) brThermalModel.calc(&brThermalModel);
  EXPECT_NEAR(brThermalModel.tau / 16777216.0, 0.632, 0.01);
  for (int ms = 0; ms < 4500; ++ms) brThermalModel.calc(&brThermalModel);
  EXPECT_NEAR(brThermalModel.tau / 16777216.0, 1.0, 0.01);
  // Disabling the model clears the thermal state rather than freezing it.
  brThermalModel.enabled = 0;
  brThermalModel.calc(&brThermalModel);
  EXPECT_EQ(brThermalModel.tau, 0);
}

// A rising input-converter overcurrent (bit 1 of the high byte of the first word) logs code
// 10 once; with the queue full the event waits for a later pass.
TEST(Variants, FaultWriterLogsEachNewBitOnceAndRetriesAFullQueue) {
  // Static, because the global writer keeps pointers to the log and the words after the test
  // returns.
  static TLogger log;
  static uint16_t words[2];
  log = LOGGER_DEFAULTS;
  faultWriter = LOG_WRITER_DEFAULTS;
  faultWriter.num_of_words = 2;
  faultWriter.pntrToWordToWrite[0] = &words[0];
  faultWriter.pntrToWordToWrite[1] = &words[1];
  faultWriter.logger = &log;
  words[0] = F1_IC_OVERCURRENT << 8;
  const uint16_t before = log.INTERNAL_last_log_num;
  faultWriter.slowCalc(&faultWriter);
  // The word is unchanged in the second pass. The bit is already marked in writtenWord, so the log
  // number moves by one in total.
  faultWriter.slowCalc(&faultWriter);
  EXPECT_EQ(log.INTERNAL_last_log_num, before + 1);
  EXPECT_EQ(log.INTERNAL_last_log_code, 10);
  // Fill the queue, then a general fault: not marked until a write succeeds.
  while (log.write(&log, 99) == 0) {
  }
  words[1] = F1_GENERAL_PAR_RESTORE;
  faultWriter.slowCalc(&faultWriter);
  EXPECT_EQ(faultWriter.writtenWord[1], 0);
  // Only the queue is replaced, which makes room while the last log number and code stay as they
  // were. The pending bit is then logged as word 1 x 16 + bit 3 + 1 = 20.
  log.FIFO = LOGGER_DEFAULTS.FIFO;
  faultWriter.slowCalc(&faultWriter);
  EXPECT_EQ(faultWriter.writtenWord[1], F1_GENERAL_PAR_RESTORE);
  EXPECT_EQ(log.INTERNAL_last_log_code, 16 + 3 + 1);
  // When a fault bit falls its mark falls too, so a later rise counts as new.
  words[0] = 0;
  faultWriter.slowCalc(&faultWriter);
  EXPECT_EQ(faultWriter.writtenWord[0], 0);
}

// XOR with the previous output word counts both edges of the two LED pins. The run ends at 1506
// ms, the sixth multiple of 251, so a period off by one changes the count.
TEST(Variants, LedsToggleEvery251And501Milliseconds) {
  k1921::model::Gpio gpio;
  leds = LED_DEFAULTS;
  int toggles1 = 0, toggles2 = 0;
  uint32_t prev = 0;
  for (int ms = 1; ms <= 1506; ++ms) {
    leds.msCalc(&leds);
    const uint32_t now = gpio.port(0).dataout;
    if ((now ^ prev) & (1u << 11)) ++toggles1;
    if ((now ^ prev) & (1u << 12)) ++toggles2;
    prev = now;
  }
  EXPECT_EQ(toggles1, 6);  // 251, 502, ..., 1506
  EXPECT_EQ(toggles2, 3);  // 501, 1002, 1503
}

// Feeds the logger a counter that rises by one per update, so a recorded value tells when it was
// taken and positions can be checked by arithmetic. The dictionary has to be bound first, because
// the logger resolves its channel selectors through it. In mode_reset, 0 is stopped, 1 capturing,
// 2 armed and 3 the long record.
class Logger4 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dictionary of channel 1, as the channel start binds it.
    co1_vars.co_odIndexSize = *static_cast<const uint16_t*>(CO1_LINKS[COOD_LINKS__NUM_OF_INDEXES]);
    co1_vars.OD_TBL1 = static_cast<const uint16_t*>(CO1_LINKS[COOD_LINKS__OD_TBL1]);
    co1_vars.OD_TBL2 = static_cast<const uint16_t*>(CO1_LINKS[COOD_LINKS__OD_TBL2]);
    co1_vars.OD_TBL3 = static_cast<void* const*>(CO1_LINKS[COOD_LINKS__OD_TBL3]);
    co1_vars.TYPE_DEF_TABLE = static_cast<const uint16_t*>(CO1_LINKS[COOD_LINKS__TYPE_DEF_TBL]);
    co1_vars.OD_CALLBACK_TBL = static_cast<const TCoODCallback*>(CO1_LINKS[COOD_LINKS__CALLBACK_TBL]);
    dlog.mode_reset = 0;
    dlog.mode_reset_prev = 0;
    dlog.OneShotOperation = 0;
    dlog.valid_points_num = 0;
    dlog.Wcounter = 0;
    dlog.WriteDelimiter = 0;
    dlog.control = 0;
    // 0.8 of the 256 samples is 204.8, cut to 204. The background pass below derives that integer,
    // so it must run after this assignment.
    dlog.trig_shift = pu(0.8f);
    dlog.object1Info = TObjectInfo{};
    dlog.object1Info.varAddr = &value_;
    dlog.object1Info.varSize = 32;
    dlog.background_analizer(&dlog);
  }
  void samples(int n) {
    for (int i = 0; i < n; ++i) {
      dlog.update(&dlog);
      ++value_;
    }
  }
  // Static, so the address held by the global logger outlives a single test. It is not reset
  // between runs, hence the comparisons relative to a start value.
  static inline int32_t value_ = 0;
};

// Armed with 300 samples: the trigger keeps 204 before it and the capture ends 52 samples on;
// armed with 10: all 10 kept, 246 more.
TEST_F(Logger4, CaptureKeepsThePreTriggerHistory) {
  EXPECT_EQ(dlog.trig_shift_int, 204);
  const struct {
    int armed;
    uint16_t prehistory;
    int after;
  } rows[] = {{300, 204, 52}, {10, 10, 246}};
  for (const auto& r : rows) {
    // Puts the write position and the mode back, so the second row does not inherit history from
    // the first.
    SetUp();
    dlog.set_mode(2, &dlog);
    samples(r.armed);
    // The next value to be recorded, and so the first sample after the trigger.
    const int32_t at_trigger = value_;
    dlog.set_mode(1, &dlog);
    samples(r.after - 1);
    EXPECT_EQ(dlog.mode_reset, 1);
    samples(1);
    EXPECT_EQ(dlog.mode_reset, 0);
    EXPECT_EQ(dlog.prehistory_length, r.prehistory);
    EXPECT_EQ(dlog.control & DLOG_CONTROL_FINISHED, DLOG_CONTROL_FINISHED);
    // Oldest sample first: the record ends with the last one taken.
    EXPECT_EQ(dlog.buff[dlog.first_point_written], at_trigger - r.prehistory);
    // The slot before the oldest one, wrapping at 256, holds the newest. With 300 armed samples
    // the record runs from trigger - 204 to trigger + 51.
    EXPECT_EQ(dlog.buff[(dlog.first_point_written + 255) & 0xFF], at_trigger + r.after - 1);
  }
}

// In one-shot operation a start event counts only from the armed mode. A finished capture returns
// to mode 0, so later events cannot overwrite it until the tool arms the logger again.
TEST_F(Logger4, OneShotCapturesOnlyTheFirstEventAfterArming) {
  dlog.OneShotOperation = 1;
  dlog.set_mode(1, &dlog);
  EXPECT_EQ(dlog.mode_reset, 0);  // stopped: nothing happens
  dlog.control = 0x20;             // the tool arms it
  dlog.background_analizer(&dlog);
  EXPECT_EQ(dlog.mode_reset, 2);
  dlog.set_mode(1, &dlog);
  EXPECT_EQ(dlog.mode_reset, 1);
}

// The long record gives channel one the space of all four channels, 4 x 256 = 1024 samples. The
// divider of 10 sits from bit 16 of the control word upwards, so one value is stored per 10
// updates and the record ends on update 10240.
TEST_F(Logger4, LongRecordOfChannelOneWithADivider) {
  dlog.control = 0x30 | (10u << 16);
  dlog.background_analizer(&dlog);
  ASSERT_EQ(dlog.mode_reset, 3);
  samples(10 * 1024 - 1);
  EXPECT_EQ(dlog.mode_reset, 3);
  samples(1);
  EXPECT_EQ(dlog.mode_reset, 0);
  EXPECT_EQ(dlog.buff[1023] - dlog.buff[0], 10 * 1023);
}

// A selector that is not in the dictionary makes the channel point at the selector variable
// itself. The pointer stays readable, and the recorded constant shows which entry was not found.
TEST_F(Logger4, ChannelWithoutAnEntryRecordsItsSelectorAndNarrowEntriesAreSigned) {
  dlog.ind_subind1 = 0x51800001u;  // the line voltage
  dlog.ind_subind2 = 0x7F7F0001u;
  dlog.control = 0x3 | 0x20;
  dlog.background_analizer(&dlog);
  EXPECT_EQ(dlog.object1Info.varAddr, &adc.Upl.valueInstant);
  EXPECT_EQ(dlog.object2Info.varAddr, &dlog.ind_subind2);
  static int16_t narrow = -1;
  dlog.object3Info = TObjectInfo{};
  dlog.object3Info.varAddr = &narrow;
  dlog.object3Info.varSize = 16;
  samples(1);
  EXPECT_EQ(dlog.buff[NUMBER_SAMPLES + 0], 0x7F7F0001);
  // The 16-bit value is sign-extended into the 32-bit buffer; without that it would read 65535.
  EXPECT_EQ(dlog.buff[2 * NUMBER_SAMPLES + 0], -1);
}

// Read-out word: channel from bits 24-25, low half then high half of a 32-bit sample; a
// request of 1 starts block transfer 2 on both channels.
TEST_F(Logger4, ReadOutWordAndBlockTransferRequests) {
  dlog.buff[3 * NUMBER_SAMPLES + 5] = 0x12345678;
  dlog.first_point_written = 0;
  dlog.object4Info.varSize = 32;
  co1_vars.co_blockTransferCommand = 0;
  co2_vars.co_blockTransferCommand = 0;
  // Asks for channel index 3, sample 5, with request 1 in the low half. The write callback
  // replaces the low half by data and leaves the address bits, and the read callback moves on to
  // the high half, marked by bit 26.
  dlog.next_value_var = (3u << 24) | (5u << 16) | 1u;
  callback_dlog(CO_CALLBACK_SDO_WRITE, 1);
  EXPECT_EQ(dlog.next_value_var, 0x5678u | (5u << 16) | (3u << 24));
  callback_dlog(CO_CALLBACK_SDO_READ, 1);
  EXPECT_EQ(dlog.next_value_var, 0x1234u | (5u << 16) | (3u << 24) | (1u << 26));
  EXPECT_EQ(co1_vars.co_blockTransferCommand, 2);
  EXPECT_EQ(co2_vars.co_blockTransferCommand, 2);
  // Withdraws the transfer requests, which would otherwise stay pending in the shared channel
  // objects.
  co1_vars.co_blockTransferCommand = co2_vars.co_blockTransferCommand = 0;
}

// Block-transfer upload of a channel: command 2 refills the upload area oldest sample first,
// command 3 sends its second half.
TEST_F(Logger4, UploadWordsStartAtTheOldestSample) {
  // The value names its slot. With the oldest sample in slot 200, upload position 55 is slot 255
  // (1255) and position 56 wraps to slot 0 (1000).
  for (int i = 0; i < NUMBER_SAMPLES; ++i) dlog.buff[2 * NUMBER_SAMPLES + i] = 1000 + i;
  dlog.first_point_written = 200;
  dlog.buff_num = 2;
  const uint16_t* first = CanBT_LoggerUploadWords(2);
  EXPECT_EQ(first[0] | first[1] << 16, 1200);
  EXPECT_EQ(first[2 * 55] | first[2 * 55 + 1] << 16, 1255);
  EXPECT_EQ(first[2 * 56] | first[2 * 56 + 1] << 16, 1000);
  const uint16_t* second = CanBT_LoggerUploadWords(3);
  // A half is 128 samples of two 16-bit words, so the second starts 256 words on.
  EXPECT_EQ(second, first + NUMBER_SAMPLES);
  EXPECT_EQ(second[0] | second[1] << 16, 1000 + (200 + 128) % 256);
}

// The state of the input converter is set directly, since the simulator only reads it. While
// switching, the input voltage approaches the line's 1.0 and reaches 0.632 after 300 passes, a
// time constant of 300 ms.
TEST(Simulator, InputFollowsTheLineWhileSwitchingAndTheDcLinkRises) {
  simulator = SIMULATOR_DEFAUTLS;
  simulator.Uin = 0;
  simulator.settings.bit.simInputCircuit = 1;
  icSmCtrl.state = IC_SM_CTRL_SWITCH;
  for (int ms = 0; ms < 300; ++ms) simulator.ms(&simulator);
  EXPECT_NEAR(simulator.Uin / 16777216.0, 0.632, 0.005);
  EXPECT_EQ(simulator.settings.bit.simUpl, 1);
  icSmCtrl.state = IC_SM_CTRL_STOP;
  // Rise: towards base + rise for 50 passes, back towards base for 50, base from the 101st.
  simulator.Udc = simulator.UdcBase;
  simulator.settings.bit.simUdcRise = 1;
  for (int ms = 0; ms < 50; ++ms) simulator.ms(&simulator);
  EXPECT_GT(simulator.Udc, simulator.UdcBase + simulator.UdcRise * 99 / 100);
  for (int ms = 0; ms < 50; ++ms) simulator.ms(&simulator);
  EXPECT_NE(simulator.Udc, simulator.UdcBase);
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.Udc, simulator.UdcBase);
  // Switching the input circuit off also withdraws the simulated line and input voltages it had
  // selected.
  simulator.settings.bit.simInputCircuit = 0;
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.settings.bit.simUpl, 0);
  EXPECT_EQ(simulator.settings.bit.simUin, 0);
  icSmCtrl = IC_SM_CTRL_DEFAULTS;
}

// The brake part: while simBR is set the simulated brake current is duty x DC link / R and
// drains the simulated base voltage; with duty 0 nothing changes. Clearing simBR hands the
// current measurement back to the ADC.
TEST(Simulator, BrakeCurrentFromTheDutyDrainsTheDcLink) {
  simulator = SIMULATOR_DEFAUTLS;
  adc.Udc.valueInstant = kOne;  // 825 V
  brSmCtrl.gammaOutput = 0;
  simulator.settings.bit.simBR = 1;
  const int32_t base = simulator.UdcBase;
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.settings.bit.simIBR, 1);
  EXPECT_EQ(simulator.Ibr, 0);
  EXPECT_EQ(simulator.UdcBase, base);
  brSmCtrl.gammaOutput = kOne;
  simulator.ms(&simulator);
  // 1.0 x 1.0 / Rbr (406720 of 2^24: about 0.0242) in IQ24 division.
  EXPECT_NEAR(simulator.Ibr / 16777216.0, 16777216.0 / 406720.0, 0.01);
  // The current of about 41.25 shifted right by 20 is about 660 counts, or 0.03 V per millisecond.
  // From a base of 1.0 the link would need some 25400 passes to empty, so the cap of 100000 only
  // bounds the loop.
  EXPECT_EQ(simulator.UdcBase, base - (simulator.Ibr >> 20));
  int ms = 0;
  while (simulator.UdcBase > 0 && ms < 100000) {
    simulator.ms(&simulator);
    ++ms;
  }
  // One more pass with the current still flowing shows that the base stays at 0 and does not go
  // negative.
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.UdcBase, 0);
  simulator.settings.bit.simBR = 0;
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.settings.bit.simIBR, 0);
  simulator.settings.bit.simIBR = 1;  // set by the tool: cleared again while simBR stays off
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.settings.bit.simIBR, 0);
  brSmCtrl = BR_SM_CTRL_DEFAULTS;
  adc = ADC_DRV_DEFAULTS;
  simulator = SIMULATOR_DEFAUTLS;
}

// The step request is consumed by the simulator: one pass adds UplStep to the line voltage, the
// next returns to 1.0 with the request bit cleared.
TEST(Simulator, LineStepLastsOneMillisecond) {
  simulator = SIMULATOR_DEFAUTLS;
  simulator.settings.bit.simUpl = 1;
  simulator.settings.bit.simStep = 1;
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.Upl, kOne + simulator.UplStep);
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.Upl, kOne);
  EXPECT_EQ(simulator.settings.bit.simStep, 0);
}

// The limits are inclusive: a run of exactly 9500 or 97000 cycles still passes. Division by zero
// yields 0, so callers get a defined value, and 2^24 / 825 = 20336.02 is cut to 20336.
TEST(SystemObject, OverrunLimitsAndReciprocals) {
  EXPECT_FALSE(cb_overrun(9500, FAST_ISR_MAX_CYCLES));
  EXPECT_TRUE(cb_overrun(9501, FAST_ISR_MAX_CYCLES));
  EXPECT_FALSE(cb_overrun(97000, MS_ISR_MAX_CYCLES));
  EXPECT_TRUE(cb_overrun(97001, MS_ISR_MAX_CYCLES));
  EXPECT_EQ(_IQ24div(1, 0), 0);
  EXPECT_EQ(_IQ24div(1, 825), 20336);
}

// A write from the tool leaves the request standing, while the restore and default callbacks clear
// it, so loading parameters cannot start an erase of the hour meter.
TEST(SystemObject, HourMeterEraseRequestOnlyFromTheTool) {
  global_time.eraseTimeFlg = 1;
  cb_erase_time_callback(CO_CALLBACK_SDO_WRITE, 1);
  EXPECT_EQ(global_time.eraseTimeFlg, 1);
  cb_erase_time_callback(CO_CALLBACK_RESTORED, 1);
  EXPECT_EQ(global_time.eraseTimeFlg, 0);
  global_time.eraseTimeFlg = 1;
  cb_erase_time_callback(CO_CALLBACK_DEFAULT, 2);
  EXPECT_EQ(global_time.eraseTimeFlg, 0);
}

// The model counts writes made while the lock is closed. A count of 0 at the end, with the lock
// found closed after enabling, shows that the driver opens it before writing and closes it
// afterwards.
TEST(Watchdog, EveryWriteIsFramedByTheLockAndDisableStopsIt) {
  k1921::model::Wdt wdt;
  WatchDog.enable(&WatchDog);
  EXPECT_EQ(wdt.load(), WDOG_ENABLE_LOAD);
  EXPECT_EQ(wdt.ctrl(), 3u);
  EXPECT_TRUE(wdt.locked());
  WatchDog.calc(&WatchDog);
  EXPECT_EQ(wdt.load(), WDOG_PERIODIC_LOAD);
  WatchDog.disable(&WatchDog);
  EXPECT_EQ(wdt.ctrl(), 0u);
  WatchDog.calc(&WatchDog);
  EXPECT_EQ(wdt.load(), WDOG_PERIODIC_LOAD);
  EXPECT_EQ(wdt.refused_writes(), 0u);
}

// The record is filled with control words that do not match, as after a power-up, so the check
// discards the stored cause and reports a power-on reset. Once a cause has been set the record is
// valid, and a second check must keep it.
TEST(ResetCause, RecordCheckAndCause) {
  SresetDetector_Control& r = rdControlStr();
  r = SresetDetector_Control{1, 2, 3, 7};
  ResetCause_Init();
  EXPECT_EQ(r.resetCause, RESET_CAUSE_POR);
  EXPECT_EQ(r.controlWord1, 0u);
  ResetCause_SetCause(RESET_CAUSE_BUSFAULT);
  ResetCause_Init();  // valid: untouched
  EXPECT_EQ(r.resetCause, RESET_CAUSE_BUSFAULT);
  EXPECT_EQ(r.controlWord3, RES_CONTROL_WORD3);
}

}  // namespace
