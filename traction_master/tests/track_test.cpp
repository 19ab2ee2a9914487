// Profile lines: stage lengths, linear ramps, exponential stages, restart and the pump levels.
#include <gtest/gtest.h>

#include <cmath>

#include "traction_master/board.h"
#include "traction_master/track.h"

namespace {

// Stages beyond the list keep their TRACK_LINE_DEFAULTS values, and the tests below rely on a
// durationMs of 0 there as the end marker. The caller keeps the list within TRACK_MAX_STAGES
// entries.
TTrackLine line_with(std::initializer_list<TLineSimStage> stages) {
  TTrackLine l = TRACK_LINE_DEFAULTS;
  unsigned i = 0;
  for (const TLineSimStage& s : stages) l.stage[i++] = s;
  return l;
}

// The counter is compared after its increment, so a stage of N ms gives N + 1 outputs: counters 0
// to 8000 here, and the call that makes it 8001 moves on to stage 1.
TEST(TrackLine, FlatStageOf8000msOutputsOn8001StepsThenTheNextStageBegins) {
  TTrackLine l = line_with({{.type = STAGE_TYPE_LINEAR, .firstPoint = 550, .lastPoint = 550, .durationMs = 8000},
                            {.type = STAGE_TYPE_LINEAR, .firstPoint = 7, .lastPoint = 7, .durationMs = 5}});
  for (int k = 0; k < 8001; ++k) {
    Track_CalcTrack(&l);
    ASSERT_EQ(l.output, 550) << k;
  }
  EXPECT_EQ(l.currentStage, 1u);
  Track_CalcTrack(&l);
  EXPECT_EQ(l.output, 7);
  EXPECT_EQ(l.trackFinished, 0u);
}

// 25165824 / 2000 is 12582.912, truncated to 12582. The 2001st call works with counter 2000 and
// gives 12582 * 2000 = 25164000; the flat stage that follows restores the exact end value.
TEST(TrackLine, RampOf1500rpmOver2000msStopsShortByTheTruncatedStep) {
  const int32_t top = 25165824;  // 1.5 with a speed base of 1000
  TTrackLine l = line_with({{.type = STAGE_TYPE_LINEAR, .firstPoint = 0, .lastPoint = top, .durationMs = 2000},
                            {.type = STAGE_TYPE_LINEAR, .firstPoint = top, .lastPoint = top, .durationMs = 10}});
  for (int k = 0; k <= 2000; ++k) Track_CalcTrack(&l);
  EXPECT_EQ(l.stage[0].linStep, 12582);
  EXPECT_EQ(l.output, 25164000);  // 1824 short of 1.5
  Track_CalcTrack(&l);
  EXPECT_EQ(l.output, top);
}

TEST(TrackLine, ZeroLengthFirstStageIsComputedOnceAndTenStagesFinishAfterTheLast) {
  TTrackLine a = line_with({{.type = STAGE_TYPE_LINEAR, .firstPoint = 3, .lastPoint = 3, .durationMs = 0}});
  Track_CalcTrack(&a);
  EXPECT_EQ(a.output, 3);
  EXPECT_EQ(a.trackFinished, 1u);
  TTrackLine b = TRACK_LINE_DEFAULTS;
  for (auto& s : b.stage) s = {.type = STAGE_TYPE_LINEAR, .firstPoint = 1, .lastPoint = 1, .durationMs = 1};
  int steps = 0;
  // The limit of 100 turns a line that never finishes into a failed expectation instead of an
  // endless loop.
  while (!b.trackFinished && steps < 100) {
    Track_CalcTrack(&b);
    ++steps;
  }
  EXPECT_EQ(steps, 20);  // ten stages of two steps each
  // A finished line that is stepped again holds its output instead of reading past the stages.
  Track_CalcTrack(&b);
  EXPECT_EQ(b.output, 1);
}

TEST(TrackLine, ExponentialStageCoversAboutOneMinusOneOverEAfter8000Steps) {
  TTrackLine l = line_with({{.type = STAGE_TYPE_EXP, .expSettle = 9375503, .expTf = TRACK_EXP_TF, .durationMs = 9000}});
  // An exponential stage has no first point and starts from the present output, so the test sets
  // that to 1.0. The length of 9000 ms keeps all 8000 steps inside the stage.
  l.output = 16777216;
  for (int k = 0; k < 8000; ++k) Track_CalcTrack(&l);
  const double covered = (16777216.0 - l.output) / (16777216.0 - 9375503.0);
  EXPECT_NEAR(covered, 1.0 - std::exp(-1.0), 0.01);
}

TEST(TrackTD, EnabledLinesRepeatAndDisabledLinesStandAtTheStartHoldingTheirOutput) {
  iqParameters = IQ_PARAMETERS_DEFAULTS;
  TtrackTD t = TRACK_TD_DEFAULTS;
  t.init(&t, TD_TRACK_TYPE_FULL_TEST_TRACTION);
  // A short profile: one stage of 2 ms then the end.
  t.td1torqueTrack.stage[0] = {.type = STAGE_TYPE_LINEAR, .firstPoint = 9, .lastPoint = 9, .durationMs = 2};
  t.td1torqueTrack.stage[1].durationMs = 0;
  t.td1torqueEn = 1;
  // A stage of 2 ms takes three steps. The third finishes the line, and the reset that follows
  // leaves the output at 9.
  for (int k = 0; k < 3; ++k) t.msCalc(&t);
  EXPECT_EQ(t.td1torqueEn, 0u);  // the generator clears the enable of a finished line
  EXPECT_EQ(t.td1torqueTrack.currentStage, 0u);
  EXPECT_EQ(t.td1torqueTrack.output, 9);
  // The speed line of the traction-side set ramps from 0 to 1.5 in 2000 ms.
  t.td1speedEn = 1;
  t.msCalc(&t);
  // The first step gives the first point, 0; the second adds one slope step, 25165824 / 2000
  // truncated.
  t.msCalc(&t);
  EXPECT_EQ(t.td1speedTrack.output, 12582);
}

// The level as the tool writes it and as it stands after one step, both in IQ24 per unit of the 50
// Hz base.
struct PumpRow {
  const char* name;
  int32_t written;
  int32_t runs;
};

class PumpLevels : public ::testing::TestWithParam<PumpRow> {};

TEST_P(PumpLevels, MoveInWhole625HzStepsBetween0And50Hz) {
  iqParameters = IQ_PARAMETERS_DEFAULTS;  // 50 Hz base
  TtrackIPS t = TRACK_IPS_DEFAULTS;
  t.coolerPumpFreqTrack.stage[1].firstPoint = GetParam().written;
  // The rounding does not depend on coolerPumpFreqEn, so the line need not be enabled for this
  // check.
  t.msCalc(&t);
  EXPECT_EQ(t.coolerPumpFreqTrack.stage[1].firstPoint, GetParam().runs) << GetParam().name;
  EXPECT_EQ(t.coolerPumpFreqTrack.stage[1].lastPoint, GetParam().runs);
}

// 6.25 Hz of 50 Hz is 0.125 = 2097152.
INSTANTIATE_TEST_SUITE_P(Table, PumpLevels,
                         ::testing::Values(PumpRow{"0.6 (30 Hz) runs at 31.25 Hz", 10066330, 5 * 2097152},
                                           PumpRow{"0.252 (12.6 Hz) runs at 12.5 Hz", 4227858, 2 * 2097152},
                                           PumpRow{"above 50 Hz runs at 50 Hz", 20000000, 16777216},
                                           PumpRow{"negative runs at 0", -5000, 0}));

TEST(TrackIPS, InverterSimulationSetRuns44HzAt4375Hz) {
  iqParameters = IQ_PARAMETERS_DEFAULTS;
  TtrackIPS t = TRACK_IPS_DEFAULTS;
  t.init(&t, IPS_TRACK_TYPE_TD_SIM);
  // 44 Hz is 0.88 of the base, or 7.04 steps of 0.125, which rounds to 7. Stages 4 and 5 lie
  // outside the four rounded ones and show the tail and the end marker.
  t.msCalc(&t);
  EXPECT_EQ(t.coolerPumpFreqTrack.stage[3].firstPoint, 7 * 2097152);  // 43.75 Hz
  EXPECT_EQ(t.coolerPumpFreqTrack.stage[0].firstPoint, 16777216);     // 50 Hz
  EXPECT_EQ(t.coolerPumpFreqTrack.stage[4].durationMs, 16000);
  EXPECT_EQ(t.coolerPumpFreqTrack.stage[5].durationMs, 0);
}

}  // namespace
