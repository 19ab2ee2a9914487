/*
 * Declares small objects that bundle state with pointers to the functions working on it, in the
 * manner of C classes. A function receives its object explicitly, as in x.calc(&x), because the
 * pointers carry no object of their own. For each type the order is forward declaration,
 * functions, struct, then a constexpr default that binds the pointers, since each step needs the
 * one before. The defaults use designated initialisers, which C++ requires in member order, so a
 * moved field must move in its default too. The extern objects at the end are the shared
 * instances.
 */
#pragma once
// This image's own versions of small modules other images carry under the same names: the
// DC-link calibration against the DC/DC converter, the brake resistor's thermal model, the fault
// writer, the two LEDs, and the offset and current-parameter stubs.
#include <cstdint>

#include "common/filter.h"
#include "common/logger.h"
#include "k1921/lookup.h"

struct SAutoUdCalibration;
using TAutoUdCalibration = SAutoUdCalibration;
void AutoUdCalibration_init(SAutoUdCalibration* p);
void AutoUdCalibration_fast_calc(SAutoUdCalibration* p);
void AutoUdCalibration_Update(SAutoUdCalibration* p);
void AutoUdCalibration_slow_calc(SAutoUdCalibration* p);
// updateCoeff adjusts UdcOffset and fast_calc applies it, so the two can run at different rates.
struct SAutoUdCalibration {
  uint16_t enabled;
  int32_t Udc_Extern;    // the DC/DC converter's DC-link voltage
  int32_t UdcOffset;     // correction added to the own measurement
  // Limits the offset in both directions and must not be negative, as the lower limit is its
  // negation.
  int32_t UdcOffsetMax;
  int32_t Udc_measCal;   // calibrated DC-link voltage
  // Shifted right by 5 before use, so a value below 32 gives zero gain and freezes the offset.
  int32_t FilterK;
  void (*init)(SAutoUdCalibration*);
  void (*fast_calc)(SAutoUdCalibration*);
  void (*updateCoeff)(SAutoUdCalibration*);
  void (*slow_calc)(SAutoUdCalibration*);
};
// The limit 610080 is about 0.036 in Q24. Calibration is enabled from the start but corrects
// nothing until the master is online.
inline constexpr SAutoUdCalibration AUTO_UD_CALIBRATION = {
    .enabled = 1, .Udc_Extern = 0, .UdcOffset = 0, .UdcOffsetMax = 610080, .Udc_measCal = 0, .FilterK = 16777,
    .init = AutoUdCalibration_init, .fast_calc = AutoUdCalibration_fast_calc,
    .updateCoeff = AutoUdCalibration_Update, .slow_calc = AutoUdCalibration_slow_calc};

struct SThermalModel;
using TThermalModel = SThermalModel;
void ThermalModel_Init(SThermalModel* p);
void ThermalModel_calc(SThermalModel* p);
void ThermalModel_slow_calc(SThermalModel* p);
struct SThermalModel {
  int32_t Is;
  // Filtered square of Is, the model's heat state; it rises with the T_heat gain and falls with
  // the T_cool gain.
  int32_t IsToHeatFilter;
  int32_t T_heat;
  int32_t T_cool;
  // Per-call filter gains derived from T_heat and T_cool; a longer time gives a smaller gain. Both
  // are overwritten at every slow_calc.
  int32_t T_heat_forFilter;
  int32_t T_cool_forFilter;
  int32_t zeroI;
  int32_t zero_1_I_sq;
  int32_t Is_sq;
  // Filtered heat relative to zeroI squared, with 1.0 in Q24 meaning equal.
  int32_t tau;
  int32_t enabled;
  // Input of the three curves, whose knots span 0 to 1.0 in Q24. A change takes effect at the next
  // slow_calc.
  int32_t fanSpeed;
  void (*init)(SThermalModel*);
  void (*calc)(SThermalModel*);
  void (*slow_calc)(SThermalModel*);
};
// The gains are zero here, so even an enabled model keeps tau at 0 until init or slow_calc has
// run.
inline constexpr SThermalModel THERMALMODEL_DEFAULTS = {
    .Is = 0, .IsToHeatFilter = 0, .T_heat = 0, .T_cool = 0, .T_heat_forFilter = 0, .T_cool_forFilter = 0,
    .zeroI = 0, .zero_1_I_sq = 0, .Is_sq = 0, .tau = 0, .enabled = 0, .fanSpeed = 0, .init = ThermalModel_Init,
    .calc = ThermalModel_calc, .slow_calc = ThermalModel_slow_calc};

// Sizes both arrays in SLogWriter and caps num_of_words, which keeps event numbers within 1 to 64.
inline constexpr uint16_t MAX_NUM_OF_WORDS_TO_WRITE = 4;
struct SLogWriter;
using TLogWriter = SLogWriter;
void LogWriter_init(SLogWriter* p);
void LogWriter_slow_calc(SLogWriter* p);
struct SLogWriter {
  uint16_t num_of_words;
  // A null entry is skipped but keeps its place, so the event numbers of later words do not shift.
  const volatile uint16_t* pntrToWordToWrite[MAX_NUM_OF_WORDS_TO_WRITE];
  uint16_t writtenWord[MAX_NUM_OF_WORDS_TO_WRITE];  // bits already logged
  // While this is null, set bits stay unmarked and are logged once a logger is attached, if still
  // set.
  TLogger* logger;
  void (*init)(SLogWriter*);
  void (*slowCalc)(SLogWriter*);
};
inline constexpr SLogWriter LOG_WRITER_DEFAULTS = {.num_of_words = 0, .pntrToWordToWrite = {}, .writtenWord = {},
                                                   .logger = nullptr, .init = LogWriter_init,
                                                   .slowCalc = LogWriter_slow_calc};

struct Sled;
using Tled = Sled;
void LED_init(Sled* p);
void LED_msCalc(Sled* p);
struct Sled {
  uint16_t timer1;
  uint16_t timer2;
  // Counted in msCalc calls. At 65535 the LED never toggles, because the 16-bit timer cannot
  // exceed it.
  uint16_t period1;
  uint16_t period2;
  void (*init)(Sled*);
  void (*msCalc)(Sled*);
};
// A full on and off cycle takes two toggles: 502 calls for the first LED and 1002 for the second.
inline constexpr Sled LED_DEFAULTS = {.timer1 = 0, .timer2 = 0, .period1 = 250, .period2 = 500,
                                      .init = LED_init, .msCalc = LED_msCalc};

struct SAutoOffset;
using TAutoOffset = SAutoOffset;
void AutoOffset_init(SAutoOffset* p);
void AutoOffset_calc(SAutoOffset* p);
void AutoOffset_slow_calc(SAutoOffset* p);
// FilterK is zero in the defaults and gets its value from init.
struct SAutoOffset {
  int32_t FilterK;
  int32_t IA_int;
  int32_t IB_int;
  int32_t IC_int;
  uint16_t Enabled;
  void (*init)(SAutoOffset*);
  void (*ms_calc)(SAutoOffset*);
  void (*slow_calc)(SAutoOffset*);
};
inline constexpr SAutoOffset AUTO_OFFSET_DEFAULTS = {.FilterK = 0, .IA_int = 0, .IB_int = 0, .IC_int = 0,
                                                     .Enabled = 0, .init = AutoOffset_init,
                                                     .ms_calc = AutoOffset_calc, .slow_calc = AutoOffset_slow_calc};

struct SCurPar;
using TCurPar = SCurPar;
void CurPar_init(SCurPar* p);
void CurPar_calc(SCurPar* p);
void CurPar_slow_calc(SCurPar* p);
// calc runs fPower and copies its output to power; init must first set the filter's T.
struct SCurPar {
  int32_t speed, power, Is, ThetaRefCurr, ThetaCurr, IsRef, Ialpha, Ibeta, Ualpha, Ubeta, PowerK;
  TFilter fPower;
  void (*init)(SCurPar*);
  void (*calc)(SCurPar*);
  void (*slow_calc)(SCurPar*);
};
inline constexpr SCurPar CUR_PAR_DEFAULTS = {.speed = 0, .power = 0, .Is = 0, .ThetaRefCurr = 0, .ThetaCurr = 0,
                                             .IsRef = 0, .Ialpha = 0, .Ibeta = 0, .Ualpha = 0, .Ubeta = 0,
                                             .PowerK = 0, .fPower = FILTER_DEFAULTS, .init = CurPar_init,
                                             .calc = CurPar_calc, .slow_calc = CurPar_slow_calc};

extern TAutoUdCalibration udcCalibration;
extern TThermalModel brThermalModel;
extern TLogWriter faultWriter;
extern Tled leds;
extern TAutoOffset AutoOffset;
extern TCurPar cur_par;
// ThermalModel_slow_calc reads these globals directly, so all SThermalModel objects share the same
// curves.
extern TLookUpXY tmZeroIOfFanSpeed;
extern TLookUpXY tmTsCoolOfFanSpeed;
extern TLookUpXY tmTsHeatOfFanSpeed;
