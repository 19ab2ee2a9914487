/*
 * Plays stored profiles, each a line of linear or exponential stages, as IQ24 outputs that advance
 * by one step per call. The init functions rewind the lines and fill their stages from a chosen
 * set, scaled by the bases in iqParameters at that moment, so the bases must be set first. The
 * msCalc functions then step each line under its own enable word, which is cleared when the line
 * finishes. The pump levels are also shared with the CAN interrupt, so they are rounded and
 * written back before the lines are stepped.
 */
#include "traction_master/track.h"

#include "common/iq_math.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "traction_master/board.h"
#include "traction_master/tm_types.h"

// Computes one output, then advances the counter, so a stage of N ms yields N + 1 outputs.
// trackFinished is set in the same call as the last output, and the caller has to rewind the line
// to run it again.
void Track_CalcTrack(TTrackLine* line) {
  const uint16_t i = line->currentStage;
  if (i >= TRACK_MAX_STAGES) {  // a finished line that its owner did not restart holds its output
    line->trackFinished = 1;
    return;
  }
  TLineSimStage& s = line->stage[i];
  // A stage change is seen by comparing with prevStage. The slope is fixed here, on entry, while
  // firstPoint is read in every step, so a level changed during a stage shifts the output at once.
  if (line->prevStage != i) {
    line->msCounter = 0;
    line->prevStage = i;
    if (s.type == STAGE_TYPE_LINEAR) {
      // Truncating division; INT32_MIN / -1 cannot occur since durationMs is a stage length.
      s.linStep = s.durationMs == 0 ? 0
                                    : static_cast<int32_t>((static_cast<int64_t>(s.lastPoint) - s.firstPoint) /
                                                           s.durationMs);
    }
  }
  if (s.type == STAGE_TYPE_LINEAR) {
    // Unsigned arithmetic wraps without undefined behaviour, and a negative slope still gives the
    // right falling ramp modulo 2^32.
    line->output = static_cast<int32_t>(static_cast<uint32_t>(s.firstPoint) +
                                        static_cast<uint32_t>(s.linStep) * static_cast<uint32_t>(line->msCounter));
  } else if (s.type == STAGE_TYPE_EXP) {
    // Each step covers the fraction expTf of the distance still left, starting from whatever the
    // previous stage put out, so there is no jump on entry.
    line->output = fw::iq::wrap_add(line->output, _IQ24mpy(fw::iq::wrap_sub(s.expSettle, line->output), s.expTf));
  }
  // The counter has 16 bits, so a stage length must stay below 65535 for the comparison below to
  // end the stage; the longest loaded here is 56000.
  line->msCounter = static_cast<uint16_t>(line->msCounter + 1);
  if (static_cast<int32_t>(line->msCounter) > s.durationMs) {
    line->currentStage = static_cast<uint16_t>(i + 1);
    // The index is tested first so that the stage after the last one is not read. A length of 0
    // marks the end of the line, except in stage 0, which is computed once before this test.
    if (line->currentStage == TRACK_MAX_STAGES || line->stage[line->currentStage].durationMs == 0) {
      line->trackFinished = 1;
    }
  }
}

// The output is left alone, so a rewound line holds its last value. The restart marker in
// prevStage makes the next step recompute the slope even though the stage index is 0 again.
void Track_Reset(TTrackLine* line) {
  line->currentStage = 0;
  line->prevStage = TRACK_PREV_STAGE_RESTART;
  line->msCounter = 0;
  line->trackFinished = 0;
}

namespace {

// A disabled line is rewound in every step, so enabling it starts at stage 0. A finished line
// needs a new write of 1 to run again.
void step_line(TTrackLine* line, uint16_t* enable) {
  if (*enable == 1) {
    Track_CalcTrack(line);
    if (line->trackFinished == 1) {
      Track_Reset(line);
      *enable = 0;
    }
  } else {
    Track_Reset(line);
  }
}

void lin(TLineSimStage& s, int32_t a, int32_t b, int32_t ms) {
  s.type = STAGE_TYPE_LINEAR;
  s.firstPoint = a;
  s.lastPoint = b;
  s.durationMs = ms;
}
// The settle value is approached, not reached: with about 63 % covered in 8000 steps, a stage of
// 25000 ms covers about 96 %.
void exp_to(TLineSimStage& s, int32_t settle, int32_t ms) {
  s.type = STAGE_TYPE_EXP;
  s.expSettle = settle;
  s.expTf = TRACK_EXP_TF;
  s.durationMs = ms;
}
// The other fields keep their old contents, which do no harm because the line finishes before
// entering this stage.
void end(TLineSimStage& s) { s.durationMs = 0; }

void load_td_simulation(StrackTD* p) {
  const uint16_t b = iqParameters.tdiPhaseBaseVal;  // this set's speeds are scaled by the phase-current base
  TTrackLine* speed[2] = {&p->td1speedTrack, &p->td2speedTrack};
  TTrackLine* torque[2] = {&p->td1torqueTrack, &p->td2torqueTrack};
  for (int k = 0; k < 2; ++k) {
    TLineSimStage* s = speed[k]->stage;
    lin(s[0], tmu::per_unit(550, b), tmu::per_unit(550, b), 8000);
    exp_to(s[1], tmu::per_unit(300, b), 25000);
    lin(s[2], 0, 0, 56000);
    lin(s[3], tmu::per_unit(420, b), tmu::per_unit(420, b), 19000);
    lin(s[4], 0, 0, 15000);
    end(s[5]);
    // The torque stages have the same lengths as the speed stages, so lines enabled in the same
    // step change stage together. Levels are direct IQ24 values: 9375503 is about 0.559 and
    // 12829636 about 0.765.
    TLineSimStage* t = torque[k]->stage;
    lin(t[0], 16777216, 16777216, 8000);
    exp_to(t[1], 9375503, 25000);
    lin(t[2], 0, 0, 56000);
    lin(t[3], 12829636, 12829636, 19000);
    lin(t[4], 0, 0, 15000);
    end(t[5]);
  }
  const uint16_t u = iqParameters.dcdcUdcBaseVal;
  TLineSimStage* d = p->dcdcUdcTrack.stage;
  lin(d[0], 0, 0, 16000);
  lin(d[1], tmu::per_unit(96, u), tmu::per_unit(96, u), 16000);
  lin(d[2], tmu::per_unit(8, u), tmu::per_unit(8, u), 56000);
  lin(d[3], 0, 0, 34000);
  end(d[4]);
}

// Fills the two td1 lines; the td2 lines and dcdcUdcTrack keep the stages they had.
void load_full_test(StrackTD* p, bool traction) {
  const uint16_t b = iqParameters.tdSpeedBaseVal;
  const int32_t v = tmu::per_unit(1500, b);
  TLineSimStage* s = p->td1speedTrack.stage;
  TLineSimStage* t = p->td1torqueTrack.stage;
  if (traction) {
    lin(s[0], 0, v, 2000);
    lin(s[1], v, v, 30000);
    lin(s[2], v, v, 56000);
    lin(s[3], v, 0, 2000);
    lin(s[4], 0, 0, 17000);
    lin(t[0], IQ24_ONE, IQ24_ONE, 2000);
    lin(t[1], IQ24_ONE, IQ24_ONE, 30000);
    lin(t[2], 167772, 167772, 56000);
    lin(t[3], -IQ24_ONE, -IQ24_ONE, 2000);
    lin(t[4], 0, 0, 17000);
  } else {
    lin(s[0], 0, 0, 2000);
    lin(s[1], 0, 0, 30000);
    lin(s[2], 0, 0, 56000);
    lin(s[3], 0, v, 56000);
    lin(s[4], 0, v, 56000);
    lin(t[0], IQ24_ONE, IQ24_ONE, 2000);
    lin(t[1], IQ24_ONE, IQ24_ONE, 30000);
    lin(t[2], 0, 0, 56000);
    lin(t[3], -IQ24_ONE, -IQ24_ONE, 56000);
    lin(t[4], 0, 0, 56000);
  }
  end(s[5]);
  // The torque line finishes at the end marker of stage 5 as well, whatever was loaded before.
  end(t[5]);
}

}  // namespace

// An unlisted type still rewinds these four lines but leaves their stages as they were. The enable
// words are not touched, so a line that is enabled restarts with the next step.
void TrackTD_Init(StrackTD* p, uint16_t type) {
  Track_Reset(&p->td1speedTrack);
  Track_Reset(&p->td2speedTrack);
  Track_Reset(&p->td1torqueTrack);
  Track_Reset(&p->td2torqueTrack);
  if (type == TD_TRACK_TYPE_DCDC_SIM) {
    load_td_simulation(p);
  } else if (type == TD_TRACK_TYPE_FULL_TEST_TRACTION) {
    load_full_test(p, true);
  } else if (type == TD_TRACK_TYPE_FULL_TEST_LOAD) {
    load_full_test(p, false);
  }
}

void TrackTD_msCalc(StrackTD* p) {
  step_line(&p->td1speedTrack, &p->td1speedEn);
  step_line(&p->td2speedTrack, &p->td2speedEn);
  step_line(&p->td1torqueTrack, &p->td1torqueEn);
  step_line(&p->td2torqueTrack, &p->td2torqueEn);
  step_line(&p->dcdcUdcTrack, &p->dcdcUdcEn);
}

void TrackIPS_Init(StrackIPS* p, uint16_t type) {
  Track_Reset(&p->brFanFreqTrack);
  Track_Reset(&p->coolerFanFreqTrack);
  Track_Reset(&p->coolerPumpFreqTrack);
  TLineSimStage* s = p->coolerPumpFreqTrack.stage;
  if (type == IPS_TRACK_TYPE_DCDC_SIM) {
    // The levels are the dictionary's start values; only the shape and lengths are loaded.
    const int32_t ms[4] = {16000, 16000, 56000, 34000};
    for (int k = 0; k < 4; ++k) {
      s[k].type = STAGE_TYPE_LINEAR;
      // Equal end points give a slope of 0, so the stage holds its level.
      s[k].lastPoint = s[k].firstPoint;
      s[k].durationMs = ms[k];
    }
    end(s[4]);
  } else if (type == IPS_TRACK_TYPE_TD_SIM) {
    const uint16_t b = iqParameters.ipsImFreqBaseVal;
    lin(s[0], tmu::per_unit(50, b), tmu::per_unit(50, b), 8000);
    // This stage runs towards expSettle, which the rounding in TrackIPS_msCalc does not touch, so
    // its output is not held to 6.25 Hz steps.
    exp_to(s[1], tmu::per_unit(38, b), 25000);
    lin(s[2], 0, 0, 56000);
    lin(s[3], tmu::per_unit(44, b), tmu::per_unit(44, b), 34000);
    lin(s[4], 0, 0, 16000);
    end(s[5]);
  }
}

void TrackIPS_msCalc(StrackIPS* p) {
  const uint16_t b = iqParameters.ipsImFreqBaseVal;
  // With a base of 0 both limits become 0 and every level is brought to 0.
  const int32_t top = tmu::per_unit(50, b);
  const int32_t step = tmu::per_unit(6.25f, b);
  TLineSimStage* s = p->coolerPumpFreqTrack.stage;
  // The pump levels move in whole 6.25 Hz steps between 0 and 50 Hz and those stages are flat;
  // the limited, stepped values are written back where the tool reads them. The tool writes
  // the levels from the CAN interrupt: a level is written back only if it still holds the value
  // the step was computed from (one masked compare and store), so a new level is never lost.
  for (int k = 0; k < 4; ++k) {
    const int32_t seen = s[k].firstPoint;
    int32_t v = seen < 0 ? 0 : (seen > top ? top : seen);
    int32_t q = _IQ24div(v, step);
    // Adds one half and drops the 24 fraction bits, rounding to the nearest whole step. For
    // 10066330 (30 Hz) the quotient is 4.8, plus 0.5 is 5.3, so 5 remains and 5 * 2097152 gives
    // 31.25 Hz.
    q = static_cast<int32_t>((static_cast<uint32_t>(q) + (1u << 23)) & ~0xFFFFFFu);
    v = _IQ24mpy(q, step);
    FW_PREEMPT_POINT("tm_pump_level_stepped");
    fw::IrqGuard g;
    if (s[k].firstPoint == seen) s[k].firstPoint = v;
    // Copied from firstPoint and not from v, so the stage stays flat even when a newer level was
    // kept; that level is rounded in the next step.
    s[k].lastPoint = s[k].firstPoint;
  }
  step_line(&p->brFanFreqTrack, &p->brFanFreqEn);
  step_line(&p->coolerFanFreqTrack, &p->coolerFanFreqEn);
  step_line(&p->coolerPumpFreqTrack, &p->coolerPumpFreqEn);
}
