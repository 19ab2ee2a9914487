#pragma once
// Test profile generator: lines of up to ten linear or exponential stages, stepped once per
// millisecond by the run mode that owns them. Five lines per drive record (speed limit and
// torque of both inverters, DC/DC voltage), three in the auxiliary-supply record.
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t TRACK_MAX_STAGES = 10;
inline constexpr uint16_t STAGE_TYPE_LINEAR = 0;
inline constexpr uint16_t STAGE_TYPE_EXP = 1;
inline constexpr uint16_t OUTPUT_TYPE_SPEED = 0;
inline constexpr uint16_t OUTPUT_TYPE_TORQUE = 1;
inline constexpr uint16_t OUTPUT_TYPE_I_PHASE = 2;
inline constexpr uint16_t OUTPUT_TYPE_I_EXC = 3;
inline constexpr uint16_t TD_TRACK_TYPE_DCDC_SIM = 0;
inline constexpr uint16_t TD_TRACK_TYPE_FULL_TEST_TRACTION = 1;
inline constexpr uint16_t TD_TRACK_TYPE_FULL_TEST_LOAD = 2;
inline constexpr uint16_t IPS_TRACK_TYPE_DCDC_SIM = 0;
inline constexpr uint16_t IPS_TRACK_TYPE_TD_SIM = 1;
inline constexpr int32_t TRACK_EXP_TF = 2097;  // about 1/8000 of the distance per ms
inline constexpr uint16_t TRACK_PREV_STAGE_RESTART = 500;

struct TLineSimStage {
  uint16_t outputType;
  uint16_t type;
  int32_t firstPoint;
  int32_t lastPoint;
  int32_t linStep;
  int32_t expSettle;
  int32_t expTf;
  int32_t durationMs;  // 0 ends the line
};

struct TTrackLine {
  TLineSimStage stage[TRACK_MAX_STAGES];
  int32_t output;
  uint16_t trackFinished;
  uint16_t currentStage;
  uint16_t prevStage;
  uint16_t msCounter;
};

struct StrackTD;
using TtrackTD = StrackTD;
struct StrackIPS;
using TtrackIPS = StrackIPS;

void Track_CalcTrack(TTrackLine* line);
void Track_Reset(TTrackLine* line);
void TrackTD_Init(StrackTD* p, uint16_t type);
void TrackTD_msCalc(StrackTD* p);
void TrackIPS_Init(StrackIPS* p, uint16_t type);
void TrackIPS_msCalc(StrackIPS* p);

struct StrackTD {
  TTrackLine td1speedTrack;
  TTrackLine td2speedTrack;
  TTrackLine td1torqueTrack;
  TTrackLine td2torqueTrack;
  TTrackLine dcdcUdcTrack;
  uint16_t td1speedEn, td2speedEn, td1torqueEn, td2torqueEn, dcdcUdcEn;
  void (*init)(StrackTD*, uint16_t);
  void (*calcTrack)(TTrackLine*);
  void (*msCalc)(StrackTD*);
  void (*resetTrack)(TTrackLine*);
};

struct StrackIPS {
  TTrackLine brFanFreqTrack;
  TTrackLine coolerFanFreqTrack;
  TTrackLine coolerPumpFreqTrack;
  uint16_t brFanFreqEn, coolerFanFreqEn, coolerPumpFreqEn;
  void (*init)(StrackIPS*, uint16_t);
  void (*calcTrack)(TTrackLine*);
  void (*msCalc)(StrackIPS*);
  void (*resetTrack)(TTrackLine*);
};

inline constexpr TTrackLine TRACK_LINE_DEFAULTS = {.stage = {}, .output = 0, .trackFinished = 0,
                                                   .currentStage = 0, .prevStage = TRACK_PREV_STAGE_RESTART,
                                                   .msCounter = 0};

inline constexpr StrackTD TRACK_TD_DEFAULTS = {
    .td1speedTrack = TRACK_LINE_DEFAULTS, .td2speedTrack = TRACK_LINE_DEFAULTS,
    .td1torqueTrack = TRACK_LINE_DEFAULTS, .td2torqueTrack = TRACK_LINE_DEFAULTS,
    .dcdcUdcTrack = TRACK_LINE_DEFAULTS, .td1speedEn = 0, .td2speedEn = 0, .td1torqueEn = 0,
    .td2torqueEn = 0, .dcdcUdcEn = 0, .init = TrackTD_Init, .calcTrack = Track_CalcTrack,
    .msCalc = TrackTD_msCalc, .resetTrack = Track_Reset};

// The converter-simulation pump levels (dictionary 0x5174 sub 13-16) are the start values of
// stages 0-3 of the pump line; their static defaults are those levels.
inline constexpr TTrackLine TRACK_PUMP_LINE_DEFAULTS = {
    .stage = {{.firstPoint = 0}, {.firstPoint = 10066330}, {.firstPoint = 4227858}, {.firstPoint = 0}},
    .output = 0, .trackFinished = 0, .currentStage = 0, .prevStage = TRACK_PREV_STAGE_RESTART,
    .msCounter = 0};

inline constexpr StrackIPS TRACK_IPS_DEFAULTS = {
    .brFanFreqTrack = TRACK_LINE_DEFAULTS, .coolerFanFreqTrack = TRACK_LINE_DEFAULTS,
    .coolerPumpFreqTrack = TRACK_PUMP_LINE_DEFAULTS, .brFanFreqEn = 0, .coolerFanFreqEn = 0,
    .coolerPumpFreqEn = 0, .init = TrackIPS_Init, .calcTrack = Track_CalcTrack,
    .msCalc = TrackIPS_msCalc, .resetTrack = Track_Reset};

static_assert(sizeof(TLineSimStage) == 28 && offsetof(TLineSimStage, firstPoint) == 4);
static_assert(offsetof(TTrackLine, output) == 280);
